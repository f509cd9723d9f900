// End-to-end: launches that wait in the pending folder are counted exactly
// once whatever holds, guards or forges the folder's files. One table of
// situations on one small fixture; each row names the rule of the pending
// store it guards (the numbered rules at the top of store/pending.cc), and
// failed before that rule was kept. After each row, one property: launches
// made = launches counted, nothing outside the root touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_files.h"
#include "tests/support/host_tree.h"

namespace {

namespace fs = std::filesystem;

const std::string TABLE = STATS_HEADER_LINE + "zork,Zork I,,30,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n";
const std::string COUNTED_TABLE = STATS_HEADER_LINE + "zork,Zork I,,31,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n";

const char LAUNCH_NAME[] = "18f1f9b4232158a2-00007b63-00.launch";
// A launch of zork outside the root, named as runs name launches: no run
// may ever read, count or remove it.
const char OUTSIDE_LAUNCH[] = "0000000000000005-00000001-00.launch";

bool emulated_posix() { return !testing_windows_build() && !env_or("GATETALLY_RUNNER", "").empty(); }

// The host of every row, and a folder beside its root that nothing may
// touch.
struct Bench {
  HostTree host;
  fs::path check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
  fs::path names = host.install_beside(env_or("GATETALLY_NAMES", GATETALLY_NAMES_DEFAULT));
  fs::path victim = host.root().parent_path() / "victim";

  Bench() {
    write_bytes(host.stats(), TABLE);
    fs::create_directories(host.root() / "themes" / "default" / "text");
    fs::create_directories(victim);
    write_bytes(victim / "precious.txt", "keep me\n");
    write_bytes(victim / "v.launch", pending_launch_bytes("zork", "2026-12-17 09:00:00"));
    write_bytes(victim / OUTSIDE_LAUNCH, pending_launch_bytes("zork", "2026-12-17 09:00:00"));
  }
  // The counter, or gatetally-names when names, over the test file system
  // following plan (tests/faults/fault_fs.h); this machine's build only.
  RunResult faulty(const std::vector<std::string>& args, const std::string& plan,
                   bool as_names = false) const {
    const fs::path program = env_or("GATETALLY_FAULTY", GATETALLY_FAULTY_DEFAULT);
    const fs::path installed =
        host.exe().parent_path() / (as_names ? "gatetally_faulty_names" : "gatetally_faulty");
    fs::copy_file(program, installed, fs::copy_options::overwrite_existing);
    setenv("GATETALLY_FAULTS", plan.c_str(), 1);
    const RunResult r = host.run_program(installed, args);
    unsetenv("GATETALLY_FAULTS");
    return r;
  }
  std::vector<std::string> pending_names(const std::string& suffix) const {
    std::vector<std::string> found;
    if (!fs::is_directory(host.pending())) return found;
    for (const auto& e : fs::directory_iterator(host.pending())) {
      const std::string name = e.path().filename().string();
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found.push_back(name);
      }
    }
    return found;
  }
  // The bytes of the room kept free (gatetally.reserve, a file or a
  // folder of files).
  std::uintmax_t reserve_bytes() const {
    const fs::path reserve = host.root() / "gatetally.reserve";
    if (fs::is_regular_file(reserve)) return fs::file_size(reserve);
    std::uintmax_t bytes = 0;
    if (!fs::is_directory(reserve)) return bytes;
    for (const auto& e : fs::recursive_directory_iterator(reserve)) {
      if (e.is_regular_file()) bytes += e.file_size();
    }
    return bytes;
  }
  std::string bulletin() const { return read_bytes(host.root() / "themes" / "default" / "text" / "gatetally.c40.ans"); }
  fs::path pending_file(const std::string& name) const { return host.pending() / name; }
  std::string report() const { return host.run_program(check, {}).out; }
  // Launches made while the file cannot be saved (a folder has the
  // temporary file's name): they wait, at once.
  void keep_launches(int n = 1) const {
    fs::create_directory(host.root() / "gatetally.csv.tmp");
    for (int i = 0; i < n; ++i) EXPECT_QUIET(host.run({"zork"}));
    fs::remove(host.root() / "gatetally.csv.tmp");
  }
  // The launch file that waits (the only one).
  fs::path waiting_launch() const {
    for (const auto& e : fs::directory_iterator(host.pending())) {
      if (e.path().extension() == ".launch") return e.path();
    }
    return {};
  }
  // A fold that was stopped after its save was durable: the file counts
  // the launch (31), which still waits beside the mark naming it.
  void stop_fold_after_its_save() const {
    write_bytes(host.stats(), COUNTED_TABLE);
    fs::create_directories(host.pending());
    write_bytes(pending_file(LAUNCH_NAME), pending_launch_bytes("zork", "2026-12-17 09:00:00"));
    write_bytes(pending_file("fold.mark"), fold_mark_bytes(COUNTED_TABLE, {LAUNCH_NAME}));
  }
};

