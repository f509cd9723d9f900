// Ranking the doors for the bulletins, and their summary figures.
#pragma once

#include <cstdint>

#include "store/door_table.h"

// The records with launches above 0, most launched first. Refers to records
// of a DoorTable and is valid while that table is not changed.
struct RankedList {
  const DoorRecord* entries[MAX_DOORS];
  int length;
};

// Fills list from table and returns total_launches, the sum of the listed
// records' launches (64-bit, so hand-edited counts cannot overflow it).
std::int64_t rank_doors(const DoorTable& table, RankedList& list);
