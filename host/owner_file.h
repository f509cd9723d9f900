// The owner file of the run lock (OWNER_FILE_NAME). The lock file's lock
// orders only the runs that one kernel, file server or Wine server sees;
// machines that share a root through mounts of their own do not see each
// other's. So, once it has that lock, a run also creates the owner file,
// in one step on the file server, naming its machine, its process and a
// token of its own: runs of every machine create the same name, and one of
// them has it at a time. Releasing and breaking the lock move the file to
// a name of their own first, then read it there; a run that finds it took
// another's file puts it back with a move that never replaces. Every
// system call goes through the LockOps given (host/run_lock.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct LockOps;

// A holder on another machine, or in another process space, is taken for
// stopped only when its owner file has gone unrefreshed for longer than
// OWNER_STALE_S on the file server's clock. A holder refreshes it every
// OWNER_REFRESH_S while it holds the lock, and a file system may show a
// file's time up to OWNER_ATTRIBUTE_CACHE_S late (sshfs caches 20 s).
constexpr int OWNER_REFRESH_S = 10;
constexpr int OWNER_ATTRIBUTE_CACHE_S = 20;
constexpr int OWNER_STALE_S = 60;
static_assert(OWNER_STALE_S > 2 * OWNER_REFRESH_S + OWNER_ATTRIBUTE_CACHE_S,
              "a holder that refreshes is never taken for stopped");

// An owner file that holds no whole record (its run stopped between
// creating and closing it, or a power cut kept the name and not the
// bytes) is taken for stopped once it has stayed the same for this long.
// A run that was only slow between the two finds out when it reads its
// file back, and waits.
constexpr int OWNER_UNWRITTEN_MS = 100;
// How long a run that finds such a file waits for it in all, also when it
// would otherwise try once: long enough to see it broken.
constexpr int OWNER_UNWRITTEN_WAIT_MS = 2 * OWNER_UNWRITTEN_MS;

// The most bytes of an owner file that are read.
constexpr std::size_t OWNER_RECORD_CAP = 1024;
// The token, in hexadecimal digits.
constexpr std::size_t OWNER_TOKEN_DIGITS = 32;

// What an owner file says of its run.
struct OwnerRecord {
  MachineIdentity machine;
  unsigned long process;
  std::uint64_t started;  // when the process started (process_state)
  char token[OWNER_TOKEN_DIGITS + 1];
  char taken[24];  // the local time the lock was taken, "YYYY-MM-DD HH:MM:SS"
};

// The record as text into out (cap bytes), one "name value" line each,
// anything but printable ASCII in a value shown as '?'; its length, 0 when
// it does not fit.
std::size_t format_owner_record(const OwnerRecord& record, char* out, std::size_t cap);

// Reads a record from the bytes of an owner file; false unless they are a
// whole record as format_owner_record writes it.
bool parse_owner_record(const char* bytes, std::size_t size, OwnerRecord* out);

// True when a record's run is on this machine, in this process space: its
// process can be looked at from here.
bool same_process_space(const OwnerRecord& a, const OwnerRecord& b);

// The owner file a run made, while it holds the lock.
struct OwnerFile {
  char path[PATH_CAP];
  OwnerRecord record;
  char bytes[OWNER_RECORD_CAP];
  std::size_t size;
  bool made;              // this run made it, and has not given it up
  std::int64_t refreshed_ms;  // by ops.clock_ms
  int sides;              // names of its own made beside it so far
};

// What one run learns of the owner file between its attempts in one wait.
struct OwnerWatch {
  bool clock_known;
  std::int64_t server_ahead_s;  // the file server's clock less this one's monotonic
  char unwritten[OWNER_RECORD_CAP];  // an owner file without a whole record, as first seen
  std::size_t unwritten_size;
  std::int64_t unwritten_modified_s;
  std::int64_t unwritten_since_ms;  // -1: none seen
};

// Readies *out to be made at path (OWNER_FILE_NAME beside the lock file):
// this process's record with a new token. False when path does not fit.
bool prepare_owner_file(const LockOps& ops, const char* path, OwnerFile* out);

// What one attempt at the owner file came to.
//   Taken:   made: the run holds it.
//   Held:    a live run of this or another machine holds it (or it cannot
//            be judged now): try again after a sleep.
//   Again:   it was just released or broken: try again at once.
//   Refused: no file can be made in the folder at all.
enum class OwnerTake { Taken, Held, Again, Refused };

// One attempt: creates the owner file, or judges the one there, breaking
// it when its run has stopped: on this machine and process space at once
// (the process is gone, has another start time, or the machine was
// booted since), elsewhere once it is OWNER_STALE_S old on the file
// server's clock.
OwnerTake take_owner_file(const LockOps& ops, OwnerFile& file, OwnerWatch& watch);

// Gives the owner file up: moved aside, read, and removed when it is this
// run's; another run's file found there is put back. Nothing when not
// made.
void give_up_owner_file(const LockOps& ops, OwnerFile& file);

// True when the file at the owner file's name is still this run's own
// (read afresh), so that nothing has broken the lock meanwhile. Refreshes
// the file first when OWNER_REFRESH_S have passed since it was refreshed.
bool owner_file_is_ours(const LockOps& ops, const OwnerFile& file);

// Rewrites the owner file when OWNER_REFRESH_S have passed since it was
// made or last refreshed, so that runs of other machines see its holder
// alive.
void refresh_owner_file(const LockOps& ops, OwnerFile& file);

// Whether a live run holds the owner file that file is to be made as, as
// one attempt would judge it (nothing is broken or made): false when
// there is none, something else has its name, or its run has stopped.
bool owner_file_held(const LockOps& ops, OwnerFile& file, OwnerWatch& watch);

// What gatetally-check tells of the owner file at path. Nothing is written:
// the age of another machine's file is told by this machine's clock.
struct OwnerView {
  FreshRead read;
  bool whole;              // it holds a whole record
  OwnerRecord record;
  bool same_space;         // its run is on this machine and process space
  ProcessState process;    // when same_space: its process
  bool live;               // judged as a run would, with this machine's clock
  std::int64_t age_s;      // by this machine's clock
};
void view_owner_file(const LockOps& ops, const char* path, OwnerView* out);
