// Recognising a door id that a spreadsheet rewrote as a number: 007 saved
// as 7, 1E5 as 100000, 2147483647 as 2.147E+09.
#pragma once

// True when rewritten and original are different texts that read as the
// same number, or as the same number at the precision an exponent form
// (2.147E+09) keeps.
bool looks_like_rewritten_number(const char* original, const char* rewritten);

// True when id is a number in the exponent form spreadsheets show large
// numbers in (1.00E+05, 2.147E+09): no sysop picks such an id, a
// spreadsheet made it of another.
bool looks_like_spreadsheet_number(const char* id);
