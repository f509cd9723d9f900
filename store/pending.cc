#include "store/pending.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>

#include "common/text.h"
#include "platform/platform.h"

namespace {

// A pending launch file is three lines: the time, the id, and the hash of
// the two lines before it. A file torn by a crash, cut short or edited
// fails the hash and is never counted.
//
// The mark of a fold is: the hash and size of the statistics file the fold
// is about to put in place, one line; the name of every pending file the
// fold took, a line each; then "end" and the hash of all the lines before
// it. A mark that does not end so was being written when the run stopped,
// before the move, so its fold did not take place.

// How many times keeping a launch starts over when the folder vanished
// under it (a fold removes the folder once it is empty) or the name was
// taken.
constexpr int KEEP_ATTEMPTS = 8;
constexpr int KEEP_RETRY_MS = 10;

constexpr std::size_t HASH_DIGITS = 16;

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

bool read_hex(const char* text, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < HASH_DIGITS; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<std::uint64_t>(digit);
  }
  *value = v;
  return true;
}

bool ends_with(const char* name, const char* suffix) {
  const std::size_t n = std::strlen(name);
  const std::size_t k = std::strlen(suffix);
  return n >= k && std::strcmp(name + n - k, suffix) == 0;
}

// The folder a path is in (the path up to its last backslash).
void parent_of(const char* path, char* out) {
  copy_text(out, PATH_CAP, path);
  char* cut = std::strrchr(out, '\\');
  if (cut != nullptr) *cut = '\0';
}

// Reads a whole small file into bytes (at most cap); false when it cannot
// be read or is larger.
bool read_small_file(const char* path, char* bytes, std::size_t cap, std::size_t* n) {
  std::FILE* in = nullptr;
  if (open_regular_file(path, &in) != OpenResult::Opened) return false;
  *n = std::fread(bytes, 1, cap, in);
  char extra;
  const bool whole = std::ferror(in) == 0 && std::fread(&extra, 1, 1, in) == 0;
  std::fclose(in);
  return whole;
}

// Reads a whole file of any size into bytes; false when it cannot be read.
bool read_whole(const char* path, std::vector<char>& bytes) {
  std::FILE* in = nullptr;
  if (open_regular_file(path, &in) != OpenResult::Opened) return false;
  bytes.clear();
  char chunk[16 * 1024];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool whole = std::ferror(in) == 0;
  std::fclose(in);
  return whole;
}

// The names in the pending folder that end in PENDING_LAUNCH_SUFFIX, into
// names (each zero-terminated) in no particular order; *has_mark tells
// whether a fold's mark is there. False when the folder cannot be listed
// (most often: there is none).
bool list_pending(const char* dir, std::vector<char>& names, bool* has_mark) {
  names.clear();
  *has_mark = false;
  char pattern[PATH_CAP];
  if (!format_path(pattern, "%s\\*", dir)) return false;
  DirListing listing;
  if (!open_listing(pattern, &listing)) return false;
  DirEntry entry;
  while (next_entry(&listing, &entry)) {
    if (entry.is_directory) continue;
    if (std::strcmp(entry.name, FOLD_MARK_NAME) == 0) {
      *has_mark = true;
    } else if (ends_with(entry.name, PENDING_LAUNCH_SUFFIX)) {
      names.insert(names.end(), entry.name, entry.name + std::strlen(entry.name) + 1);
    }
  }
  close_listing(&listing);
  return true;
}

// Starts of the zero-terminated names in names, in byte order. A launch's
// name begins with the time it was kept, in fixed-width hexadecimal, so
// this is the order the launches were made.
std::vector<std::size_t> sorted_names(const std::vector<char>& names) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    starts.push_back(at);
  }
  std::sort(starts.begin(), starts.end(), [&names](std::size_t a, std::size_t b) {
    return std::strcmp(names.data() + a, names.data() + b) < 0;
  });
  return starts;
}

bool remove_in(const char* dir, const char* name) {
  char path[PATH_CAP];
  return format_path(path, "%s\\%s", dir, name) && remove_file(path);
}

// Removes every name of a zero-terminated list from dir, then makes the
// removals durable.
void remove_names(const char* dir, const char* names, std::size_t size) {
  for (std::size_t at = 0; at < size; at += std::strlen(names + at) + 1) remove_in(dir, names + at);
  sync_directory(dir);
}

