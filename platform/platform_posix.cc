// POSIX implementation of the platform layer. The program builds every
// path with backslashes; they become slashes here, at the OS boundary.
// The executable's path comes from /proc/self/exe, which only Linux has.

#if !defined(__linux__)
#error "platform_posix.cc finds the executable through /proc/self/exe, which only Linux has"
#endif

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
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
  // A file system that cannot sync a folder says so with EINVAL: it keeps
  // its entries its own way, as Windows does.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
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

void fill_identity(const struct stat& info, FileIdentity* out) {
  out->volume = static_cast<std::uint64_t>(info.st_dev);
  out->index = static_cast<std::uint64_t>(info.st_ino);
  out->size = static_cast<std::int64_t>(info.st_size);
  out->modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  out->allocated = static_cast<std::int64_t>(info.st_blocks) * 512;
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

namespace {

std::int64_t monotonic_us() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The timer's signal only has to end a waiting flock with EINTR.
void on_lock_timer(int) {}

// After its first expiry the timer fires every LOCK_TICK_US: an expiry that
// came just before flock began to wait would otherwise leave it waiting
// for good.
constexpr long LOCK_TICK_US = 10000;

// SIGALRM at deadline_us of the monotonic clock, and every tick after it,
// ending a waiting flock with EINTR. The process has no other use for
// SIGALRM or the real-time interval timer; disarm puts both back.
struct LockTimer {
  struct sigaction previous;
  bool armed;
};

void arm_lock_timer(LockTimer& timer, std::int64_t deadline_us) {
  struct sigaction quiet {};
  quiet.sa_handler = on_lock_timer;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: the signal must end the wait
  timer.armed = sigaction(SIGALRM, &quiet, &timer.previous) == 0;
  if (!timer.armed) return;
  std::int64_t left = deadline_us - monotonic_us();
  if (left < 1) left = 1;
  struct itimerval at {};
  at.it_value.tv_sec = static_cast<time_t>(left / 1000000);
  at.it_value.tv_usec = static_cast<suseconds_t>(left % 1000000);
  at.it_interval.tv_usec = LOCK_TICK_US;
  if (setitimer(ITIMER_REAL, &at, nullptr) != 0) {
    sigaction(SIGALRM, &timer.previous, nullptr);
    timer.armed = false;
  }
}

void disarm_lock_timer(LockTimer& timer) {
  if (!timer.armed) return;
  const struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &timer.previous, nullptr);
  timer.armed = false;
}

// Takes the flock on fd, when it is free at once; otherwise, when the run
// may wait, waits for it until deadline_us, arming the timer the first
// time it has to (a lock that is free costs no timer).
bool lock_descriptor(int fd, bool may_wait, LockTimer& timer, std::int64_t deadline_us) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK || !may_wait) return false;
  if (!timer.armed) arm_lock_timer(timer, deadline_us);
  if (!timer.armed) return false;
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR || monotonic_us() >= deadline_us) return false;
  }
}

bool refuses_writing(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The lock file opened for reading and writing, as a lock on NFS needs
// (flock there is a lock on the whole file, which wants a file open for
// writing); read-only when writing is refused, as for a lock file another
// account left behind, which locks as well everywhere else. -1 with errno
// set when neither open works.
int open_lock_file(const char* native) {
  const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = open(native, O_RDWR | flags, 0666);
  if (fd >= 0 || !refuses_writing(errno)) return fd;
  return open(native, O_RDONLY | flags, 0666);
}

}  // namespace

