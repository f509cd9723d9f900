#include "bulletins/publish.h"

#include <cstring>

#include "bulletins/narrow_bulletin.h"
#include "bulletins/wide_bulletin.h"
#include "common/text.h"
#include "host/host_layout.h"
#include "platform/platform.h"

namespace {

// Writes the three bulletins of one theme whose text directory exists.
// A path too long for PATH_CAP is skipped: cut short it could name
// another file.
void publish_theme(const char* text_dir, const char* theme, const RankedList& list,
                   std::int64_t total_launches, const char* since, int played,
                   PublishCount& count) {
  const Language language = theme_language(theme);
  const int shown = list.length < WIDE_ROWS ? list.length : WIDE_ROWS;
  char path[PATH_CAP];
  bool ok = format_path(path, "%s\\%s", text_dir, WIDE_BULLETIN_NAME) &&
            write_wide_bulletin(path, language, list, shown, total_launches, since, played);
  ++(ok ? count.written : count.failed);
  ok = format_path(path, "%s\\%s", text_dir, WIDE_C80_BULLETIN_NAME) &&
       write_wide_bulletin(path, language, list, shown, total_launches, since, played);
  ++(ok ? count.written : count.failed);
  ok = format_path(path, "%s\\%s", text_dir, NARROW_BULLETIN_NAME) &&
       write_narrow_bulletin(path, language, list, total_launches, since);
  ++(ok ? count.written : count.failed);
}

}  // namespace

Language theme_language(const char* theme_name) {
  if (equal_nocase_prefix(theme_name, "span", 4) || equal_nocase_prefix(theme_name, "es", 2)) {
    return Language::Spanish;
  }
  return Language::English;
}

PublishCount publish_bulletins(const char* base_dir, const DoorTable& table, const RankedList& list,
                               std::int64_t total_launches) {
  PublishCount count{0, 0};
  char pattern[PATH_CAP];
  char themes[PATH_CAP];
  if (!themes_dir_of(base_dir, themes) || !format_path(pattern, "%s\\*", themes)) return count;
  DirListing listing;
  if (!open_listing(pattern, &listing)) return count;
  // The table does not change while the themes are written: its summary
  // figures are worked out once, not once per bulletin.
  char since[SINCE_CAP];
  since_date(table, since);
  const int played = played_count(table);
  DirEntry entry;
  while (next_entry(&listing, &entry)) {
    // A leading full stop covers "." and ".." and hidden directories.
    if (!entry.is_directory || entry.name[0] == '.') continue;
    // Where a backslash is an ordinary character of a name (POSIX), a built
    // path would split it: "x\..\..\outside" would lead out of the tree.
    if (std::strchr(entry.name, '\\') != nullptr) continue;
    char text_dir[PATH_CAP];
    if (!theme_text_dir_of(base_dir, entry.name, text_dir)) continue;
    if (!is_directory(text_dir)) continue;
    publish_theme(text_dir, entry.name, list, total_launches, since, played, count);
  }
  close_listing(&listing);
  return count;
}
