// Several machines, one host tree: two machines share one root, each
// through a mount of its own or a Wine prefix of its own, and make
// launches in parallel bursts on both sides; after one settle run every
// launch made is counted exactly once, nothing waits and nothing is left
// behind. One table of setups; CTest runs each row as a test of the leg it
// needs (native.machines.ROW, wine.machines.ROW), naming the row in
// GATETALLY_MACHINE_ROW. A row whose parts this machine lacks is skipped
// with one line saying why.
//
// GATETALLY_MACHINE_BURSTS and GATETALLY_MACHINE_BURST_SIZE (launches per
// machine in one burst) make the bursts larger, for the figures in
// docs/reliability.md.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/machines/machine_parts.h"
#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

// What a machine of a row sees the shared root through.
enum class View {
  Folder,     // the folder itself, the native build
  Sshfs,      // an sshfs mount of it through the loopback sshd, the native build
  Bindfs,     // a bindfs mount of it, the native build
  ForwardingBindfs,  // a bindfs mount that hands locks on to the folder's files
  Wine,       // the folder itself, the Windows build in the leg's Wine prefix
  SecondWine  // the folder itself, the Windows build in a prefix of the row's own
};

struct Row {
  const char* name;
  View views[2];
};

const Row ROWS[] = {
    {"two_sshfs_mounts", {View::Sshfs, View::Sshfs}},
    {"two_bindfs_mounts", {View::Bindfs, View::Bindfs}},
    {"folder_beside_sshfs", {View::Folder, View::Sshfs}},
    {"folder_beside_bindfs", {View::Folder, View::Bindfs}},
    // The lock file's lock reaches the folder through the mount, where a
    // run that waits for it can hang in the kernel.
    {"folder_beside_forwarding_bindfs", {View::Folder, View::ForwardingBindfs}},
    {"two_wine_prefixes", {View::Wine, View::SecondWine}},
    {"wine_beside_native", {View::Folder, View::Wine}},
};

// One machine: how its runs are started and where its root is.
struct Machine {
  fs::path root;
  std::vector<std::string> command;      // runner words and the program
  std::vector<std::string> environment;  // NAME=value for its runs
  bool windows = false;
};

// The parts of a row, stopped in the reverse order: the machines' views
// before the sshd, all of them before the folder goes.
struct SharedRoot {
  ScopedTempDir temp;
  fs::path folder = temp.path() / "host";
  LoopbackSshd sshd;
  bool sshd_started = false;
  FuseMount mounts[2];
  WinePrefix prefix;
  Machine machines[2];
};

int env_number(const char* name, int fallback) {
  const int value = std::atoi(env_or(name, "0").c_str());
  return value > 0 ? value : fallback;
}

std::string native_program() { return env_or("GATETALLY_NATIVE_EXE", GATETALLY_NATIVE_EXE); }

