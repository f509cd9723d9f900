// ideal_log, the least a durable group commit can do: every launch one
// synced record, its caller's door started as soon as the record is
// durable, and one save and one set of bulletins for a whole burst. It is
// installed beside gatetally, one folder below the host root, and takes
// the same argument; the bytes it writes were produced beforehand by
// gatetally on the same host (see floor_io.h).
//
// A counting run (a door id) appends one record to the log
// ideal_log.records in the root, the bytes gatetally keeps for a waiting
// launch of that door (bin/ideal_log_record.dat, made by gatetally's own
// encoder), syncs it with fdatasync and ends. The log is there before the
// first launch, as on a host in use, so a record is one write and one
// sync, with no folder entry to make durable.
//
// A /redraw is the burst's one fold: it takes the lock as floor_ip does,
// reads the statistics file and the log whole, saves the statistics bytes
// of gatetally's counting run (baseline_count.dat) durably, writes every
// theme's bulletins over in place, empties the log and lets the lock go.
// The log is emptied without a sync: a commit that noted in the saved file
// how far it had read the log would need none. When its standard input is
// a pipe, the fold first waits for the pipe's end: the benchmark starts it
// before the burst and closes the pipe once the burst's last record is
// durable, so that the fold pays no process start of its own, as the run
// of a real commit that folds is already running.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/floor_io.h"

namespace {

constexpr std::size_t RECORD_CAP = 512;

Payload payload;
char log_bytes[1 << 20];

int keep_record(const char* bin_dir, const char* log) {
  char record_path[PATH_MAX_BYTES];
  char record[RECORD_CAP];
  if (!format_path(record_path, "%s/ideal_log_record.dat", bin_dir)) return 2;
  const long size = read_whole(record_path, record, sizeof record);
  if (size <= 0) return 2;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 2;
  const bool written = write(fd, record, static_cast<std::size_t>(size)) == size;
  const bool synced = fdatasync(fd) == 0;
  return close(fd) == 0 && written && synced ? 0 : 2;
}

void wait_for_pipe_end() {
  struct stat input;
  if (fstat(0, &input) != 0 || !S_ISFIFO(input.st_mode)) return;
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  char bin_dir[PATH_MAX_BYTES];
  char root[PATH_MAX_BYTES];
  char log[PATH_MAX_BYTES];
  if (!locate_host(bin_dir, root) || !format_path(log, "%s/ideal_log.records", root)) return 2;
  if (strcasecmp(argv[1], "/redraw") != 0) return keep_record(bin_dir, log);

  char payload_path[PATH_MAX_BYTES];
  char stats[PATH_MAX_BYTES];
  char temp[PATH_MAX_BYTES];
  char lock_path[PATH_MAX_BYTES];
  if (!format_path(payload_path, "%s/baseline_count.dat", bin_dir) ||
      !load_payload(payload_path, payload) || !format_path(stats, "%s/gatetally.csv", root) ||
      !format_path(temp, "%s/gatetally.csv.tmp", root) ||
      !format_path(lock_path, "%s/gatetally.lck", root)) {
    return 2;
  }
  wait_for_pipe_end();
  const int lock = take_lock(lock_path);
  read_stats(stats);
  read_whole(log, log_bytes, sizeof log_bytes);
  save_stats(payload, root, stats, temp);
  write_bulletins(payload, root);
  const int emptied = truncate(log, 0);
  (void)emptied;
  release_lock(lock, lock_path);
  return 0;
}
