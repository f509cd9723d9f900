#include "tests/support/host_tree.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

std::string find_program(const std::string& name) {
  const std::string dirs = env_or("PATH", "/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

bool give_tree_to_host_account(const std::filesystem::path& root) {
  if (geteuid() != 0 || testing_windows_build()) return true;
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  bool given = lchown(root.c_str(), nobody, nogroup) == 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    given = lchown(entry.path().c_str(), nobody, nogroup) == 0 && given;
  }
  return given;
}

namespace {

std::string program_under_test() { return env_or("GATETALLY_EXE", GATETALLY_EXE_DEFAULT); }

std::vector<std::string> runner_words() {
  std::vector<std::string> words;
  std::istringstream in(env_or("GATETALLY_RUNNER", ""));
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Starts of a run that Wine never loaded the program for, before giving up
// and reporting the run as it ended.
const int WINE_STARTS = 3;

// True for a line Wine writes to a program's standard error: a debug
// message ("[0123:]class:channel:function ...") or a message of its loader.
bool is_wine_line(const std::string& line) {
  std::size_t at = 0;
  if (line.size() > 5 && line[4] == ':' && line.find_first_not_of("0123456789abcdef") == 4) {
    at = 5;
  }
  for (const char* prefix : {"err:", "warn:", "fixme:", "trace:"}) {
    if (line.compare(at, std::strlen(prefix), prefix) == 0) return true;
  }
  return line.rfind("wine: ", 0) == 0 || line.rfind("wine client error:", 0) == 0;
}

// Splits a Windows run's standard error into the program's own lines and
// Wine's.
void split_wine_lines(const std::string& all, std::string& own, std::string& wine) {
  own.clear();
  wine.clear();
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\n', pos);
    end = (end == std::string::npos) ? all.size() : end + 1;
    const std::string line = all.substr(pos, end - pos);
    (is_wine_line(line) ? wine : own) += line;
    pos = end;
  }
}

// True when Wine's messages show it loaded the executable named file_name
// (it names each module it loads: 'Loaded L"Z:\\...\\gatetally.exe" at').
bool wine_loaded(const std::string& wine, const std::string& file_name) {
  const std::string module = "\\\\" + file_name + "\" at ";
  std::size_t pos = 0;
  while ((pos = wine.find("trace:loaddll:", pos)) != std::string::npos) {
    const std::size_t end = wine.find('\n', pos);
    if (wine.substr(pos, end - pos).find(module) != std::string::npos) return true;
    pos = end;
  }
  return false;
}

// What a run's start left in its error file under Wine: Wine's messages,
// and whether Wine never loaded the program (so the program never ran).
struct WineStart {
  std::string wine;
  bool never_loaded = false;
};

WineStart wine_start(const std::filesystem::path& err_file, const std::string& file_name) {
  WineStart start;
  std::string own;
  split_wine_lines(read_bytes(err_file), own, start.wine);
  start.never_loaded = !wine_loaded(start.wine, file_name);
  return start;
}

void report_wine_failure(const std::string& file_name, const std::string& wine) {
  std::fprintf(stderr,
               "harness: Wine never loaded %s and ended it with status 1 (not the program's "
               "status); Wine said:\n%s",
               file_name.c_str(), wine.c_str());
}

pid_t spawn(std::vector<std::string> argv, const std::filesystem::path& cwd,
            const std::filesystem::path& out, const std::filesystem::path& err,
            const std::filesystem::path& in) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A FIFO is opened for reading and writing, which never waits for a
  // writer: the test writes to it while the program runs.
  if (in.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDWR, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// A started process: how to start it again, and the name of the program it
// runs, to tell under Wine whether that program was ever loaded.
struct Started {
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  std::filesystem::path out;
  std::filesystem::path err;
  std::filesystem::path in;  // standard input, when not /dev/null
  std::string file_name;
  int starts = 1;
};

// Processes started and not yet reaped (tests run on one thread).
std::map<pid_t, Started>& started_processes() {
  static std::map<pid_t, Started> started;
  return started;
}

pid_t start_process(const Started& started) {
  const pid_t pid = spawn(started.argv, started.cwd, started.out, started.err, started.in);
  started_processes()[pid] = started;
  return pid;
}

// For a process that ended with status: when it ran a Windows program that
// Wine never loaded, says so and, unless it was started WINE_STARTS times
// already, starts it again and returns the new process; -1 otherwise.
pid_t start_again_if_never_loaded(pid_t pid, int status) {
  const auto found = started_processes().find(pid);
  if (found == started_processes().end()) return -1;
  Started started = found->second;
  started_processes().erase(found);
  if (!testing_windows_build() || status != 1) return -1;
  const WineStart start = wine_start(started.err, started.file_name);
  if (!start.never_loaded) return -1;
  report_wine_failure(started.file_name, start.wine);
  if (started.starts >= WINE_STARTS) return -1;
  std::fprintf(stderr, "harness: starting it again\n");
  ++started.starts;
  return start_process(started);
}

// The roots of the host trees alive now, as Linux and as Wine names them.
struct LiveRoot {
  std::string native;
  std::string windows;  // Z:\... in lower case
};
std::map<const void*, LiveRoot>& live_roots() {
  static std::map<const void*, LiveRoot> roots;
  return roots;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string read_link(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A process a run of a live host left behind: its program lies in the
// host's tree (a fork of a native run), its command names a program in the
// tree (a fork of a run under an emulator, whose program is the
// emulator's), or it is a Windows run of "/redraw --drain" in the tree.
bool left_behind_by_a_run(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string exe = read_link(proc + "/exe");
  std::string command;
  if (std::FILE* in = std::fopen((proc + "/cmdline").c_str(), "rb")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) command.append(chunk, n);
    std::fclose(in);
  }
  command = lower(command);
  std::replace(command.begin(), command.end(), '\0', ' ');
  for (const auto& [tree, root] : live_roots()) {
    if (!exe.empty() && exe.rfind(root.native + "/", 0) == 0) return true;
    if (command.find(lower(root.native) + "/") != std::string::npos) return true;
    if (command.find("--drain") != std::string::npos &&
        command.find(root.windows + "\\") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Exit status of a process that has ended, given its wait status; -1 if it
// did not exit normally.
int exit_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace

int runs_that_may_have_waited_out(const std::vector<TimedRun>& runs) {
  int count = 0;
  for (const TimedRun& run : runs) count += run.ms >= LOCK_WAITED_OUT_MS ? 1 : 0;
  return count;
}

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool testing_windows_build() { return env_or("GATETALLY_WINDOWS", "") == "1"; }

HostTree::HostTree(const std::string& bin_dir) : HostTree(std::filesystem::path(), bin_dir) {}

HostTree::HostTree(const std::filesystem::path& root, const std::string& bin_dir,
                   const std::string& exe_stem) {
  root_ = root.empty() ? temp_.path() / "host" : root;
  const std::filesystem::path program = program_under_test();
  std::filesystem::create_directories(root_ / bin_dir);
  exe_ = root_ / bin_dir / program.filename();
  if (!exe_stem.empty()) exe_.replace_filename(exe_stem + program.extension().string());
  std::filesystem::copy_file(program, exe_);
  cwd_ = root_;
  std::string windows = "z:" + root_.string();
  std::replace(windows.begin(), windows.end(), '/', '\\');
  live_roots()[this] = LiveRoot{root_.string(), lower(windows)};
}

HostTree::~HostTree() {
  try {
    wait_for_left_behind();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harness: %s\n", e.what());
  }
  live_roots().erase(this);
}

void HostTree::wait_for_left_behind() {
  if (live_roots().empty()) return;
  const pid_t self = getpid();
  for (int round = 0;; ++round) {
    bool found = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (pid == self || started_processes().count(pid) > 0) continue;
      if (left_behind_by_a_run(pid)) {
        found = true;
        break;
      }
    }
    if (!found) return;
    if (round >= 60000) throw std::runtime_error("a process a run left behind ran for a minute");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HostTree::kill_left_behind() {
  if (live_roots().empty()) return;
  const pid_t self = getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != self && started_processes().count(pid) == 0 && left_behind_by_a_run(pid)) {
      kill(pid, SIGKILL);
    }
  }
  wait_for_left_behind();
}

pid_t HostTree::launch(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& tag, const std::filesystem::path& input) const {
  Started started;
  started.in = input;
  started.argv = runner_words();
  started.argv.push_back(program.string());
  started.argv.insert(started.argv.end(), args.begin(), args.end());
  started.cwd = cwd_;
  started.out = temp_.path() / ("out-" + tag);
  started.err = temp_.path() / ("err-" + tag);
  started.file_name = program.filename().string();
  return start_process(started);
}

pid_t HostTree::start(const std::vector<std::string>& args) const {
  return start_program(exe_, args);
}

std::filesystem::path HostTree::install_beside(const std::filesystem::path& program) const {
  const std::filesystem::path installed = exe_.parent_path() / program.filename();
  std::filesystem::copy_file(program, installed,
                             std::filesystem::copy_options::overwrite_existing);
  return installed;
}

pid_t HostTree::start_program(const std::filesystem::path& exe,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& input) const {
  static int serial = 0;
  return launch(exe, args, std::to_string(getpid()) + "-" + std::to_string(serial++), input);
}

int HostTree::wait(pid_t pid) {
  for (;;) {
    int status = 0;
    const int result = waitpid(pid, &status, 0) == pid ? exit_status(status) : -1;
    const pid_t again = start_again_if_never_loaded(pid, result);
    if (again < 0) {
      wait_for_left_behind();
      return result;
    }
    pid = again;
  }
}

std::vector<TimedRun> HostTree::run_together(
    const std::vector<std::vector<std::string>>& runs) const {
  std::vector<TimedRun> results(runs.size());
  std::vector<pid_t> pids;
  std::vector<double> started;
  for (const auto& args : runs) {
    started.push_back(now_ms());
    pids.push_back(start(args));
  }
  // Each process is reaped by its own id (other children of the test are
  // left alone), in passes a millisecond apart: runs last far longer.
  std::size_t left = runs.size();
  while (left > 0) {
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (pids[i] < 0) continue;
      int status = 0;
      const pid_t done = waitpid(pids[i], &status, WNOHANG);
      if (done == 0) continue;
      const int result = done == pids[i] ? exit_status(status) : -1;
      const pid_t again = start_again_if_never_loaded(pids[i], result);
      if (again >= 0) {
        pids[i] = again;
        started[i] = now_ms();
        continue;
      }
      results[i].status = result;
      results[i].ms = now_ms() - started[i];
      pids[i] = -1;
      --left;
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  wait_for_left_behind();
  return results;
}

RunResult HostTree::run(const std::vector<std::string>& args) const {
  return run_program(exe_, args);
}

RunResult HostTree::run_program(const std::filesystem::path& exe,
                                const std::vector<std::string>& args) const {
  // Output files of their own for every run: a process Wine started for an
  // earlier run (one of its services) may still hold that run's files open
  // and write into them at its old offset.
  static int serial = 0;
  const std::string tag = "run-" + std::to_string(serial++);
  RunResult result;
  result.status = wait(launch(exe, args, tag));
  result.out = read_bytes(temp_.path() / ("out-" + tag));
  result.err = read_bytes(temp_.path() / ("err-" + tag));
  if (testing_windows_build()) {
    const std::string all = result.err;
    split_wine_lines(all, result.err, result.wine);
  }
  return result;
}

pid_t HostTree::hold_lock(int hold_ms) const {
  return start_holder(env_or("GATETALLY_HOLDER", GATETALLY_HOLDER_DEFAULT),
                      {lock().string(), std::to_string(hold_ms)});
}

pid_t HostTree::hold_file(const std::filesystem::path& file, const std::string& how) const {
  // Built beside the lock holder of the Windows build.
  const std::filesystem::path holder =
      std::filesystem::path(env_or("GATETALLY_HOLDER", GATETALLY_HOLDER_DEFAULT)).parent_path() /
      "file_holder.exe";
  return start_holder(holder, {file.string(), how, "60000"});
}

pid_t HostTree::start_holder(const std::filesystem::path& program,
                             std::vector<std::string> args) const {
  const std::filesystem::path ready = temp_.path() / "holder.ready";
  const std::filesystem::path release = temp_.path() / "holder.release";
  std::filesystem::remove(ready);
  std::filesystem::remove(release);
  args.push_back(ready.string());
  args.push_back(release.string());
  pid_t pid = launch(program, args, "holder");
  // The holder creates the ready file once it holds what it holds.
  for (int i = 0; i < 6000 && !std::filesystem::exists(ready); ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      const int result = exit_status(status);
      pid = start_again_if_never_loaded(pid, result);
      if (pid < 0) {
        throw std::runtime_error(program.filename().string() + " ended with status " +
                                 std::to_string(result) + " before it held anything");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!std::filesystem::exists(ready)) {
    throw std::runtime_error(program.filename().string() + " never held anything");
  }
  return pid;
}

void HostTree::release_lock() const { write_bytes(temp_.path() / "holder.release", ""); }

std::vector<std::string> HostTree::root_files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "gatetally.reserve") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

RunnerPrefix::RunnerPrefix(const std::string& words) : old_(env_or("GATETALLY_RUNNER", "")) {
  if (!words.empty()) setenv("GATETALLY_RUNNER", (words + " " + old_).c_str(), 1);
}

RunnerPrefix::~RunnerPrefix() { setenv("GATETALLY_RUNNER", old_.c_str(), 1); }