// What a mark says: the statistics file its fold put in place, and the
// names it took (bytes [names_at, names_end) of the mark, each name ended
// by a LF).
struct FoldMark {
  ContentHash result;
  std::size_t names_at;
  std::size_t names_end;
};

bool parse_mark(const std::vector<char>& bytes, FoldMark* mark) {
  const std::size_t n = bytes.size();
  const std::size_t tail = 4 + HASH_DIGITS + 1;  // "end " hash LF
  if (n < tail || bytes[n - 1] != '\n' || std::memcmp(bytes.data() + n - tail, "end ", 4) != 0) {
    return false;
  }
  std::uint64_t check;
  if (!read_hex(bytes.data() + n - tail + 4, &check) || check != hash_of(bytes.data(), n - tail)) {
    return false;
  }
  // The first line: hash, a space, the size.
  const char* line = bytes.data();
  const char* lf = static_cast<const char*>(std::memchr(line, '\n', n - tail));
  if (lf == nullptr || lf - line < static_cast<long>(HASH_DIGITS) + 2 || line[HASH_DIGITS] != ' ' ||
      !read_hex(line, &mark->result.value)) {
    return false;
  }
  std::int64_t size = 0;
  for (const char* p = line + HASH_DIGITS + 1; p < lf; ++p) {
    if (*p < '0' || *p > '9') return false;
    size = size * 10 + (*p - '0');
  }
  mark->result.size = size;
  mark->names_at = static_cast<std::size_t>(lf + 1 - line);
  mark->names_end = n - tail;
  return true;
}

// Does the statistics file now hold what the mark's fold put in place?
enum class FoldOutcome { Done, NotDone, Unknown };

FoldOutcome outcome_of(const FoldMark& mark, const char* stats_path) {
  ContentHash now;
  if (hash_file(stats_path, &now)) {
    return (now.value == mark.result.value && now.size == mark.result.size) ? FoldOutcome::Done
                                                                            : FoldOutcome::NotDone;
  }
  std::FILE* in = nullptr;
  const OpenResult opened = open_regular_file(stats_path, &in);
  if (in != nullptr) std::fclose(in);
  return opened == OpenResult::Missing ? FoldOutcome::NotDone : FoldOutcome::Unknown;
}

// A mark left by a run that stopped during its fold: when the fold's file
// is in place, its launches are counted and the files it took go; when it
// is not, they are still pending. False when the statistics file cannot be
// read to tell, and nothing may be taken.
bool settle_fold_mark(const char* dir, const char* stats_path) {
  char mark_path[PATH_CAP];
  if (!format_path(mark_path, "%s\\%s", dir, FOLD_MARK_NAME)) return false;
  std::vector<char> bytes;
  FoldMark mark;
  if (read_whole(mark_path, bytes) && parse_mark(bytes, &mark)) {
    const FoldOutcome outcome = outcome_of(mark, stats_path);
    if (outcome == FoldOutcome::Unknown) return false;
    if (outcome == FoldOutcome::Done) {
      // Names in the mark end in LF; make them zero-terminated in place.
      for (std::size_t i = mark.names_at; i < mark.names_end; ++i) {
        if (bytes[i] == '\n') bytes[i] = '\0';
      }
      remove_names(dir, bytes.data() + mark.names_at, mark.names_end - mark.names_at);
    }
  }
  remove_file(mark_path);
  return true;
}

bool write_all(std::FILE* out, const char* bytes, std::size_t n) {
  return std::fwrite(bytes, 1, n, out) == n;
}

