#include "store/pending_folder.h"

#include <cstring>
#include <memory>

#include "common/text.h"
#include "host/host_layout.h"
#include "store/pending_format.h"
#include "store/stats_file.h"

namespace {

bool split_pending_dir(const char* pending_dir, PendingFolder& out) {
  const char* name;
  if (pending_dir[0] == '\0' || !place_of(pending_dir, &out.root, &name)) return false;
  copy_text(out.name, PATH_CAP, name);
  out.folder.handle = -1;
  out.folder.path[0] = '\0';
  return true;
}

}  // namespace

FolderOpen open_pending_folder(Disk& disk, const char* pending_dir, PendingFolder& out) {
  if (!split_pending_dir(pending_dir, out)) return FolderOpen::Failed;
  return disk.ops.open_folder_in(out.root, out.name, &out.folder);
}

namespace {

// The folder is made durable before anything is kept in it, whoever made
// it: another run may have made it a moment ago (or met it made while it
// made it) and not synced the root yet (rule 12). A sync that fails leaves
// the folder to keep in all the same, as a launch whose own sync failed is
// kept: it waits there for a fold, where failing the keep would lose it
// whenever the lock cannot be had either. The failure is sticky (rule 9).
void sync_root_of(Disk& disk, const PendingFolder& pending) {
  sync_folder_durably(disk, pending.root);
}

}  // namespace

bool make_pending_folder(Disk& disk, const char* pending_dir, const char* reserve_dir,
                         PendingFolder& out) {
  if (!split_pending_dir(pending_dir, out)) return false;
  switch (disk.ops.open_folder_in(out.root, out.name, &out.folder)) {
    case FolderOpen::Opened:
      disk.ops.share_opened_folder_like(out.folder, out.root.path);
      sync_root_of(disk, out);
      return true;
    case FolderOpen::NotFolder:
      // Not a folder any run made, and never followed.
      if (!disk.ops.remove_in(out.root, out.name)) return false;
      break;
    case FolderOpen::Missing:
      break;
    case FolderOpen::Failed:
      return false;
  }
  bool created = false;
  if (!disk.ops.make_folder_in(out.root, out.name, &created) && reserve_dir[0] != '\0') {
    // No room for a folder: the spare one kept free takes its place.
    Folder reserve;
    const char* reserve_name;
    if (place_of(reserve_dir, &reserve, &reserve_name)) {
      Folder spare_in;
      if (disk.ops.open_folder_in(reserve, reserve_name, &spare_in) == FolderOpen::Opened) {
        created = disk.ops.rename_in(spare_in, RESERVE_SPARE_FOLDER_NAME, out.root, out.name) ==
                  MoveResult::Moved;
        disk.ops.close_folder(spare_in);
      }
    }
  }
  if (disk.ops.open_folder_in(out.root, out.name, &out.folder) != FolderOpen::Opened) return false;
  disk.ops.share_opened_folder_like(out.folder, out.root.path);
  sync_root_of(disk, out);
  return true;
}

void close_pending_folder(Disk& disk, PendingFolder& pending) {
  if (pending.folder.handle != -1) disk.ops.close_folder(pending.folder);
  pending.folder.handle = -1;
}

SmallRead read_small_in(Disk& disk, const Folder& folder, const char* name, std::size_t cap,
                        std::vector<char>& bytes) {
  // Open, look, one read, close: the fold reads a launch so, and a
  // file larger than cap is never read at all (rule 8).
  // The room for cap bytes is never filled beforehand: the counted list's
  // cap is megabytes, and every page of it touched (zeros written) cost a
  // run tens of milliseconds of page faults for a list that is missing or
  // a few lines long. Only the pages the read fills are touched.
  const std::unique_ptr<char[]> room(new char[cap]);
  std::size_t n = 0;
  const PlainRead read = disk.ops.read_plain_in(folder, name, room.get(), cap, &n);
  bytes.assign(room.get(), room.get() + (read == PlainRead::Read ? n : 0));
  switch (read) {
    case PlainRead::Read:
      return SmallRead::Read;
    case PlainRead::Missing:
      return SmallRead::Missing;
    case PlainRead::NotPlain:
      return SmallRead::NotPlain;
    case PlainRead::TooLarge:
      return SmallRead::TooLarge;
    case PlainRead::Busy:
    case PlainRead::Failed:
      break;
  }
  return SmallRead::Failed;
}

bool list_pending(Disk& disk, const PendingFolder& pending, PendingNames& names) {
  names = PendingNames{};
  bool cut_short = false;
  const bool listed = list_entries(
      disk.ops, pending.folder,
      [&names](const DirEntry& entry) {
        const char* n = entry.name;
        if (std::strcmp(n, FOLD_MARK_NAME) == 0) {
          names.mark = true;
        } else if (std::strcmp(n, COUNTED_LIST_NAME) == 0) {
          names.counted_list = true;
        } else if (std::strcmp(n, COUNTED_LIST_TEMP_NAME) == 0 ||
                   std::strcmp(n, HELD_MARK_NAME) == 0 || std::strcmp(n, EDIT_MARK_NAME) == 0) {
          // The folder's own files besides the mark and the list.
        } else if (entry.is_directory) {
          ++names.foreign_folders;
        } else if (is_pending_name(n, PENDING_LAUNCH_SUFFIX)) {
          names.launches.push_back(n);
        } else if (is_pending_name(n, PENDING_UNFINISHED_SUFFIX)) {
          names.unfinished.push_back(n);
        } else if (is_pending_name(n, PENDING_DAMAGED_SUFFIX)) {
          names.damaged.push_back(n);
        } else {
          names.foreign.push_back(n);
        }
      },
      &cut_short);
  return listed && !cut_short;
}
