// A sysop's first month with the programs as built: the host moved to
// another folder, programs of two releases after an upgrade cut short, a
// tree copied as root, a backup put back with mv as root, a clock set
// wrong, words in the file that are no door ids, a name with double quotes
// listed. One table; each row is one situation on a fresh host and one
// property: the launches made are all counted, or what gatetally-check or
// gatetally-names says is true. The manual's own steps, an upgrade while
// launches run among them, are run as printed by
// tests/release/readme_steps.py. Rows that need a Linux build, or root and
// setpriv, say why they were skipped.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gatetally_version.h"
#include "tests/scenarios/scenario_hosts.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

// A host as FirstHost makes it, its tree given to the host's account as
// the manual says.
struct MonthHost : FirstHost {
  explicit MonthHost(const std::string& rows) : FirstHost(rows) {
    EXPECT_TRUE(give_tree_to_host_account(host.root()));
  }
};

// How a row's situation was set up.
struct Arranged {
  std::string runner;    // words to run the row's program with
  std::string skip;      // why the machine cannot have the situation
  int made = 0;          // launches of DRAGON the arrangement made
  fs::path root;         // where the host is now, when it moved
  bool mounted = false;  // the root is mounted over itself until the row's end
};

enum class Program { None, Check, Names, Counter };

struct Situation {
  const char* what;
  Needs needs;
  std::string rows;  // gatetally.csv's rows at the start
  Arranged (*arrange)(MonthHost& h);
  Program program;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> says;      // parts of standard output and error
  std::vector<std::string> not_says;  // words that would be false
};

Arranged nothing(MonthHost&) { return {}; }

// Everything in the tree root's, as `cp -r` run as root leaves a copy.
void give_tree_to_root(const fs::path& root) {
  EXPECT_EQ(lchown(root.c_str(), 0, 0), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_EQ(lchown(entry.path().c_str(), 0, 0), 0) << entry.path();
  }
}

// --- The host moved

// The lines of the code block after "<!-- commands: NAME -->" in the
// manual.
std::vector<std::string> manual_block(const std::string& name) {
  const std::string readme = read_bytes(fs::path(GATETALLY_SOURCE_DIR) / "README.md");
  std::vector<std::string> lines;
  std::size_t at = readme.find("<!-- commands: " + name + " -->");
  if (at == std::string::npos) return lines;
  at = readme.find("```", at);
  at = readme.find('\n', at) + 1;
  const std::size_t end = readme.find("```", at);
  for (std::size_t next; at < end; at = next + 1) {
    next = readme.find('\n', at);
    lines.push_back(readme.substr(at, next - at));
  }
  return lines;
}

// Runs a shell script as a host runs a door's: by its path, from another
// folder. Empty when it ended with status 0 and printed nothing.
std::string run_door_script(const fs::path& script) {
  const fs::path said = script.parent_path() / "said.txt";
  const std::string command = "cd / && '" + script.string() + "' > '" + said.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string out = read_bytes(said);
  fs::remove(said);
  return status == 0 && out.empty() ? "" : "status " + std::to_string(status) + ": " + out;
}

// Under an emulator the hook cannot start the program itself: gatetally
// in bin/ becomes a script that starts the program, kept beside it, through
// the emulator. The program still finds the host from its own place.
void start_through_emulator(const HostTree& host) {
  const std::string runner = env_or("GATETALLY_RUNNER", "");
  if (runner.empty()) return;
  const fs::path program = host.exe().parent_path() / "gatetally.emulated";
  fs::rename(host.exe(), program);
  write_bytes(host.exe(),
              "#!/bin/sh\nexec " + runner + " \"$(dirname \"$0\")/gatetally.emulated\" \"$@\"\n");
  chmod(host.exe().c_str(), 0755);
}

// The manual's hook, written for this host as a sysop writes it, in the
// door's folder two folders below the root; a launch through it, the whole
// tree moved to another folder, and a launch through it there.
Arranged moved_with_the_manuals_hook(MonthHost& h) {
  const fs::path root = h.host.root();
  const fs::path door = root / "doors" / "dragon";
  fs::create_directories(door);
  std::string script;
  for (std::string line : manual_block("linux hook")) {
    for (std::size_t at; (at = line.find("/srv/bbs")) != std::string::npos;) {
      line.replace(at, 8, root.string());
    }
    script += line + "\n";
  }
  EXPECT_NE(script.find("DRAGON"), std::string::npos) << script;
  write_bytes(door / "dragon.sh", script);
  write_bytes(door / "dragon", "#!/bin/sh\nexit 0\n");
  for (const char* name : {"dragon.sh", "dragon"}) chmod((door / name).c_str(), 0755);
  start_through_emulator(h.host);
  EXPECT_EQ(run_door_script(door / "dragon.sh"), "");
  const fs::path moved = root.parent_path() / "moved";
  fs::rename(root, moved);
  EXPECT_EQ(run_door_script(moved / "doors" / "dragon" / "dragon.sh"), "");
  return {"", "", 2, moved};
}

