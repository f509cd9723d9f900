#include "bulletins/ranking.h"

std::int64_t rank_doors(const DoorTable& table, RankedList& list) {
  (void)table;
  list.length = 0;
  return 0;
}
