#include "bulletins/percent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The reference: glibc's printf, which rounds the exact binary value with
// ties to even. The program's own formatter must agree with it everywhere.
std::string printf_percent(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%5.1f", value);
  return text;
}

std::string own_percent(double value) {
  char text[PERCENT_TEXT_CAP];
  format_percent(text, value);
  return text;
}

TEST(FormatPercent, ChosenValues) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "  0.0"},    {100.0, "100.0"}, {12.25, " 12.2"},  // exact half: to even
      {12.75, " 12.8"},  {0.25, "  0.2"},  {0.75, "  0.8"},
      {0.05, "  0.1"},   // 0.05 is a little above a half in binary
      {0.15, "  0.1"},   // and 0.15 a little below
      {0.35, "  0.3"},   {99.95, "100.0"}, {99.85, " 99.8"},
      {1e-12, "  0.0"},  {0.04999999999999999, "  0.0"}, {99999.95, "99999.9"},
      {5e-324, "  0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(own_percent(c.value), c.expected) << c.value;
    EXPECT_EQ(own_percent(c.value), printf_percent(c.value)) << c.value;
  }
}

TEST(SharePercent, ZeroWithoutLaunchesAndOneDecimalOfTheExactShare) {
  EXPECT_EQ(share_percent(5, 0), 0.0);
  EXPECT_EQ(own_percent(share_percent(49, 400)), " 12.2");
  EXPECT_EQ(own_percent(share_percent(51, 400)), " 12.8");
  EXPECT_EQ(own_percent(share_percent(30, 40)), " 75.0");
  EXPECT_EQ(own_percent(share_percent(1, 2000)), "  0.1");
}

TEST(FormatPercent, AgreesWithPrintfForEveryShareOfSmallTotals) {
  for (std::int64_t total = 1; total <= 1200; ++total) {
    for (std::int32_t launches = 1; launches <= total; ++launches) {
      const double value = share_percent(launches, total);
      ASSERT_EQ(own_percent(value), printf_percent(value)) << launches << " of " << total;
    }
  }
}

TEST(FormatPercent, AgreesWithPrintfForHugeCountsAndTotals) {
  const std::int64_t INT32_TOP = 2147483647;
  const std::int64_t MAX_TOTAL = 2000 * INT32_TOP;
  // A fixed linear congruential sequence: the same pairs on every run.
  std::uint64_t state = 12345;
  const auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  for (int i = 0; i < 300000; ++i) {
    const std::int64_t total = 1 + static_cast<std::int64_t>(next() % MAX_TOTAL);
    const std::int64_t cap = total < INT32_TOP ? total : INT32_TOP;
    const std::int32_t launches = static_cast<std::int32_t>(1 + next() % static_cast<std::uint64_t>(cap));
    const double value = share_percent(launches, total);
    ASSERT_EQ(own_percent(value), printf_percent(value)) << launches << " of " << total;
  }
  for (std::int64_t launches = INT32_TOP - 2000; launches <= INT32_TOP; ++launches) {
    for (const std::int64_t total : {INT32_TOP, INT32_TOP + 1, 2 * INT32_TOP, 3 * INT32_TOP - 7,
                                     MAX_TOTAL, launches * 8, launches * 400 / 49}) {
      const double value = share_percent(static_cast<std::int32_t>(launches), total);
      ASSERT_EQ(own_percent(value), printf_percent(value)) << launches << " of " << total;
    }
  }
}

TEST(FormatPercent, AgreesWithPrintfAtEveryTieAndItsNeighbours) {
  // k/20 + 1/40 lands on a possible tie; its binary neighbours must go the
  // way of the exact value.
  for (int k = 0; k < 2000; ++k) {
    const double tie = k / 10.0 + 0.05;
    for (const double value : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e9)}) {
      ASSERT_EQ(own_percent(value), printf_percent(value)) << value;
    }
  }
}

}  // namespace
