#include "tests/support/host_tree.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

std::string program_under_test() { return env_or("GATETALLY_EXE", GATETALLY_EXE_DEFAULT); }

std::vector<std::string> runner_words() {
  std::vector<std::string> words;
  std::istringstream in(env_or("GATETALLY_RUNNER", ""));
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

pid_t spawn(std::vector<std::string> argv, const std::filesystem::path& cwd,
            const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

bool testing_windows_build() {
  const std::string exe = program_under_test();
  return exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
}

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
}

pid_t HostTree::start(const std::vector<std::string>& args) const {
  return start_program(exe_, args);
}

RunResult HostTree::run(const std::vector<std::string>& args) const {
  return run_program(exe_, args);
}

std::filesystem::path HostTree::install_beside(const std::filesystem::path& program) const {
  const std::filesystem::path installed = exe_.parent_path() / program.filename();
  std::filesystem::copy_file(program, installed,
                             std::filesystem::copy_options::overwrite_existing);
  return installed;
}

pid_t HostTree::start_program(const std::filesystem::path& exe,
                              const std::vector<std::string>& args) const {
  static int serial = 0;
  std::vector<std::string> argv = runner_words();
  argv.push_back(exe.string());
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(serial++);
  return spawn(argv, cwd_, temp_.path() / ("out-" + tag), temp_.path() / ("err-" + tag));
}

int HostTree::wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

RunResult HostTree::run_program(const std::filesystem::path& exe,
                                const std::vector<std::string>& args) const {
  std::vector<std::string> argv = runner_words();
  argv.push_back(exe.string());
  argv.insert(argv.end(), args.begin(), args.end());
  const auto out = temp_.path() / "run.out";
  const auto err = temp_.path() / "run.err";
  RunResult result;
  result.status = wait(spawn(argv, cwd_, out, err));
  result.out = read_bytes(out);
  result.err = read_bytes(err);
  return result;
}

pid_t HostTree::hold_lock(int hold_ms) const {
  const std::filesystem::path ready = temp_.path() / "holder.ready";
  std::filesystem::remove(ready);
  std::filesystem::remove(temp_.path() / "holder.release");
  std::vector<std::string> argv = runner_words();
  argv.push_back(env_or("GATETALLY_HOLDER", GATETALLY_HOLDER_DEFAULT));
  argv.push_back(lock().string());
  argv.push_back(std::to_string(hold_ms));
  argv.push_back(ready.string());
  argv.push_back((temp_.path() / "holder.release").string());
  const pid_t pid = spawn(argv, cwd_, temp_.path() / "holder.out", temp_.path() / "holder.err");
  // The holder creates the ready file once it holds the lock.
  for (int i = 0; i < 6000 && !std::filesystem::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!std::filesystem::exists(ready)) throw std::runtime_error("lock holder never got the lock");
  return pid;
}

void HostTree::release_lock() const { write_bytes(temp_.path() / "holder.release", ""); }

std::vector<std::string> HostTree::root_files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
