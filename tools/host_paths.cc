#include "tools/host_paths.h"

#include <cstring>
#include <vector>

#include "app/run.h"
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
  format_path(paths.pending, "%s\\gatetally.pending", paths.root);
  if (!format_path(paths.stats, "%s\\gatetally.csv", paths.root) ||
      !format_path(paths.lock, "%s\\gatetally.lck", paths.root)) {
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
  char pattern[PATH_CAP];
  DirListing listing;
  if (!format_path(pattern, "%s\\*", dir) || !open_listing(pattern, &listing)) return names;
  DirEntry entry;
  while (next_entry(&listing, &entry)) {
    if (wanted(entry)) names.push_back(entry.name);
  }
  close_listing(&listing);
  return names;
}

// The statistics file's temporary files: the locked run's and those of
// runs that waited out the lock (gatetally.csv.<process id>.tmp).
bool is_temporary(const DirEntry& e) {
  const std::size_t n = std::strlen(e.name);
  return !e.is_directory && n >= 17 && std::strncmp(e.name, "gatetally.csv.", 14) == 0 &&
         std::strcmp(e.name + n - 4, ".tmp") == 0;
}

bool is_any(const DirEntry& e) {
  return std::strcmp(e.name, ".") != 0 && std::strcmp(e.name, "..") != 0;
}

bool is_theme(const DirEntry& e) { return e.is_directory && is_any(e); }

}  // namespace

std::string host_file_at(const HostPaths& host, const char* path) {
  FileIdentity target{};
  const bool exists = path_identity(path, &target);
  // A new file is made in the folder the path names: one in the pending
  // folder would be taken for a launch.
  char parent[PATH_CAP];
  copy_text(parent, PATH_CAP, path);
  char* cut = std::strrchr(parent, '\\');
  if (cut == nullptr) {
    copy_text(parent, PATH_CAP, ".");
  } else {
    cut[cut == parent ? 1 : 0] = '\0';
  }
  FileIdentity folder{};
  const bool has_folder = path_identity(parent, &folder);
  char own[PATH_CAP];
  FileIdentity id{};
  if (host.pending[0] != '\0' && path_identity(host.pending, &id) &&
      ((has_folder && same_file(folder, id)) || (exists && same_file(target, id)))) {
    return "gatetally.pending";
  }
  if (!exists) return "";
  std::vector<std::string> candidates = {"gatetally.csv", "gatetally.lck"};
  for (const std::string& n : names_in(host.root, is_temporary)) candidates.push_back(n);
  if (host.pending[0] != '\0') {
    for (const std::string& n : names_in(host.pending, is_any)) {
      candidates.push_back("gatetally.pending\\" + n);
    }
  }
  char themes[PATH_CAP];
  if (format_path(themes, "%s\\themes", host.root)) {
    for (const std::string& theme : names_in(themes, is_theme)) {
      for (const char* bulletin : {"gatetally.ans", "gatetally.c80.ans", "gatetally.c40.ans"}) {
        candidates.push_back("themes\\" + theme + "\\text\\" + bulletin);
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
