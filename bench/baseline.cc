// floor_ip, the least a run can cost when every launch is saved on its
// own: the files a gatetally run reads and writes, with none of its logic.
// It is installed beside gatetally, one folder below the host root, and
// takes the same argument (a door id or /redraw).
//
// The bytes it writes were produced beforehand by a gatetally run on the
// same host and stored next to this program, one file per kind of run
// (baseline_count.dat, baseline_redraw.dat; the layout is Payload's in
// floor_io.h). Reading that one small file is the only I/O gatetally
// itself does not do.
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

#include <strings.h>

#include "bench/floor_io.h"

namespace {

Payload payload;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  char bin_dir[PATH_MAX_BYTES];
  char root[PATH_MAX_BYTES];
  if (!locate_host(bin_dir, root)) return 2;
  char payload_path[PATH_MAX_BYTES];
  const bool redraw = strcasecmp(argv[1], "/redraw") == 0;
  if (!format_path(payload_path, "%s/baseline_%s.dat", bin_dir, redraw ? "redraw" : "count") ||
      !load_payload(payload_path, payload)) {
    return 2;
  }
  char stats[PATH_MAX_BYTES];
  char temp[PATH_MAX_BYTES];
  char lock_path[PATH_MAX_BYTES];
  if (!format_path(stats, "%s/gatetally.csv", root) || !format_path(temp, "%s/gatetally.csv.tmp", root) ||
      !format_path(lock_path, "%s/gatetally.lck", root)) {
    return 2;
  }

  const int lock = take_lock(lock_path);
  read_stats(stats);
  if (!redraw) save_stats(payload, root, stats, temp);
  write_bulletins(payload, root);
  release_lock(lock, lock_path);
  return 0;
}