// The lock is an flock on the lock file. The holder unlinks the file before
// closing it, so a run that opened the old file while it was held can end
// up locking an inode that no longer has the name; comparing the descriptor
// with a fresh lstat of the path catches that, and the run opens the name
// again (at once, while it may still wait). A file left behind by a killed
// run is not locked by anyone, so it never blocks: the next run locks it and
// removes it when done. Links are not followed (no file is created
// elsewhere) and nothing at the path is opened in a way that can block.
// Refused only when the open failed for lack of permission or a read-only
// medium and nothing has the name: the file could not be created, which no
// wait changes.
namespace {

// A FUSE file system may hand flock on to the files it mirrors (bindfs
// --enable-lock-forwarding), and its daemon can then stop answering
// under many runs, even runs that never wait: they hang in the kernel for
// good. Nothing there is locked with flock at all.
constexpr long FUSE_SUPER_MAGIC_NUMBER = 0x65735546;

bool on_fuse(int fd) {
  struct statfs info;
  return fstatfs(fd, &info) == 0 && static_cast<long>(info.f_type) == FUSE_SUPER_MAGIC_NUMBER;
}

bool folder_on_fuse(const char* native) {
  char folder[PATH_CAP];
  parent_folder_of(native, '/', folder);
  struct statfs info;
  return statfs(folder, &info) == 0 && static_cast<long>(info.f_type) == FUSE_SUPER_MAGIC_NUMBER;
}

}  // namespace

LockAttempt take_lock_file(const char* path, int wait_ms, LockFile* out, int* waited_ms) {
  *waited_ms = 0;
  char native[PATH_CAP];
  if (!to_native(path, native)) return LockAttempt::Busy;
  if (folder_on_fuse(native)) {
    out->handle = -1;
    copy_text(out->path, PATH_CAP, native);
    return LockAttempt::Held;
  }
  const std::int64_t start_us = wait_ms > 0 ? monotonic_us() : 0;
  const std::int64_t deadline_us = start_us + static_cast<std::int64_t>(wait_ms) * 1000;
  LockTimer timer{};
  LockAttempt outcome = LockAttempt::Busy;
  bool removed_odd_entry = false;
  for (;;) {
    const int fd = open_lock_file(native);
    if (fd < 0) {
      struct stat named;
      if (refuses_writing(errno)) {
        if (lstat(native, &named) != 0) {
          if (errno == ENOENT || errno == EACCES) {
            outcome = LockAttempt::Refused;
            break;
          }
        } else if (S_ISREG(named.st_mode)) {
          // Another account's lock file that this one may not even read.
          outcome = LockAttempt::Unopenable;
          break;
        }
      }
      if (removed_odd_entry || !remove_odd_entry(native)) break;
      removed_odd_entry = true;
      continue;
    }
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      if (removed_odd_entry || !remove_odd_entry(native)) break;
      removed_odd_entry = true;
      continue;
    }
    if (!lock_descriptor(fd, wait_ms > 0, timer, deadline_us)) {
      close(fd);
      break;
    }
    struct stat named;
    if (lstat(native, &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      out->handle = fd;
      copy_text(out->path, PATH_CAP, native);
      outcome = LockAttempt::Held;
      break;
    }
    close(fd);
    if (wait_ms <= 0 || monotonic_us() >= deadline_us) break;
  }
  disarm_lock_timer(timer);
  if (wait_ms > 0) *waited_ms = static_cast<int>((monotonic_us() - start_us + 999) / 1000);
  return outcome;
}

bool try_lock_file(const char* path, LockFile* out) {
  int waited_ms = 0;
  return take_lock_file(path, 0, out, &waited_ms) == LockAttempt::Held;
}

