/*
 * Builds a bulletin in a fixed buffer through appends that add each piece whole or not at all,
 * setting the sticky overflowed flag instead, so write_bulletin_file never writes a bulletin that
 * is missing a piece.
 */
#include "bulletins/bulletin_bytes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

void clear_bulletin(BulletinBytes& out) {
  out.size = 0;
  out.overflowed = false;
}

void append_text(BulletinBytes& out, const char* text) {
  const std::size_t n = std::strlen(text);
  // Compared with the room left rather than summing size and n, so the test cannot wrap.
  if (n > BULLETIN_CAP - out.size) {
    out.overflowed = true;
    return;
  }
  std::memcpy(out.bytes + out.size, text, n);
  out.size += n;
}

void append_repeated(BulletinBytes& out, char byte, int count) {
  if (count <= 0) return;
  const std::size_t n = static_cast<std::size_t>(count);
  if (n > BULLETIN_CAP - out.size) {
    out.overflowed = true;
    return;
  }
  std::memset(out.bytes + out.size, static_cast<unsigned char>(byte), n);
  out.size += n;
}

void append_format(BulletinBytes& out, const char* format, ...) {
  // The formatter writes its terminator too, hence the byte of room past
  // the text; the terminator is not part of the bulletin.
  const std::size_t room = BULLETIN_CAP - out.size;
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out.bytes + out.size, room, format, args);
  va_end(args);
  // A cut-short text may already sit past size in the buffer; since size is not advanced, it stays
  // outside the bulletin.
  if (n < 0 || static_cast<std::size_t>(n) >= room) {
    out.overflowed = true;
    return;
  }
  out.size += static_cast<std::size_t>(n);
}

bool write_bulletin_file(const char* path, const BulletinBytes& bulletin) {
  return !bulletin.overflowed && write_whole_file(path, bulletin.bytes, bulletin.size);
}
