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
//
// SIZES limits the hosts to a list such as "2000x10,2000x100" (doors x
// themes); by default every size is measured. PARALLEL_PAIRS 0 leaves the
// parallel batches out. BEFORE, another gatetally program (an earlier
// version), is then timed in the same rounds, the three programs in turn,
// and its ratio to the baseline printed beside gatetally's.
//
// The second form times bursts: K counting runs released at the same
// moment (K = 8, 16, 32, 64, 256, 1024, or the list KS) on a host of 2000
// doors and 10 themes (or SIZE, such as "2000x100"), against the same
// burst of the baseline,
// and of BEFORE, another gatetally program (an earlier version), when it
// is given; the programs take turns burst by burst. Per K and program: the
// median wall time of a burst, each caller's time from the release to its
// exit (p50, p95, max over every caller of every round), the launches
// made and counted, and the pending launches left when the burst is over.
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
// bin/ and bin-before/, the generated statistics file) and prints its
// root, for counting system calls by hand.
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

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/host_gen.h"

extern char** environ;

// The most doors a table holds (the product's MAX_DOORS).
constexpr int MAX_TABLE_DOORS = 2000;

namespace {

struct Host {
  std::string root;
  std::string stats_input;  // the generated statistics file
  int doors;
  int themes;
  std::string first_english;
  std::string first_spanish;  // empty when no theme is Spanish
};

enum class Program { GATETALLY, BASELINE, BEFORE };

struct Samples {
  std::vector<double> gatetally_ms;
  std::vector<double> baseline_ms;
  std::vector<double> before_ms;  // only when an earlier version is measured too
  std::vector<double> gatetally_faults;  // per run
  std::vector<double> baseline_faults;
  std::vector<double> before_faults;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "process_bench: %s\n", what.c_str());
  std::exit(1);
}

double now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The earlier version lives in a folder of its own one level below the
// root, so that it finds the host from its own path as gatetally does.
std::string program_path(const Host& host, Program program) {
  switch (program) {
    case Program::GATETALLY: return host.root + "/bin/gatetally";
    case Program::BASELINE: return host.root + "/bin/baseline";
    case Program::BEFORE: break;
  }
  return host.root + "/bin-before/gatetally";
}

void install(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!read_file(from, &bytes) || !write_file(to, bytes) || chmod(to.c_str(), 0755) != 0) {
    fail("cannot install " + from + " as " + to);
  }
}

bool is_spanish_name(const std::string& name) {
  auto starts = [&](const char* prefix) {
    const std::string p = prefix;
    if (name.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if ((name[i] | 0x20) != p[i]) return false;
    }
    return true;
  };
  return starts("span") || starts("es");
}

Host create_host(const std::string& work, int doors, int themes, const std::string& gatetally,
                 const std::string& baseline, const std::string& before = "") {
  Host host;
  host.root = work + "/host-" + std::to_string(doors) + "-" + std::to_string(themes);
  host.doors = doors;
  host.themes = themes;
  host.stats_input = generate_stats_csv(doors);
  if (mkdir(host.root.c_str(), 0777) != 0 || mkdir((host.root + "/bin").c_str(), 0777) != 0) {
    fail("cannot create " + host.root);
  }
  install(gatetally, program_path(host, Program::GATETALLY));
  install(baseline, program_path(host, Program::BASELINE));
  if (!before.empty()) {
    if (mkdir((host.root + "/bin-before").c_str(), 0777) != 0) fail("cannot create bin-before");
    install(before, program_path(host, Program::BEFORE));
  }
  const std::vector<std::string> names = generate_theme_names(themes);
  if (!create_themes(host.root, names)) fail("cannot create the themes of " + host.root);
  for (const std::string& name : names) {
    if (is_spanish_name(name) && host.first_spanish.empty()) host.first_spanish = name;
    if (!is_spanish_name(name) && host.first_english.empty()) host.first_english = name;
  }
  return host;
}

