// The 80-column bulletin: title and since-date, the most launched doors
// with their share and a popularity bar, and the totals.
#pragma once

#include <cstdint>

#include "bulletins/bulletin_bytes.h"
#include "bulletins/ranking.h"
#include "bulletins/texts.h"
#include "store/door_table.h"

constexpr int WIDE_ROWS = 15;
constexpr int BAR_CELLS = 20;
constexpr int WIDE_NAME_WIDTH = 36;

// Filled cells of a door's popularity bar next to the top door's count:
// 20 * launches / top rounded half up, at least 1 (0 < launches <= top).
int filled_cells(std::int32_t launches, std::int32_t top);

// Creates or truncates the file at path and writes the wide bulletin in
// language with the first shown (at most WIDE_ROWS) entries of list.
// Writes nothing when the file cannot be opened.
void write_wide_bulletin(const char* path, Language language, const DoorTable& table,
                         const RankedList& list, int shown);

// The same with table's since-date (SINCE_CAP bytes) and played count
// already worked out, for a run that writes many bulletins of one table.
// True when the file was opened and closed cleanly.
bool write_wide_bulletin(const char* path, Language language, const RankedList& list, int shown,
                         const char* since, int played);

// Draws the same bulletin into out, for a run that writes it into many
// files.
void draw_wide_bulletin(BulletinBytes& out, Language language, const RankedList& list, int shown,
                        const char* since, int played);
