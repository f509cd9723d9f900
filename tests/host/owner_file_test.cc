// The owner file of the run lock through its seam (tests/host/lock_world.h):
// whose file is broken at once, whose after the bound and whose never;
// two runs breaking one file; a frozen holder; a long hold; a lock file
// this account cannot open; every call failing. What the lock does is
// counted (attempts, sleeps, calls), never timed.

#include "host/owner_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>

#include "host/run_lock.h"
#include "tests/host/lock_world.h"
#include "tests/support/temp_dir.h"

namespace {

const char LOCK[] = "root\\gatetally.lck";
const char OWN[] = "root\\gatetally.own";
const char ASIDE[] = "root\\gatetally.own.old";

const MachineIdentity HERE = machine_named("bbs1", "0f3c", "b-1", "pid:[4026531836]");
// The same name and process space after a reboot.
const MachineIdentity HERE_REBOOTED = machine_named("bbs1", "0f3c", "b-2", "pid:[4026531836]");
const MachineIdentity OTHER = machine_named("bbs2", "77aa", "b-9", "pid:[4026531836]");
// A container on this machine: its own process space.
const MachineIdentity CONTAINER = machine_named("bbs1", "0f3c", "b-1", "pid:[4026532400]");
// Machines set up alike, with nothing but a name to tell them apart.
const MachineIdentity NAME_ONLY = machine_named("raspberrypi", "", "b-3", "");
const MachineIdentity WINE_A = machine_named("bbs1", "guid-1", "", "wine:/home/a/.wine/dosdevices/c:/", "Wine");
const MachineIdentity WINE_B = machine_named("bbs1", "guid-1", "", "wine:/home/b/.wine/dosdevices/c:/", "Wine");

const char TOKEN[] = "0123456789abcdef0123456789abcdef";

int sum(const std::vector<int>& values) { return std::accumulate(values.begin(), values.end(), 0); }

// A fresh world with this run as process 100 of HERE.
void start_world(const MachineIdentity& me = HERE) {
  world = LockWorld{};
  world.me = me;
  world.running[world.pid] = world.started;
}

// Plants an owner file, written age_s ago by the server's clock.
void plant(const std::string& bytes, std::int64_t age_s) {
  FakeFile& file = world.files[OWN];
  file.bytes = bytes;
  file.modified_s = world.server_ms / 1000 - age_s;
  file.inode = world.next_inode++;
}

// Another run acquires as process pid of machine, with the wait given.
RunLock acquire_as(const MachineIdentity& machine, unsigned long pid, int wait_ms = LOCK_WAIT_MS) {
  const MachineIdentity me = world.me;
  const unsigned long my_pid = world.pid;
  world.me = machine;
  world.pid = pid;
  world.running[pid] = 50 + pid;
  const std::uint64_t my_start = world.started;
  world.started = 50 + pid;
  const RunLock lock = acquire_run_lock_within(LOCK, world_ops(), wait_ms);
  world.me = me;
  world.pid = my_pid;
  world.started = my_start;
  return lock;
}

std::string bytes_of(const RunLock& lock) { return std::string(lock.owner.bytes, lock.owner.size); }

// --- Whose owner file a run breaks, and when

struct StaleCase {
  const char* name;
  void (*plant)();
  bool taken;          // within the wait
  bool at_once;        // without a sleep
  bool reads_clock;    // asks the file server's clock
};

const StaleCase STALE_CASES[] = {
    {"NoOwnerFile", [] {}, true, true, false},
    {"ThisMachineProcessGone", [] { plant(owner_bytes(HERE, 4242, 9, TOKEN), 0); }, true, true, false},
    {"ThisMachineProcessAlive",
     [] {
       world.running[4242] = 9;
       plant(owner_bytes(HERE, 4242, 9, TOKEN), 3600);
     },
     false, false, false},
    {"ThisMachineIdReusedByALaterProcess",
     [] {
       world.running[4242] = 10;
       plant(owner_bytes(HERE, 4242, 9, TOKEN), 0);
     },
     true, true, false},
    {"ThisMachineBootedSince",
     [] {
       world.running[4242] = 9;
       plant(owner_bytes(HERE_REBOOTED, 4242, 9, TOKEN), 0);
     },
     true, true, false},
    {"ThisVeryProcessAnEarlierTurn", [] { plant(owner_bytes(HERE, 100, 7, TOKEN), 0); }, true, true,
     false},
    {"OtherMachineFresh", [] { plant(owner_bytes(OTHER, 4242, 9, TOKEN), 5); }, false, false, true},
    {"OtherMachineAtTheBound",
     [] { plant(owner_bytes(OTHER, 4242, 9, TOKEN), OWNER_STALE_S - LOCK_WAIT_MS / 1000); }, false,
     false, true},
    {"OtherMachinePastTheBound", [] { plant(owner_bytes(OTHER, 4242, 9, TOKEN), OWNER_STALE_S + 1); },
     true, true, true},
    {"OtherMachineTurnsStaleDuringTheWait",
     [] { plant(owner_bytes(OTHER, 4242, 9, TOKEN), OWNER_STALE_S - 1); }, true, false, true},
    // This machine's wall clock is not the server's: it is never asked.
    {"OtherMachineFreshWhileThisClockRunsAnHourAhead",
     [] {
       world.wall_s = world.server_ms / 1000 + 3600;
       plant(owner_bytes(OTHER, 4242, 9, TOKEN), 5);
     },
     false, false, true},
    // A process id of another process space means nothing here.
    {"ContainerOnThisMachine", [] { plant(owner_bytes(CONTAINER, 4242, 9, TOKEN), 5); }, false, false,
     true},
    {"SameNameWithoutMachineId",
     [] {
       world.me = NAME_ONLY;
       plant(owner_bytes(NAME_ONLY, 4242, 9, TOKEN), 5);
     },
     false, false, true},
    {"OtherWinePrefix",
     [] {
       world.me = WINE_A;
       plant(owner_bytes(WINE_B, 4242, 9, TOKEN), 5);
     },
     false, false, true},
    {"SameWinePrefixProcessGone",
     [] {
       world.me = WINE_A;
       plant(owner_bytes(WINE_A, 4242, 9, TOKEN), 5);
     },
     true, true, false},
    // Created and never written: a run stopped in between, or a power cut.
    {"Unwritten", [] { plant("", 0); }, true, false, false},
    {"CutShort", [] { plant(owner_bytes(OTHER, 4242, 9, TOKEN).substr(0, 40), 0); }, true, false,
     false},
    {"UnreadableFresh",
     [] {
       plant("", 5);
       world.files[OWN].unreadable = true;
     },
     false, false, true},
    {"UnreadableOld",
     [] {
       plant("", OWNER_STALE_S + 1);
       world.files[OWN].unreadable = true;
     },
     true, true, true},
};

class OwnerFileStaleTest : public ::testing::TestWithParam<StaleCase> {};

// A run breaks the owner file of a stopped run at once when that run was
// on this machine and process space, after OWNER_STALE_S of the server's
// clock when it was elsewhere, after OWNER_UNWRITTEN_MS when the file holds
// no whole record, and never the file of a live run; the file it did not
// break is left as it was.
TEST_P(OwnerFileStaleTest, BreaksOnlyTheFileOfARunThatStopped) {
  const StaleCase& c = GetParam();
  start_world();
  c.plant();
  const std::string planted = world.files.count(OWN) != 0 ? world.files[OWN].bytes : "";
  RunLock lock = acquire_run_lock(LOCK, world_ops());
  EXPECT_EQ(lock.held, c.taken);
  EXPECT_FALSE(lock.refused);
  EXPECT_EQ(world.sleeps.empty(), c.at_once) << sum(world.sleeps) << " ms of sleeps";
  EXPECT_LE(sum(world.sleeps), LOCK_WAIT_MS);
  EXPECT_EQ(world.calls["clock"] > 0, c.reads_clock);
  // The server's clock is read once in a wait, however many attempts.
  EXPECT_LE(world.calls["clock"], 1);
  if (std::string(c.name).rfind("Unwritten", 0) == 0) {
    EXPECT_GE(sum(world.sleeps), OWNER_UNWRITTEN_MS);
    EXPECT_LT(sum(world.sleeps), LOCK_WAIT_MS);
  }
  if (lock.held) {
    EXPECT_EQ(world.files[OWN].bytes, bytes_of(lock));
    EXPECT_TRUE(run_lock_still_ours(lock));
    release_run_lock(lock);
    EXPECT_TRUE(world.files.empty());
  } else {
    EXPECT_EQ(sum(world.sleeps), LOCK_WAIT_MS);
    EXPECT_EQ(world.files[OWN].bytes, planted);
    EXPECT_EQ(world.files.size(), 1u);
    // The lock file's lock is not kept by a run that goes on without it.
    EXPECT_EQ(world.calls["unlock"], 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, OwnerFileStaleTest, ::testing::ValuesIn(STALE_CASES),
                         [](const ::testing::TestParamInfo<StaleCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// --- Runs that meet at the owner file

// Two runs find the same stopped run's file: the one that moves it aside
// second takes the first one's new file instead, puts it back, and waits;
// the first keeps the lock.
TEST(OwnerFileRaces, TwoRunsBreakingOneStaleFileLeaveOneHolder) {
  start_world();
  plant(owner_bytes(HERE, 4242, 9, TOKEN), 0);
  RunLock first{};
  world.before["move"] = [&first] { first = acquire_as(HERE, 200); };
  const RunLock second = acquire_run_lock(LOCK, world_ops());
  ASSERT_TRUE(first.held);
  EXPECT_FALSE(second.held);
  EXPECT_EQ(world.files[OWN].bytes, bytes_of(first));
  EXPECT_TRUE(run_lock_still_ours(first));
  EXPECT_EQ(world.files.size(), 1u);
}

// While the second run has the first one's file aside, a third takes the
// free name: the file cannot go back, and is removed. Of the two runs that
// hold the lock, only the third passes the check before a save.
TEST(OwnerFileRaces, AFileThatCannotGoBackLeavesOneHolderThatMaySave) {
  start_world();
  plant(owner_bytes(HERE, 4242, 9, TOKEN), 0);
  RunLock first{};
  RunLock third{};
  world.before["move"] = [&first, &third] {
    first = acquire_as(HERE, 200);
    // The second run's move aside is next; the one after it puts back.
    world.before["read"] = [&third] { third = acquire_as(HERE, 300); };
  };
  const RunLock second = acquire_run_lock_within(LOCK, world_ops(), 0);
  ASSERT_TRUE(first.held);
  ASSERT_TRUE(third.held);
  EXPECT_FALSE(second.held);
  EXPECT_FALSE(run_lock_still_ours(first));
  EXPECT_TRUE(run_lock_still_ours(third));
  EXPECT_EQ(world.files.size(), 1u);
}

// The holder read gives the lock up and ends before its process is looked
// at, and another run takes the name: the file there is the new holder's,
// and is left alone, never moved aside (the name would stand free while it
// is, for a third run to take).
TEST(OwnerFileRaces, AHolderThatEndsWhileItIsJudgedLeavesTheNextOneAlone) {
  start_world();
  world.running[4242] = 9;
  plant(owner_bytes(HERE, 4242, 9, TOKEN), 0);
  RunLock next{};
  // The run's first look at a process is at its own, as it readies its
  // record; the second is at the holder's.
  world.before["process"] = [&next] {
    world.before["process"] = [&next] {
      world.files.erase(OWN);
      world.running.erase(4242);
      next = acquire_as(OTHER, 200);
    };
  };
  const RunLock late = acquire_run_lock_within(LOCK, world_ops(), 0);
  ASSERT_TRUE(next.held);
  EXPECT_FALSE(late.held);
  EXPECT_EQ(world.calls["move"], 0);
  EXPECT_TRUE(run_lock_still_ours(next));
}

// A run stopped between making its file and writing its record is taken
// for one that stopped halfway, and another run takes the name: reading
// its file back, the first finds another's record, leaves it, and waits.
TEST(OwnerFileRaces, ARunBrokenBeforeItsRecordLandedKnowsIt) {
  start_world();
  RunLock other{};
  world.before["read"] = [&other] {
    world.files.erase(OWN);
    other = acquire_as(OTHER, 200);
  };
  const RunLock slow = acquire_run_lock_within(LOCK, world_ops(), 0);
  ASSERT_TRUE(other.held);
  EXPECT_FALSE(slow.held);
  EXPECT_EQ(world.files[OWN].bytes, bytes_of(other));
  EXPECT_EQ(world.files.size(), 1u);
  EXPECT_TRUE(run_lock_still_ours(other));
}

// A holder on another machine stopped (frozen) longer than the bound is
// broken; resumed, it finds the lock no longer its own before it saves,
// and its release leaves the new holder's file in place.
TEST(OwnerFileRaces, AFrozenHolderIsBrokenAfterTheBoundAndKnowsIt) {
  start_world(OTHER);
  RunLock frozen = acquire_run_lock(LOCK, world_ops());
  ASSERT_TRUE(frozen.held);
  world.me = HERE;
  RunLock early = acquire_as(HERE, 200);
  EXPECT_FALSE(early.held);
  move_time((OWNER_STALE_S + 1) * 1000);
  RunLock later = acquire_as(HERE, 300);
  ASSERT_TRUE(later.held);
  world.me = OTHER;
  EXPECT_FALSE(run_lock_still_ours(frozen));
  release_run_lock(frozen);
  EXPECT_EQ(world.files[OWN].bytes, bytes_of(later));
  EXPECT_TRUE(run_lock_still_ours(later));
  release_run_lock(later);
  EXPECT_TRUE(world.files.empty());
}

// A holder that refreshes its file while it holds the lock long is never
// taken for stopped; one that does not is, once the bound has passed.
TEST(OwnerFileRaces, ALongHoldRefreshedIsNeverBroken) {
  for (const bool refreshes : {true, false}) {
    start_world(OTHER);
    RunLock holder = acquire_run_lock(LOCK, world_ops());
    ASSERT_TRUE(holder.held);
    for (int s = 0; s < 100; s += 5) {
      move_time(5000);
      if (refreshes) refresh_run_lock(holder);
    }
    EXPECT_EQ(world.calls["rewrite"], refreshes ? 100 / OWNER_REFRESH_S : 0);
    const RunLock other = acquire_as(HERE, 200);
    EXPECT_EQ(other.held, !refreshes) << refreshes;
    EXPECT_EQ(run_lock_still_ours(holder), refreshes) << refreshes;
  }
}

// The check before a save refreshes a holder that has held the lock
// longer than the refresh interval, so that a long fold need not.
TEST(OwnerFileRaces, TheCheckBeforeASaveRefreshesALongHold) {
  start_world(OTHER);
  RunLock holder = acquire_run_lock(LOCK, world_ops());
  EXPECT_TRUE(run_lock_still_ours(holder));
  EXPECT_EQ(world.calls["rewrite"], 0);
  move_time(OWNER_REFRESH_S * 1000);
  EXPECT_TRUE(run_lock_still_ours(holder));
  EXPECT_EQ(world.calls["rewrite"], 1);
}

// A holder whose file was broken while the name stayed free: its release
// finds nothing to move, removes nothing and makes nothing.
TEST(OwnerFileRaces, AReleaseWhoseFileIsGoneTouchesNothing) {
  start_world();
  RunLock lock = acquire_run_lock(LOCK, world_ops());
  world.files.clear();
  release_run_lock(lock);
  EXPECT_TRUE(world.files.empty());
  EXPECT_EQ(world.calls["remove"], 0);
  EXPECT_EQ(world.calls["unlock"], 1);
}

// --- A lock file this account cannot open

struct ForeignCase {
  const char* name;
  void (*plant)();
  bool removable;  // as far as the system tells, no process holds its lock
  bool taken;
  bool replaced;
};

const ForeignCase FOREIGN_CASES[] = {
    {"NoOwnerFile", [] {}, true, true, true},
    {"StoppedOwnerOfThisMachine", [] { plant(owner_bytes(HERE, 4242, 9, TOKEN), 0); }, true, true,
     true},
    {"LiveOwnerOfAnotherMachine", [] { plant(owner_bytes(OTHER, 4242, 9, TOKEN), 5); }, true, false,
     false},
    // An older gatetally holds it: it writes no owner file.
    {"HeldByAnOlderRun", [] {}, false, false, false},
};

class ForeignLockFileTest : public ::testing::TestWithParam<ForeignCase> {};

// Another account's lock file that this one may not even open is replaced
// at once when no live run holds the owner file and no process holds its
// lock; otherwise the run waits, as for any held lock.
TEST_P(ForeignLockFileTest, IsReplacedAtOnceUnlessARunHoldsTheRoot) {
  const ForeignCase& c = GetParam();
  start_world();
  world.local = LockAttempt::Unopenable;
  world.lock_file_removable = c.removable;
  c.plant();
  const RunLock lock = acquire_run_lock(LOCK, world_ops());
  EXPECT_EQ(lock.held, c.taken);
  EXPECT_EQ(world.local == LockAttempt::Held, c.replaced);
  EXPECT_EQ(world.sleeps.empty(), c.taken);
  if (!c.taken) {
    EXPECT_EQ(sum(world.sleeps), LOCK_WAIT_MS);
  }
  if (std::string(c.name) == "LiveOwnerOfAnotherMachine") {
    EXPECT_EQ(world.calls["remove_lock_file"], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, ForeignLockFileTest, ::testing::ValuesIn(FOREIGN_CASES),
                         [](const ::testing::TestParamInfo<ForeignCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// --- Every call failing

TEST(OwnerFileFailures, ACreateThatFailsIsTriedAgainWithinTheBound) {
  start_world();
  world.failing.insert("create");
  RunLock lock = acquire_run_lock(LOCK, world_ops());
  EXPECT_FALSE(lock.held);
  EXPECT_EQ(sum(world.sleeps), LOCK_WAIT_MS);
  EXPECT_GT(world.calls["create"], 1);
  EXPECT_TRUE(world.files.empty());
  // Once the file system takes it again, the next run has the lock.
  world.failing.clear();
  world.sleeps.clear();
  lock = acquire_run_lock(LOCK, world_ops());
  EXPECT_TRUE(lock.held);
  EXPECT_TRUE(world.sleeps.empty());
}

TEST(OwnerFileFailures, AFolderThatRefusesFilesStopsTheWaitAtOnce) {
  start_world();
  world.failing.insert("refuse");
  const RunLock lock = acquire_run_lock(LOCK, world_ops());
  EXPECT_FALSE(lock.held);
  EXPECT_TRUE(lock.refused);
  EXPECT_TRUE(world.sleeps.empty());
  EXPECT_EQ(world.calls["unlock"], 1);
}

// A release that could not move its file aside leaves it; the next run of
// this machine finds its process gone and breaks it at once.
TEST(OwnerFileFailures, AFileLeftByAReleaseThatFailedIsBrokenByTheNextRun) {
  start_world();
  RunLock lock = acquire_run_lock(LOCK, world_ops());
  world.failing.insert("move");
  release_run_lock(lock);
  EXPECT_EQ(world.files.count(OWN), 1u);
  world.failing.clear();
  world.running.erase(world.pid);
  const RunLock next = acquire_as(HERE, 200);
  EXPECT_TRUE(next.held);
  EXPECT_TRUE(world.sleeps.empty());
}

// A release stopped after its move aside (a remove that failed, a kill)
// leaves the file at OWNER_ASIDE_NAME; the next run that holds the lock
// removes it once its run has stopped, and leaves a live one's.
TEST(OwnerFileFailures, AFileLeftAsideIsRemovedByTheNextHolder) {
  for (const bool alive : {false, true}) {
    start_world();
    RunLock lock = acquire_run_lock(LOCK, world_ops());
    world.failing.insert("remove");
    release_run_lock(lock);
    EXPECT_EQ(world.files.count(ASIDE), 1u);
    world.failing.clear();
    if (!alive) world.running.erase(world.pid);
    RunLock next = acquire_as(HERE, 200);
    ASSERT_TRUE(next.held);
    EXPECT_EQ(world.files.count(ASIDE), alive ? 1u : 0u) << alive;
    // With a file at that name, the next release moves aside to a name of
    // its own, and leaves nothing.
    release_run_lock(next);
    EXPECT_EQ(world.files.size(), alive ? 1u : 0u) << alive;
  }
}

// Without the server's clock another machine's file cannot be judged: it
// is never broken then, however old it looks.
TEST(OwnerFileFailures, WithoutTheServersClockAnotherMachinesFileIsNotBroken) {
  start_world();
  world.failing.insert("clock");
  plant(owner_bytes(OTHER, 4242, 9, TOKEN), 10 * OWNER_STALE_S);
  const RunLock lock = acquire_run_lock(LOCK, world_ops());
  EXPECT_FALSE(lock.held);
  EXPECT_EQ(world.files.size(), 1u);
}

// Without the system's randomness each turn still gets a token of its own.
TEST(OwnerFileFailures, WithoutRandomnessTokensStillDiffer) {
  start_world();
  world.failing.insert("token");
  RunLock first = acquire_run_lock(LOCK, world_ops());
  ASSERT_TRUE(first.held);
  release_run_lock(first);
  move_time(1);
  const RunLock second = acquire_run_lock(LOCK, world_ops());
  ASSERT_TRUE(second.held);
  EXPECT_EQ(std::strlen(second.owner.record.token), OWNER_TOKEN_DIGITS);
  EXPECT_STRNE(first.owner.record.token, second.owner.record.token);
}

// --- The record

TEST(OwnerRecordText, ReadsBackWhatItWritesAndNothingElse) {
  OwnerRecord record{};
  record.machine = machine_named("bbs\n1", "0f3c", "", "wine:/home/my bbs/c:/", "Wine");
  record.process = 4294967295ul;
  record.started = 18446744073709551615ull;
  std::snprintf(record.token, sizeof record.token, "%s", TOKEN);
  std::snprintf(record.taken, sizeof record.taken, "2026-01-01 00:00:00");
  char bytes[OWNER_RECORD_CAP];
  const std::size_t size = format_owner_record(record, bytes, sizeof bytes);
  ASSERT_GT(size, 0u);
  OwnerRecord read{};
  ASSERT_TRUE(parse_owner_record(bytes, size, &read));
  // A line break in a value never breaks the record.
  EXPECT_STREQ(read.machine.host, "bbs?1");
  EXPECT_STREQ(read.machine.space, "wine:/home/my bbs/c:/");
  EXPECT_TRUE(read.machine.wine);
  EXPECT_EQ(read.process, record.process);
  EXPECT_EQ(read.started, record.started);
  EXPECT_STREQ(read.token, TOKEN);
  for (std::size_t cut = 0; cut < size; ++cut) {
    EXPECT_FALSE(parse_owner_record(bytes, cut, &read)) << "cut at " << cut;
  }
  const std::string longer = std::string(bytes, size) + "x";
  EXPECT_FALSE(parse_owner_record(longer.data(), longer.size(), &read));
  EXPECT_EQ(format_owner_record(record, bytes, 100), 0u);
}

// --- On a real disk

namespace fs = std::filesystem;

// Paths in both forms: native for the test's own look, and the system's
// backslash form for the platform layer, as the program passes them.
class OwnerFileOnDisk : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  std::string lock_ = dir_.file("gatetally.lck");
  std::string own_ = dir_.file("gatetally.own");
  std::string aside_ = dir_.file("gatetally.own.old");
  std::string sys_lock_ = backslash_path(lock_);
  std::string sys_own_ = backslash_path(own_);
  std::string sys_aside_ = backslash_path(aside_);
};

std::string read_whole(const std::string& path, std::int64_t* modified_s = nullptr) {
  char bytes[OWNER_RECORD_CAP];
  std::size_t size = 0;
  std::int64_t modified = 0;
  if (read_file_afresh(backslash_path(path).c_str(), bytes, sizeof bytes, &size, &modified) !=
      FreshRead::Read) {
    return "(unread)";
  }
  if (modified_s != nullptr) *modified_s = modified;
  return std::string(bytes, size);
}

// Made only where nothing has the name (a link there included, which is
// never followed), readable by every account whatever the umask, moved
// aside only to a free name, and rewritten only while it is this run's.
TEST_F(OwnerFileOnDisk, IsMadeOnceAndMovedOnlyToAFreeName) {
  const mode_t umask_was = umask(077);
  ASSERT_EQ(create_owner_file(sys_own_.c_str(), "one\n", 4), OwnerCreate::Created);
  umask(umask_was);
  struct stat info;
  ASSERT_EQ(stat(own_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0044, 0044u);
  EXPECT_EQ(create_owner_file(sys_own_.c_str(), "two\n", 4), OwnerCreate::Exists);
  std::int64_t modified_s = 0;
  EXPECT_EQ(read_whole(own_, &modified_s), "one\n");
  EXPECT_GT(modified_s, 0);
  EXPECT_TRUE(rewrite_owner_file(sys_own_.c_str(), "one\n", 4));
  EXPECT_FALSE(rewrite_owner_file(sys_own_.c_str(), "won\n", 4));
  EXPECT_FALSE(rewrite_owner_file(sys_own_.c_str(), "one\nx", 5));
  EXPECT_EQ(read_whole(own_), "one\n");
  write_bytes(aside_, "taken\n");
  EXPECT_EQ(move_to_new_name(sys_own_.c_str(), sys_aside_.c_str()), NewNameMove::Taken);
  EXPECT_EQ(read_whole(aside_), "taken\n");
  fs::remove(aside_);
  EXPECT_EQ(move_to_new_name(sys_own_.c_str(), sys_aside_.c_str()), NewNameMove::Moved);
  EXPECT_EQ(move_to_new_name(sys_own_.c_str(), sys_aside_.c_str()), NewNameMove::Missing);
  EXPECT_FALSE(rewrite_owner_file(sys_own_.c_str(), "one\n", 4));
  EXPECT_FALSE(fs::exists(own_));
  fs::create_symlink(aside_, own_);
  EXPECT_EQ(create_owner_file(sys_own_.c_str(), "two\n", 4), OwnerCreate::Exists);
  EXPECT_FALSE(rewrite_owner_file(sys_own_.c_str(), "one\n", 4));
  char bytes[16];
  std::size_t size = 0;
  EXPECT_EQ(read_file_afresh(sys_own_.c_str(), bytes, sizeof bytes, &size, &modified_s),
            FreshRead::NotPlain);
  EXPECT_EQ(read_whole(aside_), "one\n");
}

TEST_F(OwnerFileOnDisk, TheServersClockLeavesNoFile) {
  const std::string probe = dir_.file("gatetally.own+123");
  std::int64_t seconds = 0;
  ASSERT_TRUE(file_server_time(backslash_path(probe).c_str(), &seconds));
  EXPECT_GT(seconds, 0);
  EXPECT_FALSE(fs::exists(probe));
  write_bytes(probe, "");
  EXPECT_FALSE(file_server_time(backslash_path(probe).c_str(), &seconds));
}

// A process that has ended is gone, also before its parent has collected
// it; a live one has a start time that another process does not share.
TEST(OwnerFileProcesses, AreGoneOnceTheyEnd) {
  std::uint64_t mine = 0;
  ASSERT_EQ(process_state(current_process_id(), &mine), ProcessState::Running);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    char byte = 0;
    if (read(ready[0], &byte, 1) < 0) _exit(2);
    _exit(0);
  }
  std::uint64_t started = 0;
  EXPECT_EQ(process_state(static_cast<unsigned long>(child), &started), ProcessState::Running);
  EXPECT_NE(started, mine);
  ASSERT_EQ(write(ready[1], "x", 1), 1);
  close(ready[0]);
  close(ready[1]);
  // Ended, not yet collected: the kernel keeps it as a zombie.
  ProcessState state = ProcessState::Running;
  for (int i = 0; i < 500 && state == ProcessState::Running; ++i) {
    state = process_state(static_cast<unsigned long>(child), &started);
    if (state == ProcessState::Running) usleep(10000);
  }
  EXPECT_EQ(state, ProcessState::Gone);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(process_state(static_cast<unsigned long>(child), &started), ProcessState::Gone);
}

TEST(OwnerFileProcesses, ThisMachineIsNamed) {
  MachineIdentity me{};
  identify_machine(&me);
  EXPECT_NE(me.host[0], '\0');
  EXPECT_NE(me.boot[0], '\0');
  EXPECT_EQ(std::string(me.space).rfind("pid:[", 0), 0u) << me.space;
  EXPECT_STREQ(me.system, "Linux");
  EXPECT_FALSE(me.wine);
}

// The lock on a real disk: the owner file is this run's while it holds
// the lock, and nothing is left after; a run whose file another machine
// took over knows it, and its release leaves that machine's file alone.
TEST_F(OwnerFileOnDisk, ARealLockKnowsWhenItIsNoLongerItsOwn) {
  RunLock lock = acquire_run_lock(sys_lock_.c_str(), lock_ops_of(platform_file_ops()));
  ASSERT_TRUE(lock.held);
  EXPECT_EQ(read_whole(own_), bytes_of(lock));
  EXPECT_TRUE(run_lock_still_ours(lock));
  const std::string other = owner_bytes(OTHER, 4242, 9, TOKEN);
  fs::rename(own_, dir_.file("broken"));
  write_bytes(own_, other);
  EXPECT_FALSE(run_lock_still_ours(lock));
  release_run_lock(lock);
  EXPECT_EQ(read_whole(own_), other);
  fs::remove(own_);
  fs::remove(dir_.file("broken"));
  lock = acquire_run_lock(sys_lock_.c_str(), lock_ops_of(platform_file_ops()));
  ASSERT_TRUE(lock.held);
  release_run_lock(lock);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// A lock file the run's lock holds is never removed as one nobody holds.
TEST_F(OwnerFileOnDisk, ALockFileStillHeldIsNotReplaced) {
  LockFile held;
  ASSERT_TRUE(try_lock_file(sys_lock_.c_str(), &held));
  EXPECT_FALSE(remove_unheld_lock_file(sys_lock_.c_str()));
  EXPECT_TRUE(fs::exists(lock_));
  unlock_file(held);
  write_bytes(lock_, "");
  EXPECT_TRUE(remove_unheld_lock_file(sys_lock_.c_str()));
  EXPECT_FALSE(fs::exists(lock_));
}

// Another account's lock file that this one may not even read (a run of
// root with umask 077, killed): refused to every attempt, and replaced by
// the first run, which takes the lock without waiting.
TEST_F(OwnerFileOnDisk, ALockFileNobodyMayOpenIsReplacedAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another account needs root to make";
  chmod(dir_.path().c_str(), 0777);
  write_bytes(lock_, "");
  chmod(lock_.c_str(), 0600);
  const std::string lock_path = sys_lock_;
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    LockFile file;
    int waited_ms = 0;
    if (take_lock_file(lock_path.c_str(), 0, &file, &waited_ms) != LockAttempt::Unopenable) _exit(1);
    static int sleeps = 0;
    const LockOps counted = {take_lock_file, [](int) { ++sleeps; }, nullptr};
    RunLock lock = acquire_run_lock(lock_path.c_str(), counted);
    if (!lock.held) _exit(2);
    release_run_lock(lock);
    _exit(sleeps == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
