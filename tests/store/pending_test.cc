#include "store/fold.h"
#include "store/pending_format.h"
#include "store/pending_keep.h"
#include "store/pending_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/run_lock.h"
#include "store/locked_change.h"
#include "store/stats_file.h"
#include "tests/host/lock_world.h"
#include "tests/support/host_files.h"

namespace {

namespace fs = std::filesystem;

std::string encoded(const std::string& id, const std::string& now) {
  char bytes[PENDING_FILE_CAP];
  return std::string(bytes, encode_pending_launch(id.c_str(), now.c_str(), bytes));
}

TEST(PendingLaunchFile, ReadsBackWhatWasKept) {
  const std::string long_id(120, 'x');
  const struct {
    std::string id;
    std::string now;
    std::string read_id;
  } cases[] = {
      {"zork", "2026-12-17 10:00:00", "zork"},
      {"a,\"b\" c", "2026-12-17 10:00:00", "a,\"b\" c"},
      {"\xA0\xA2\x82", "", "\xA0\xA2\x82"},
      {"", "2026-12-17 10:00:00", ""},
      {long_id, "2026-12-17 10:00:00", long_id.substr(0, 95)},
  };
  for (const auto& c : cases) {
    const std::string bytes = encoded(c.id, c.now);
    PendingLaunch launch;
    ASSERT_TRUE(decode_pending_launch(bytes.data(), bytes.size(), &launch)) << c.id;
    EXPECT_EQ(std::string(launch.id), c.read_id);
    EXPECT_EQ(std::string(launch.time), c.now);
  }
}

// A file torn by a crash, cut short or changed in any byte is never taken
// for a launch.
TEST(PendingLaunchFile, NothingButAWholeFileIsALaunch) {
  const std::string whole = encoded("zork", "2026-12-17 10:00:00");
  PendingLaunch launch;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(decode_pending_launch(whole.data(), n, &launch)) << "cut to " << n;
    std::string changed = whole;
    changed[n] = static_cast<char>(changed[n] ^ 0x20);
    EXPECT_FALSE(decode_pending_launch(changed.data(), changed.size(), &launch)) << "byte " << n;
  }
  const std::string longer = whole + "x\n";
  EXPECT_FALSE(decode_pending_launch(longer.data(), longer.size(), &launch));
}

class PendingFoldTest : public ::testing::Test {
 protected:
  std::string stats() const { return dir_.file("gatetally.csv"); }
  std::string pending() const { return dir_.file("gatetally.pending"); }
  DoorTable& table() { return *table_; }

  // Loads the file, folds what waits, counts nothing of its own, saves.
  bool fold_and_save() {
    Disk disk = disk_over(platform_file_ops());
    EXPECT_NE(load_table(disk, stats().c_str(), table()), LoadResult::Unknown);
    PendingFold fold{};
    begin_pending_fold(disk, pending().c_str(), stats().c_str(), table(), fold);
    const bool saved = save_folded_table(disk, stats().c_str(), table(), fold) == FoldSave::Saved;
    end_pending_fold(disk, fold);
    return saved;
  }
  bool keep(const char* id, const char* now) {
    return keep_pending_launch(disk_, pending().c_str(), id, now, "", nullptr);
  }
  PendingSummary summary() { return summarize_pending(disk_, pending().c_str()); }

  ScopedTempDir dir_;
  Disk disk_ = disk_over(platform_file_ops());
  std::unique_ptr<DoorTable> table_ = std::make_unique<DoorTable>();
};

TEST_F(PendingFoldTest, LaunchesAreCountedOldestFirstAtTheirOwnTimes) {
  write_bytes(stats(), STATS_HEADER_LINE + "zork,Zork,,3,2026-01-01 00:00:00,2026-01-02 00:00:00\r\n");
  ASSERT_TRUE(keep("new", "2026-12-17 09:00:00"));
  ASSERT_TRUE(keep("ZORK", "2026-12-17 09:30:00"));
  ASSERT_TRUE(keep("new", "2026-12-17 10:00:00"));
  // An id no row could hold is not kept at all.
  EXPECT_FALSE(keep("two\nlines", "2026-12-17 10:00:00"));
  ASSERT_TRUE(fold_and_save());
  EXPECT_EQ(read_bytes(stats()), STATS_HEADER_LINE +
                                     "zork,Zork,,4,2026-01-01 00:00:00,2026-12-17 09:30:00\r\n"
                                     "new,new,,2,2026-12-17 09:00:00,2026-12-17 10:00:00\r\n");
  EXPECT_FALSE(fs::exists(pending()));
}

TEST_F(PendingFoldTest, ADamagedLaunchIsLeftAndTheOthersCounted) {
  write_bytes(stats(), STATS_HEADER_LINE);
  ASSERT_TRUE(keep("a", "2026-12-17 09:00:00"));
  const std::string torn = encoded("b", "2026-12-17 09:00:00");
  write_bytes(fs::path(pending()) / "0000000000000000-00000001-00.launch", torn.substr(0, 10));
  ASSERT_TRUE(fold_and_save());
  EXPECT_EQ(launches_by_id(parse_stats(read_bytes(stats()))),
            (std::map<std::string, std::int64_t>{{"a", 1}}));
  const PendingSummary left = summary();
  EXPECT_EQ(left.launches, 0);
  EXPECT_EQ(left.damaged, 1);
  EXPECT_FALSE(left.fold_mark);
  // Set aside once, under a name no fold reads again.
  EXPECT_TRUE(fs::exists(fs::path(pending()) / "0000000000000000-00000001-00.damaged"));
}

