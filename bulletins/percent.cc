#include "bulletins/percent.h"

#include <cmath>
#include <cstdio>

double share_percent(std::int32_t launches, std::int64_t total_launches) {
  if (total_launches <= 0) return 0.0;
  // Both conversions are exact: a table's total stays far below 2^53.
  return static_cast<double>(launches) * 100.0 / static_cast<double>(total_launches);
}

// The runtime's own float formatting is not used: some C libraries round
// from a decimal approximation, and every build must write the same bytes.
// value = mantissa * 2^exponent exactly; tenths = round(value * 10) is then
// an integer shift with the bits shifted out deciding the rounding.
void format_percent(char* out, double value) {
  int binary_exponent = 0;
  const double fraction = std::frexp(value, &binary_exponent);
  const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const std::uint64_t scaled = mantissa * 10;  // below 2^57
  const int shift = 53 - binary_exponent;      // above 0 for every value below 2^53

  std::uint64_t tenths = 0;
  if (shift < 58) {
    tenths = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (tenths & 1) != 0)) ++tenths;
  }
  // With shift 58 or more, value * 10 is below 2^57 / 2^58 = 0.5: rounds to 0.
  std::snprintf(out, PERCENT_TEXT_CAP, "%3u.%u", static_cast<unsigned>(tenths / 10),
                static_cast<unsigned>(tenths % 10));
}
