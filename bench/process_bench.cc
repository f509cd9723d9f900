// Whole runs of gatetally against the baseline program, on generated hosts
// of every size: a counting run and a redraw per size, and batches of
// parallel counting runs. The two programs are timed in alternation
// (A B A B ...) on the same host so that drift of a shared machine falls on
// both alike; the table printed is the median of each, and their ratio.
//
//   process_bench GATETALLY BASELINE WORK_DIR [PAIRS [PARALLEL_PAIRS [SIZES [BEFORE]]]]
//   process_bench burst GATETALLY BASELINE WORK_DIR [ROUNDS [BEFORE [SIZE [KS]]]]
//   process_bench fold GATETALLY WORK_DIR [ROUNDS [BEFORE [COUNTS [SIZE [CALLER_MS]]]]]
//   process_bench host GATETALLY BASELINE WORK_DIR SIZE [BEFORE]
//   process_bench count GATETALLY BASELINE WORK_DIR [PAIRS [BEFORE [THEMES]]]
//   process_bench foldcalls GATETALLY WORK_DIR [COUNT [BEFORE [ROUNDS]]]
//   process_bench backlog GATETALLY BASELINE WORK_DIR [ROUNDS [BEFORE [COUNT [LIMIT_S
//                 [CALLER_MS [CALLERS_S [FOLD]]]]]]]
//
// SIZES limits the hosts to a list such as "2000x10,2000x100" (doors x
// themes); by default every size is measured. PARALLEL_PAIRS 0 leaves the
// parallel batches out. BEFORE, another gatetally program (an earlier
// version), is then timed in the same rounds, the three programs in turn,
// and its ratio to the baseline printed beside gatetally's.
//
// The second form times bursts: K counting runs released at the same
// moment (K = 1, 8, 32, 64, 256, 1024, or the list KS) on a host of 2000
// doors and 10 themes (or SIZE, such as "2000x100"), against the same
// burst of the two floors, ideal_log (gatetally_ideal_log beside BASELINE)
// and floor_ip (BASELINE), and of BEFORE, another gatetally program (an
// earlier version), when it is given; the programs take turns burst by
// burst. Per K and program: the median time until every process of a
// burst has ended, each caller's time from the release to its exit (p50,
// p99, max over every caller of every round), the time until the
// bulletins show the burst's last launch, the launches made and counted,
// and the pending launches left when the burst is over; then the goals
// (burst_bench.cc).
//
// The third form times folds: a pending folder of N launches (N = 10000
// and 100000, or the list COUNTS), written beforehand by
// write_pending_launches, is folded by one `/redraw` on a host that starts
// with no doors (10 themes, or SIZE such as "0x1"). Each N is made twice,
// with ids of 95 bytes that share their first 87 and with ids of 8 bytes,
// 2000 different ids each time (a table's most). Per program, N and kind
// of id: the median wall time of that run, which holds the run lock from
// its start to its end, its processor time (user and system, less hurt by
// a busy machine than the wall time), the launches it counted (the statistics file's
// launches column) and the launches left pending.
//
// The fourth form only makes a host of SIZE in WORK_DIR (the programs in
// bin/ and bin-before/, the generated statistics file, the floors' bytes)
// and prints its root and a door it counts, for counting system calls by
// hand.
//
// The fifth form times one counting run at a time on 2000 doors with 1, 10
// and 100 themes (or the list THEMES), as the whole runs do, against
// floor_ip (BASELINE), and gives the goal's verdict.
//
// The sixth form counts the system calls of a fold under strace -c -f:
// one /redraw with COUNT (1000) launches of the table's doors pending, less
// one with none pending, per launch counted, on 2000 doors and 10 themes
// (fold_bench.cc).
//
// The seventh form times backlogs: COUNT (10,000) launches pending, then
// one counting run and none after it, or callers every CALLER_MS (100) for
// CALLERS_S (3) seconds: how long until the bulletins show them all (given
// up after LIMIT_S, 20 s), what the runs wait meanwhile, and a fold of
// FOLD (1,024) launches for the bound of a wait (backlog_bench.cc).
//
// Before every timed run (untimed) the statistics file is restored to the
// host's generated table and the file system is synced, so each run starts
// from the same table with no writes of an earlier run still pending: the
// state of a host where doors start minutes apart.
//
// Beside the times: the page faults of every timed run (ru_minflt from
// wait4; for a batch, per run) and, in an untimed pass of its own, the peak
// resident memory of one counting run and one redraw per host. The peak
// is read from /proc at the run's exit, under ptrace: ru_maxrss cannot be
// used, because a process started with vfork or fork inherits the peak of
// the program that started it.