// Nothing counted twice when the save cannot take place: what was taken
// is still pending, and no mark is left.
TEST_F(PendingFoldTest, AFailedSaveLeavesEveryLaunchPending) {
  write_bytes(stats(), STATS_HEADER_LINE);
  ASSERT_TRUE(keep("a", "2026-12-17 09:00:00"));
  fs::create_directory(stats() + ".tmp");
  EXPECT_FALSE(fold_and_save());
  EXPECT_EQ(read_bytes(stats()), STATS_HEADER_LINE);
  const PendingSummary left = summary();
  EXPECT_EQ(left.launches, 1);
  EXPECT_FALSE(left.fold_mark);
  EXPECT_STREQ(left.oldest, "2026-12-17 09:00:00");
  fs::remove(stats() + ".tmp");
  ASSERT_TRUE(fold_and_save());
  EXPECT_EQ(launches_by_id(parse_stats(read_bytes(stats())))["a"], 1);
}

// A host whose file could not be replaced for days: its launches are
// folded a bounded number at a time, each fold one save, until none waits.
TEST_F(PendingFoldTest, AHundredThousandLaunchesAreFoldedInBoundedFolds) {
  const int LAUNCHES = 100000;
  write_bytes(stats(), STATS_HEADER_LINE);
  fs::create_directory(pending());
  for (int i = 0; i < LAUNCHES; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%016x-00000001-00.launch", i);
    const std::string bytes = encoded(i % 2 == 0 ? "even" : "odd", "2026-12-17 09:00:00");
    std::FILE* out = std::fopen((fs::path(pending()) / name).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  std::int64_t counted = 0;
  int folds = 0;
  while (fs::exists(pending()) && folds < LAUNCHES) {
    ASSERT_TRUE(fold_and_save());
    ++folds;
    const std::int64_t now = total_launches(parse_stats(read_bytes(stats())));
    ASSERT_LE(now - counted, static_cast<std::int64_t>(FOLD_MAX_LAUNCHES));
    counted = now;
  }
  EXPECT_EQ(folds, (LAUNCHES + static_cast<int>(FOLD_MAX_LAUNCHES) - 1) / static_cast<int>(FOLD_MAX_LAUNCHES));
  EXPECT_EQ(launches_by_id(parse_stats(read_bytes(stats()))),
            (std::map<std::string, std::int64_t>{{"even", LAUNCHES / 2}, {"odd", LAUNCHES / 2}}));
}

// A run stopped between its load and its save (a frozen machine, a
// suspended process) may find the root changed by then. Before it
// replaces the file it looks: when its owner file is another's it saves
// nothing and leaves the pending folder as it is; when the file is no
// longer the one it loaded, its save fails as a failed move does. Either
// way its launches wait for the next fold. Both rows failed before: the save replaced the other's
// work, and the next fold counted the taken launch again.
TEST_F(PendingFoldTest, ARunThatNoLongerHoldsTheRootSavesNothing) {
  struct Case {
    const char* what;
    // What happens while the run is stopped, after its load.
    void (*meanwhile)(const std::string& stats, const std::string& own);
    ChangeResult result;
    std::map<std::string, std::int64_t> after_next_fold;
  };
  const Case cases[] = {
      {"another machine broke the lock",
       [](const std::string&, const std::string& own) {
         fs::rename(own, own + ".broken");
         const MachineIdentity other = machine_named("other", "m2", "b2", "pid:[2]");
         write_bytes(own, owner_bytes(other, 4242, 9, "0123456789abcdef0123456789abcdef"));
       },
       ChangeResult::NotLocked,
       {{"a", 1}}},
      {"another program rewrote the file",
       [](const std::string& stats, const std::string&) {
         write_bytes(stats, STATS_HEADER_LINE +
                                    "b,Bee,,5,2026-01-01 00:00:00,2026-01-02 00:00:00\r\n");
       },
       ChangeResult::NotSaved,
       {{"a", 1}, {"b", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(pending());
    const std::string own = dir_.file("gatetally.own");
    for (const std::string& name : {own, own + ".broken"}) fs::remove(name);
    write_bytes(stats(), STATS_HEADER_LINE);
    ASSERT_TRUE(keep("a", "2026-12-17 09:00:00"));
    const std::string lock_path = backslash_path(dir_.file("gatetally.lck"));
    RunLock lock = acquire_run_lock(lock_path.c_str(), lock_ops_of(platform_file_ops()));
    ASSERT_TRUE(lock.held);
    struct Stop {
      const Case* c;
      std::string stats;
      std::string own;
    } stop = {&c, stats(), own};
    const TableChange change = {[](DoorTable&, void* context) {
                                  const Stop& s = *static_cast<Stop*>(context);
                                  s.c->meanwhile(s.stats, s.own);
                                  return ChangeWish::SaveIfFolded;
                                },
                                &stop};
    Disk disk = disk_over(platform_file_ops());
    EXPECT_EQ(change_under_lock(disk, lock, stats().c_str(), pending().c_str(), table(), change),
              c.result);
    release_run_lock(lock);
    EXPECT_EQ(summary().launches, 1);
    fs::remove(own);
    ASSERT_TRUE(fold_and_save());
    EXPECT_EQ(launches_by_id(parse_stats(read_bytes(stats()))), c.after_next_fold);
    EXPECT_EQ(summary().launches, 0);
  }
}

}  // namespace
