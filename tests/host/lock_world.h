// A fake of everything the run lock calls, for tests that count what it
// does instead of timing it: the lock file's lock, a file server with its
// own clock, the owner file's calls, the processes of this machine and
// who is calling. Every call is counted, any kind of call can be made to
// fail, and a hook lets another run act just before a given call. Time
// moves only by the lock's own sleeps, or when a test moves it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/owner_file.h"
#include "host/run_lock.h"

struct FakeFile {
  std::string bytes;
  std::int64_t modified_s = 0;
  int inode = 0;
  bool unreadable = false;  // opening it is refused; its time can be had
  bool not_plain = false;   // a folder or a link
};

struct LockWorld {
  std::map<std::string, FakeFile> files;  // by path, on the file server
  std::int64_t server_ms = 1700000000000;  // the file server's clock
  std::int64_t local_ms = 5000;            // this machine's steady clock
  std::int64_t wall_s = 0;                 // this machine's wall clock

  // Who calls: the machine, the process, its start.
  MachineIdentity me{};
  unsigned long pid = 100;
  std::uint64_t started = 7;
  // The processes running in this machine's process space, by id: start.
  std::map<unsigned long, std::uint64_t> running;

  // The lock file's lock: what an attempt answers. Unopenable stays so
  // until remove_lock_file is let to replace the file.
  LockAttempt local = LockAttempt::Held;
  bool lock_file_removable = true;

  // Calls of these kinds fail: "create", "refuse" (create refused),
  // "read", "move", "remove", "clock", "token", "rewrite".
  std::set<std::string> failing;
  // Run once before the next call of a kind (then forgotten): another
  // run acting meanwhile.
  std::map<std::string, std::function<void()>> before;

  std::map<std::string, int> calls;  // by kind
  std::vector<int> sleeps;
  int next_inode = 1;
  int tokens = 0;
};

inline LockWorld world;

inline void world_call(const std::string& kind) {
  ++world.calls[kind];
  const auto hook = world.before.find(kind);
  if (hook == world.before.end()) return;
  const std::function<void()> act = hook->second;
  world.before.erase(hook);
  act();
}

inline void move_time(std::int64_t ms) {
  world.local_ms += ms;
  world.server_ms += ms;
}

inline LockAttempt world_try_lock(const char*, int, LockFile* out, int* waited_ms) {
  world_call("try_lock");
  *waited_ms = 0;
  out->handle = 7;
  return world.local;
}
inline void world_sleep(int ms) {
  world.sleeps.push_back(ms);
  move_time(ms);
}
inline std::uint32_t world_random() { return 0; }
inline void world_unlock(const LockFile&) { world_call("unlock"); }
inline bool world_remove_lock_file(const char*) {
  world_call("remove_lock_file");
  if (!world.lock_file_removable) return false;
  if (world.local == LockAttempt::Unopenable) world.local = LockAttempt::Held;
  return true;
}
inline void world_identify(MachineIdentity* out) { *out = world.me; }
inline unsigned long world_process_id() { return world.pid; }
inline ProcessState world_process(unsigned long pid, std::uint64_t* started) {
  world_call("process");
  const auto found = world.running.find(pid);
  if (found == world.running.end()) return ProcessState::Gone;
  *started = found->second;
  return ProcessState::Running;
}
inline bool world_token(unsigned char* out, std::size_t n) {
  if (world.failing.count("token") != 0) return false;
  ++world.tokens;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(world.tokens * 31 + i);
  return true;
}
inline void world_local_time(char* out, std::size_t cap) { std::snprintf(out, cap, "2026-01-01 00:00:00"); }
inline std::int64_t world_clock() { return world.local_ms; }
inline std::int64_t world_wall_clock() { return world.wall_s; }