// --- Programs of two releases

// The version of another release, as long as this one's.
std::string other_version() {
  std::string version = GATETALLY_VERSION;
  version[0] = version[0] == '9' ? '8' : '9';
  return version;
}

// gatetally's version text changed in its bytes, as an older or newer
// release's program carries it: the program runs as before.
Arranged counter_of_another_release(MonthHost& h) {
  std::string bytes = read_bytes(h.host.exe());
  const std::string ours = std::string(GATETALLY_VERSION) + " (";
  const std::string theirs = other_version() + " (";
  for (std::size_t at; (at = bytes.find(ours)) != std::string::npos;) {
    bytes.replace(at, ours.size(), theirs);
  }
  write_bytes(h.host.exe(), bytes);
  return {};
}

// An upgrade's copy of the new counter, never moved into place.
Arranged new_counter_left_beside(MonthHost& h) {
  const fs::path exe = h.host.exe();
  fs::copy_file(exe, exe.parent_path() / ("gatetally.new" + exe.extension().string()));
  return {};
}

// --- Trees copied and files put back as root

Arranged copied_as_root(MonthHost& h) {
  give_tree_to_root(h.host.root());
  return {};
}

Arranged copied_as_root_text_folder_kept(MonthHost& h) {
  give_tree_to_root(h.host.root());
  EXPECT_EQ(lchown(h.text.c_str(), 65534, 65534), 0);
  return {};
}

Arranged copied_as_root_checked_as_host(MonthHost& h) {
  give_tree_to_root(h.host.root());
  chmod(h.host.root().parent_path().c_str(), 0755);
  return {setpriv_words(), "", 0, {}};
}

// A backup copied by root, then moved over gatetally.csv by root: the
// file is root's, and the next save makes it the host's account's again.
Arranged restored_with_mv_as_root(MonthHost& h) {
  const fs::path backup = h.host.root() / "gatetally-backup.csv";
  fs::copy_file(h.host.stats(), backup);
  chmod(backup.c_str(), 0644);
  fs::rename(backup, h.host.stats());
  return {};
}

Arranged restored_with_mv_checked_as_host(MonthHost& h) {
  restored_with_mv_as_root(h);
  chmod(h.host.root().parent_path().c_str(), 0755);
  return {setpriv_words(), "", 0, {}};
}

const std::string LIST_QUIZ =
    "QUIZ,\"The \"\"Big\"\" Quiz\",\"El \"\"Gran\"\" Concurso\",173,2024-05-20 22:40:00,"
    "2026-12-13 21:05:18\r\n";

// The root bind-mounted read-only over itself, the host's account owning
// the tree: unmounted by the row's end.
Arranged read_only_root(MonthHost& h) {
  const std::string why = mount_read_only(h.host.root());
  if (!why.empty()) return {"", why, 0, {}};
  return {"", "", 0, {}, true};
}

// In the words of a row, {root} stands for the host's root.
const std::string ROOT = "{root}";
const std::string COUNTER = testing_windows_build() ? "gatetally.exe" : "gatetally";
const std::string COPY = testing_windows_build() ? "gatetally.new.exe" : "gatetally.new";

