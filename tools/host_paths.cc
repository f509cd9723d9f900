#include "tools/host_paths.h"

#include <cstring>

#include "app/run.h"
#include "platform/platform.h"

bool find_host_paths(const char* root_option, HostPaths& paths, std::string& error) {
  paths = HostPaths{};
  if (root_option != nullptr) {
    if (std::strlen(root_option) >= PATH_CAP) {
      error = "root path is longer than 259 characters";
      return false;
    }
    copy_text(paths.root, PATH_CAP, root_option);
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
  return native;
}
