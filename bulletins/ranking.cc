#include "bulletins/ranking.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/text.h"

namespace {

// Rank order as a strict order: records that rank equal keep their table
// order, so every build shows them the same way whatever its sort does
// with equal elements, and the leading entries are the same whether the
// whole list is sorted or only its head.
bool ranks_before(const DoorRecord* a, const DoorRecord* b) {
  const int order = compare_ranked(*a, *b);
  if (order != 0) return order < 0;
  return std::less<const DoorRecord*>()(a, b);
}

}  // namespace

void rank_doors(const DoorTable& table, RankedList& list) {
  rank_leading_doors(table, list, MAX_DOORS);
}

void rank_leading_doors(const DoorTable& table, RankedList& list, int leading) {
  list.length = 0;
  list.total_launches = 0;
  for (int i = 0; i < table.count; ++i) {
    const DoorRecord& record = table.records[i];
    if (record.launches <= 0) continue;
    list.entries[list.length++] = &record;
    list.total_launches += record.launches;
  }
  const DoorRecord** const first = list.entries;
  if (leading < list.length) {
    std::partial_sort(first, first + leading, first + list.length, ranks_before);
  } else {
    std::sort(first, first + list.length, ranks_before);
  }
}

int compare_ranked(const DoorRecord& a, const DoorRecord& b) {
  if (a.launches != b.launches) return a.launches > b.launches ? -1 : 1;
  return compare_nocase(a.name, b.name);
}

void since_date(const DoorTable& table, char* out) {
  const char* earliest = nullptr;
  for (int i = 0; i < table.count; ++i) {
    const char* first = table.records[i].first_launch;
    if (first[0] == '\0') continue;
    // strcmp compares bytes as unsigned char.
    if (earliest == nullptr || std::strcmp(first, earliest) < 0) earliest = first;
  }
  copy_text(out, SINCE_CAP, earliest == nullptr ? "" : earliest);
}

int played_count(const DoorTable& table) {
  int played = 0;
  for (int i = 0; i < table.count; ++i) {
    if (table.records[i].launches > 0) ++played;
  }
  return played;
}
