// A door's share of all launches, formatted the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

// "%5.1f" of a percentage: at least 5 characters and a terminator.
constexpr std::size_t PERCENT_TEXT_CAP = 8;

// launches * 100 / total_launches in double precision; 0 when
// total_launches is not above 0.
double share_percent(std::int32_t launches, std::int64_t total_launches);

// Writes value as printf's "%5.1f" does, rounding the exact binary value to
// one decimal with ties to even, into out (PERCENT_TEXT_CAP bytes). Exact
// for 0 <= value < 100000; other values are outside the contract.
void format_percent(char* out, double value);
