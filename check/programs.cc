// gatetally-check's look at the programs beside it: whether gatetally is
// there for the hooks to start, and whether the counter and its helpers
// come from one release. An upgrade that could not replace a running
// program leaves a mix. Every program of a build carries its version text
// ("0.1.0 (linux-x86_64)") among its bytes, where it is read: no program is
// ever started to ask it.
#include <cstring>
#include <string>
#include <vector>

#include "check/check_internal.h"
#include "gatetally_version.h"

namespace {

// The programs of a release besides gatetally-check, the counter first.
const char* const RELEASE_PROGRAMS[] = {"gatetally", "gatetally-names", "gatetally-view"};

bool is_version_char(char c) { return is_digit(c) || c == '.'; }

// The version of a version text whose platform begins at open (the "(" of
// "0.1.0 (linux-x86_64)"), in bytes that run from begin to end; empty when
// the bytes around open are no version text.
std::string version_before(const char* begin, const char* open, const char* end) {
  const char* platform = open + 1;
  while (platform < end && ((*platform >= 'a' && *platform <= 'z') || is_digit(*platform) ||
                            *platform == '_' || *platform == '-')) {
    ++platform;
  }
  if (platform >= end || *platform != ')' || open - begin < 2 || open[-1] != ' ') return "";
  const char* first = open - 1;
  while (first > begin && is_version_char(first[-1])) --first;
  const std::string version(first, static_cast<std::size_t>(open - 1 - first));
  if (version.empty() || !is_digit(version.front()) || !is_digit(version.back()) ||
      version.find('.') == std::string::npos) {
    return "";
  }
  return version;
}

// The version a program's file carries, read from its bytes; empty when
// it carries none (not a program of this project, or one too old to tell
// its version) or cannot be read.
std::string version_in_file(const char* path) {
  std::FILE* in = open_file(path, "rb");
  if (in == nullptr) return "";
  // A version text cut between two reads is found whole in the next one:
  // each read keeps the last KEEP bytes of the one before.
  constexpr std::size_t KEEP = 64;
  static char bytes[64 * 1024];
  std::size_t held = 0;
  std::string found;
  for (;;) {
    const std::size_t got = std::fread(bytes + held, 1, sizeof bytes - held, in);
    const char* end = bytes + held + got;
    for (const char* p = bytes; found.empty() && p + 8 < end; ++p) {
      if (*p == '(' &&
          (std::strncmp(p + 1, "linux-", 6) == 0 || std::strncmp(p + 1, "windows-", 8) == 0)) {
        found = version_before(bytes, p, end);
      }
    }
    if (!found.empty() || got == 0) break;
    held =
        static_cast<std::size_t>(end - bytes) < KEEP ? static_cast<std::size_t>(end - bytes) : KEEP;
    std::memmove(bytes, end - held, held);
  }
  std::fclose(in);
  return found;
}

// The folder this program is in, and the ending its programs' files have
// (".exe" on Windows); false when it cannot be had.
bool own_folder(char* folder, std::string* suffix) {
  char exe_path[PATH_CAP];
  if (!get_executable_path(exe_path, PATH_CAP) || !folder_part_of(exe_path, '\\', folder)) {
    return false;
  }
  const std::size_t n = std::strlen(exe_path);
  *suffix = n > 4 && compare_nocase(exe_path + n - 4, ".exe") == 0 ? ".exe" : "";
  return true;
}

// True when folder is a folder of the host's root.
bool is_folder_of_root(const HostPaths& host, const char* folder) {
  char parent[PATH_CAP];
  FileIdentity of_parent{};
  FileIdentity of_root{};
  return folder_part_of(folder, '\\', parent) && path_identity(parent, &of_parent) &&
         path_identity(host.root, &of_root) && of_parent.volume == of_root.volume &&
         of_parent.index == of_root.index;
}

}  // namespace

void check_programs(const HostPaths& host, Findings& f) {
  char folder[PATH_CAP];
  std::string suffix;
  if (!own_folder(folder, &suffix) || !is_folder_of_root(host, folder)) return;
  std::string versions;
  std::string others;
  bool counter_found = false;
  for (std::size_t i = 0; i < sizeof RELEASE_PROGRAMS / sizeof RELEASE_PROGRAMS[0]; ++i) {
    const char* program = RELEASE_PROGRAMS[i];
    char path[PATH_CAP];
    FileIdentity file{};
    if (!format_path(path, "%s\\%s%s", folder, program, suffix.c_str()) ||
        !path_identity(path, &file) || is_directory(path)) {
      continue;
    }
    if (i == 0) counter_found = true;
    // An upgrade copies each new program in beside the old one first.
    char copy[PATH_CAP];
    FileIdentity copied{};
    if (format_path(copy, "%s\\%s.new%s", folder, program, suffix.c_str()) &&
        path_identity(copy, &copied)) {
      problem(f, K_OTHER,
              "programs: %s.new%s is beside %s%s: an upgrade copied it in and did not move it "
              "into the old one's place. Fix: move it over %s%s (Linux: mv -f; Windows: move "
              "/y), once more if a door was starting that moment",
              program, suffix.c_str(), program, suffix.c_str(), program, suffix.c_str());
    }
    const std::string version = version_in_file(path);
    const std::string told = std::string(program) + " " + (version.empty() ? "?" : version);
    versions += (versions.empty() ? "" : ", ") + told;
    if (!version.empty() && version != GATETALLY_VERSION) {
      others += (others.empty() ? "" : ", ") + told;
    }
  }
  if (!counter_found) {
    problem(f, K_OTHER,
            "programs: there is no gatetally in %s, the folder of this program: a hook that "
            "starts it from here counts nothing. Fix: install gatetally and its helpers "
            "together, one folder below the host's root",
            shown_path(folder).c_str());
  }
  if (versions.empty()) return;
  info(f, "programs: beside this gatetally-check %s: %s", GATETALLY_VERSION, versions.c_str());
  if (!others.empty()) {
    problem(f, K_OTHER,
            "programs: %s, beside this gatetally-check %s, come%s from another release: an "
            "upgrade did not replace every program (one was running, or was left out). Fix: "
            "install the programs of one release again, each to a new name that then takes "
            "the old one's place, as \"Upgrading\" in the manual shows",
            others.c_str(), GATETALLY_VERSION, others.find(',') == std::string::npos ? "s" : "");
  }
}
