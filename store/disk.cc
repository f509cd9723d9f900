/*
 * Tracks, for each folder path, whether this run's renames into that folder have since been made
 * durable by a sync, around the FileOps rename and sync calls. rename_noted marks the target
 * folder moved_into, and sync_folder_durably clears that and sets synced. A failed sync is sticky
 * for that folder. folder_durable and folder_sync_failed only look states up and never add one.
 * States sit in a fixed array searched by exact path text.
 */
#include "store/disk.h"

#include <cstdlib>
#include <cstring>

namespace {

// The state of the folder at path; a new one when it was not followed yet
// (the last slot is reused when all are taken: a run follows two folders).
FolderState& state_of(Disk& disk, const char* path) {
  for (int i = 0; i < disk.folder_count; ++i) {
    if (std::strcmp(disk.folders[i].path, path) == 0) return disk.folders[i];
  }
  if (disk.folder_count < DISK_FOLDERS_MAX) ++disk.folder_count;
  FolderState& state = disk.folders[disk.folder_count - 1];
  copy_text(state.path, PATH_CAP, path);
  state.synced = false;
  state.moved_into = false;
  state.sync_failed = false;
  return state;
}

const FolderState* find_state(const Disk& disk, const char* path) {
  for (int i = 0; i < disk.folder_count; ++i) {
    if (std::strcmp(disk.folders[i].path, path) == 0) return &disk.folders[i];
  }
  return nullptr;
}

}  // namespace

Disk disk_over(const FileOps& ops) { return Disk{ops, {}, 0, false, {nullptr, nullptr}, false}; }

bool sync_folder_durably(Disk& disk, const Folder& folder) {
  FolderState& state = state_of(disk, folder.path);
  // Once a sync of this folder has failed, the ops are not called again, so a later success cannot
  // hide the lost entries.
  if (state.sync_failed) return false;
  if (!disk.ops.sync_folder(folder)) {
    state.sync_failed = true;
    state.synced = false;
    return false;
  }
  state.synced = true;
  state.moved_into = false;
  return true;
}

MoveResult rename_noted(Disk& disk, const Folder& from_folder, const char* from,
                        const Folder& to_folder, const char* to, bool replace) {
  const MoveResult moved = replace ? disk.ops.rename_in(from_folder, from, to_folder, to)
                                   : disk.ops.rename_new_in(from_folder, from, to_folder, to);
  // A slot is taken only when the rename really moved the file; any other result leaves the
  // folder's state untouched.
  if (moved == MoveResult::Moved) state_of(disk, to_folder.path).moved_into = true;
  return moved;
}

bool folder_durable(const Disk& disk, const Folder& folder) {
  const FolderState* state = find_state(disk, folder.path);
  // A folder this run never synced or renamed into has no state, so it counts as not durable.
  return state != nullptr && state->synced && !state->moved_into && !state->sync_failed;
}

bool folder_sync_failed(const Disk& disk, const Folder& folder) {
  const FolderState* state = find_state(disk, folder.path);
  return state != nullptr && state->sync_failed;
}

#ifndef NDEBUG
void check_commit_rule(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "gatetally: a commit step broke %s\n", rule);
  std::abort();
}
#endif
