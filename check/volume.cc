// Several machines may run a host from one tree on a shared disk. A run
// takes turns with the runs of its own system through the lock file
// (Linux: flock; Windows: a share mode of 0), and with every machine
// through the lock's owner file, which the server creates for one of them
// at a time. Whether the lock file's lock reaches other machines too (and
// turns come quicker) depends on the file system and its mount options,
// which only the machine itself can tell; under Wine, every drive looks
// like a local disk, and Linux's mount table tells.
#include "check/volume.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "check/check_internal.h"

namespace {

// A mountinfo field with its octal escapes (\040 for a space) undone.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find(separator, start);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// True when point is real_path or a folder above it.
bool holds(const std::string& point, const std::string& real_path) {
  if (point == "/") return !real_path.empty() && real_path[0] == '/';
  return real_path.compare(0, point.size(), point) == 0 &&
         (real_path.size() == point.size() || real_path[point.size()] == '/');
}

bool has_option(const std::string& options, const std::string& wanted) {
  for (const std::string& option : split(options, ',')) {
    if (option == wanted) return true;
  }
  return false;
}

// The value of option name=value, or empty.
std::string option_value(const std::string& options, const std::string& name) {
  for (const std::string& option : split(options, ',')) {
    if (option.compare(0, name.size() + 1, name + "=") == 0) return option.substr(name.size() + 1);
  }
  return "";
}

// True for a kernel release before major.minor ("5.4.0-42" is before 5.5).
bool release_before(const char* release, long major, long minor) {
  char* end = nullptr;
  const long have_major = std::strtol(release, &end, 10);
  if (end == release) return false;
  const long have_minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
  return have_major < major || (have_major == major && have_minor < minor);
}

}  // namespace

bool find_mount(const std::string& table, const std::string& real_path, MountEntry* out) {
  bool found = false;
  std::size_t best = 0;
  for (const std::string& line : split(table, '\n')) {
    // id parent major:minor root point options [optional...] - type source super-options
    const std::vector<std::string> fields = split(line, ' ');
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
    const std::string point = unescape(fields[4]);
    if (!holds(point, real_path) || (found && point.size() < best)) continue;
    found = true;
    best = point.size();
    out->point = point;
    out->type = fields[dash + 1];
    out->source = unescape(fields[dash + 2]);
    out->options = fields[5] + (dash + 3 < fields.size() ? "," + fields[dash + 3] : "");
  }
  return found;
}

LockReach lock_reach(VolumeKind kind, const MountEntry& mount, const char* system_release) {
  const std::string& type = mount.type;
  const std::string& o = mount.options;
  const std::string turns =
      "machines take turns through gatetally.own instead, which is a little slower";
  if (kind == VolumeKind::Fuse || type.compare(0, 5, "fuse.") == 0 || type == "fuse") {
    return {false, "a FUSE file system (" + type +
                       ") keeps the lock to this machine, or hands it to a daemon that can hang "
                       "it, so gatetally takes no lock on the lock file there: the runs of this "
                       "machine and of others take turns through gatetally.own, which is a "
                       "little slower. For quicker turns, if several machines start doors in "
                       "this root, mount it on each as NFSv4 or SMB3 instead, or start every door "
                       "on one machine"};
  }
  if (type == "nfs" || type == "nfs4") {
    const std::string version = option_value(o, "vers");
    if (type == "nfs" && version.compare(0, 1, "2") == 0) {
      return {false,
              "NFS version 2 creates no file in one step on the server, so machines cannot take "
              "turns there: launches counted at the same moment on two machines can overwrite "
              "each other. Fix: mount it as NFS version 3 or later on every machine, or start "
              "every door on one machine"};
    }
    const std::string local = option_value(o, "local_lock");
    if (has_option(o, "nolock") || local == "all" || local == "flock") {
      return {false, "mounted " + std::string(has_option(o, "nolock") ? "nolock" : "local_lock=" + local) +
                         ", NFS keeps the lock to this machine: " + turns +
                         ". For quicker turns, mount it on each without nolock and with "
                         "local_lock=none"};
    }
    if (type == "nfs4" || version.compare(0, 1, "4") == 0) {
      return {true, "NFSv4 holds the lock on the server, for every machine that mounts it so"};
    }
    return {true,
            "NFS version " + (version.empty() ? std::string("3") : version) +
                " holds the lock through the lock service (lockd and statd), where it runs on the "
                "server and on every machine; where it does not, " + turns};
  }
  if (type == "cifs" || type == "smb3") {
    if (has_option(o, "nobrl")) {
      return {false, "mounted nobrl, this SMB mount keeps the lock to this machine: " + turns +
                         ". For quicker turns, mount it on each without nobrl"};
    }
    if (release_before(system_release, 5, 5)) {
      return {false, std::string("this kernel (") + system_release +
                         ") keeps locks on SMB mounts to this machine; kernels from 5.5 on "
                         "send them to the server. Meanwhile " + turns};
    }
    return {true,
            "this SMB mount sends the lock to the server, for every Linux machine that mounts "
            "the share so; Windows nodes, and a gatetally run on the server's own disk, take "
            "turns with these through gatetally.own"};
  }
  return {false, "machines take turns through gatetally.own on a " +
                     (type.empty() ? std::string("network") : type) +
                     " file system where its server creates a file in one step for one machine "
                     "at a time, as every NFS from version 3, SMB and sshfs do; on one that "
                     "does not, start every door on one machine"};
}

