#include "store/pending_keep.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "host/host_layout.h"
#include "store/durable_file.h"
#include "store/pending_folder.h"
#include "store/pending_format.h"
#include "store/stats_file.h"

namespace {

// How many times keeping a launch starts over when the folder vanished
// under it (a fold removes the folder once it is empty) or the name was
// taken.
constexpr int KEEP_ATTEMPTS = 8;
constexpr int KEEP_RETRY_MS = 10;

// A new launch file that another program holds (a virus scanner reading
// it) is waited for this long before it takes its name, briefly: the door
// is waiting.
constexpr int KEEP_BUSY_WAITS_MS[] = {5, 10, 20, 40, 80, 160};
constexpr BusyWaits KEEP_BUSY_WAITS = {KEEP_BUSY_WAITS_MS,
                                       sizeof KEEP_BUSY_WAITS_MS / sizeof KEEP_BUSY_WAITS_MS[0]};

void slot_name(int slot, char* name) {
  std::snprintf(name, PATH_CAP, "%s%03d", RESERVE_SLOT_PREFIX, slot);
}

// True when the disk that holds folder says it has no room left.
bool no_room(Disk& disk, const Folder& folder) {
  std::uint64_t free_bytes = 0;
  return disk.ops.free_disk_bytes(folder.path, &free_bytes) && free_bytes < NO_ROOM_BYTES;
}

// Opens the reserve folder at reserve_dir, never through a link.
FolderOpen open_reserve(Disk& disk, const char* reserve_dir, Folder* root, Folder* reserve) {
  const char* name;
  if (reserve_dir[0] == '\0' || !place_of(reserve_dir, root, &name)) return FolderOpen::Failed;
  return disk.ops.open_folder_in(*root, name, reserve);
}

// Writes the launch's bytes into a place kept free, taken into the pending
// folder under the name temp by a rename: the place's room on the disk is
// already the file's, so writing into it takes none from a full disk.
bool write_into_kept_place(Disk& disk, const char* reserve_dir, const Folder& pending,
                           const char* temp, const std::vector<char>& bytes) {
  Folder root;
  Folder reserve;
  if (open_reserve(disk, reserve_dir, &root, &reserve) != FolderOpen::Opened) return false;
  // The highest place first: the one look of keep_room_free is at it.
  bool taken = false;
  for (int slot = RESERVE_SLOTS - 1; slot >= 0 && !taken; --slot) {
    char name[PATH_CAP];
    slot_name(slot, name);
    taken = disk.ops.rename_in(reserve, name, pending, temp) == MoveResult::Moved;
  }
  disk.ops.close_folder(reserve);
  if (!taken) return false;
  std::FILE* out = disk.ops.rewrite_in(pending, temp);
  bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() &&
                 disk.ops.cut_stream(out, static_cast<std::int64_t>(bytes.size())) &&
                 disk.ops.sync_file(out);
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) disk.ops.remove_in(pending, temp);
  return written;
}

}  // namespace

bool keep_pending_launch(Disk& disk, const char* pending_dir, const char* id, const char* now,
                         const char* reserve_dir, char* kept_name) {
  if (pending_dir[0] == '\0') return false;
  char key[ID_CAP];
  copy_text(key, ID_CAP, id);
  if (std::strpbrk(key, "\r\n") != nullptr) return false;
  char encoded[PENDING_FILE_CAP];
  const std::size_t n = encode_pending_launch(key, now, encoded);
  const std::vector<char> bytes(encoded, encoded + n);
  for (int attempt = 0; attempt < KEEP_ATTEMPTS; ++attempt) {
    if (attempt > 0) disk.ops.sleep_ms(KEEP_RETRY_MS);
    PendingFolder pending;
    if (!make_pending_folder(disk, pending_dir, reserve_dir, pending)) continue;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    char temp[PENDING_NAME_CAP];
    char launch[PENDING_NAME_CAP];
    pending_name_of(static_cast<std::uint64_t>(ns.count()), current_process_id(), attempt,
                    PENDING_UNFINISHED_SUFFIX, temp);
    pending_name_with(temp, PENDING_LAUNCH_SUFFIX, launch);
    bool written = write_synced_in(disk, pending.folder, temp, write_bytes_to, &bytes);
    // Room kept free is used only when the disk has none: a write that
    // failed for any other reason is tried again, and the places stay.
    if (!written && reserve_dir[0] != '\0' && no_room(disk, pending.root)) {
      written = write_into_kept_place(disk, reserve_dir, pending.folder, temp, bytes);
    }
    MoveResult moved = MoveResult::Failed;
    if (written) moved = commit_replacement(disk, pending.folder, temp, launch, KEEP_BUSY_WAITS);
    close_pending_folder(disk, pending);
    // Rule 11: an unfinished file is never counted, so a launch whose file
    // could not be named (another program holds it) is kept anew under
    // another name; what stays of the first is removed by a later fold.
    if (moved == MoveResult::Moved || moved == MoveResult::NotDurable) {
      if (kept_name != nullptr) copy_text(kept_name, PENDING_NAME_CAP, launch);
      return true;
    }
  }
  return false;
}