// Puts the generated statistics file back and syncs, outside the timing.
void restore(const Host& host) {
  if (!write_file(host.root + "/gatetally.csv", host.stats_input)) fail("cannot restore " + host.root);
  const int fd = open(host.root.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || syncfs(fd) != 0) fail("cannot sync " + host.root);
  close(fd);
}

pid_t start(const std::string& path, const std::string& argument) {
  const char* argv[] = {path.c_str(), argument.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    fail("cannot start " + path);
  }
  return pid;
}

// Waits for the run to end with status 0 and returns its minor page faults.
long finish(pid_t pid, const std::string& path) {
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(path + " did not end with status 0");
  }
  return usage.ru_minflt;
}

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

std::string counted_id(const Host& host, int launch) {
  if (host.doors == 0) return "NEWDOOR" + std::to_string(launch);
  return generated_door_id((host.doors / 2 + launch * 7) % host.doors);
}

// Runs gatetally once with argument and keeps what it wrote, for the
// baseline to write the same bytes (see baseline.cc for the layout).
void capture_payload(const Host& host, const std::string& argument, const std::string& name) {
  restore(host);
  (void)finish(start(program_path(host, Program::GATETALLY), argument), "gatetally");
  const std::string text = host.root + "/themes/";
  const std::string files[] = {
      argument == "/redraw" ? "" : host.root + "/gatetally.csv",
      text + host.first_english + "/text/gatetally.ans",
      text + host.first_english + "/text/gatetally.c40.ans",
      host.first_spanish.empty() ? "" : text + host.first_spanish + "/text/gatetally.ans",
      host.first_spanish.empty() ? "" : text + host.first_spanish + "/text/gatetally.c40.ans",
  };
  std::string sizes;
  std::string bytes;
  for (const std::string& file : files) {
    std::string piece;
    const bool written = !file.empty() && read_file(file, &piece);
    sizes += (sizes.empty() ? "" : " ") + (written ? std::to_string(piece.size()) : "-1");
    bytes += piece;
  }
  if (!write_file(host.root + "/bin/baseline_" + name + ".dat", sizes + "\n" + bytes)) {
    fail("cannot write the baseline's bytes for " + host.root);
  }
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

std::string load_average() {
  std::string text;
  if (!read_file("/proc/loadavg", &text)) return "unknown";
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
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

// The median of a[i] / b[i]: the ratio of the two runs of each round.
double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return ratios.empty() ? -1 : median(ratios);
}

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

// --- Bursts

// The sum of the launches column of a statistics file as gatetally writes
// it (quoted fields may hold commas and doubled quotes).
long long launches_in(const std::string& csv) {
  long long total = 0;
  std::size_t at = csv.find('\n');  // past the header
  while (at != std::string::npos && at + 1 < csv.size()) {
    std::size_t i = at + 1;
    int field = 0;
    std::string value;
    bool quoted = false;
    for (; i < csv.size() && (quoted || (csv[i] != '\n' && csv[i] != '\r')); ++i) {
      const char c = csv[i];
      if (quoted) {
        if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
          ++i;
        } else if (c == '"') {
          quoted = false;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        if (field == 3) total += std::atoll(value.c_str());
        ++field;
        value.clear();
      } else if (field == 3) {
        value += c;
      }
    }
    at = csv.find('\n', i);
  }
  return total;
}

long files_in(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return 0;
  long files = 0;
  while (const struct dirent* entry = readdir(listing)) files += entry->d_name[0] != '.';
  closedir(listing);
  return files;
}

// Empties the pending folder and removes a lock file a killed burst left.
void clear_leftovers(const Host& host) {
  const std::string pending = host.root + "/gatetally.pending";
  if (DIR* listing = opendir(pending.c_str())) {
    while (const struct dirent* entry = readdir(listing)) {
      if (entry->d_name[0] != '.') unlink((pending + "/" + entry->d_name).c_str());
    }
    closedir(listing);
    rmdir(pending.c_str());
  }
  unlink((host.root + "/gatetally.lck").c_str());
}

struct BurstSamples {
  std::vector<double> wall_ms;
  std::vector<double> caller_ms;
  long made = 0;
  long long counted = 0;
  long pending = 0;
};

// k runs of program, forked beforehand and held at a pipe until they are
// all there; closing the pipe releases them at once. Each caller's time
// runs from the release to the moment its exit is collected.
void time_burst(const Host& host, const std::string& program, int k, long long launches_before,
                BurstSamples& samples) {
  restore(host);
  clear_leftovers(host);
  std::vector<std::string> ids;
  for (int i = 0; i < k; ++i) ids.push_back(counted_id(host, i));
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) fail("cannot make a pipe");
  for (int i = 0; i < k; ++i) {
    const pid_t pid = fork();
    if (pid < 0) fail("cannot fork");
    if (pid == 0) {
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) > 0) {
      }
      const char* argv[] = {program.c_str(), ids[static_cast<std::size_t>(i)].c_str(), nullptr};
      execv(program.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
  }
  close(gate[0]);
  const double released = now_ms();
  close(gate[1]);
  double last = released;
  for (int i = 0; i < k; ++i) {
    int status = 0;
    if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail(program + " did not end with status 0 in a burst");
    }
    last = now_ms();
    samples.caller_ms.push_back(last - released);
  }
  samples.wall_ms.push_back(last - released);
  samples.made += k;
  std::string csv;
  if (read_file(host.root + "/gatetally.csv", &csv)) samples.counted += launches_in(csv) - launches_before;
  samples.pending += files_in(host.root + "/gatetally.pending");
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

