// POSIX implementation of the platform layer. The program builds every
// path with backslashes; they become slashes here, at the OS boundary.
// The executable's path comes from /proc/self/exe, which only Linux has.

#if !defined(__linux__)
#error "platform_posix.cc finds the executable through /proc/self/exe, which only Linux has"
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

// A 32-bit build (armhf) has these 32 bits wide unless it is built with
// -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64, as CMakeLists.txt does. Without
// them readdir fails on ext4, whose directory cookies need 64 bits, so the
// themes would never be found; and times after 2038 would go wrong.
static_assert(sizeof(off_t) == 8, "64-bit off_t needed: build with -D_FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "64-bit time_t needed: build with -D_TIME_BITS=64");

namespace {

// Copies a backslash path into out with slashes. False if it does not fit.
bool to_native(const char* path, char* out) {
  const std::size_t n = std::strlen(path);
  if (n >= PATH_CAP) return false;
  for (std::size_t i = 0; i <= n; ++i) out[i] = (path[i] == '\\') ? '/' : path[i];
  return true;
}

// Directory part of a native path ("." when it has none).
void parent_of(const char* native, char* out) {
  copy_text(out, PATH_CAP, native);
  char* slash = std::strrchr(out, '/');
  if (slash == nullptr) {
    copy_text(out, PATH_CAP, ".");
  } else if (slash == out) {
    out[1] = '\0';
  } else {
    *slash = '\0';
  }
}

// Turns an open descriptor into a blocking stream of the given mode when it
// is a regular file; closes it otherwise. Descriptors are opened without
// blocking so that a FIFO at a path can never hold a run up.
std::FILE* regular_stream(int fd, const char* mode) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(fd);
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) close(fd);
  return stream;
}

bool sync_native_directory(const char* native) {
  const int fd = open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Removes what is at a native path when it is not a regular file: a link,
// FIFO, socket or device node, or an empty directory.
bool remove_odd_entry(const char* native) {
  struct stat info;
  if (lstat(native, &info) != 0 || S_ISREG(info.st_mode)) return false;
  if (S_ISDIR(info.st_mode)) return rmdir(native) == 0;
  return unlink(native) == 0;
}

}  // namespace

