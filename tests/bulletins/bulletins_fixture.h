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

  TestTable() { clear_table(*table); }

  // Appends a record (its id is its table position) and returns it.
  DoorRecord& add(const char* name, std::int32_t launches, const char* first_launch = "",
                  const char* name_es = "") {
    char id[ID_CAP];
    std::snprintf(id, ID_CAP, "door%d", table->count);
    DoorRecord& r = *find_or_add_door(*table, id);
    set_door_names(*table, r, name, name_es);
    copy_text(own_texts(*table, r).first_launch, TIME_CAP, first_launch);
    r.launches = launches;
    return r;
  }

  // Ranks the table into list.
  void rank() { rank_doors(*table, *list); }
};
