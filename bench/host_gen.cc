/*
 * Builds repeatable benchmark inputs: a CSV statistics table of invented doors, theme directory
 * trees, and a folder of pending launch files. A private xorshift generator picks words from the
 * fixed tables. generate_stats_csv reseeds it with the same constant on each call, so its table
 * depends only on the door count; the other generators use no randomness. generated_door_id is
 * shared by the table and its callers, so a benchmark can name a door the table holds.
 * write_pending_launches derives ids from pending_launch_id and hands them to
 * write_pending_launches_of, which encodes each file with pending_launch_bytes.
 */
#include "bench/host_gen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "store/pending_format.h"

namespace {

const char* const ADJECTIVES[] = {
    "Crimson", "Galactic", "Haunted", "Iron",   "Lost",    "Midnight", "Neon",
    "Savage",  "Silver",   "Sunken",  "Thunder", "Velvet", "Wicked",   "Ancient",
    "Cosmic",  "Dark",     "Emerald", "Frozen", "Golden",  "Hidden",   "Rusty",
};
// Indexed by door number modulo its length in both generated_door_id and generate_stats_csv, so a
// door's name contains the noun whose first six letters start its id.
const char* const NOUNS[] = {
    "Dragon", "Trader",  "Empire",    "Dungeon",  "Pirates", "Casino", "Galaxy",
    "Kingdom", "Quest",  "Arena",     "Tavern",   "Maze",    "Outpost", "Fortress",
    "Swamp",  "Harbor",  "Citadel",   "Mines",    "Wasteland", "Colony", "Poker",
};
// Three of the ten entries are empty, so about three names in ten carry no suffix.
const char* const SUFFIXES[] = {
    "", "", "", " II", " III", " Deluxe", " 2000", " Online", " of Doom",
    ": The Return of the Forgotten Kingdom",  // longer than a bulletin column
};
// Spanish words in code page 437 (a-acute 0xA0, e-acute 0x82, i-acute 0xA1,
// o-acute 0xA2, u-acute 0xA3, n-tilde 0xA4). Literals are split where a hex
// escape would otherwise swallow the next letter.
const char* const NOUNS_ES[] = {
    "Drag\xA2n",   "Comerciante", "Imperio",  "Mazmorra", "Piratas", "Casino",
    "Galaxia",     "Reino",       "Aventura", "Arena",    "Taberna", "Laberinto",
    "Fortaleza",   "Pantano",     "Puerto",   "Ciudadela", "Minas",  "Colonia",
};
const char* const ADJECTIVES_ES[] = {
    "Carmes\xA1",  "Gal\xA0" "ctico", "Embrujado", "de Hierro", "Perdido",
    "de Medianoche", "Salvaje", "de Plata", "Hundido", "del Trueno", "Malvado",
    "Antiguo", "C\xA2" "smico", "Oscuro", "Esmeralda", "Helado", "Dorado", "Escondido",
    "de la Monta\xA4" "a",
};
// Cycled through by generate_theme_names, so a host's first theme names are these in this order,
// starting with "default".
const char* const THEME_NAMES[] = {
    "default", "spanish", "classic", "es-mx",  "amber",  "neon",  "espanol",
    "retro",   "matrix",  "SPANISH-ANSI", "ocean", "mono", "Es-AR", "ice",
    "phosphor",
};
// Written into every theme's text directory by create_themes, each holding the theme's name.
const char* const OTHER_DISPLAY_FILES[] = {"logon.ans", "goodbye.ans", "menu.ans", "news.ans",
                                           "newuser.ans"};

// Element count of a built-in array, known at compile time; a pointer does not match the
// parameter, so a decayed array cannot be passed by mistake.
template <typename T, std::size_t N>
constexpr std::size_t count_of(T (&)[N]) {
  return N;
}

// A small fixed-seed generator so every run of the benchmark builds the
// same hosts.
class Random {
 public:
  // The seed fixes the whole sequence; generate_stats_csv builds a fresh instance with the same
  // seed on each call.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // One xorshift step on the 64-bit state, then the state reduced modulo n to give 0 to n-1; n
  // must be nonzero.
  std::uint32_t below(std::uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ % n);
  }

 private:
  std::uint64_t state_;
};

template <std::size_t N>
const char* pick(Random& random, const char* const (&words)[N]) {
  // The table's length comes from its type, so every entry can be chosen.
  return words[random.below(N)];
}

