#include "host/run_lock.h"

RunLock acquire_run_lock(const char* lock_path, const LockOps& ops) {
  RunLock lock{};
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    if (ops.try_lock(lock_path, &lock.file)) {
      lock.held = true;
      return lock;
    }
    ops.sleep(LOCK_RETRY_MS);
  }
  return lock;
}

RunLock acquire_run_lock(const char* lock_path) {
  const LockOps platform_ops = {try_lock_file, sleep_ms};
  return acquire_run_lock(lock_path, platform_ops);
}

void release_run_lock(RunLock& lock) {
  if (!lock.held) return;
  unlock_file(lock.file);
  lock.held = false;
}
