/*
 * Shared helpers for the process_bench forms: building a host folder (programs installed, themes,
 * a generated statistics table), putting it back before each timed run, starting and reaping runs,
 * medians and ratios of samples, and reading what runs left behind (launches counted, pending
 * launch files, bulletin totals). A host comes from create_host, then capture_payload records the
 * bytes a run writes, then restore precedes every timed run. watch_children must run before
 * start_watched, await_child and reap_child: it blocks SIGCHLD and saves the earlier mask, which
 * start_watched hands back to each child.
 */
#include "bench/process_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/host_gen.h"

extern char** environ;

namespace {

// The record log of ideal_log, in the host's root.
constexpr char IDEAL_LOG_RECORDS[] = "/ideal_log.records";

// The signal mask as it was before watch_children blocked SIGCHLD; start_watched gives it to every
// run so that no run starts with SIGCHLD blocked.
sigset_t mask_before_watch;

}  // namespace

// Case-blind prefix test: OR with 0x20 lowers an ASCII capital, so "ES_mx" matches "es" and
// "Spanish" matches "span".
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

// Ends the whole bench with status 1, so no caller ever sees a failed step return.
void fail(const std::string& what) {
  std::fprintf(stderr, "process_bench: %s\n", what.c_str());
  std::exit(1);
}

// A monotonic clock, so a change of the wall clock during a run does not bend a timing.
double now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sorts a copy; an even count averages the two middle values, e.g. {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nearest rank by rounding: p = 0.99 over 201 values gives 0.99 * 200 + 0.5 = 198.5, so index 198
// after sorting.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Pairs samples by index, so each ratio compares runs of the same round; the shorter vector sets
// the count, and -1 stands for no pairs (no earlier version measured).
double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return ratios.empty() ? -1 : median(ratios);
}

std::string load_average() {
  std::string text;
  if (!read_file("/proc/loadavg", &text)) return "unknown";
  // Keeps the first three fields, e.g. "0.52 0.40 0.31 1/234 5678" gives "0.52 0.40 0.31".
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// The earlier version lives in a folder of its own one level below the
// root, so that it finds the host from its own path as gatetally does.
std::string program_path(const Host& host, Program program) {
  // BEFORE leaves the switch and takes the path after it.
  switch (program) {
    case Program::GATETALLY:
      return host.root + "/bin/gatetally";
    case Program::BASELINE:
      return host.root + "/bin/baseline";
    case Program::IDEAL_LOG:
      return host.root + "/bin/ideal_log";
    case Program::BEFORE:
      break;
  }
  return host.root + "/bin-before/gatetally";
}

// "/opt/x/baseline" gives "/opt/x/gatetally_ideal_log"; a path with no slash gives the bare name.
std::string ideal_log_beside(const std::string& baseline_path) {
  const std::size_t slash = baseline_path.rfind('/');
  return (slash == std::string::npos ? std::string() : baseline_path.substr(0, slash + 1)) +
         "gatetally_ideal_log";
}

void install(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!read_file(from, &bytes) || !write_file(to, bytes) || chmod(to.c_str(), 0755) != 0) {
    fail("cannot install " + from + " as " + to);
  }
}

