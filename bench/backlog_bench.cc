// Backlogs: how long launches kept pending in large numbers take to show in
// the bulletins, and what callers wait meanwhile. On 2000 doors and 10
// themes, the pending folder holds COUNT launches of the table's doors,
// written beforehand as runs keep them (the program's own encoder) and
// synced; then, per program and round:
//
//   one launch, then none: one counting run is started, and nothing
//     after it; the time until every theme's narrow bulletin shows every
//     launch (the backlog's and the run's own), read every 10 ms and given
//     up after LIMIT_S. A program that leaves the backlog to later runs
//     never shows it: "not within LIMIT_S s";
//   callers meanwhile: the same, and a counting run started every
//     CALLER_MS for the first CALLERS_S; each caller's wait from its start
//     to its exit, and the time until every launch shows;
//   one fold, for the bound of a caller's wait: a /redraw with FOLD
//     launches pending (the size of one fold), and a counting run with
//     nothing pending.
//
// Processes a run leaves behind are handed to this process and waited for
// before the next measurement.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/host_gen.h"
#include "bench/process_bench.h"
#include "bench/process_common.h"

namespace {

constexpr double BULLETIN_LOOK_MS = 10;
// How long processes a run left behind may go on after the measurement.
constexpr double STRAGGLER_LIMIT_MS = 30000;

struct Scenario {
  double limit_ms;
  int caller_every_ms;  // 0: no callers
  double callers_for_ms;
};

struct BacklogRun {
  double load;
  double first_wait_ms;           // the first counting run's
  std::vector<double> caller_ms;  // the callers after it
  double shown_ms;                // -1: not within the limit
  long made;
  long long counted;
  long pending;
};

// Waits until every process that is still running (a run's, or one a run
// left behind) has ended.
void await_everyone(const std::string& program, double since_ms) {
  for (;;) {
    const Ended ended = reap_child();
    if (ended.pid < 0) return;
    if (ended.pid > 0) {
      if (!ended.ok) fail(program + " did not end with status 0");
      continue;
    }
    if (ended.at_ms - since_ms > STRAGGLER_LIMIT_MS) fail(program + " left a process running");
    await_child(BULLETIN_LOOK_MS);
  }
}

// Fills the pending folder with n launches of ids, puts the table and its
// bulletins back, syncs; untimed.
void prepare(const Host& host, int n, const std::vector<std::string>& ids) {
  clear_leftovers(host);
  const std::string pending = host.root + "/gatetally.pending";
  if (n > 0 && !write_pending_launches_of(pending, n, ids)) fail("cannot write " + pending);
  restore_with_bulletins(host);
}

BacklogRun time_backlog(const Host& host, const std::string& program, int n,
                        const std::vector<std::string>& ids, const Scenario& scenario) {
  prepare(host, n, ids);
  const long long launches_before = launches_in(host.stats_input);
  const int callers = scenario.caller_every_ms > 0
                          ? static_cast<int>(scenario.callers_for_ms / scenario.caller_every_ms)
                          : 0;
  const long long shown_total = launches_before + n + 1 + callers;
  const std::vector<std::string> bulletins = narrow_bulletins(host);
  std::size_t seen = 0;
  BacklogRun run{std::atof(load_average().c_str()), -1, {}, -1, 1 + callers, 0, 0};
  struct Started {
    pid_t pid;
    double at_ms;
  };
  const double start_ms = now_ms();
  const pid_t first = start_watched(program, counted_id(host, 0));
  std::vector<Started> running = {{first, start_ms}};
  int started_callers = 0;
  double next_look_ms = start_ms;
  for (;;) {
    const double now = now_ms();
    if (started_callers < callers &&
        now >= start_ms + (started_callers + 1) * scenario.caller_every_ms) {
      running.push_back({start_watched(program, counted_id(host, 0)), now});
      ++started_callers;
    }
    const Ended ended = reap_child();
    if (ended.pid > 0) {
      if (!ended.ok) fail(program + " did not end with status 0");
      for (std::size_t i = 0; i < running.size(); ++i) {
        if (running[i].pid != ended.pid) continue;
        const double wait = ended.at_ms - running[i].at_ms;
        if (ended.pid == first) {
          run.first_wait_ms = wait;
        } else {
          run.caller_ms.push_back(wait);
        }
        running.erase(running.begin() + static_cast<long>(i));
        break;
      }
      continue;
    }
    if (run.shown_ms < 0 && now >= next_look_ms) {
      if (started_callers == callers && bulletins_show(bulletins, shown_total, &seen)) {
        run.shown_ms = now - start_ms;
      }
      next_look_ms = now + BULLETIN_LOOK_MS;
    }
    const bool over = run.shown_ms >= 0 || now - start_ms > scenario.limit_ms;
    if (over && started_callers == callers && running.empty()) break;
    if (now - start_ms > scenario.limit_ms + STRAGGLER_LIMIT_MS)
      fail(program + " runs did not end");
    await_child(1);
  }
  run.counted = launches_counted(host) - launches_before;
  run.pending = launches_pending(host.root + "/gatetally.pending");
  await_everyone(program, now_ms());
  return run;
}

// One run of program with argument on a prepared host: milliseconds from
// its start to its exit.
double time_one(const std::string& program, const std::string& argument) {
  const double start_ms = now_ms();
  const pid_t pid = start_watched(program, argument);
  (void)finish(pid, program);
  const double ms = now_ms() - start_ms;
  await_everyone(program, now_ms());
  return ms;
}

std::string seconds_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000);
  return text;
}

