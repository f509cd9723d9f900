// What gatetally-check says about the file system that holds the host's
// root: a read-only mount, and a network or FUSE file system, where the
// run lock may not reach the other machines that use the same root.
#pragma once

#include <string>

#include "check/check.h"
#include "platform/platform.h"

// One line of a mount table (/proc/self/mountinfo), its escapes undone.
struct MountEntry {
  std::string point;    // where it is mounted
  std::string type;     // "ext4", "nfs4", "cifs", "fuse.sshfs"
  std::string source;   // "server:/export", "//server/share", "user@host:"
  std::string options;  // the mount's options and the file system's, comma-separated
};

// The mount of table (mountinfo text) that holds real_path (links
// resolved): the one with the longest mount point above it, the latest of
// equal ones. False when no line fits.
bool find_mount(const std::string& table, const std::string& real_path, MountEntry* out);

// Whether gatetally's run lock, taken on a root on this mount, keeps out
// runs of other machines that use the same root through mounts of their
// own. `how` says why, and, when it does not, the fix.
struct LockReach {
  bool reaches;
  std::string how;
};

// The reach of the lock on a mount of kind (Network or Fuse) described by
// mount, on a kernel of the release given ("6.1.0-18-amd64").
LockReach lock_reach(VolumeKind kind, const MountEntry& mount, const char* system_release);

// Empty when path is on a writable file system; otherwise the fix for a
// file there that cannot be written, naming the read-only mount.
std::string read_only_fix(const char* path);

// True when path is on the same read-only file system as the host's root,
// which check_volume reports once for all of them.
bool read_only_with_root(const HostPaths& host, const char* path);

// The fix for a file or folder at path this account cannot write: the
// read-only mount's (read_only_fix) when it is on one, otherwise giving
// it to the host's account.
std::string unwritable_fix(const char* path);

// Reports the file system of the host's root: read-only, or network or
// FUSE, and then whether the run lock reaches other machines there.
void check_volume(const HostPaths& host, Findings& f);