// Writes the mark's content into the fold's open mark file, syncs it and
// closes it, then makes its entry durable.
bool write_fold_mark(PendingFold& fold, const ContentHash& result) {
  std::vector<char> bytes(HASH_DIGITS + 1);
  put_hex(bytes.data(), result.value);
  bytes[HASH_DIGITS] = ' ';
  char size[24];
  std::snprintf(size, sizeof size, "%" PRId64 "\n", result.size);
  bytes.insert(bytes.end(), size, size + std::strlen(size));
  for (std::size_t at = 0; at < fold.names.size(); at += std::strlen(fold.names.data() + at) + 1) {
    const char* name = fold.names.data() + at;
    bytes.insert(bytes.end(), name, name + std::strlen(name));
    bytes.push_back('\n');
  }
  char tail[4 + HASH_DIGITS + 1];
  std::memcpy(tail, "end ", 4);
  put_hex(tail + 4, hash_of(bytes.data(), bytes.size()));
  tail[sizeof tail - 1] = '\n';
  bytes.insert(bytes.end(), tail, tail + sizeof tail);

  std::FILE* out = fold.mark;
  fold.mark = nullptr;
  const bool written = write_all(out, bytes.data(), bytes.size()) && sync_file(out);
  return std::fclose(out) == 0 && written && sync_directory(fold.dir);
}

void remove_fold_mark(const PendingFold& fold) { remove_in(fold.dir, FOLD_MARK_NAME); }

}  // namespace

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
  const char* id_end = static_cast<const char*>(std::memchr(id, '\n', static_cast<std::size_t>(bytes + body - id)));
  if (id_end == nullptr || id_end + 1 != bytes + body) return false;
  const std::size_t time_length = static_cast<std::size_t>(time_end - bytes);
  const std::size_t id_length = static_cast<std::size_t>(id_end - id);
  if (time_length >= TIME_CAP || id_length >= ID_CAP || std::memchr(id, '\r', id_length) != nullptr ||
      std::memchr(id, '\0', id_length) != nullptr || std::memchr(bytes, '\0', time_length) != nullptr) {
    return false;
  }
  std::memcpy(out->time, bytes, time_length);
  out->time[time_length] = '\0';
  std::memcpy(out->id, id, id_length);
  out->id[id_length] = '\0';
  return true;
}

bool keep_pending_launch(const char* pending_dir, const char* id, const char* now) {
  if (pending_dir[0] == '\0') return false;
  char key[ID_CAP];
  copy_text(key, ID_CAP, id);
  if (std::strpbrk(key, "\r\n") != nullptr) return false;
  char bytes[PENDING_FILE_CAP];
  const std::size_t n = encode_pending_launch(key, now, bytes);
  char root[PATH_CAP];
  parent_of(pending_dir, root);
  for (int attempt = 0; attempt < KEEP_ATTEMPTS; ++attempt) {
    if (attempt > 0) sleep_ms(KEEP_RETRY_MS);
    bool created = false;
    if (!make_directory(pending_dir, &created)) continue;
    if (created) sync_directory(root);
    // The time first, in fixed width, so that names sort as the launches
    // were made; the process id keeps two runs of the same instant apart.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    char name[64];
    std::snprintf(name, sizeof name, "%016" PRIx64 "-%08lx-%02x",
                  static_cast<std::uint64_t>(ns.count()), current_process_id(),
                  static_cast<unsigned>(attempt));
    char unfinished[PATH_CAP];
    char launch[PATH_CAP];
    if (!format_path(unfinished, "%s\\%s%s", pending_dir, name, PENDING_UNFINISHED_SUFFIX) ||
        !format_path(launch, "%s\\%s%s", pending_dir, name, PENDING_LAUNCH_SUFFIX)) {
      return false;
    }
    std::FILE* out = create_new_file(unfinished);
    if (out == nullptr) continue;
    const bool written = write_all(out, bytes, n) && sync_file(out);
    if (std::fclose(out) != 0 || !written) {
      remove_file(unfinished);
      return false;
    }
    // The move syncs the folder, so the launch's entry is durable too.
    if (replace_file(unfinished, launch)) return true;
    remove_file(unfinished);
  }
  return false;
}

