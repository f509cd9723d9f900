/*
 * Puts files in place in two steps: write_synced_in writes a new file under a temporary name,
 * syncs and closes it, then commit_replacement renames it over the target and syncs the folder.
 * clear_name_in frees a name beforehand, setting a non-empty folder aside instead of emptying it.
 */
#include "store/durable_file.h"

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <vector>

bool write_synced_in(Disk& disk, const Folder& folder, const char* name,
                     bool (*write)(std::FILE* out, const void* context), const void* context) {
  // If the old entry cannot be removed, the write stops before any file is created.
  if (!disk.ops.remove_in(folder, name)) return false;
  std::FILE* out = disk.ops.create_in(folder, name);
  if (out == nullptr) return false;
  const bool complete = write(out, context);
  const bool synced = disk.ops.sync_file(out);
  // Checked before fclose so that a write error reported only through the stream's error flag also
  // fails the write.
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !complete || !synced || !written) {
    // A partial or unsynced file is removed so that nothing is left at the name.
    disk.ops.remove_in(folder, name);
    return false;
  }
  return true;
}

bool write_bytes_to(std::FILE* out, const void* bytes) {
  const std::vector<char>& all = *static_cast<const std::vector<char>*>(bytes);
  return std::fwrite(all.data(), 1, all.size(), out) == all.size();
}

MoveResult commit_replacement(Disk& disk, const Folder& folder, const char* temp, const char* name,
                              BusyWaits waits, bool replace) {
  MoveResult moved = rename_noted(disk, folder, temp, folder, name, replace);
  // Only Busy is tried again: waits of {50, 200} allow at most three tries, sleeping 50 ms and
  // then 200 ms.
  for (std::size_t i = 0; i < waits.count && moved == MoveResult::Busy; ++i) {
    disk.ops.sleep_ms(waits.waits_ms[i]);
    moved = rename_noted(disk, folder, temp, folder, name, replace);
  }
  if (moved != MoveResult::Moved) {
    disk.ops.remove_in(folder, temp);
    return moved == MoveResult::NotDurable ? MoveResult::Failed : moved;
  }
  return sync_folder_durably(disk, folder) ? MoveResult::Moved : MoveResult::NotDurable;
}

bool clear_name_in(Disk& disk, const Folder& folder, const char* name) {
  if (disk.ops.remove_in(folder, name) || disk.ops.remove_folder_in(folder, name)) return true;
  // Once both removals have failed, only a folder is set aside; anything else at the name fails.
  if (disk.ops.kind_in(folder, name) != EntryKind::Folder) return false;
  char aside[PATH_CAP];
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // For example, "x" becomes "x.<16 hex digits of the time>.aside". A name that would be cut short
  // is refused rather than used.
  if (std::snprintf(aside, sizeof aside, "%s.%016" PRIx64 ".aside", name,
                    static_cast<std::uint64_t>(ns.count())) >= static_cast<int>(sizeof aside)) {
    return false;
  }
  // Success is judged by the name now being Missing, not only by the rename's result.
  return disk.ops.rename_in(folder, name, folder, aside) != MoveResult::Failed &&
         disk.ops.kind_in(folder, name) == EntryKind::Missing;
}
