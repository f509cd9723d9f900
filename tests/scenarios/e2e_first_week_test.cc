// A sysop's first week with the programs as built: the counter asked for
// help, doors to list and remove, hooks that pass odd ids, the check run
// as root, from the root itself, on a read-only mount or on a FUSE mount,
// a theme added later, an export into a folder that is not there. One
// table; each row is one situation, run on a fresh host. Rows that need a
// Linux build, root, a bind mount or bindfs say why they were skipped.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gatetally_version.h"
#include "tests/scenarios/scenario_hosts.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

// The host of every row: two doors.
struct WeekHost : FirstHost {
  fs::path bin = host.exe().parent_path();
  WeekHost() : FirstHost(ZORK + DRAGON) {}
};

// How a row's situation was set up: words to run the program with, or
// why the machine cannot have it.
struct Arranged {
  std::string runner;
  std::string skip;
  bool mounted = false;  // the root is mounted over itself until the row's end
};

enum class Program { Counter, Check, Names };

struct Situation {
  const char* what;
  Needs needs;
  Arranged (*arrange)(WeekHost& h);  // null: the host as it is
  Program program;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> says;      // parts of standard output and error
  std::vector<std::string> not_says;  // advice that does not fit
  std::vector<std::string> ids;       // gatetally.csv's ids afterwards (empty: as before)
};

Arranged nothing(WeekHost&) { return {}; }

// The sysop's check on a host whose root belongs to the host's account
// (nobody here), after a /redraw run as root left bulletins it cannot
// rewrite.
Arranged root_owned_by_host(WeekHost& h) {
  for (const fs::path& p : {h.host.root(), h.text}) chown(p.c_str(), 65534, 65534);
  chmod(h.host.root().parent_path().c_str(), 0755);
  return {};
}

// The host's files moved into the programs' folder: they sit in the root
// itself, and look for it one folder up.
// The check run as the host's account (nobody) on a root that root owns.
Arranged as_host_account(WeekHost& h) {
  chmod(h.host.root().parent_path().c_str(), 0755);
  return {setpriv_words(), ""};
}

Arranged program_in_root(WeekHost& h) {
  fs::rename(h.host.root() / "themes", h.bin / "themes");
  fs::rename(h.host.stats(), h.bin / "gatetally.csv");
  return {};
}

Arranged theme_added(WeekHost& h) {
  fs::create_directories(h.host.root() / "themes" / "spanish" / "text");
  EXPECT_TRUE(give_tree_to_host_account(h.host.root()));
  return {};
}

// The root bind-mounted read-only over itself; unmounted by the row's end
// (see run_situation).
Arranged read_only_root(WeekHost& h) {
  const std::string why = mount_read_only(h.host.root());
  if (!why.empty()) return {"", why};
  return {"", "", true};
}

// The root mounted over itself through FUSE, as an sshfs mount would hold
// it on another machine.
Arranged fuse_root(WeekHost& h) {
  const std::string bindfs = find_program("bindfs");
  if (bindfs.empty()) return {"", "bindfs is not installed"};
  EXPECT_TRUE(give_tree_to_host_account(h.host.root()));
  const std::string root = h.host.root().string();
  const std::string command = bindfs + " '" + root + "' '" + root + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {"", "this machine allows no FUSE mount here"};
  return {"", "", true};
}

Arranged hook_ids(WeekHost& h) {
  for (const char* id : {"|CLBOOM\x1b[2J", "  DRAGON  "}) EXPECT_QUIET(h.host.run({id}));
  return {};
}

Arranged utf8_hook_id(WeekHost& h) {
  EXPECT_QUIET(h.host.run({"DRAG\xC3\x93N"}));
  return {};
}

Arranged unwritable_export_folder(WeekHost& h) {
  const fs::path folder = h.host.root() / "out";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0555);
  chmod(h.host.root().c_str(), 0755);
  chmod(h.host.root().parent_path().c_str(), 0755);
  return {setpriv_words(), ""};
}

const std::string VERSION_LINE = "gatetally " GATETALLY_VERSION " (";

