// Code page 437, the character set of the bulletins and of the names in
// the statistics file, and its conversion to and from UTF-8 for the tools
// that show or take names in a person's editor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The byte whose character is code_point: ASCII as itself (control
// characters included), every other character by the table. -1 when code
// page 437 has no byte for it.
int cp437_byte(std::uint32_t code_point);

// Appends the UTF-8 form of the character a PC screen shows for byte b
// (control bytes as their glyphs, 0x00 as a space) to out.
void append_cp437_glyph(unsigned char b, std::string& out);

// Appends the UTF-8 form of the code page 437 bytes to out.
void append_cp437_as_utf8(const char* bytes, std::string& out);

// Decodes one UTF-8 character at text[*at] and moves *at past it. False
// (with *at past the bad byte) on a malformed or overlong sequence or a
// surrogate.
bool decode_utf8(const std::string& text, std::size_t* at, std::uint32_t* code_point);
