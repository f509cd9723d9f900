// Bursts: K counting runs released at the same moment on one host, timed
// for gatetally (and an earlier version) against the two floors, each
// program's burst in turn:
//
//   ideal_log  every launch one synced record, its caller ending once the
//              record is durable; one save and one set of bulletins for
//              the whole burst, made by a fold that starts when the last
//              record is durable (ideal_log.cc);
//   floor_ip   one save and one set of bulletins per launch, each run
//              under the lock (baseline.cc).
//
// Per burst: each caller's time from the release to its exit; the time
// until the bulletins show the burst's last launch (read from every
// theme's narrow bulletin for gatetally; the fold's end for ideal_log, the
// last run's end for floor_ip, which write fixed bytes); the time until
// every process of the burst has ended, including any a run leaves behind
// (they are handed to this process and waited for); the launches counted
// then and those left pending.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/process_bench.h"
#include "bench/process_common.h"

namespace {

// How long processes a burst's runs left behind may outlive the last run.
constexpr double STRAGGLER_LIMIT_MS = 30000;

enum class Kind {
  COUNTER,    // gatetally or an earlier version: the bulletins tell when
  IDEAL_LOG,  // the fold after the last record
  FLOOR_IP,   // the last run's end
};

struct Contender {
  std::string label;
  std::string path;
  Kind kind;
};

struct BurstSamples {
  std::vector<double> wall_ms;    // until every process of the burst ended
  std::vector<double> shown_ms;   // until the last launch showed; bursts where it did
  std::vector<double> caller_ms;  // every caller of every burst
  int bursts = 0;
  long made = 0;
  long long counted = 0;
  long pending = 0;
};

// Forks a run of path with argument that waits until every write end of
// the gate pipe (gate[1] here, by the caller) is closed, then starts; with
// input >= 0, that pipe is its standard input. A gate of -1 holds nothing.
pid_t fork_held(const std::string& path, const std::string& argument, const int gate[2],
                int input) {
  const pid_t pid = fork();
  if (pid < 0) fail("cannot fork");
  if (pid != 0) return pid;
  sigprocmask(SIG_SETMASK, &program_signal_mask(), nullptr);
  if (gate[0] >= 0) {
    close(gate[1]);
    char byte;
    while (read(gate[0], &byte, 1) > 0) {
    }
  }
  if (input >= 0 && dup2(input, 0) != 0) _exit(126);
  const char* argv[] = {path.c_str(), argument.c_str(), nullptr};
  execv(path.c_str(), const_cast<char* const*>(argv));
  _exit(127);
}

// One burst of k runs of the contender. The runs are forked beforehand and
// held at a pipe until they are all there; closing the pipe releases them
// at once. Times run from the release; ends are taken as they come, and
// the bulletins are read between them, at least every millisecond.
void time_burst(const Host& host, const Contender& contender, int k, long long launches_before,
                BurstSamples& samples) {
  clear_leftovers(host);
  restore_with_bulletins(host);
  const std::vector<std::string> bulletins = narrow_bulletins(host);
  std::size_t bulletins_seen = 0;
  // ideal_log's fold is started first and waits at its standard input.
  int fold_gate = -1;
  pid_t fold = 0;
  if (contender.kind == Kind::IDEAL_LOG) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) fail("cannot make a pipe");
    const int no_gate[2] = {-1, -1};
    fold = fork_held(contender.path, "/redraw", no_gate, pipe_ends[0]);
    close(pipe_ends[0]);
    fold_gate = pipe_ends[1];
  }
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) fail("cannot make a pipe");
  std::vector<pid_t> callers;
  for (int i = 0; i < k; ++i)
    callers.push_back(fork_held(contender.path, counted_id(host, i), gate, -1));
  close(gate[0]);
  const double released = now_ms();
  close(gate[1]);

  int callers_left = k;
  double last_end = released;
  double shown = -1;
  for (;;) {
    const Ended ended = reap_child();
    if (ended.pid == 0) {
      if (callers_left == 0 && ended.at_ms - last_end > STRAGGLER_LIMIT_MS) {
        fail(contender.label + " left a process running " +
             std::to_string(STRAGGLER_LIMIT_MS / 1000) + " s after its burst");
      }
      if (contender.kind == Kind::COUNTER && shown < 0 &&
          bulletins_show(bulletins, launches_before + k, &bulletins_seen)) {
        shown = now_ms();
      }
      await_child(1);
      continue;
    }
    if (ended.pid < 0) break;  // no process of the burst is left
    if (!ended.ok) fail(contender.label + " did not end with status 0 in a burst");
    last_end = ended.at_ms;
    if (std::find(callers.begin(), callers.end(), ended.pid) != callers.end()) {
      samples.caller_ms.push_back(ended.at_ms - released);
      if (--callers_left == 0) {
        if (contender.kind == Kind::FLOOR_IP) shown = ended.at_ms;
        if (fold_gate >= 0) close(fold_gate);
      }
    } else if (ended.pid == fold) {
      shown = ended.at_ms;
    }
  }
  if (contender.kind == Kind::COUNTER && shown < 0 &&
      bulletins_show(bulletins, launches_before + k, &bulletins_seen)) {
    shown = last_end;
  }
  samples.wall_ms.push_back(last_end - released);
  if (shown >= 0) samples.shown_ms.push_back(shown - released);
  ++samples.bursts;
  samples.made += k;
  samples.counted += launches_counted(host) - launches_before;
  samples.pending += launches_pending(host.root + "/gatetally.pending");
}

