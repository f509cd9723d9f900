// The run lock: a lock file in the base directory that makes overlapping
// runs take turns. It exists only while a run holds it.
#pragma once

#include "platform/platform.h"

constexpr int LOCK_ATTEMPTS = 60;
constexpr int LOCK_RETRY_MS = 50;

struct RunLock {
  bool held;
  LockFile file;
};

// The two operations acquisition is made of. Tests replace them to count
// attempts and sleeps; runs use the platform's.
struct LockOps {
  bool (*try_lock)(const char* path, LockFile* out);
  void (*sleep)(int ms);
};

// Tries up to LOCK_ATTEMPTS times, sleeping LOCK_RETRY_MS after every
// failed attempt (the last one included). Returns a lock that is held, or
// one that is not when every attempt failed; never anything else.
RunLock acquire_run_lock(const char* lock_path, const LockOps& ops);
RunLock acquire_run_lock(const char* lock_path);

// Gives the lock up (the lock file disappears); nothing if not held.
void release_run_lock(RunLock& lock);
