// Keeping a launch that cannot go into the statistics file now, and the
// room kept free so that launches can still be kept on a full disk.
#pragma once

#include <cstdint>

#include "store/disk.h"

// Free bytes on the root's disk below which a write that failed is taken
// to have failed for want of room, and a place kept free is used.
constexpr std::uint64_t NO_ROOM_BYTES = 256 * 1024;

// Keeps one launch of id at time now in pending_dir (made if need be, with
// the root folder's permissions; a file or a link at that name is removed
// first), durably: the file is synced before it takes its launch name, and
// the folder after. id is cut to 95 bytes; an id holding a CR or LF is
// never counted, so it is not kept. When a launch cannot be written for
// want of room on the disk, it is written into a place kept free in
// reserve_dir (empty: none). The name it got goes into kept_name
// (PENDING_NAME_CAP bytes, may be null). False when the launch could not
// be kept. A move whose folder sync failed still put the launch in place,
// and counts as kept: keeping it again would count it twice.
bool keep_pending_launch(Disk& disk, const char* pending_dir, const char* id, const char* now,
                         const char* reserve_dir, char* kept_name);

// Keeps the room at reserve_dir: makes the places made ahead of need that
// are missing, or hold no room on the disk (as after a copy that skipped
// runs of zeros), as long as the disk has room for them. When every place
// is there it costs one look.
void keep_room_free(Disk& disk, const char* reserve_dir);

// The places kept free at reserve_dir, for gatetally-check.
struct ReserveSummary {
  bool folder;       // the reserve is a folder (false: missing, or something else)
  bool old_file;     // an earlier version's reserve, one file: replaced by the next count
  int places;        // places there, holding their room
  int sparse;        // places there that hold no room on the disk
  bool spare_folder; // the spare pending folder is there
};

// Looks at reserve_dir without changing anything.
ReserveSummary summarize_reserve(Disk& disk, const char* reserve_dir);
