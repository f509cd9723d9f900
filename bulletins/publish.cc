#include "bulletins/publish.h"

#include <cstring>

#include "bulletins/narrow_bulletin.h"
#include "bulletins/wide_bulletin.h"
#include "common/text.h"
#include "host/host_layout.h"
#include "platform/file_ops.h"
#include "platform/platform.h"

static_assert(PUBLISHED_ROWS >= WIDE_ROWS && PUBLISHED_ROWS >= NARROW_ROWS,
              "every row a bulletin shows is in rank order");

namespace {

// The bulletins of one language, drawn the first time a theme of that
// language needs them.
struct LanguageBulletins {
  bool drawn;
  BulletinBytes wide;
  BulletinBytes narrow;
};

// What every theme's bulletins share: the ranked list and the figures
// worked out once for the run.
struct PublishRun {
  const RankedList& list;
  const char* since;
  int played;
};

const LanguageBulletins& bulletins_in(Language language, const PublishRun& run,
                                      LanguageBulletins (&drawn)[2]) {
  LanguageBulletins& bulletins = drawn[language == Language::Spanish ? 1 : 0];
  if (!bulletins.drawn) {
    const int shown = run.list.length < WIDE_ROWS ? run.list.length : WIDE_ROWS;
    draw_wide_bulletin(bulletins.wide, language, run.list, shown, run.since, run.played);
    draw_narrow_bulletin(bulletins.narrow, language, run.list, run.since);
    bulletins.drawn = true;
  }
  return bulletins;
}

// Writes the three bulletins of the theme whose text directory is
// text_dir, when it has one. A path too long for PATH_CAP is skipped: cut
// short it could name another file. The text directory is looked up only
// when the first bulletin could not be written: then a theme without one
// is passed over, uncounted.
void publish_theme(const FileOps& files, const char* text_dir, const LanguageBulletins& bulletins,
                   PublishCount& count) {
  const auto write = [&files, text_dir](const char* name, const BulletinBytes& bulletin) {
    char path[PATH_CAP];
    return !bulletin.overflowed && format_path(path, "%s\\%s", text_dir, name) &&
           files.write_whole_file(path, bulletin.bytes, bulletin.size);
  };
  bool ok = write(WIDE_BULLETIN_NAME, bulletins.wide);
  if (!ok && !files.is_directory(text_dir)) return;
  ++(ok ? count.written : count.failed);
  ok = write(WIDE_C80_BULLETIN_NAME, bulletins.wide);
  ++(ok ? count.written : count.failed);
  ok = write(NARROW_BULLETIN_NAME, bulletins.narrow);
  ++(ok ? count.written : count.failed);
}

}  // namespace

Language theme_language(const char* theme_name) {
  if (equal_nocase_prefix(theme_name, "span", 4) || equal_nocase_prefix(theme_name, "es", 2)) {
    return Language::Spanish;
  }
  return Language::English;
}

ThemeSkip theme_skip_by_name(const char* root, const DirEntry& entry, char* text_dir) {
  if (!entry.is_directory) return ThemeSkip::NotFolder;
  if (entry.name[0] == '.') return ThemeSkip::HiddenName;
  if (std::strchr(entry.name, '\\') != nullptr) return ThemeSkip::Backslash;
  if (!theme_text_dir_of(root, entry.name, text_dir)) return ThemeSkip::PathTooLong;
  return ThemeSkip::None;
}

ThemeSkip theme_skip(const char* root, const DirEntry& entry, char* text_dir) {
  const ThemeSkip skip = theme_skip_by_name(root, entry, text_dir);
  if (skip != ThemeSkip::None) return skip;
  if (std::strlen(text_dir) + 1 + BULLETIN_NAME_MAX > PATH_CAP - 1) return ThemeSkip::PathTooLong;
  if (!is_directory(text_dir)) return ThemeSkip::NoTextFolder;
  return ThemeSkip::None;
}

PublishCount publish_bulletins(const FileOps& files, const char* base_dir, const DoorTable& table,
                               const RankedList& list) {
  PublishCount count{0, 0};
  char themes[PATH_CAP];
  if (!themes_dir_of(base_dir, themes)) return count;
  // The table does not change while the themes are written: its summary
  // figures are worked out once, and each language's bulletins drawn once,
  // not once per theme.
  char since[SINCE_CAP];
  since_date(table, since);
  const PublishRun run{list, since, played_count(table)};
  LanguageBulletins drawn[2];
  drawn[0].drawn = drawn[1].drawn = false;
  list_entries(files, folder_at(themes), [&](const DirEntry& entry) {
    char text_dir[PATH_CAP];
    if (theme_skip_by_name(base_dir, entry, text_dir) != ThemeSkip::None) return;
    publish_theme(files, text_dir, bulletins_in(theme_language(entry.name), run, drawn), count);
  });
  return count;
}
