/*
 * Builds each path of a host by joining its root and the fixed names with backslashes through
 * format_path, so every builder either fits or returns false with an empty result. host_files_of
 * reports only the short paths the root depends on, and leaves any longer one that alone does not
 * fit empty.
 */
#include "host/host_layout.h"

void base_directory_of(const char* exe_path, char* out) {
  // There are two cuts: the first drops the file name and the second drops its folder. For
  // "C:\x.exe" the second cut finds no separator in "C:" and leaves it unchanged.
  if (folder_part_of(exe_path, '\\', out)) folder_part_of(out, '\\', out);
}

bool temporary_path_of(const char* stats_path, char* out) {
  return format_path(out, "%s%s", stats_path, TEMPORARY_SUFFIX);
}

bool host_files_of(const char* root, HostFiles& files) {
  // Too deep for the pending folder's files, the path stays empty and a
  // launch that cannot be saved is lost, as at any root that cannot be
  // written.
  format_path(files.pending, "%s\\%s", root, PENDING_DIR_NAME);
  format_path(files.reserve, "%s\\%s", root, RESERVE_FILE_NAME);
  format_path(files.nodes, "%s\\%s", root, NODES_DIR_NAME);
  const bool fit = format_path(files.stats, "%s\\%s", root, STATS_FILE_NAME) &&
                   format_path(files.lock, "%s\\%s", root, LOCK_FILE_NAME) &&
                   format_path(files.owner, "%s\\%s", root, OWNER_FILE_NAME);
  // stats_temp derives from stats, so it is cleared when stats did not fit, or when only the added
  // suffix overflows.
  if (!fit || !temporary_path_of(files.stats, files.stats_temp)) files.stats_temp[0] = '\0';
  return fit;
}

bool themes_dir_of(const char* root, char* out) {
  return format_path(out, "%s\\%s", root, THEMES_DIR_NAME);
}

bool theme_dir_of(const char* root, const char* theme, char* out) {
  return format_path(out, "%s\\%s\\%s", root, THEMES_DIR_NAME, theme);
}

bool theme_text_dir_of(const char* root, const char* theme, char* out) {
  return format_path(out, "%s\\%s\\%s\\%s", root, THEMES_DIR_NAME, theme, THEME_TEXT_DIR_NAME);
}

bool owner_path_of(const char* lock_path, char* out) {
  char folder[PATH_CAP];
  // A bare name gives ".", so "gatetally.lck" yields ".\gatetally.own".
  parent_folder_of(lock_path, '\\', folder);
  return format_path(out, "%s\\%s", folder, OWNER_FILE_NAME);
}