#include "bench/process_bench.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/host_gen.h"
#include "bench/process_common.h"

extern char** environ;

namespace {

struct Samples {
  std::vector<double> gatetally_ms;
  std::vector<double> baseline_ms;
  std::vector<double> before_ms;  // only when an earlier version is measured too
  std::vector<double> gatetally_faults;  // per run
  std::vector<double> baseline_faults;
  std::vector<double> before_faults;
};

// Milliseconds from starting `arguments.size()` runs at once until the
// last of them has ended; *faults gets the page faults per run.
double time_runs(const std::string& path, const std::vector<std::string>& arguments,
                 double* faults) {
  std::vector<pid_t> pids;
  const double start_ms = now_ms();
  for (const std::string& argument : arguments) pids.push_back(start(path, argument));
  long total_faults = 0;
  for (const pid_t pid : pids) total_faults += finish(pid, path);
  const double ms = now_ms() - start_ms;
  *faults = static_cast<double>(total_faults) / static_cast<double>(arguments.size());
  return ms;
}

// Peak resident memory (KiB) of one run of path with argument: the run is
// stopped under ptrace as it exits, while its memory is still there, and
// its VmHWM read from /proc.
long peak_resident_kib(const std::string& path, const std::string& argument) {
  const pid_t pid = fork();
  if (pid < 0) fail("cannot fork");
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    const char* argv[] = {path.c_str(), argument.c_str(), nullptr};
    execve(path.c_str(), const_cast<char* const*>(argv), environ);
    _exit(127);
  }
  int status = 0;
  // The first stop is the exec; from there on, stop again at the exit.
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) fail("cannot trace " + path);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  long peak = -1;
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::string text;
      if (read_file("/proc/" + std::to_string(pid) + "/status", &text)) {
        const std::size_t at = text.find("VmHWM:");
        if (at != std::string::npos) peak = std::atol(text.c_str() + at + 6);
      }
    }
    // Signals other than the trace stops go on to the program.
    const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || peak < 0) {
    fail(path + " did not end with status 0 under ptrace");
  }
  return peak;
}

// Bytes a run writes into the host: the statistics file (counting runs)
// and three bulletins per theme.
long bytes_written(const Host& host, const std::string& name) {
  std::string payload;
  if (!read_file(host.root + "/bin/baseline_" + name + ".dat", &payload)) return 0;
  long size[5] = {0, 0, 0, 0, 0};
  std::sscanf(payload.c_str(), "%ld %ld %ld %ld %ld", &size[0], &size[1], &size[2], &size[3],
              &size[4]);
  long total = std::max(size[0], 0L);
  for (const std::string& theme : generate_theme_names(host.themes)) {
    const int wide = is_spanish_name(theme) && size[3] >= 0 ? 3 : 1;
    total += 2 * std::max(size[wide], 0L) + std::max(size[wide + 1], 0L);
  }
  return total;
}

// One measured case: a kind of run on one host, and its timings.
struct Case {
  const Host* host;
  std::string label;
  bool redraw;
  int parallel;  // runs started at once
  int pairs;
  Samples samples;
  long gatetally_peak_kib;  // single runs only; -1 for batches
  long baseline_peak_kib;
};

// Times each program once on the case's host, one after the other: the
// two (or, with an earlier version, three) programs in turn, starting with
// the program `first` names, so that over the rounds each follows every
// other alike.
void measure_pair(Case& c, int first, bool keep, bool with_before) {
  std::vector<std::string> arguments;
  for (int i = 0; i < c.parallel; ++i) arguments.push_back(c.redraw ? "/redraw" : counted_id(*c.host, i));
  std::vector<Program> programs = {Program::GATETALLY, Program::BASELINE};
  if (with_before) programs.push_back(Program::BEFORE);
  for (std::size_t n = 0; n < programs.size(); ++n) {
    const Program program = programs[(n + static_cast<std::size_t>(first)) % programs.size()];
    restore(*c.host);
    double faults = 0;
    const double ms = time_runs(program_path(*c.host, program), arguments, &faults);
    if (!keep) continue;
    switch (program) {
      case Program::GATETALLY:
        c.samples.gatetally_ms.push_back(ms);
        c.samples.gatetally_faults.push_back(faults);
        break;
      case Program::BASELINE:
        c.samples.baseline_ms.push_back(ms);
        c.samples.baseline_faults.push_back(faults);
        break;
      case Program::BEFORE:
        c.samples.before_ms.push_back(ms);
        c.samples.before_faults.push_back(faults);
        break;
      case Program::IDEAL_LOG:  // not among the whole runs' programs
        break;
    }
  }
}

