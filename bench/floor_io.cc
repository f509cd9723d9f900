/*
 * Carries out a floor program's whole run as plain system calls. locate_host finds the bin folder
 * and the root from the running executable, and load_payload splits the captured bytes into five
 * pieces that point into the Payload's own buffer. take_lock, read_stats, save_stats,
 * write_bulletins and release_lock then repeat a run's file traffic in that order. After loading,
 * a failing call ends only its own step, and the caller goes on with the next.
 */
#include "bench/floor_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// After this many seconds take_lock gives up and returns -1, like gatetally's run lock.
constexpr int LOCK_WAIT_S = 3;

// Static, so read_stats' 64 KiB of scratch is not on the stack; its contents are never used.
char read_buffer[65536];

// Written over in place and cut to its length, as gatetally writes a
// bulletin: opening with O_TRUNC would cost more on ext4, which writes a
// file truncated to nothing and written again out at its close.
void write_piece(const Payload& payload, const char* path, int piece) {
  // -1 marks a bulletin the captured run did not write, so none is written; a size of 0 still
  // creates the file and cuts it to nothing.
  if (payload.size[piece] < 0) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const ssize_t written =
      write(fd, payload.piece[piece], static_cast<std::size_t>(payload.size[piece]));
  (void)written;  // like gatetally, a bulletin's write errors are not examined
  // Cutting to the payload's length drops any tail of a longer earlier bulletin, since the file
  // was not truncated at open.
  const int cut = ftruncate(fd, payload.size[piece]);
  (void)cut;
  close(fd);
}

// Does nothing: installed without SA_RESTART, it lets SIGALRM interrupt flock with EINTR instead
// of ending the process.
void on_alarm(int) {}

}  // namespace

bool format_path(char* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the whole text needs, so PATH_MAX_BYTES or more means it was cut,
  // and a negative value an encoding error.
  const int n = std::vsnprintf(out, PATH_MAX_BYTES, format, args);
  va_end(args);
  return n >= 0 && static_cast<std::size_t>(n) < PATH_MAX_BYTES;
}

bool locate_host(char* bin_dir, char* root) {
  // readlink adds no zero byte, so one byte is kept free for it. Example: /srv/host/bin/floor_ip
  // gives bin_dir /srv/host/bin and root /srv/host.
  const ssize_t n = readlink("/proc/self/exe", bin_dir, PATH_MAX_BYTES - 1);
  if (n <= 0) return false;
  bin_dir[n] = '\0';
  char* slash = std::strrchr(bin_dir, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  std::strcpy(root, bin_dir);
  slash = std::strrchr(root, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  return true;
}

long read_whole(const char* path, char* bytes, std::size_t cap) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t used = 0;
  ssize_t n;
  // Stops at end of file, at a read error or at cap - 1 bytes, so a longer file is cut without
  // notice and the zero byte always fits.
  while (used < cap - 1 && (n = read(fd, bytes + used, cap - 1 - used)) > 0) {
    used += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes[used] = '\0';
  return static_cast<long>(used);
}

bool load_payload(const char* path, Payload& payload) {
  const long used = read_whole(path, payload.bytes, PAYLOAD_CAP);
  if (used < 0) return false;
  char* cursor = payload.bytes;
  for (long& size : payload.size) size = std::strtol(cursor, &cursor, 10);
  cursor = std::strchr(cursor, '\n');
  if (cursor == nullptr) return false;
  ++cursor;
  for (int i = 0; i < PAYLOAD_PIECES; ++i) {
    payload.piece[i] = cursor;
    // A piece of size -1 gets a pointer but takes no room. Example: counts 10 5 3 -1 -1 start the
    // pieces at offsets 0, 10, 15, 18 and 18 after the newline, needing 18 bytes.
    if (payload.size[i] > 0) cursor += payload.size[i];
  }
  // Rejects a file whose counts add up to more bytes than follow the header.
  return cursor <= payload.bytes + used;
}

// A blocking flock that the timer ends after LOCK_WAIT_S in all (it then
// repeats every 10 ms, in case it fired just before flock began to wait).
int take_lock(const char* path) {
  struct sigaction quiet {};
  quiet.sa_handler = on_alarm;
  sigaction(SIGALRM, &quiet, nullptr);
  struct itimerval timer {};
  timer.it_value.tv_sec = LOCK_WAIT_S;
  timer.it_interval.tv_usec = 10000;
  setitimer(ITIMER_REAL, &timer, nullptr);
  int locked = -1;
  bool timed_out = false;
  while (locked < 0 && !timed_out) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) break;
    // EINTR means the timer fired, so the wait ends; any other failure closes the file and retries
    // with a fresh open.
    if (flock(fd, LOCK_EX) != 0) {
      timed_out = errno == EINTR;
      close(fd);
      continue;
    }
    struct stat held;
    struct stat named;
    // The holder unlinks the file before closing it, so a waiter can win the lock on a file no
    // longer under the name; matching inode and device prove the lock is on the current file,
    // otherwise the name is opened again.
    if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      locked = fd;
    } else {
      close(fd);
    }
  }
  // Stopped so that a late SIGALRM cannot interrupt the calls that follow.
  const struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  return locked;
}

void release_lock(int lock, const char* path) {
  if (lock < 0) return;
  unlink(path);
  close(lock);
}

void read_stats(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (read(fd, read_buffer, sizeof read_buffer) > 0) {
  }
  close(fd);
}

void save_stats(const Payload& payload, const char* root, const char* stats, const char* temp) {
  // A /redraw payload has no statistics piece (-1), so nothing is saved.
  if (payload.size[0] < 0) return;
  const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool written =
      write(fd, payload.piece[0], static_cast<std::size_t>(payload.size[0])) == payload.size[0];
  const bool synced = fsync(fd) == 0;
  // Any failed write, sync or close stops before the rename, so the statistics file is replaced
  // only by a complete, synced copy.
  if (close(fd) != 0 || !written || !synced) return;
  if (rename(temp, stats) != 0) return;
  const int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // Syncing the root makes the rename itself durable.
  fsync(dir);
  close(dir);
}

void write_bulletins(const Payload& payload, const char* root) {
  char path[PATH_MAX_BYTES];
  if (!format_path(path, "%s/themes", root)) return;
  DIR* themes = opendir(path);
  if (themes == nullptr) return;
  while (const struct dirent* entry = readdir(themes)) {
    // Hidden entries and regular files are passed over; every other entry, including one whose
    // type the file system does not report, is taken as a theme.
    if (entry->d_name[0] == '.' || entry->d_type == DT_REG) continue;
    const bool spanish =
        strncasecmp(entry->d_name, "span", 4) == 0 || strncasecmp(entry->d_name, "es", 2) == 0;
    // Example: a theme named Spanish writes piece 3 to both wide bulletins and piece 4 to the
    // narrow one; any other name writes 1, 1 and 2.
    const int wide = spanish ? 3 : 1;
    if (format_path(path, "%s/themes/%s/text/gatetally.ans", root, entry->d_name)) {
      write_piece(payload, path, wide);
    }
    if (format_path(path, "%s/themes/%s/text/gatetally.c80.ans", root, entry->d_name)) {
      write_piece(payload, path, wide);
    }
    if (format_path(path, "%s/themes/%s/text/gatetally.c40.ans", root, entry->d_name)) {
      write_piece(payload, path, wide + 1);
    }
  }
  closedir(themes);
}
