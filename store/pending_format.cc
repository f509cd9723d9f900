#include "store/pending_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "host/host_layout.h"

// A pending launch file is three lines: the time, the id, and the hash of
// the two lines before it.
//
// A mark is: the hash and size of the statistics file its fold is about to
// put in place, one line; the name of every pending file the fold took, a
// line each; then "end" and the hash of all the lines before it. A mark
// that does not end so was being written when the run stopped, before the
// move, so its fold did not take place.
//
// The counted list is the names, a line each, then "end" and the hash.

const std::size_t MARK_CAP =
    HASH_DIGITS + 1 + MARK_SIZE_DIGITS_MAX + 1 + MARK_NAMES_MAX * (PENDING_NAME_MAX + 1) + TAIL_LENGTH;
const std::size_t COUNTED_LIST_CAP = COUNTED_LIST_MAX * (PENDING_NAME_MAX + 1) + TAIL_LENGTH;

namespace {

std::uint64_t hash_of(const char* bytes, std::size_t n) {
  ContentHash hash = empty_hash();
  add_to_hash(hash, bytes, n);
  return hash.value;
}

void put_hex(char* out, std::uint64_t value) {
  for (int i = static_cast<int>(HASH_DIGITS) - 1; i >= 0; --i) {
    out[i] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool read_hex(const char* text, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < HASH_DIGITS; ++i) {
    const char c = text[i];
    if (!is_hex_digit(c)) return false;
    v = (v << 4) | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  *value = v;
  return true;
}

// Adds the tail line (the hash of every byte before it) to bytes.
void add_tail(std::vector<char>& bytes) {
  char tail[TAIL_LENGTH];
  std::memcpy(tail, "end ", 4);
  put_hex(tail + 4, hash_of(bytes.data(), bytes.size()));
  tail[TAIL_LENGTH - 1] = '\n';
  bytes.insert(bytes.end(), tail, tail + TAIL_LENGTH);
}

// True when bytes end in a tail whose hash is that of every byte before it.
bool has_whole_tail(const std::vector<char>& bytes) {
  const std::size_t n = bytes.size();
  if (n < TAIL_LENGTH || bytes[n - 1] != '\n' ||
      std::memcmp(bytes.data() + n - TAIL_LENGTH, "end ", 4) != 0) {
    return false;
  }
  std::uint64_t check;
  return read_hex(bytes.data() + n - TAIL_LENGTH + 4, &check) &&
         check == hash_of(bytes.data(), n - TAIL_LENGTH);
}

// Splits LF-ended lines of bytes [from, to) into names; false when one is
// not a launch's name or there are more than most.
bool parse_names(const std::vector<char>& bytes, std::size_t from, std::size_t to, std::size_t most,
                 std::vector<std::string>& names) {
  names.clear();
  while (from < to) {
    const char* start = bytes.data() + from;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', to - from));
    if (lf == nullptr) return false;
    const std::size_t length = static_cast<std::size_t>(lf - start);
    const std::string name(start, length);
    if (length != PENDING_NAME_MAX || !is_pending_name(name.c_str(), PENDING_LAUNCH_SUFFIX) ||
        names.size() >= most) {
      return false;
    }
    names.push_back(name);
    from = static_cast<std::size_t>(lf + 1 - bytes.data());
  }
  return true;
}

void add_names(std::vector<char>& bytes, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back('\n');
  }
}

}  // namespace

bool is_pending_name(const char* name, const char* suffix) {
  for (std::size_t i = 0; i < PENDING_STEM_LENGTH; ++i) {
    const bool dash = i == 16 || i == 25;
    if (dash ? name[i] != '-' : !is_hex_digit(name[i])) return false;
  }
  return std::strcmp(name + PENDING_STEM_LENGTH, suffix) == 0;
}

void pending_name_of(std::uint64_t ns, unsigned long pid, int attempt, const char* suffix,
                     char* name) {
  // The time first, in fixed width, so that names sort as the launches
  // were made; the process id keeps two runs of the same instant apart.
  std::snprintf(name, PENDING_NAME_CAP, "%016" PRIx64 "-%08lx-%02x%s", ns, pid & 0xFFFFFFFFul,
                static_cast<unsigned>(attempt) & 0xFFu, suffix);
}

void pending_name_with(const char* name, const char* suffix, char* out) {
  std::memcpy(out, name, PENDING_STEM_LENGTH);
  copy_text(out + PENDING_STEM_LENGTH, PENDING_NAME_CAP - PENDING_STEM_LENGTH, suffix);
}

std::uint64_t pending_name_time(const char* name) {
  std::uint64_t ns = 0;
  read_hex(name, &ns);
  return ns;
}

bool is_launch_time(const char* text) { return text[0] == '\0' || is_time_text(text); }

std::size_t encode_pending_launch(const char* id, const char* now, char* out) {
  std::size_t n = 0;
  char key[ID_CAP];
  copy_text(key, ID_CAP, id);
  char time[TIME_CAP];
  copy_text(time, TIME_CAP, now);
  for (const char* text : {static_cast<const char*>(time), static_cast<const char*>(key)}) {
    const std::size_t k = std::strlen(text);
    std::memcpy(out + n, text, k);
    n += k;
    out[n++] = '\n';
  }
  put_hex(out + n, hash_of(out, n));
  n += HASH_DIGITS;
  out[n++] = '\n';
  return n;
}

bool decode_pending_launch(const char* bytes, std::size_t n, PendingLaunch* out) {
  if (n < HASH_DIGITS + 3 || n > PENDING_FILE_CAP || bytes[n - 1] != '\n') return false;
  const std::size_t body = n - HASH_DIGITS - 1;
  std::uint64_t check;
  if (!read_hex(bytes + body, &check) || check != hash_of(bytes, body)) return false;
  const char* time_end = static_cast<const char*>(std::memchr(bytes, '\n', body));
  if (time_end == nullptr) return false;
  const char* id = time_end + 1;
  const char* id_end =
      static_cast<const char*>(std::memchr(id, '\n', static_cast<std::size_t>(bytes + body - id)));
  if (id_end == nullptr || id_end + 1 != bytes + body) return false;
  const std::size_t time_length = static_cast<std::size_t>(time_end - bytes);
  const std::size_t id_length = static_cast<std::size_t>(id_end - id);
  if (time_length >= TIME_CAP || id_length >= ID_CAP || std::memchr(id, '\r', id_length) != nullptr ||
      std::memchr(id, '\0', id_length) != nullptr ||
      std::memchr(bytes, '\0', time_length) != nullptr) {
    return false;
  }
  std::memcpy(out->time, bytes, time_length);
  out->time[time_length] = '\0';
  std::memcpy(out->id, id, id_length);
  out->id[id_length] = '\0';
  return is_launch_time(out->time);
}

std::vector<char> encode_fold_mark(const FoldMark& mark) {
  std::vector<char> bytes(HASH_DIGITS + 1);
  put_hex(bytes.data(), mark.result.value);
  bytes[HASH_DIGITS] = ' ';
  char size[24];
  std::snprintf(size, sizeof size, "%" PRId64 "\n", mark.result.size);
  bytes.insert(bytes.end(), size, size + std::strlen(size));
  add_names(bytes, mark.names);
  add_tail(bytes);
  return bytes;
}

bool parse_fold_mark(const std::vector<char>& bytes, FoldMark* mark) {
  if (!has_whole_tail(bytes)) return false;
  const std::size_t body = bytes.size() - TAIL_LENGTH;
  // The first line: hash, a space, the size in at most 19 digits (a hash
  // that matches can still come with any bytes: a forged mark).
  const char* line = bytes.data();
  const char* lf = static_cast<const char*>(std::memchr(line, '\n', body));
  const std::size_t digits = lf != nullptr ? static_cast<std::size_t>(lf - line) - HASH_DIGITS - 1 : 0;
  if (lf == nullptr || lf - line < static_cast<long>(HASH_DIGITS) + 2 ||
      digits > MARK_SIZE_DIGITS_MAX || line[HASH_DIGITS] != ' ' ||
      !read_hex(line, &mark->result.value)) {
    return false;
  }
  std::uint64_t size = 0;
  for (const char* p = line + HASH_DIGITS + 1; p < lf; ++p) {
    if (*p < '0' || *p > '9') return false;
    size = size * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return false;
  mark->result.size = static_cast<std::int64_t>(size);
  return parse_names(bytes, static_cast<std::size_t>(lf + 1 - line), body, MARK_NAMES_MAX,
                     mark->names);
}

std::vector<char> encode_counted_list(const std::vector<std::string>& names) {
  std::vector<char> bytes;
  add_names(bytes, names);
  add_tail(bytes);
  return bytes;
}

bool parse_counted_list(const std::vector<char>& bytes, std::vector<std::string>& names) {
  return has_whole_tail(bytes) &&
         parse_names(bytes, 0, bytes.size() - TAIL_LENGTH, COUNTED_LIST_MAX, names);
}
