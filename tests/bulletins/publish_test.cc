/*
 * Checks theme_language against a table of theme names: Spanish is expected for names beginning
 * with "span" or "es" in any letter case, and English for every other name, "spa" and the empty
 * name included.
 */
#include "bulletins/publish.h"

#include <gtest/gtest.h>

namespace {

TEST(ThemeLanguage, SpanishByNamePrefixInAnyCase) {
  const struct {
    const char* name;
    Language expected;
  } cases[] = {
      {"spanish", Language::Spanish}, {"Spanish", Language::Spanish}, {"SPAN", Language::Spanish},
      {"Es", Language::Spanish},      {"es-ES", Language::Spanish},   {"estilo", Language::Spanish},
      {"eS", Language::Spanish},      {"english", Language::English}, {"spa", Language::English},
      {"e", Language::English},       {"", Language::English},        {"default", Language::English},
      {"my-es", Language::English},   {"sp4n", Language::English},
  };
  for (const auto& c : cases) {
    // The name is streamed so that a failing case says which one.
    EXPECT_EQ(theme_language(c.name), c.expected) << c.name;
  }
}

}  // namespace