int run_bursts(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: process_bench burst GATETALLY BASELINE WORK_DIR [ROUNDS [BEFORE [SIZE [KS]]]]\n");
    return 2;
  }
  const std::string gatetally = argv[2];
  const std::string baseline = argv[3];
  const std::string work = argv[4];
  const int rounds = std::max(1, argc > 5 ? std::atoi(argv[5]) : 9);
  const std::string before = argc > 6 ? argv[6] : "";
  const std::string size = argc > 7 && argv[7][0] != '\0' ? argv[7] : "2000x10";
  std::vector<int> bursts = {8, 16, 32, 64, 256, 1024};
  if (argc > 8) {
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

  const Host host = create_host(work, doors, themes, gatetally, baseline);
  capture_payload(host, counted_id(host, 0), "count");
  struct Contender {
    std::string label;
    std::string path;
    bool counts;  // the baseline writes fixed bytes: its counts mean nothing
  };
  std::vector<Contender> contenders = {{"gatetally", program_path(host, Program::GATETALLY), true}};
  if (!before.empty()) {
    if (mkdir((host.root + "/bin-before").c_str(), 0777) != 0) fail("cannot create bin-before");
    install(before, host.root + "/bin-before/gatetally");
    contenders.push_back({"before", host.root + "/bin-before/gatetally", true});
  }
  contenders.push_back({"baseline", program_path(host, Program::BASELINE), false});
  const long long launches_before = launches_in(host.stats_input);

  std::printf("Bursts on %d doors x %d themes: K counting runs released at once, %d rounds "
              "per K, the programs in turn.\n",
              doors, themes, rounds);
  std::printf("Load average at start: %s\n\n", load_average().c_str());
  std::printf("| K | program | burst ms | x baseline | caller p50 ms | caller p95 ms | caller max ms "
              "| made | counted | pending left |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const int k : bursts) {
    const int k_rounds = k > 64 ? std::max(1, rounds / 3) : rounds;
    std::vector<BurstSamples> samples(contenders.size());
    // Warm-up, not kept: one burst of each.
    for (const Contender& c : contenders) {
      BurstSamples ignored;
      time_burst(host, c.path, k, launches_before, ignored);
    }
    for (int round = 0; round < k_rounds; ++round) {
      std::fprintf(stderr, "\rprocess_bench: K=%d, round %d of %d   ", k, round + 1, k_rounds);
      for (std::size_t n = 0; n < contenders.size(); ++n) {
        // Each round starts with the next program, so that each follows
        // every other in turn.
        const std::size_t i = (n + static_cast<std::size_t>(round)) % contenders.size();
        time_burst(host, contenders[i].path, k, launches_before, samples[i]);
      }
    }
    const double floor_ms = median(samples.back().wall_ms);
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const BurstSamples& b = samples[i];
      const double wall = median(b.wall_ms);
      std::printf("| %d | %s | %.0f | %.2f | %.0f | %.0f | %.0f | %ld | %s | %s |\n", k,
                  contenders[i].label.c_str(), wall, wall / floor_ms, percentile(b.caller_ms, 0.5),
                  percentile(b.caller_ms, 0.95), percentile(b.caller_ms, 1.0), b.made,
                  contenders[i].counts ? std::to_string(b.counted).c_str() : "-",
                  contenders[i].counts ? std::to_string(b.pending).c_str() : "-");
      std::fflush(stdout);
    }
  }
  std::fprintf(stderr, "\n");
  std::printf("\nLoad average at end: %s\n", load_average().c_str());
  return 0;
}

