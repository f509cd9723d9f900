/*
 * Tests how acquire_run_lock retries, how release_run_lock behaves and what the real lock file
 * does. The retry tests pass a LockOps made of fake_try and fake_sleep, so no file is touched and
 * each sleep is recorded in the shared fake state. The file tests use try_lock_file in a temporary
 * folder to show that a held lock blocks other takers, that release deletes the file, and that a
 * plain leftover file still lets the lock be taken.
 */
#include "host/run_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// A lock that frees up after a given number of failed attempts, recording
// every attempt and sleep.
struct FakeLockState {
  int busy_attempts = 0;
  int attempts = 0;
  std::vector<int> sleeps;
};
// Shared by every test that passes fake_try or fake_sleep, so each of them resets it to
// FakeLockState{} before acquiring.
FakeLockState fake;

bool fake_try(const char*, LockFile* out) {
  ++fake.attempts;
  // The attempt is counted before the check, so with busy_attempts 2 the first two calls fail and
  // the third succeeds.
  if (fake.attempts <= fake.busy_attempts) return false;
  out->handle = 7;
  return true;
}
void fake_sleep(int ms) { fake.sleeps.push_back(ms); }

struct WaitCase {
  int busy_attempts;
  bool held;
  int attempts;
  int sleeps;
};

class RunLockWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(RunLockWaitTest, SleepsFiftyMillisecondsAfterEveryFailedAttempt) {
  const WaitCase& c = GetParam();
  fake = FakeLockState{};
  fake.busy_attempts = c.busy_attempts;
  const RunLock lock = acquire_run_lock("ignored", LockOps{fake_try, fake_sleep});
  EXPECT_EQ(lock.held, c.held);
  EXPECT_EQ(fake.attempts, c.attempts);
  EXPECT_EQ(fake.sleeps, std::vector<int>(static_cast<std::size_t>(c.sleeps), LOCK_RETRY_MS));
}

// {59, true, 60, 59}: 59 failures, each followed by a sleep, then success on attempt 60. {60,
// false, 60, 60}: the last failure still sleeps before giving up, and {1000, …} shows the
// 60-attempt cap.
INSTANTIATE_TEST_SUITE_P(Attempts, RunLockWaitTest,
                         ::testing::Values(WaitCase{0, true, 1, 0}, WaitCase{1, true, 2, 1},
                                           WaitCase{10, true, 11, 10}, WaitCase{59, true, 60, 59},
                                           WaitCase{60, false, 60, 60},
                                           WaitCase{1000, false, 60, 60}),
                         [](const ::testing::TestParamInfo<WaitCase>& param_info) {
                           return "busy" + std::to_string(param_info.param.busy_attempts);
                         });

TEST(RunLockTest, ReleaseOfALockNotHeldDoesNothing) {
  RunLock lock{};
  release_run_lock(lock);
  EXPECT_FALSE(lock.held);
}

class RunLockFileTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  std::string path_ = dir_.file("gatetally.lck");
};

TEST_F(RunLockFileTest, HeldLockExcludesOthersAndLeavesNoFile) {
  RunLock first = acquire_run_lock(path_.c_str());
  ASSERT_TRUE(first.held);
  EXPECT_TRUE(std::filesystem::exists(path_));
  LockFile second;
  EXPECT_FALSE(try_lock_file(path_.c_str(), &second));
  release_run_lock(first);
  EXPECT_FALSE(first.held);
  EXPECT_FALSE(std::filesystem::exists(path_));
  // Once the first lock is released, a fresh take succeeds on the same path.
  ASSERT_TRUE(try_lock_file(path_.c_str(), &second));
  unlock_file(second);
}

TEST_F(RunLockFileTest, LeftoverOrdinaryLockFileDoesNotBlock) {
  write_bytes(path_, "");
  fake = FakeLockState{};
  // The real try_lock_file is paired with a recording sleep, so an empty sleep list means the
  // first attempt succeeded even though the file was already there.
  RunLock lock = acquire_run_lock(path_.c_str(), LockOps{try_lock_file, fake_sleep});
  EXPECT_TRUE(lock.held);
  EXPECT_TRUE(fake.sleeps.empty());
  release_run_lock(lock);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(RunLockFileTest, MissingDirectoryIsRetriedLikeAnyFailure) {
  fake = FakeLockState{};
  const std::string nowhere = dir_.file("absent/gatetally.lck");
  const RunLock lock = acquire_run_lock(nowhere.c_str(), LockOps{try_lock_file, fake_sleep});
  EXPECT_FALSE(lock.held);
  // Every attempt fails because the folder is missing, so there is one recorded sleep per attempt.
  EXPECT_EQ(fake.sleeps.size(), static_cast<std::size_t>(LOCK_ATTEMPTS));
}

}  // namespace
