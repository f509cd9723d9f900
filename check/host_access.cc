#include "check/host_access.h"

#include <cstring>

#include "common/text.h"
#include "host/host_layout.h"
#include "platform/platform.h"

std::string miscased_text_folder(const char* theme_dir) {
  char pattern[PATH_CAP];
  DirListing listing;
  if (!format_path(pattern, "%s\\*", theme_dir) || !open_listing(pattern, &listing)) return "";
  std::string found;
  DirEntry entry;
  while (next_entry(&listing, &entry)) {
    if (entry.is_directory && compare_nocase(entry.name, THEME_TEXT_DIR_NAME) == 0 &&
        std::strcmp(entry.name, THEME_TEXT_DIR_NAME) != 0 && found.empty()) {
      found = entry.name;
    }
  }
  close_listing(&listing);
  return found;
}

std::vector<std::string> unwritable_bulletins(const char* text_dir) {
  std::vector<std::string> names;
  for (const char* name : BULLETIN_NAMES) {
    char path[PATH_CAP];
    if (format_path(path, "%s\\%s", text_dir, name) && !file_is_writable(path)) {
      names.push_back(name);
    }
  }
  return names;
}