// The peak resident memory of each program on a single-run case, the
// median of three runs (untimed).
void measure_peaks(Case& c) {
  c.gatetally_peak_kib = c.baseline_peak_kib = -1;
  if (c.parallel != 1) return;
  const std::string argument = c.redraw ? "/redraw" : counted_id(*c.host, 0);
  for (const Program program : {Program::GATETALLY, Program::BASELINE}) {
    std::vector<double> peaks;
    for (int i = 0; i < 3; ++i) {
      restore(*c.host);
      peaks.push_back(static_cast<double>(peak_resident_kib(program_path(*c.host, program), argument)));
    }
    (program == Program::GATETALLY ? c.gatetally_peak_kib : c.baseline_peak_kib) =
        static_cast<long>(median(peaks));
  }
}

struct Row {
  int doors;
  int themes;
  std::string run;
  long bytes;
  double gatetally_ms;
  double baseline_ms;
  double gatetally_faults;
  double baseline_faults;
  long gatetally_peak_kib;
  long baseline_peak_kib;
  double before_ms;  // negative when no earlier version is measured
  double before_faults;
  double gatetally_pair_ratio;  // median over the rounds of each round's ratio to the baseline
  double before_pair_ratio;
};

std::string peak_text(long kib) { return kib < 0 ? "" : std::to_string(kib); }

void print_row(const Row& row) {
  std::printf("| %5d | %4d | %-17s | %7.1f | %9.3f | %9.3f | %5.2f | %5.0f | %5.0f | %5s | %5s |",
              row.doors, row.themes, row.run.c_str(), static_cast<double>(row.bytes) / 1024.0,
              row.gatetally_ms, row.baseline_ms, row.gatetally_ms / row.baseline_ms,
              row.gatetally_faults, row.baseline_faults, peak_text(row.gatetally_peak_kib).c_str(),
              peak_text(row.baseline_peak_kib).c_str());
  if (row.before_ms >= 0) {
    std::printf(" %9.3f | %5.2f | %5.0f | %5.2f | %5.2f |", row.before_ms, row.before_ms / row.baseline_ms,
                row.before_faults, row.gatetally_pair_ratio, row.before_pair_ratio);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Extra cost of one more theme (from 10 to 100 themes) and of 1000 more
// doors (from 200 to 2000), for each program.
void print_growth(const std::vector<Row>& rows, const std::string& run) {
  auto find = [&](int doors, int themes) -> const Row* {
    for (const Row& row : rows) {
      if (row.doors == doors && row.themes == themes && row.run == run) return &row;
    }
    return nullptr;
  };
  std::printf("\n%s: extra cost per theme (10 -> 100 themes) and per 1000 doors (200 -> 2000)\n\n",
              run.c_str());
  std::printf("| step | at | gatetally us | baseline us | ratio |\n|---|---|---:|---:|---:|\n");
  for (const int doors : {0, 200, 2000}) {
    const Row* few = find(doors, 10);
    const Row* many = find(doors, 100);
    if (few == nullptr || many == nullptr) continue;
    const double g = (many->gatetally_ms - few->gatetally_ms) / 90 * 1000;
    const double b = (many->baseline_ms - few->baseline_ms) / 90 * 1000;
    std::printf("| +1 theme | %d doors | %.1f | %.1f | %.2f |\n", doors, g, b, g / b);
  }
  for (const int themes : {1, 10, 100}) {
    const Row* few = find(200, themes);
    const Row* many = find(2000, themes);
    if (few == nullptr || many == nullptr) continue;
    const double g = (many->gatetally_ms - few->gatetally_ms) / 1.8 * 1000;
    const double b = (many->baseline_ms - few->baseline_ms) / 1.8 * 1000;
    std::printf("| +1000 doors | %d themes | %.1f | %.1f | %.2f |\n", themes, g, b, g / b);
  }
}

int make_host(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: process_bench host GATETALLY BASELINE WORK_DIR SIZE [BEFORE]\n");
    return 2;
  }
  const std::string size = argv[5];
  const Host host =
      create_host(argv[4], std::atoi(size.c_str()), std::atoi(size.c_str() + size.find('x') + 1),
                  {argv[2], argv[3], argc > 6 ? argv[6] : "", ideal_log_beside(argv[3])});
  capture_payload(host, counted_id(host, 0), "count");
  capture_payload(host, "/redraw", "redraw");
  restore(host);
  std::printf("%s %s\n", host.root.c_str(), counted_id(host, 0).c_str());
  return 0;
}

}  // namespace

