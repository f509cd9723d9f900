// The parts of the web page that depend on the bulletin: the grid's width
// and the page title.

#include "viewer/html_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HtmlPage, GridIsFortyColumnsOnlyWhenEveryLineFits) {
  const std::string forty(40, '-');
  // Columns are characters: a three-byte rule character is one.
  std::string forty_rules;
  for (int i = 0; i < 40; ++i) forty_rules += "\u2500";
  const struct {
    std::string plain;
    int expected;
  } cases[] = {
      {"", 40},
      {forty + "\n" + forty + "\n", 40},
      {forty_rules + "\n", 40},
      {forty + "-\n", 80},
      {"short\n" + forty_rules + "\u2500\n", 80},
      {std::string(79, 'x') + "\n", 80},
      {std::string(200, 'x') + "\n", 80},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_columns(c.plain), c.expected) << c.plain;
}

TEST(HtmlPage, TitleIsTheFirstLineWithLettersOrDigits) {
  const struct {
    std::string plain;
    std::string expected;
  } cases[] = {
      {"\u2500\u2500\u2500\n Most Played Doors   Counting since 2024-03-02\n\u2500\u2500\n",
       "Most Played Doors Counting since 2024-03-02"},
      {"\n   \n Doors m\u00e1s usados\n Desde el 2024-03-02\n", "Doors m\u00e1s usados"},
      {"\u2588\u2591\n\u00d1\n", "\u00d1"},
      {"\u2500\u2500\n\u2554\u2550\u2557\n", ""},
      {"", ""},
      {"<b>&</b>", "<b>&</b>"},  // escaped where it is written into the page
  };
  for (const auto& c : cases) EXPECT_EQ(page_title(c.plain), c.expected) << c.plain;
}

}  // namespace