void begin_pending_fold(const char* pending_dir, const char* stats_path, DoorTable& table,
                        PendingFold& fold) {
  copy_text(fold.dir, PATH_CAP, pending_dir);
  fold.names.clear();
  fold.taken = 0;
  fold.mark = nullptr;
  if (pending_dir[0] == '\0') return;
  std::vector<char> found;
  bool has_mark = false;
  if (!list_pending(pending_dir, found, &has_mark)) return;
  if (has_mark) {
    if (!settle_fold_mark(pending_dir, stats_path)) return;
    if (!list_pending(pending_dir, found, &has_mark)) return;
  }
  if (found.empty()) {
    // Left empty by a run that stopped before it removed it: gone, the next
    // runs look for it with one call again.
    remove_directory(pending_dir);
    return;
  }
  // The mark's file is made before anything is taken: a fold that could
  // not write its mark could not tell its outcome after a crash.
  char mark_path[PATH_CAP];
  if (!format_path(mark_path, "%s\\%s", pending_dir, FOLD_MARK_NAME)) return;
  remove_file(mark_path);
  fold.mark = create_new_file(mark_path);
  if (fold.mark == nullptr) return;
  for (const std::size_t at : sorted_names(found)) {
    const char* name = found.data() + at;
    char path[PATH_CAP];
    char bytes[PENDING_FILE_CAP];
    std::size_t n = 0;
    PendingLaunch launch;
    if (!format_path(path, "%s\\%s", pending_dir, name) ||
        !read_small_file(path, bytes, sizeof bytes, &n) || !decode_pending_launch(bytes, n, &launch)) {
      continue;
    }
    record_launch(table, launch.id, launch.time);
    fold.names.insert(fold.names.end(), name, name + std::strlen(name) + 1);
    ++fold.taken;
  }
  if (fold.taken == 0) end_pending_fold(fold);
}

bool save_folded_table(const char* stats_path, const DoorTable& table, PendingFold& fold) {
  if (fold.taken == 0) return save_table(stats_path, table);
  ContentHash result;
  if (!write_temporary_table(stats_path, table, &result)) return false;
#if defined(GATETALLY_BROKEN_FOLD_NO_MARK)
  // A broken build for the crash checker: no record of the fold.
  std::fclose(fold.mark);
  fold.mark = nullptr;
  remove_fold_mark(fold);
#else
  if (!write_fold_mark(fold, result)) {
    discard_temporary_table(stats_path);
    remove_fold_mark(fold);
    return false;
  }
#endif
#if defined(GATETALLY_BROKEN_FOLD_REMOVES_EARLY)
  // A broken build for the crash checker: the launches go before the file
  // that counts them is in place.
  remove_names(fold.dir, fold.names.data(), fold.names.size());
#endif
  if (!commit_temporary_table(stats_path)) {
    remove_fold_mark(fold);
    return false;
  }
  // The move is durable: the taken launches are counted. Their files go
  // (durably, before the mark that would tell a next run so), then the mark,
  // then the folder if nothing else waits in it.
  remove_names(fold.dir, fold.names.data(), fold.names.size());
  remove_fold_mark(fold);
  remove_directory(fold.dir);
  fold.taken = 0;
  fold.names.clear();
  return true;
}

void end_pending_fold(PendingFold& fold) {
  if (fold.mark == nullptr) return;
  std::fclose(fold.mark);
  fold.mark = nullptr;
  remove_fold_mark(fold);
}

PendingSummary summarize_pending(const char* pending_dir) {
  PendingSummary summary{};
  char pattern[PATH_CAP];
  if (pending_dir[0] == '\0' || !format_path(pattern, "%s\\*", pending_dir)) return summary;
  DirListing listing;
  if (!open_listing(pattern, &listing)) return summary;
  summary.folder = true;
  DirEntry entry;
  while (next_entry(&listing, &entry)) {
    if (entry.is_directory) continue;
    if (std::strcmp(entry.name, FOLD_MARK_NAME) == 0) {
      summary.fold_mark = true;
    } else if (ends_with(entry.name, PENDING_UNFINISHED_SUFFIX)) {
      ++summary.unfinished;
    } else if (ends_with(entry.name, PENDING_LAUNCH_SUFFIX)) {
      char path[PATH_CAP];
      char bytes[PENDING_FILE_CAP];
      std::size_t n = 0;
      PendingLaunch launch;
      if (format_path(path, "%s\\%s", pending_dir, entry.name) &&
          read_small_file(path, bytes, sizeof bytes, &n) && decode_pending_launch(bytes, n, &launch)) {
        ++summary.launches;
        if (summary.oldest[0] == '\0' || std::strcmp(launch.time, summary.oldest) < 0) {
          copy_text(summary.oldest, TIME_CAP, launch.time);
        }
      } else {
        ++summary.damaged;
      }
    }
  }
  close_listing(&listing);
  return summary;
}