int run_counts(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(
        stderr,
        "usage: process_bench count GATETALLY BASELINE WORK_DIR [PAIRS [BEFORE [THEMES]]]\n");
    return 2;
  }
  const std::string gatetally = argv[2];
  const std::string baseline = argv[3];
  const std::string work = argv[4];
  const int pairs = std::max(1, argc > 5 ? std::atoi(argv[5]) : 31);
  const std::string before = argc > 6 ? argv[6] : "";
  const bool with_before = !before.empty();
  std::vector<int> theme_counts = {1, 10, 100};
  if (argc > 7 && argv[7][0] != '\0') {
    theme_counts.clear();
    for (const char* t = argv[7]; *t != '\0'; t += *t == ',' ? 1 : 0) {
      char* end = nullptr;
      theme_counts.push_back(std::max(1, static_cast<int>(std::strtol(t, &end, 10))));
      if (end == t) fail("THEMES is a list such as 1,10,100");
      t = end;
    }
  }
  std::vector<Host> hosts;
  for (const int themes : theme_counts) {
    hosts.push_back(create_host(work, MAX_TABLE_DOORS, themes, {gatetally, baseline, before, ""}));
    capture_payload(hosts.back(), counted_id(hosts.back(), 0), "count");
  }
  std::vector<Case> cases;
  for (const Host& host : hosts) cases.push_back({&host, "count", false, 1, pairs, {}, -1, -1});
  // As the whole runs: every case once a round, the programs in turn,
  // round -1 a warm-up; the load is read at every round.
  std::vector<double> loads;
  for (int round = -1; round < pairs; ++round) {
    std::fprintf(stderr, "\rprocess_bench: round %d of %d", round + 1, pairs);
    loads.push_back(std::atof(load_average().c_str()));
    for (Case& c : cases)
      measure_pair(c, (round + 6) % (with_before ? 3 : 2), round >= 0, with_before);
  }
  std::fprintf(stderr, "\n");

  std::printf(
      "One counting run at a time on %d doors, %d rounds of the programs in turn; ratios are "
      "the median of each round's ratio to floor_ip (the baseline), the ratio of the medians "
      "in brackets.\n",
      MAX_TABLE_DOORS, pairs);
  std::printf("Load average (1 minute) over the rounds: median %.1f, %.1f to %.1f.\n\n",
              median(loads), *std::min_element(loads.begin(), loads.end()),
              *std::max_element(loads.begin(), loads.end()));
  std::printf("| themes | gatetally ms | floor_ip ms | x floor_ip | goal |%s\n",
              with_before ? " before ms | before x floor_ip |" : "");
  std::printf("|---:|---:|---:|---:|---:|%s\n", with_before ? "---:|---:|" : "");
  std::string figures;
  bool met = true;
  for (const Case& c : cases) {
    const double goal = c.host->themes >= 100 ? 1.05 : 1.15;
    const double ratio = median_ratio(c.samples.gatetally_ms, c.samples.baseline_ms);
    const double gatetally_ms = median(c.samples.gatetally_ms);
    const double floor_ms = median(c.samples.baseline_ms);
    std::printf("| %d | %.2f | %.2f | %.2f (%.2f) | %.2f |", c.host->themes, gatetally_ms, floor_ms,
                ratio, gatetally_ms / floor_ms, goal);
    if (with_before) {
      std::printf(" %.2f | %.2f (%.2f) |", median(c.samples.before_ms),
                  median_ratio(c.samples.before_ms, c.samples.baseline_ms),
                  median(c.samples.before_ms) / floor_ms);
    }
    std::printf("\n");
    char figure[64];
    std::snprintf(figure, sizeof figure, "%s%d themes: %.2f", figures.empty() ? "" : ", ",
                  c.host->themes, ratio);
    figures += figure;
    met = met && ratio <= goal;
  }
  std::printf("\nLoad average at end: %s\n", load_average().c_str());
  std::printf(
      "\nAgainst the goal, for gatetally:\n\n- one count within 1.15x floor_ip at 1 and 10 themes, "
      "1.05x at 100: %s (%s)\n",
      met ? "met" : "missed", figures.c_str());
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "burst") return run_bursts(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "fold") return run_folds(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "host") return make_host(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "count") return run_counts(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "foldcalls") return run_fold_calls(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "backlog") return run_backlog(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: process_bench GATETALLY BASELINE WORK_DIR [PAIRS [PARALLEL_PAIRS [SIZES [BEFORE]]]]\n");
    return 2;
  }
  const std::string gatetally = argv[1];
  const std::string baseline = argv[2];
  const std::string work = argv[3];
  const int pairs = std::max(1, argc > 4 ? std::atoi(argv[4]) : 31);
  // 0 parallel pairs leaves the batches out.
  const int parallel_pairs = std::max(0, argc > 5 ? std::atoi(argv[5]) : 9);
  const std::string sizes = argc > 6 && argv[6][0] != '\0' ? "," + std::string(argv[6]) + "," : "";
  const std::string before = argc > 7 ? argv[7] : "";
  const bool with_before = !before.empty();

  std::printf("Whole runs, median of %d interleaved pairs (parallel batches: %d pairs).\n",
              pairs, parallel_pairs);
  std::printf("Load average at start: %s\n\n", load_average().c_str());
  std::printf("Page faults: median per run; peak: resident KiB, median of 3 untimed single runs.\n\n");
  if (with_before) {
    std::printf("The earlier version (before) runs in the same rounds, the three programs in turn; "
                "\"pairs\" ratios are the median of each round's ratio to the baseline.\n\n");
  }
  std::printf("| doors | themes | run | KiB written | gatetally ms | baseline ms | ratio "
              "| gatetally faults | baseline faults | gatetally peak KiB | baseline peak KiB |%s\n",
              with_before ? " before ms | before ratio | before faults | gatetally/baseline pairs "
                            "| before/baseline pairs |"
                          : "");
  std::printf("|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|%s\n",
              with_before ? "---:|---:|---:|---:|---:|" : "");

  // Every host first, then rounds over all cases, so that every case is
  // sampled across the whole session and a busy minute on the machine
  // does not land on one size only. Within a round each case times the
  // programs back to back, each round starting with the next of them
  // (gatetally, baseline, before); round -1 warms up and is not kept.
  std::vector<Host> hosts;
  for (const int doors : {0, 200, 2000}) {
    for (const int themes : {1, 10, 100}) {
      const std::string size = "," + std::to_string(doors) + "x" + std::to_string(themes) + ",";
      if (!sizes.empty() && sizes.find(size) == std::string::npos) continue;
      hosts.push_back(create_host(work, doors, themes, {gatetally, baseline, before, ""}));
      capture_payload(hosts.back(), counted_id(hosts.back(), 0), "count");
      capture_payload(hosts.back(), "/redraw", "redraw");
    }
  }
  std::vector<Case> cases;
  for (const Host& host : hosts) {
    cases.push_back({&host, "count", false, 1, pairs, {}, -1, -1});
    cases.push_back({&host, "redraw", true, 1, pairs, {}, -1, -1});
    if (parallel_pairs > 0 && (host.themes == 10 || (host.doors == 2000 && host.themes == 100))) {
      cases.push_back({&host, "8 counts at once", false, 8, parallel_pairs, {}, -1, -1});
      cases.push_back({&host, "32 counts at once", false, 32, parallel_pairs, {}, -1, -1});
    }
  }
  for (Case& c : cases) measure_peaks(c);
  const int rounds = std::max(pairs, parallel_pairs);
  for (int round = -1; round < rounds; ++round) {
    std::fprintf(stderr, "\rprocess_bench: round %d of %d", round + 1, rounds);
    for (Case& c : cases) {
      if (round < c.pairs) measure_pair(c, (round + 6) % (with_before ? 3 : 2), round >= 0, with_before);
    }
  }
  std::fprintf(stderr, "\n");

  std::vector<Row> rows;
  for (const Case& c : cases) {
    const long bytes = bytes_written(*c.host, c.redraw ? "redraw" : "count") * c.parallel;
    rows.push_back({c.host->doors, c.host->themes, c.label, bytes, median(c.samples.gatetally_ms),
                    median(c.samples.baseline_ms), median(c.samples.gatetally_faults),
                    median(c.samples.baseline_faults), c.gatetally_peak_kib, c.baseline_peak_kib,
                    with_before ? median(c.samples.before_ms) : -1,
                    with_before ? median(c.samples.before_faults) : -1,
                    median_ratio(c.samples.gatetally_ms, c.samples.baseline_ms),
                    median_ratio(c.samples.before_ms, c.samples.baseline_ms)});
    print_row(rows.back());
  }
  print_growth(rows, "count");
  print_growth(rows, "redraw");
  std::printf("\nLoad average at end: %s\n", load_average().c_str());
  return 0;
}
