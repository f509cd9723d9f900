/*
 * Looks up each bulletin text by its key's position in a table of English and Spanish pairs, pads
 * or cuts text to a fixed width, and picks the name a record shows in a language.
 */
#include "bulletins/texts.h"

#include <cstring>

namespace {

struct TextPair {
  const char* english;
  const char* spanish;
};

// In TextKey order. The Spanish accents are code page 437 bytes: a-acute
// 0xA0, i-acute 0xA1, u-acute 0xA3 (the host shows these files as CP437).
const TextPair TEXTS[] = {
    {"Most Played Doors", "Doors m\xA0s usados"},
    {"Counting since", "Contando desde el"},
    {"Since", "Desde el"},
    {"No doors have been played yet.", "Todav\xA1" "a no se ha jugado ning\xA3n door."},
    {"No doors played yet.", "Todav\xA1" "a no hay partidas."},
    {"Door", "Door"},
    {"Plays", "Partidas"},
    {"%", "%"},
    {"Popularity", "Popularidad"},
    {"Total plays:", "Partidas en total:"},
    {"Doors played:", "Doors jugados:"},
};

// Ties the table's length to the key count, with DOORS_PLAYED as the last key.
static_assert(sizeof TEXTS / sizeof TEXTS[0] == static_cast<std::size_t>(TextKey::DOORS_PLAYED) + 1,
              "one text pair per key");

}  // namespace

const char* text_for(TextKey key, Language language) {
  const TextPair& pair = TEXTS[static_cast<int>(key)];
  return language == Language::Spanish ? pair.spanish : pair.english;
}

void fit_text(char* dest, const char* text, std::size_t width) {
  const std::size_t n = std::strlen(text);
  if (n > width) {
    // Example: width 5 and "Adventure" give "Adve.".
    std::memcpy(dest, text, width - 1);
    dest[width - 1] = '.';
  } else {
    std::memcpy(dest, text, n);
    // Example: width 5 and "Go" give "Go" followed by three spaces.
    std::memset(dest + n, ' ', width - n);
  }
  dest[width] = '\0';
}

const char* display_name(const DoorRecord& record, Language language) {
  if (language == Language::Spanish && record.name_es[0] != '\0') return record.name_es;
  return record.name;
}