namespace {

// The mount that holds a folder, from this process's mount table (POSIX).
bool mount_of(const VolumeInfo& volume, MountEntry* out) {
  // Large enough for the mount table of a busy container host.
  static char table[1 << 18];
  return volume.volume_root[0] == '\0' && read_mount_table(table, sizeof table) &&
         find_mount(table, volume.real_path, out);
}

}  // namespace

std::string read_only_fix(const char* path) {
  VolumeInfo volume{};
  if (!volume_of(path, &volume) || !volume.read_only) return "";
  if (volume.volume_root[0] != '\0') {
    return "the volume " + std::string(volume.volume_root) + " is read-only: make it writable";
  }
  MountEntry mount;
  const std::string where = mount_of(volume, &mount) ? mount.point : volume.real_path;
  return "the file system mounted at " + where +
         " is read-only: mount it read-write (mount -o remount,rw " + where + ")";
}

bool read_only_with_root(const HostPaths& host, const char* path) {
  const std::string fix = read_only_fix(path);
  return !fix.empty() && fix == read_only_fix(host.root);
}

std::string unwritable_fix(const char* path) {
  const std::string mount = read_only_fix(path);
  return mount.empty() ? GIVE_TO_HOST_ACCOUNT : mount;
}

namespace {

// What Wine does not show: the Linux file system under the root, from
// Linux's mount table. Nothing is said of a local disk, as on Linux.
void check_volume_under_wine(const HostPaths& host, Findings& f) {
  static char table[1 << 18];
  char unix_root[PATH_CAP];
  MountEntry mount;
  if (!wine_unix_path(host.root, unix_root) || !wine_mount_table(table, sizeof table) ||
      !find_mount(table, unix_root, &mount)) {
    info(f,
         "wine: this check runs under Wine, which shows every drive as a local disk and does "
         "not show here what holds the root on Linux: run gatetally-check for Linux on the same "
         "folder to learn it");
    return;
  }
  const bool fuse = mount.type == "fuse" || mount.type.compare(0, 5, "fuse.") == 0;
  const bool network = mount.type.compare(0, 3, "nfs") == 0 || mount.type == "cifs" ||
                       mount.type == "smb3" || mount.type == "9p" || mount.type == "ceph";
  if (!fuse && !network) return;
  const LockReach reach = lock_reach(fuse ? VolumeKind::Fuse : VolumeKind::Network, mount, "");
  info(f,
       "wine: this check runs under Wine, which shows every drive as a local disk; on Linux the "
       "root is on %s (%s, %s): %s%s",
       mount.point.c_str(), mount.type.c_str(), mount.source.c_str(),
       reach.reaches ? "the lock file's lock reaches other machines there: " : "", reach.how.c_str());
}

}  // namespace

void check_volume(const HostPaths& host, Findings& f) {
  VolumeInfo volume{};
  if (!volume_of(host.root, &volume)) return;
  MountEntry mount;
  const bool mounted = mount_of(volume, &mount);
  if (volume.read_only) {
    problem(f, K_OTHER,
            "root: on a read-only file system, so gatetally can save nothing there whoever it "
            "runs as. Fix: %s",
            read_only_fix(host.root).c_str());
  }
  MachineIdentity machine;
  identify_machine(&machine);
  if (machine.wine) {
    check_volume_under_wine(host, f);
    return;
  }
  // A FUSE mount of a local disk (ntfs-3g) is one machine's disk.
  if (mounted && mount.type == "fuseblk") return;
  if (volume.kind == VolumeKind::Local && !(mounted && mount.type.compare(0, 5, "fuse.") == 0)) {
    return;
  }
  if (volume.volume_root[0] != '\0') {
    // Windows: the server enforces the lock file's share mode for every
    // Windows machine that opens it through the share.
    info(f,
         "network: the root is on a network share (%s): the lock file's lock reaches other "
         "machines there: Windows nodes that use this root through the share take turns "
         "through the lock file, whose share mode the server enforces; Linux and Wine nodes, "
         "and a gatetally run on the server's own disk, take turns with them through "
         "gatetally.own",
         volume.volume_root);
    return;
  }
  const std::string where =
      mounted ? mount.point + " (" + mount.type + ", " + mount.source + ")" : volume.real_path;
  const LockReach reach = lock_reach(volume.kind, mount, volume.system_release);
  info(f, "network: the root is on %s: %s%s", where.c_str(),
       reach.reaches ? "the lock file's lock reaches other machines there: " : "", reach.how.c_str());
  // A flock forwarded to such a file system can hang in the kernel;
  // an older gatetally takes one there.
  if (volume.kind == VolumeKind::Fuse && fuse_forwards_locks(host.stats)) {
    info(f,
         "network: this FUSE file system hands locks on to the files it mirrors (lock "
         "forwarding, as bindfs --enable-lock-forwarding does), where runs that lock the lock "
         "file can hang in the kernel for good; gatetally takes no such lock on FUSE. A "
         "gatetally older than this one can hang there: upgrade it");
  }
}
