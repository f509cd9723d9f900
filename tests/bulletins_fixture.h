// A door table built in a test, one record at a time, for the bulletin
// tests. The table is large, so it lives on the heap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "bulletins/ranking.h"
#include "common/text.h"
#include "store/door_table.h"

struct TestTable {
  std::unique_ptr<DoorTable> table = std::make_unique<DoorTable>();
  std::unique_ptr<RankedList> list = std::make_unique<RankedList>();
  std::int64_t total_launches = 0;

  TestTable() { clear_table(*table); }

  // Appends a record (its id is its table position) and returns it.
  DoorRecord& add(const char* name, std::int32_t launches, const char* first_launch = "",
                  const char* name_es = "") {
    DoorRecord& r = table->records[table->count];
    r = DoorRecord{};
    std::snprintf(r.id, ID_CAP, "door%d", table->count);
    copy_text(r.name, ID_CAP, name);
    copy_text(r.name_es, ID_CAP, name_es);
    copy_text(r.first_launch, TIME_CAP, first_launch);
    r.launches = launches;
    ++table->count;
    return r;
  }

  // Ranks the table into list and total_launches.
  void rank() { total_launches = rank_doors(*table, *list); }
};