const std::vector<Situation> SITUATIONS = {
    {"the host moved, hooked as the manual shows",
     Needs::Posix,
     ZORK + DRAGON,
     moved_with_the_manuals_hook,
     Program::None,
     {},
     0,
     {},
     {}},
    {"hooks that stopped reaching gatetally",
     Needs::Any,
     ZORK + DRAGON,
     nothing,
     Program::Check,
     {},
     0,
     {"statistics file: the last launch was counted at 2026-02-02 11:00:00 (line 3), "},
     {}},
    {"a counter of another release beside the companions",
     Needs::Any,
     ZORK,
     counter_of_another_release,
     Program::Check,
     {},
     1,
     {"programs: gatetally " + other_version() + ", beside this gatetally-check " +
      GATETALLY_VERSION + ", comes from another release"},
     {}},
    {"an upgrade's copy left beside the counter",
     Needs::Any,
     ZORK,
     new_counter_left_beside,
     Program::Check,
     {},
     1,
     {"programs: " + COPY + " is beside " + COUNTER},
     {}},
    {"a tree copied as root, checked as root",
     Needs::Root,
     ZORK,
     copied_as_root,
     Program::Check,
     {},
     1,
     {"(chown -R ACCOUNT " + ROOT + ")"},
     {"no problems found"}},
    {"a tree copied as root over the host's text folder",
     Needs::Root,
     ZORK,
     copied_as_root_text_folder_kept,
     Program::Check,
     {},
     1,
     {"(chown -R nobody " + ROOT + ")"},
     {}},
    {"a tree copied as root, checked as the host's account",
     Needs::Root,
     ZORK,
     copied_as_root_checked_as_host,
     Program::Check,
     {},
     1,
     {"chown -R nobody " + ROOT, "\n1 problem found\n"},
     {"cannot be rewritten", "text folder cannot be written", "gatetally.csv cannot",
      "gatetally.csv is read-only"}},
    {"a backup put back with mv as root, checked as root",
     Needs::Root,
     ZORK,
     restored_with_mv_as_root,
     Program::Check,
     {},
     0,
     {"nobody, who owns the root, may write the root and gatetally's files in it"},
     {"cannot write gatetally.csv"}},
    {"a backup put back with mv as root, checked as the host's account",
     Needs::Root,
     ZORK,
     restored_with_mv_checked_as_host,
     Program::Check,
     {},
     0,
     {"no problems found"},
     {}},
    {"a root on a read-only mount, checked as root",
     Needs::BindMount,
     ZORK,
     read_only_root,
     Program::Check,
     {},
     1,
     {"root: on a read-only file system"},
     {"may write the root", "chown"}},
    {"a clock set back once",
     Needs::Any,
     ZORK + "OLD,Old Clock,,4,2001-01-01 00:00:07,2026-12-01 10:00:00\r\n",
     nothing,
     Program::Check,
     {},
     1,
     {"line 3: first_launch \"2001-01-01 00:00:07\" is years before every other time"},
     {}},
    {"a clock set forward once",
     Needs::Any,
     ZORK + "NEW,New Clock,,4,2026-01-01 10:00:00,2099-06-01 10:00:00\r\n",
     nothing,
     Program::Check,
     {},
     1,
     {"line 3: last_launch \"2099-06-01 10:00:00\" is later than this machine's clock"},
     {}},
    // The counter tried with the words a sysop types to ask a program what
    // it is, and a hook whose variable was not set: answered, or nothing
    // done, and never a door in front of callers.
    {"a hook that passes an empty id", Needs::Any, ZORK, nothing, Program::Counter, {""}, 1, {}, {}},
    {"gatetally -v", Needs::Any, ZORK, nothing, Program::Counter, {"-v"}, 0, {"gatetally 0."}, {}},
    {"gatetally /VERSION", Needs::Any, ZORK, nothing, Program::Counter, {"/VERSION"}, 0, {"gatetally 0."}, {}},
    {"gatetally /H", Needs::Any, ZORK, nothing, Program::Counter, {"/H"}, 0, {"usage: gatetally"}, {}},
    {"gatetally -?", Needs::Any, ZORK, nothing, Program::Counter, {"-?"}, 0, {"usage: gatetally"}, {}},
    {"words that are no door ids",
     Needs::Any,
     ZORK + "-v,-v,,1,,\r\n/H,/H,,2,,\r\n-=LORD=-,Legend of the Red Dragon,,7,,\r\n",
     nothing,
     Program::Check,
     {},
     1,
     {"id \"-v\" looks like an option or a command", "id \"/H\" looks like an option or a command"},
     {"-=LORD=-"}},
    {"a name with double quotes listed",
     Needs::Any,
     ZORK + LIST_QUIZ,
     nothing,
     Program::Names,
     {"list"},
     0,
     {"\"QUIZ\" 173 \"The \"\"Big\"\" Quiz\" \"El \"\"Gran\"\" Concurso\"\n"},
     {}},
};

// part with {root} replaced by root.
std::string with_root(std::string part, const std::string& root) {
  const std::size_t at = part.find(ROOT);
  if (at != std::string::npos) part.replace(at, ROOT.size(), root);
  return part;
}