// --- Folds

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
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) fail("waitid");
  if (info.si_pid != pid) return false;
  const double cpu = reap(pid, program);
  if (cpu_ms != nullptr) *cpu_ms = cpu;
  return true;
}

// Fills the host's pending folder with n launches of ids of id_length
// bytes and syncs, untimed; then times one `/redraw` of program, and the
// callers started every caller_every_ms while it runs (none for 0).
void time_fold(const Host& host, const std::string& program, int n, int id_length, int caller_every_ms,
               FoldSamples& samples) {
  restore(host);
  clear_leftovers(host);
  const std::string pending = host.root + "/gatetally.pending";
  if (!write_pending_launches(pending, n, id_length, MAX_TABLE_DOORS)) fail("cannot write " + pending);
  restore(host);  // syncs the launches too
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
  double next_caller_ms = start_ms + caller_every_ms;
  // Polled every millisecond: the figures are whole milliseconds.
  for (bool redraw_running = true; redraw_running || !callers.empty();) {
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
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
      callers.push_back({start(program, pending_launch_id(0, id_length, MAX_TABLE_DOORS)), now_ms()});
      next_caller_ms += caller_every_ms;
    }
  }
  std::string csv;
  samples.wall_ms.push_back(ended_ms - start_ms);
  samples.cpu_ms.push_back(cpu_ms);
  samples.counted.push_back(read_file(host.root + "/gatetally.csv", &csv) ? launches_in(csv) - launches_before : -1);
  samples.pending.push_back(files_in(pending));
}

std::string min_max(const std::vector<long long>& values) {
  const auto range = std::minmax_element(values.begin(), values.end());
  return *range.first == *range.second ? std::to_string(*range.first)
                                       : std::to_string(*range.first) + "-" + std::to_string(*range.second);
}

