#include "store/door_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text.h"

namespace {

const char* const NOW = "2026-12-16 10:20:30";
const char* const LATER = "2026-12-17 08:00:00";

class DoorTableTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_table(table()); }
  DoorTable& table() { return *table_; }
  DoorRecord& add(const char* id, std::int32_t launches, const char* first = "") {
    DoorRecord* r = find_or_add_door(table(), id);
    r->launches = launches;
    copy_text(own_texts(table(), *r).first_launch, TIME_CAP, first);
    return *r;
  }

 private:
  std::unique_ptr<DoorTable> table_ = std::make_unique<DoorTable>();
};

TEST_F(DoorTableTest, NewDoorGetsIdAsNameAndBothTimes) {
  record_launch(table(), "Zork", NOW);
  ASSERT_EQ(table().count, 1);
  const DoorRecord& r = table().records[0];
  EXPECT_STREQ(r.id, "Zork");
  EXPECT_STREQ(r.name, "Zork");
  EXPECT_STREQ(r.name_es, "");
  EXPECT_EQ(r.launches, 1);
  EXPECT_STREQ(r.first_launch, NOW);
  EXPECT_STREQ(r.last_launch, NOW);
}

// A hook's id reaches callers' screens only through the name a new door
// gets from it: that name holds no code the host would carry out.
TEST_F(DoorTableTest, ANewDoorsNameLeavesOutTheCodesOfItsId) {
  struct Case {
    const char* id;
    const char* name;
  } const cases[] = {
      {"|CLDRAGON", "DRAGON"},
      {"|04Red|15Dragon", "RedDragon"},
      {"DRA\x1b[2JGON", "DRA[2JGON"},
      {"a\x07" "b\x7f", "ab"},
      // Codes that the ones left out would join into are left out too.
      {"||CLCL", ""},
      {"|\x1b" "CLx", "x"},
      // Not codes: a bar before fewer than two letters or digits, or before
      // other characters.
      {"A|B", "A|B"},
      {"|-- |C", "|-- |C"},
      {"Drag\xa2n", "Drag\xa2n"},
  };
  for (const Case& c : cases) {
    clear_table(table());
    record_launch(table(), c.id, NOW);
    ASSERT_EQ(table().count, 1) << c.id;
    EXPECT_STREQ(table().records[0].id, c.id);
    EXPECT_STREQ(table().records[0].name, c.name) << c.id;
    // The next launch of the same id counts on the same door.
    record_launch(table(), c.id, LATER);
    EXPECT_EQ(table().count, 1) << c.id;
  }
}

TEST_F(DoorTableTest, LookupIgnoresAsciiCaseAndKeepsStoredId) {
  add("door1", 4, "2020-01-01 00:00:00");
  record_launch(table(), "DOOR1", LATER);
  ASSERT_EQ(table().count, 1);
  EXPECT_STREQ(table().records[0].id, "door1");
  EXPECT_EQ(table().records[0].launches, 5);
  EXPECT_STREQ(table().records[0].first_launch, "2020-01-01 00:00:00");
  EXPECT_STREQ(table().records[0].last_launch, LATER);
}

TEST_F(DoorTableTest, OnlyAsciiLettersAreFolded) {
  add("\x80nd", 1);  // code page 437: C with cedilla
  record_launch(table(), "\x87nd", NOW);  // its lower-case form is a different byte
  EXPECT_EQ(table().count, 2);
  add("a_b", 1);
  record_launch(table(), "A_B", NOW);
  EXPECT_EQ(table().count, 3);
}

TEST_F(DoorTableTest, FirstOfDuplicateIdsIsCounted) {
  add("dup", 1);
  add("x", 1);
  DoorRecord& second = table().records[table().count++];
  second = empty_record();
  second.id = "DUP";
  record_launch(table(), "Dup", NOW);
  EXPECT_EQ(table().records[0].launches, 2);
  EXPECT_EQ(table().records[2].launches, 0);
}

