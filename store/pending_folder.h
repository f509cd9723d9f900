// The host's pending folder, where launches wait: reached through one
// handle opened without following a link, so that nothing outside it is
// ever read, written, moved or removed through its name, whatever is put
// at that name meanwhile; and the files in it, read only up to the size a
// run could have written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "store/disk.h"

// The pending folder of a host: the root it is in (by path) and the
// folder itself (open when folder.handle is not -1).
struct PendingFolder {
  Folder root;
  Folder folder;
  char name[PATH_CAP];  // its name in the root
};

// Opens the folder at pending_dir (the root's path, a backslash, its name)
// without following a link. Opened: out.folder is open, until
// close_pending_folder; Missing: nothing has the name; NotFolder: a file or
// a link has it (left as it is); Failed: it cannot be told.
FolderOpen open_pending_folder(Disk& disk, const char* pending_dir, PendingFolder& out);

// For a run about to keep a launch: opens the pending folder, making it
// when missing (with the root folder's permissions), removing a file or a
// link at its name first, and syncs the root either way: a folder another
// run has just made may not be durable yet. On a disk without room for a
// new folder, the spare folder kept free in reserve_dir (empty: none) takes
// its place. False when there is no folder to write into.
bool make_pending_folder(Disk& disk, const char* pending_dir, const char* reserve_dir,
                         PendingFolder& out);

// Closes the folder's handle; safe to call twice.
void close_pending_folder(Disk& disk, PendingFolder& pending);

// How reading one of the pending folder's own files went. TooLarge: more
// bytes than cap (read no further).
enum class SmallRead { Read, Missing, NotPlain, TooLarge, Failed };

// Reads the file called name in folder whole into bytes, when it is a
// regular file reached without a link and of at most cap bytes.
SmallRead read_small_in(Disk& disk, const Folder& folder, const char* name, std::size_t cap,
                        std::vector<char>& bytes);

// The names in the pending folder, as runs name them: launches that wait
// (or are counted and not gone yet), unfinished launches (a keeper's
// temporary file), launches set aside as damaged, and whether the folder's
// own files are there. Anything else is foreign and never touched.
struct PendingNames {
  std::vector<std::string> launches;
  std::vector<std::string> unfinished;
  std::vector<std::string> damaged;
  std::vector<std::string> foreign;
  int foreign_folders;
  bool mark;          // FOLD_MARK_NAME
  bool counted_list;  // COUNTED_LIST_NAME
};

// Lists the open pending folder into names. False when it cannot be
// listed (or stopped on an error: some names may be missing).
bool list_pending(Disk& disk, const PendingFolder& pending, PendingNames& names);
