/*
 * Reads host folders through list_folder: a listing gathered then sorted, a search for a wrongly
 * cased text folder, and a writability probe of each bulletin path. The functions share no state.
 */
#include "check/host_access.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "host/host_layout.h"
#include "platform/platform.h"

std::vector<DirEntry> list_sorted(const char* dir, bool* listed, bool* cut_short) {
  std::vector<DirEntry> entries;
  *listed = list_folder(
      dir, [&entries](const DirEntry& entry) { entries.push_back(entry); }, cut_short);
  // strcmp orders by byte, so upper case sorts first: "Zeta" before "alpha".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return std::strcmp(a.name, b.name) < 0; });
  return entries;
}

std::string miscased_text_folder(const char* theme_dir) {
  std::string found;
  list_folder(theme_dir, [&found](const DirEntry& entry) {
    // found.empty() keeps the first match in listing order when several casings exist.
    if (entry.is_directory && compare_nocase(entry.name, THEME_TEXT_DIR_NAME) == 0 &&
        std::strcmp(entry.name, THEME_TEXT_DIR_NAME) != 0 && found.empty()) {
      found = entry.name;
    }
  });
  return found;
}

std::vector<std::string> unwritable_bulletins(const char* text_dir) {
  std::vector<std::string> names;
  for (const char* name : BULLETIN_NAMES) {
    char path[PATH_CAP];
    // When format_path fails, that bulletin is left out rather than reported.
    if (format_path(path, "%s\\%s", text_dir, name) && !file_is_writable(path)) {
      names.push_back(name);
    }
  }
  return names;
}