// The root is WORK/host-DOORS-THEMES; gatetally is always installed, the other programs only when
// their path is non-empty.
Host create_host(const std::string& work, int doors, int themes, const Programs& programs) {
  Host host;
  host.root = work + "/host-" + std::to_string(doors) + "-" + std::to_string(themes);
  host.doors = doors;
  host.themes = themes;
  host.stats_input = generate_stats_csv(doors);
  // mkdir fails on an existing folder, so each size can be made only once in a work folder.
  if (mkdir(host.root.c_str(), 0777) != 0 || mkdir((host.root + "/bin").c_str(), 0777) != 0) {
    fail("cannot create " + host.root);
  }
  install(programs.gatetally, program_path(host, Program::GATETALLY));
  if (!programs.baseline.empty()) install(programs.baseline, program_path(host, Program::BASELINE));
  if (!programs.ideal_log.empty()) {
    install(programs.ideal_log, program_path(host, Program::IDEAL_LOG));
    // ideal_log starts every host with an empty record log.
    if (!write_file(host.root + IDEAL_LOG_RECORDS, "")) fail("cannot create the record log");
  }
  if (!programs.before.empty()) {
    if (mkdir((host.root + "/bin-before").c_str(), 0777) != 0) fail("cannot create bin-before");
    install(programs.before, program_path(host, Program::BEFORE));
  }
  const std::vector<std::string> names = generate_theme_names(themes);
  if (!create_themes(host.root, names)) fail("cannot create the themes of " + host.root);
  for (const std::string& name : names) {
    // The first Spanish and first English theme are the two whose bulletins capture_payload reads.
    if (is_spanish_name(name) && host.first_spanish.empty()) host.first_spanish = name;
    if (!is_spanish_name(name) && host.first_english.empty()) host.first_english = name;
  }
  return host;
}

// Rewrites the generated table, then syncs the host's file system so no write of an earlier run is
// still pending when the next is timed.
void restore(const Host& host) {
  if (!write_file(host.root + "/gatetally.csv", host.stats_input))
    fail("cannot restore " + host.root);
  const int fd = open(host.root.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || syncfs(fd) != 0) fail("cannot sync " + host.root);
  close(fd);
}

// The baseline's /redraw makes the bulletins from the restored table; restore then rewrites the
// table and syncs.
void restore_with_bulletins(const Host& host) {
  if (!write_file(host.root + "/gatetally.csv", host.stats_input))
    fail("cannot restore " + host.root);
  (void)finish(start(program_path(host, Program::BASELINE), "/redraw"), "the baseline's redraw");
  restore(host);
}

// Starts the run and returns at once; finish waits for it.
pid_t start(const std::string& path, const std::string& argument) {
  const char* argv[] = {path.c_str(), argument.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0) {
    fail("cannot start " + path);
  }
  return pid;
}

// wait4 gives that child's own usage, so the minor faults returned are of this run alone; any exit
// but status 0 ends the bench.
long finish(pid_t pid, const std::string& path) {
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(path + " did not end with status 0");
  }
  return usage.ru_minflt;
}

// A doorless host gets new ids NEWDOOR0, NEWDOOR1, ...; otherwise launches step by 7 from the
// middle of the table, e.g. 2000 doors, launch 3: (1000 + 21) % 2000 = 1021.
std::string counted_id(const Host& host, int launch) {
  if (host.doors == 0) return "NEWDOOR" + std::to_string(launch);
  return generated_door_id((host.doors / 2 + launch * 7) % host.doors);
}

// Runs gatetally once on a restored host and stores the sizes of five files, then their bytes, in
// bin/baseline_NAME.dat; a file not read, or the table after /redraw, is sized -1. bytes_written
// reads the sizes in this order: table, English wide and narrow, Spanish wide and narrow.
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
  // The time's width is fixed, so any time gives a record of the size a
  // launch's record has.
  if (argument != "/redraw" && !write_file(host.root + "/bin/ideal_log_record.dat",
                                           pending_launch_bytes("2026-01-01 00:00:00", argument))) {
    fail("cannot write ideal_log's record for " + host.root);
  }
}

// Sums the fourth field of every row after the header; a comma inside quotes does not end a field,
// and a doubled quote stays quoted. E.g. a,"x,y",z,5,... adds 5.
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
        // The fourth field is added only when the comma after it is reached.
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

// -1 tells an unreadable table apart from a table of no launches.
long long launches_counted(const Host& host) {
  std::string csv;
  return read_file(host.root + "/gatetally.csv", &csv) ? launches_in(csv) : -1;
}

