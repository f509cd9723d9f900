// The run lock's owner file between real processes: a holder killed on
// this machine is cleared at once, one killed in another process space (a
// machine of its own, here a pid namespace) once its file is older than
// the bound, a live holder never; a frozen holder broken after the bound
// knows it before it would save; many runs break one stopped run's file
// at once; another account's lock file that this one cannot open stalls
// nothing. Then what gatetally-check says of all of it. "After the bound"
// is had by moving the owner file's time back, never by waiting; every
// helper is stopped by its process id.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/owner_file.h"
#include "tests/machines/machine_parts.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

const std::string ZORK_ROW = "zork,Zork,,10,2026-01-01 00:00:00,2026-01-01 00:00:00\r\n";

// A host tree with the native programs, run directly (no runner).
struct Host {
  ScopedTempDir temp;
  fs::path root = temp.path() / "host";
  fs::path bin = root / "bin";
  int serial = 0;

  Host() {
    fs::create_directories(bin);
    fs::copy_file(env_or("GATETALLY_NATIVE_EXE", GATETALLY_NATIVE_EXE), bin / "gatetally");
    fs::copy_file(GATETALLY_NATIVE_CHECK, bin / "gatetally-check");
    write_bytes(root / "gatetally.csv", STATS_HEADER_LINE + ZORK_ROW);
    fs::create_directories(root / "themes" / "default" / "text");
  }
  fs::path own() const { return root / "gatetally.own"; }
  fs::path mirror() const { return temp.path() / "mirror"; }

  // Mounts the root at mirror() through bindfs, forwarding locks to the
  // root's files when asked, for as long as mount lives; false, with
  // *why, where this machine cannot.
  bool mount_mirror(FuseMount& mount, bool forward_locks, std::string* why) const {
    *why = fuse_missing();
    return why->empty() && mount.mount_bindfs(root, mirror(), forward_locks, why);
  }

