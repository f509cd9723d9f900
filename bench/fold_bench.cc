// Folds: one /redraw folding a pending folder of many launches, and the
// callers started while it runs; and the system calls a fold makes per
// launch.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/host_gen.h"
#include "bench/process_bench.h"
#include "bench/process_common.h"

// The environment posix_spawnp hands on to strace.
extern char** environ;

namespace {

// One program's samples for one launch count and one id length: one entry per round in each vector
// except caller_ms, which gets one per caller.
struct FoldSamples {
  std::vector<double> wall_ms;
  std::vector<double> cpu_ms;  // user + system time of the run
  std::vector<long long> counted;
  std::vector<long> pending;
  std::vector<double> caller_ms;  // the callers started while it ran
};

// Waits for a run to end with status 0 and gives its user and system time.
double reap(pid_t pid, const std::string& program) {
  int status = 0;
  struct rusage usage {};
  // Blocks until pid ends; a non-zero status or a death by signal ends the whole benchmark through
  // fail.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(program + " did not end with status 0");
  }
  auto to_ms = [](const struct timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return to_ms(usage.ru_utime) + to_ms(usage.ru_stime);
}

// True once pid has ended (then reaped): polled, so that callers can be
// started and timed meanwhile.
bool has_ended(pid_t pid, const std::string& program, double* cpu_ms) {
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped so that reap can still collect its resource usage with
  // wait4; WNOHANG makes this a poll.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    fail("waitid");
  // si_pid stays 0 while pid is still running.
  if (info.si_pid != pid) return false;
  const double cpu = reap(pid, program);
  if (cpu_ms != nullptr) *cpu_ms = cpu;
  return true;
}

// Fills the host's pending folder with n launches of ids of id_length
// bytes and syncs, untimed; then times one `/redraw` of program, and the
// callers started every caller_every_ms while it runs (none for 0).
void time_fold(const Host& host, const std::string& program, int n, int id_length,
               int caller_every_ms, FoldSamples& samples) {
  restore(host);
  clear_leftovers(host);
  const std::string pending = host.root + "/gatetally.pending";
  if (!write_pending_launches(pending, n, id_length, MAX_TABLE_DOORS))
    fail("cannot write " + pending);
  restore(host);  // syncs the launches too
  // Taken after the restore, so the counted figure is the fold's own addition, callers' launches
  // included.
  const long long launches_before = launches_in(host.stats_input);
  struct Caller {
    pid_t pid;
    double started_ms;
  };
  std::vector<Caller> callers;
  const double start_ms = now_ms();
  const pid_t pid = start(program, "/redraw");
  double cpu_ms = 0;
  double ended_ms = 0;
  // Callers fall due every caller_every_ms from the start; at most one starts per pass, so a late
  // loop catches up one per millisecond. Example: every 50 ms gives callers at 50, 100 and 150 ms
  // while the /redraw runs.
  double next_caller_ms = start_ms + caller_every_ms;
  // Polled every millisecond: the figures are whole milliseconds.
  for (bool redraw_running = true; redraw_running || !callers.empty();) {
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
    // ended_ms is read on the pass that sees the end, so the wall time can run up to one pass
    // late.
    if (redraw_running && has_ended(pid, program, &cpu_ms)) {
      redraw_running = false;
      ended_ms = now_ms();
    }
    for (std::size_t i = 0; i < callers.size();) {
      if (has_ended(callers[i].pid, program, nullptr)) {
        samples.caller_ms.push_back(now_ms() - callers[i].started_ms);
        callers.erase(callers.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    if (redraw_running && caller_every_ms > 0 && now_ms() >= next_caller_ms) {
      // A door the fold brings in: the table is full of them.
      callers.push_back(
          {start(program, pending_launch_id(0, id_length, MAX_TABLE_DOORS)), now_ms()});
      next_caller_ms += caller_every_ms;
    }
  }
  std::string csv;
  samples.wall_ms.push_back(ended_ms - start_ms);
  samples.cpu_ms.push_back(cpu_ms);
  samples.counted.push_back(
      read_file(host.root + "/gatetally.csv", &csv) ? launches_in(csv) - launches_before : -1);
  samples.pending.push_back(launches_pending(pending));
}

// One figure when all values agree, else low-high: {12, 9, 12} gives 9-12. Each vector holds one
// value per round, and there is at least one round.
std::string min_max(const std::vector<long long>& values) {
  const auto range = std::minmax_element(values.begin(), values.end());
  return *range.first == *range.second
             ? std::to_string(*range.first)
             : std::to_string(*range.first) + "-" + std::to_string(*range.second);
}

}  // namespace

int run_folds(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: process_bench fold GATETALLY WORK_DIR [ROUNDS [BEFORE [COUNTS [SIZE "
                 "[CALLER_MS]]]]]\n");
    return 2;
  }
  const std::string gatetally = argv[2];
  const std::string work = argv[3];
  // Defaults: 5 rounds, counts of 10000 and 100000, size 0x10 (no doors, 10 themes) and no
  // callers.
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);
  const std::string before = argc > 5 ? argv[5] : "";
  std::vector<int> counts = {10000, 100000};
  if (argc > 6 && argv[6][0] != '\0') {
    counts.clear();
    // The step skips one comma after each number, so a non-number where a number is due, as in
    // 10,,20, ends in fail.
    for (const char* k = argv[6]; *k != '\0'; k += *k == ',' ? 1 : 0) {
      char* end = nullptr;
      // Counts below 1 are raised to 1.
      counts.push_back(std::max(1, static_cast<int>(std::strtol(k, &end, 10))));
      if (end == k) fail("COUNTS is a list such as 10000,100000");
      k = end;
    }
  }
  const std::string size = argc > 7 && argv[7][0] != '\0' ? argv[7] : "0x10";
  const int doors = std::atoi(size.c_str());
  const int themes = std::atoi(size.c_str() + size.find('x') + 1);
  const int caller_every_ms = argc > 8 ? std::max(0, std::atoi(argv[8])) : 0;
  // The baseline is not run here; the host only needs a program in bin/.
  const Host host = create_host(work, doors, themes, {gatetally, "", before, ""});
  struct Contender {
    std::string label;
    std::string path;
  };
  std::vector<Contender> contenders = {{"gatetally", program_path(host, Program::GATETALLY)}};
  if (!before.empty()) contenders.push_back({"before", program_path(host, Program::BEFORE)});
  // Each count is timed with long ids (95 bytes) and short ones (8 bytes).
  const int id_lengths[] = {95, 8};

  std::printf(
      "Folds on %d doors x %d themes: one /redraw folding N pending launches (%d different "
      "ids), %d rounds, the programs and the two kinds of id in turn.\n",
      doors, themes, MAX_TABLE_DOORS, rounds);
  if (caller_every_ms > 0) {
    std::printf(
        "A caller starts a counting run every %d ms while the /redraw runs; the launches "
        "counted include the callers'.\n",
        caller_every_ms);
  }
  std::printf("Load average at start: %s\n\n", load_average().c_str());
  std::printf(
      "| N | program | id bytes | run ms (median) | min ms | max ms | cpu ms (median) "
      "| counted | pending left | 95 / 8 bytes, run (pairs) | 95 / 8 bytes, cpu (pairs) "
      "| callers | caller p50 ms | caller max ms |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const int n : counts) {
    // Counts above 20000 get half the rounds, rounded up: 5 rounds become 3.
    const int n_rounds = n > 20000 ? std::max(1, (rounds + 1) / 2) : rounds;
    // [contender][kind of id]
    std::vector<std::vector<FoldSamples>> samples(contenders.size(), std::vector<FoldSamples>(2));
    for (int round = 0; round < n_rounds; ++round) {
      std::fprintf(stderr, "\rprocess_bench: N=%d, round %d of %d   ", n, round + 1, n_rounds);
      const std::size_t runs = contenders.size() * 2;
      for (std::size_t r = 0; r < runs; ++r) {
        // Shifts both the order of runs and the pairing of program with id length from round to
        // round. With two programs, round 0 runs (gatetally,95), (gatetally,8), (before,95),
        // (before,8); round 1 runs (gatetally,95), (before,8), (before,95), (gatetally,8).
        const std::size_t at = (r + static_cast<std::size_t>(round)) % runs;
        const std::size_t c = at / 2;
        const std::size_t kind = (at + static_cast<std::size_t>(round)) % 2;
        time_fold(host, contenders[c].path, n, id_lengths[kind], caller_every_ms, samples[c][kind]);
      }
    }
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      for (std::size_t kind = 0; kind < 2; ++kind) {
        const FoldSamples& f = samples[c][kind];
        // Widened to long long so that min_max can take it.
        std::vector<long long> pending(f.pending.begin(), f.pending.end());
        char ratio[64] = "| ";
        // The 95-over-8-byte ratios appear on the 95-byte row only; the 8-byte row leaves both
        // columns empty.
        if (kind == 0) {
          std::snprintf(ratio, sizeof ratio, "%.2f | %.2f",
                        median_ratio(f.wall_ms, samples[c][1].wall_ms),
                        median_ratio(f.cpu_ms, samples[c][1].cpu_ms));
        }
        // Fills the three caller columns when no caller ran.
        char callers[64] = "0 | | ";
        if (!f.caller_ms.empty()) {
          std::snprintf(callers, sizeof callers, "%zu | %.0f | %.0f", f.caller_ms.size(),
                        percentile(f.caller_ms, 0.5), percentile(f.caller_ms, 1.0));
        }
        std::printf("| %d | %s | %d | %.0f | %.0f | %.0f | %.0f | %s | %s | %s | %s |\n", n,
                    contenders[c].label.c_str(), id_lengths[kind], median(f.wall_ms),
                    *std::min_element(f.wall_ms.begin(), f.wall_ms.end()),
                    *std::max_element(f.wall_ms.begin(), f.wall_ms.end()), median(f.cpu_ms),
                    min_max(f.counted).c_str(), min_max(pending).c_str(), ratio, callers);
      }
    }
    // Extra rows of gatetally over before, one per id length, when both were run.
    if (contenders.size() > 1) {
      for (std::size_t kind = 0; kind < 2; ++kind) {
        std::printf(
            "| %d | gatetally / before | %d | %.2f (pairs) | | | %.2f (pairs) | | | | | | | |\n", n,
            id_lengths[kind], median_ratio(samples[0][kind].wall_ms, samples[1][kind].wall_ms),
            median_ratio(samples[0][kind].cpu_ms, samples[1][kind].cpu_ms));
      }
    }
    std::fflush(stdout);
  }
  std::fprintf(stderr, "\n");
  std::printf("\nLoad average at end: %s\n", load_average().c_str());
  clear_leftovers(host);
  return 0;
}

namespace {

// The calls of an `strace -c -f` summary by name, the sum under "total".
std::map<std::string, double> read_call_counts(const std::string& path) {
  std::string text;
  if (!read_file(path, &text)) fail("cannot read " + path);
  std::map<std::string, double> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    // "% time seconds usecs/call calls [errors] syscall"; the header and
    // the rules start with % and -.
    if (field.size() < 5 || field[0][0] == '%' || field[0][0] == '-') continue;
    // field[3] is the calls column whether or not the errors column is filled; += sums a name seen
    // on several lines, and the summary's last line lands under its label, total.
    calls[field.back()] += std::atof(field[3].c_str());
  }
  return calls;
}

// One `/redraw` of program under `strace -c -f`, its summary in trace.
std::map<std::string, double> trace_redraw(const std::string& program, const std::string& trace) {
  // -o puts the summary in trace, and -f counts the calls of every child too.
  const char* argv[] = {"strace",        "-c",      "-f",   "-o", trace.c_str(),
                        program.c_str(), "/redraw", nullptr};
  pid_t pid;
  // posix_spawnp looks strace up on PATH.
  if (posix_spawnp(&pid, "strace", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0) {
    fail("cannot start strace");
  }
  (void)finish(pid, "strace of " + program);
  return read_call_counts(trace);
}

}  // namespace

int run_fold_calls(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: process_bench foldcalls GATETALLY WORK_DIR [COUNT [BEFORE [ROUNDS]]]\n");
    return 2;
  }
  const std::string gatetally = argv[2];
  const std::string work = argv[3];
  // An empty COUNT also takes the default of 1000.
  const int count = std::max(1, argc > 4 && argv[4][0] != '\0' ? std::atoi(argv[4]) : 1000);
  const std::string before = argc > 5 ? argv[5] : "";
  const int rounds = std::max(1, argc > 6 ? std::atoi(argv[6]) : 3);
  const Host host = create_host(work, MAX_TABLE_DOORS, 10, {gatetally, "", before, ""});
  struct Contender {
    std::string label;
    std::string path;
  };
  std::vector<Contender> contenders = {{"gatetally", program_path(host, Program::GATETALLY)}};
  if (!before.empty()) contenders.push_back({"before", program_path(host, Program::BEFORE)});
  std::vector<std::string> ids;
  // The pending ids are the generated ids of every table door.
  for (int i = 0; i < MAX_TABLE_DOORS; ++i) ids.push_back(generated_door_id(i));
  const long long launches_before = launches_in(host.stats_input);
  const std::string pending = host.root + "/gatetally.pending";
  const std::string trace = work + "/fold.trace";

  std::printf(
      "System calls of a fold, strace -c -f (every call, failed ones included): one /redraw with "
      "%d launches of the table's doors pending, less one with none, per launch counted; %d "
      "doors x 10 themes, %d rounds.\n\n",
      count, MAX_TABLE_DOORS, rounds);
  std::printf(
      "| program | counted | calls, none pending | calls, %d pending | per launch "
      "| per launch, by call |\n|---|---:|---:|---:|---:|---|\n",
      count);
  double gatetally_per_launch = 0;
  for (const Contender& c : contenders) {
    std::vector<double> per_launch;
    std::vector<double> none_totals;
    std::vector<double> some_totals;
    std::map<std::string, double> extra;  // calls more than with none pending, all rounds
    long long counted = 0;
    // Each round traces a /redraw with nothing pending and then one with count launches pending,
    // so their difference is the cost of folding.
    for (int round = 0; round < rounds; ++round) {
      clear_leftovers(host);
      restore(host);
      const std::map<std::string, double> none = trace_redraw(c.path, trace);
      clear_leftovers(host);
      if (!write_pending_launches_of(pending, count, ids)) fail("cannot write " + pending);
      restore(host);
      std::map<std::string, double> some = trace_redraw(c.path, trace);
      const long long folded = launches_counted(host) - launches_before;
      // Stops before the division by folded below.
      if (folded <= 0) fail(c.label + " folded nothing");
      counted += folded;
      // Only calls seen in the loaded run are compared; a call made only with nothing pending is
      // not subtracted.
      for (const auto& call : some) {
        const auto was = none.find(call.first);
        extra[call.first] += call.second - (was == none.end() ? 0 : was->second);
      }
      // none is const, so its total is looked up with count and at; operator[] on some gives 0
      // when strace printed no total.
      none_totals.push_back(none.count("total") ? none.at("total") : 0);
      some_totals.push_back(some["total"]);
      // Example: 9000 calls with 1000 pending, 3000 with none and 1000 folded give 6.0 per launch,
      // just within the goal.
      per_launch.push_back((some_totals.back() - none_totals.back()) / static_cast<double>(folded));
    }
    std::vector<std::pair<double, std::string>> by_call;
    for (const auto& call : extra) {
      // Averaged over every launch of every round; calls under 0.05 per launch are left out of the
      // list.
      const double each = call.second / static_cast<double>(counted);
      if (call.first != "total" && each >= 0.05) by_call.push_back({each, call.first});
    }
    // Sorting through reverse iterators puts the largest counts first, equal counts by name
    // descending.
    std::sort(by_call.rbegin(), by_call.rend());
    std::string calls;
    for (const auto& call : by_call) {
      char text[64];
      std::snprintf(text, sizeof text, "%s%s %.1f", calls.empty() ? "" : ", ", call.second.c_str(),
                    call.first);
      calls += text;
    }
    // counted / rounds is the mean number of launches folded per round.
    std::printf("| %s | %lld | %.0f | %.0f | %.1f | %s |\n", c.label.c_str(), counted / rounds,
                median(none_totals), median(some_totals), median(per_launch), calls.c_str());
    // The goal is judged on gatetally, always the first contender.
    if (&c == &contenders[0]) gatetally_per_launch = median(per_launch);
  }
  clear_leftovers(host);
  std::printf(
      "\nAgainst the goal, for gatetally:\n\n- a fold within 6 system calls per launch: %s "
      "(%.1f)\n",
      gatetally_per_launch <= 6 ? "met" : "missed", gatetally_per_launch);
  return 0;
}
