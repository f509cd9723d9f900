#include "bulletins/ranking.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tests/bulletins/bulletins_fixture.h"

namespace {

std::vector<std::string> ranked_names(const TestTable& t) {
  std::vector<std::string> names;
  for (int i = 0; i < t.list->length; ++i) names.push_back(t.list->entries[i]->name);
  return names;
}

TEST(RankDoors, EmptyTableGivesNothing) {
  TestTable t;
  t.rank();
  EXPECT_EQ(t.list->length, 0);
  EXPECT_EQ(t.list->total_launches, 0);
  EXPECT_EQ(played_count(*t.table), 0);
}

TEST(RankDoors, ListsOnlyLaunchedDoorsMostLaunchedFirst) {
  TestTable t;
  t.add("Zork", 5);
  t.add("Never", 0);
  t.add("adventure", 5);
  t.add("Broken", -7);
  t.add("Hack", 6);
  t.add("_demo", 5);
  t.rank();
  EXPECT_EQ(ranked_names(t), (std::vector<std::string>{"Hack", "_demo", "adventure", "Zork"}));
  EXPECT_EQ(t.list->total_launches, 21);
  EXPECT_EQ(played_count(*t.table), 4);
}

TEST(RankDoors, TotalBeyond32BitsIsKeptInFull) {
  TestTable t;
  t.add("A", INT32_MAX);
  t.add("B", INT32_MAX);
  t.add("C", 2);
  t.rank();
  EXPECT_EQ(t.list->total_launches, 2LL * INT32_MAX + 2);
  EXPECT_EQ(t.list->length, 3);
}

TEST(RankDoors, DoorsRankedEqualKeepTheirTableOrder) {
  TestTable t;
  for (int i = 0; i < 40; ++i) {
    t.add(i % 2 == 0 ? "SAME" : "same", 3, "", std::to_string(i).c_str());
  }
  t.rank();
  ASSERT_EQ(t.list->length, 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(t.list->entries[i], &t.table->records[i]) << i;
}

// A counting run orders only the head of the list that its bulletins show:
// that head is the whole ranking's, ties and all, for any length of head.
TEST(RankLeadingDoors, TheHeadIsTheWholeRankingsHead) {
  TestTable t;
  const char* const names[] = {"Zork", "zork", "ADVENTURE", "adventure", "Hack", "_demo"};
  // Few launch figures, names equal but for case, and names equal outright:
  // most records tie with others.
  for (int i = 0; i < 90; ++i) t.add(names[(i * 7) % 6], (i * 13) % 5);
  t.rank();
  const RankedList& whole = *t.list;
  ASSERT_GT(whole.length, 40);
  auto head = std::make_unique<RankedList>();
  for (const int leading :
       {0, 1, 15, 20, whole.length - 1, whole.length, whole.length + 1, MAX_DOORS}) {
    rank_leading_doors(*t.table, *head, leading);
    EXPECT_EQ(head->length, whole.length) << leading;
    EXPECT_EQ(head->total_launches, whole.total_launches) << leading;
    for (int i = 0; i < leading && i < whole.length; ++i) {
      EXPECT_EQ(head->entries[i], whole.entries[i]) << "head of " << leading << ", entry " << i;
    }
  }
}

TEST(CompareRanked, OrdersByLaunchesThenNameIgnoringAsciiCase) {
  struct Case {
    const char* a;
    int a_launches;
    const char* b;
    int b_launches;
    int expected_sign;
  };
  const Case cases[] = {
      {"Zork", 6, "Aardvark", 5, -1},   // more launches first, whatever the name
      {"Aardvark", 5, "Zork", 6, 1},
      {"adventure", 5, "Zork", 5, -1},  // case ignored
      {"ZORK", 5, "zork", 5, 0},
      {"_demo", 5, "Alpha", 5, -1},     // underscore before letters
      {"Zork", 5, "[x]", 5, 1},         // capitals folded first: z after [
      {"Hack", 5, "Hacker", 5, -1},     // a prefix comes first
      {"\x82t", 5, "zz", 5, 1},         // code page 437 bytes unsigned, after ASCII
      {"\x82t", 5, "\x82T", 5, 0},      // only A-Z folded
      {"\x90", 5, "\x82", 5, 1},        // CP437 capital E-acute not folded onto e-acute
  };
  for (const Case& c : cases) {
    DoorRecord a = empty_record();
    DoorRecord b = empty_record();
    a.name = c.a;
    b.name = c.b;
    a.launches = c.a_launches;
    b.launches = c.b_launches;
    const int result = compare_ranked(a, b);
    const int sign = (result > 0) - (result < 0);
    EXPECT_EQ(sign, c.expected_sign) << c.a << " vs " << c.b;
  }
}

TEST(SinceDate, EarliestFirstLaunchOfAnyRecordCutToTheDate) {
  struct Case {
    std::vector<const char*> first_launches;
    int launches;
    const char* expected;
  };
  const Case cases[] = {
      {{}, 1, ""},
      {{"", ""}, 1, ""},
      {{"2024-05-06 07:08:09"}, 1, "2024-05-06"},
      {{"2024-05-06 07:08:09", "", "2023-12-31 23:59:59", "2024-01-01 00:00:00"}, 1, "2023-12-31"},
      {{"2023-12-31 23:59:59"}, 0, "2023-12-31"},  // a door never launched still counts
      {{"2024-05-06 07:08:09", "2024"}, 1, "2024"},  // hand edit shorter than a date, used whole
      {{"2024-05-06", "2024-05-06 00:00:00"}, 1, "2024-05-06"},
      {{"\xFF", "2024-05-06 00:00:00"}, 1, "2024-05-06"},  // bytes compared unsigned
  };
  for (const Case& c : cases) {
    TestTable t;
    for (const char* first : c.first_launches) t.add("door", c.launches, first);
    char since[SINCE_CAP];
    since_date(*t.table, since);
    EXPECT_STREQ(since, c.expected) << (c.first_launches.empty() ? "" : c.first_launches[0]);
  }
}

}  // namespace
