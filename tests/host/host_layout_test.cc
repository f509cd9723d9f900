#include "host/host_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(BaseDirectoryTest, IsTheParentOfTheExecutablesDirectory) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"C:\\host\\tools\\x.exe", "C:\\host"},
      {"C:\\x.exe", "C:"},
      {"x.exe", "x.exe"},
      {"\\srv\\bbs\\bin\\gatetally", "\\srv\\bbs"},
      {"\\gatetally", ""},
      {"Z:\\a\\b\\c\\d\\gatetally.exe", "Z:\\a\\b\\c"},
  };
  for (const auto& [exe, base] : cases) {
    char out[PATH_CAP];
    base_directory_of(exe, out);
    EXPECT_STREQ(out, base) << exe;
  }
}

// A root as long as the statistics path allows still gets its lock path,
// and one byte longer gets neither; the pending folder's longer name gives
// out first and is left empty.
TEST(HostFilesTest, EveryPathFitsOrTheRootIsTooDeep) {
  const std::string fit(PATH_CAP - 1 - std::string("\\gatetally.csv").size(), 'r');
  HostFiles files{};
  ASSERT_TRUE(host_files_of(fit.c_str(), files));
  EXPECT_EQ(std::string(files.stats), fit + "\\gatetally.csv");
  EXPECT_EQ(std::string(files.lock), fit + "\\gatetally.lck");
  EXPECT_STREQ(files.pending, "");
  EXPECT_FALSE(host_files_of((fit + "r").c_str(), files));

  ASSERT_TRUE(host_files_of("C:\\bbs", files));
  EXPECT_STREQ(files.pending, "C:\\bbs\\gatetally.pending");
  char theme_dir[PATH_CAP];
  ASSERT_TRUE(theme_dir_of("C:\\bbs", "spanish", theme_dir));
  EXPECT_STREQ(theme_dir, "C:\\bbs\\themes\\spanish");
  char text_dir[PATH_CAP];
  ASSERT_TRUE(theme_text_dir_of("C:\\bbs", "spanish", text_dir));
  EXPECT_STREQ(text_dir, "C:\\bbs\\themes\\spanish\\text");
}

}  // namespace
