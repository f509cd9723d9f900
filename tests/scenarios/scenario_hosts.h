// What the tables of a sysop's first week and first month share besides
// their host (FirstHost, tests/support/companion_hosts.h): what a situation
// needs of the machine, the ways of giving it that (another account, a
// read-only mount), and the word that it was skipped. Header only.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/companion_hosts.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

// A second door, for a FirstHost (tests/support/companion_hosts.h) of two.
inline const std::string DRAGON =
    "DRAGON,Red Dragon Inn,,12,2026-01-02 10:00:00,2026-02-02 11:00:00\r\n";

// What a situation needs of the machine, besides the build under test.
enum class Needs {
  Any,
  Posix,      // a Linux build: shell hooks, ids in UTF-8, owners and modes
  Root,       // also running as root, with setpriv to run as another account
  BindMount,  // also root, for a read-only bind mount
  Fuse,       // also bindfs, to mount the root over itself as a FUSE file system
};

// Words that run a program as the nobody account; empty without setpriv.
inline std::string setpriv_words() {
  const std::string setpriv = find_program("setpriv");
  return setpriv.empty() ? "" : setpriv + " --reuid=nobody --regid=nogroup --clear-groups";
}

// Why this machine or build cannot have what a situation needs; empty
// when it can.
inline std::string missing(Needs needs) {
  if (needs == Needs::Any) return "";
  if (testing_windows_build()) return "a Linux build's situation";
  if (needs == Needs::Posix) return "";
  if (geteuid() != 0) return "needs root";
  if (needs == Needs::Root && setpriv_words().empty()) return "setpriv is not installed";
  if (needs == Needs::Fuse && find_program("bindfs").empty()) return "bindfs is not installed";
  return "";
}

// Mounts root read-only over itself (umount ends it). Empty when it is
// mounted so, otherwise why the machine allows it not.
inline std::string mount_read_only(const std::filesystem::path& root) {
  const std::string path = root.string();
  if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return "this machine allows no bind mount here";
  }
  if (mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    umount(path.c_str());
    return "this machine allows no read-only remount here";
  }
  return "";
}

// True, once said on standard output, when a situation is skipped: why is
// what the machine lacks for it, empty when it lacks nothing.
inline bool skipped(const char* what, const std::string& why) {
  if (why.empty()) return false;
  std::printf("skipped: %s: %s\n", what, why.c_str());
  return true;
}
