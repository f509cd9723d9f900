// What the program takes from the operating system, seen through the built
// program: the path of its own executable, and a lock file whose holder
// dies while holding it.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

// The executable's full path must fit in 259 characters: one that fills the
// whole 260-byte buffer was cut short, so no base directory can be had from
// it and the run touches nothing. A long program folder under a short root
// makes the executable's path long while every other path stays short.
TEST(InstalledProgram, ExecutablePathThatFillsTheBufferIsNeverUsed) {
  // The program sees a drive prefix and its ".exe" name under Windows.
  const bool windows = testing_windows_build();
  const std::size_t seen_extra = windows ? 2 : 0;
  const std::string exe_name = windows ? "g.exe" : "g";
  for (const std::size_t exe_len : {259u, 260u}) {
    ScopedTempDir temp;
    const fs::path root = temp.path() / "r";
    const std::size_t fixed = seen_extra + root.string().size() + 1 + 1 + exe_name.size();
    ASSERT_LT(fixed, exe_len);
    HostTree host(root, std::string(exe_len - fixed, 'b'), "g");
    ASSERT_EQ(seen_extra + host.exe().string().size(), exe_len);
    EXPECT_QUIET(host.run({"DOOR1"})) << exe_len;
    const std::vector<std::string> expected =
        exe_len == 259 ? std::vector<std::string>{"gatetally.csv"} : std::vector<std::string>{};
    EXPECT_EQ(host.root_files(), expected) << exe_len;
  }
}

// A holder that is killed never gets to release the lock. Under Windows the
// file system deletes the lock file with the dead holder's handle; under
// POSIX the file stays but is not locked. Either way the next run takes the
// lock and no lock file is left once it ends.
TEST(InstalledProgram, LockOfAKilledHolderDoesNotOutliveTheNextRun) {
  HostTree host;
  const pid_t holder = host.hold_lock(60000);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  EXPECT_EQ(HostTree::wait(holder), -1);
  EXPECT_QUIET(host.run({"zork"}));
  EXPECT_EQ(host.root_files(), std::vector<std::string>{"gatetally.csv"});
}

}  // namespace
