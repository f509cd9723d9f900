#include "host/run_lock.h"

#include "host/host_layout.h"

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
  lock.ops = ops;
  char owner_path[PATH_CAP];
  if (!owner_path_of(lock_path, owner_path) || !prepare_owner_file(ops, owner_path, &lock.owner)) {
    lock.refused = true;
    return lock;
  }
  OwnerWatch watch{};
  watch.unwritten_since_ms = -1;
  std::uint32_t (*const random)() = ops.random != nullptr ? ops.random : process_random;
  bool local = false;
  int at_once = 0;
  int spent_ms = 0;
  int step_ms = LOCK_FIRST_SLEEP_MS;
  for (;;) {
    if (!local) {
      int waited_ms = 0;
      const LockAttempt attempt = ops.try_lock(lock_path, wait_ms - spent_ms, &lock.file, &waited_ms);
      if (waited_ms > 0) spent_ms += waited_ms;
      if (attempt == LockAttempt::Refused) {
        lock.refused = true;
        return lock;
      }
      local = attempt == LockAttempt::Held;
      // Another account's lock file that this one cannot open (left by a
      // killed run with a umask that keeps others out) would keep every
      // run out for good. With no live run in the owner file, and no
      // process holding its lock as far as the system tells (an older
      // gatetally makes no owner file), it is replaced at once.
      if (attempt == LockAttempt::Unopenable && at_once < LOCK_ATTEMPTS_AT_ONCE &&
          !owner_file_held(ops, lock.owner, watch) && ops.remove_lock_file(lock_path)) {
        ++at_once;
        continue;
      }
    }
    if (local) {
      const OwnerTake take = take_owner_file(ops, lock.owner, watch);
      if (take == OwnerTake::Taken) {
        lock.held = true;
        return lock;
      }
      if (take == OwnerTake::Refused) {
        if (ops.unlock != nullptr) ops.unlock(lock.file);
        lock.refused = true;
        return lock;
      }
      if (take == OwnerTake::Again && at_once < LOCK_ATTEMPTS_AT_ONCE) {
        ++at_once;
        continue;
      }
      // An owner file without a whole record is either a run of another
      // machine between making it and writing it, or one a crash or a
      // power cut left so. Even a run that tries once watches it long
      // enough to tell: no live run would fold its launch otherwise.
      if (watch.unwritten_since_ms >= 0 && wait_ms < OWNER_UNWRITTEN_WAIT_MS) {
        wait_ms = OWNER_UNWRITTEN_WAIT_MS;
      }
    }
    if (spent_ms >= wait_ms) {
      // The lock file's lock is not kept by a run that goes on without
      // the owner file: runs of this machine may get both later.
      if (local && ops.unlock != nullptr) ops.unlock(lock.file);
      return lock;
    }
    const int left_ms = wait_ms - spent_ms;
    const int wanted_ms = spread(step_ms, random());
    const int nap_ms = wanted_ms < left_ms ? wanted_ms : left_ms;
    ops.sleep(nap_ms);
    spent_ms += nap_ms;
    step_ms = step_ms * 2 < LOCK_LONGEST_SLEEP_MS ? step_ms * 2 : LOCK_LONGEST_SLEEP_MS;
  }
}

LockOps lock_ops_of(const FileOps& files) {
  // The owner file's calls are the platform's (the member initializers).
  LockOps ops{};
  ops.try_lock = files.take_lock_file;
  ops.sleep = files.sleep_ms;
  ops.random = nullptr;
  ops.unlock = files.unlock_file;
  return ops;
}

void release_run_lock(RunLock& lock) {
  if (!lock.held) return;
  give_up_owner_file(lock.ops, lock.owner);
  if (lock.ops.unlock != nullptr) lock.ops.unlock(lock.file);
  lock.held = false;
}

bool run_lock_still_ours(const RunLock& lock) {
  return lock.held && owner_file_is_ours(lock.ops, lock.owner);
}

void refresh_run_lock(RunLock& lock) {
  if (lock.held) refresh_owner_file(lock.ops, lock.owner);
}
