// The layout of a host: where its root is for an executable, and the names
// and paths of the files gatetally keeps there. Every one of these names is
// spelled here and nowhere else.
#pragma once

#include <cstddef>

#include "common/text.h"

// The host's files, in its root.
constexpr char STATS_FILE_NAME[] = "gatetally.csv";
constexpr char LOCK_FILE_NAME[] = "gatetally.lck";
// Made by the run that holds the lock, naming its machine and process: the
// lock file's lock orders the runs that one system sees, and this file the
// machines that share the root.
constexpr char OWNER_FILE_NAME[] = "gatetally.own";
// Releasing or breaking the lock first moves the owner file aside, to
// OWNER_ASIDE_NAME, or, when a file has that name already, to
// OWNER_FILE_NAME, OWNER_ASIDE_MARK and three hexadecimal digits; the
// file server's clock is read from a file named the same way with
// OWNER_CLOCK_MARK, removed at once. Each is as long as the save's
// temporary file's name, so they fit wherever a save does.
constexpr char OWNER_ASIDE_NAME[] = "gatetally.own.old";
constexpr char OWNER_ASIDE_MARK = '-';
constexpr char OWNER_CLOCK_MARK = '+';
constexpr std::size_t OWNER_SIDE_DIGITS = 3;
// Every machine that runs gatetally in the root keeps one small file in
// this folder (its name, then NODE_FILE_SUFFIX), rewritten at most daily.
constexpr char NODES_DIR_NAME[] = "gatetally.nodes";
constexpr char NODE_FILE_SUFFIX[] = ".node";
constexpr char PENDING_DIR_NAME[] = "gatetally.pending";
// Room kept free on the root's disk for launches made while it is full: a
// folder of places made ahead of need (RESERVE_SLOTS files of
// RESERVE_SLOT_BYTES each, named RESERVE_SLOT_PREFIX and three digits, and
// RESERVE_SPARE_FOLDER_NAME, an empty folder), each taken by a launch that
// finds no room, by a rename, and made again by a later counting run.
constexpr char RESERVE_FILE_NAME[] = "gatetally.reserve";
constexpr char RESERVE_SLOT_PREFIX[] = "slot-";
constexpr char RESERVE_SPARE_FOLDER_NAME[] = "pending";
constexpr int RESERVE_SLOTS = 128;
constexpr std::size_t RESERVE_SLOT_BYTES = 4096;
constexpr char THEMES_DIR_NAME[] = "themes";
// In every theme's folder, the folder its bulletins are written into.
constexpr char THEME_TEXT_DIR_NAME[] = "text";
// A save writes the statistics file's path plus this suffix, then moves it
// over the statistics file.
constexpr char TEMPORARY_SUFFIX[] = ".tmp";
// The save's temporary file in the root: STATS_FILE_NAME + TEMPORARY_SUFFIX.
constexpr char STATS_TEMP_NAME[] = "gatetally.csv.tmp";

// True when whole is head followed by tail.
constexpr bool is_joined(const char* whole, const char* head, const char* tail) {
  while (*head != '\0') {
    if (*whole++ != *head++) return false;
  }
  while (*tail != '\0') {
    if (*whole++ != *tail++) return false;
  }
  return *whole == '\0';
}
static_assert(is_joined(STATS_TEMP_NAME, STATS_FILE_NAME, TEMPORARY_SUFFIX),
              "the temporary file is the statistics file's name plus the suffix");
static_assert(sizeof OWNER_FILE_NAME == sizeof LOCK_FILE_NAME,
              "the owner file's path fits wherever the lock file's does");
static_assert(sizeof OWNER_ASIDE_NAME == sizeof STATS_TEMP_NAME &&
                  sizeof OWNER_FILE_NAME + 1 + OWNER_SIDE_DIGITS == sizeof STATS_TEMP_NAME,
              "the owner file's other names fit wherever a save does");

// In the pending folder: a launch that waits is one file, written under a
// name ending in PENDING_UNFINISHED_SUFFIX, then renamed to end in
// PENDING_LAUNCH_SUFFIX. Before its suffix the name is the time in 16
// hexadecimal digits, the process id in 8, the attempt in 2, with a dash
// between each. A launch file that turns out not to be one whole launch is
// set aside under its name ending in PENDING_DAMAGED_SUFFIX, never deleted
// by a run and never read again.
constexpr char PENDING_LAUNCH_SUFFIX[] = ".launch";
constexpr char PENDING_UNFINISHED_SUFFIX[] = ".tmp";
constexpr char PENDING_DAMAGED_SUFFIX[] = ".damaged";
constexpr std::size_t PENDING_STEM_LENGTH = 16 + 1 + 8 + 1 + 2;
// The longest name of a pending launch file.
constexpr std::size_t PENDING_NAME_MAX = PENDING_STEM_LENGTH + sizeof PENDING_LAUNCH_SUFFIX - 1;
// Room for the name of any of those files, its terminator included.
constexpr std::size_t PENDING_NAME_CAP = PENDING_STEM_LENGTH + sizeof PENDING_DAMAGED_SUFFIX;
static_assert(sizeof PENDING_DAMAGED_SUFFIX >= sizeof PENDING_LAUNCH_SUFFIX &&
                  sizeof PENDING_DAMAGED_SUFFIX >= sizeof PENDING_UNFINISHED_SUFFIX,
              "PENDING_NAME_CAP holds the longest suffix");
