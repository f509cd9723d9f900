// Writing the bulletins into every theme of the host.
#pragma once

#include <cstdint>

#include "bulletins/ranking.h"
#include "bulletins/texts.h"
#include "platform/file_ops.h"
#include "platform/platform.h"
#include "store/door_table.h"

// Spanish when the theme directory's name begins with "span" or "es" in any
// ASCII letter case; English otherwise.
Language theme_language(const char* theme_name);

// Why a theme gets no bulletins, the reasons in the order they are tested.
enum class ThemeSkip {
  None,          // it gets them
  NotFolder,     // a file, not a folder
  HiddenName,    // its name begins with a full stop ("." and ".." too)
  Backslash,     // its name holds a backslash, which a built path would take
                 // for a separator: "x\..\..\outside" would lead out of the tree
  PathTooLong,   // its text folder's path, or its bulletins', passes PATH_CAP - 1
  NoTextFolder,  // it has no text folder
};

// Why the theme that entry names in the themes folder of the host at root
// gets no bulletins, told from the entry alone (no look at the disk); when
// None, text_dir (PATH_CAP bytes) holds its text folder's path. Here
// PathTooLong means the text folder's own path does not fit: a counting
// run writes those of the theme's bulletins whose paths fit.
ThemeSkip theme_skip_by_name(const char* root, const DirEntry& entry, char* text_dir);

// theme_skip_by_name, then PathTooLong when the longest bulletin's path in
// text_dir does not fit, then NoTextFolder when text_dir is not a folder.
ThemeSkip theme_skip(const char* root, const DirEntry& entry, char* text_dir);

// How many bulletin files a publish wrote, and how many it could not.
struct PublishCount {
  int written;
  int failed;
};

// The most entries of a ranked list that any bulletin shows: only these
// need to be in rank order (rank_leading_doors).
constexpr int PUBLISHED_ROWS = 20;

// Writes the wide and narrow bulletins into the text directory of every
// theme under base_dir's "themes" directory, through files. Files that
// cannot be written are skipped silently (and counted).
PublishCount publish_bulletins(const FileOps& files, const char* base_dir, const DoorTable& table,
                               const RankedList& list);