int run_folds(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: process_bench fold GATETALLY WORK_DIR [ROUNDS [BEFORE [COUNTS [SIZE [CALLER_MS]]]]]\n");
    return 2;
  }
  const std::string gatetally = argv[2];
  const std::string work = argv[3];
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);
  const std::string before = argc > 5 ? argv[5] : "";
  std::vector<int> counts = {10000, 100000};
  if (argc > 6 && argv[6][0] != '\0') {
    counts.clear();
    for (const char* k = argv[6]; *k != '\0'; k += *k == ',' ? 1 : 0) {
      char* end = nullptr;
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
  const Host host = create_host(work, doors, themes, gatetally, gatetally, before);
  struct Contender {
    std::string label;
    std::string path;
  };
  std::vector<Contender> contenders = {{"gatetally", program_path(host, Program::GATETALLY)}};
  if (!before.empty()) contenders.push_back({"before", program_path(host, Program::BEFORE)});
  const int id_lengths[] = {95, 8};

  std::printf("Folds on %d doors x %d themes: one /redraw folding N pending launches (%d different "
              "ids), %d rounds, the programs and the two kinds of id in turn.\n",
              doors, themes, MAX_TABLE_DOORS, rounds);
  if (caller_every_ms > 0) {
    std::printf("A caller starts a counting run every %d ms while the /redraw runs; the launches "
                "counted include the callers'.\n",
                caller_every_ms);
  }
  std::printf("Load average at start: %s\n\n", load_average().c_str());
  std::printf("| N | program | id bytes | run ms (median) | min ms | max ms | cpu ms (median) "
              "| counted | pending left | 95 / 8 bytes, run (pairs) | 95 / 8 bytes, cpu (pairs) "
              "| callers | caller p50 ms | caller max ms |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const int n : counts) {
    const int n_rounds = n > 20000 ? std::max(1, (rounds + 1) / 2) : rounds;
    // [contender][kind of id]
    std::vector<std::vector<FoldSamples>> samples(contenders.size(), std::vector<FoldSamples>(2));
    for (int round = 0; round < n_rounds; ++round) {
      std::fprintf(stderr, "\rprocess_bench: N=%d, round %d of %d   ", n, round + 1, n_rounds);
      const std::size_t runs = contenders.size() * 2;
      for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t at = (r + static_cast<std::size_t>(round)) % runs;
        const std::size_t c = at / 2;
        const std::size_t kind = (at + static_cast<std::size_t>(round)) % 2;
        time_fold(host, contenders[c].path, n, id_lengths[kind], caller_every_ms, samples[c][kind]);
      }
    }
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      for (std::size_t kind = 0; kind < 2; ++kind) {
        const FoldSamples& f = samples[c][kind];
        std::vector<long long> pending(f.pending.begin(), f.pending.end());
        char ratio[64] = "| ";
        if (kind == 0) {
          std::snprintf(ratio, sizeof ratio, "%.2f | %.2f", median_ratio(f.wall_ms, samples[c][1].wall_ms),
                        median_ratio(f.cpu_ms, samples[c][1].cpu_ms));
        }
        char callers[64] = "0 | | ";
        if (!f.caller_ms.empty()) {
          std::snprintf(callers, sizeof callers, "%zu | %.0f | %.0f", f.caller_ms.size(), percentile(f.caller_ms, 0.5),
                        percentile(f.caller_ms, 1.0));
        }
        std::printf("| %d | %s | %d | %.0f | %.0f | %.0f | %.0f | %s | %s | %s | %s |\n", n,
                    contenders[c].label.c_str(), id_lengths[kind], median(f.wall_ms),
                    *std::min_element(f.wall_ms.begin(), f.wall_ms.end()),
                    *std::max_element(f.wall_ms.begin(), f.wall_ms.end()), median(f.cpu_ms),
                    min_max(f.counted).c_str(), min_max(pending).c_str(), ratio, callers);
      }
    }
    if (contenders.size() > 1) {
      for (std::size_t kind = 0; kind < 2; ++kind) {
        std::printf("| %d | gatetally / before | %d | %.2f (pairs) | | | %.2f (pairs) | | | | | | | |\n", n,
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

int make_host(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: process_bench host GATETALLY BASELINE WORK_DIR SIZE [BEFORE]\n");
    return 2;
  }
  const std::string size = argv[5];
  const Host host = create_host(argv[4], std::atoi(size.c_str()), std::atoi(size.c_str() + size.find('x') + 1),
                                argv[2], argv[3], argc > 6 ? argv[6] : "");
  capture_payload(host, counted_id(host, 0), "count");
  capture_payload(host, "/redraw", "redraw");
  restore(host);
  std::printf("%s %s\n", host.root.c_str(), counted_id(host, 0).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "burst") return run_bursts(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "fold") return run_folds(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "host") return make_host(argc, argv);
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
      hosts.push_back(create_host(work, doors, themes, gatetally, baseline, before));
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