// Counts names ending in ".launch" and longer than it; a missing folder counts 0.
long launches_pending(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return 0;
  long launches = 0;
  static const char SUFFIX[] = ".launch";
  while (const struct dirent* entry = readdir(listing)) {
    const std::size_t n = std::strlen(entry->d_name);
    launches +=
        n > sizeof SUFFIX - 1 && std::strcmp(entry->d_name + n - (sizeof SUFFIX - 1), SUFFIX) == 0;
  }
  closedir(listing);
  return launches;
}

void clear_leftovers(const Host& host) {
  const std::string pending = host.root + "/gatetally.pending";
  if (DIR* listing = opendir(pending.c_str())) {
    while (const struct dirent* entry = readdir(listing)) {
      // Dot names are skipped, which leaves out "." and "..".
      if (entry->d_name[0] != '.') unlink((pending + "/" + entry->d_name).c_str());
    }
    closedir(listing);
    rmdir(pending.c_str());
  }
  unlink((host.root + "/gatetally.lck").c_str());
  const std::string records = host.root + IDEAL_LOG_RECORDS;
  // The record log is emptied only on hosts that have one.
  if (access(records.c_str(), F_OK) == 0 && truncate(records.c_str(), 0) != 0)
    fail("cannot empty " + records);
}

// One narrow (c40) bulletin per theme, in the order generate_theme_names gives.
std::vector<std::string> narrow_bulletins(const Host& host) {
  std::vector<std::string> paths;
  for (const std::string& theme : generate_theme_names(host.themes)) {
    paths.push_back(host.root + "/themes/" + theme + "/text/gatetally.c40.ans");
  }
  return paths;
}

// Reads the number right after the last "|15", e.g. "...|1542 ..." gives 1542; -1 when there is
// none or no digit follows.
long long bulletin_total(const std::string& bytes) {
  const std::size_t at = bytes.rfind("|15");
  if (at == std::string::npos || at + 3 >= bytes.size()) return -1;
  const char first = bytes[at + 3];
  return first >= '0' && first <= '9' ? std::atoll(bytes.c_str() + at + 3) : -1;
}

// *seen carries over between calls, so bulletins already showing the total are not read again; the
// first one behind or unreadable returns false.
bool bulletins_show(const std::vector<std::string>& paths, long long total, std::size_t* seen) {
  std::string bytes;
  while (*seen < paths.size()) {
    if (!read_file(paths[*seen], &bytes) || bulletin_total(bytes) < total) return false;
    ++*seen;
  }
  return true;
}

// As subreaper the bench adopts children a run leaves behind, and reap_child can wait for them;
// SIGCHLD is blocked so that sigtimedwait can take it.
void watch_children() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail("cannot adopt the runs' children");
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  if (sigprocmask(SIG_BLOCK, &child, &mask_before_watch) != 0) fail("cannot block SIGCHLD");
}

const sigset_t& program_signal_mask() { return mask_before_watch; }

// Returns at the next SIGCHLD or after the timeout, whichever comes first; a negative timeout
// waits not at all, 1.5 ms gives {0, 1500000}.
void await_child(double timeout_ms) {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  const long ns = static_cast<long>(std::max(0.0, timeout_ms) * 1e6);
  const struct timespec timeout = {ns / 1000000000L, ns % 1000000000L};
  sigtimedwait(&child, nullptr, &timeout);
}

// Never blocks: pid 0 while children still run, -1 when none is left; ok only for a normal exit
// with status 0, stamped with the time it was reaped.
Ended reap_child() {
  int status = 0;
  const pid_t pid = waitpid(-1, &status, WNOHANG);
  return {pid < 0 ? -1 : pid, pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, now_ms()};
}

// Unlike start, the child gets the mask from before watch_children, so SIGCHLD is not blocked
// inside the run.
pid_t start_watched(const std::string& path, const std::string& argument) {
  const char* argv[] = {path.c_str(), argument.c_str(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &mask_before_watch);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  const int started = posix_spawn(&pid, path.c_str(), nullptr, &attributes,
                                  const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) fail("cannot start " + path);
  return pid;
}
