// Ranking the doors for the bulletins, and their summary figures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/door_table.h"

// The since-date is the date part of a time text: at most 10 characters.
constexpr std::size_t SINCE_CAP = 11;

// The records with launches above 0, most launched first. Refers to records
// of a DoorTable and is valid while that table is not changed.
struct RankedList {
  const DoorRecord* entries[MAX_DOORS];
  int length;
  // The sum of the listed records' launches (64-bit, so hand-edited counts
  // cannot overflow it): every share shown is of this total.
  std::int64_t total_launches;
};

// Fills list from table in rank order (records that rank equal keep their
// table order), with its total.
void rank_doors(const DoorTable& table, RankedList& list);

// As rank_doors, with only the first `leading` entries in rank order (the
// same entries rank_doors puts there); the rest follow in no set order.
// The list's length and total are rank_doors's.
void rank_leading_doors(const DoorTable& table, RankedList& list, int leading);

// Rank order of two records: negative when a comes first (more launches,
// or equal launches and a's name first without regard to ASCII case),
// zero when they rank equal, positive when b comes first.
int compare_ranked(const DoorRecord& a, const DoorRecord& b);

// The date part (first 10 characters) of the earliest first_launch in the
// table, records without launches included, into out (SINCE_CAP bytes);
// empty text when no record has a first_launch.
void since_date(const DoorTable& table, char* out);

// Number of records in the table with launches above 0.
int played_count(const DoorTable& table);