// Sets up machine i of setup as view says; false, with *why, when this
// machine cannot.
bool arrange(SharedRoot& s, int i, View view, std::string* why) {
  Machine& m = s.machines[i];
  const fs::path bin = s.folder / "bin";
  if (view != View::Wine && view != View::SecondWine) {
    const fs::path installed = bin / "gatetally";
    if (!fs::exists(installed)) fs::copy_file(native_program(), installed);
    m.root = s.folder;
    if (view != View::Folder) {
      *why = fuse_missing();
      if (!why->empty()) return false;
      m.root = s.temp.path() / ("machine" + std::to_string(i));
      const bool forward = view == View::ForwardingBindfs;
      if ((view == View::Bindfs || forward) &&
          !s.mounts[i].mount_bindfs(s.folder, m.root, forward, why)) {
        return false;
      }
      if (view == View::Sshfs) {
        if (!s.sshd_started && !s.sshd.start(s.temp.path() / "sshd", why)) return false;
        s.sshd_started = true;
        if (!s.mounts[i].mount_sshfs(s.sshd, s.folder, m.root, why)) return false;
      }
    }
    m.command = {(m.root / "bin" / "gatetally").string()};
    return true;
  }
  const std::string windows_program = env_or("GATETALLY_WINDOWS_EXE", "");
  const std::string runner = env_or("GATETALLY_WINE_RUNNER", "");
  std::string prefix = env_or("GATETALLY_WINE_PREFIX", "");
  if (windows_program.empty() || runner.empty() || prefix.empty()) {
    *why = "no Windows build and Wine prefix to run it in (scripts/test makes them)";
    return false;
  }
  if (view == View::SecondWine) {
    if (!s.prefix.make(s.temp.path() / "prefix", runner, why)) return false;
    prefix = s.prefix.dir().string();
  }
  const fs::path installed = bin / "gatetally.exe";
  if (!fs::exists(installed)) fs::copy_file(windows_program, installed);
  m.root = s.folder;
  m.command = {runner, installed.string()};
  // Wine names each module it loads, so that a run Wine never started is
  // told from one that ran.
  m.environment = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all,+loaddll"};
  m.windows = true;
  return true;
}

const std::vector<std::string> IDS = {"alpha", "Bravo", "charlie", "delta", "newdoor"};

// The file before the runs: the doors launched amid rows that only a
// wrong save would change.
std::string initial_file() {
  std::string csv = STATS_HEADER_LINE;
  for (int i = 0; i < 20; ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "filler%02d,Filler %d,,%d,2026-01-01 00:00:00,2026-01-02 00:00:00\r\n",
                  i, i, i + 1);
    csv += row;
    if (i == 9) csv += "alpha,Alpha,,0,,\r\nbravo,Bravo,,5,,\r\nCharlie,Charlie,,0,,\r\ndelta,Delta,,2,,\r\n";
  }
  return csv;
}

struct Figures {
  int made = 0;         // runs that ran to their end
  int not_started = 0;  // runs Wine never loaded the program for
  std::vector<std::string> failures;
  std::int64_t lost = 0;
  std::int64_t doubled = 0;
  int pending = 0;
  std::vector<std::string> left;
  std::string ids;  // the doors counted otherwise than launched, and by how much
};

struct Started {
  pid_t pid;
  int machine;
  std::string id;
  fs::path out;
  fs::path err;
};

// How a run ended: made, never started by Wine, or a failure (why).
void tell_run(const SharedRoot& s, const Started& run, int status, Figures& f,
              std::map<std::string, std::int64_t>& made_by_id) {
  const std::string out = read_bytes(run.out);
  const std::string err = read_bytes(run.err);
  const bool windows = s.machines[run.machine].windows;
  if (windows && status != 0 && !contains(err, "gatetally.exe\" at ")) {
    ++f.not_started;
    return;
  }
  if (status != 0 || !out.empty() || (!windows && !err.empty())) {
    f.failures.push_back("machine " + std::to_string(run.machine) + " status " +
                         std::to_string(status) + " " + out + err.substr(0, 300));
    return;
  }
  ++f.made;
  ++made_by_id[fold_id(run.id)];
}

