// Small text helpers shared by every subsystem: bounded copies, ASCII-only
// case folding and path formatting into fixed buffers.
#pragma once

#include <cstddef>

// Every path of the system is formatted into a buffer of this size, so a
// path holds at most PATH_CAP - 1 characters.
constexpr std::size_t PATH_CAP = 260;

// Copies src into dest (capacity cap >= 1), cut to cap - 1 bytes, always
// zero-terminated.
void copy_text(char* dest, std::size_t cap, const char* src);

// Byte b with A-Z mapped onto a-z; every other byte unchanged. No locale.
unsigned char ascii_lower(unsigned char b);

// Compares whole strings after ASCII folding, other bytes by unsigned
// value: negative, zero or positive, like strcmp.
int compare_nocase(const char* a, const char* b);

// True when the first n characters of a and b agree after ASCII folding
// (a string that ends early only agrees with one ending at the same place).
bool equal_nocase_prefix(const char* a, const char* b, std::size_t n);

// Formats into out (PATH_CAP bytes). Returns false, leaving out empty,
// when the result would not fit: a path cut short could name another file,
// so callers skip the operation instead.
bool format_path(char* out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