bool get_executable_path(char* out, std::size_t cap) {
  char buffer[PATH_CAP + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  if (static_cast<std::size_t>(n) >= cap) return false;
  // A backslash in a POSIX name would turn into a separator of its own.
  if (std::memchr(buffer, '\\', static_cast<std::size_t>(n)) != nullptr) return false;
  for (ssize_t i = 0; i < n; ++i) out[i] = (buffer[i] == '/') ? '\\' : buffer[i];
  out[n] = '\0';
  return true;
}

void format_local_time(char* out, std::size_t cap) {
  out[0] = '\0';
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  if (strftime(out, cap, "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

// POSIX streams pass bytes through unchanged and terminals take UTF-8 and
// escape sequences as they are: there is nothing to prepare.
void begin_console_output() {}

void end_console_output() { std::fflush(stderr); }

bool output_needs_console_writes() { return false; }

bool write_console(const char* text, std::size_t n) { return std::fwrite(text, 1, n, stdout) == n; }

bool output_has_colour() { return isatty(STDOUT_FILENO) == 1; }

void sleep_ms(int ms) {
  struct timespec delay;
  delay.tv_sec = ms / 1000;
  delay.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// The lock is an flock on the lock file, opened read-only: a lock file
// another account left behind (not writable by us) locks just as well. The
// holder unlinks the file before closing it, so a run that opened the old
// file while it was held can end up locking an inode that no longer has the
// name; comparing the descriptor with a fresh lstat of the path catches
// that, and the attempt counts as failed. A file left behind by a killed
// run is not locked by anyone, so it never blocks: the next run locks it
// and removes it when done. Links are not followed (no file is created
// elsewhere) and nothing at the path is opened in a way that can block.
bool try_lock_file(const char* path, LockFile* out) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  for (int pass = 0; pass < 2; ++pass) {
    const int fd = open(native, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat held;
    if (fd >= 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
      struct stat named;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0 || lstat(native, &named) != 0 ||
          held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        close(fd);
        return false;
      }
      out->handle = fd;
      copy_text(out->path, PATH_CAP, native);
      return true;
    }
    if (fd >= 0) close(fd);
    if (!remove_odd_entry(native)) return false;
  }
  return false;
}

void unlock_file(const LockFile& lock) {
  unlink(lock.path);
  close(static_cast<int>(lock.handle));
}

// The kernel lists every flock in /proc/locks with the device and inode
// of its file: reading it takes no lock of our own.
bool lock_is_held(const char* path) {
  char native[PATH_CAP];
  struct stat info;
  if (!to_native(path, native) || lstat(native, &info) != 0) return false;
  std::FILE* locks = std::fopen("/proc/locks", "r");
  if (locks == nullptr) return false;
  char line[256];
  bool held = false;
  while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    unsigned int major_id = 0;
    unsigned int minor_id = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%lu", kind, &major_id, &minor_id, &inode) ==
        4) {
      held = std::strcmp(kind, "FLOCK") == 0 && major_id == major(info.st_dev) &&
             minor_id == minor(info.st_dev) && inode == info.st_ino;
    }
  }
  std::fclose(locks);
  return held;
}

OpenResult open_regular_file(const char* path, std::FILE** out) {
  *out = nullptr;
  char native[PATH_CAP];
  if (!to_native(path, native)) return OpenResult::Failed;
  const int fd = open(native, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
  *out = regular_stream(fd, "rb");
  return *out != nullptr ? OpenResult::Opened : OpenResult::Failed;
}

std::FILE* open_file(const char* path, const char* mode) {
  if (mode[0] == 'r') {
    std::FILE* stream = nullptr;
    open_regular_file(path, &stream);
    return stream;
  }
  char native[PATH_CAP];
  if (!to_native(path, native)) return nullptr;
  // Truncated only once it is known to be a regular file.
  const int fd = open(native, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  return regular_stream(fd, "wb");
}

bool stream_identity(std::FILE* stream, FileIdentity* out) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return false;
  out->volume = static_cast<std::uint64_t>(info.st_dev);
  out->index = static_cast<std::uint64_t>(info.st_ino);
  out->size = static_cast<std::int64_t>(info.st_size);
  out->modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}


bool seek_stream(std::FILE* stream, std::int64_t offset) {
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::FILE* create_new_file(const char* path) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return nullptr;
  const int fd = open(native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) close(fd);
  return stream;
}

bool sync_file(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
#if defined(GATETALLY_BROKEN_NO_FILE_SYNC)
  return true;  // broken on purpose, for the crash-state checker's self-test
#endif
  return fsync(fileno(stream)) == 0;
}

MoveResult move_file_over(const char* from, const char* to) {
  char native_from[PATH_CAP];
  char native_to[PATH_CAP];
  if (!to_native(from, native_from) || !to_native(to, native_to)) return MoveResult::Failed;
#if defined(GATETALLY_BROKEN_SAVE_IN_PLACE)
  // Broken on purpose, for the crash-state checker's self-test: the target
  // is truncated and rewritten in place.
  const int in = open(native_from, O_RDONLY | O_CLOEXEC);
  const int out = open(native_to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  char bytes[4096];
  ssize_t n = 0;
  while (in >= 0 && out >= 0 && (n = read(in, bytes, sizeof bytes)) > 0 &&
         write(out, bytes, static_cast<std::size_t>(n)) == n) {
  }
  const bool copied = in >= 0 && out >= 0 && n == 0;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return copied && unlink(native_from) == 0 ? MoveResult::Moved : MoveResult::Failed;
#endif
  if (rename(native_from, native_to) != 0) return MoveResult::Failed;
  // The rename is only durable once the directory entry is on disk.
#if defined(GATETALLY_BROKEN_NO_DIR_SYNC)
  return MoveResult::Moved;  // broken on purpose, for the crash-state checker's self-test
#endif
  char dir[PATH_CAP];
  parent_of(native_to, dir);
  sync_native_directory(dir);
  return MoveResult::Moved;
}

bool replace_file(const char* from, const char* to) {
  return move_file_over(from, to) == MoveResult::Moved;
}

bool remove_file(const char* path) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  return unlink(native) == 0;
}

bool is_directory(const char* path) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  struct stat info;
  return stat(native, &info) == 0 && S_ISDIR(info.st_mode);
}

bool make_directory(const char* path, bool* created) {
  *created = false;
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  if (mkdir(native, 0777) == 0) {
    *created = true;
    return true;
  }
  struct stat info;
  return errno == EEXIST && lstat(native, &info) == 0 && S_ISDIR(info.st_mode);
}

bool remove_directory(const char* path) {
  char native[PATH_CAP];
  return to_native(path, native) && rmdir(native) == 0;
}

bool sync_directory(const char* path) {
  char native[PATH_CAP];
  return to_native(path, native) && sync_native_directory(native);
}

bool open_listing(const char* pattern, DirListing* listing) {
  char native[PATH_CAP];
  if (!to_native(pattern, native)) return false;
  char* slash = std::strrchr(native, '/');
  if (slash != nullptr) {
    slash[slash == native ? 1 : 0] = '\0';
  } else {
    copy_text(native, PATH_CAP, ".");
  }
  DIR* dir = opendir(native);
  if (dir == nullptr) return false;
  listing->handle = reinterpret_cast<std::intptr_t>(dir);
  listing->failed = false;
  return true;
}

bool next_entry(DirListing* listing, DirEntry* entry) {
  DIR* dir = reinterpret_cast<DIR*>(listing->handle);
  // readdir returns null both at the end and on an error; only errno tells.
  errno = 0;
  const struct dirent* item = readdir(dir);
  if (item == nullptr) {
    listing->failed = errno != 0;
    return false;
  }
  copy_text(entry->name, PATH_CAP, item->d_name);
  // Most file systems tell the type in the entry; links (followed) and
  // unknown types are looked up.
  if (item->d_type == DT_DIR || item->d_type == DT_REG) {
    entry->is_directory = item->d_type == DT_DIR;
    return true;
  }
  struct stat info;
  entry->is_directory =
      fstatat(dirfd(dir), item->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
  return true;
}

void close_listing(DirListing* listing) {
  closedir(reinterpret_cast<DIR*>(listing->handle));
  listing->handle = 0;
}

bool listing_failed(const DirListing& listing) { return listing.failed; }

void to_native_path(const char* path, char* out) {
  copy_text(out, PATH_CAP, path);
  for (char* p = out; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
}

bool directory_is_writable(const char* path) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  return access(native, W_OK | X_OK) == 0;
}

// The open asks what a rewrite would: the effective account, the mount.
// O_NONBLOCK keeps a FIFO without a reader from blocking the question.
bool file_is_writable(const char* path) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return true;
  const int fd = open(native, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno != EACCES && errno != EPERM && errno != EROFS;
}

bool from_native_path(const char* native, char* out) {
  const std::size_t n = std::strlen(native);
  if (n >= PATH_CAP || std::strchr(native, '\\') != nullptr) return false;
  for (std::size_t i = 0; i <= n; ++i) out[i] = (native[i] == '/') ? '\\' : native[i];
  return true;
}

bool path_identity(const char* path, FileIdentity* out) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  struct stat info;
  if (stat(native, &info) != 0) return false;
  out->volume = static_cast<std::uint64_t>(info.st_dev);
  out->index = static_cast<std::uint64_t>(info.st_ino);
  out->size = static_cast<std::int64_t>(info.st_size);
  out->modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

// POSIX replaces a file by a rename whatever its mode and whoever has it
// open.
ReplaceBlock replace_block(const char*) { return ReplaceBlock::None; }

char** utf8_command_line(int*, char** argv) { return argv; }

std::FILE* open_user_file(const char* path, const char* mode) { return std::fopen(path, mode); }

bool write_standard_output(const char* text, std::size_t n) {
  return std::fwrite(text, 1, n, stdout) == n && std::fflush(stdout) == 0;
}

namespace {

// The fields of the /etc/passwd line whose field `key` (0: name, 2: uid)
// is value: *name, *uid, *gid. False when there is none.
bool find_passwd(int key, const char* value, std::string* name, unsigned long* uid,
                 unsigned long* gid) {
  std::FILE* in = std::fopen("/etc/passwd", "r");
  if (in == nullptr) return false;
  char line[1024];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, in) != nullptr) {
    char* fields[4] = {line, nullptr, nullptr, nullptr};
    char* p = line;
    for (int i = 1; i < 4 && (p = std::strchr(p, ':')) != nullptr; ++i) {
      *p++ = '\0';
      fields[i] = p;
    }
    if (fields[3] == nullptr) continue;
    char* end = std::strchr(fields[3], ':');
    if (end != nullptr) *end = '\0';
    if (std::strcmp(fields[key], value) != 0) continue;
    *name = fields[0];
    *uid = std::strtoul(fields[2], nullptr, 10);
    *gid = std::strtoul(fields[3], nullptr, 10);
    found = true;
  }
  std::fclose(in);
  return found;
}

std::string account_of_uid(unsigned long uid) {
  std::string name;
  unsigned long found_uid = 0;
  unsigned long gid = 0;
  if (find_passwd(2, std::to_string(uid).c_str(), &name, &found_uid, &gid)) return name;
  return "uid " + std::to_string(uid);
}

// True when the account named name with primary group gid is a member of
// the group gid_wanted (/etc/group lists the other members by name).
bool in_group(const std::string& name, unsigned long gid, unsigned long gid_wanted) {
  if (gid == gid_wanted) return true;
  std::FILE* in = std::fopen("/etc/group", "r");
  if (in == nullptr) return false;
  char line[4096];
  bool member = false;
  while (!member && std::fgets(line, sizeof line, in) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    // group:x:gid:member,member
    char* gid_field = std::strchr(line, ':');
    if (gid_field == nullptr || (gid_field = std::strchr(gid_field + 1, ':')) == nullptr) continue;
    ++gid_field;
    char* members = std::strchr(gid_field, ':');
    if (members == nullptr) continue;
    *members++ = '\0';
    if (std::strtoul(gid_field, nullptr, 10) != gid_wanted) continue;
    for (char* m = std::strtok(members, ","); m != nullptr; m = std::strtok(nullptr, ",")) {
      if (name == m) member = true;
    }
  }
  std::fclose(in);
  return member;
}

}  // namespace

void current_account(char* out, std::size_t cap, bool* all_powerful) {
  const uid_t uid = geteuid();
  copy_text(out, cap, account_of_uid(uid).c_str());
  *all_powerful = uid == 0;
}

bool owner_of(const char* path, char* out, std::size_t cap) {
  char native[PATH_CAP];
  struct stat info;
  if (!to_native(path, native) || stat(native, &info) != 0) return false;
  copy_text(out, cap, account_of_uid(info.st_uid).c_str());
  return true;
}

bool owner_may_write(const char* owner_path, const char* path) {
  char owner_native[PATH_CAP];
  char native[PATH_CAP];
  struct stat owner_info;
  struct stat info;
  if (!to_native(owner_path, owner_native) || !to_native(path, native) ||
      stat(owner_native, &owner_info) != 0 || stat(native, &info) != 0) {
    return true;
  }
  const unsigned long uid = owner_info.st_uid;
  if (uid == 0) return true;
  const bool folder = S_ISDIR(info.st_mode);
  const mode_t user = folder ? (S_IWUSR | S_IXUSR) : S_IWUSR;
  const mode_t group = folder ? (S_IWGRP | S_IXGRP) : S_IWGRP;
  const mode_t other = folder ? (S_IWOTH | S_IXOTH) : S_IWOTH;
  if (info.st_uid == uid) return (info.st_mode & user) == user;
  std::string name;
  unsigned long found_uid = 0;
  unsigned long gid = 0;
  const bool named = find_passwd(2, std::to_string(uid).c_str(), &name, &found_uid, &gid);
  if (named && in_group(name, gid, info.st_gid)) return (info.st_mode & group) == group;
  return (info.st_mode & other) == other;
}

bool volume_of(const char* path, VolumeInfo* out) {
  *out = VolumeInfo{};
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  char resolved[PATH_MAX];
  struct statfs fs;
  struct statvfs vfs;
  if (realpath(native, resolved) == nullptr || statfs(resolved, &fs) != 0 ||
      statvfs(resolved, &vfs) != 0) {
    return false;
  }
  copy_text(out->real_path, PATH_CAP, resolved);
  out->read_only = (vfs.f_flag & ST_RDONLY) != 0;
  // The magic numbers of linux/magic.h and the file systems' own headers.
  const unsigned long magic = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  switch (magic) {
    case 0x65735546ul:  // FUSE
      out->kind = VolumeKind::Fuse;
      break;
    case 0x6969ul:        // NFS
    case 0x517Bul:        // SMB
    case 0xFF534D42ul:    // CIFS
    case 0xFE534D42ul:    // SMB2
    case 0x00C36400ul:    // Ceph
    case 0x5346414Ful:    // AFS
    case 0x6B414653ul:    // kAFS
    case 0x73757245ul:    // Coda
    case 0x01021997ul:    // 9P
    case 0x7461636Ful:    // OCFS2
    case 0x01161970ul:    // GFS2
    case 0x47504653ul:    // GPFS
    case 0x0BD00BD0ul:    // Lustre
      out->kind = VolumeKind::Network;
      break;
    default:
      out->kind = VolumeKind::Local;
  }
  struct utsname system;
  if (uname(&system) == 0) copy_text(out->system_release, sizeof out->system_release, system.release);
  return true;
}

bool read_mount_table(char* out, std::size_t cap) {
  if (cap == 0) return false;
  out[0] = '\0';
  std::FILE* in = std::fopen("/proc/self/mountinfo", "r");
  if (in == nullptr) return false;
  const std::size_t n = std::fread(out, 1, cap - 1, in);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  out[n] = '\0';
  return !failed;
}
