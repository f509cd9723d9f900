// gatetally-check's look at the installation: the root, the themes and
// their text folders, and room under the path limit.
#include <algorithm>
#include <cstring>

#include "bulletins/publish.h"
#include "check/check_internal.h"
#include "check/host_access.h"
#include "check/volume.h"
#include "host/host_layout.h"

namespace {

// The longest path a counting run may need in root: a file in the pending
// folder, gatetally.pending\<name>.damaged (the longest of its names).
std::size_t longest_root_path(const char* root) {
  return std::strlen(root) + 1 + std::strlen(PENDING_DIR_NAME) + 1 + (PENDING_NAME_CAP - 1);
}

// A root with neither themes nor statistics file. Installed in the host's
// root itself, the programs take the folder above it for the root: their
// own folder then holds what the root should.
void check_not_a_root(const HostPaths& host, Findings& f) {
  char exe_path[PATH_CAP];
  char own_dir[PATH_CAP];
  char own_themes[PATH_CAP];
  char below[PATH_CAP];
  FileIdentity stats{};
  bool in_root = false;
  if (host.from_location && get_executable_path(exe_path, PATH_CAP)) {
    HostFiles own{};
    in_root = folder_part_of(exe_path, '\\', own_dir) && themes_dir_of(own_dir, own_themes) &&
              host_files_of(own_dir, own) && format_path(below, "%s\\GATETALLY", own_dir) &&
              (is_directory(own_themes) || path_identity(own.stats, &stats));
  }
  if (in_root) {
    problem(f, K_OTHER,
            "root: this program sits in the host's root %s, beside its themes folder or "
            "gatetally.csv, so it and gatetally look for the host one folder up. Fix: move "
            "gatetally and its helpers into a folder below the root, such as %s",
            shown_path(own_dir).c_str(), shown_path(below).c_str());
    return;
  }
  problem(f, K_OTHER,
          "root: with neither a themes folder nor gatetally.csv this does not look like a "
          "host's root. Fix: put gatetally and its helpers one folder below the host's root, "
          "or give that root with --root");
}

void check_themes(const HostPaths& host, Findings& f, std::size_t* longest) {
  char themes[PATH_CAP];
  bool listed = false;
  bool cut_short = false;
  std::vector<DirEntry> entries;
  if (themes_dir_of(host.root, themes)) entries = list_sorted(themes, &listed, &cut_short);
  if (cut_short) {
    problem(f, K_OTHER,
            "themes: the themes folder could not be read to its end, so gatetally may skip the "
            "themes past that point without a word. Fix: check the disk (on a 32-bit system, "
            "use the programs of this release, built for its large files)");
  }
  if (!listed) {
    problem(f, K_OTHER,
            "themes: there is no themes folder in the root, so gatetally writes no bulletins. "
            "Fix: check the root, or the host's themes folder name (lower case on Linux)");
    std::FILE* stats = open_file(host.stats, "rb");
    if (stats != nullptr) std::fclose(stats);
    if (stats == nullptr && !is_directory(host.stats)) check_not_a_root(host, f);
    return;
  }
  int written = 0;
  for (const DirEntry& e : entries) {
    const std::string theme = shown_text(e.name);
    char text_dir[PATH_CAP];
    const ThemeSkip skip = theme_skip(host.root, e, text_dir);
    if (skip == ThemeSkip::NotFolder) {
      info(f, "theme %s: skipped: a file, not a folder", theme.c_str());
    } else if (skip == ThemeSkip::HiddenName) {
      info(f, "theme %s: skipped: its name begins with a full stop", theme.c_str());
    } else if (skip == ThemeSkip::Backslash) {
      problem(f, K_OTHER,
              "theme %s: skipped: its name holds a backslash, which gatetally reads as a "
              "folder separator. Fix: rename the theme folder",
              theme.c_str());
    } else if (skip == ThemeSkip::PathTooLong) {
      problem(f, K_OTHER,
              "theme %s: skipped: its bulletins' paths pass 259 characters. Fix: a shorter "
              "theme name or host root",
              theme.c_str());
    } else if (skip == ThemeSkip::NoTextFolder) {
      char theme_dir[PATH_CAP];
      const std::string miscased = theme_dir_of(host.root, e.name, theme_dir)
                                       ? miscased_text_folder(theme_dir)
                                       : "";
      if (miscased.empty()) {
        info(f, "theme %s: skipped: no text folder in it", theme.c_str());
      } else {
        problem(f, K_OTHER,
                "theme %s: skipped: its text folder is named \"%s\", and gatetally looks for "
                "\"text\" (lower case on Linux). Fix: rename the folder to text",
                theme.c_str(), shown_text(miscased).c_str());
      }
    } else {
      ++written;
      *longest = std::max(*longest, std::strlen(text_dir) + 1 + BULLETIN_NAME_MAX);
      const bool spanish = theme_language(e.name) == Language::Spanish;
      info(f, "theme %s: %s bulletins into %s", theme.c_str(), spanish ? "Spanish" : "English",
           shown_path(text_dir).c_str());
      bool drawn = false;
      for (const char* bulletin_name : BULLETIN_NAMES) {
        char drawn_path[PATH_CAP];
        FileIdentity drawn_file{};
        if (format_path(drawn_path, "%s\\%s", text_dir, bulletin_name) &&
            path_identity(drawn_path, &drawn_file)) {
          drawn = true;
        }
      }
      if (!drawn) {
        info(f,
             "theme %s: no bulletins in it yet (a theme added since the last run): the next "
             "launch or gatetally /redraw writes them",
             theme.c_str());
      }
      // A read-only root is told once, for all its files.
      const bool told = read_only_with_root(host, text_dir);
      if (!directory_is_writable(text_dir) && !told) {
        const std::string mount_fix = read_only_fix(text_dir);
        problem(f, K_OTHER,
                "theme %s: its text folder cannot be written by this user, so its bulletins "
                "stay as they are. Fix: %s",
                theme.c_str(),
                mount_fix.empty() ? "let the account the host runs as write there"
                                  : mount_fix.c_str());
      }
      for (const std::string& name : told ? std::vector<std::string>{}
                                          : unwritable_bulletins(text_dir)) {
        problem(f, K_OTHER,
                "theme %s: %s cannot be rewritten by this account (another account owns it, or "
                "it is read-only), so callers see it as it is for good. Fix: %s",
                theme.c_str(), name.c_str(), unwritable_fix(text_dir).c_str());
      }
    }
  }
  if (written == 0) {
    problem(f, K_OTHER,
            "themes: no theme has a text folder, so gatetally writes no bulletins. Fix: check "
            "the themes' folder names (\"text\", lower case on Linux)");
  }
}

// The host's own files and folders in root that a run writes, by their
// names in the root ("gatetally.csv", "themes\default\text"), those that
// exist.
std::vector<std::string> written_by_runs(const HostPaths& host) {
  std::vector<std::string> names = {"", STATS_FILE_NAME, PENDING_DIR_NAME};
  char themes[PATH_CAP];
  bool listed = false;
  if (themes_dir_of(host.root, themes)) {
    for (const DirEntry& e : list_sorted(themes, &listed)) {
      if (!e.is_directory || e.name[0] == '.') continue;
      const std::string text = std::string(THEMES_DIR_NAME) + "\\" + e.name + "\\" +
                               THEME_TEXT_DIR_NAME;
      names.push_back(text);
      for (const char* bulletin : BULLETIN_NAMES) names.push_back(text + "\\" + bulletin);
    }
  }
  return names;
}

// Which account the check runs as, and who owns the root. An account that
// passes every permission check (root) finds nothing wrong with files the
// host's account cannot write, so then the root and its files are checked
// for the account that owns the root, the one the host must run as.
void check_account(const HostPaths& host, Findings& f) {
  char account[128];
  bool all_powerful = false;
  current_account(account, sizeof account, &all_powerful);
  char owner[128];
  if (!owner_of(host.root, owner, sizeof owner)) {
    info(f, "account: checked as %s", shown_text(account).c_str());
    return;
  }
  info(f, "account: checked as %s; the root belongs to %s", shown_text(account).c_str(),
       shown_text(owner).c_str());
  if (!all_powerful) return;
  // The root's owner may write anything too: nothing to check for it.
  if (std::strcmp(owner, account) == 0) return;
  std::vector<std::string> refused;
  for (const std::string& name : written_by_runs(host)) {
    char path[PATH_CAP];
    const bool built = name.empty() ? format_path(path, "%s", host.root)
                                    : format_path(path, "%s\\%s", host.root, name.c_str());
    if (built && !owner_may_write(host.root, path)) {
      refused.push_back(name.empty() ? "the root itself" : shown_path(name.c_str()));
    }
  }
  if (refused.empty()) {
    info(f,
         "account: %s may write anything; %s, who owns the root, may write the root and "
         "gatetally's files in it: run the host and gatetally as %s",
         shown_text(account).c_str(), shown_text(owner).c_str(), shown_text(owner).c_str());
    return;
  }
  std::string list;
  const std::size_t shown = std::min<std::size_t>(refused.size(), MAX_LINES_PER_KIND);
  for (std::size_t i = 0; i < shown; ++i) list += (i == 0 ? "" : ", ") + refused[i];
  if (refused.size() > shown) list += " and " + std::to_string(refused.size() - shown) + " more";
  const std::string who = shown_text(owner);
  problem(f, K_OTHER,
          "account: checked as %s, which may write anything; the root belongs to %s, so the "
          "host must run as %s, which cannot write %s. Fix: give them to %s (chown %s on "
          "them), and run the host and gatetally as %s, never as %s",
          shown_text(account).c_str(), who.c_str(), who.c_str(), list.c_str(), who.c_str(),
          who.c_str(), who.c_str(), shown_text(account).c_str());
}

}  // namespace

void check_install(const HostPaths& host, Findings& f) {
  info(f, "root: %s (%s)", shown_path(host.root).c_str(),
       host.from_location ? "the parent of this program's folder" : "given with --root");
  check_account(host, f);
  check_volume(host, f);
  std::size_t longest = longest_root_path(host.root);
  check_themes(host, f, &longest);
  // A read-only file system is told above, with its own fix.
  if (!directory_is_writable(host.root) && read_only_fix(host.root).empty()) {
    problem(f, K_OTHER,
            "root: cannot be written by this user: gatetally cannot save the statistics file "
            "or take its lock. Fix: let the account the host runs as write there");
  }
  if (longest > PATH_CAP - 1) {
    problem(f, K_OTHER,
            "paths: the longest one gatetally may need is %zu characters, more than 259. Fix: "
            "a shorter host root",
            longest);
  } else {
    info(f,
         "paths: the longest one gatetally may need is %zu characters; %zu to spare under "
         "the limit of 259",
         longest, PATH_CAP - 1 - longest);
  }
  check_leftovers(host, f);
}
