#include "host/run_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/lock_world.h"
#include "tests/support/temp_dir.h"

namespace {

// A lock whose holder lets go at a given moment of a clock that only the
// run's own waits and sleeps move: what the run does is counted, never
// timed. Where the fake system can wait (can_wait), an attempt waits for the
// release up to the time it is offered, or up to longest_wait_ms when that
// is shorter (a wait that ends early, as when the file it waited on lost
// its name).
struct FakeLockState {
  int release_at_ms = -1;  // -1: held for good
  bool can_wait = false;
  int longest_wait_ms = INT_MAX;
  int refused_from_attempt = 0;  // 0: never refused
  int clock_ms = 0;
  int attempts = 0;
  int taken_at_ms = -1;
  std::vector<int> offered_waits;
  std::vector<int> waits;
  std::vector<int> sleeps;
};
FakeLockState fake;

bool released() { return fake.release_at_ms >= 0 && fake.clock_ms >= fake.release_at_ms; }

LockAttempt fake_try(const char*, int wait_ms, LockFile* out, int* waited_ms) {
  ++fake.attempts;
  fake.offered_waits.push_back(wait_ms);
  *waited_ms = 0;
  if (fake.refused_from_attempt > 0 && fake.attempts >= fake.refused_from_attempt) {
    return LockAttempt::Refused;
  }
  if (!released() && fake.can_wait && wait_ms > 0) {
    int wait = std::min(wait_ms, fake.longest_wait_ms);
    if (fake.release_at_ms >= 0) wait = std::min(wait, fake.release_at_ms - fake.clock_ms);
    fake.clock_ms += wait;
    fake.waits.push_back(wait);
    *waited_ms = wait;
  }
  if (!released()) return LockAttempt::Busy;
  fake.taken_at_ms = fake.clock_ms;
  out->handle = 7;
  return LockAttempt::Held;
}
void fake_sleep(int ms) {
  fake.sleeps.push_back(ms);
  fake.clock_ms += ms;
}
// The fake lock file above, with the schedule's sleeps, and an owner file
// that is always free (tests/host/owner_file_test.cc has the owner file's
// own cases).
LockOps with_free_owner_file(LockAttempt (*try_lock)(const char*, int, LockFile*, int*),
                             std::uint32_t (*random)()) {
  world = LockWorld{};
  LockOps ops = world_ops();
  ops.try_lock = try_lock;
  ops.sleep = fake_sleep;
  ops.random = random;
  return ops;
}

std::uint32_t lowest_random() { return 0; }
std::uint32_t highest_random() { return 0xFFFFFFFFu; }

int sum(const std::vector<int>& values) { return std::accumulate(values.begin(), values.end(), 0); }

// --- Waiting by sleeps, where the system cannot wait for a release

struct SleepCase {
  const char* name;
  int release_at_ms;
  std::uint32_t (*random)();
};

class RunLockSleepTest : public ::testing::TestWithParam<SleepCase> {};

// Whenever the holder lets go, the lock is taken within the sleep that was
// under way, and sleeps start at a millisecond or two and double: a lock
// freed after T ms sits free for less than 2T + 2 ms, never 50 ms steps
// from the start. The waits add up to LOCK_WAIT_MS at most, and to exactly
// that when the holder never lets go; no sleep follows the last attempt.
TEST_P(RunLockSleepTest, TakesAFreedLockWithinTheCurrentSleepAndStopsAtTheBound) {
  const SleepCase& c = GetParam();
  fake = FakeLockState{};
  fake.release_at_ms = c.release_at_ms;
  const RunLock lock = acquire_run_lock("ignored", with_free_owner_file(fake_try, c.random));
  const bool reachable = c.release_at_ms >= 0 && c.release_at_ms <= LOCK_WAIT_MS;
  EXPECT_EQ(lock.held, reachable);
  EXPECT_EQ(fake.attempts, static_cast<int>(fake.sleeps.size()) + 1);
  EXPECT_LE(sum(fake.sleeps), LOCK_WAIT_MS);
  if (!reachable) {
    EXPECT_EQ(sum(fake.sleeps), LOCK_WAIT_MS);
  }
  int step = LOCK_FIRST_SLEEP_MS;
  for (std::size_t i = 0; i < fake.sleeps.size(); ++i) {
    EXPECT_GE(fake.sleeps[i], 1) << "sleep " << i;
    EXPECT_LE(fake.sleeps[i], step) << "sleep " << i;
    step = std::min(step * 2, LOCK_LONGEST_SLEEP_MS);
  }
  if (reachable) {
    const int idle = fake.taken_at_ms - c.release_at_ms;
    EXPECT_GE(idle, 0);
    EXPECT_LE(idle, std::min(LOCK_LONGEST_SLEEP_MS, 2 * c.release_at_ms + LOCK_FIRST_SLEEP_MS));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Releases, RunLockSleepTest,
    ::testing::Values(SleepCase{"free", 0, nullptr}, SleepCase{"after1ms", 1, lowest_random},
                      SleepCase{"after5ms", 5, highest_random},
                      SleepCase{"after5msProcessRandom", 5, nullptr},
                      SleepCase{"after60ms", 60, lowest_random},
                      SleepCase{"after500ms", 500, highest_random},
                      SleepCase{"after2999ms", 2999, nullptr},
                      SleepCase{"heldForGoodLowest", -1, lowest_random},
                      SleepCase{"heldForGoodHighest", -1, highest_random},
                      SleepCase{"heldForGoodProcessRandom", -1, nullptr}),
    [](const ::testing::TestParamInfo<SleepCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Runs that started together draw their sleeps from different numbers, so
// they do not try again together; the sleeps at the longest step are
// spread over its upper half, not all the same.
TEST(RunLockSleeps, AreSpreadAtRandom) {
  fake = FakeLockState{};
  acquire_run_lock("ignored", with_free_owner_file(fake_try, lowest_random));
  const std::vector<int> lowest = fake.sleeps;
  fake = FakeLockState{};
  acquire_run_lock("ignored", with_free_owner_file(fake_try, highest_random));
  EXPECT_NE(fake.sleeps, lowest);
  fake = FakeLockState{};
  acquire_run_lock("ignored", with_free_owner_file(fake_try, nullptr));
  std::set<int> longest_step;
  for (std::size_t i = 6; i + 1 < fake.sleeps.size(); ++i) longest_step.insert(fake.sleeps[i]);
  EXPECT_GT(longest_step.size(), 1u);
  EXPECT_GE(*longest_step.begin(), LOCK_LONGEST_SLEEP_MS / 2);
  EXPECT_LE(*longest_step.rbegin(), LOCK_LONGEST_SLEEP_MS);
}

// --- Waiting for the release, where the system can

struct WaitCase {
  const char* name;
  int release_at_ms;
  int longest_wait_ms;
  bool held;
};

class RunLockWaitTest : public ::testing::TestWithParam<WaitCase> {};

// The attempt itself waits: the lock is taken the moment the holder lets
// go, with no sleep. A wait that ends early without the lock is followed by
// a short sleep and a wait for the rest; all of them together come to
// LOCK_WAIT_MS when the holder never lets go.
TEST_P(RunLockWaitTest, TakesTheLockTheMomentItIsFree) {
  const WaitCase& c = GetParam();
  fake = FakeLockState{};
  fake.can_wait = true;
  fake.release_at_ms = c.release_at_ms;
  fake.longest_wait_ms = c.longest_wait_ms;
  const RunLock lock = acquire_run_lock("ignored", with_free_owner_file(fake_try, nullptr));
  EXPECT_EQ(lock.held, c.held);
  EXPECT_EQ(fake.offered_waits.front(), LOCK_WAIT_MS);
  if (c.held) {
    EXPECT_EQ(fake.taken_at_ms, c.release_at_ms);
  }
  if (c.held && c.longest_wait_ms >= LOCK_WAIT_MS) {
    EXPECT_EQ(fake.attempts, 1);
    EXPECT_TRUE(fake.sleeps.empty());
  }
  if (!c.held) {
    EXPECT_EQ(sum(fake.waits) + sum(fake.sleeps), LOCK_WAIT_MS);
  }
  for (std::size_t i = 1; i < fake.offered_waits.size(); ++i) {
    EXPECT_EQ(fake.offered_waits[i],
              LOCK_WAIT_MS - sum(std::vector<int>(fake.waits.begin(), fake.waits.begin() +
                                                      static_cast<std::ptrdiff_t>(i))) -
                  sum(std::vector<int>(fake.sleeps.begin(),
                                       fake.sleeps.begin() + static_cast<std::ptrdiff_t>(i))))
        << "attempt " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Releases, RunLockWaitTest,
    ::testing::Values(WaitCase{"free", 0, INT_MAX, true}, WaitCase{"after13ms", 13, INT_MAX, true},
                      WaitCase{"after2500ms", 2500, INT_MAX, true},
                      WaitCase{"heldForGood", -1, INT_MAX, false},
                      WaitCase{"waitsEndEarlyThenFreed", 2200, 700, true},
                      WaitCase{"waitsEndEarlyHeldForGood", -1, 700, false}),
    [](const ::testing::TestParamInfo<WaitCase>& param_info) {
      return std::string(param_info.param.name);
    });

// --- A lock that can never be had

// When the lock file cannot be created at all, the run stops waiting at
// once: no sleep, no further attempt.
TEST(RunLockRefused, StopsWaitingAtOnce) {
  for (const bool can_wait : {false, true}) {
    for (const int refused_from : {1, 3}) {
      fake = FakeLockState{};
      fake.can_wait = can_wait;
      fake.longest_wait_ms = 10;
      fake.refused_from_attempt = refused_from;
      const RunLock lock = acquire_run_lock("ignored", with_free_owner_file(fake_try, nullptr));
      EXPECT_FALSE(lock.held);
      EXPECT_EQ(fake.attempts, refused_from) << can_wait;
      EXPECT_EQ(fake.sleeps.size(), static_cast<std::size_t>(refused_from - 1)) << can_wait;
    }
  }
}

TEST(RunLockTest, ReleaseOfALockNotHeldDoesNothing) {
  RunLock lock{};
  release_run_lock(lock);
  EXPECT_FALSE(lock.held);
}

// --- The platform's lock file

class RunLockFileTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  std::string path_ = dir_.file("gatetally.lck");
  // As the program builds it, so that the owner file is found beside it.
  std::string system_path_ = backslash_path(path_);
};

// The access mode the descriptor of a held lock was opened with, from the
// kernel's own account of it.
int access_mode(const LockFile& lock) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(lock.handle));
  std::string word;
  while (info >> word) {
    if (word == "flags:") {
      info >> word;
      return static_cast<int>(std::stoul(word, nullptr, 8) & 3);
    }
  }
  return -1;
}
constexpr int READ_ONLY = 0;
constexpr int READ_WRITE = 2;

TEST_F(RunLockFileTest, HeldLockExcludesOthersAndLeavesNoFile) {
  RunLock first = acquire_run_lock(system_path_.c_str(), lock_ops_of(platform_file_ops()));
  ASSERT_TRUE(first.held);
  EXPECT_TRUE(std::filesystem::exists(path_));
  LockFile second;
  EXPECT_FALSE(try_lock_file(path_.c_str(), &second));
  release_run_lock(first);
  EXPECT_FALSE(first.held);
  EXPECT_FALSE(std::filesystem::exists(path_));
  ASSERT_TRUE(try_lock_file(path_.c_str(), &second));
  unlock_file(second);
}

// A lock on NFS needs the file open for writing.
TEST_F(RunLockFileTest, LockFileIsOpenForWriting) {
  RunLock lock = acquire_run_lock(system_path_.c_str(), lock_ops_of(platform_file_ops()));
  ASSERT_TRUE(lock.held);
  EXPECT_EQ(access_mode(lock.file), READ_WRITE);
  release_run_lock(lock);
}

TEST_F(RunLockFileTest, LeftoverOrdinaryLockFileDoesNotBlock) {
  write_bytes(path_, "");
  fake = FakeLockState{};
  RunLock lock = acquire_run_lock(system_path_.c_str(), LockOps{take_lock_file, fake_sleep, nullptr});
  EXPECT_TRUE(lock.held);
  EXPECT_TRUE(fake.sleeps.empty());
  release_run_lock(lock);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A missing folder may yet appear: the run keeps trying, within the bound.
TEST_F(RunLockFileTest, MissingDirectoryIsRetriedWithinTheBound) {
  fake = FakeLockState{};
  const std::string nowhere = backslash_path(dir_.file("absent/gatetally.lck"));
  const RunLock lock = acquire_run_lock(nowhere.c_str(), LockOps{take_lock_file, fake_sleep, nullptr});
  EXPECT_FALSE(lock.held);
  EXPECT_GT(fake.sleeps.size(), 1u);
  EXPECT_LE(sum(fake.sleeps), LOCK_WAIT_MS);
}

// The platform's wait ends by itself when the holder keeps the lock, and
// says it waited at least as long as it was offered.
TEST_F(RunLockFileTest, WaitForAHolderThatKeepsTheLockEnds) {
  LockFile holder;
  ASSERT_TRUE(try_lock_file(path_.c_str(), &holder));
  LockFile waiter;
  int waited_ms = 0;
  EXPECT_EQ(take_lock_file(path_.c_str(), 120, &waiter, &waited_ms), LockAttempt::Busy);
  EXPECT_GE(waited_ms, 120);
  unlock_file(holder);
}

// A holder that lets go during the wait hands the lock over: the waiter
// gets it from the same attempt (a new file under the name, since the
// holder removed the one it held), not from a later one.
TEST_F(RunLockFileTest, WaitTakesTheLockWhenTheHolderLetsGo) {
  LockFile holder;
  ASSERT_TRUE(try_lock_file(path_.c_str(), &holder));
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unlock_file(holder);
  });
  LockFile waiter;
  int waited_ms = 0;
  const LockAttempt attempt = take_lock_file(path_.c_str(), 60000, &waiter, &waited_ms);
  release.join();
  ASSERT_EQ(attempt, LockAttempt::Held);
  EXPECT_TRUE(std::filesystem::exists(path_));
  LockFile third;
  EXPECT_FALSE(try_lock_file(path_.c_str(), &third));
  unlock_file(waiter);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// --- As an account file permissions stop (root runs these as nobody)

// Runs attempt() in a child process under the nobody account and returns
// its exit code; -1 when accounts cannot be switched here.
template <typename Attempt>
int as_nobody(Attempt attempt) {
  if (geteuid() != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(attempt());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

// A lock file another account left behind, which this one may not write,
// is opened read-only and locks all the same.
TEST_F(RunLockFileTest, LockFileOfAnotherAccountIsLockedReadOnly) {
  chmod(dir_.path().c_str(), 0777);
  write_bytes(path_, "");
  chmod(path_.c_str(), 0644);
  const std::string path = path_;
  const int code = as_nobody([&path] {
    LockFile lock;
    int waited_ms = 0;
    if (take_lock_file(path.c_str(), 0, &lock, &waited_ms) != LockAttempt::Held) return 1;
    return access_mode(lock) == READ_ONLY ? 0 : 2;
  });
  if (code == -1) GTEST_SKIP() << "switching to the nobody account needs root";
  EXPECT_EQ(code, 0);
}

// A folder this account may not create files in: the attempt says the
// lock can never be had, without waiting, and tells it apart from a lock
// file that exists there.
TEST_F(RunLockFileTest, FolderThatRefusesTheLockFileRefusesAtOnce) {
  chmod(dir_.path().c_str(), 0755);
  const std::string path = path_;
  const int code = as_nobody([&path] {
    LockFile lock;
    int waited_ms = 0;
    const LockAttempt attempt = take_lock_file(path.c_str(), 60000, &lock, &waited_ms);
    return attempt == LockAttempt::Refused ? 0 : attempt == LockAttempt::Busy ? 1 : 2;
  });
  if (code == -1) GTEST_SKIP() << "switching to the nobody account needs root";
  EXPECT_EQ(code, 0);
}

}  // namespace