void unlock_file(const LockFile& lock) {
  // Taken on FUSE, where there is no lock file.
  if (lock.handle < 0) return;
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

// O_TRUNC truncates only a regular file: a FIFO, device or socket opened
// here keeps what it holds and is refused by the fstat.
// The file is not truncated first: one that grows is given its new size
// before any of it is overwritten, so that a full disk refuses the write
// while the old content is still whole (a file system that cannot reserve
// room says EOPNOTSUPP, and is written as before); one that shrinks is cut
// after the write.
bool write_whole_file(const char* path, const char* bytes, std::size_t size) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  const int fd = open(native, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info;
  bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const off_t new_size = static_cast<off_t>(size);
  if (written && new_size > info.st_size && fallocate(fd, 0, 0, new_size) != 0) {
    written = errno == EOPNOTSUPP || errno == ENOSYS;
  }
  std::size_t done = 0;
  while (written && done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  if (written && new_size < info.st_size) written = ftruncate(fd, new_size) == 0;
  const bool closed = close(fd) == 0;
  // A file that had nothing in it and could not be written is not left
  // behind empty.
  if (!written && S_ISREG(info.st_mode) && info.st_size == 0) unlink(native);
  return written && closed;
}

bool stream_identity(std::FILE* stream, FileIdentity* out) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return false;
  fill_identity(info, out);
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
  return fsync(fileno(stream)) == 0;
}

MoveResult move_file_over(const char* from, const char* to) {
  char native_from[PATH_CAP];
  char native_to[PATH_CAP];
  if (!to_native(from, native_from) || !to_native(to, native_to)) return MoveResult::Failed;
  if (rename(native_from, native_to) != 0) return MoveResult::Failed;
  // The rename is only durable once the directory entry is on disk.
  char dir[PATH_CAP];
  parent_folder_of(native_to, '/', dir);
  return sync_native_directory(dir) ? MoveResult::Moved : MoveResult::NotDurable;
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

EntryKind entry_kind(const char* path) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return EntryKind::Unknown;
  struct stat info;
  if (lstat(native, &info) != 0) return errno == ENOENT ? EntryKind::Missing : EntryKind::Unknown;
  if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
  return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other;
}

PlainOpen open_plain_file(const char* path, std::FILE** out) {
  *out = nullptr;
  char native[PATH_CAP];
  if (!to_native(path, native)) return PlainOpen::Failed;
  const int fd = open(native, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return PlainOpen::Missing;
    // O_NOFOLLOW refuses a link at the last step with ELOOP.
    return errno == ELOOP ? PlainOpen::NotPlain : PlainOpen::Failed;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return PlainOpen::Failed;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return PlainOpen::NotPlain;
  }
  *out = regular_stream(fd, "rb");
  return *out != nullptr ? PlainOpen::Opened : PlainOpen::Failed;
}

bool remove_entry(const char* path) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  return unlink(native) == 0 || errno == ENOENT;
}

