// A bulletin-board host tree in a temporary directory with the program under
// test installed one folder below its root, and ways to run it there.
//
// The program under test is a command prefix plus an executable, taken from
// the environment so the same cases run against every build:
//   GATETALLY_EXE     the program to install (default: the native build)
//   GATETALLY_RUNNER  words run before it, e.g. a Windows emulator
//   GATETALLY_HOLDER  the lock holder helper of the same build
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct RunResult {
  int status = -1;  // exit status, or -1 if the process did not exit normally
  std::string out;  // what it wrote to standard output
  std::string err;  // what it wrote to standard error
};

// True when the program under test is the Windows build.
bool testing_windows_build();

class HostTree {
 public:
  // Creates root/ and installs the program as root/<bin_dir>/<its name>.
  explicit HostTree(const std::string& bin_dir = "bin");
  // A host tree whose root is the given directory (created if missing),
  // with the program installed under another name when exe_stem is given
  // (its extension is kept).
  HostTree(const std::filesystem::path& root, const std::string& bin_dir,
           const std::string& exe_stem = "");

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path stats() const { return root_ / "gatetally.csv"; }
  std::filesystem::path lock() const { return root_ / "gatetally.lck"; }
  std::filesystem::path exe() const { return exe_; }

  // Runs the program with these arguments (argv[1]...) and waits for it.
  RunResult run(const std::vector<std::string>& args) const;
  // Starts it without waiting; pair with wait().
  pid_t start(const std::vector<std::string>& args) const;

  // Copies another program of the same build into the program's folder
  // and returns its path there.
  std::filesystem::path install_beside(const std::filesystem::path& program) const;
  // As run() and start(), for another program (the same runner words).
  RunResult run_program(const std::filesystem::path& exe,
                        const std::vector<std::string>& args) const;
  pid_t start_program(const std::filesystem::path& exe,
                      const std::vector<std::string>& args) const;
  // Waits for a started process; its exit status or -1.
  static int wait(pid_t pid);

  // Starts the lock holder on this host's lock file for hold_ms
  // milliseconds (or until release_lock) and returns once it holds the lock.
  pid_t hold_lock(int hold_ms) const;
  // Tells the lock holder to release the lock now; pair with wait().
  void release_lock() const;

  // Runs in this directory instead of the root.
  void set_working_dir(const std::filesystem::path& dir) { cwd_ = dir; }

  // Names of the files directly in the root (sorted).
  std::vector<std::string> root_files() const;

 private:
  ScopedTempDir temp_;
  std::filesystem::path root_;
  std::filesystem::path exe_;
  std::filesystem::path cwd_;
};
