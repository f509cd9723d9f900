// A names file's UTF-8 texts in code page 437 and the checks on them, and
// the problems an import collects.
#include <cstdint>
#include <cstdio>

#include "common/cp437.h"
#include "names/names_internal.h"
#include "tools/name_text.h"

// Counts every problem but keeps only the first MAX_NAMES_PROBLEMS texts, so that report_problems
// can tell how many more there were.
void add_problem(NamesProblems& problems, int line, const std::string& text) {
  ++problems.count;
  if (problems.listed.size() < MAX_NAMES_PROBLEMS) problems.listed.push_back({line, text});
}

// Appends each character to out as one code page 437 byte and stops at the first bad one, so a
// field gives at most one problem and out may keep a part.
bool to_cp437(const std::string& utf8, const char* what, int line, std::string& out,
              NamesProblems& problems) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t cp = 0;
    if (!decode_utf8(utf8, &at, &cp)) {
      add_problem(problems, line,
                  std::string(what) + " \"" + shown_text(utf8) +
                      "\" is not UTF-8 text: save the file as UTF-8");
      return false;
    }
    const int b = cp437_byte(cp);
    // A result of zero is refused just like a negative one.
    if (b <= 0) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      add_problem(problems, line,
                  std::string(what) + " \"" + shown_text(utf8) + "\" holds " + code +
                      ", which code page 437 has no character for");
      return false;
    }
    out += static_cast<char>(b);
  }
  return true;
}

bool check_length(const std::string& text, const std::string& converted, const char* what, int line,
                  NamesProblems& problems) {
  // Counted in converted bytes, one per character, so é counts once though UTF-8 spends two bytes
  // on it.
  if (converted.size() > ID_CAP - 1) {
    add_problem(problems, line,
                std::string(what) + " \"" + shown_text(text) + "\" is " +
                    std::to_string(converted.size()) +
                    " bytes long in code page 437; at most 95 fit");
    return false;
  }
  return true;
}

// What the bulletins could not show as written: a line break, a control
// byte or a display code, which the host would carry out on the callers'
// screens.
void check_new_name(const std::string& text, const std::string& converted, const char* current,
                    const char* what, int line, NamesProblems& problems) {
  // A name equal to the present one passes even when flawed, so a flaw already in the file never
  // blocks an import.
  if (converted == current) return;
  const NameFlawAt flaw = first_name_flaw(converted.c_str());
  if (flaw.flaw == NameFlaw::None) return;
  std::string why;
  switch (flaw.flaw) {
    case NameFlaw::LineBreak:
      why = "; names are one line";
      break;
    case NameFlaw::Control:
      why = ", which would reach callers' screens raw";
      break;
    default:
      why = ", which the host would carry out on callers' screens instead of showing it";
      break;
  }
  add_problem(
      problems, line,
      std::string(what) + " \"" + shown_text(text) + "\" holds " + name_flaw_text(flaw) + why);
}

// All or nothing: "Café" becomes four bytes, but a text with any character the code page lacks is
// kept byte for byte as typed.
std::string typed_id(const char* typed) {
  const std::string utf8 = typed;
  std::string id;
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t cp = 0;
    const int b = decode_utf8(utf8, &at, &cp) ? cp437_byte(cp) : -1;
    if (b <= 0) return utf8;
    id += static_cast<char>(b);
  }
  return id;
}

// Turns an id's code page 437 bytes back into UTF-8, then into the form shown on the console.
std::string shown_id(const char* id) {
  std::string utf8;
  append_cp437_as_utf8(id, utf8);
  return shown_text(utf8);
}
