// What the whole-process benchmarks share: generated hosts with the
// programs installed one folder below their root, starting and timing
// runs, and reading what the runs left in a host.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The most doors a table holds (the product's MAX_DOORS).
constexpr int MAX_TABLE_DOORS = 2000;

// A generated host in the work folder, with its programs in bin/ (and an
// earlier version of gatetally in bin-before/).
struct Host {
  std::string root;
  std::string stats_input;  // the generated statistics file
  int doors;
  int themes;
  std::string first_english;
  std::string first_spanish;  // empty when no theme is Spanish
};

// The programs a host can hold. BASELINE is floor_ip, one save per
// launch (baseline.cc); IDEAL_LOG the least a group commit can do
// (ideal_log.cc); BEFORE an earlier version of gatetally.
enum class Program { GATETALLY, BASELINE, BEFORE, IDEAL_LOG };

// The programs to install in a host; an empty path is not installed.
struct Programs {
  std::string gatetally;
  std::string baseline;
  std::string before;
  std::string ideal_log;
};

// Prints "process_bench: what" and ends the benchmark with status 1.
[[noreturn]] void fail(const std::string& what);

// Milliseconds on the monotonic clock.
double now_ms();

// The median of values (the mean of the two middle ones for an even count).
double median(std::vector<double> values);

// The value at fraction p (0 to 1) of the sorted values, to the nearest
// rank: 0.5 the median, 1 the largest. values must not be empty.
double percentile(std::vector<double> values, double p);

// The median of a[i] / b[i] over the pairs both have: the ratio of two
// programs timed in the same round. -1 when there is no pair.
double median_ratio(const std::vector<double>& a, const std::vector<double>& b);

// The load average's three figures from /proc/loadavg, or "unknown".
std::string load_average();

// The path of a program installed in host.
std::string program_path(const Host& host, Program program);

// The ideal_log program built beside the baseline program at baseline_path.
std::string ideal_log_beside(const std::string& baseline_path);

// Copies the file at from to to, executable. Ends the benchmark on failure.
void install(const std::string& from, const std::string& to);

// Creates work/host-DOORS-THEMES with the generated statistics file's
// bytes (not written: see restore) and the themes, and installs programs.
// Ends the benchmark on failure.
Host create_host(const std::string& work, int doors, int themes, const Programs& programs);

// Puts the generated statistics file back and syncs the file system,
// outside any timing.
void restore(const Host& host);

// True when a theme's name makes its bulletins Spanish, as a run decides.
bool is_spanish_name(const std::string& name);

// As restore, and first puts back bulletins that show the generated
// table's total: the baseline's redraw, which writes the bulletins
// gatetally drew for that table (capture_payload "/redraw" first). A burst
// then shows its launches only once a run has drawn them.
void restore_with_bulletins(const Host& host);

// Starts path with one argument; ends the benchmark when it cannot.
pid_t start(const std::string& path, const std::string& argument);

// Waits for the run to end with status 0 and returns its minor page faults;
// ends the benchmark when the run failed.
long finish(pid_t pid, const std::string& path);

// The door the host's counting run number `launch` counts: a door from the
// middle of the table, or a new door on an empty table.
std::string counted_id(const Host& host, int launch);

// Runs gatetally once with argument and keeps what it wrote in
// bin/baseline_NAME.dat, for the floors to write the same bytes (Payload
// in floor_io.h). For a counting run, also the record gatetally keeps for
// a waiting launch of that door, by its own encoder, in
// bin/ideal_log_record.dat.
void capture_payload(const Host& host, const std::string& argument, const std::string& name);

// The sum of the launches column of a statistics file as gatetally writes
// it (quoted fields may hold commas and doubled quotes).
long long launches_in(const std::string& csv);

// The launches the host's statistics file counts now, or -1 when it cannot
// be read.
long long launches_counted(const Host& host);

// The launch files waiting in a pending folder (names ending in .launch).
long launches_pending(const std::string& dir);

// Empties the pending folder and ideal_log's record log, and removes a
// lock file a killed run left.
void clear_leftovers(const Host& host);

// The narrow bulletin of every theme of the host, the last of the three a
// run writes into a theme.
std::vector<std::string> narrow_bulletins(const Host& host);

// The total of launches a bulletin's bytes show (its last "|15" figure), or
// -1 when there is none.
long long bulletin_total(const std::string& bytes);

// True when every bulletin of paths shows a total of at least `total`.
// *seen (0 at first) counts the bulletins found so, which are not read again.
bool bulletins_show(const std::vector<std::string>& paths, long long total, std::size_t* seen);

// Makes this process the parent of every process its runs leave behind (a
// run's child that outlives it comes here, not to init) and blocks
// SIGCHLD, so that await_child returns the moment a process ends.
// Programs started afterwards get the signal mask from before.
void watch_children();

// The signal mask from before watch_children, for programs started.
const sigset_t& program_signal_mask();

// Returns when a child has ended or after timeout_ms, whichever is first.
void await_child(double timeout_ms);

// A child process that has ended, reaped.
struct Ended {
  pid_t pid;  // 0: none has ended yet; -1: no child is left
  bool ok;    // ended with status 0
  double at_ms;
};

// Reaps one child that has ended, without waiting.
Ended reap_child();

// Starts path with one argument and the signal mask programs get; ends the
// benchmark when it cannot.
pid_t start_watched(const std::string& path, const std::string& argument);