std::string shown_text(const BurstSamples& b) {
  if (b.shown_ms.empty()) return "not shown";
  char text[64];
  if (static_cast<int>(b.shown_ms.size()) == b.bursts) {
    std::snprintf(text, sizeof text, "%.0f", median(b.shown_ms));
  } else {
    std::snprintf(text, sizeof text, "%.0f (%zu of %d bursts)", median(b.shown_ms),
                  b.shown_ms.size(), b.bursts);
  }
  return text;
}

std::string load_now() {
  const std::string load = load_average();
  return load.substr(0, load.find(' '));
}

std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A goal's verdict: "met" or "missed", with the figures it rests on.
void print_goal(const char* goal, bool met, const std::string& figures) {
  std::printf("- %s: %s (%s)\n", goal, met ? "met" : "missed", figures.c_str());
}

}  // namespace

int run_bursts(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(
        stderr,
        "usage: process_bench burst GATETALLY BASELINE WORK_DIR [ROUNDS [BEFORE [SIZE [KS]]]]\n");
    return 2;
  }
  const std::string gatetally = argv[2];
  const std::string baseline = argv[3];
  const std::string work = argv[4];
  const int rounds = std::max(1, argc > 5 ? std::atoi(argv[5]) : 9);
  const std::string before = argc > 6 ? argv[6] : "";
  const std::string size = argc > 7 && argv[7][0] != '\0' ? argv[7] : "2000x10";
  std::vector<int> bursts = {1, 8, 32, 64, 256, 1024};
  if (argc > 8 && argv[8][0] != '\0') {
    bursts.clear();
    for (const char* k = argv[8]; *k != '\0'; k += *k == ',' ? 1 : 0) {
      char* end = nullptr;
      bursts.push_back(std::max(1, static_cast<int>(std::strtol(k, &end, 10))));
      if (end == k) fail("KS is a list such as 8,16,32");
      k = end;
    }
  }
  const int doors = std::atoi(size.c_str());
  const int themes = std::atoi(size.c_str() + size.find('x') + 1);

  watch_children();
  const Host host =
      create_host(work, doors, themes, {gatetally, baseline, before, ideal_log_beside(baseline)});
  capture_payload(host, counted_id(host, 0), "count");
  capture_payload(host, "/redraw", "redraw");
  std::vector<Contender> contenders = {
      {"gatetally", program_path(host, Program::GATETALLY), Kind::COUNTER}};
  if (!before.empty())
    contenders.push_back({"before", program_path(host, Program::BEFORE), Kind::COUNTER});
  contenders.push_back({"ideal_log", program_path(host, Program::IDEAL_LOG), Kind::IDEAL_LOG});
  contenders.push_back({"floor_ip", program_path(host, Program::BASELINE), Kind::FLOOR_IP});
  const std::size_t ideal = contenders.size() - 2;
  const std::size_t floor_ip = contenders.size() - 1;
  const long long launches_before = launches_in(host.stats_input);

  std::printf(
      "Bursts on %d doors x %d themes: K counting runs released at once, %d rounds per K (a "
      "third of them above 64), the programs in turn.\n",
      doors, themes, rounds);
  std::printf("Load average at start: %s\n\n", load_average().c_str());
  std::printf(
      "| K | load | program | burst ms | x ideal_log | x floor_ip | caller p50 ms | caller p99 ms "
      "| p99 x ideal_log | caller max ms | last shown ms | made | counted | pending left |\n");
  std::printf("|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  // [K][contender]
  std::vector<std::vector<BurstSamples>> all;
  for (const int k : bursts) {
    const int k_rounds = k > 64 ? std::max(1, rounds / 3) : rounds;
    const std::string load = load_now();
    std::vector<BurstSamples> samples(contenders.size());
    // Warm-up, not kept: one burst of each.
    for (const Contender& c : contenders) {
      BurstSamples ignored;
      time_burst(host, c, k, launches_before, ignored);
    }
    for (int round = 0; round < k_rounds; ++round) {
      std::fprintf(stderr, "\rprocess_bench: K=%d, round %d of %d   ", k, round + 1, k_rounds);
      for (std::size_t n = 0; n < contenders.size(); ++n) {
        // Each round starts with the next program, so that each follows
        // every other in turn.
        const std::size_t i = (n + static_cast<std::size_t>(round)) % contenders.size();
        time_burst(host, contenders[i], k, launches_before, samples[i]);
      }
    }
    const double ideal_ms = median(samples[ideal].wall_ms);
    const double ideal_p99 = percentile(samples[ideal].caller_ms, 0.99);
    const double floor_ms = median(samples[floor_ip].wall_ms);
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const BurstSamples& b = samples[i];
      const double wall = median(b.wall_ms);
      const double p99 = percentile(b.caller_ms, 0.99);
      const bool counts = contenders[i].kind == Kind::COUNTER;
      std::printf(
          "| %d | %s | %s | %.0f | %.2f | %.2f | %.1f | %.1f | %.2f | %.1f | %s | %ld | %s | %s "
          "|\n",
          k, load.c_str(), contenders[i].label.c_str(), wall, wall / ideal_ms, wall / floor_ms,
          percentile(b.caller_ms, 0.5), p99, p99 / ideal_p99, percentile(b.caller_ms, 1.0),
          shown_text(b).c_str(), b.made, counts ? std::to_string(b.counted).c_str() : "-",
          counts ? std::to_string(b.pending).c_str() : "-");
      std::fflush(stdout);
    }
    all.push_back(samples);
  }
  std::fprintf(stderr, "\n");
  std::printf("\nLoad average at end: %s\n", load_average().c_str());

  std::printf("\nAgainst the goals, for %s:\n\n", contenders[0].label.c_str());
  // The goals speak of bursts of 8 to 64; other sizes are printed beside.
  std::string burst_figures;
  std::string p99_figures;
  std::string p99_others;
  std::string pending_figures;
  bool bursts_met = true;
  bool p99_met = true;
  bool pending_met = true;
  auto add = [](std::string& figures, const std::string& figure) {
    figures += (figures.empty() ? "" : ", ") + figure;
  };
  for (std::size_t at = 0; at < bursts.size(); ++at) {
    const std::vector<BurstSamples>& samples = all[at];
    const std::string k = "K=" + std::to_string(bursts[at]) + ": ";
    const double ratio = median(samples[0].wall_ms) / median(samples[ideal].wall_ms);
    const double p99 =
        percentile(samples[0].caller_ms, 0.99) / percentile(samples[ideal].caller_ms, 0.99);
    if (bursts[at] >= 8 && bursts[at] <= 64) {
      add(burst_figures, k + fixed(ratio));
      add(p99_figures, k + fixed(p99));
      bursts_met = bursts_met && ratio <= 1.2;
      p99_met = p99_met && p99 <= 1.3;
    } else {
      add(p99_others, k + fixed(p99));
    }
    if (bursts[at] >= 256) {
      add(pending_figures, k + std::to_string(samples[0].pending) + " left in " +
                               std::to_string(samples[0].bursts) + " bursts");
      pending_met = pending_met && samples[0].pending == 0;
    }
  }
  if (!burst_figures.empty()) {
    print_goal("bursts of 8-64 within 1.2x ideal_log's burst", bursts_met, burst_figures);
    print_goal("callers' p99 within 1.3x ideal_log's, bursts of 8-64", p99_met, p99_figures);
  }
  if (!p99_others.empty())
    std::printf("- callers' p99 over ideal_log's at other sizes: %s\n", p99_others.c_str());
  if (!pending_figures.empty()) {
    print_goal("nothing pending when the last run of a burst of 256 or more has ended", pending_met,
               pending_figures);
  }
  return 0;
}