inline OwnerCreate world_create(const char* path, const char* bytes, std::size_t size) {
  world_call("create");
  if (world.failing.count("refuse") != 0) return OwnerCreate::Refused;
  if (world.files.count(path) != 0) return OwnerCreate::Exists;
  if (world.failing.count("create") != 0) return OwnerCreate::Failed;
  FakeFile& file = world.files[path];
  file.bytes.assign(bytes, size);
  file.modified_s = world.server_ms / 1000;
  file.inode = world.next_inode++;
  return OwnerCreate::Created;
}
inline bool world_rewrite(const char* path, const char* bytes, std::size_t size) {
  world_call("rewrite");
  const auto found = world.files.find(path);
  if (world.failing.count("rewrite") != 0 || found == world.files.end() ||
      found->second.bytes != std::string(bytes, size)) {
    return false;
  }
  found->second.modified_s = world.server_ms / 1000;
  return true;
}
inline FreshRead world_read(const char* path, char* out, std::size_t cap, std::size_t* size,
                           std::int64_t* modified_s) {
  world_call("read");
  *size = 0;
  *modified_s = 0;
  const auto found = world.files.find(path);
  if (found == world.files.end()) return FreshRead::Missing;
  const FakeFile& file = found->second;
  if (file.not_plain) return FreshRead::NotPlain;
  *modified_s = file.modified_s;
  if (file.unreadable || world.failing.count("read") != 0) return FreshRead::Failed;
  *size = file.bytes.size() < cap ? file.bytes.size() : cap;
  std::memcpy(out, file.bytes.data(), *size);
  return FreshRead::Read;
}
inline NewNameMove world_move(const char* from, const char* to) {
  world_call("move");
  if (world.failing.count("move") != 0) return NewNameMove::Failed;
  const auto found = world.files.find(from);
  if (found == world.files.end()) return NewNameMove::Missing;
  if (world.files.count(to) != 0) return NewNameMove::Taken;
  world.files[to] = found->second;
  world.files.erase(from);
  return NewNameMove::Moved;
}
inline bool world_remove(const char* path) {
  world_call("remove");
  if (world.failing.count("remove") != 0) return false;
  return world.files.erase(path) != 0;
}
inline bool world_server_time(const char* path, std::int64_t* seconds) {
  world_call("clock");
  if (world.failing.count("clock") != 0 || world.files.count(path) != 0) return false;
  *seconds = world.server_ms / 1000;
  return true;
}

// Every call of the lock through the world above.
inline LockOps world_ops() {
  LockOps ops = {world_try_lock, world_sleep, world_random};
  ops.unlock = world_unlock;
  ops.remove_lock_file = world_remove_lock_file;
  ops.identify = world_identify;
  ops.process_id = world_process_id;
  ops.process = world_process;
  ops.token_bytes = world_token;
  ops.local_time = world_local_time;
  ops.clock_ms = world_clock;
  ops.wall_clock = world_wall_clock;
  ops.create = world_create;
  ops.rewrite = world_rewrite;
  ops.read = world_read;
  ops.move = world_move;
  ops.remove = world_remove;
  ops.server_time = world_server_time;
  return ops;
}

// A native path in the system's backslash form, as the program builds its
// paths: the owner file is found beside the lock file by its folder.
inline std::string backslash_path(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// A machine as identify_machine gives it.
inline MachineIdentity machine_named(const char* host, const char* machine_id, const char* boot,
                                     const char* space, const char* system = "Linux") {
  MachineIdentity m{};
  std::snprintf(m.host, sizeof m.host, "%s", host);
  std::snprintf(m.machine, sizeof m.machine, "%s", machine_id);
  std::snprintf(m.boot, sizeof m.boot, "%s", boot);
  std::snprintf(m.space, sizeof m.space, "%s", space);
  std::snprintf(m.system, sizeof m.system, "%s", system);
  m.wine = std::strcmp(system, "Wine") == 0;
  return m;
}

// The bytes of an owner file as the run named would make it.
inline std::string owner_bytes(const MachineIdentity& machine, unsigned long pid,
                               std::uint64_t started, const char* token) {
  OwnerRecord record{};
  record.machine = machine;
  record.process = pid;
  record.started = started;
  std::snprintf(record.token, sizeof record.token, "%s", token);
  std::snprintf(record.taken, sizeof record.taken, "2026-01-01 00:00:00");
  char bytes[OWNER_RECORD_CAP];
  const std::size_t size = format_owner_record(record, bytes, sizeof bytes);
  return std::string(bytes, size);
}