Figures launch_in_bursts(SharedRoot& s, int bursts, int burst_size) {
  Figures f;
  std::map<std::string, std::int64_t> made_by_id;
  int serial = 0;
  for (int burst = 0; burst < bursts; ++burst) {
    std::vector<Started> runs;
    for (int i = 0; i < burst_size; ++i) {
      for (int m = 0; m < 2; ++m) {
        const Machine& machine = s.machines[m];
        Started run{-1, m, IDS[static_cast<std::size_t>(serial) % IDS.size()],
                    s.temp.path() / ("out-" + std::to_string(serial)),
                    s.temp.path() / ("err-" + std::to_string(serial))};
        ++serial;
        std::vector<std::string> argv = machine.command;
        argv.push_back(run.id);
        run.pid = start_process(argv, machine.environment, run.out, run.err);
        runs.push_back(run);
      }
    }
    for (const Started& run : runs) tell_run(s, run, wait_process(run.pid), f, made_by_id);
    if (!wait_for_runs_under(s.temp.path())) f.failures.push_back("a run's process ran on for minutes");
  }
  // The settle run: the next run a host makes, on the first machine.
  std::vector<std::string> settle = s.machines[0].command;
  settle.push_back("/redraw");
  const Started run{start_process(settle, s.machines[0].environment, s.temp.path() / "out-settle",
                                  s.temp.path() / "err-settle"),
                    0, "", s.temp.path() / "out-settle", s.temp.path() / "err-settle"};
  std::map<std::string, std::int64_t> none;
  Figures settled;
  tell_run(s, run, wait_process(run.pid), settled, none);
  if (!wait_for_runs_under(s.temp.path())) f.failures.push_back("a run's process ran on for minutes");
  if (settled.made != 1) f.failures.push_back("the settle run did not run to its end");

  const StatsFile before = parse_stats(initial_file());
  const StatsFile after = parse_stats(read_bytes(s.folder / "gatetally.csv"));
  if (!after.valid) f.failures.push_back("gatetally.csv is not valid: " + after.problem);
  std::map<std::string, std::int64_t> change = launches_by_id(after);
  for (const auto& [id, n] : launches_by_id(before)) change[id] -= n;
  for (const auto& [id, n] : made_by_id) change[id] -= n;
  for (const auto& [id, difference] : change) {
    (difference < 0 ? f.lost : f.doubled) += difference < 0 ? -difference : difference;
    if (difference != 0) f.ids += " " + id + (difference > 0 ? " +" : " ") + std::to_string(difference);
  }
  const fs::path pending = s.folder / "gatetally.pending";
  if (fs::is_directory(pending)) {
    for (const fs::directory_entry& e : fs::directory_iterator(pending)) {
      f.pending += e.path().extension() == ".launch";
    }
  }
  f.left = leftovers(s.folder);
  return f;
}

TEST(Machines, EveryLaunchOfBothMachinesIsCountedOnce) {
  const std::string name = env_or("GATETALLY_MACHINE_ROW", "");
  const Row* row = nullptr;
  for (const Row& r : ROWS) {
    if (name == r.name) row = &r;
  }
  ASSERT_NE(row, nullptr) << "GATETALLY_MACHINE_ROW names no row: \"" << name << "\"";
  SharedRoot s;
  fs::create_directories(s.folder / "bin");
  write_bytes(s.folder / "gatetally.csv", initial_file());
  for (int i = 0; i < 2; ++i) {
    std::string why;
    if (!arrange(s, i, row->views[i], &why)) GTEST_SKIP() << row->name << ": " << why;
  }
  const int bursts = env_number("GATETALLY_MACHINE_BURSTS", 5);
  const int burst_size = env_number("GATETALLY_MACHINE_BURST_SIZE", s.machines[1].windows ? 8 : 10);
  const Figures f = launch_in_bursts(s, bursts, burst_size);
  std::string left;
  for (const std::string& l : f.left) left += " " + l;
  std::printf("%s: %d bursts of %d a machine: made %d, lost %lld, counted twice %lld, pending "
              "after the settle run %d, not started by Wine %d, left behind:%s\n",
              row->name, bursts, burst_size, f.made, static_cast<long long>(f.lost),
              static_cast<long long>(f.doubled), f.pending, f.not_started,
              left.empty() ? " nothing" : left.c_str());
  for (const std::string& failure : f.failures) ADD_FAILURE() << failure;
  if (!f.ids.empty()) std::printf("%s: counted otherwise than launched:%s\n", row->name, f.ids.c_str());
  EXPECT_EQ(f.lost, 0);
  EXPECT_EQ(f.doubled, 0);
  EXPECT_EQ(f.pending, 0);
  EXPECT_TRUE(f.left.empty()) << left;
}

}  // namespace