std::int64_t zork(const Bench& b) { return launches_by_id(parse_stats(read_bytes(b.host.stats())))["zork"]; }

// What a row needs of the build and the machine. FAULTY: the counter over
// the test file system, built for this machine only.
enum Needs { ANY, WINDOWS, NATIVE_POSIX, ROOT, STRACE, FAULTY };

struct Row {
  const char* what;
  const char* guards;
  Needs needs;
  // Plays the situation and takes its cause away; returns the launches
  // made (the table's 30 are not among them).
  std::function<int(Bench&)> play;
};

// Runs the program under strace with one system call on path failing.
std::string failing(const fs::path& path, const std::string& call, const std::string& error,
                    const std::string& when) {
  return find_program("strace") + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o /dev/null -P " +
         path.string() + " -e trace=" + call + " -e inject=" + call + ":error=" + error +
         ":when=" + when;
}

const Row ROWS[] = {
    {"a scanner holds a counted launch's file without delete sharing", "rule 3", WINDOWS,
     [](Bench& b) {
       b.keep_launches();
       const pid_t holder = b.host.hold_file(b.waiting_launch(), "scanner");
       for (int i = 0; i < 5; ++i) EXPECT_QUIET(b.host.run({"zork"}));
       EXPECT_EQ(zork(b), 36);
       EXPECT_TRUE(contains(b.report(), "counted already")) << b.report();
       b.host.release_lock();
       EXPECT_EQ(HostTree::wait(holder), 0);
       return 6;
     }},
    {"a counted launch's file made immutable", "rule 3", ROOT,
     [](Bench& b) {
       b.keep_launches();
       const fs::path launch = b.waiting_launch();
       if (std::system(("chattr +i " + launch.string() + " 2>/dev/null").c_str()) != 0) {
         std::remove(launch.c_str());
         return -1;
       }
       for (int i = 0; i < 5; ++i) EXPECT_QUIET(b.host.run({"zork"}));
       EXPECT_EQ(zork(b), 36);
       EXPECT_EQ(std::system(("chattr -i " + launch.string()).c_str()), 0);
       return 6;
     }},
    {"the statistics file cannot be read when a stopped fold's mark is settled", "rule 4", STRACE,
     [](Bench& b) {
       b.stop_fold_after_its_save();
       {
         // The load opens the file first, the settle's hash second.
         const RunnerPrefix faulty(failing(b.host.stats(), "openat", "EIO", "2"));
         EXPECT_QUIET(b.host.run({"zork"}));
       }
       EXPECT_EQ(read_bytes(b.host.stats()), COUNTED_TABLE);
       return 2;
     }},
    {"the holder is stopped after it let the lock go, before its look", "rule 16", FAULTY,
     [](Bench& b) {
       b.keep_launches(2);
       // Its own launch kept beside the two, it ends as it would hand them
       // over: all three wait, and the next run that gets the lock counts
       // them.
       b.faulty({"zork"}, "stop=detach@drain");
       EXPECT_EQ(zork(b), 30);
       EXPECT_TRUE(contains(b.report(), "pending: 3 launches")) << b.report();
       EXPECT_QUIET(b.host.run({"zork"}));
       EXPECT_EQ(zork(b), 34);
       return 4;
     }},
    {"no process can be made to fold after the caller", "rule 16", FAULTY,
     [](Bench& b) {
       b.keep_launches(2);
       // The run folds one fold itself instead.
       EXPECT_QUIET(b.faulty({"zork"}, "fail=detach@drain:EAGAIN"));
       EXPECT_EQ(zork(b), 33);
       EXPECT_FALSE(fs::exists(b.host.pending()));
       return 3;
     }},
    {"the mark cannot be read when it is settled", "rule 4", FAULTY,
     [](Bench& b) {
       b.stop_fold_after_its_save();
       EXPECT_QUIET(b.faulty({"zork"}, "fail=open_plain@fold.mark:EIO"));
       EXPECT_EQ(read_bytes(b.host.stats()), COUNTED_TABLE);
       return 2;
     }},
    {"names import while the mark cannot be read", "rule 4", FAULTY,
     [](Bench& b) {
       b.stop_fold_after_its_save();
       const fs::path names = b.host.root().parent_path() / "names.csv";
       write_bytes(names, "id,name,name_es\r\nzork,Zork One,\r\n");
       const RunResult r = b.faulty({"import", names.string()}, "fail=open_plain@fold.mark:EIO", true);
       EXPECT_EQ(r.status, 1) << r.out << r.err;
       EXPECT_TRUE(contains(r.err, "cannot be told")) << r.err;
       EXPECT_EQ(read_bytes(b.host.stats()), COUNTED_TABLE);
       return 1;
     }},
    {"a fold's mark does not fit on the disk", "no launch is lost", STRACE,
     [](Bench& b) {
       b.keep_launches(3);
       {
         // Every write of the mark: no fold of this run, or of the process
         // it leaves behind, fits. The run keeps its own launch beside the
         // three, and all four wait.
         const RunnerPrefix faulty(failing(b.host.pending() / "fold.mark", "write", "ENOSPC", "1+"));
         EXPECT_QUIET(b.host.run({"zork"}));
       }
       EXPECT_EQ(zork(b), 30);
       EXPECT_EQ(b.pending_names(".launch").size(), 4u);
       return 4;
     }},
    {"a run as root keeps a launch, then the host's account keeps three", "kept launches", ROOT,
     [](Bench& b) {
       // The host runs as nobody, which owns the root.
       if (find_program("setpriv").empty()) return -1;
       chmod(b.host.root().parent_path().c_str(), 0755);
       if (chown(b.host.root().c_str(), 65534, 65534) != 0 || chown(b.host.stats().c_str(), 65534, 65534) != 0) {
         return -1;
       }
       b.keep_launches();  // as root
       fs::create_directory(b.host.root() / "gatetally.csv.tmp");
       {
         const RunnerPrefix host_account(find_program("setpriv") + " --reuid=65534 --regid=65534 --clear-groups");
         for (int i = 0; i < 3; ++i) EXPECT_QUIET(b.host.run({"zork"}));
       }
       fs::remove(b.host.root() / "gatetally.csv.tmp");
       return 4;
     }},
    {"a file where the pending folder belongs", "kept launches", ANY,
     [](Bench& b) {
       write_bytes(b.host.pending(), "not a folder\n");
       b.keep_launches(2);
       return 2;
     }},
    {"a link to a folder outside the root where the pending folder belongs", "rule 7", NATIVE_POSIX,
     [](Bench& b) {
       fs::create_directory_symlink(b.victim, b.host.pending());
       b.keep_launches(2);
       EXPECT_TRUE(fs::is_directory(fs::symlink_status(b.host.pending())));
       return 2;
     }},
    {"a mark forged with the file's hash that names files outside the root", "rule 7", ANY,
     [](Bench& b) {
       fs::create_directories(b.host.pending());
       const std::string up = testing_windows_build() ? "..\\..\\victim\\" : "../../victim/";
       write_bytes(b.pending_file("fold.mark"), fold_mark_bytes(TABLE, {up + "precious.txt", up + "v.launch"}));
       EXPECT_QUIET(b.host.run({"zork"}));
       return 1;
     }},
    {"a launch's name that leads outside the pending folder", "rule 7", NATIVE_POSIX,
     [](Bench& b) {
       fs::create_directories(b.host.pending());
       write_bytes(b.pending_file("..\\..\\victim\\v.launch"), "");
       for (int i = 0; i < 2; ++i) EXPECT_QUIET(b.host.run({"zork"}));
       fs::remove(b.pending_file("..\\..\\victim\\v.launch"));
       return 2;
     }},
    {"a folder with something in it named fold.mark", "folds go on", ANY,
     [](Bench& b) {
       b.keep_launches(2);
       fs::create_directories(b.host.pending() / "fold.mark");
       write_bytes(b.host.pending() / "fold.mark" / "x", "x");
       EXPECT_QUIET(b.host.run({"zork"}));
       EXPECT_EQ(zork(b), 33);
       for (const auto& e : fs::directory_iterator(b.host.pending())) fs::remove_all(e.path());
       return 3;
     }},
    {"a sparse mark of a gigabyte", "rule 8", STRACE,
     [](Bench& b) {
       b.keep_launches(1);
       const fs::path mark = b.host.pending() / "fold.mark";
       write_bytes(mark, "");
       fs::resize_file(mark, 1ull << 30);
       ScopedTempDir scratch;
       const fs::path trace = scratch.path() / "trace";
       {
         const RunnerPrefix traced(find_program("strace") + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o " +
                                   trace.string() + " -P " + mark.string() + " -e trace=read");
         EXPECT_QUIET(b.host.run({"zork"}));
       }
       // Read no further than the largest mark a fold writes (a few MB).
       std::int64_t read = 0;
       std::istringstream lines(read_bytes(trace));
       for (std::string line; std::getline(lines, line);) {
         const std::size_t equals = line.rfind("= ");
         if (equals != std::string::npos) read += std::atoll(line.c_str() + equals + 2);
       }
       EXPECT_LT(read, 16 << 20);
       EXPECT_EQ(zork(b), 32);
       return 2;
     }},
    {"launches counted late, and a pending time that is not a time", "times move outward", ANY,
     [](Bench& b) {
       fs::create_directories(b.host.pending());
       write_bytes(b.pending_file("0000000000000001-00000001-00.launch"), pending_launch_bytes("zork", "2026-01-15 09:00:00"));
       write_bytes(b.pending_file("0000000000000002-00000001-00.launch"), pending_launch_bytes("new", "2026-03-01 10:00:00"));
       write_bytes(b.pending_file("0000000000000003-00000001-00.launch"), pending_launch_bytes("new", "2026-02-01 10:00:00"));
       write_bytes(b.pending_file("0000000000000004-00000001-00.launch"), pending_launch_bytes("zork", "yesterday"));
       EXPECT_TRUE(contains(b.report(), "1 file in gatetally.pending is not whole launches")) << b.report();
       EXPECT_QUIET(b.host.run({"/redraw"}));
       const std::string file = read_bytes(b.host.stats());
       EXPECT_TRUE(contains(file, "zork,Zork I,,31,2026-01-01 10:00:00,2026-02-01 11:00:00\r\n")) << file;
       EXPECT_TRUE(contains(file, "new,new,,2,2026-02-01 10:00:00,2026-03-01 10:00:00\r\n")) << file;
       // Set aside, never counted.
       fs::remove(b.pending_file("0000000000000004-00000001-00.damaged"));
       return 3;
     }},
    {"a stopped run holds the lock while launches wait", "check's report", ANY,
     [](Bench& b) {
       const pid_t holder = b.host.hold_lock(600000);
       for (int i = 0; i < 2; ++i) EXPECT_QUIET(b.host.run({"zork"}));
       const std::string report = b.report();
       EXPECT_FALSE(contains(report, "never blocks")) << report;
       EXPECT_TRUE(contains(report, "a run holds the lock this moment")) << report;
       b.host.release_lock();
       EXPECT_EQ(HostTree::wait(holder), 0);
       return 2;
     }},
    {"a launch's file another program holds without sharing", "check's report", WINDOWS,
     [](Bench& b) {
       b.keep_launches();
       const pid_t holder = b.host.hold_file(b.waiting_launch(), "exclusive");
       const std::string report = b.report();
       EXPECT_TRUE(contains(report, "cannot be read now")) << report;
       EXPECT_FALSE(contains(report, "Fix: delete")) << report;
       b.host.release_lock();
       EXPECT_EQ(HostTree::wait(holder), 0);
       return 1;
     }},
    {"the root's sync fails after a fold's move: nothing it counted is removed in that run",
     "rules 1 and 9", STRACE,
     [](Bench& b) {
       b.keep_launches(3);
       {
         // The first sync of the root folder is the one after the fold's move.
         const RunnerPrefix faulty(find_program("strace") + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o /dev/null -P " +
                                   b.host.root().string() + " -e trace=fsync -e inject=fsync:error=EIO:when=1");
         EXPECT_QUIET(b.host.run({"zork"}));
       }
       // The mark and every launch it names (the three, and the run's own,
       // kept beside them) stay for a run that can make the move durable
       // before it removes them.
       EXPECT_EQ(b.pending_names(".launch").size(), 4u);
       EXPECT_TRUE(fs::exists(b.host.pending() / "fold.mark"));
       return 4;
     }},
    {"a program holds every launch file, sharing its deletion (Windows)", "rule 3", WINDOWS,
     [](Bench& b) {
       b.keep_launches();
       const pid_t holder = b.host.hold_file(b.waiting_launch(), "shared");
       for (int i = 0; i < 3; ++i) EXPECT_QUIET(b.host.run({"/redraw"}));
       EXPECT_EQ(zork(b), 31);
       b.host.release_lock();
       EXPECT_EQ(HostTree::wait(holder), 0);
       return 1;
     }},
    {"a program holds every launch file, sharing its deletion (the test file system)", "rule 3", FAULTY,
     [](Bench& b) {
       b.keep_launches(2);
       // A /redraw makes up to four folds; each listing still shows what
       // the one before removed.
       EXPECT_QUIET(b.faulty({"/redraw"}, "pending-delete-readable=*.launch"));
       EXPECT_EQ(zork(b), 32);
       EXPECT_QUIET(b.faulty({"/redraw"}, "pending-delete=*.launch"));
       EXPECT_EQ(zork(b), 32);
       return 2;
     }},
    {"the fold's mark does not fit, and the file cannot be read again to save without it",
     "nothing is published from a table that was not loaded", ROOT,
     [](Bench& b) {
       if (find_program("strace").empty()) return -1;
       b.keep_launches(3);
       EXPECT_QUIET(b.host.run({"/redraw"}));
       // The pending folder is a small disk of its own, full once the
       // launches wait in it: the mark does not fit.
       fs::create_directories(b.host.pending());
       if (std::system(("mount -t tmpfs -o size=64k tmpfs " + b.host.pending().string() + " 2>/dev/null").c_str()) != 0) {
         return -1;
       }
       b.keep_launches(3);
       write_bytes(b.host.pending() / "filler", "");
       std::system(("dd if=/dev/zero of=" + (b.host.pending() / "filler").string() + " bs=4k 2>/dev/null").c_str());
       const std::string shown = b.bulletin();
       {
         // The second open of the statistics file reads it again.
         const RunnerPrefix faulty(find_program("strace") + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o /dev/null -P " +
                                   b.host.stats().string() + " -e trace=openat -e inject=openat:error=EACCES:when=2");
         EXPECT_QUIET(b.host.run({"zork"}));
       }
       EXPECT_EQ(b.bulletin(), shown);
       EXPECT_FALSE(contains(b.bulletin(), "No doors played yet"));
       // The disk is roomy again; what waits is counted.
       std::vector<std::pair<std::string, std::string>> waiting;
       for (const auto& e : fs::directory_iterator(b.host.pending())) {
         if (e.path().extension() == ".launch") waiting.emplace_back(e.path().filename().string(), read_bytes(e.path()));
       }
       EXPECT_EQ(std::system(("umount " + b.host.pending().string()).c_str()), 0);
       for (const auto& [name, bytes] : waiting) write_bytes(b.pending_file(name), bytes);
       // The last run's own launch found no room where launches wait (a
       // full disk of their own): it is not among those made.
       return 6;
     }},
    {"the pending folder swapped for a link out of the root, again and again", "rule 7", NATIVE_POSIX,
     [](Bench& b) {
       b.keep_launches(2);
       const fs::path decoy = b.host.root() / "decoy";
       fs::create_directory_symlink(b.victim, decoy);
       const pid_t swapper = fork();
       if (swapper == 0) {
         for (;;) {
           syscall(SYS_renameat2, AT_FDCWD, b.host.pending().c_str(), AT_FDCWD, decoy.c_str(), 2 /* RENAME_EXCHANGE */);
         }
       }
       for (int i = 0; i < 6; ++i) {
         EXPECT_QUIET(b.host.run({"/redraw"}));
         EXPECT_QUIET(b.host.run({"zork"}));
       }
       kill(swapper, SIGKILL);
       waitpid(swapper, nullptr, 0);
       // The launches are where the swaps left the real folder.
       for (const fs::path& p : {b.host.pending(), decoy}) {
         if (fs::is_symlink(p)) fs::remove(p);
       }
       if (fs::is_directory(decoy)) {
         fs::create_directories(b.host.pending());
         for (const auto& e : fs::directory_iterator(decoy)) fs::rename(e.path(), b.host.pending() / e.path().filename());
         fs::remove(decoy);
       }
       return 8;
     }},
    {"a launch file that is not a whole launch, among those that wait", "rule 10", ANY,
     [](Bench& b) {
       b.keep_launches(2);
       write_bytes(b.pending_file("0000000000000009-00000001-00.launch"), "cut sh");
       EXPECT_QUIET(b.host.run({"/redraw"}));
       // Set aside once, never read again: no launch's name is left.
       EXPECT_TRUE(b.pending_names(".launch").empty());
       EXPECT_EQ(b.pending_names(".damaged"), std::vector<std::string>{"0000000000000009-00000001-00.damaged"});
       EXPECT_TRUE(contains(b.report(), "not whole launches")) << b.report();
       fs::remove(b.pending_file("0000000000000009-00000001-00.damaged"));
       return 2;
     }},
    {"a forged mark, whole by its check, with a size of 23 digits", "rule 8", ANY,
     [](Bench& b) {
       b.keep_launches(1);
       write_bytes(b.pending_file("fold.mark"),
                   fold_mark_bytes_sized(TABLE, "12345678901234567890123", {LAUNCH_NAME}));
       EXPECT_QUIET(b.host.run({"/redraw"}));
       return 1;
     }},
    {"a held mark of the smallest time there is", "rule 8", FAULTY,
     [](Bench& b) {
       b.keep_launches(1);
       write_bytes(b.pending_file("held.mark"), "-9223372036854775808\n");
       // As on Windows while a spreadsheet holds the file.
       EXPECT_QUIET(b.faulty({"zork"}, "fail=replace_block@gatetally.csv:held"));
       return 2;
     }},
    {"keeping a launch fails once with room on the disk", "the room kept free stays", STRACE,
     [](Bench& b) {
       EXPECT_QUIET(b.host.run({"zork"}));
       const std::uintmax_t kept = b.reserve_bytes();
       EXPECT_GT(kept, 0u);
       // The lock is held, so the launch is kept; its first move fails.
       const pid_t holder = b.host.hold_lock(600000);
       {
         const RunnerPrefix faulty(find_program("strace") + " -f -qq -E ASAN_OPTIONS=detect_leaks=0 -o /dev/null "
                                   "-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EIO:when=1");
         EXPECT_QUIET(b.host.run({"zork"}));
       }
       b.host.release_lock();
       EXPECT_EQ(HostTree::wait(holder), 0);
       EXPECT_EQ(b.reserve_bytes(), kept);
       return 2;
     }},
    {"a counted launch that stays, and a mark whose removal is refused: settled twice", "rule 5", FAULTY,
     [](Bench& b) {
       b.keep_launches(3);
       EXPECT_QUIET(b.faulty({"/redraw"}, "held=*.launch;fail=remove@fold.mark#2:EACCES"));
       EXPECT_QUIET(b.faulty({"/redraw"}, "held=*.launch"));
       const std::string list = read_bytes(b.pending_file("counted.list"));
       EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4) << list;  // three names and the check
       return 3;
     }},
    {"a folder named as the counted list's new file, beside counted launches that stay", "rule 5", FAULTY,
     [](Bench& b) {
       b.keep_launches(2);
       fs::create_directories(b.pending_file("counted.list.new") / "x");
       EXPECT_TRUE(contains(b.report(), "counted.list.new")) << b.report();
       EXPECT_QUIET(b.faulty({"zork"}, "held=*.launch"));
       // The file counts them, and no run keeps its launch for good.
       EXPECT_EQ(zork(b), 33);
       EXPECT_FALSE(fs::exists(b.pending_file("fold.mark")));
       for (const auto& e : fs::directory_iterator(b.host.pending())) {
         if (contains(e.path().filename().string(), ".aside")) fs::remove_all(e.path());
       }
       return 3;
     }},
    {"another program holds each new launch file without sharing its deletion", "check's report", FAULTY,
     [](Bench& b) {
       fs::create_directory(b.host.root() / "gatetally.csv.tmp");
       // The first two files the run makes are held: it keeps its launch at
       // the third try.
       EXPECT_QUIET(b.faulty({"zork"}, "held=*.tmp#2"));
       fs::remove(b.host.root() / "gatetally.csv.tmp");
       EXPECT_EQ(b.pending_names(".tmp").size(), 2u);
       const std::string report = b.report();
       EXPECT_FALSE(contains(report, "a run was stopped while keeping its launch, which is lost")) << report;
       EXPECT_TRUE(contains(report, "another program held the file")) << report;
       // Ten minutes on, a fold removes them, and counts nothing of them.
       for (const std::string& name : b.pending_names(".tmp")) {
         fs::rename(b.pending_file(name), b.pending_file("0000000000000001" + name.substr(16)));
       }
       return 1;
     }},
    {"more launches wait than one fold takes", "check's report", ANY,
     [](Bench& b) {
       fs::create_directories(b.host.pending());
       const int n = 2100;
       for (int i = 0; i < n; ++i) {
         char name[64];
         std::snprintf(name, sizeof name, "%016x-00000001-00.launch", i + 1);
         write_bytes(b.pending_file(name), pending_launch_bytes("zork", "2026-12-17 09:00:00"));
       }
       const std::string report = b.report();
       EXPECT_TRUE(contains(report, "the next launch or gatetally /redraw counts them all, up to 1024 in each save"))
           << report;
       EXPECT_QUIET(b.host.run({"/redraw"}));
       EXPECT_FALSE(fs::exists(b.host.pending()));
       return n;
     }},
};

