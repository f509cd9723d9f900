// Writing the bulletins into every theme of the host.
#pragma once

#include <cstdint>

#include "bulletins/ranking.h"
#include "bulletins/texts.h"
#include "store/door_table.h"

// Spanish when the theme directory's name begins with "span" or "es" in any
// ASCII letter case; English otherwise.
Language theme_language(const char* theme_name);

// How many bulletin files a publish wrote, and how many it could not.
struct PublishCount {
  int written;
  int failed;
};

// Writes the wide and narrow bulletins into the text directory of every
// theme under base_dir's "themes" directory. Files that cannot be written
// are skipped silently (and counted).
PublishCount publish_bulletins(const char* base_dir, const DoorTable& table, const RankedList& list,
                               std::int64_t total_launches);
