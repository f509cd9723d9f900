// gatetally-check as built, on a host whose themes folder cannot be read
// to its end (a file system error, or a 32-bit build without large file
// offsets on a large disk): the check says so instead of passing a theme
// walk that stopped early for one that ended.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

TEST(CheckListing, AThemesFolderReadOnlyPartWayIsAProblem) {
  if (testing_windows_build()) GTEST_SKIP() << "strace cannot make Wine's listings fail";
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  HostTree host;
  const fs::path check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
  for (const char* theme : {"default", "spanish"}) {
    fs::create_directories(host.root() / "themes" / theme / "text");
  }
  const std::string themes = (host.root() / "themes").string();
  const char* const old_runner = std::getenv("GATETALLY_RUNNER");
  const std::string runner = std::string(strace) + " -f -qq -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 -P " +
                             themes + " -e trace=getdents64 -e inject=getdents64:error=EIO:when=1 " +
                             (old_runner != nullptr ? old_runner : "");
  setenv("GATETALLY_RUNNER", runner.c_str(), 1);
  const RunResult report = host.run_program(check, {});
  setenv("GATETALLY_RUNNER", old_runner != nullptr ? old_runner : "", 1);
  EXPECT_EQ(report.status, 1) << report.out;
  EXPECT_NE(report.out.find("themes: the themes folder could not be read to its end"),
            std::string::npos)
      << report.out;
  // Read whole, the same folder is no problem.
  const RunResult whole = host.run_program(check, {});
  EXPECT_EQ(whole.out.find("could not be read to its end"), std::string::npos) << whole.out;
}

}  // namespace
