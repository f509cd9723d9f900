// Small text helpers shared by every subsystem: bounded copies, ASCII-only
// case folding, path formatting into fixed buffers and the folder part of
// a path.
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

// The folder part of path: path up to its last separator sep ('\\' for the
// system's own paths, '/' for native POSIX ones), into out (PATH_CAP bytes,
// may be path itself): "C:\host\x.exe" gives "C:\host", "\x" gives "". False,
// out a copy of path, when path holds no separator.
bool folder_part_of(const char* path, char sep, char* out);

// The folder a file at path is made in, as the file system takes it: the
// folder part of path, but "." for a path without separator and the root
// itself for a path right under it ("\x" gives "\"). out as above.
void parent_folder_of(const char* path, char sep, char* out);
