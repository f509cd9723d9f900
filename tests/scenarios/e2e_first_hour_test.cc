// A sysop's first hour with gatetally-check and gatetally-names, as built:
// bulletins another account froze, doors added by mistake (taking them out
// again is among gatetally-names' cases, tests/names/e2e_names_test.cc), a
// text folder in the wrong letter case, the programs' versions, and the
// statistics file held open by a spreadsheet (Windows). The host these cases
// start from (FirstHost) is in tests/support/companion_hosts.h.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gatetally_version.h"
#include "tests/support/companion_hosts.h"
#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

// --- 1. Files this account cannot rewrite

// Words that run a program as an account that a file's permissions stop:
// none under Wine (a file without write permission has the read-only
// attribute there) or for an ordinary user; the nobody account for root,
// with the host tree opened to it. False, with the reason, when neither
// can be had.
bool stoppable_account(const FirstHost& h, std::string* words, std::string* why) {
  words->clear();
  if (testing_windows_build() || geteuid() != 0) return true;
  const std::string setpriv = find_program("setpriv");
  if (setpriv.empty()) {
    *why = "running as root, and setpriv is not installed to run the check as nobody";
    return false;
  }
  *words = setpriv + " --reuid=nobody --regid=nogroup --clear-groups";
  chmod(h.host.root().parent_path().c_str(), 0755);
  for (const fs::path& dir :
       {h.host.root(), h.host.root() / "themes", h.host.root() / "themes" / "default", h.text}) {
    chmod(dir.c_str(), 0777);
  }
  return true;
}

TEST(FirstHour, CheckNamesEveryFileThisAccountCannotRewrite) {
  FirstHost h(ZORK);
  std::string words;
  std::string why;
  if (!stoppable_account(h, &words, &why)) GTEST_SKIP() << why;
  const RunnerPrefix as_account(words);
  struct Case {
    fs::path file;
    std::string message;
  };
  const Case cases[] = {
      {h.text / "gatetally.ans",
       "theme default: gatetally.ans cannot be rewritten by this account"},
      {h.text / "gatetally.c80.ans",
       "theme default: gatetally.c80.ans cannot be rewritten by this account"},
      {h.text / "gatetally.c40.ans",
       "theme default: gatetally.c40.ans cannot be rewritten by this account"},
      // A save moves a new file into gatetally.csv's place: Windows refuses
      // that for a read-only file, while on Linux the file's own
      // permissions stop nothing (the root's do), so the check says
      // nothing and the next launch counts.
      {h.host.stats(), testing_windows_build()
                           ? "statistics file: gatetally.csv is read-only, so gatetally "
                             "cannot save it"
                           : ""},
  };
  const std::string fix =
      "(Linux: chown that account on it; Windows: clear its read-only attribute)";
  for (const Case& c : cases) chmod(c.file.c_str(), 0666);
  RunResult r = h.run(h.check, {});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const Case& c : cases) {
    const std::string before = read_bytes(c.file);
    chmod(c.file.c_str(), 0444);
    r = h.run(h.check, {});
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_FALSE(contains(r.out, "gatetally.csv cannot")) << r.out;
      EXPECT_QUIET(h.host.run({"zork"}));
      EXPECT_TRUE(is_one_launch_more(parse_stats(before), parse_stats(read_bytes(c.file)), "zork"));
      chmod(c.file.c_str(), 0666);
      continue;
    }
    chmod(c.file.c_str(), 0666);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_TRUE(contains(r.out, c.message)) << c.message << "\n---\n" << r.out;
    EXPECT_TRUE(contains(r.out, fix)) << r.out;
    EXPECT_TRUE(contains(r.out, "\n1 problem found\n")) << r.out;
    EXPECT_EQ(read_bytes(c.file), before) << c.file;
  }
}

// --- 3. Doors added by mistake (taking them out: tests/names/e2e_names_test.cc)

TEST(FirstHour, CheckNamesEveryIdThatLooksLikeAMistakeAndTheCommand) {
  const char* const words[] = {"-v", "/H", "/help", "-?", "/V", "/version", "--HELP", "/redraw"};
  std::string rows = ZORK;
  for (const char* word : words) rows += std::string(word) + ",,,1,,\r\n";
  FirstHost h(rows);
  const RunResult r = h.run(h.check, {});
  EXPECT_EQ(r.status, 1);
  for (const char* word : words) {
    const std::string id = std::string("id \"") + word + "\" looks like an option or a command";
    EXPECT_TRUE(contains(r.out, id)) << id << "\n---\n" << r.out;
  }
  EXPECT_FALSE(contains(r.out, "more like these: ids that look like mistakes")) << r.out;
  EXPECT_TRUE(contains(r.out, "gatetally-names remove -- ID...")) << r.out;
}

// --- 4. A text folder in another letter case

TEST(FirstHour, ATextFolderInAnotherLetterCaseIsAProblemWhereCaseMatters) {
  for (const char* name : {"Text", "TEXT"}) {
    FirstHost h(ZORK);
    fs::create_directories(h.host.root() / "themes" / "spanish" / name);
    const RunResult r = h.run(h.check, {});
    if (testing_windows_build()) {
      // Windows finds it whatever its case.
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(contains(r.out, "theme spanish: Spanish bulletins into ")) << r.out;
      continue;
    }
    const std::string message = std::string("theme spanish: skipped: its text folder is named \"") +
                                name + "\", and gatetally looks for \"text\" (lower case on Linux)";
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, message)) << message << "\n---\n" << r.out;
  }
}