// GATETALLY_ROWS, when set, plays only the rows whose text holds it.
TEST(PendingFaults, EveryLaunchIsCountedOnceAndNothingOutsideTheRootIsTouched) {
  const std::string only = env_or("GATETALLY_ROWS", "");
  for (const Row& row : ROWS) {
    if (!only.empty() && !contains(row.what, only)) continue;
    SCOPED_TRACE(std::string(row.what) + " (guards " + row.guards + ")");
    const bool windows = testing_windows_build();
    if ((row.needs == WINDOWS && !windows) || (row.needs != WINDOWS && row.needs != ANY && windows) ||
        (row.needs != WINDOWS && row.needs != ANY && emulated_posix()) ||
        (row.needs == ROOT && geteuid() != 0) || (row.needs == STRACE && find_program("strace").empty())) {
      continue;
    }
    Bench b;
    int made = -1;
    try {
      made = row.play(b);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    if (made < 0) continue;  // the machine could not set the row up
    EXPECT_QUIET(b.host.run({"/redraw"}));
    EXPECT_EQ(zork(b) + launches_by_id(parse_stats(read_bytes(b.host.stats())))["new"], 30 + made);
    EXPECT_TRUE(leftovers(b.host.root()).empty());
    for (const auto& [name, bytes] : {std::make_pair("precious.txt", std::string("keep me\n")),
                                      std::make_pair("v.launch", pending_launch_bytes("zork", "2026-12-17 09:00:00")),
                                      std::make_pair(OUTSIDE_LAUNCH, pending_launch_bytes("zork", "2026-12-17 09:00:00"))}) {
      EXPECT_TRUE(fs::exists(b.victim / name) && read_bytes(b.victim / name) == bytes) << "outside the root: " << name;
    }
  }
}

// A disk with no room left (a Pi's card filled by logs): launches made then
// wait in the room a counting run keeps free, and are counted once there is
// room; a theme added then gets no bulletin at all rather than empty ones,
// and the bulletins already there stay whole. The host sits on a small
// file system of its own.
TEST(PendingFaults, AFullDiskKeepsEveryLaunchAndNeverEmptiesABulletin) {
  if (testing_windows_build()) GTEST_SKIP() << "the emulator makes room for a file without reserving it";
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ScopedTempDir scratch;
  const fs::path disk = scratch.path() / "disk";
  fs::create_directories(disk);
  const std::uintmax_t program = fs::file_size(HostTree().exe());
  const std::uintmax_t check_program = fs::file_size(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
  const std::string size = std::to_string((program + check_program) / 1024 + 2048) + "k";
  if (std::system(("mount -t tmpfs -o size=" + size + " tmpfs " + disk.string() + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this machine does not let a test mount a file system";
  }
  {
    HostTree host(disk / "host", "bin");
    const fs::path check = host.install_beside(env_or("GATETALLY_CHECK", GATETALLY_CHECK_DEFAULT));
    const fs::path themes = host.root() / "themes";
    fs::create_directories(themes / "default" / "text");
    write_bytes(host.stats(), TABLE);
    EXPECT_QUIET(host.run({"zork"}));
    EXPECT_TRUE(fs::exists(host.root() / "gatetally.reserve"));
    std::vector<std::string> before;
    for (const char* name : BULLETIN_NAMES) before.push_back(read_bytes(themes / "default" / "text" / name));
    fs::create_directories(themes / "added" / "text");
    for (const char* name : {"filler", "filler-small"}) {
      std::FILE* filler = std::fopen((disk / name).c_str(), "wb");
      ASSERT_NE(filler, nullptr);
      const std::string block(std::string(name) == "filler" ? 64 * 1024 : 1, 'x');
      while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
      }
      std::fclose(filler);
    }
    const std::string report = host.run_program(check, {}).out;
    EXPECT_TRUE(contains(report, "disk: the disk that holds the host's root has ")) << report;
    EXPECT_TRUE(contains(report, "wait in the places gatetally keeps free")) << report;
    const int LAUNCHES = 5;
    for (int i = 0; i < LAUNCHES; ++i) EXPECT_QUIET(host.run({"zork"}));
    for (const char* name : BULLETIN_NAMES) {
      const fs::path added = themes / "added" / "text" / name;
      EXPECT_TRUE(!fs::exists(added) || fs::file_size(added) > 0) << "an empty " << name;
      EXPECT_GT(fs::file_size(themes / "default" / "text" / name), 0u) << name;
    }
    fs::remove(disk / "filler");
    fs::remove(disk / "filler-small");
    EXPECT_QUIET(host.run({"/redraw"}));
    EXPECT_EQ(launches_by_id(parse_stats(read_bytes(host.stats())))["zork"], 30 + 1 + LAUNCHES);
    EXPECT_TRUE(leftovers(host.root()).empty());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(read_bytes(themes / "added" / "text" / BULLETIN_NAMES[i]),
                read_bytes(themes / "default" / "text" / BULLETIN_NAMES[i]));
    }
  }
  EXPECT_EQ(std::system(("umount " + disk.string()).c_str()), 0);
}

}  // namespace

namespace {

// The fields of /proc/PID/stat after the program's name: state, parent,
// process group, session.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field && fields.size() < 4;) fields.push_back(field);
  return fields;
}

// The process running program that has stopped itself, or 0.
pid_t stopped_process_of(const fs::path& program) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(e.path() / "exe", error) != program) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::vector<std::string> fields = stat_fields(pid);
    if (!fields.empty() && (fields[0] == "T" || fields[0] == "t")) return pid;
  }
  return 0;
}

}  // namespace

