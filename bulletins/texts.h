// The bulletins' special characters and two-language texts, and the small
// text operations both layouts share. The display codes ("|CR", "|15", ...)
// are written inline in each layout's formats.
#pragma once

#include <cstddef>

#include "store/door_table.h"

// Single bytes of code page 437.
constexpr char RULE_BYTE = '\xC4';         // box-drawing horizontal line
constexpr char BAR_FILLED_BYTE = '\xDB';   // full block
constexpr char BAR_EMPTY_BYTE = '\xB0';    // light shade

enum class Language { English, Spanish };

enum class TextKey {
  TITLE,
  SINCE_WIDE,
  SINCE_NARROW,
  EMPTY_WIDE,
  EMPTY_NARROW,
  COL_DOOR,
  COL_PLAYS,
  COL_PERCENT,
  COL_POPULARITY,
  TOTAL_PLAYS,
  DOORS_PLAYED,
};

// The bulletin text for key in language: a static string, ASCII in English,
// code page 437 bytes in Spanish. Never null.
const char* text_for(TextKey key, Language language);

// Writes exactly width bytes (width >= 1) and a terminator into dest
// (width + 1 bytes): text padded with spaces, or, when longer than width,
// its first width - 1 bytes and a full stop.
void fit_text(char* dest, const char* text, std::size_t width);

// The name a bulletin shows for record: name_es in Spanish when it is not
// empty, name otherwise (even when that is empty).
const char* display_name(const DoorRecord& record, Language language);
