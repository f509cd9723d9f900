#include "host/host_layout.h"

#include <cstring>

void base_directory_of(const char* exe_path, char* out) {
  copy_text(out, PATH_CAP, exe_path);
  char* cut = std::strrchr(out, '\\');
  if (cut == nullptr) return;
  *cut = '\0';
  cut = std::strrchr(out, '\\');
  if (cut != nullptr) *cut = '\0';
}

bool host_files_of(const char* root, HostFiles& files) {
  // Too deep for the pending folder's files, the path stays empty and a
  // launch that cannot be saved is lost, as at any root that cannot be
  // written.
  format_path(files.pending, "%s\\%s", root, PENDING_DIR_NAME);
  format_path(files.reserve, "%s\\%s", root, RESERVE_FILE_NAME);
  return format_path(files.stats, "%s\\%s", root, STATS_FILE_NAME) &&
         format_path(files.lock, "%s\\%s", root, LOCK_FILE_NAME);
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