  // Runs a program of bin with args, after the words of prefix; its status
  // and what it wrote.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back((bin / program).string());
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = temp.path() / ("out-" + std::to_string(serial));
    const fs::path err = temp.path() / ("err-" + std::to_string(serial++));
    RunResult result;
    result.status = wait_process(start_process(argv, {}, out, err));
    EXPECT_TRUE(wait_for_runs_under(temp.path()));
    result.out = read_bytes(out);
    result.err = read_bytes(err);
    return result;
  }
  // A run of gatetally with args, quiet, after which zork has
  // zork_launches and launches waiting wait.
  void expect_run(const std::vector<std::string>& args, std::int64_t zork_launches, int waiting) {
    SCOPED_TRACE("gatetally " + args.front());
    EXPECT_QUIET(run("gatetally", args));
    EXPECT_EQ(zork(), zork_launches);
    EXPECT_EQ(pending(), waiting);
  }
  std::int64_t zork() const {
    return launches_by_id(parse_stats(read_bytes(root / "gatetally.csv")))["zork"];
  }
  int pending() const {
    int n = 0;
    if (!fs::is_directory(root / "gatetally.pending")) return 0;
    for (const auto& e : fs::directory_iterator(root / "gatetally.pending")) {
      n += e.path().extension() == ".launch";
    }
    return n;
  }
  // Moves the owner file's time back past the bound: as it looks once
  // its holder has gone that long without a sign of life.
  void age_owner_file() const {
    const timespec old = {time(nullptr) - (OWNER_STALE_S + 30), 0};
    const timespec times[2] = {old, old};
    utimensat(AT_FDCWD, own().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
};

// The words that start a program in a process space of its own (a pid
// namespace: a machine of its own to the owner file), killed with the
// words' own process; empty, with *why, where that cannot be had.
std::vector<std::string> elsewhere(std::string* why) {
  const std::string unshare = find_program("unshare");
  if (geteuid() != 0 || unshare.empty()) {
    *why = "a process space of its own needs root and unshare";
    return {};
  }
  if (run_process({unshare, "--pid", "--fork", "true"}) != 0) {
    *why = "this machine allows no pid namespace here";
    return {};
  }
  return {unshare, "--pid", "--fork", "--kill-child"};
}

// The run lock held by the helper, started after the words of prefix.
class Holder {
 public:
  // root: where the holder finds the host (a mount of it, say).
  Holder(Host& host, const std::vector<std::string>& prefix, const fs::path& root = {})
      : host_(host) {
    std::vector<std::string> argv = prefix;
    argv.push_back(GATETALLY_RUN_LOCK_HOLDER);
    argv.insert(argv.end(), {((root.empty() ? host.root : root) / "gatetally.lck").string(),
                             ready_.string(), release_.string()});
    pid_ = start_process(argv, {}, "/dev/null", "/dev/null");
    for (int i = 0; i < 2000 && pid_ > 0 && !fs::exists(ready_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Holder() { stop_process(pid_); }

  bool holds() const { return fs::exists(ready_); }
  // The process that holds the lock (under unshare, its child).
  pid_t holder_pid() const {
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                           "/children");
    pid_t child = 0;
    return children >> child ? child : pid_;
  }
  void kill_now() {
    kill(pid_, SIGKILL);
    wait_process(pid_);
    pid_ = -1;
  }
  // Lets it go; what it found before its release: "ours" or "not ours".
  std::string release() {
    write_bytes(release_, "");
    wait_process(pid_);
    pid_ = -1;
    return read_bytes(ready_);
  }

 private:
  Host& host_;
  fs::path ready_ = host_.temp.path() / "holder.ready";
  fs::path release_ = host_.temp.path() / "holder.release";
  pid_t pid_ = -1;
};

// A run that counts its launch held the lock: one that waited it out keeps
// the launch pending instead.
TEST(StaleOwners, AHolderKilledOnThisMachineIsClearedAtOnce) {
  Host host;
  Holder holder(host, {});
  ASSERT_TRUE(holder.holds());
  holder.kill_now();
  ASSERT_TRUE(fs::exists(host.own()));
  host.expect_run({"zork"}, 11, 0);
  EXPECT_TRUE(leftovers(host.root).empty());
}

TEST(StaleOwners, AHolderKilledElsewhereIsClearedAfterTheBound) {
  std::string why;
  const std::vector<std::string> prefix = elsewhere(&why);
  if (prefix.empty()) GTEST_SKIP() << why;
  Host host;
  Holder holder(host, prefix);
  ASSERT_TRUE(holder.holds());
  holder.kill_now();
  const std::string left = read_bytes(host.own());
  // Within the bound, another machine's file is its holder's.
  host.expect_run({"zork"}, 10, 1);
  EXPECT_EQ(read_bytes(host.own()), left);
  host.age_owner_file();
  host.expect_run({"/redraw"}, 11, 0);
  EXPECT_TRUE(leftovers(host.root).empty());
}

TEST(StaleOwners, ALiveHolderIsNeverBroken) {
  Host host;
  Holder holder(host, {});
  ASSERT_TRUE(holder.holds());
  const std::string held = read_bytes(host.own());
  host.expect_run({"zork"}, 10, 1);
  EXPECT_EQ(read_bytes(host.own()), held);
  EXPECT_EQ(holder.release(), "ours");
  EXPECT_QUIET(host.run("gatetally", {"/redraw"}));
  EXPECT_EQ(host.zork(), 11);
  EXPECT_TRUE(leftovers(host.root).empty());
}

// Stopped longer than the bound, then resumed: broken meanwhile, the
// holder finds the lock no longer its own where a save would look, and
// its release touches nothing of the run that took over. It holds the
// lock as another machine would: through a mount of its own (the lock
// file's lock stays there) and in a process space of its own.
TEST(StaleOwners, AFrozenHolderIsBrokenAfterTheBoundAndKnowsIt) {
  std::string why;
  const std::vector<std::string> prefix = elsewhere(&why);
  if (prefix.empty()) GTEST_SKIP() << why;
  Host host;
  FuseMount mount;
  if (!host.mount_mirror(mount, false, &why)) GTEST_SKIP() << why;
  Holder holder(host, prefix, host.mirror());
  ASSERT_TRUE(holder.holds());
  const pid_t frozen = holder.holder_pid();
  ASSERT_EQ(kill(frozen, SIGSTOP), 0);
  host.age_owner_file();
  host.expect_run({"zork"}, 11, 0);
  kill(frozen, SIGCONT);
  EXPECT_EQ(holder.release(), "not ours");
  EXPECT_QUIET(host.run("gatetally", {"zork"}));
  EXPECT_EQ(host.zork(), 12);
  EXPECT_TRUE(leftovers(host.root).empty());
}

// Many runs find one stopped run's file at once: one breaks it, and every
// launch is counted once.
TEST(StaleOwners, ManyRunsBreakingOneStoppedRunsFileCountEveryLaunchOnce) {
  Host host;
  Holder holder(host, {});
  ASSERT_TRUE(holder.holds());
  holder.kill_now();
  std::vector<pid_t> runs;
  for (int i = 0; i < 16; ++i) {
    runs.push_back(start_process({(host.bin / "gatetally").string(), "zork"}, {}, "/dev/null",
                                 "/dev/null"));
  }
  for (const pid_t run : runs) EXPECT_EQ(wait_process(run), 0);
  EXPECT_TRUE(wait_for_runs_under(host.temp.path()));
  host.expect_run({"/redraw"}, 26, 0);
  EXPECT_TRUE(leftovers(host.root).empty());
}

// The account's words that run a program as nobody; empty, with *why,
// where that cannot be had.
std::vector<std::string> as_nobody(std::string* why) {
  const std::string setpriv = find_program("setpriv");
  if (geteuid() != 0 || setpriv.empty()) {
    *why = "running as another account needs root and setpriv";
    return {};
  }
  return {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

// A killed run of root with umask 077 left a lock file the host's account
// may not open: the next run of that account replaces it and counts at
// once, and the check, run as that account, names it and says so.
TEST(StaleOwners, ALockFileThisAccountCannotOpenStallsNothing) {
  std::string why;
  const std::vector<std::string> nobody = as_nobody(&why);
  if (nobody.empty()) GTEST_SKIP() << why;
  Host host;
  for (const fs::path& p : {host.temp.path(), host.root, host.bin}) chmod(p.c_str(), 0777);
  chmod((host.root / "gatetally.csv").c_str(), 0666);
  write_bytes(host.root / "gatetally.lck", "");
  chmod((host.root / "gatetally.lck").c_str(), 0600);
  const RunResult check = host.run("gatetally-check", {}, nobody);
  EXPECT_TRUE(contains(check.out, "gatetally.lck: left by a run of root that was killed, and this "
                                  "account may not open it; the next run replaces it at once"))
      << check.out;
  EXPECT_QUIET(host.run("gatetally", {"zork"}, nobody));
  EXPECT_EQ(host.zork(), 11);
  EXPECT_EQ(host.pending(), 0);
  EXPECT_FALSE(fs::exists(host.root / "gatetally.lck"));
}

// --- What gatetally-check says of machines and the owner file

TEST(MachinesCheck, TellsTheMachinesAndTheOwnerFileAsTheyAre) {
  Host host;
  EXPECT_QUIET(host.run("gatetally", {"zork"}));
  // A second machine's file, as one would have left it.
  write_bytes(host.root / "gatetally.nodes" / "BBS-WIN-0badcafe.node",
              "gatetally machine\nhost BBS-WIN\nsystem Windows\nversion 0.1.0\nseen 2026-01-02 "
              "10:00:00\n");
  RunResult check = host.run("gatetally-check", {});
  EXPECT_TRUE(contains(check.out, "machines: 2 have run gatetally in this root: ")) << check.out;
  EXPECT_TRUE(contains(check.out, "BBS-WIN (Windows, gatetally 0.1.0, last run 2026-01-02)"))
      << check.out;
  EXPECT_TRUE(contains(check.out, "lock: machines take turns through gatetally.own; a machine "
                                  "that crashed holds counting back up to 60 seconds; nothing is "
                                  "lost"))
      << check.out;
  {
    Holder holder(host, {});
    ASSERT_TRUE(holder.holds());
    check = host.run("gatetally-check", {});
    EXPECT_TRUE(contains(check.out, "gatetally.own: a run of ")) << check.out;
    EXPECT_TRUE(contains(check.out, " holds the lock; launches made meanwhile wait")) << check.out;
    holder.kill_now();
  }
  check = host.run("gatetally-check", {});
  EXPECT_TRUE(contains(check.out, "gatetally.own: left by a run of this machine that stopped"))
      << check.out;
  fs::rename(host.own(), host.root / "gatetally.own.old");
  write_bytes(host.root / "gatetally.own-3fa", "");
  // Run as root, the check judges the tree for the account it belongs to.
  ASSERT_TRUE(give_tree_to_host_account(host.root));
  check = host.run("gatetally-check", {});
  EXPECT_TRUE(contains(check.out, "gatetally.own.old: the run lock's owner file of a run stopped "
                                  "while it gave the lock up; the next run removes it"))
      << check.out;
  EXPECT_TRUE(contains(check.out, "gatetally.own-3fa: left by a run stopped while it gave the run "
                                  "lock up or broke a stopped run's; it does no harm"))
      << check.out;
  // None of it is a problem.
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_QUIET(host.run("gatetally", {"zork"}));
  EXPECT_FALSE(fs::exists(host.root / "gatetally.own.old"));
}

// A FUSE mount that forwards locks to the folder it mirrors: the check
// names it, and a run there while the lock is held in the folder never
// waits in the kernel: it keeps its launch pending, and the next run
// counts it.
TEST(MachinesCheck, AMountThatForwardsLocksIsNamedAndNeverHangsARun) {
  Host host;
  FuseMount mount;
  std::string why;
  if (!host.mount_mirror(mount, true, &why)) GTEST_SKIP() << why;
  const fs::path point = host.mirror();
  RunResult check = host.run("gatetally-check", {"--root", point.string()});
  EXPECT_TRUE(contains(check.out, "network: this FUSE file system hands locks on to the files it "
                                  "mirrors (lock forwarding"))
      << check.out;
  Holder holder(host, {});
  ASSERT_TRUE(holder.holds());
  const pid_t run = start_process({(point / "bin" / "gatetally").string(), "zork"}, {},
                                  "/dev/null", "/dev/null");
  // A run that hung in the kernel would never end; the test's timeout
  // would be the only end of it.
  EXPECT_EQ(wait_process(run), 0);
  EXPECT_TRUE(wait_for_runs_under(host.temp.path()));
  EXPECT_EQ(host.zork(), 10);
  EXPECT_EQ(host.pending(), 1);
  EXPECT_EQ(holder.release(), "ours");
  host.expect_run({"/redraw"}, 11, 0);
}

// Under Wine every drive looks like a local disk: the check tells what
// holds the root on Linux from Linux's mount table, here a FUSE mount.
TEST(MachinesCheck, UnderWineTellsWhatHoldsTheRoot) {
  const std::string windows_program = env_or("GATETALLY_WINDOWS_EXE", "");
  const std::string runner = env_or("GATETALLY_WINE_RUNNER", "");
  if (windows_program.empty() || runner.empty()) {
    GTEST_SKIP() << "no Windows build and Wine to run it (scripts/test makes them)";
  }
  Host host;
  FuseMount mount;
  std::string why;
  if (!host.mount_mirror(mount, false, &why)) GTEST_SKIP() << why;
  const fs::path point = host.mirror();
  const fs::path check = fs::path(windows_program).parent_path() / "check" / "gatetally-check.exe";
  const fs::path out = host.temp.path() / "wine-out";
  const int status = wait_process(start_process(
      {runner, check.string(), "--root", "Z:" + point.string()},
      {"WINEPREFIX=" + env_or("GATETALLY_WINE_PREFIX", ""), "WINEDEBUG=-all"}, out,
      host.temp.path() / "wine-err"));
  const std::string said = read_bytes(out);
  EXPECT_EQ(status, 0) << said;
  EXPECT_TRUE(contains(said, "wine: this check runs under Wine, which shows every drive as a "
                             "local disk; on Linux the root is on " + point.string() + " (fuse"))
      << said;
  EXPECT_TRUE(contains(said, "keeps the lock to this machine")) << said;
}

}  // namespace
