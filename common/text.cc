/*
 * Bounded text helpers for fixed buffers. ascii_lower folds only A-Z, and both case-blind
 * comparisons build on it. format_path refuses a path rather than cutting it, and parent_folder_of
 * builds on the cut that folder_part_of makes at the last separator.
 */
#include "common/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void copy_text(char* dest, std::size_t cap, const char* src) {
  std::size_t n = std::strlen(src);
  // Example: cap 4 and "hello" copies "hel" and then the terminator.
  if (n > cap - 1) n = cap - 1;
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

unsigned char ascii_lower(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

int compare_nocase(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    const int x = ascii_lower(*p);
    const int y = ascii_lower(*q);
    // Stops at the first difference or at a shared terminator, so a string that ends first sorts
    // before the longer one.
    if (x != y || x == 0) return x - y;
  }
}

bool equal_nocase_prefix(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = ascii_lower(static_cast<unsigned char>(a[i]));
    const unsigned char y = ascii_lower(static_cast<unsigned char>(b[i]));
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

bool format_path(char* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, PATH_CAP, format, args);
  va_end(args);
  // vsnprintf returns the full length it wanted, so exactly PATH_CAP characters also fails, since
  // the terminator needs one more byte.
  if (n < 0 || static_cast<std::size_t>(n) >= PATH_CAP) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool folder_part_of(const char* path, char sep, char* out) {
  if (out != path) copy_text(out, PATH_CAP, path);
  char* cut = std::strrchr(out, sep);
  if (cut == nullptr) return false;
  *cut = '\0';
  return true;
}

void parent_folder_of(const char* path, char sep, char* out) {
  if (!folder_part_of(path, sep, out)) {
    copy_text(out, PATH_CAP, ".");
  } else if (out[0] == '\0') {
    out[0] = sep;
    out[1] = '\0';
  }
}
