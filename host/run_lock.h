// The run lock: a lock file in the base directory that makes overlapping
// runs of one system take turns, and, once a run has its lock, an owner
// file beside it that makes the machines sharing the root take turns
// (host/owner_file.h). Both exist only while a run holds the lock, or
// until a later run finds the one that left them gone.
#pragma once

#include <cstdint>

#include "host/owner_file.h"
#include "platform/file_ops.h"
#include "platform/platform.h"

// A run waits about this long in all for the lock before it goes on
// without it.
constexpr int LOCK_WAIT_MS = 3000;
// Where the system cannot wait for the holder's release (Windows, a FUSE
// file system, an owner file held by another machine), a run sleeps
// between attempts instead: the first sleep is at most
// LOCK_FIRST_SLEEP_MS, each next one at most twice the one before, up to
// LOCK_LONGEST_SLEEP_MS, and each is spread at random over the upper half
// of its step, so that runs that started together do not try together.
constexpr int LOCK_FIRST_SLEEP_MS = 2;
constexpr int LOCK_LONGEST_SLEEP_MS = 50;
// Attempts made at once, without a sleep, after an owner file was just
// released or broken, or a lock file replaced, in one wait.
constexpr int LOCK_ATTEMPTS_AT_ONCE = 4;

// What acquisition is made of. Tests replace them to count and fail
// attempts, waits, sleeps and every call of the owner file; runs use their
// file-system table's (lock_ops_of), and a member left out of an
// initializer is the platform's.
struct LockOps {
  // One attempt, as take_lock_file: waits up to wait_ms for a release where
  // it can, and adds the milliseconds it waited to *waited_ms.
  LockAttempt (*try_lock)(const char* path, int wait_ms, LockFile* out, int* waited_ms);
  void (*sleep)(int ms);
  // Spreads the sleeps; null takes a generator seeded by the process id.
  std::uint32_t (*random)();
  // Lets the lock file's lock go; null for a lock that holds no file.
  void (*unlock)(const LockFile& lock) = unlock_file;
  // Replaces a lock file this account cannot open, when no run holds it.
  bool (*remove_lock_file)(const char* path) = remove_unheld_lock_file;
  // The owner file's calls, as the platform functions of the same kind.
  void (*identify)(MachineIdentity* out) = identify_machine;
  unsigned long (*process_id)() = current_process_id;
  ProcessState (*process)(unsigned long pid, std::uint64_t* started) = process_state;
  bool (*token_bytes)(unsigned char* out, std::size_t n) = random_bytes;
  void (*local_time)(char* out, std::size_t cap) = format_local_time;
  std::int64_t (*clock_ms)() = monotonic_ms;
  std::int64_t (*wall_clock)() = wall_clock_s;
  OwnerCreate (*create)(const char* path, const char* bytes, std::size_t size) = create_owner_file;
  bool (*rewrite)(const char* path, const char* bytes, std::size_t size) = rewrite_owner_file;
  FreshRead (*read)(const char* path, char* out, std::size_t cap, std::size_t* size,
                    std::int64_t* modified_s) = read_file_afresh;
  NewNameMove (*move)(const char* from, const char* to) = move_to_new_name;
  bool (*remove)(const char* path) = remove_file;
  bool (*server_time)(const char* path, std::int64_t* seconds) = file_server_time;
};

struct RunLock {
  bool held;
  // Not held because the lock file or the owner file cannot be made here
  // at all: no later attempt would get it either.
  bool refused;
  LockFile file;
  OwnerFile owner;
  LockOps ops;  // what it was taken with, for the release and the checks
};

// The lock's calls as the file-system table files makes them.
LockOps lock_ops_of(const FileOps& files);

// Takes the lock as soon as it is free, within LOCK_WAIT_MS in all: waits
// and sleeps together never add up to more. First the lock file's lock:
// where the system can wait for a release the attempt itself waits; after
// an attempt that could not wait, a growing, randomly spread sleep
// (above). Then the owner file, with sleeps while a live run of another
// machine holds it; an owner file whose run has stopped is broken, and a
// lock file this account cannot open is replaced when no live run holds
// the owner file. Stops at once when the lock can never be had
// (LockAttempt::Refused, or no owner file can be made). Returns a lock
// that is held, or one that is not; never anything else.
RunLock acquire_run_lock(const char* lock_path, const LockOps& ops);

// acquire_run_lock with a wait of wait_ms in all instead of LOCK_WAIT_MS.
RunLock acquire_run_lock_within(const char* lock_path, const LockOps& ops, int wait_ms);

// Gives the lock up: the owner file (when it is still this run's) and the
// lock file disappear. Nothing if not held.
void release_run_lock(RunLock& lock);

// True while the lock is held and its owner file is still this run's: a
// run of another machine may have broken it while this one was stopped
// for longer than OWNER_STALE_S. A save asks right before its final
// rename, and saves nothing when the answer is false. What remains is the
// moment between that answer and the rename. Refreshes the owner file
// when OWNER_REFRESH_S have passed since it was made or refreshed.
bool run_lock_still_ours(const RunLock& lock);

// Refreshes the owner file of a held lock when OWNER_REFRESH_S have passed
// since it was made or last refreshed: a long hold (a large fold) calls it
// as it goes, so that runs of other machines see the holder alive.
void refresh_run_lock(RunLock& lock);
