// Killed runs: starts counting runs of gatetally one after another and kills
// each with SIGKILL at a random moment of its life, the save included, with
// the process it may have started to fold what waits after it. Every
// other run first finds launches pending (made while the temporary file's
// name was taken), so it folds them in as it counts. After every kill the
// statistics file must be whole: the file before that run or that file with
// the launch counted, or, for a run that folds, any of those with the
// pending launches counted at most once. The next run, left to finish, must
// count normally, count every pending launch exactly once, and leave no
// lock, temporary or pending file but the unfinished launch file of a run
// killed as it kept its launch (never counted; a fold removes it once no
// keeper can be writing it).
//
//   kill_runs [--seed S] N
//
// Prints the figures and exits 1 if any kill left a file that is neither.
// The program under test is taken from GATETALLY_EXE and GATETALLY_RUNNER,
// as in the end-to-end tests.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_files.h"

namespace {

// A large file (nearly a full table, long names) makes the save a good part
// of each run, so that many kills land in it.
constexpr int FILLER_ROWS = 1900;
constexpr int CALIBRATION_RUNS = 5;

const char LONG_TEXT[] =
    "................................................................................";
const std::vector<std::string> IDS = {"alpha", "BRAVO", "charlie"};

std::string initial_file() {
  std::string csv = STATS_HEADER_LINE;
  csv += "alpha,Alpha,Alfa,0,,\r\nbravo,\"Bravo, the door\",,3,,\r\n";
  for (int i = 0; i < FILLER_ROWS; ++i) {
    char row[320];
    std::snprintf(row, sizeof row,
                  "filler%04d,Filler %04d %.80s,Relleno %04d %.80s,%d,2026-01-01 00:00:00,"
                  "2026-01-02 00:00:00\r\n",
                  i, i, LONG_TEXT, i, LONG_TEXT, i + 1);
    csv += row;
  }
  return csv;
}

struct Figures {
  int kills = 0;          // runs that were killed before they ended
  int finished = 0;       // runs that ended before the kill reached them
  int unchanged = 0;      // the file as before the run
  int counted = 0;        // the file with the launch counted
  int during_save = 0;    // killed with the temporary file written but not yet moved
  int during_fold = 0;    // killed with a fold's mark written
  int lock_left = 0;      // the lock file was still there after the kill
  int unfinished = 0;     // killed as it kept its launch: its unfinished file stayed
  int failures = 0;       // the file was neither, or the next run did not work
};

// True when folder holds nothing but unfinished launch files.
bool only_unfinished(const std::filesystem::path& folder) {
  bool any = false;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() != ".tmp") return false;
    any = true;
  }
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seed = 1;
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      n = std::atoi(argv[i]);
    }
  }
  if (n < 1) {
    std::fprintf(stderr, "usage: kill_runs [--seed S] N\n");
    return 2;
  }

  HostTree host;
  write_bytes(host.stats(), initial_file());
  const std::filesystem::path temp = host.stats().string() + ".tmp";

  // How long an undisturbed run lasts here, start to reaped; kills are
  // spread over that time, so a few come after the run has ended.
  std::vector<double> durations;
  for (int i = 0; i < CALIBRATION_RUNS; ++i) {
    const double start = now_ms();
    host.run({"calibrate"});
    durations.push_back(now_ms() - start);
  }
  std::sort(durations.begin(), durations.end());
  const double run_ms = durations[durations.size() / 2];

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.0, run_ms);
  Figures f;
  const std::filesystem::path mark = host.pending() / "fold.mark";
  for (int i = 0; i < n; ++i) {
    const std::string id = (i % 4 == 3) ? "new" + std::to_string(i) : IDS[static_cast<std::size_t>(i) % IDS.size()];
    // Launches made while the temporary file's name is taken wait.
    std::map<std::string, std::int64_t> waiting;
    if (i % 2 == 1) {
      std::filesystem::create_directory(temp);
      for (const std::string& pending : IDS) {
        host.run({pending});
        ++waiting[fold_id(pending)];
      }
      std::filesystem::remove(temp);
    }
    const std::string before_bytes = read_bytes(host.stats());
    const StatsFile before = parse_stats(before_bytes);

    const pid_t pid = host.start({id});
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(moment(random) * 1000)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // With the process it may have started to fold what waits after it
    // (under Wine, one started as its caller was killed may never begin).
    HostTree::kill_left_behind();
    if (WIFSIGNALED(status)) {
      ++f.kills;
    } else {
      ++f.finished;
    }
    if (std::filesystem::exists(temp) && std::filesystem::file_size(temp) > 0) ++f.during_save;
    if (std::filesystem::exists(mark)) ++f.during_fold;
    if (std::filesystem::exists(host.lock())) ++f.lock_left;

    const std::string after_bytes = read_bytes(host.stats());
    const StatsFile after = parse_stats(after_bytes);
    bool ok = true;
    if (after_bytes == before_bytes) {
      ++f.unchanged;
    } else if (waiting.empty() ? is_one_launch_more(before, after, id) : after.valid) {
      ++f.counted;
    } else {
      ok = false;
      std::printf("kill %d (%s): the file is neither the one before nor the one after: %s\n", i,
                  id.c_str(), after.valid ? "rows differ" : after.problem.c_str());
    }

    // The next run, left alone, counts on whatever the kill left: the
    // launches that waited exactly once, the killed run's at most once.
    const RunResult next = host.run({"recovery"});
    const StatsFile recovered = parse_stats(read_bytes(host.stats()));
    std::vector<std::string> left = leftovers(host.root());
    if (left == std::vector<std::string>{"gatetally.pending"} && only_unfinished(host.pending())) {
      ++f.unfinished;
      std::filesystem::remove_all(host.pending());
      left.clear();
    }
    const std::string problem = quiet_run_problem(next);
    std::map<std::string, std::int64_t> expected = launches_by_id(before);
    for (const auto& [pending, count] : waiting) expected[pending] += count;
    ++expected["recovery"];
    std::map<std::string, std::int64_t> found = launches_by_id(recovered);
    // The killed run's own launch, if it was counted.
    if (found[fold_id(id)] == expected[fold_id(id)] + 1) ++expected[fold_id(id)];
    for (auto& [door, count] : found) {
      if (count == 0 && expected.count(door) == 0) expected[door] = 0;
    }
    if (!problem.empty() || !recovered.valid || found != expected || !left.empty()) {
      ok = false;
      std::printf("kill %d (%s): the next run did not count exactly what was made (%s%s%s%s)\n", i,
                  id.c_str(), problem.c_str(), recovered.valid ? "" : recovered.problem.c_str(),
                  left.empty() ? "" : "left behind: ", left.empty() ? "" : left.front().c_str());
    }
    if (!ok) {
      ++f.failures;
      write_bytes(host.stats(), initial_file());
      std::filesystem::remove_all(host.pending());
    }
  }
  std::printf(
      "runs=%d run_ms=%.0f killed=%d finished_first=%d unchanged=%d counted=%d "
      "killed_during_save=%d killed_during_fold=%d lock_file_left=%d unfinished_launch_left=%d "
      "failures=%d seed=%u\n",
      n, run_ms, f.kills, f.finished, f.unchanged, f.counted, f.during_save, f.during_fold,
      f.lock_left, f.unfinished, f.failures, seed);
  return f.failures == 0 ? 0 : 1;
}
