// Host trees with gatetally-check and gatetally-names installed beside
// gatetally, for the companions' end-to-end cases. Header only: the
// programs to install default to GATETALLY_CHECK_DEFAULT and
// GATETALLY_NAMES_DEFAULT, and the sample host is found through
// GATETALLY_SOURCE_DIR, which the test program that includes it defines
// (tests/CMakeLists.txt); GATETALLY_CHECK and GATETALLY_NAMES override the
// programs, as GATETALLY_EXE does the counter (see host_tree.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"
#include "tests/support/temp_dir.h"

// The sample host with gatetally, gatetally-check and gatetally-names in bin/.
struct SampleHost {
  HostTree host;
  std::filesystem::path check;
  std::filesystem::path names;

  SampleHost() {
    std::filesystem::copy(std::filesystem::path(GATETALLY_SOURCE_DIR) / "examples" / "host",
                          host.root(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
    names = host.install_beside(env_or("GATETALLY_NAMES", GATETALLY_NAMES_DEFAULT));
  }
  RunResult run_check(const std::vector<std::string>& args) const {
    RunResult r = host.run_program(check, args);
    r.out = plain(r.out);
    r.err = plain(r.err);
    return r;
  }
  RunResult run_names(const std::vector<std::string>& args) const {
    RunResult r = host.run_program(names, args);
    r.out = plain(r.out);
    r.err = plain(r.err);
    return r;
  }
};

// A host with one theme, its bulletins drawn, and the companions beside
// gatetally.
struct FirstHost {
  HostTree host;
  std::filesystem::path check =
      host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
  std::filesystem::path names =
      host.install_beside(env_or("GATETALLY_NAMES", GATETALLY_NAMES_DEFAULT));
  std::filesystem::path text = host.root() / "themes" / "default" / "text";

  explicit FirstHost(const std::string& rows) {
    write_bytes(host.stats(), STATS_HEADER_LINE + rows);
    std::filesystem::create_directories(text);
    EXPECT_QUIET(host.run({"/redraw"}));
  }
  RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args) const {
    RunResult r = host.run_program(program, args);
    r.out = plain(r.out);
    r.err = plain(r.err);
    return r;
  }
};

// One door with 30 launches, a FirstHost's usual table.
inline const std::string ZORK = "zork,Zork I,,30,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n";

// The ids of a statistics file's rows, in the file's order.
inline std::vector<std::string> ids_of(const std::filesystem::path& stats) {
  std::vector<std::string> ids;
  for (const StatsRow& row : parse_stats(read_bytes(stats)).rows) ids.push_back(row.id);
  return ids;
}
