// The real parts the several-machines tests start and stop themselves:
// processes with an environment of their own, a loopback sshd, FUSE mounts
// (sshfs through that sshd, bindfs) and a Wine prefix with a server of its
// own. Every part is stopped by its process id when it goes out of scope.
// A part this machine cannot have says why instead of failing, so that
// the row that needs it is skipped with that reason.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Starts argv[0] (a full path) with argv, the environment of this process
// with the NAME=value entries of environment added or replaced, standard
// input from /dev/null and the outputs into out and err. -1 when it cannot
// be started.
pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    const std::filesystem::path& out, const std::filesystem::path& err);

// Waits for a started process; its exit status, or -1 when it did not exit
// normally.
int wait_process(pid_t pid);

// Waits until no gatetally runs whose command line names a path under
// folder: a counting run leaves a process behind to fold what waits once
// its caller has gone (a fork of itself, or under Wine a run of
// "gatetally.exe /redraw --drain"), and a run's end in a test is the end
// of all it does. False when one still runs after two minutes.
bool wait_for_runs_under(const std::filesystem::path& folder);

// Ends a started process: SIGTERM, then SIGKILL when it has not ended
// within a few seconds; reaps it either way.
void stop_process(pid_t pid);

// Runs argv to its end as start_process does, outputs discarded; its exit
// status.
int run_process(const std::vector<std::string>& argv,
                const std::vector<std::string>& environment = {});

// Why no FUSE file system can be mounted here (no /dev/fuse, or one this
// process cannot open); empty when one can.
std::string fuse_missing();

// An sshd of its own on a free port of 127.0.0.1, with a configuration, a
// host key and a login key made in dir, that lets this account in with
// that key alone.
class LoopbackSshd {
 public:
  // Starts it; false, with *why, when this machine cannot.
  bool start(const std::filesystem::path& dir, std::string* why);
  ~LoopbackSshd();

  int port() const { return port_; }
  const std::filesystem::path& login_key() const { return login_key_; }
  const std::string& user() const { return user_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path login_key_;
  std::string user_;
};

// A FUSE mount whose daemon runs in the foreground as a child of the test:
// unmounted and its daemon stopped when it goes out of scope.
class FuseMount {
 public:
  // folder of the sshd's machine, mounted at point through sshfs.
  bool mount_sshfs(const LoopbackSshd& sshd, const std::filesystem::path& folder,
                   const std::filesystem::path& point, std::string* why);
  // folder mounted at point through bindfs; forward_locks hands flock and
  // fcntl locks on to folder's files (--enable-lock-forwarding).
  bool mount_bindfs(const std::filesystem::path& folder, const std::filesystem::path& point,
                    bool forward_locks, std::string* why);
  ~FuseMount();

 private:
  bool mount(const std::vector<std::string>& argv, const std::filesystem::path& point,
             std::string* why);

  pid_t pid_ = -1;
  std::filesystem::path point_;
};

// A Wine prefix made afresh in dir (wineboot), with a persistent wineserver
// of its own for as long as it lives.
class WinePrefix {
 public:
  // runner: the program that starts Windows programs (wine64).
  bool make(const std::filesystem::path& dir, const std::string& runner, std::string* why);
  ~WinePrefix();

  const std::filesystem::path& dir() const { return dir_; }

 private:
  pid_t server_ = -1;
  std::filesystem::path dir_;
};

// The wineserver that belongs to runner: beside it, or on PATH; empty when
// there is none.
std::string wineserver_of(const std::string& runner);