int number_or(int argc, char** argv, int at, int otherwise) {
  return argc > at && argv[at][0] != '\0' ? std::atoi(argv[at]) : otherwise;
}

}  // namespace

int run_backlog(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(
        stderr,
        "usage: process_bench backlog GATETALLY BASELINE WORK_DIR [ROUNDS [BEFORE [COUNT [LIMIT_S "
        "[CALLER_MS [CALLERS_S [FOLD]]]]]]]\n");
    return 2;
  }
  const std::string gatetally = argv[2];
  const std::string baseline = argv[3];
  const std::string work = argv[4];
  const int rounds = std::max(1, number_or(argc, argv, 5, 3));
  const std::string before = argc > 6 ? argv[6] : "";
  const int count = std::max(1, number_or(argc, argv, 7, 10000));
  const double limit_ms = std::max(1, number_or(argc, argv, 8, 20)) * 1000.0;
  const int caller_every_ms = std::max(1, number_or(argc, argv, 9, 100));
  const double callers_for_ms = std::max(0, number_or(argc, argv, 10, 3)) * 1000.0;
  const int fold = std::max(1, number_or(argc, argv, 11, 1024));

  watch_children();
  const Host host = create_host(work, MAX_TABLE_DOORS, 10, {gatetally, baseline, before, ""});
  capture_payload(host, "/redraw", "redraw");
  struct Contender {
    std::string label;
    std::string path;
  };
  std::vector<Contender> contenders = {{"gatetally", program_path(host, Program::GATETALLY)}};
  if (!before.empty()) contenders.push_back({"before", program_path(host, Program::BEFORE)});
  std::vector<std::string> ids;
  for (int i = 0; i < MAX_TABLE_DOORS; ++i) ids.push_back(generated_door_id(i));
  const Scenario alone = {limit_ms, 0, 0};
  const Scenario with_callers = {limit_ms, caller_every_ms, callers_for_ms};

  std::printf(
      "Backlogs on %d doors x 10 themes: %d launches of the table's doors pending, then one "
      "counting run (and none after it, or a caller every %d ms for %.0f s); the bulletins read "
      "every %.0f ms, given up after %.0f s. %d rounds, the programs in turn.\n",
      MAX_TABLE_DOORS, count, caller_every_ms, callers_for_ms / 1000, BULLETIN_LOOK_MS,
      limit_ms / 1000, rounds);
  std::printf("Load average at start: %s\n\n", load_average().c_str());
  std::printf(
      "| round | program | load | launches after the backlog | first run's wait ms "
      "| callers' p50 / p99 / max ms | every launch shown | counted / made at the end "
      "| pending left |\n");
  std::printf("|---:|---|---:|---|---:|---|---|---|---:|\n");
  // [contender]
  std::vector<std::vector<BacklogRun>> alone_runs(contenders.size());
  std::vector<std::vector<BacklogRun>> caller_runs(contenders.size());
  std::vector<std::vector<double>> fold_ms(contenders.size());
  std::vector<std::vector<double>> count_ms(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t n = 0; n < contenders.size(); ++n) {
      const std::size_t c = (n + static_cast<std::size_t>(round)) % contenders.size();
      const std::string& program = contenders[c].path;
      std::fprintf(stderr, "\rprocess_bench: round %d of %d, %s   ", round + 1, rounds,
                   contenders[c].label.c_str());
      prepare(host, 0, ids);
      count_ms[c].push_back(time_one(program, counted_id(host, 0)));
      prepare(host, fold, ids);
      fold_ms[c].push_back(time_one(program, "/redraw"));
      for (const bool callers : {false, true}) {
        const BacklogRun run =
            time_backlog(host, program, count, ids, callers ? with_callers : alone);
        (callers ? caller_runs : alone_runs)[c].push_back(run);
        char waits[96] = "";
        if (!run.caller_ms.empty()) {
          std::snprintf(waits, sizeof waits, "%.0f / %.0f / %.0f", percentile(run.caller_ms, 0.5),
                        percentile(run.caller_ms, 0.99), percentile(run.caller_ms, 1.0));
        }
        const std::string shown =
            run.shown_ms >= 0 ? seconds_text(run.shown_ms) : "not within " + seconds_text(limit_ms);
        std::printf("| %d | %s | %.1f | %s | %.0f | %s | %s | %lld / %lld | %ld |\n", round + 1,
                    contenders[c].label.c_str(), run.load,
                    callers ? ("1, then " + std::to_string(run.made - 1) + " callers").c_str()
                            : "1, then none",
                    run.first_wait_ms, waits, shown.c_str(), run.counted,
                    static_cast<long long>(count + run.made), run.pending);
        std::fflush(stdout);
      }
    }
  }
  std::fprintf(stderr, "\n");
  std::printf("\nLoad average at end: %s\n\n", load_average().c_str());
  std::printf(
      "| program | one fold of %d launches, ms (median) | one count, nothing pending, ms (median) "
      "|\n",
      fold);
  std::printf("|---|---:|---:|\n");
  for (std::size_t c = 0; c < contenders.size(); ++c) {
    std::printf("| %s | %.0f | %.0f |\n", contenders[c].label.c_str(), median(fold_ms[c]),
                median(count_ms[c]));
  }

  // The goals, for gatetally: every round of "one launch, then none"
  // shown within 10 s; no wait (the first run's or a caller's) longer than
  // one fold and one count of this session.
  std::string shown_figures;
  bool shown_met = true;
  double longest_wait_ms = 0;
  for (const std::vector<BacklogRun>* runs : {&alone_runs[0], &caller_runs[0]}) {
    for (const BacklogRun& run : *runs) {
      longest_wait_ms = std::max(longest_wait_ms, run.first_wait_ms);
      for (const double wait : run.caller_ms) longest_wait_ms = std::max(longest_wait_ms, wait);
    }
  }
  for (const BacklogRun& run : alone_runs[0]) {
    shown_figures +=
        (shown_figures.empty() ? "" : ", ") +
        (run.shown_ms >= 0 ? seconds_text(run.shown_ms) : "not within " + seconds_text(limit_ms));
    shown_met = shown_met && run.shown_ms >= 0 && run.shown_ms <= 10000;
  }
  const double bound_ms = median(fold_ms[0]) + median(count_ms[0]);
  std::printf("\nAgainst the goals, for gatetally:\n\n");
  std::printf(
      "- a backlog of %d shows in the bulletins within 10 s with no further launch: %s (%s)\n",
      count, shown_met ? "met" : "missed", shown_figures.c_str());
  std::printf(
      "- no run waits longer than one fold of %d and one count meanwhile: %s (longest wait "
      "%.0f ms, against %.0f ms)\n",
      fold, longest_wait_ms <= bound_ms ? "met" : "missed", longest_wait_ms, bound_ms);
  return 0;
}
