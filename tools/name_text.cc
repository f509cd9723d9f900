/*
 * Finds the first byte or code in a door name that the host would act on instead of showing, and
 * words it for a message. first_name_flaw stops at the first hit, and name_flaw_text reads the
 * code it returns.
 */
#include "tools/name_text.h"

#include <cstdio>

namespace {

// Indexed by byte value 0 to 31; 0x7F is named DEL in name_flaw_text.
const char* const CONTROL_NAMES[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                       "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                       "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                       "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

NameFlawAt first_name_flaw(const char* name, bool colour_codes) {
  for (const char* p = name; *p != '\0'; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b == '\r' || b == '\n') return {NameFlaw::LineBreak, std::string(1, *p)};
    if (b < 0x20 || b == 0x7F) return {NameFlaw::Control, std::string(1, *p)};
    // The && order keeps reads inside the string: a NUL at p[1] fails is_alnum before p[2] is
    // read. "|07" is a ColourCode, "|CL" a DisplayCode.
    if (*p == '|' && is_alnum(p[1]) && is_alnum(p[2])) {
      const bool colour = is_digit(p[1]) && is_digit(p[2]);
      // A skipped colour code resumes at the byte after '|', so the digits are checked as ordinary
      // bytes.
      if (colour && !colour_codes) continue;
      return {colour ? NameFlaw::ColourCode : NameFlaw::DisplayCode, std::string(p, 3)};
    }
  }
  return {NameFlaw::None, ""};
}

std::string name_flaw_text(const NameFlawAt& flaw) {
  switch (flaw.flaw) {
    case NameFlaw::LineBreak:
      return "a line break";
    case NameFlaw::Control: {
      const auto b = static_cast<unsigned char>(flaw.code[0]);
      char text[48];
      std::snprintf(text, sizeof text, "the control character 0x%02X (%s)", b,
                    b < 32 ? CONTROL_NAMES[b] : "DEL");
      return text;
    }
    case NameFlaw::ColourCode:
      return "the colour code " + flaw.code;
    case NameFlaw::DisplayCode:
      return "the display code " + flaw.code;
    case NameFlaw::None:
      break;
  }
  return "";
}
