// The run lock: a lock file in the base directory that makes overlapping
// runs take turns. It exists only while a run holds it.
#pragma once

#include <cstdint>

#include "platform/file_ops.h"
#include "platform/platform.h"

// A run waits about this long in all for the lock before it goes on
// without it.
constexpr int LOCK_WAIT_MS = 3000;
// Where the system cannot wait for the holder's release (Windows), a run
// sleeps between attempts instead: the first sleep is at most
// LOCK_FIRST_SLEEP_MS, each next one at most twice the one before, up to
// LOCK_LONGEST_SLEEP_MS, and each is spread at random over the upper half
// of its step, so that runs that started together do not try together.
constexpr int LOCK_FIRST_SLEEP_MS = 2;
constexpr int LOCK_LONGEST_SLEEP_MS = 50;

struct RunLock {
  bool held;
  // Not held because the lock file cannot be made here at all: no later
  // attempt would get it either.
  bool refused;
  LockFile file;
  // How the lock is given up (the acquisition's LockOps::unlock).
  void (*unlock)(const LockFile& lock);
};

// What acquisition is made of. Tests replace them to count attempts, waits
// and sleeps; runs use their file-system table's (lock_ops_of).
struct LockOps {
  // One attempt, as take_lock_file: waits up to wait_ms for a release where
  // it can, and adds the milliseconds it waited to *waited_ms.
  LockAttempt (*try_lock)(const char* path, int wait_ms, LockFile* out, int* waited_ms);
  void (*sleep)(int ms);
  // Spreads the sleeps; null takes a generator seeded by the process id.
  std::uint32_t (*random)();
  // Gives a held lock up; null for a lock that holds no file.
  void (*unlock)(const LockFile& lock);
};

// The lock's calls as the file-system table files makes them.
LockOps lock_ops_of(const FileOps& files);

// Takes the lock as soon as it is free, within LOCK_WAIT_MS in all: waits
// and sleeps together never add up to more. Where the system can wait for
// a release the attempt itself waits; after an attempt that could not
// wait, a growing, randomly spread sleep (above). Stops at once when the
// lock can never be had (LockAttempt::Refused). Returns a lock that is
// held, or one that is not; never anything else.
RunLock acquire_run_lock(const char* lock_path, const LockOps& ops);

// acquire_run_lock with a wait of wait_ms in all instead of LOCK_WAIT_MS.
RunLock acquire_run_lock_within(const char* lock_path, const LockOps& ops, int wait_ms);

// Gives the lock up (the lock file disappears); nothing if not held.
void release_run_lock(RunLock& lock);
