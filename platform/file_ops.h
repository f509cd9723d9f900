// The file-system calls a run makes, as one table passed down to every
// function that changes or reads the host's files on the way of a launch
// (the run lock, the statistics file, the launches that wait, the
// bulletins). A run is given the platform's own table; a test gives one
// that can fail any call, or behave as another system does, without a
// line of the code above it changing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

struct FileOps {
  // Folders and the names in them (platform.h says what each does).
  FolderOpen (*open_folder_in)(const Folder& parent, const char* name, Folder* out);
  void (*close_folder)(Folder& folder);
  bool (*list_in)(const Folder& folder, FolderVisit visit, void* context, bool* cut_short);
  EntryKind (*kind_in)(const Folder& folder, const char* name);
  bool (*identity_in)(const Folder& folder, const char* name, bool follow_link, FileIdentity* out);
  bool (*make_folder_in)(const Folder& folder, const char* name, bool* created);
  bool (*remove_folder_in)(const Folder& folder, const char* name);
  void (*share_opened_folder_like)(const Folder& folder, const char* model);
  bool (*sync_folder)(const Folder& folder);
  OpenResult (*open_in)(const Folder& folder, const char* name, std::FILE** out);
  PlainOpen (*open_plain_in)(const Folder& folder, const char* name, std::FILE** out);
  PlainRead (*read_plain_in)(const Folder& folder, const char* name, char* buf, std::size_t cap,
                             std::size_t* n);
  std::FILE* (*create_in)(const Folder& folder, const char* name);
  std::FILE* (*rewrite_in)(const Folder& folder, const char* name);
  bool (*remove_in)(const Folder& folder, const char* name);
  MoveResult (*rename_in)(const Folder& from_folder, const char* from, const Folder& to_folder,
                          const char* to);
  MoveResult (*rename_new_in)(const Folder& from_folder, const char* from, const Folder& to_folder,
                              const char* to);
  bool (*reserve_in)(const Folder& folder, const char* name, std::uint64_t bytes);

  // Streams the calls above opened. Reads, writes and closes go through
  // the stream itself (fread, fwrite, fclose).
  bool (*sync_file)(std::FILE* stream);
  bool (*cut_stream)(std::FILE* stream, std::int64_t size);
  bool (*stream_identity)(std::FILE* stream, FileIdentity* out);
  bool (*seek_stream)(std::FILE* stream, std::int64_t offset);

  // Whole paths: the themes and their bulletins, the statistics file's
  // holders, the disk.
  bool (*is_directory)(const char* path);
  bool (*write_whole_file)(const char* path, const char* bytes, std::size_t size);
  ReplaceBlock (*replace_block)(const char* path);
  bool (*free_disk_bytes)(const char* path, std::uint64_t* out);

  // The run lock's file.
  LockAttempt (*take_lock_file)(const char* path, int wait_ms, LockFile* out, int* waited_ms);
  void (*unlock_file)(const LockFile& lock);

  // Waiting between attempts.
  void (*sleep_ms)(int ms);

  // A process that folds what waits after the run's caller has ended.
  Detached (*detach_process)(const char* const* args);
};

// The platform's own calls.
const FileOps& platform_file_ops();

// Hands every entry of folder to visit(const DirEntry&) through ops: as
// list_in, with any callable.
template <typename Visit>
bool list_entries(const FileOps& ops, const Folder& folder, Visit visit, bool* cut_short = nullptr) {
  return ops.list_in(
      folder, [](const DirEntry& entry, void* context) { (*static_cast<Visit*>(context))(entry); },
      &visit, cut_short);
}