// A CSV text field as the statistics file holds it: in double quotes, with
// quotes doubled, when it holds a comma or a double quote.
void append_field(std::string* out, const std::string& text) {
  // A field with neither a comma nor a double quote goes out unchanged, as door ids and most names
  // do.
  if (text.find_first_of(",\"") == std::string::npos) {
    *out += text;
    return;
  }
  *out += '"';
  for (const char c : text) {
    // Each quote is doubled, so The "Great" Heist 7 becomes "The ""Great"" Heist 7" once the outer
    // quotes are added.
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

std::string time_text(Random& random, int year) {
  char text[32];
  // The day is at most 28, so every month gives a valid date; all fields are zero-padded, giving a
  // fixed 19-character text.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", year, 1 + random.below(12),
                1 + random.below(28), random.below(24), random.below(60), random.below(60));
  return text;
}

// Also succeeds when the path already exists, so reruns over the same root do not fail; only one
// level is made, so the parent must exist.
bool make_dir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

}  // namespace

std::string generated_door_id(int index) {
  char id[32];
  // At most six letters of the door's noun, then the decimal index: index 24 takes NOUNS[24 % 21]
  // = "Dungeon" and gives "Dungeo24". Letters never end in digits, so distinct indices give
  // distinct ids.
  std::snprintf(id, sizeof id, "%.6s%d", NOUNS[index % count_of(NOUNS)], index);
  std::string upper = id;
  for (char& c : upper) {
    // ASCII upper-casing that leaves the digits alone: "Dungeo24" becomes "DUNGEO24".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string generate_stats_csv(int doors) {
  Random random(0x9e3779b97f4a7c15ULL);
  // Every row ends in CRLF, the header included.
  std::string csv = "id,name,name_es,launches,first_launch,last_launch\r\n";
  for (int i = 0; i < doors; ++i) {
    std::string name = std::string(pick(random, ADJECTIVES)) + " " + NOUNS[i % count_of(NOUNS)] +
                       pick(random, SUFFIXES);
    // These forced names need quoting: door 5 and every 37th door after it get a comma, and door 7
    // and every 53rd after it get double quotes. Where both apply, the quoted name wins because it
    // is assigned last.
    if (i % 37 == 5) name = "Trade, Build & Conquer " + std::to_string(i);
    if (i % 53 == 7) name = "The \"Great\" Heist " + std::to_string(i);
    std::string name_es;
    // One draw in four gives a Spanish name; otherwise the field stays empty.
    if (random.below(4) == 0) {
      name_es = std::string(pick(random, NOUNS_ES)) + " " + pick(random, ADJECTIVES_ES);
    }
    // Few doors are played a lot and many a little, so the tail is full of
    // equal counts that the ranking orders by name.
    int launches = 0;
    std::string first;
    std::string last;
    // Nine draws in ten give a played door; the tenth keeps zero launches and empty time fields.
    if (random.below(10) != 0) {
      // Divides 20000 by a number from 1 to doors. With 2000 doors, a draw of 0 gives 20000, while
      // draws 1000 to 1999 all fall between 19 and 10, so the tail repeats small counts.
      launches = static_cast<int>(20000 / (1 + random.below(static_cast<std::uint32_t>(doors))));
      // The first launch's year is drawn from a range that ends before the last launch's year, so
      // first never sorts after last.
      first = time_text(random, 2019 + static_cast<int>(random.below(5)));
      last = time_text(random, 2025);
    }
    append_field(&csv, generated_door_id(i));
    csv += ',';
    append_field(&csv, name);
    csv += ',';
    append_field(&csv, name_es);
    // Counts and times are appended raw because they never hold a comma or quote; only the text
    // fields go through append_field.
    csv += ',' + std::to_string(launches) + ',' + first + ',' + last + "\r\n";
  }
  return csv;
}

std::vector<std::string> generate_theme_names(int themes) {
  std::vector<std::string> names;
  for (int i = 0; i < themes; ++i) {
    // Cycles through the fifteen base names; i = 17 picks index 2, "classic".
    const std::size_t kind = static_cast<std::size_t>(i) % count_of(THEME_NAMES);
    std::string name = THEME_NAMES[kind];
    // Once the list has wrapped, the index is appended so names stay distinct: i = 17 becomes
    // "classic-17", while the first fifteen stay bare.
    if (static_cast<std::size_t>(i) >= count_of(THEME_NAMES)) name += "-" + std::to_string(i);
    names.push_back(name);
  }
  return names;
}

bool create_themes(const std::string& root, const std::vector<std::string>& names) {
  const std::string themes = root + "/themes";
  // Only root/themes is created here, so root itself must already exist.
  if (!make_dir(themes)) return false;
  std::vector<std::string> dirs = names;
  // Ten or more themes also get a ".previous" directory, built like the others, and a readme.txt
  // beside them.
  if (names.size() >= 10) {
    dirs.push_back(".previous");
    if (!write_file(themes + "/readme.txt", "Themes of this host.\r\n")) return false;
  }
  for (const std::string& name : dirs) {
    const std::string text = themes + "/" + name + "/text";
    // Stops at the first failure and leaves whatever was already created in place.
    if (!make_dir(themes + "/" + name) || !make_dir(text)) return false;
    for (const char* file : OTHER_DISPLAY_FILES) {
      // The content is the display codes around the theme's name, so each file shows which theme
      // it belongs to.
      if (!write_file(text + "/" + file, "|CL|15 " + name + "|CR|PA")) return false;
    }
  }
  return true;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose is checked too, because buffered bytes are only flushed there; the file is closed even
  // when the write fell short.
  return std::fclose(out) == 0 && written;
}

bool read_file(const std::string& path, std::string* bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  // Cleared only after the open succeeds, so a file that cannot be opened leaves *bytes untouched.
  bytes->clear();
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes->append(chunk, n);
  // fread returns 0 both at end of file and on error; ferror tells them apart, and after an error
  // *bytes keeps what was read before it.
  const bool ok = std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}

std::string pending_launch_id(int index, int id_length, int distinct) {
  static const char SHARED[] =
      "Legend-of-the-Red-Dragon-Inn-Tournament-Edition-Node-Shared-Door-Identifier-"
      "Prefix-Long-Enough-For-Any-Door";
  // Takes just enough of the shared prefix that it plus the 8-byte tail makes id_length, capped at
  // 95 and never negative. id_length 20 takes 12 bytes, "Legend-of-th", and index 12 with distinct
  // 5 then adds "D0000002".
  const int shared = std::max(0, std::min(id_length, 95) - 8);
  char tail[16];
  // A distinct of zero or less acts as 1, so every index then maps to "D0000000".
  std::snprintf(tail, sizeof tail, "D%07d", index % std::max(1, distinct));
  return std::string(SHARED, static_cast<std::size_t>(shared)) + tail;
}

std::string pending_launch_bytes(const std::string& time, const std::string& id) {
  char bytes[PENDING_FILE_CAP];
  // The encoder's returned count is used as the length of the bytes it wrote into the buffer.
  return std::string(bytes, encode_pending_launch(id.c_str(), time.c_str(), bytes));
}

bool write_pending_launches(const std::string& dir, int count, int id_length, int distinct) {
  std::vector<std::string> ids;
  // Builds min(count, distinct) ids, and at least one, so the vector is never empty. Each k is
  // below distinct, so k % distinct is k and the ids all differ. With count 10 and distinct 3,
  // launch k gets id k % 3.
  for (int k = 0; k < std::max(1, std::min(count, distinct)); ++k)
    ids.push_back(pending_launch_id(k, id_length, distinct));
  return write_pending_launches_of(dir, count, ids);
}

bool write_pending_launches_of(const std::string& dir, int count,
                               const std::vector<std::string>& ids) {
  // An existing directory is accepted, so files can be added to one already holding launches.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
  // 2026-01-01 00:00:00 UTC.
  const long long start = 1767225600LL;
  for (int k = 0; k < count; ++k) {
    const long long seconds = k;
    char time[32];
    // Launch k is stamped k seconds after midnight of the first day: k = 90061 gives day 02,
    // 01:01:01.
    std::snprintf(time, sizeof time, "2026-01-%02lld %02lld:%02lld:%02lld", 1 + seconds / 86400,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    char name[64];
    // The fixed-width hex time grows with k, so names sort in launch order; the process id and
    // attempt fields stay 1 and 0.
    std::snprintf(name, sizeof name, "%016llx-%08x-%02x.launch", static_cast<unsigned long long>(start + k),
                  1u, 0u);
    const std::string bytes =
        pending_launch_bytes(time, ids[static_cast<std::size_t>(k) % ids.size()]);
    const std::string path = dir + "/" + name;
    // O_TRUNC replaces any file of that name, and no fsync follows, so the files need not be
    // durable.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (close(fd) != 0 || !written) return false;
  }
  return true;
}