// --- 5. Versions

// The platform the leg's programs were built for: a leg of another build
// says it (GATETALLY_BUILT_FOR); the Windows leg is the x64 build.
std::string built_for() {
  const char* leg = std::getenv("GATETALLY_BUILT_FOR");
  if (leg != nullptr && *leg != '\0') return leg;
  if (testing_windows_build()) return "windows-x64";
  return GATETALLY_BUILT_FOR;
}

TEST(FirstHour, EveryProgramTellsItsVersion) {
  FirstHost h(ZORK);
  const std::string version = std::string(GATETALLY_VERSION) + " (" + built_for() + ")";
  struct Case {
    fs::path program;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {h.check, {"--version"}, "gatetally-check " + version + "\n"},
      {h.names, {"--version"}, "gatetally-names " + version + "\n"},
      {h.check, {"--root", ".", "--version"}, "gatetally-check " + version + "\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = h.run(c.program, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  const RunResult report = h.run(h.check, {});
  // The report is the same on every system: it names the version alone.
  EXPECT_EQ(report.out.rfind("gatetally-check " GATETALLY_VERSION "\n", 0), 0u) << report.out;
  // Every program carries it where strings finds it, the counter too.
  for (const fs::path& program : {h.host.exe(), h.check, h.names}) {
    EXPECT_TRUE(contains(read_bytes(program), version)) << program;
  }
  EXPECT_TRUE(contains(read_bytes(h.host.exe()), "gatetally " + version));
  // The counter answers --version too, and counts nothing.
  const RunResult counter = h.host.run({"--version"});
  EXPECT_EQ(counter.status, 0);
  EXPECT_EQ(counter.out, "gatetally " + version + "\n");
  EXPECT_EQ(ids_of(h.host.stats()), (std::vector<std::string>{"zork"}));
}

// --- 6. The statistics file held open (Windows)

TEST(FirstHour, CheckSaysAnotherProgramHoldsTheStatisticsFile) {
  if (!testing_windows_build()) GTEST_SKIP() << "only Windows keeps a file open from others";
  struct Case {
    std::string how;
    bool leftover;  // a temporary file left by a save that could not replace the file
    int waiting;    // launches made while it was held
    std::vector<std::string> said;
    std::vector<std::string> not_said;
  };
  const Case cases[] = {
      {"spreadsheet",
       true,
       0,
       {"statistics file: another program holds gatetally.csv open (a spreadsheet",
        "gatetally.csv.tmp: left by a save that could not replace gatetally.csv while another "
        "program holds it open",
        "Fix: close gatetally.csv in the spreadsheet or other program"},
       {"a full disk"}},
      {"exclusive",
       false,
       0,
       {"statistics file: another program holds gatetally.csv open without sharing it"},
       {"cannot be read"}},
      {"exclusive",
       false,
       2,
       {"another program holds gatetally.csv open without sharing it",
        "pending: 2 launches made since ",
        "pending: they wait because another program holds gatetally.csv open"},
       {"cannot be read", "cannot read the statistics file"}},
  };
  for (const Case& c : cases) {
    FirstHost h(ZORK);
    if (c.leftover) write_bytes(h.host.root() / "gatetally.csv.tmp", ZORK);
    const pid_t holder = h.host.hold_file(h.host.stats(), c.how);
    for (int i = 0; i < c.waiting; ++i) EXPECT_QUIET(h.host.run({"zork"}));
    const RunResult r = h.run(h.check, {});
    h.host.release_lock();
    EXPECT_EQ(HostTree::wait(holder), 0);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& part : c.said) {
      EXPECT_TRUE(contains(r.out, part)) << c.how << ": " << part << "\n---\n" << r.out;
    }
    for (const std::string& part : c.not_said) {
      EXPECT_FALSE(contains(r.out, part)) << c.how << ": " << part << "\n---\n" << r.out;
    }
  }
}

// gatetally-names says why it changed nothing while another program holds
// the file: read sharing only (a save cannot replace it) or none at all (it
// cannot even be read).
TEST(FirstHour, NamesSayAnotherProgramHoldsTheStatisticsFile) {
  if (!testing_windows_build()) GTEST_SKIP() << "only Windows keeps a file open from others";
  for (const char* how : {"spreadsheet", "exclusive"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"remove", "zork"}, std::vector<std::string>{"import", "names.csv"}}) {
      FirstHost h(ZORK);
      write_bytes(h.host.root() / "names.csv", "id,name,name_es\r\nzork,Zork One,\r\n");
      const pid_t holder = h.host.hold_file(h.host.stats(), how);
      const RunResult r = h.run(h.names, args);
      h.host.release_lock();
      EXPECT_EQ(HostTree::wait(holder), 0);
      EXPECT_EQ(r.status, 1) << how << " " << args[0];
      EXPECT_TRUE(contains(r.err, "another program holds")) << how << " " << args[0] << ": " << r.err;
      EXPECT_TRUE(contains(read_bytes(h.host.stats()), ZORK)) << how << " " << args[0];
    }
  }
}

}  // namespace
