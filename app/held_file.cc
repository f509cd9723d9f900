/*
 * Keeps a mark in the pending folder of when the statistics file was last found held open.
 * mark_file_held writes the current epoch seconds as one decimal line; file_recently_held reads
 * back at most HELD_MARK_CAP bytes and checks the mark's age. Each opens and closes the pending
 * folder itself.
 */
#include "app/held_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/host_layout.h"
#include "store/durable_file.h"
#include "store/pending_folder.h"

namespace {

long long seconds_now() {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
}

// The held mark is a number of seconds on a line.
constexpr std::size_t HELD_MARK_CAP = 31;

}  // namespace

void mark_file_held(Disk& disk, const char* pending_dir) {
  PendingFolder pending;
  if (open_pending_folder(disk, pending_dir, pending) != FolderOpen::Opened) return;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%lld\n", seconds_now());
  const std::vector<char> bytes(text, text + n);
  write_synced_in(disk, pending.folder, HELD_MARK_NAME, write_bytes_to, &bytes);
  close_pending_folder(disk, pending);
}

bool file_recently_held(Disk& disk, const char* pending_dir) {
  PendingFolder pending;
  if (pending_dir[0] == '\0' || open_pending_folder(disk, pending_dir, pending) != FolderOpen::Opened) {
    return false;
  }
  std::vector<char> bytes;
  const SmallRead read = read_small_in(disk, pending.folder, HELD_MARK_NAME, HELD_MARK_CAP, bytes);
  close_pending_folder(disk, pending);
  if (read != SmallRead::Read) return false;
  // Terminates the read bytes so strtoll cannot run past them.
  bytes.push_back('\0');
  char* end = nullptr;
  // When no digits parse, end stays at the start and the mark counts as absent.
  const long long then = std::strtoll(bytes.data(), &end, 10);
  // With then 1000, now 1030 and a 60-second keep, 1000 > 970 holds, so the file counts as
  // recently held.
  const long long now = seconds_now();
  // Compared without a subtraction that a forged time could overflow.
  return end != bytes.data() && then <= now && then > now - HELD_KEEP_AT_ONCE_S;
}