TEST_F(DoorTableTest, FirstLaunchIsSetOnlyWhenEmpty) {
  add("zero", 0);
  add("negative", -3);
  record_launch(table(), "zero", NOW);
  record_launch(table(), "negative", NOW);
  EXPECT_EQ(table().records[0].launches, 1);
  EXPECT_STREQ(table().records[0].first_launch, NOW);
  EXPECT_EQ(table().records[1].launches, -2);
  EXPECT_STREQ(table().records[1].first_launch, NOW);
  record_launch(table(), "zero", LATER);
  EXPECT_STREQ(table().records[0].first_launch, NOW);
  EXPECT_STREQ(table().records[0].last_launch, LATER);
}

TEST_F(DoorTableTest, FullTableCountsKnownDoorsOnly) {
  for (int i = 0; i < MAX_DOORS; ++i) add(("d" + std::to_string(i)).c_str(), 1);
  record_launch(table(), "new", NOW);
  EXPECT_EQ(table().count, MAX_DOORS);
  EXPECT_EQ(find_or_add_door(table(), "new"), nullptr);
  record_launch(table(), "D1999", NOW);
  EXPECT_EQ(table().records[1999].launches, 2);
}

TEST_F(DoorTableTest, CountStopsAtTheLargest32BitValue) {
  add("max", INT32_MAX);
  record_launch(table(), "max", NOW);
  EXPECT_EQ(table().records[0].launches, INT32_MAX);
}

TEST_F(DoorTableTest, LongIdIsCutBeforeLookupSoItCountsOnOneRecord) {
  const std::string id(120, 'x');
  record_launch(table(), id.c_str(), NOW);
  record_launch(table(), (id + "tail").c_str(), NOW);
  ASSERT_EQ(table().count, 1);
  EXPECT_EQ(std::string(table().records[0].id), std::string(95, 'x'));
  EXPECT_EQ(std::string(table().records[0].name), std::string(95, 'x'));
  EXPECT_EQ(table().records[0].launches, 2);
}

TEST_F(DoorTableTest, IdWithLineBreakIsNotCounted) {
  for (const char* id : {"a\nb", "a\rb", "\n"}) {
    record_launch(table(), id, NOW);
    EXPECT_EQ(table().count, 0) << id;
  }
}

TEST_F(DoorTableTest, LineBreakPastTheCutDoesNotStopTheCount) {
  // The id is cut to 95 bytes before the line-break test looks at it.
  const std::string cut(95, 'a');
  record_launch(table(), (cut + "\rmore").c_str(), NOW);
  record_launch(table(), (cut + "\n").c_str(), NOW);
  ASSERT_EQ(table().count, 1);
  EXPECT_EQ(std::string(table().records[0].id), cut);
  EXPECT_EQ(table().records[0].launches, 2);
  // A break inside the first 95 bytes still stops it.
  record_launch(table(), (std::string(94, 'b') + "\r").c_str(), NOW);
  EXPECT_EQ(table().count, 1);
}

TEST_F(DoorTableTest, EmptyIdIsCountedForThisRun) {
  record_launch(table(), "", NOW);
  ASSERT_EQ(table().count, 1);
  EXPECT_STREQ(table().records[0].id, "");
  EXPECT_EQ(table().records[0].launches, 1);
}

TEST_F(DoorTableTest, RemovingADoorKeepsTheOthersInOrderWithTheirTexts) {
  struct Case {
    int index;
    const char* left;
  };
  const Case cases[] = {{0, "b2 c3 d4"}, {1, "a1 c3 d4"}, {3, "a1 b2 c3"}};
  for (const Case& c : cases) {
    clear_table(table());
    add("a", 1);
    add("b", 2);
    add("c", 3);
    add("d", 4);
    // Every record owns a block of texts here: a removal hands the last
    // block to the removed record's slot, and its owner's texts follow it.
    set_door_names(table(), table().records[2], "C name", "");
    remove_door(table(), c.index);
    std::string left;
    for (int i = 0; i < table().count; ++i) {
      const DoorRecord& r = table().records[i];
      left += (i > 0 ? " " : "") + std::string(r.id) + std::to_string(r.launches);
      EXPECT_EQ(std::string(r.name), r.id[0] == 'c' ? "C name" : r.id) << c.index;
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(table().changed_count, 3);
  }
}

TEST_F(DoorTableTest, AFullTableThatLosesADoorTakesANewOne) {
  for (int i = 0; i < MAX_DOORS; ++i) add(("door" + std::to_string(i)).c_str(), i);
  remove_door(table(), 7);
  record_launch(table(), "newcomer", NOW);
  ASSERT_EQ(table().count, MAX_DOORS);
  EXPECT_STREQ(table().records[MAX_DOORS - 1].id, "newcomer");
  EXPECT_STREQ(table().records[7].id, "door8");
  EXPECT_STREQ(table().records[MAX_DOORS - 2].id, "door1999");
  EXPECT_EQ(table().records[MAX_DOORS - 2].launches, 1999);
  EXPECT_LE(table().changed_count, MAX_DOORS);
}

}  // namespace

