// Where a tool finds the host it works on: the root from --root, or from
// the tool's own location exactly as gatetally works out its base
// directory (the tools are installed in the same folder as gatetally).
#pragma once

#include <string>

#include "common/text.h"
#include "host/host_layout.h"

// The host's root and the paths of its files, as host_files_of gives them.
struct HostPaths : HostFiles {
  char root[PATH_CAP];  // without a trailing separator
  bool from_location;   // true when worked out from the executable's path
};

// Fills paths from root_option (a directory as the user wrote it) or, when
// it is null, from the executable's location. False, with the reason in
// error, when the root cannot be had, is not a directory or is too deep
// for the statistics and lock paths to fit.
bool find_host_paths(const char* root_option, HostPaths& paths, std::string& error);

// A path of the system as the operating system spells it, for messages.
std::string shown_path(const char* path);

// When path (backslash form) names one of the host's own files, or a new
// file there would be one, its name as the sysop knows it ("gatetally.csv",
// "themes\default\text\gatetally.ans"); otherwise empty. Files are told by
// identity, so a link, another spelling or another letter case is caught.
std::string host_file_at(const HostPaths& host, const char* path);
