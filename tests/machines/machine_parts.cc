/*
 * Starts, waits for and stops the helper processes that the machine tests use: runs of the
 * programs, a loopback sshd, FUSE mounts and a wineserver. start_process spawns with stdin from
 * /dev/null and output to files, and wait_process or stop_process reaps the child. LoopbackSshd,
 * FuseMount and WinePrefix each keep the pid of the process they started and stop it in their
 * destructor. LoopbackSshd::start must succeed before FuseMount::mount_sshfs, which reads its
 * login key, port and user. wait_for_runs_under scans /proc so that a test can tell when every
 * gatetally run under its folder is gone.
 */
#include "tests/machines/machine_parts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/support/host_tree.h"
#include "tests/support/temp_dir.h"

// The test's own environment, which start_process copies into each child before adding the
// caller's entries.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// How long a part may take to come up (a loaded two-core machine).
constexpr int READY_WAIT_MS = 20000;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// True once the process has ended (it is reaped then).
bool ended(pid_t pid) {
  // WNOHANG returns 0 while the child runs and its pid once it has ended and been reaped, so a
  // later call for the same pid no longer returns true.
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    const fs::path& out, const fs::path& err) {
  // An inherited entry is dropped when an added entry has the same name up to and including '='.
  // For example, added "WINEPREFIX=/p" gives the name "WINEPREFIX=", which drops "WINEPREFIX=/old"
  // but keeps "WINEPREFIXES=x".
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& added : environment) {
      const std::string name = added.substr(0, added.find('=') + 1);
      replaced = replaced || entry.compare(0, name.size(), name) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  // posix_spawn takes char*, so argv is copied into strings that stay alive until the spawn is
  // done.
  std::vector<std::string> args = argv;
  std::vector<char*> raw_args;
  for (std::string& a : args) raw_args.push_back(a.data());
  raw_args.push_back(nullptr);
  std::vector<char*> raw_env;
  for (std::string& e : env) raw_env.push_back(e.data());
  raw_env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path. On failure the caller gets -1,
  // and wait_process(-1) returns -1 too.
  const int rc = posix_spawn(&pid, raw_args[0], &actions, nullptr, raw_args.data(), raw_env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

namespace {

std::string lowered_with_slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A gatetally run (of either build) whose command line names folder.
bool runs_under(const std::string& pid, const std::string& folder) {
  std::string command;
  if (std::FILE* in = std::fopen(("/proc/" + pid + "/cmdline").c_str(), "rb")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) command.append(chunk, n);
    std::fclose(in);
  }
  // The program is the first NUL-separated word of cmdline, lowered, with backslashes turned into
  // slashes. For example, "Z:\H\bin\GateTally.exe" becomes "z:/h/bin/gatetally.exe", with the name
  // "gatetally.exe". An unreadable cmdline gives an empty name and false.
  const std::string program = lowered_with_slashes(command.substr(0, command.find('\0')));
  const std::size_t slash = program.rfind('/');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  if (name != "gatetally" && name != "gatetally.exe") return false;
  // The whole command line, joined with spaces, is searched. A run therefore counts when either
  // its program path or one of its arguments lies under the folder.
  std::replace(command.begin(), command.end(), '\0', ' ');
  return lowered_with_slashes(command).find(folder) != std::string::npos;
}

}  // namespace

bool wait_for_runs_under(const std::filesystem::path& folder) {
  // The trailing slash keeps a sibling such as /tmp/ab from matching /tmp/a. The folder is lowered
  // because runs_under compares lowered text.
  const std::string wanted = lowered_with_slashes(folder.string()) + "/";
  const std::string self = std::to_string(getpid());
  // Up to 120000 rounds, each with a 1 ms sleep plus a /proc scan, so the function gives up only
  // after at least two minutes.
  for (int round = 0; round < 120000; ++round) {
    bool found = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      // Only all-digit /proc entries are processes. The test's own pid is skipped.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (name != self && runs_under(name, wanted)) {
        found = true;
        break;
      }
    }
    if (!found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int wait_process(pid_t pid) {
  int status = 0;
  // A negative pid, a failed waitpid and a death by signal all give -1; otherwise the result is
  // the exit code.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  // SIGTERM first, then polling for about five seconds (500 × 10 ms), then SIGKILL and a blocking
  // reap.
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (ended(pid)) return;
    pause_ms(10);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

int run_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  return wait_process(start_process(argv, environment, "/dev/null", "/dev/null"));
}

std::string fuse_missing() {
  // The empty string means /dev/fuse can be opened. Callers test the returned text for emptiness.
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "this machine has no /dev/fuse that this account may open";
  close(fd);
  return "";
}

// --- The loopback sshd

namespace {

// A port of 127.0.0.1 that nothing listens on at this moment.
int free_loopback_port() {
  // Binding to port 0 lets the kernel choose a port, which getsockname then reads. The result is 0
  // when any step fails.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string account_name() {
  // The login name of the effective uid, or empty when the account has none.
  const passwd* account = getpwuid(geteuid());
  return account != nullptr ? account->pw_name : "";
}

}  // namespace

bool LoopbackSshd::start(const fs::path& dir, std::string* why) {
  // /usr/sbin/sshd is tried first, then a search for the program by name.
  const std::string sshd = fs::exists("/usr/sbin/sshd") ? "/usr/sbin/sshd" : find_program("sshd");
  const std::string keygen = find_program("ssh-keygen");
  if (sshd.empty() || keygen.empty()) {
    *why = "openssh-server is not installed (no sshd or ssh-keygen)";
    return false;
  }
  user_ = account_name();
  if (user_.empty()) {
    *why = "this account has no name to log in with";
    return false;
  }
  // sshd started by root wants its privilege separation folder, which the
  // package leaves to the service manager to make.
  if (geteuid() == 0) fs::create_directories("/run/sshd");
  fs::create_directories(dir);
  const fs::path host_key = dir / "host_key";
  login_key_ = dir / "login_key";
  // Two passphrase-less ed25519 keys: the host key and the login key. The login key's public half
  // becomes the only authorized key.
  for (const fs::path& key : {host_key, login_key_}) {
    if (run_process({keygen, "-q", "-t", "ed25519", "-N", "", "-f", key.string()}) != 0) {
      *why = "ssh-keygen could not make a key";
      return false;
    }
  }
  const fs::path authorized = dir / "authorized_keys";
  write_bytes(authorized, read_bytes(login_key_.string() + ".pub"));
  chmod(authorized.c_str(), 0600);
  port_ = free_loopback_port();
  const fs::path config = dir / "sshd_config";
  // Listens on loopback only, takes key logins only and serves sftp internally, which is what
  // sshfs speaks. With -D and -e below, sshd stays in the foreground, so pid_ is sshd itself, and
  // it logs to sshd.err.
  write_bytes(config, "Port " + std::to_string(port_) +
                          "\nListenAddress 127.0.0.1\nHostKey " + host_key.string() +
                          "\nAuthorizedKeysFile " + authorized.string() +
                          "\nPidFile none\nUsePAM no\nStrictModes no\n"
                          "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                          "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\n"
                          "LogLevel ERROR\n");
  pid_ = start_process({sshd, "-D", "-e", "-f", config.string()}, {}, dir / "sshd.out",
                       dir / "sshd.err");
  // Polls every 20 ms until the port accepts a connection. If sshd has exited, the wait stops
  // early and its stderr becomes *why.
  for (int waited = 0; pid_ > 0 && waited < READY_WAIT_MS; waited += 20) {
    if (accepts_connections(port_)) return true;
    if (ended(pid_)) {
      pid_ = -1;
      break;
    }
    pause_ms(20);
  }
  *why = "sshd did not start: " + read_bytes(dir / "sshd.err");
  return false;
}

LoopbackSshd::~LoopbackSshd() { stop_process(pid_); }

// --- FUSE mounts

bool FuseMount::mount(const std::vector<std::string>& argv, const fs::path& point, std::string* why) {
  // The mount counts as up once stat of the point shows a device other than the one recorded
  // before the FUSE program started.
  fs::create_directories(point);
  struct stat before;
  if (stat(point.c_str(), &before) != 0) {
    *why = "cannot look at " + point.string();
    return false;
  }
  // Output goes to "<point>.log" beside the point, and that text becomes *why on failure.
  const fs::path log = point.parent_path() / (point.filename().string() + ".log");
  pid_ = start_process(argv, {}, log, log);
  for (int waited = 0; pid_ > 0 && waited < READY_WAIT_MS; waited += 20) {
    struct stat now;
    if (stat(point.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
      point_ = point;
      return true;
    }
    if (ended(pid_)) {
      pid_ = -1;
      break;
    }
    pause_ms(20);
  }
  // After a timeout or an early exit, point_ stays empty and pid_ becomes -1, so the destructor
  // neither unmounts nor stops anything.
  stop_process(pid_);
  pid_ = -1;
  *why = argv[0] + " could not mount " + point.string() + ": " + read_bytes(log);
  return false;
}

bool FuseMount::mount_sshfs(const LoopbackSshd& sshd, const fs::path& folder, const fs::path& point,
                            std::string* why) {
  const std::string sshfs = find_program("sshfs");
  if (sshfs.empty()) {
    *why = "sshfs is not installed";
    return false;
  }
  const std::string options = "IdentityFile=" + sshd.login_key().string() +
                              ",Port=" + std::to_string(sshd.port()) +
                              ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                              "BatchMode=yes,LogLevel=ERROR";
  // -f keeps sshfs in the foreground, so pid_ is the mount's own process and stopping it ends the
  // mount.
  return mount({sshfs, "-f", "-o", options, sshd.user() + "@127.0.0.1:" + folder.string(),
                point.string()},
               point, why);
}

bool FuseMount::mount_bindfs(const fs::path& folder, const fs::path& point, bool forward_locks,
                             std::string* why) {
  const std::string bindfs = find_program("bindfs");
  if (bindfs.empty()) {
    *why = "bindfs is not installed";
    return false;
  }
  std::vector<std::string> argv = {bindfs, "-f"};
  // bindfs forwards locks only from more than one thread.
  if (forward_locks) argv.insert(argv.end(), {"--multithreaded", "--enable-lock-forwarding"});
  argv.push_back(folder.string());
  argv.push_back(point.string());
  return mount(argv, point, why);
}

FuseMount::~FuseMount() {
  // Root detaches the mount with umount2. Otherwise, or when that fails, fusermount3 and then
  // fusermount are tried with -u -z, stopping at the first one that succeeds.
  if (!point_.empty()) {
    // Lazily, so that a process still inside the mount cannot keep it.
    if (geteuid() != 0 || umount2(point_.c_str(), MNT_DETACH) != 0) {
      for (const char* unmount : {"fusermount3", "fusermount"}) {
        const std::string program = find_program(unmount);
        if (!program.empty() && run_process({program, "-u", "-z", point_.string()}) == 0) break;
      }
    }
  }
  // The FUSE process is stopped only after the unmount has been tried.
  stop_process(pid_);
}

// --- A Wine prefix

std::string wineserver_of(const std::string& runner) {
  // A wineserver in the runner's own folder is preferred, so that it belongs to the same Wine;
  // otherwise it is looked up by name.
  const fs::path beside = fs::path(runner).parent_path() / "wineserver";
  if (access(beside.c_str(), X_OK) == 0) return beside.string();
  return find_program("wineserver");
}

bool WinePrefix::make(const fs::path& dir, const std::string& runner, std::string* why) {
  const std::string server = wineserver_of(runner);
  if (runner.empty() || server.empty()) {
    *why = "Wine is not installed (no wine64 and wineserver)";
    return false;
  }
  dir_ = dir;
  fs::create_directories(dir_);
  const std::vector<std::string> environment = {"WINEPREFIX=" + dir_.string(), "WINEDEBUG=-all"};
  // -f -p keeps the server in the foreground and running with no clients, so it lasts until the
  // destructor stops it.
  server_ = start_process({server, "-f", "-p"}, environment, "/dev/null", "/dev/null");
  // No .NET or HTML engine: the prefix runs console programs only.
  std::vector<std::string> boot = environment;
  boot.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  // If the server failed to start, wineboot is not run. A prefix counts as made only when wineboot
  // succeeds and drive_c exists.
  if (server_ < 0 || run_process({runner, "wineboot", "--init"}, boot) != 0 ||
      !fs::is_directory(dir_ / "drive_c")) {
    *why = "wineboot could not make a prefix in " + dir_.string();
    return false;
  }
  return true;
}

WinePrefix::~WinePrefix() { stop_process(server_); }
