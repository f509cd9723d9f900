#include "tools/host_paths.h"

#include <cstring>
#include <vector>

#include "host/host_layout.h"
#include "platform/platform.h"
#include "tools/tool_io.h"

bool find_host_paths(const char* root_option, HostPaths& paths, std::string& error) {
  paths = HostPaths{};
  if (root_option != nullptr) {
    if (std::strlen(root_option) >= PATH_CAP) {
      error = "root path is longer than 259 characters";
      return false;
    }
    if (!from_native_path(root_option, paths.root)) {
      error = "root " + shown_text(root_option) +
              " holds a backslash, which gatetally reads as a folder separator: name the root "
              "with slashes";
      return false;
    }
    // "C:\BBS\" and "/srv/bbs/" name the same root as without the
    // separator, and every path is built with one after the root.
    std::size_t n = std::strlen(paths.root);
    while (n > 1 && (paths.root[n - 1] == '\\' || paths.root[n - 1] == '/')) paths.root[--n] = '\0';
  } else {
    char exe_path[PATH_CAP];
    if (!get_executable_path(exe_path, PATH_CAP)) {
      error = "cannot work out where this program is installed; give --root";
      return false;
    }
    base_directory_of(exe_path, paths.root);
    paths.from_location = true;
  }
  if (!is_directory(paths.root)) {
    error = "root " + shown_path(paths.root) + " is not a directory";
    return false;
  }
  if (!host_files_of(paths.root, paths)) {
    error = "root " + shown_path(paths.root) + " is too deep: its files would pass 259 characters";
    return false;
  }
  return true;
}

std::string shown_path(const char* path) {
  char native[PATH_CAP];
  to_native_path(path, native);
  return shown_text(native);
}

namespace {

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The names in the folder at dir (backslash form) that wanted takes.
std::vector<std::string> names_in(const char* dir, bool (*wanted)(const DirEntry&)) {
  std::vector<std::string> names;
  list_folder(dir, [&](const DirEntry& entry) {
    if (wanted(entry)) names.push_back(entry.name);
  });
  return names;
}

// The statistics file's temporary files: the save's own, and any other
// gatetally.csv.<something>.tmp. No run makes one of those now; one found
// in the root is still the host's, never a file to write over.
bool is_temporary(const DirEntry& e) {
  const std::size_t n = std::strlen(e.name);
  const std::size_t stats = sizeof STATS_FILE_NAME - 1;
  const std::size_t suffix = sizeof TEMPORARY_SUFFIX - 1;
  return !e.is_directory && n >= stats + suffix &&
         std::strncmp(e.name, STATS_FILE_NAME, stats) == 0 && e.name[stats] == '.' &&
         std::strcmp(e.name + n - suffix, TEMPORARY_SUFFIX) == 0;
}

bool is_any(const DirEntry&) { return true; }

bool is_theme(const DirEntry& e) { return e.is_directory; }

}  // namespace

std::string host_file_at(const HostPaths& host, const char* path) {
  FileIdentity target{};
  const bool exists = path_identity(path, &target);
  // A new file is made in the folder the path names: one in the pending
  // folder would be taken for a launch.
  char parent[PATH_CAP];
  parent_folder_of(path, '\\', parent);
  FileIdentity folder{};
  const bool has_folder = path_identity(parent, &folder);
  char own[PATH_CAP];
  FileIdentity id{};
  if (host.pending[0] != '\0' && path_identity(host.pending, &id) &&
      ((has_folder && same_file(folder, id)) || (exists && same_file(target, id)))) {
    return PENDING_DIR_NAME;
  }
  if (!exists) return "";
  std::vector<std::string> candidates = {STATS_FILE_NAME, LOCK_FILE_NAME};
  for (const std::string& n : names_in(host.root, is_temporary)) candidates.push_back(n);
  if (host.pending[0] != '\0') {
    for (const std::string& n : names_in(host.pending, is_any)) {
      candidates.push_back(std::string(PENDING_DIR_NAME) + "\\" + n);
    }
  }
  char themes[PATH_CAP];
  if (themes_dir_of(host.root, themes)) {
    for (const std::string& theme : names_in(themes, is_theme)) {
      for (const char* bulletin : BULLETIN_NAMES) {
        candidates.push_back(std::string(THEMES_DIR_NAME) + "\\" + theme + "\\" +
                             THEME_TEXT_DIR_NAME + "\\" + bulletin);
      }
    }
  }
  for (const std::string& name : candidates) {
    if (format_path(own, "%s\\%s", host.root, name.c_str()) && path_identity(own, &id) &&
        same_file(target, id)) {
      return shown_path(name.c_str());
    }
  }
  return "";
}
