// The 40-column bulletin: title, since-date, the most launched doors with
// their counts, and the total.
#pragma once

#include <cstdint>

#include "bulletins/bulletin_bytes.h"
#include "bulletins/ranking.h"
#include "bulletins/texts.h"
#include "store/door_table.h"

constexpr int NARROW_ROWS = 20;
constexpr int NARROW_NAME_WIDTH = 28;

// Creates or truncates the file at path and writes the narrow bulletin in
// language with the first NARROW_ROWS entries of list at most. Writes
// nothing when the file cannot be opened.
void write_narrow_bulletin(const char* path, Language language, const DoorTable& table,
                           const RankedList& list);

// The same with table's since-date (SINCE_CAP bytes) already worked out,
// for a run that writes many bulletins of one table. True when the file
// was opened and closed cleanly.
bool write_narrow_bulletin(const char* path, Language language, const RankedList& list,
                           const char* since);

// Draws the same bulletin into out, for a run that writes it into many
// files.
void draw_narrow_bulletin(BulletinBytes& out, Language language, const RankedList& list,
                          const char* since);
