#include "host/run_lock.h"

namespace {

// xorshift32 from a seed of the process id, mixed so that neighbouring ids
// give unrelated sequences: runs started together have neighbouring ids.
std::uint32_t process_random() {
  static std::uint32_t state = 0;
  if (state == 0) {
    std::uint32_t seed = static_cast<std::uint32_t>(current_process_id()) * 0x9E3779B9u;
    seed ^= seed >> 16;
    seed *= 0x85EBCA6Bu;
    seed ^= seed >> 13;
    state = seed != 0 ? seed : 1;
  }
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// A sleep in the upper half of step: step / 2 to step, at least 1 ms.
int spread(int step, std::uint32_t random) {
  const int low = step / 2 > 0 ? step / 2 : 1;
  return low + static_cast<int>(random % static_cast<std::uint32_t>(step - low + 1));
}

}  // namespace

RunLock acquire_run_lock(const char* lock_path, const LockOps& ops) {
  return acquire_run_lock_within(lock_path, ops, LOCK_WAIT_MS);
}

RunLock acquire_run_lock_within(const char* lock_path, const LockOps& ops, int wait_ms) {
  RunLock lock{};
  std::uint32_t (*const random)() = ops.random != nullptr ? ops.random : process_random;
  int spent_ms = 0;
  int step_ms = LOCK_FIRST_SLEEP_MS;
  for (;;) {
    int waited_ms = 0;
    const LockAttempt attempt = ops.try_lock(lock_path, wait_ms - spent_ms, &lock.file, &waited_ms);
    if (attempt == LockAttempt::Held) {
      lock.held = true;
      lock.unlock = ops.unlock;
      return lock;
    }
    if (waited_ms > 0) spent_ms += waited_ms;
    lock.refused = attempt == LockAttempt::Refused;
    if (lock.refused || spent_ms >= wait_ms) return lock;
    const int left_ms = wait_ms - spent_ms;
    const int wanted_ms = spread(step_ms, random());
    const int nap_ms = wanted_ms < left_ms ? wanted_ms : left_ms;
    ops.sleep(nap_ms);
    spent_ms += nap_ms;
    step_ms = step_ms * 2 < LOCK_LONGEST_SLEEP_MS ? step_ms * 2 : LOCK_LONGEST_SLEEP_MS;
  }
}

LockOps lock_ops_of(const FileOps& files) {
  return LockOps{files.take_lock_file, files.sleep_ms, nullptr, files.unlock_file};
}

void release_run_lock(RunLock& lock) {
  if (!lock.held) return;
  if (lock.unlock != nullptr) lock.unlock(lock.file);
  lock.held = false;
}
