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

// The themes folder as one listing, read once for every part that needs it.
struct ThemesFolder {
  std::vector<DirEntry> entries;  // sorted by name
  bool listed;                    // it could be listed
  bool cut_short;                 // the listing stopped on an error
};

ThemesFolder read_themes_folder(const HostPaths& host) {
  ThemesFolder folder{{}, false, false};
  char themes[PATH_CAP];
  if (themes_dir_of(host.root, themes)) {
    folder.entries = list_sorted(themes, &folder.listed, &folder.cut_short);
  }
  return folder;
}

void check_themes(const HostPaths& host, const ThemesFolder& folder, Findings& f,
                  std::size_t* longest) {
  const bool listed = folder.listed;
  const std::vector<DirEntry>& entries = folder.entries;
  if (folder.cut_short) {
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
      // A read-only root, or one this account cannot write, is told once,
      // for all its files.
      const bool told = f.tree_refused || read_only_with_root(host, text_dir);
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

// The text folders of the themes that get bulletins, by their paths.
std::vector<std::string> text_folders(const HostPaths& host, const ThemesFolder& folder) {
  std::vector<std::string> folders;
  for (const DirEntry& e : folder.entries) {
    char text_dir[PATH_CAP];
    if (theme_skip(host.root, e, text_dir) == ThemeSkip::None) folders.push_back(text_dir);
  }
  return folders;
}

// The host's own folders and files in root that a run writes in place or
// makes files in ("", the root itself; "themes\default\text"), by their
// names in the root. gatetally.csv is not among them: a save moves a new
// file into its place, which the root's own permissions allow or refuse.
std::vector<std::string> written_by_runs(const HostPaths& host,
                                         const std::vector<std::string>& texts) {
  std::vector<std::string> names = {"", PENDING_DIR_NAME};
  const std::size_t root_length = std::strlen(host.root) + 1;
  for (const std::string& folder : texts) {
    const std::string text = folder.substr(root_length);
    names.push_back(text);
    for (const char* bulletin : BULLETIN_NAMES) names.push_back(text + "\\" + bulletin);
  }
  return names;
}

// What gatetally writes in the root that the account owning owner_path
// may not: the names written_by_runs gives ("the root itself" for ""),
// shown as the sysop reads them.
std::vector<std::string> refused_to_owner_of(const HostPaths& host,
                                             const std::vector<std::string>& texts,
                                             const char* owner_path) {
  std::vector<std::string> refused;
  for (const std::string& name : written_by_runs(host, texts)) {
    char path[PATH_CAP];
    const bool built = name.empty() ? format_path(path, "%s", host.root)
                                    : format_path(path, "%s\\%s", host.root, name.c_str());
    if (built && !owner_may_write(owner_path, path)) {
      refused.push_back(name.empty() ? "the root itself" : shown_path(name.c_str()));
    }
  }
  return refused;
}

// "a, b, c, d, e and 3 more".
std::string listed_names(const std::vector<std::string>& names) {
  std::string list;
  const std::size_t shown = std::min<std::size_t>(names.size(), MAX_LINES_PER_KIND);
  for (std::size_t i = 0; i < shown; ++i) list += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > shown) list += " and " + std::to_string(names.size() - shown) + " more";
  return list;
}

// A folder of the host that belongs to another account than account: the
// programs' folder, else a theme's text folder. False when every one
// belongs to account.
bool folder_of_another_account(const HostPaths& host, const std::vector<std::string>& texts,
                               const char* account, std::string* folder, std::string* owner) {
  std::vector<std::string> folders;
  char exe_path[PATH_CAP];
  char own_dir[PATH_CAP];
  if (host.from_location && get_executable_path(exe_path, PATH_CAP) &&
      folder_part_of(exe_path, '\\', own_dir)) {
    folders.push_back(own_dir);
  }
  for (const std::string& text : texts) folders.push_back(text);
  for (const std::string& candidate : folders) {
    char name[128];
    if (owner_of(candidate.c_str(), name, sizeof name) && std::strcmp(name, account) != 0) {
      *folder = candidate;
      *owner = name;
      return true;
    }
  }
  return false;
}

// Checked as an account that may write anything (root) on a root that
// belongs to it too: the tree was made or copied by that account. The
// host's account is the owner of the programs' folder or of a text folder
// where one has another owner; when it may write what gatetally writes,
// all is well.
void check_tree_of_all_powerful(const HostPaths& host, const std::vector<std::string>& texts,
                                const char* account, Findings& f) {
  std::string folder;
  std::string owner;
  const bool found = folder_of_another_account(host, texts, account, &folder, &owner);
  if (found && refused_to_owner_of(host, texts, folder.c_str()).empty()) {
    info(f,
         "account: %s may write anything; %s, who owns %s, may write the root and gatetally's "
         "files in it: run the host and gatetally as %s",
         shown_text(account).c_str(), shown_text(owner).c_str(), shown_path(folder.c_str()).c_str(),
         shown_text(owner).c_str());
    return;
  }
  const std::string me = shown_text(account);
  problem(f, K_OTHER,
          "account: checked as %s, and the root belongs to %s: unless the host runs as %s (it "
          "should not), the account it runs as can neither count a launch nor redraw a "
          "bulletin here, and every launch is lost (a tree copied or made as %s). Fix: give "
          "the tree to the account the host runs as (chown -R %s %s), and run the host and "
          "gatetally as that account",
          me.c_str(), me.c_str(), me.c_str(), me.c_str(),
          found ? shown_text(owner).c_str() : "ACCOUNT", shown_path(host.root).c_str());
}

// Which account the check runs as, and who owns the root. An account that
// passes every permission check (root) finds nothing wrong with files the
// host's account cannot write, so then the root and its files are checked
// for the account that owns the root, the one the host must run as. One
// that cannot write the root itself is told so once, for the whole tree.
void check_account(const HostPaths& host, const std::vector<std::string>& texts, Findings& f) {
  char account[128];
  bool all_powerful = false;
  current_account(account, sizeof account, &all_powerful);
  char owner[128];
  const bool owner_known = owner_of(host.root, owner, sizeof owner);
  if (owner_known) {
    info(f, "account: checked as %s; the root belongs to %s", shown_text(account).c_str(),
         shown_text(owner).c_str());
  } else {
    info(f, "account: checked as %s", shown_text(account).c_str());
  }
  // A read-only file system is told with its own fix (check_volume), and
  // no account may write there.
  if (!read_only_fix(host.root).empty()) return;
  if (!all_powerful) {
    if (directory_is_writable(host.root)) return;
    f.tree_refused = true;
    const std::string me = shown_text(account);
    const std::string root = shown_path(host.root);
    // Its own root lacks a permission; another account's is given over.
    const bool own = owner_known && std::strcmp(owner, account) == 0;
    const std::string linux_fix =
        own ? "chmod -R u+w " + root : "as root, chown -R " + me + " " + root;
    problem(f, K_OTHER,
            "root: this account (%s) cannot write in the root, so gatetally run as it can "
            "neither count a launch nor redraw a bulletin: every launch is lost. Fix: give %s "
            "the root and what is in it (Linux: %s; Windows: clear their read-only attribute), "
            "or run the host as an account that may write there",
            me.c_str(), me.c_str(), linux_fix.c_str());
    return;
  }
  if (!owner_known) return;
  if (std::strcmp(owner, account) == 0) {
    check_tree_of_all_powerful(host, texts, account, f);
    return;
  }
  const std::vector<std::string> refused = refused_to_owner_of(host, texts, host.root);
  const std::string who = shown_text(owner);
  if (refused.empty()) {
    info(f,
         "account: %s may write anything; %s, who owns the root, may write the root and "
         "gatetally's files in it: run the host and gatetally as %s",
         shown_text(account).c_str(), who.c_str(), who.c_str());
    return;
  }
  problem(f, K_OTHER,
          "account: checked as %s, which may write anything; the root belongs to %s, so the "
          "host must run as %s, which cannot write %s. Fix: give them to %s (chown %s on "
          "them), and run the host and gatetally as %s, never as %s",
          shown_text(account).c_str(), who.c_str(), who.c_str(), listed_names(refused).c_str(),
          who.c_str(), who.c_str(), who.c_str(), shown_text(account).c_str());
}

}  // namespace

void check_install(const HostPaths& host, Findings& f) {
  info(f, "root: %s (%s)", shown_path(host.root).c_str(),
       host.from_location ? "the parent of this program's folder" : "given with --root");
  const ThemesFolder themes = read_themes_folder(host);
  check_account(host, text_folders(host, themes), f);
  check_volume(host, f);
  check_programs(host, f);
  std::size_t longest = longest_root_path(host.root);
  check_themes(host, themes, f, &longest);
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
