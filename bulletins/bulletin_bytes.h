// A bulletin drawn in memory. A run draws each bulletin once per language
// and writes the same bytes into every theme of that language.
#pragma once

#include <cstddef>

// Room for the longest bulletin either layout draws, with margin: 15 wide
// rows of at most 160 bytes or 20 narrow ones of at most 60, and their
// frames, come to about 3 KiB.
constexpr std::size_t BULLETIN_CAP = 4096;

struct BulletinBytes {
  char bytes[BULLETIN_CAP];
  std::size_t size;
  bool overflowed;  // something did not fit; such a bulletin is never written
};

// Empties out for a new bulletin.
void clear_bulletin(BulletinBytes& out);

// Appends text, count copies of byte, or printf-formatted text. What does
// not fit sets overflowed.
void append_text(BulletinBytes& out, const char* text);
void append_repeated(BulletinBytes& out, char byte, int count);
void append_format(BulletinBytes& out, const char* format, ...);

// Creates or truncates the file at path and writes the bulletin into it.
// True when all of it was written and the file closed cleanly; false, with
// nothing opened, for a bulletin that overflowed.
bool write_bulletin_file(const char* path, const BulletinBytes& bulletin);