void share_folder_like(const char* path, const char* model) {
  char native[PATH_CAP];
  char native_model[PATH_CAP];
  if (!to_native(path, native) || !to_native(model, native_model)) return;
  struct stat wanted;
  if (stat(native_model, &wanted) != 0 || !S_ISDIR(wanted.st_mode)) return;
  // Opened without following a link, and changed through the descriptor:
  // whatever is renamed in meanwhile, only this folder is changed.
  const int fd = open(native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat has;
  if (fstat(fd, &has) == 0) {
    if (geteuid() == 0 && (has.st_uid != wanted.st_uid || has.st_gid != wanted.st_gid)) {
      if (fchown(fd, wanted.st_uid, wanted.st_gid) != 0) {
        // Left as it is: the folder stays usable by this account.
      }
    }
    // Read, write and search as the model has them, and its set-group bit,
    // never the sticky bit (which would keep a run of one account from
    // removing a launch another account kept).
    const mode_t mode = wanted.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISGID);
    if ((has.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
      // Only the owner may change it; another account's folder stays.
    }
  }
  close(fd);
}

bool reserve_room(const char* path, std::uint64_t bytes) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  const int fd = open(native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A file system that cannot reserve room gets the bytes written.
  bool reserved = fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0;
  if (!reserved && (errno == EOPNOTSUPP || errno == ENOSYS)) {
    static const char zeros[64 * 1024] = {};
    reserved = true;
    for (std::uint64_t done = 0; reserved && done < bytes; done += sizeof zeros) {
      reserved = write(fd, zeros, sizeof zeros) == static_cast<ssize_t>(sizeof zeros);
    }
  }
  if (close(fd) != 0) reserved = false;
  if (!reserved) unlink(native);
  return reserved;
}

bool free_disk_bytes(const char* path, std::uint64_t* out) {
  char native[PATH_CAP];
  struct statvfs info;
  if (!to_native(path, native) || statvfs(native, &info) != 0) return false;
  *out = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  return true;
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

// --- Folders

namespace {

// The descriptor and name an *at call takes for name in folder: the
// folder's own descriptor and the name as it is, or, for a folder by path,
// AT_FDCWD and the whole native path. False when that does not fit, or
// when name would reach past an opened folder (a slash in it).
bool at_of(const Folder& folder, const char* name, int* dir_fd, char* native) {
  if (folder.handle >= 0) {
    if (std::strchr(name, '/') != nullptr || std::strlen(name) >= PATH_CAP) return false;
    *dir_fd = static_cast<int>(folder.handle);
    copy_text(native, PATH_CAP, name);
    return true;
  }
  char path[PATH_CAP];
  *dir_fd = AT_FDCWD;
  return format_path(path, "%s\\%s", folder.path, name) && to_native(path, native);
}

// The descriptor of folder itself: its own, or one opened by its path
// (*opened then says it must be closed). -1 on failure.
int folder_fd(const Folder& folder, bool* opened) {
  *opened = false;
  if (folder.handle >= 0) return static_cast<int>(folder.handle);
  char native[PATH_CAP];
  if (!to_native(folder.path, native)) return -1;
  const int fd = open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *opened = fd >= 0;
  return fd;
}

}  // namespace

Folder folder_at(const char* path) {
  Folder folder;
  folder.handle = -1;
  copy_text(folder.path, PATH_CAP, path);
  return folder;
}

FolderOpen open_folder_in(const Folder& parent, const char* name, Folder* out) {
  int dir_fd;
  char native[PATH_CAP];
  char path[PATH_CAP];
  if (!at_of(parent, name, &dir_fd, native) || !format_path(path, "%s\\%s", parent.path, name)) {
    return FolderOpen::Failed;
  }
  const int fd = openat(dir_fd, native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return FolderOpen::Missing;
    // A link at the name gives ELOOP (O_NOFOLLOW), anything but a folder
    // ENOTDIR.
    return errno == ELOOP || errno == ENOTDIR ? FolderOpen::NotFolder : FolderOpen::Failed;
  }
  out->handle = fd;
  copy_text(out->path, PATH_CAP, path);
  return FolderOpen::Opened;
}

void close_folder(Folder& folder) {
  if (folder.handle >= 0) close(static_cast<int>(folder.handle));
  folder.handle = -1;
}

EntryKind kind_in(const Folder& folder, const char* name) {
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return EntryKind::Unknown;
  struct stat info;
  if (fstatat(dir_fd, native, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? EntryKind::Missing : EntryKind::Unknown;
  }
  if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
  return S_ISREG(info.st_mode) ? EntryKind::File : EntryKind::Other;
}

bool identity_in(const Folder& folder, const char* name, bool follow_link, FileIdentity* out) {
  int dir_fd;
  char native[PATH_CAP];
  struct stat info;
  if (!at_of(folder, name, &dir_fd, native) ||
      fstatat(dir_fd, native, &info, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  fill_identity(info, out);
  return true;
}

bool make_folder_in(const Folder& folder, const char* name, bool* created) {
  *created = false;
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return false;
  if (mkdirat(dir_fd, native, 0777) == 0) {
    *created = true;
    return true;
  }
  struct stat info;
  return errno == EEXIST && fstatat(dir_fd, native, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

bool remove_folder_in(const Folder& folder, const char* name) {
  int dir_fd;
  char native[PATH_CAP];
  return at_of(folder, name, &dir_fd, native) && unlinkat(dir_fd, native, AT_REMOVEDIR) == 0;
}

void share_opened_folder_like(const Folder& folder, const char* model) {
  char native_model[PATH_CAP];
  struct stat wanted;
  if (folder.handle < 0 || !to_native(model, native_model) || stat(native_model, &wanted) != 0 ||
      !S_ISDIR(wanted.st_mode)) {
    return;
  }
  const int fd = static_cast<int>(folder.handle);
  struct stat has;
  if (fstat(fd, &has) != 0) return;
  if (geteuid() == 0 && (has.st_uid != wanted.st_uid || has.st_gid != wanted.st_gid)) {
    if (fchown(fd, wanted.st_uid, wanted.st_gid) != 0) {
      // Left as it is: the folder stays usable by this account.
    }
  }
  // Read, write and search as the model has them, and its set-group bit,
  // never the sticky bit (which would keep a run of one account from
  // removing a launch another account kept).
  const mode_t mode = wanted.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISGID);
  if ((has.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
    // Only the owner may change it; another account's folder stays.
  }
}

bool sync_folder(const Folder& folder) {
  bool opened = false;
  const int fd = folder_fd(folder, &opened);
  if (fd < 0) return false;
  // A file system that cannot sync a folder says so with EINVAL: it keeps
  // its entries its own way, as Windows does.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  if (opened) close(fd);
  return synced;
}

bool list_in(const Folder& folder, FolderVisit visit, void* context, bool* cut_short) {
  if (cut_short != nullptr) *cut_short = false;
  int fd;
  if (folder.handle >= 0) {
    // A descriptor of its own, so that the listing's offset is its own too.
    fd = openat(static_cast<int>(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    char native[PATH_CAP];
    if (!to_native(folder.path, native)) return false;
    fd = open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  DirEntry entry;
  for (;;) {
    errno = 0;
    const struct dirent* item = readdir(dir);
    if (item == nullptr) {
      if (cut_short != nullptr) *cut_short = errno != 0;
      break;
    }
    const char* n = item->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    copy_text(entry.name, PATH_CAP, n);
    if (item->d_type == DT_DIR || item->d_type == DT_REG) {
      entry.is_directory = item->d_type == DT_DIR;
    } else {
      struct stat info;
      entry.is_directory = fstatat(dirfd(dir), n, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    visit(entry, context);
  }
  closedir(dir);
  return true;
}

OpenResult open_in(const Folder& folder, const char* name, std::FILE** out) {
  *out = nullptr;
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return OpenResult::Failed;
  const int fd = openat(dir_fd, native, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
  *out = regular_stream(fd, "rb");
  return *out != nullptr ? OpenResult::Opened : OpenResult::Failed;
}

PlainOpen open_plain_in(const Folder& folder, const char* name, std::FILE** out) {
  *out = nullptr;
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return PlainOpen::Failed;
  const int fd = openat(dir_fd, native, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return PlainOpen::Missing;
    // O_NOFOLLOW refuses a link at the last step with ELOOP.
    return errno == ELOOP ? PlainOpen::NotPlain : PlainOpen::Failed;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return PlainOpen::Failed;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return PlainOpen::NotPlain;
  }
  *out = regular_stream(fd, "rb");
  return *out != nullptr ? PlainOpen::Opened : PlainOpen::Failed;
}

PlainRead read_plain_in(const Folder& folder, const char* name, char* buf, std::size_t cap,
                        std::size_t* n) {
  *n = 0;
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return PlainRead::Failed;
  const int fd = openat(dir_fd, native, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return PlainRead::Missing;
    return errno == ELOOP ? PlainRead::NotPlain : PlainRead::Failed;
  }
  struct stat info;
  PlainRead result = PlainRead::Read;
  if (fstat(fd, &info) != 0) {
    result = PlainRead::Failed;
  } else if (!S_ISREG(info.st_mode)) {
    result = PlainRead::NotPlain;
  } else if (static_cast<std::uint64_t>(info.st_size) > cap) {
    result = PlainRead::TooLarge;
  } else {
    // Its size, and no more, in one read; a file that grew past cap
    // meanwhile is too large all the same.
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    while (*n < size) {
      const ssize_t got = read(fd, buf + *n, size - *n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      *n += static_cast<std::size_t>(got);
    }
    if (*n != size) result = PlainRead::Failed;
  }
  close(fd);
  return result;
}

std::FILE* create_in(const Folder& folder, const char* name) {
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return nullptr;
  const int fd = openat(dir_fd, native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) close(fd);
  return stream;
}

std::FILE* rewrite_in(const Folder& folder, const char* name) {
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return nullptr;
  const int fd = openat(dir_fd, native, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return regular_stream(fd, "wb");
}

bool cut_stream(std::FILE* stream, std::int64_t size) {
  return std::fflush(stream) == 0 && ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
}

bool remove_in(const Folder& folder, const char* name) {
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return false;
  return unlinkat(dir_fd, native, 0) == 0 || errno == ENOENT;
}

MoveResult rename_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                     const char* to) {
  int from_fd;
  int to_fd;
  char native_from[PATH_CAP];
  char native_to[PATH_CAP];
  if (!at_of(from_folder, from, &from_fd, native_from) || !at_of(to_folder, to, &to_fd, native_to)) {
    return MoveResult::Failed;
  }
  return renameat(from_fd, native_from, to_fd, native_to) == 0 ? MoveResult::Moved
                                                               : MoveResult::Failed;
}

MoveResult rename_new_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                         const char* to) {
  int from_fd;
  int to_fd;
  char native_from[PATH_CAP];
  char native_to[PATH_CAP];
  if (!at_of(from_folder, from, &from_fd, native_from) || !at_of(to_folder, to, &to_fd, native_to)) {
    return MoveResult::Failed;
  }
  if (renameat2(from_fd, native_from, to_fd, native_to, RENAME_NOREPLACE) == 0) return MoveResult::Moved;
  if (errno != EINVAL && errno != ENOSYS) return MoveResult::Failed;
  // A link fails when the name is taken; the old name then goes.
  if (linkat(from_fd, native_from, to_fd, native_to, 0) != 0) return MoveResult::Failed;
  unlinkat(from_fd, native_from, 0);
  return MoveResult::Moved;
}

bool reserve_in(const Folder& folder, const char* name, std::uint64_t bytes) {
  int dir_fd;
  char native[PATH_CAP];
  if (!at_of(folder, name, &dir_fd, native)) return false;
  const int fd = openat(dir_fd, native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A file system that cannot reserve room gets the bytes written.
  bool reserved = fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0;
  if (!reserved && (errno == EOPNOTSUPP || errno == ENOSYS)) {
    static const char zeros[4096] = {};
    reserved = true;
    for (std::uint64_t done = 0; reserved && done < bytes; done += sizeof zeros) {
      const std::size_t n = bytes - done < sizeof zeros ? static_cast<std::size_t>(bytes - done) : sizeof zeros;
      reserved = write(fd, zeros, n) == static_cast<ssize_t>(n);
    }
    reserved = reserved && fsync(fd) == 0;
  }
  if (close(fd) != 0) reserved = false;
  if (!reserved) unlinkat(dir_fd, native, 0);
  return reserved;
}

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
  fill_identity(info, out);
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

void write_system_log(const char* line) {
  openlog("gatetally", LOG_PID, LOG_USER);
  syslog(LOG_ERR, "%s", line);
  closelog();
}

bool once_an_hour(const char* key) {
  char path[PATH_CAP];
  if (!format_path(path, "/tmp/%s", key)) return true;
  struct stat info;
  const time_t now = time(nullptr);
  if (lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime <= now &&
      now - info.st_mtime < 3600) {
    return false;
  }
  // Made anew each time, never through a link; its time is the mark.
  unlink(path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  return true;
}

Detached detach_process(const char* const*) {
  const pid_t pid = fork();
  if (pid < 0) return Detached::Failed;
  // The child goes on alone: its end is never waited for here.
  if (pid > 0) return Detached::Started;
  // A session of its own, so that the door's end (a hang-up of its
  // terminal, a signal to its group) does not end it; no handle of the
  // door's: a host that reads the door's output would wait for its end.
  setsid();
  // Nor the door's folder: one the host removes after the door is not
  // held by it. Every path of the run is a whole one.
  if (chdir("/") != 0) {
    // It stays where it was: nothing of the run depends on it.
  }
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2 && null >= 0; ++fd) dup2(null, fd);
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }
  return Detached::Child;
}

// --- The owner file of the run lock

namespace {

// The first line of a small file, cut at cap - 1 bytes, with anything but
// printable ASCII dropped; empty when it cannot be read.
void read_first_line(const char* native, char* out, std::size_t cap) {
  out[0] = '\0';
  const int fd = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  char buffer[256];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  std::size_t kept = 0;
  for (ssize_t i = 0; i < n && buffer[i] != '\n' && kept + 1 < cap; ++i) {
    if (buffer[i] > ' ' && buffer[i] < 127) out[kept++] = buffer[i];
  }
  out[kept] = '\0';
}

// /proc/<pid>/stat: what follows the command name (which may hold
// spaces and parentheses) is the state, then fields up to the start time,
// the 22nd field, in clock ticks since boot.
ProcessState read_process_stat(const char* text, std::uint64_t* started) {
  const char* end = std::strrchr(text, ')');
  if (end == nullptr || end[1] != ' ') return ProcessState::Unknown;
  const char state = end[2];
  // A zombie has ended: only its parent has not yet collected it.
  if (state == 'Z' || state == 'X' || state == 'x') return ProcessState::Gone;
  const char* field = end + 2;
  for (int i = 3; i < 22; ++i) {
    field = std::strchr(field, ' ');
    if (field == nullptr) return ProcessState::Unknown;
    ++field;
  }
  char* after = nullptr;
  *started = std::strtoull(field, &after, 10);
  return after != field ? ProcessState::Running : ProcessState::Unknown;
}

}  // namespace

void identify_machine(MachineIdentity* out) {
  *out = MachineIdentity{};
  struct utsname names;
  if (uname(&names) == 0) copy_text(out->host, sizeof out->host, names.nodename);
  copy_text(out->system, sizeof out->system, "Linux");
  read_first_line("/etc/machine-id", out->machine, sizeof out->machine);
  if (out->machine[0] == '\0') {
    read_first_line("/var/lib/dbus/machine-id", out->machine, sizeof out->machine);
  }
  read_first_line("/proc/sys/kernel/random/boot_id", out->boot, sizeof out->boot);
  // "pid:[4026531836]": the same for processes that see each other's ids.
  char space[PATH_CAP];
  const ssize_t n = readlink("/proc/self/ns/pid", space, sizeof space - 1);
  if (n > 0) {
    space[n] = '\0';
    copy_text(out->space, sizeof out->space, space);
  }
}

ProcessState process_state(unsigned long pid, std::uint64_t* started) {
  *started = 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lu/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? ProcessState::Gone : ProcessState::Unknown;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return ProcessState::Gone;
  text[n] = '\0';
  return read_process_stat(text, started);
}

bool random_bytes(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got == n;
}

std::int64_t monotonic_ms() { return monotonic_us() / 1000; }

std::int64_t wall_clock_s() { return static_cast<std::int64_t>(time(nullptr)); }

OwnerCreate create_owner_file(const char* path, const char* bytes, std::size_t size) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return OwnerCreate::Failed;
  const int fd = open(native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return OwnerCreate::Exists;
    return refuses_writing(errno) ? OwnerCreate::Refused : OwnerCreate::Failed;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Runs of every account that uses the root judge the holder by it, also
  // when this run has a umask that keeps others out.
  fchmod(fd, 0644);
  if (close(fd) != 0 || done < size) {
    // A file without its record would look like a run stopped halfway.
    unlink(native);
    return OwnerCreate::Failed;
  }
  return OwnerCreate::Created;
}

bool rewrite_owner_file(const char* path, const char* bytes, std::size_t size) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  const int fd = open(native, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // Compared through the same descriptor that is written: another run's
  // file that took the name is never written over.
  std::string held(size + 1, '\0');
  struct stat info;
  const bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    static_cast<std::size_t>(info.st_size) == size &&
                    pread(fd, &held[0], size + 1, 0) == static_cast<ssize_t>(size) &&
                    std::memcmp(held.data(), bytes, size) == 0;
  const bool written = same && pwrite(fd, bytes, size, 0) == static_cast<ssize_t>(size);
  return close(fd) == 0 && written;
}

FreshRead read_file_afresh(const char* path, char* out, std::size_t cap, std::size_t* size,
                          std::int64_t* modified_s) {
  *size = 0;
  *modified_s = 0;
  char native[PATH_CAP];
  if (!to_native(path, native)) return FreshRead::Failed;
  const int fd = open(native, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  if (fd < 0) {
    if (errno == ENOENT) return FreshRead::Missing;
    if (errno == ELOOP) return FreshRead::NotPlain;
    if (lstat(native, &info) == 0) *modified_s = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    return FreshRead::Failed;
  }
  FreshRead result = FreshRead::Read;
  if (fstat(fd, &info) != 0) {
    result = FreshRead::Failed;
  } else if (!S_ISREG(info.st_mode)) {
    result = FreshRead::NotPlain;
  }
  // A network file system may still hold the size of an earlier file of
  // the same name when the read begins; the fstat after it has the size
  // the server gives, and the rest is read then.
  for (int pass = 0; result == FreshRead::Read && pass < 2; ++pass) {
    const std::uint64_t known = static_cast<std::uint64_t>(info.st_size);
    while (*size < cap && *size < known) {
      const ssize_t n = pread(fd, out + *size, cap - *size, static_cast<off_t>(*size));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = FreshRead::Failed;
      if (n <= 0) break;
      *size += static_cast<std::size_t>(n);
    }
    if (result == FreshRead::Read && fstat(fd, &info) != 0) result = FreshRead::Failed;
    if (static_cast<std::uint64_t>(info.st_size) <= *size || *size >= cap) break;
  }
  *modified_s = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  close(fd);
  return result;
}

NewNameMove move_to_new_name(const char* from, const char* to) {
  char native_from[PATH_CAP];
  char native_to[PATH_CAP];
  if (!to_native(from, native_from) || !to_native(to, native_to)) return NewNameMove::Failed;
  if (renameat2(AT_FDCWD, native_from, AT_FDCWD, native_to, RENAME_NOREPLACE) == 0) {
    return NewNameMove::Moved;
  }
  if (errno == EEXIST) return NewNameMove::Taken;
  if (errno == ENOENT) return NewNameMove::Missing;
  // File systems that cannot rename without replacing (NFS, FUSE) make a
  // second name in one step instead, refused when the name is taken.
  if (link(native_from, native_to) == 0) {
    unlink(native_from);
    return NewNameMove::Moved;
  }
  if (errno == EEXIST) return NewNameMove::Taken;
  if (errno == ENOENT) return NewNameMove::Missing;
  // Without hard links either (SMB without Unix extensions), the name is
  // looked at first: the moment between the look and the rename remains.
  struct stat there;
  if (lstat(native_to, &there) == 0) return NewNameMove::Taken;
  if (errno != ENOENT) return NewNameMove::Failed;
  if (rename(native_from, native_to) == 0) return NewNameMove::Moved;
  return errno == ENOENT ? NewNameMove::Missing : NewNameMove::Failed;
}

bool file_server_time(const char* path, std::int64_t* seconds) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  const int fd = open(native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info;
  const bool timed = fstat(fd, &info) == 0;
  close(fd);
  unlink(native);
  *seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  return timed;
}

bool remove_unheld_lock_file(const char* path) {
  char native[PATH_CAP];
  struct stat info;
  if (!to_native(path, native) || lstat(native, &info) != 0 || !S_ISREG(info.st_mode) ||
      lock_is_held(path)) {
    return false;
  }
  return unlink(native) == 0;
}

bool fuse_forwards_locks(const char* path) {
  char native[PATH_CAP];
  if (!to_native(path, native)) return false;
  const int fd = open(native, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool forwarded = false;
  if (on_fuse(fd) && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      flock(fd, LOCK_SH | LOCK_NB) == 0) {
    // A lock the kernel keeps itself is listed with the file's device and
    // inode; one handed to the file system is not.
    forwarded = !lock_is_held(path);
    flock(fd, LOCK_UN);
  }
  close(fd);
  return forwarded;
}

bool wine_unix_path(const char*, char* out) {
  out[0] = '\0';
  return false;
}

bool wine_mount_table(char* out, std::size_t cap) {
  if (cap > 0) out[0] = '\0';
  return false;
}