namespace {

// A launch counted late, or a clock set back, moves neither time inward;
// times not of the written form are replaced as before.
TEST(DoorTimes, OnlyMoveOutward) {
  const struct {
    const char* first;
    const char* last;
    const char* now;
    const char* first_after;
    const char* last_after;
  } cases[] = {
      {"2026-01-10 10:00:00", "2026-02-01 10:00:00", "2026-03-01 10:00:00", "2026-01-10 10:00:00", "2026-03-01 10:00:00"},
      {"2026-01-10 10:00:00", "2026-02-01 10:00:00", "2026-01-20 10:00:00", "2026-01-10 10:00:00", "2026-02-01 10:00:00"},
      {"2026-01-10 10:00:00", "2026-02-01 10:00:00", "2026-01-01 10:00:00", "2026-01-01 10:00:00", "2026-02-01 10:00:00"},
      {"", "", "2026-01-01 10:00:00", "2026-01-01 10:00:00", "2026-01-01 10:00:00"},
      {"long ago", "yesterday", "2026-01-01 10:00:00", "long ago", "2026-01-01 10:00:00"},
      {"2026-01-10 10:00:00", "2026-02-01 10:00:00", "", "2026-01-10 10:00:00", "2026-02-01 10:00:00"},
  };
  auto table = std::make_unique<DoorTable>();
  for (const auto& c : cases) {
    clear_table(*table);
    DoorRecord* r = find_or_add_door(*table, "zork");
    copy_text(own_texts(*table, *r).first_launch, TIME_CAP, c.first);
    copy_text(own_texts(*table, *r).last_launch, TIME_CAP, c.last);
    record_launch(*table, "ZORK", c.now);
    EXPECT_STREQ(r->first_launch, c.first_after) << c.now;
    EXPECT_STREQ(r->last_launch, c.last_after) << c.now;
  }
}

// Counting through the index finds the same records as the scan: letter
// case, the first of equal ids, doors it adds, a full table, line breaks.
TEST(DoorIndexTest, CountsAsTheScanDoes) {
  const char* const launches[] = {"zork", "ZORK", "Hack", "new", "NEW", "dup", "two\nlines", "new2", "Zork"};
  auto scanned = std::make_unique<DoorTable>();
  auto indexed = std::make_unique<DoorTable>();
  for (DoorTable* t : {scanned.get(), indexed.get()}) {
    clear_table(*t);
    for (const char* id : {"zork", "hack", "DUP", "dup"}) find_or_add_door(*t, id);
    while (t->count < MAX_DOORS - 2) find_or_add_door(*t, ("filler" + std::to_string(t->count)).c_str());
  }
  DoorIndex index;
  index_doors(*indexed, index);
  for (const char* id : launches) {
    record_launch(*scanned, id, NOW);
    record_launch_indexed(*indexed, index, id, NOW);
  }
  ASSERT_EQ(scanned->count, indexed->count);
  for (int i = 0; i < scanned->count; ++i) {
    EXPECT_STREQ(scanned->records[i].id, indexed->records[i].id) << i;
    EXPECT_EQ(scanned->records[i].launches, indexed->records[i].launches) << scanned->records[i].id;
  }
}

}  // namespace