void keep_room_free(Disk& disk, const char* reserve_dir) {
  if (reserve_dir[0] == '\0') return;
  Folder root;
  const char* name;
  if (!place_of(reserve_dir, &root, &name)) return;
  // The one look a run pays when every place is there: the highest is
  // taken first, and made last.
  char last[PATH_CAP];
  slot_name(RESERVE_SLOTS - 1, last);
  FileIdentity look{};
  if (disk.ops.identity_in(folder_at(reserve_dir), last, false, &look) &&
      look.allocated >= static_cast<std::int64_t>(RESERVE_SLOT_BYTES)) {
    return;
  }
  Folder reserve;
  switch (disk.ops.open_folder_in(root, name, &reserve)) {
    case FolderOpen::Opened:
      break;
    case FolderOpen::NotFolder: {
      // An earlier version's reserve (one file), or a link: replaced.
      bool created = false;
      if (!disk.ops.remove_in(root, name) || !disk.ops.make_folder_in(root, name, &created) ||
          disk.ops.open_folder_in(root, name, &reserve) != FolderOpen::Opened) {
        return;
      }
      break;
    }
    case FolderOpen::Missing: {
      bool created = false;
      if (!disk.ops.make_folder_in(root, name, &created) ||
          disk.ops.open_folder_in(root, name, &reserve) != FolderOpen::Opened) {
        return;
      }
      break;
    }
    case FolderOpen::Failed:
      return;
  }
  disk.ops.share_opened_folder_like(reserve, root.path);
  bool created = false;
  disk.ops.make_folder_in(reserve, RESERVE_SPARE_FOLDER_NAME, &created);
  // The lowest missing first: keepers take the highest first, and the one
  // look is at the highest.
  for (int slot = 0; slot < RESERVE_SLOTS; ++slot) {
    char slot_file[PATH_CAP];
    slot_name(slot, slot_file);
    FileIdentity place{};
    if (disk.ops.identity_in(reserve, slot_file, false, &place)) {
      if (place.allocated >= static_cast<std::int64_t>(RESERVE_SLOT_BYTES)) continue;
      // There, but holding no room: made anew.
      if (!disk.ops.remove_in(reserve, slot_file)) break;
    }
    // A disk without room for more stops the filling; a later count goes
    // on.
    if (!disk.ops.reserve_in(reserve, slot_file, RESERVE_SLOT_BYTES)) break;
  }
  disk.ops.close_folder(reserve);
}

ReserveSummary summarize_reserve(Disk& disk, const char* reserve_dir) {
  ReserveSummary summary{};
  Folder root;
  Folder reserve;
  const FolderOpen opened = open_reserve(disk, reserve_dir, &root, &reserve);
  if (opened == FolderOpen::NotFolder) {
    const char* name;
    summary.old_file = place_of(reserve_dir, &root, &name) && disk.ops.kind_in(root, name) == EntryKind::File;
  }
  if (opened != FolderOpen::Opened) return summary;
  summary.folder = true;
  summary.spare_folder = disk.ops.kind_in(reserve, RESERVE_SPARE_FOLDER_NAME) == EntryKind::Folder;
  for (int slot = 0; slot < RESERVE_SLOTS; ++slot) {
    char slot_file[PATH_CAP];
    slot_name(slot, slot_file);
    FileIdentity place{};
    if (!disk.ops.identity_in(reserve, slot_file, false, &place)) continue;
    ++(place.allocated >= static_cast<std::int64_t>(RESERVE_SLOT_BYTES) ? summary.places : summary.sparse);
  }
  disk.ops.close_folder(reserve);
  return summary;
}
