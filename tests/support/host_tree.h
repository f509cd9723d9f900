// A bulletin-board host tree in a temporary directory with the program under
// test installed one folder below its root, and ways to run it there.
//
// The program under test is a command prefix plus an executable, taken from
// the environment so the same cases run against every build (each leg of
// the end-to-end tests sets them, see tests/CMakeLists.txt):
//   GATETALLY_EXE      the program to install (default: the native build)
//   GATETALLY_RUNNER   words run before it, e.g. a Windows emulator
//   GATETALLY_HOLDER   the lock holder helper of the same build
//   GATETALLY_WINDOWS  1 when the program is a Windows build run under Wine
//
// Under Wine, Wine's own messages (lines such as "err:virtual:..." and the
// "trace:loaddll:" lines of the DLLs it loads) are taken out of a run's
// standard error. Now and then Wine fails to set up a new process and ends
// it with status 1 before the program is even loaded ("failed to map the
// shared user data"); a run whose executable Wine never loaded is started
// again, at most a few times, and said so on the test's standard error.
// A status the program itself returned is never retried.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct RunResult {
  int status = -1;   // exit status, or -1 if the process did not exit normally
  std::string out;   // what it wrote to standard output
  std::string err;   // what it wrote to standard error (under Wine, without Wine's messages)
  std::string wine;  // under Wine: Wine's messages about the last start of the run
};

// One of several runs started together: how it ended and how long it
// lasted, from its start until it was reaped.
struct TimedRun {
  int status = -1;  // exit status, or -1 if the process did not exit normally
  double ms = 0;
};

// A run that waits out the lock (its waits and sleeps add up to 3 s) lasts
// at least this long, and keeps its launch pending for a later run: a run
// that lasted less held the lock, however slow the machine, unless the lock
// file could not be created at all (then it does not wait).
constexpr double LOCK_WAITED_OUT_MS = 3000.0;

// Runs that lasted at least LOCK_WAITED_OUT_MS: the most runs that may have
// done without the lock.
int runs_that_may_have_waited_out(const std::vector<TimedRun>& runs);

// Milliseconds since an arbitrary fixed moment, for run durations.
double now_ms();

// True when the program under test is the Windows build.
bool testing_windows_build();

// The environment variable name, or fallback when it is unset or empty.
std::string env_or(const char* name, const std::string& fallback);

// Full path of a program found on PATH; empty when there is none (the
// runner's words are started without a PATH search).
std::string find_program(const std::string& name);

// Run as root on a Linux build, gives the tree at root to the nobody
// account, as a sysop gives a host's tree to the account the host runs as:
// gatetally-check run as root then judges the tree for that account, as on
// a real host, instead of naming a tree that belongs to root alone. Does
// nothing for an ordinary account or a Windows build; false when a change
// of owner failed.
bool give_tree_to_host_account(const std::filesystem::path& root);

// Puts command words before the program under test (and before the runner
// of the build under test, if any) for as long as it lives: a tracer, an
// account switch, a time limit. Empty words change nothing.
class RunnerPrefix {
 public:
  explicit RunnerPrefix(const std::string& words);
  ~RunnerPrefix();
  RunnerPrefix(const RunnerPrefix&) = delete;
  RunnerPrefix& operator=(const RunnerPrefix&) = delete;

 private:
  std::string old_;
};

class HostTree {
 public:
  // Creates root/ and installs the program as root/<bin_dir>/<its name>.
  explicit HostTree(const std::string& bin_dir = "bin");
  // A host tree whose root is the given directory (created if missing),
  // with the program installed under another name when exe_stem is given
  // (its extension is kept).
  HostTree(const std::filesystem::path& root, const std::string& bin_dir,
           const std::string& exe_stem = "");
  ~HostTree();
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path stats() const { return root_ / "gatetally.csv"; }
  std::filesystem::path lock() const { return root_ / "gatetally.lck"; }
  std::filesystem::path pending() const { return root_ / "gatetally.pending"; }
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
  // input, when given, is a FIFO the program reads as its standard input.
  pid_t start_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const std::filesystem::path& input = {}) const;
  // Waits for a started process; its exit status or -1. Then waits for
  // every process a run left behind (wait_for_left_behind).
  static int wait(pid_t pid);
  // Waits until no process that no test started runs a program of a live
  // host tree: a counting run leaves one behind to fold what waits once
  // its caller has gone (a fork of itself, or under Wine a run of
  // "gatetally.exe /redraw --drain"). A run's end in a test is the end of
  // all it does. Throws when one is still there after a minute.
  static void wait_for_left_behind();
  // Kills every process runs of a live host tree left behind, as a run
  // killed with all it started, and waits until they are gone.
  static void kill_left_behind();
  // Starts one run per argument list, all at once, and waits for every one;
  // the results in the order of the lists.
  std::vector<TimedRun> run_together(const std::vector<std::vector<std::string>>& runs) const;

  // Starts the lock holder on this host's lock file for hold_ms
  // milliseconds (or until release_lock) and returns once it holds the lock.
  pid_t hold_lock(int hold_ms) const;
  // Windows build only: starts a program that holds file open as another
  // program would (how: "spreadsheet", "scanner", "exclusive" or "shared",
  // see tests/support/file_holder_win32.cc) until release_lock, and returns
  // once it holds it.
  pid_t hold_file(const std::filesystem::path& file, const std::string& how) const;
  // Tells the holder (of the lock or of a file) to let go now; pair with
  // wait().
  void release_lock() const;

  // Runs in this directory instead of the root.
  void set_working_dir(const std::filesystem::path& dir) { cwd_ = dir; }

  // Names of the files directly in the root (sorted), but the room a
  // counting run keeps free (gatetally.reserve), which stays there.
  std::vector<std::string> root_files() const;

 private:
  // Starts a holder with args and the ready and release files' paths, and
  // waits until it reports that it holds.
  pid_t start_holder(const std::filesystem::path& program, std::vector<std::string> args) const;
  // Starts program (under the runner) with args in the working directory,
  // its outputs in files named after tag.
  pid_t launch(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::string& tag, const std::filesystem::path& input = {}) const;

  ScopedTempDir temp_;
  std::filesystem::path root_;
  std::filesystem::path exe_;
  std::filesystem::path cwd_;
};
