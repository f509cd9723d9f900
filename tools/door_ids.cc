#include "tools/door_ids.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A decimal number as spreadsheets write one: a sign, digits with at most
// one decimal point, an optional exponent. *digits counts the significant
// digits before the exponent. digits and has_exponent may be null.
bool read_number(const char* text, double* value, int* digits, bool* has_exponent) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  int count = 0;
  int significant = 0;
  bool point = false;
  bool leading = true;
  for (; (*p >= '0' && *p <= '9') || (*p == '.' && !point); ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    ++count;
    if (*p != '0') leading = false;
    if (!leading) ++significant;
  }
  if (count == 0) return false;
  bool exponent = false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
    exponent = true;
  }
  if (*p != '\0') return false;
  *value = std::strtod(text, nullptr);
  if (digits != nullptr) *digits = significant > 0 ? significant : 1;
  if (has_exponent != nullptr) *has_exponent = exponent;
  return std::isfinite(*value);
}

}  // namespace

bool looks_like_rewritten_number(const char* original, const char* rewritten) {
  if (std::strcmp(original, rewritten) == 0) return false;
  double a = 0, b = 0;
  int b_digits = 0;
  bool b_exponent = false;
  if (!read_number(original, &a, nullptr, nullptr) ||
      !read_number(rewritten, &b, &b_digits, &b_exponent)) {
    return false;
  }
  if (a == b) return true;
  if (!b_exponent || a == 0) return false;
  // 2.147E+09 keeps 4 digits of 2147483647: equal within half a unit of
  // the last digit kept.
  const double tolerance =
      0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(b))) - (b_digits - 1));
  return std::fabs(a - b) <= tolerance * 1.000001;
}

bool looks_like_spreadsheet_number(const char* id) {
  const char* e = std::strpbrk(id, "eE");
  if (e == nullptr || (e[1] != '+' && e[1] != '-')) return false;
  double value = 0;
  int digits = 0;
  bool has_exponent = false;
  return read_number(id, &value, &digits, &has_exponent) && has_exponent;
}
