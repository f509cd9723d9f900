// What a door name may hold: the bulletins copy names byte for byte, and
// the host carries out the display codes and control bytes in them on the
// callers' screens instead of showing them.
#pragma once

#include <string>

enum class NameFlaw {
  None,
  LineBreak,    // CR or LF: a name is one line of the statistics file
  Control,      // another byte below 0x20, or 0x7F
  ColourCode,   // "|" and two digits: shown in colour, but the columns shift
  DisplayCode,  // "|" and two other letters or digits: |CL, |PA, |CR...
};

// The first flaw in a name (code page 437 bytes) and the bytes it is made
// of, in code ("|CL", or the control byte itself).
struct NameFlawAt {
  NameFlaw flaw;
  std::string code;
};

// The first flaw of name, or NameFlaw::None; colour codes are passed over
// unless colour_codes is set.
NameFlawAt first_name_flaw(const char* name, bool colour_codes = true);

// What the flaw is, for a message after "holds ": "the display code |CL",
// "the control character 0x1A (SUB)", "a line break".
std::string name_flaw_text(const NameFlawAt& flaw);
