/*
 * Fills the FileOps table with the platform's own functions, built once and handed by reference to
 * every run that does not substitute a test table.
 */
#include "platform/file_ops.h"

const FileOps& platform_file_ops() {
  // The entries are positional, so their order must follow the fields of FileOps. A function of
  // matching type placed out of order would compile yet call the wrong operation.
  static const FileOps ops = {
      open_folder_in,  close_folder,     list_in,      kind_in,         identity_in,
      make_folder_in,  remove_folder_in, share_opened_folder_like,      sync_folder,
      open_in,         open_plain_in,    read_plain_in,    create_in,    rewrite_in,      remove_in,
      rename_in,       rename_new_in,    reserve_in,       sync_file,    cut_stream,      stream_identity,
      seek_stream,     is_directory,     write_whole_file,              replace_block,
      free_disk_bytes, take_lock_file,   unlock_file,  sleep_ms,     detach_process,
  };
  return ops;
}