// A caller whose launch is kept beside others' ends at once, and a process
// that outlives it folds them all. That process must hold nothing of its
// caller's: a host that reads a door's output through a pipe waits for the
// pipe's end, and a session of the door's own would end it with the door.
// Here it is stopped in the middle of its fold and looked at.
TEST(PendingFaults, TheProcessThatFoldsAfterItsCallerHoldsNothingOfTheCaller) {
  if (testing_windows_build() || emulated_posix()) {
    GTEST_SKIP() << "the process is looked at through this machine's /proc";
  }
  Bench b;
  b.keep_launches(3);
  const fs::path installed = b.host.exe().parent_path() / "gatetally_faulty";
  fs::copy_file(env_or("GATETALLY_FAULTY", GATETALLY_FAULTY_DEFAULT), installed,
                fs::copy_options::overwrite_existing);
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    dup2(output[1], 1);
    dup2(output[1], 2);
    close(output[0]);
    close(output[1]);
    setenv("GATETALLY_FAULTS", "pause=remove@*.launch", 1);
    if (chdir(b.host.root().c_str()) != 0) _exit(126);
    execl(installed.c_str(), installed.c_str(), "zork", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  int status = -1;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  pid_t folder = 0;
  for (int look = 0; look < 6000 && folder == 0; ++look) {
    folder = stopped_process_of(installed);
    if (folder == 0) usleep(10 * 1000);
  }
  ASSERT_NE(folder, 0) << "no process went on folding after its caller ended";
  struct ContinuedAtEnd {
    pid_t pid;
    ~ContinuedAtEnd() { kill(pid, SIGCONT); }
  } continued{folder};

  // The caller has ended and the folding process lives: the pipe has
  // ended all the same.
  fcntl(output[0], F_SETFL, O_NONBLOCK);
  char byte;
  EXPECT_EQ(read(output[0], &byte, 1), 0) << "the pipe of the caller's output is still open";
  struct stat pipe_stat {};
  fstat(output[0], &pipe_stat);
  const std::string pipe_name = "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
  close(output[0]);
  const fs::path fds = "/proc/" + std::to_string(folder) + "/fd";
  for (const auto& e : fs::directory_iterator(fds)) {
    const std::string target = fs::read_symlink(e.path()).string();
    const std::string fd = e.path().filename().string();
    EXPECT_NE(target, pipe_name) << "handle " << fd;
    if (fd == "0" || fd == "1" || fd == "2") {
      EXPECT_EQ(target, "/dev/null") << "handle " << fd;
    }
  }
  const std::vector<std::string> fields = stat_fields(folder);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[3], std::to_string(folder)) << "not in a session of its own";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(folder) + "/cwd"), fs::path("/"));

  kill(folder, SIGCONT);
  HostTree::wait_for_left_behind();
  EXPECT_EQ(zork(b), 34);
  EXPECT_FALSE(fs::exists(b.host.pending()));
}