TEST(FirstMonth, EverySituationGetsItsAnswer) {
  for (const Situation& s : SITUATIONS) {
    SCOPED_TRACE(s.what);
    if (skipped(s.what, missing(s.needs))) continue;
    MonthHost h(s.rows);
    const std::string root_words = h.host.root().string();
    const Arranged arranged = s.arrange(h);
    if (skipped(s.what, arranged.skip)) continue;
    if (s.program != Program::None) {
      const RunnerPrefix as_account(arranged.runner);
      const std::string file_before = read_bytes(h.host.stats());
      const RunResult r = s.program == Program::Counter
                              ? h.host.run(s.args)
                              : h.host.run_program(s.program == Program::Check ? h.check : h.names, s.args);
      const std::string said = plain(r.out) + plain(r.err);
      EXPECT_EQ(r.status, s.status) << said;
      for (const std::string& part : s.says) {
        EXPECT_NE(said.find(with_root(part, root_words)), std::string::npos) << part << "\n---\n"
                                                                             << said;
      }
      for (const std::string& part : s.not_says) {
        EXPECT_EQ(said.find(with_root(part, root_words)), std::string::npos) << part << "\n---\n"
                                                                             << said;
      }
      if (s.program == Program::Check) {
        EXPECT_EQ(problem_count_mismatch(plain(r.out)), "") << said;
      }
      if (s.program == Program::Counter) {
        // Asked, or given no door: no file changes.
        EXPECT_EQ(read_bytes(h.host.stats()), file_before);
        EXPECT_FALSE(fs::exists(h.host.pending()));
      }
    }
    if (arranged.mounted) umount(h.host.root().c_str());
    if (arranged.made > 0) {
      const fs::path root = arranged.root.empty() ? h.host.root() : arranged.root;
      std::map<std::string, std::int64_t> counted =
          launches_by_id(parse_stats(read_bytes(root / "gatetally.csv")));
      EXPECT_EQ(counted["dragon"], 12 + arranged.made);
    }
  }
}


// A root the host's account cannot write at all: the one place a launch
// is lost. The system's log then says so, once an hour for the root and
// the cause, and the run still ends with status 0 and prints nothing. On
// Linux the test listens where syslog writes (/dev/log, when no logger of
// the machine's holds it); under Wine the event log's lines are among
// Wine's messages.
TEST(FirstMonth, ALaunchThatCanWaitNowhereIsInTheSystemLog) {
  const std::string cause = "could not be saved, nor kept in gatetally.pending";
  if (testing_windows_build()) {
    MonthHost h(ZORK);
    // The save fails (a folder at its temporary name), and the folder
    // launches wait in cannot be made (a read-only file at its name).
    fs::create_directory(h.host.root() / "gatetally.csv.tmp");
    write_bytes(h.host.pending(), "not a folder\n");
    chmod(h.host.pending().c_str(), 0444);
    const RunResult first = h.host.run({"DRAGON"});
    const RunResult second = h.host.run({"DRAGON"});
    EXPECT_QUIET(first);
    EXPECT_QUIET(second);
    EXPECT_TRUE(contains(first.wine, "err:eventlog") && contains(first.wine, cause)) << first.wine;
    EXPECT_FALSE(contains(second.wine, cause)) << "a second line within the hour";
    chmod(h.host.pending().c_str(), 0644);
    return;
  }
  const std::string why = missing(Needs::Root);
  if (!why.empty()) GTEST_SKIP() << why;
  if (fs::exists("/dev/log")) GTEST_SKIP() << "a system logger holds /dev/log here: its lines cannot be read by a test";
  const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "/dev/log");
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  chmod("/dev/log", 0666);
  std::vector<std::string> lines;
  {
    MonthHost h(ZORK);
    give_tree_to_root(h.host.root());
    chmod(h.host.root().parent_path().c_str(), 0755);
    const RunnerPrefix as_host(setpriv_words());
    for (int i = 0; i < 2; ++i) EXPECT_QUIET(h.host.run({"DRAGON"}));
    char datagram[2048];
    ssize_t n;
    while ((n = recv(listener, datagram, sizeof datagram, MSG_DONTWAIT)) > 0) {
      const std::string line(datagram, static_cast<std::size_t>(n));
      if (contains(line, h.host.root().string())) lines.push_back(line);
    }
  }
  close(listener);
  unlink("/dev/log");
  ASSERT_EQ(lines.size(), 1u) << "one line for two launches within the hour";
  EXPECT_TRUE(contains(lines[0], "gatetally") && contains(lines[0], cause)) << lines[0];
}

}  // namespace
