// Parallel launches: starts K runs of gatetally at once over a few door ids
// on one host tree, then one /redraw (the next run a host makes), and
// checks that every launch was counted exactly once, that the statistics
// file is valid and that no lock, temporary or pending file remains.
//
//   stress_launches [--rounds N] K...
//
// Prints one line of figures per K and exits 1 if any check failed. A run
// that waited out the lock (60 attempts, 50 ms apart, at least 3 s) keeps
// its launch pending, and a later run that holds the lock counts it: the
// figures say how many runs waited so long and how many launches were
// still pending when the burst was over. The program under test is taken
// from GATETALLY_EXE and GATETALLY_RUNNER, as in the end-to-end tests.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/host_files.h"

namespace {

constexpr int FILLER_ROWS = 300;

// Launched as written; the file holds bravo and charlie in other letter
// cases, and newdoor is not in the file at all.
const std::vector<std::string> LAUNCH_IDS = {"alpha", "Bravo", "CHARLIE", "delta", "newdoor"};

std::string filler_row(int i) {
  char row[128];
  std::snprintf(row, sizeof row,
                "filler%04d,\"Filler, number %d\",,%d,2026-01-01 00:00:00,2026-01-02 00:00:00\r\n",
                i, i, i + 1);
  return row;
}

// The file before the runs: fillers around the counted doors.
std::string initial_file() {
  std::string csv = STATS_HEADER_LINE;
  for (int i = 0; i < FILLER_ROWS / 2; ++i) csv += filler_row(i);
  csv += "alpha,Alpha,Alfa,0,,\r\nbravo,Bravo,,5,2026-01-01 00:00:00,2026-01-01 00:00:00\r\n";
  csv += "Charlie,Charlie,,0,,\r\ndelta,\"Delta \"\"D\"\"\",,2,,\r\n";
  for (int i = FILLER_ROWS / 2; i < FILLER_ROWS; ++i) csv += filler_row(i);
  return csv;
}

struct Figures {
  int launches = 0;
  int counted = 0;
  int lost = 0;
  int waited_out = 0;  // runs that lasted at least LOCK_WAITED_OUT_MS
  int pending = 0;     // launches still pending after the burst
  int failed_runs = 0;  // runs that did not exit with status 0
  double longest_ms = 0;
  bool ok = true;
  std::string problem;
};

Figures stress(int k) {
  Figures f;
  HostTree host;
  const std::string before = initial_file();
  write_bytes(host.stats(), before);
  const StatsFile initial = parse_stats(before);

  std::vector<std::vector<std::string>> launches;
  std::map<std::string, int> expected;  // by folded id
  for (int i = 0; i < k; ++i) {
    const std::string& id = LAUNCH_IDS[static_cast<std::size_t>(i) % LAUNCH_IDS.size()];
    ++expected[fold_id(id)];
    launches.push_back({id});
  }
  f.launches = k;
  const std::vector<TimedRun> runs = host.run_together(launches);
  f.waited_out = runs_that_may_have_waited_out(runs);
  for (const TimedRun& run : runs) {
    if (run.ms > f.longest_ms) f.longest_ms = run.ms;
    if (run.status != 0) ++f.failed_runs;
  }
  if (std::filesystem::is_directory(host.pending())) {
    for (const auto& entry : std::filesystem::directory_iterator(host.pending())) {
      f.pending += entry.path().extension() == ".launch";
    }
  }
  // The burst's last run folds what the others kept: nothing is left
  // waiting for a later run.
  if (f.pending != 0) {
    f.ok = false;
    f.problem = std::to_string(f.pending) + " launches still pending after the burst";
  }
  // A next run changes nothing then.
  const RunResult redraw = host.run({"/redraw"});
  if (!quiet_run_problem(redraw).empty()) ++f.failed_runs;

  const StatsFile after = parse_stats(read_bytes(host.stats()));
  f.counted = static_cast<int>(total_launches(after) - total_launches(initial));
  f.lost = k - f.counted;
  if (!after.valid) {
    f.ok = false;
    f.problem = "invalid statistics file: " + after.problem;
    return f;
  }
  // Every row that was there stays, in its place; fillers byte for byte.
  if (after.rows.size() != initial.rows.size() + 1) {
    f.ok = false;
    f.problem = "expected " + std::to_string(initial.rows.size() + 1) + " rows, found " +
                std::to_string(after.rows.size());
  }
  for (std::size_t i = 0; f.ok && i < initial.rows.size(); ++i) {
    const StatsRow& was = initial.rows[i];
    const StatsRow& is = after.rows[i];
    const bool counted = expected.count(fold_id(was.id)) != 0;
    if (counted ? fold_id(is.id) != fold_id(was.id) : is.line != was.line) {
      f.ok = false;
      f.problem = "row " + std::to_string(i) + " changed: " + is.line;
    }
  }
  std::map<std::string, std::int64_t> found;
  for (const StatsRow& row : after.rows) found[fold_id(row.id)] += row.launches;
  for (const StatsRow& row : initial.rows) found[fold_id(row.id)] -= row.launches;
  for (const auto& [id, n] : expected) {
    if (found[id] != n) {
      f.ok = false;
      f.problem = id + " counted " + std::to_string(found[id]) + " times for " + std::to_string(n) +
                  " launches";
    }
  }
  if (f.failed_runs != 0) {
    f.ok = false;
    f.problem = std::to_string(f.failed_runs) + " runs did not end with status 0";
  }
  const std::vector<std::string> left = leftovers(host.root());
  if (!left.empty()) {
    f.ok = false;
    f.problem = "left behind: " + left.front();
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty() || rounds < 1) {
    std::fprintf(stderr, "usage: stress_launches [--rounds N] K...\n");
    return 2;
  }
  bool all_ok = true;
  for (const int k : sizes) {
    for (int round = 1; round <= rounds; ++round) {
      const Figures f = stress(k);
      std::printf(
          "K=%d round=%d launches=%d counted=%d lost=%d waited_out=%d pending_after=%d "
          "longest_ms=%.0f %s%s\n",
          k, round, f.launches, f.counted, f.lost, f.waited_out, f.pending, f.longest_ms,
          f.ok ? "ok" : "FAIL: ", f.problem.c_str());
      std::fflush(stdout);
      all_ok = all_ok && f.ok;
    }
  }
  return all_ok ? 0 : 1;
}