// The mark of a fold under way.
constexpr char FOLD_MARK_NAME[] = "fold.mark";
// The launches that are counted but whose files could not be removed (held
// open by another program, protected), and the name it is written under
// before it takes that name.
constexpr char COUNTED_LIST_NAME[] = "counted.list";
constexpr char COUNTED_LIST_TEMP_NAME[] = "counted.list.new";
// Left by a run that found the statistics file held open by another
// program and kept its launch: the time it did so, in seconds.
constexpr char HELD_MARK_NAME[] = "held.mark";
// Left by gatetally-names hold while it holds the lock for a sysop's edit
// of the statistics file: a run that finds the lock held keeps its launch
// and ends at once. A run that holds the lock itself finds the edit over,
// and removes it.
constexpr char EDIT_MARK_NAME[] = "edit.mark";

// The bulletins, in the text folder of every theme: the 80-column one under
// two names, and the 40-column one.
constexpr char WIDE_BULLETIN_NAME[] = "gatetally.ans";
constexpr char WIDE_C80_BULLETIN_NAME[] = "gatetally.c80.ans";
constexpr char NARROW_BULLETIN_NAME[] = "gatetally.c40.ans";
constexpr const char* BULLETIN_NAMES[] = {WIDE_BULLETIN_NAME, WIDE_C80_BULLETIN_NAME,
                                          NARROW_BULLETIN_NAME};

// The length of the longest of the bulletins' names.
constexpr std::size_t longest_bulletin_name() {
  std::size_t longest = 0;
  for (const char* name : BULLETIN_NAMES) {
    std::size_t n = 0;
    while (name[n] != '\0') ++n;
    if (n > longest) longest = n;
  }
  return longest;
}
constexpr std::size_t BULLETIN_NAME_MAX = longest_bulletin_name();

// The base directory for an executable path: the path less its file name
// and the directory that holds it ("C:\host\tools\x.exe" gives "C:\host";
// "C:\x.exe" gives "C:"). out has PATH_CAP bytes.
void base_directory_of(const char* exe_path, char* out);

// The paths of a host's files (backslash form, PATH_CAP bytes each).
struct HostFiles {
  char stats[PATH_CAP];    // root + "\" + STATS_FILE_NAME
  char stats_temp[PATH_CAP];  // root + "\" + STATS_TEMP_NAME; empty when it does not fit
  char lock[PATH_CAP];     // root + "\" + LOCK_FILE_NAME
  char pending[PATH_CAP];  // root + "\" + PENDING_DIR_NAME; empty when it does not fit
  char reserve[PATH_CAP];  // root + "\" + RESERVE_FILE_NAME; empty when it does not fit
  char owner[PATH_CAP];    // root + "\" + OWNER_FILE_NAME
  char nodes[PATH_CAP];    // root + "\" + NODES_DIR_NAME; empty when it does not fit
};

// The save's temporary file for the statistics file at stats_path (its
// path plus TEMPORARY_SUFFIX), into out (PATH_CAP bytes); false, out empty,
// when it does not fit.
bool temporary_path_of(const char* stats_path, char* out);

// Fills files for the host at root. False when the statistics or the lock
// path does not fit (they are the same length as the owner file's: all fit
// or none); a longer path that does not fit is left empty.
bool host_files_of(const char* root, HostFiles& files);

// The owner file of the lock file at lock_path: OWNER_FILE_NAME in the same
// folder (".", for a path without one), into out (PATH_CAP bytes). False,
// out empty, when it does not fit.
bool owner_path_of(const char* lock_path, char* out);

// The themes folder of the host at root, into out (PATH_CAP bytes); false,
// out empty, when it does not fit.
bool themes_dir_of(const char* root, char* out);

// The folder of the theme named theme, into out (PATH_CAP bytes); false,
// out empty, when it does not fit.
bool theme_dir_of(const char* root, const char* theme, char* out);

// The text folder of the theme named theme, into out (PATH_CAP bytes);
// false, out empty, when it does not fit.
bool theme_text_dir_of(const char* root, const char* theme, char* out);