const Situation SITUATIONS[] = {
    // The counter tried as its companions are: answered, never counted.
    {"gatetally --help", Needs::Any, nothing, Program::Counter, {"--help"}, 0,
     {"usage: gatetally DOOR_ID\n"}, {}, {}},
    {"gatetally -H", Needs::Any, nothing, Program::Counter, {"-H"}, 0, {"usage: gatetally"}, {}, {}},
    {"gatetally /?", Needs::Any, nothing, Program::Counter, {"/?"}, 0, {"usage: gatetally"}, {}, {}},
    {"gatetally --VERSION", Needs::Any, nothing, Program::Counter, {"--VERSION"}, 0,
     {VERSION_LINE}, {}, {}},
    {"gatetally-names list", Needs::Any, nothing, Program::Names, {"list"}, 0,
     {"\"zork\" 30 \"Zork I\" \"\"\n\"DRAGON\" 12 \"Red Dragon Inn\" \"\"\n"}, {}, {}},
    {"gatetally-names remove NOSUCH", Needs::Any, nothing, Program::Names, {"remove", "NOSUCH"},
     1, {"gatetally-names list shows the doors' ids"}, {"gatetally-check lists"}, {}},
    {"an export into a folder that is not there", Needs::Any, nothing, Program::Names,
     {"export", "no-such-folder/names.csv"}, 1, {"there is no folder no-such-folder"}, {}, {}},
    {"an export into a folder this account cannot write", Needs::Root, unwritable_export_folder,
     Program::Names, {"export", "out/names.csv"}, 1,
     {"the folder out cannot be written by this account"}, {}, {}},
    {"the check from the root itself", Needs::Any, program_in_root, Program::Check, {}, 1,
     {"root: this program sits in the host's root"}, {"no problems found"}, {}},
    {"a theme added since the last run", Needs::Any, theme_added, Program::Check, {}, 0,
     {"theme spanish: no bulletins in it yet (a theme added since the last run): the next "
      "launch or gatetally /redraw writes them"},
     {"theme default: no bulletins"}, {}},
    {"hooks that pass display codes and spaces", Needs::Any, hook_ids, Program::Check, {}, 1,
     {"holds the display code |CL, as the host passed it", "begins or ends with a space",
      "correct the hook"},
     {"take it out of the name", "must pass it in quotes"},
     {"zork", "DRAGON", "|CLBOOM\x1b[2J", "  DRAGON  "}},
    {"a Linux hook that passes UTF-8", Needs::Posix, utf8_hook_id, Program::Check, {}, 1,
     {"have the hook pass an ASCII id"}, {"saved as UTF-8"}, {}},
    {"the check run as root", Needs::Root, root_owned_by_host, Program::Check, {}, 1,
     {"account: checked as root; the root belongs to nobody",
      "the host must run as nobody, which cannot write themes/default/text/gatetally.ans"},
     {"no problems found", "cannot write gatetally.csv"}, {}},
    {"the check run as another account than the root's owner", Needs::Root, as_host_account,
     Program::Check, {}, 1, {"account: checked as nobody; the root belongs to root\n"}, {}, {}},
    {"a root on a read-only mount", Needs::BindMount, read_only_root, Program::Check, {}, 1,
     {"root: on a read-only file system", "mount -o remount,rw"}, {"chown that account"}, {}},
    {"a root on a FUSE mount", Needs::Fuse, fuse_root, Program::Check, {}, 0,
     {"network: the root is on ", "a FUSE file system (fuse) keeps the lock to this machine",
      "mount it on each as NFSv4 or SMB3 instead, or start every door on one machine"},
     {}, {}},
};

TEST(FirstWeek, EverySituationGetsItsAnswer) {
  for (const Situation& s : SITUATIONS) {
    SCOPED_TRACE(s.what);
    if (skipped(s.what, missing(s.needs))) continue;
    WeekHost h;
    const Arranged arranged = s.arrange(h);
    if (skipped(s.what, arranged.skip)) continue;
    const bool has_stats = fs::exists(h.host.stats());
    const std::vector<std::string> before = has_stats ? ids_of(h.host.stats()) : s.ids;
    RunResult r;
    {
      const RunnerPrefix as_account(arranged.runner);
      const fs::path program = s.program == Program::Counter ? h.host.exe()
                               : s.program == Program::Check ? h.check
                                                             : h.names;
      r = h.host.run_program(program, s.args);
    }
    if (arranged.mounted) umount(h.host.root().c_str());
    const std::string said = plain(r.out) + plain(r.err);
    EXPECT_EQ(r.status, s.status) << said;
    for (const std::string& part : s.says) {
      EXPECT_NE(said.find(part), std::string::npos) << part << "\n---\n" << said;
    }
    for (const std::string& part : s.not_says) {
      EXPECT_EQ(said.find(part), std::string::npos) << part << "\n---\n" << said;
    }
    if (has_stats) {
      EXPECT_EQ(ids_of(h.host.stats()), s.ids.empty() ? before : s.ids);
    }
    if (s.program == Program::Check) {
      EXPECT_EQ(problem_count_mismatch(plain(r.out)), "") << r.out;
    }
    // The counter's answers reach a file with LF line ends on every system.
    if (s.program == Program::Counter) {
      EXPECT_EQ(r.out.find('\r'), std::string::npos);
    }
  }
}

}  // namespace
