// The least a run can cost: the files a gatetally run reads and writes,
// with none of its logic. It is installed beside gatetally, one folder
// below the host root, and takes the same argument (a door id or /redraw).
//
// The bytes it writes were produced beforehand by a gatetally run on the
// same host and stored next to this program, one file per kind of run
// (baseline_count.dat, baseline_redraw.dat):
//   a text line "CSV WIDE_EN NARROW_EN WIDE_ES NARROW_ES\n" of byte counts
//   (-1 for a file gatetally did not write), then those bytes in order.
// Reading that one small file is the only I/O gatetally itself does not do.
//
// Per run: the lock file is created and flock-ed, waiting in a blocking
// flock (given up after 3 s, like gatetally's run lock) and checked against
// the name so that a file already unlinked by the previous holder is not
// taken, opening the name again if it was; the statistics file is
// read whole; a counting run writes the new statistics bytes to
// gatetally.csv.tmp, fsyncs it, renames it over gatetally.csv and fsyncs
// the root directory; then the themes directory is listed and each theme
// not starting with a full stop gets its three bulletins (wide twice,
// narrow once, by the language of its name) written over in place with
// open, write, ftruncate, close. Last, the lock file is unlinked and closed.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int PIECES = 5;  // csv, wide and narrow in English, then in Spanish
constexpr int LOCK_WAIT_S = 3;
constexpr std::size_t PAYLOAD_CAP = 1 << 20;

struct Payload {
  char bytes[PAYLOAD_CAP];
  const char* piece[PIECES];
  long size[PIECES];  // -1: not written
};

Payload payload;

constexpr std::size_t PATH_MAX_BYTES = 4096;

// Formats a path into out (PATH_MAX_BYTES); false when it does not fit.
bool format_path(char* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, PATH_MAX_BYTES, format, args);
  va_end(args);
  return n >= 0 && static_cast<std::size_t>(n) < PATH_MAX_BYTES;
}
char read_buffer[65536];

bool load_payload(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t used = 0;
  ssize_t n;
  while (used < PAYLOAD_CAP - 1 && (n = read(fd, payload.bytes + used, PAYLOAD_CAP - 1 - used)) > 0) {
    used += static_cast<std::size_t>(n);
  }
  close(fd);
  payload.bytes[used] = '\0';
  char* cursor = payload.bytes;
  for (long& size : payload.size) size = std::strtol(cursor, &cursor, 10);
  cursor = std::strchr(cursor, '\n');
  if (cursor == nullptr) return false;
  ++cursor;
  for (int i = 0; i < PIECES; ++i) {
    payload.piece[i] = cursor;
    if (payload.size[i] > 0) cursor += payload.size[i];
  }
  return cursor <= payload.bytes + used;
}

// Written over in place and cut to its length, as gatetally writes a
// bulletin: opening with O_TRUNC would cost more on ext4, which writes a
// file truncated to nothing and written again out at its close.
void write_piece(const char* path, int piece) {
  if (payload.size[piece] < 0) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const ssize_t written = write(fd, payload.piece[piece], static_cast<std::size_t>(payload.size[piece]));
  (void)written;  // like gatetally, a bulletin's write errors are not examined
  const int cut = ftruncate(fd, payload.size[piece]);
  (void)cut;
  close(fd);
}

void on_alarm(int) {}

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
    if (flock(fd, LOCK_EX) != 0) {
      timed_out = errno == EINTR;
      close(fd);
      continue;
    }
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      locked = fd;
    } else {
      close(fd);
    }
  }
  const struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  return locked;
}

void read_stats(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (read(fd, read_buffer, sizeof read_buffer) > 0) {
  }
  close(fd);
}

void save_stats(const char* root, const char* stats, const char* temp) {
  if (payload.size[0] < 0) return;
  const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool written = write(fd, payload.piece[0], static_cast<std::size_t>(payload.size[0])) ==
                       payload.size[0];
  const bool synced = fsync(fd) == 0;
  if (close(fd) != 0 || !written || !synced) return;
  if (rename(temp, stats) != 0) return;
  const int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

void write_bulletins(const char* root) {
  char path[PATH_MAX_BYTES];
  if (!format_path(path, "%s/themes", root)) return;
  DIR* themes = opendir(path);
  if (themes == nullptr) return;
  while (const struct dirent* entry = readdir(themes)) {
    if (entry->d_name[0] == '.' || entry->d_type == DT_REG) continue;
    const bool spanish = strncasecmp(entry->d_name, "span", 4) == 0 ||
                         strncasecmp(entry->d_name, "es", 2) == 0;
    const int wide = spanish ? 3 : 1;
    if (format_path(path, "%s/themes/%s/text/gatetally.ans", root, entry->d_name)) {
      write_piece(path, wide);
    }
    if (format_path(path, "%s/themes/%s/text/gatetally.c80.ans", root, entry->d_name)) {
      write_piece(path, wide);
    }
    if (format_path(path, "%s/themes/%s/text/gatetally.c40.ans", root, entry->d_name)) {
      write_piece(path, wide + 1);
    }
  }
  closedir(themes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  char root[PATH_MAX_BYTES];
  const ssize_t n = readlink("/proc/self/exe", root, sizeof root - 1);
  if (n <= 0) return 2;
  root[n] = '\0';
  char* slash = std::strrchr(root, '/');
  if (slash == nullptr) return 2;
  *slash = '\0';  // the folder the program sits in
  char payload_path[PATH_MAX_BYTES];
  const bool redraw = strcasecmp(argv[1], "/redraw") == 0;
  if (!format_path(payload_path, "%s/baseline_%s.dat", root, redraw ? "redraw" : "count") ||
      !load_payload(payload_path)) {
    return 2;
  }
  slash = std::strrchr(root, '/');
  if (slash == nullptr) return 2;
  *slash = '\0';  // the host root

  char stats[PATH_MAX_BYTES];
  char temp[PATH_MAX_BYTES];
  char lock_path[PATH_MAX_BYTES];
  if (!format_path(stats, "%s/gatetally.csv", root) || !format_path(temp, "%s/gatetally.csv.tmp", root) ||
      !format_path(lock_path, "%s/gatetally.lck", root)) {
    return 2;
  }

  const int lock = take_lock(lock_path);
  read_stats(stats);
  if (!redraw) save_stats(root, stats, temp);
  write_bulletins(root);
  if (lock >= 0) {
    unlink(lock_path);
    close(lock);
  }
  return 0;
}
