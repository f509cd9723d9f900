#include "store/pending.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "common/text.h"
#include "host/host_layout.h"
#include "platform/platform.h"
#include "store/durable_file.h"

// How a launch is counted exactly once. Every step below names the rule it
// keeps; docs/reliability.md walks the crash points against them.
//
//  1. A launch's file is removed only after the statistics file that counts
//     it is in place durably (the move and the root's sync are done).
//  2. A fold's mark is whole and synced before the move that commits the
//     fold: after any crash that move either did not happen, or a whole
//     mark names the hash and size of the file it put in place and every
//     launch it took.
//  3. A launch counted but still there is named by the mark of its fold
//     (until that mark is settled) or by the counted list (until its file
//     is gone); a fold takes neither.
//  4. No run changes the statistics file while a mark is there whose
//     outcome it cannot tell: the settle comes first, and a settle that
//     cannot tell stops every save of the run.
//  5. A mark is removed only once what it says is durable elsewhere: its
//     launches' removals, or their names on the counted list.
//  6. A name leaves the counted list only once its file's removal is
//     durable. Names are never reused (time and process id).
//  7. Only names of exactly the form a run writes are read, counted or
//     removed, and the pending folder and its files are never reached
//     through a link: nothing outside the pending folder is touched.
//  8. Nothing is read past the size a run could have written.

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
//
// The counted list is the names, a line each, then "end" and the hash.

// How many times keeping a launch starts over when the folder vanished
// under it (a fold removes the folder once it is empty) or the name was
// taken.
constexpr int KEEP_ATTEMPTS = 8;
constexpr int KEEP_RETRY_MS = 10;

constexpr std::size_t HASH_DIGITS = 16;
constexpr std::size_t TAIL_LENGTH = 4 + HASH_DIGITS + 1;  // "end " hash LF
// The largest mark a fold writes, or an earlier version's fold wrote: hash,
// size and their line, every name on its line, the tail (rule 8).
constexpr std::size_t MARK_CAP =
    HASH_DIGITS + 1 + 20 + 1 + MARK_NAMES_MAX * (PENDING_NAME_MAX + 1) + TAIL_LENGTH;
constexpr std::size_t COUNTED_LIST_CAP = COUNTED_LIST_MAX * (PENDING_NAME_MAX + 1) + TAIL_LENGTH;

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
  if (n < TAIL_LENGTH || bytes[n - 1] != '\n' || std::memcmp(bytes.data() + n - TAIL_LENGTH, "end ", 4) != 0) {
    return false;
  }
  std::uint64_t check;
  return read_hex(bytes.data() + n - TAIL_LENGTH + 4, &check) && check == hash_of(bytes.data(), n - TAIL_LENGTH);
}

bool path_in(const char* dir, const char* name, char* out) { return format_path(out, "%s\\%s", dir, name); }

// How reading one of the pending folder's own files went.
enum class SmallRead { Read, Missing, NotPlain, TooLarge, Failed };

// Reads the file at path whole into bytes, when it is a regular file (not
// through a link) of at most cap bytes.
SmallRead read_own_file(const char* path, std::size_t cap, std::vector<char>& bytes) {
  std::FILE* in = nullptr;
  switch (open_plain_file(path, &in)) {
    case PlainOpen::Opened:
      break;
    case PlainOpen::Missing:
      return SmallRead::Missing;
    case PlainOpen::NotPlain:
      return SmallRead::NotPlain;
    case PlainOpen::Busy:
    case PlainOpen::Failed:
      return SmallRead::Failed;
  }
  bytes.clear();
  char chunk[16 * 1024];
  std::size_t n;
  while (bytes.size() <= cap && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return SmallRead::Failed;
  return bytes.size() > cap ? SmallRead::TooLarge : SmallRead::Read;
}

// Reads one pending launch file.
SmallRead read_launch(const char* dir, const char* name, PendingLaunch* launch) {
  char path[PATH_CAP];
  if (!path_in(dir, name, path)) return SmallRead::Failed;
  std::vector<char> bytes;
  const SmallRead read = read_own_file(path, PENDING_FILE_CAP, bytes);
  if (read != SmallRead::Read) return read;
  return decode_pending_launch(bytes.data(), bytes.size(), launch) ? SmallRead::Read : SmallRead::TooLarge;
}

// Splits LF-ended lines of bytes [from, to) into names; false when one is
// not a launch's name (rule 7) or there are more than most.
bool parse_names(const std::vector<char>& bytes, std::size_t from, std::size_t to, std::size_t most,
                 std::vector<std::string>& names) {
  names.clear();
  while (from < to) {
    const char* start = bytes.data() + from;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', to - from));
    if (lf == nullptr) return false;
    const std::string name(start, static_cast<std::size_t>(lf - start));
    if (!is_pending_name(name.c_str(), PENDING_LAUNCH_SUFFIX) || names.size() >= most) {
      return false;
    }
    names.push_back(name);
    from = static_cast<std::size_t>(lf + 1 - bytes.data());
  }
  return true;
}

// What a mark says: the statistics file its fold put in place, and the
// names it took.
struct FoldMark {
  ContentHash result;
  std::vector<std::string> names;
};

bool parse_mark(const std::vector<char>& bytes, FoldMark* mark) {
  if (!has_whole_tail(bytes)) return false;
  const std::size_t body = bytes.size() - TAIL_LENGTH;
  // The first line: hash, a space, the size.
  const char* line = bytes.data();
  const char* lf = static_cast<const char*>(std::memchr(line, '\n', body));
  if (lf == nullptr || lf - line < static_cast<long>(HASH_DIGITS) + 2 || lf - line > 40 ||
      line[HASH_DIGITS] != ' ' || !read_hex(line, &mark->result.value)) {
    return false;
  }
  std::int64_t size = 0;
  for (const char* p = line + HASH_DIGITS + 1; p < lf; ++p) {
    if (*p < '0' || *p > '9') return false;
    size = size * 10 + (*p - '0');
  }
  mark->result.size = size;
  return parse_names(bytes, static_cast<std::size_t>(lf + 1 - line), body, MARK_NAMES_MAX,
                     mark->names);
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

// The counted list as read: Absent (no list), Read, or Unknown (it cannot
// be read or is not whole: which launches are counted cannot be told).
enum class ListRead { Absent, Read, Unknown };

ListRead read_counted_list(const char* dir, std::vector<std::string>& names) {
  names.clear();
  char path[PATH_CAP];
  if (!path_in(dir, COUNTED_LIST_NAME, path)) return ListRead::Unknown;
  std::vector<char> bytes;
  const SmallRead read = read_own_file(path, COUNTED_LIST_CAP, bytes);
  if (read == SmallRead::Missing) return ListRead::Absent;
  if (read != SmallRead::Read || !has_whole_tail(bytes) ||
      !parse_names(bytes, 0, bytes.size() - TAIL_LENGTH, COUNTED_LIST_MAX, names)) {
    return ListRead::Unknown;
  }
  return ListRead::Read;
}

bool write_bytes_to(std::FILE* out, const void* context) {
  const std::vector<char>& bytes = *static_cast<const std::vector<char>*>(context);
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Puts names in the counted list's place durably (none: the list goes).
// False when that could not be made durable: the list may be the old one.
bool write_counted_list(const char* dir, const std::vector<std::string>& names) {
  char path[PATH_CAP];
  char temp[PATH_CAP];
  if (!path_in(dir, COUNTED_LIST_NAME, path) || !path_in(dir, COUNTED_LIST_TEMP_NAME, temp)) return false;
  if (names.empty()) return remove_entry(path) && sync_directory(dir);
  std::vector<char> bytes;
  for (const std::string& name : names) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back('\n');
  }
  add_tail(bytes);
  if (!write_synced_file(temp, write_bytes_to, &bytes)) return false;
  if (move_file_over(temp, path) != MoveResult::Moved) {
    remove_entry(temp);
    return false;
  }
  return sync_directory(dir);
}

// The names of a fold whose move is durable: their launches are counted.
// Removes their files and makes the removals durable (rule 1); files that
// stay are added to the counted list (rule 3); then the mark goes (rule 5).
// False when this could not be made durable: the mark stays, and with it
// the record that these launches are counted.
bool finish_fold(const char* dir, const std::vector<std::string>& names,
                 std::vector<std::string>& counted, bool counted_known) {
  std::vector<std::string> stayed;
  for (const std::string& name : names) {
    char path[PATH_CAP];
    if (!path_in(dir, name.c_str(), path) || !remove_entry(path)) stayed.push_back(name);
  }
  if (!sync_directory(dir)) return false;
  if (!stayed.empty()) {
    // A list that could not be read is never written over: the names on it
    // would be lost.
    if (!counted_known) return false;
    std::vector<std::string> all = counted;
    all.insert(all.end(), stayed.begin(), stayed.end());
    if (!write_counted_list(dir, all)) return false;
    counted = all;
  }
  char mark_path[PATH_CAP];
  if (path_in(dir, FOLD_MARK_NAME, mark_path)) remove_entry(mark_path);
  return true;
}

// A fold's own mark is created empty before anything is taken. Whatever
// else has the name is removed first: a stale mark, a link, an empty
// folder.
bool clear_mark_name(const char* dir) {
  char mark_path[PATH_CAP];
  if (!path_in(dir, FOLD_MARK_NAME, mark_path)) return false;
  if (remove_entry(mark_path) || remove_directory(mark_path)) return true;
  // A folder with something in it is never emptied by a run: it is put
  // aside under a name of its own, which no run reads, and the folds go on.
  if (entry_kind(mark_path) != EntryKind::Folder) return false;
  char aside[PATH_CAP];
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return format_path(aside, "%s\\%s.%016" PRIx64 ".aside", dir, FOLD_MARK_NAME,
                     static_cast<std::uint64_t>(ns.count())) &&
         move_file_over(mark_path, aside) != MoveResult::Failed && entry_kind(mark_path) == EntryKind::Missing;
}

// Settles a mark an earlier fold left (rule 4). True when the statistics
// file may be changed; false when the mark's outcome cannot be told, or it
// is done and could not be recorded.
bool settle_fold_mark(const char* dir, const char* stats_path, std::vector<std::string>& counted,
                      bool counted_known) {
  char mark_path[PATH_CAP];
  if (!path_in(dir, FOLD_MARK_NAME, mark_path)) return false;
  std::vector<char> bytes;
  switch (read_own_file(mark_path, MARK_CAP, bytes)) {
    case SmallRead::Missing:
      return true;
    case SmallRead::Failed:
      // The mark is there but cannot be read: its fold may have taken
      // place.
      return false;
    case SmallRead::NotPlain:
    case SmallRead::TooLarge:
      // No run writes such a mark (rule 8): it says nothing.
      clear_mark_name(dir);
      return true;
    case SmallRead::Read:
      break;
  }
  FoldMark mark;
  if (!parse_mark(bytes, &mark)) {
    // Torn while it was written, before its move: the fold did not take
    // place, and its launches are still pending.
    clear_mark_name(dir);
    return true;
  }
  switch (outcome_of(mark, stats_path)) {
    case FoldOutcome::Unknown:
      return false;
    case FoldOutcome::NotDone:
      clear_mark_name(dir);
      return true;
    case FoldOutcome::Done:
      return finish_fold(dir, mark.names, counted, counted_known);
  }
  return false;
}

// Drops from the counted list the names whose files are gone now, trying
// each removal again; the removals are durable before the list shrinks
// (rule 6). A list that cannot be rewritten stays as it was: a name on it
// whose file is gone is harmless.
void tidy_counted_list(const char* dir, std::vector<std::string>& counted) {
  std::vector<std::string> stayed;
  for (const std::string& name : counted) {
    char path[PATH_CAP];
    if (!path_in(dir, name.c_str(), path) || !remove_entry(path)) stayed.push_back(name);
  }
  if (stayed.size() == counted.size()) return;
  if (sync_directory(dir) && write_counted_list(dir, stayed)) counted = stayed;
}

// The names in the pending folder that are launches, exactly as runs name
// them (rule 7), into names; false when the folder cannot be listed.
bool list_launches(const char* dir, std::vector<std::string>& names) {
  names.clear();
  return list_folder(dir, [&names](const DirEntry& entry) {
    if (!entry.is_directory && is_pending_name(entry.name, PENDING_LAUNCH_SUFFIX))
      names.push_back(entry.name);
  });
}

bool write_all(std::FILE* out, const char* bytes, std::size_t n) {
  return std::fwrite(bytes, 1, n, out) == n;
}

// Writes the mark's content into the fold's open mark file, syncs it and
// closes it, then makes its entry durable (rule 2).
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
  add_tail(bytes);
  std::FILE* out = fold.mark;
  fold.mark = nullptr;
  const bool written = write_all(out, bytes.data(), bytes.size()) && sync_file(out);
  return std::fclose(out) == 0 && written && sync_directory(fold.dir);
}

void remove_fold_mark(const PendingFold& fold) {
  char mark_path[PATH_CAP];
  if (path_in(fold.dir, FOLD_MARK_NAME, mark_path)) remove_entry(mark_path);
}

std::vector<std::string> taken_names(const PendingFold& fold) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < fold.names.size(); at += std::strlen(fold.names.data() + at) + 1) {
    names.emplace_back(fold.names.data() + at);
  }
  return names;
}

// Makes sure the pending folder is a folder of its own (rule 7): a file or
// a link at its name is removed; a missing folder is made, with the root
// folder's permissions. False when there is no folder to write into.
bool ensure_pending_folder(const char* pending_dir, const char* root) {
  EntryKind kind = entry_kind(pending_dir);
  if (kind == EntryKind::File || kind == EntryKind::Other) {
    if (!remove_entry(pending_dir)) return false;
    kind = EntryKind::Missing;
  }
  if (kind == EntryKind::Folder) {
    share_folder_like(pending_dir, root);
    return true;
  }
  bool created = false;
  if (!make_directory(pending_dir, &created) || entry_kind(pending_dir) != EntryKind::Folder) return false;
  if (created) {
    share_folder_like(pending_dir, root);
    if (!sync_directory(root)) return false;
  }
  return true;
}

}  // namespace

bool is_pending_name(const char* name, const char* suffix) {
  for (std::size_t i = 0; i < PENDING_STEM_LENGTH; ++i) {
    const bool dash = i == 16 || i == 25;
    if (dash ? name[i] != '-' : !is_hex_digit(name[i])) return false;
  }
  return std::strcmp(name + PENDING_STEM_LENGTH, suffix) == 0;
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
  return is_launch_time(out->time);
}

void keep_room_free(const char* reserve_path) {
  if (reserve_path[0] == '\0') return;
  FileIdentity kept{};
  const bool there = path_identity(reserve_path, &kept);
  if (there && kept.size >= static_cast<std::int64_t>(RESERVE_BYTES)) return;
  // Cut short (a run stopped while making it) or something else: made anew.
  if (there && !remove_entry(reserve_path)) return;
  reserve_room(reserve_path, RESERVE_BYTES);
}

bool keep_pending_launch(const char* pending_dir, const char* id, const char* now,
                         const char* reserve_path) {
  if (pending_dir[0] == '\0') return false;
  char key[ID_CAP];
  copy_text(key, ID_CAP, id);
  if (std::strpbrk(key, "\r\n") != nullptr) return false;
  char bytes[PENDING_FILE_CAP];
  const std::size_t n = encode_pending_launch(key, now, bytes);
  char root[PATH_CAP];
  folder_part_of(pending_dir, '\\', root);
  for (int attempt = 0; attempt < KEEP_ATTEMPTS; ++attempt) {
    if (attempt > 0) {
      // The room kept free goes to the launch (a full disk), else a pause.
      if (reserve_path[0] == '\0' || entry_kind(reserve_path) != EntryKind::File || !remove_entry(reserve_path)) {
        sleep_ms(KEEP_RETRY_MS);
      }
    }
    if (!ensure_pending_folder(pending_dir, root)) continue;
    // The time first, in fixed width, so that names sort as the launches
    // were made; the process id keeps two runs of the same instant apart.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    char name[64];
    std::snprintf(name, sizeof name, "%016" PRIx64 "-%08lx-%02x",
                  static_cast<std::uint64_t>(ns.count()), current_process_id() & 0xFFFFFFFFul,
                  static_cast<unsigned>(attempt));
    char unfinished[PATH_CAP];
    char launch[PATH_CAP];
    if (!format_path(unfinished, "%s\\%s%s", pending_dir, name, PENDING_UNFINISHED_SUFFIX) ||
        !format_path(launch, "%s\\%s%s", pending_dir, name, PENDING_LAUNCH_SUFFIX)) {
      return false;
    }
    const std::vector<char> launch_file(bytes, bytes + n);
    if (!write_synced_file(unfinished, write_bytes_to, &launch_file)) continue;
    // The move syncs the folder, so the launch's entry is durable too. A
    // move whose sync failed still put the launch in place: keeping it
    // again would count it twice.
    const MoveResult moved = move_file_over(unfinished, launch);
    if (moved == MoveResult::Moved || moved == MoveResult::NotDurable) return true;
    remove_entry(unfinished);
  }
  return false;
}

namespace {

// The file was saved: it is no longer held, and runs wait for it again.
void clear_held_mark(const PendingFold& fold) {
  char path[PATH_CAP];
  if (fold.folder_seen && path_in(fold.dir, HELD_MARK_NAME, path)) remove_entry(path);
}

}  // namespace

FoldStart begin_pending_fold(const char* pending_dir, const char* stats_path, DoorTable& table,
                             PendingFold& fold) {
  copy_text(fold.dir, PATH_CAP, pending_dir);
  fold.names.clear();
  fold.taken = 0;
  fold.mark = nullptr;
  fold.counted.clear();
  fold.folder_seen = false;
  if (pending_dir[0] == '\0') return FoldStart::Ready;
  // The one look a run with nothing pending pays.
  const EntryKind kind = entry_kind(pending_dir);
  if (kind == EntryKind::Missing) return FoldStart::Ready;
  if (kind == EntryKind::File || kind == EntryKind::Other) {
    // Not a folder any run made, and never followed (rule 7).
    remove_entry(pending_dir);
    return FoldStart::Ready;
  }
  if (kind == EntryKind::Unknown) {
    // It may hold a mark that cannot be seen.
    return FoldStart::Unsettled;
  }
  char root[PATH_CAP];
  folder_part_of(pending_dir, '\\', root);
  share_folder_like(pending_dir, root);
  fold.folder_seen = true;
  const ListRead list = read_counted_list(pending_dir, fold.counted);
  if (!settle_fold_mark(pending_dir, stats_path, fold.counted, list != ListRead::Unknown)) {
    return FoldStart::Unsettled;
  }
  // Which launches are counted cannot be told: none is taken (rule 3).
  if (list == ListRead::Unknown) return FoldStart::Ready;
  if (!fold.counted.empty()) tidy_counted_list(pending_dir, fold.counted);
  std::vector<std::string> found;
  if (!list_launches(pending_dir, found)) return FoldStart::Ready;
  if (found.empty() && fold.counted.empty()) {
    // Left empty by a run that stopped before it removed it: gone, the next
    // runs look for it with one call again. A held mark alone says nothing
    // once no launch waits (a run that finds the file held marks it anew).
    clear_held_mark(fold);
    remove_directory(pending_dir);
    return FoldStart::Ready;
  }
  const std::unordered_set<std::string> counted(fold.counted.begin(), fold.counted.end());
  found.erase(std::remove_if(found.begin(), found.end(),
                             [&counted](const std::string& name) { return counted.count(name) > 0; }),
              found.end());
  if (found.empty()) return FoldStart::Ready;
  // The mark's file is made before anything is taken: a fold that could
  // not write its mark could not tell its outcome after a crash (rule 2).
  char mark_path[PATH_CAP];
  if (!path_in(pending_dir, FOLD_MARK_NAME, mark_path) || !clear_mark_name(pending_dir)) return FoldStart::Ready;
  fold.mark = create_new_file(mark_path);
  if (fold.mark == nullptr) return FoldStart::Ready;
  // A launch's name begins with the time it was kept, in fixed-width
  // hexadecimal, so byte order is the order the launches were made.
  std::sort(found.begin(), found.end());
  const std::size_t room =
      std::min(FOLD_MAX_LAUNCHES, COUNTED_LIST_MAX - std::min(COUNTED_LIST_MAX, fold.counted.size()));
  DoorIndex index;
  index_doors(table, index);
  for (const std::string& name : found) {
    if (fold.taken >= room) {
      fold.more_waiting = true;
      break;
    }
    PendingLaunch launch;
    if (read_launch(pending_dir, name.c_str(), &launch) != SmallRead::Read) continue;
    record_launch_indexed(table, index, launch.id, launch.time);
    fold.names.insert(fold.names.end(), name.c_str(), name.c_str() + name.size() + 1);
    ++fold.taken;
  }
  if (fold.taken == 0) end_pending_fold(fold);
  return FoldStart::Ready;
}

FoldSave save_folded_table(const char* stats_path, const DoorTable& table, PendingFold& fold) {
  if (fold.taken == 0) {
    if (!save_table(stats_path, table)) return FoldSave::NotSaved;
    clear_held_mark(fold);
    return FoldSave::Saved;
  }
  ContentHash result;
  if (!write_temporary_table(stats_path, table, &result)) return FoldSave::NotSaved;
  if (!write_fold_mark(fold, result)) {
    discard_temporary_table(stats_path);
    remove_fold_mark(fold);
    return FoldSave::MarkNotWritten;
  }
  bool durable = false;
  if (!commit_temporary_table(stats_path, &durable)) {
    // Nothing was moved: the mark names a file that never took the place.
    remove_fold_mark(fold);
    return FoldSave::NotSaved;
  }
  clear_held_mark(fold);
  const std::vector<std::string> names = taken_names(fold);
  fold.taken = 0;
  fold.names.clear();
  // A move that is not known durable, or removals that could not be made
  // so, leave the mark: the next run settles it (rules 1 and 5).
  if (!durable || !finish_fold(fold.dir, names, fold.counted, true)) return FoldSave::Saved;
  if (fold.counted.empty()) remove_directory(fold.dir);
  return FoldSave::Saved;
}

void end_pending_fold(PendingFold& fold) {
  if (fold.mark == nullptr) return;
  std::fclose(fold.mark);
  fold.mark = nullptr;
  remove_fold_mark(fold);
}

namespace {

long long seconds_now() {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

void mark_file_held(const char* pending_dir) {
  char path[PATH_CAP];
  if (pending_dir[0] == '\0' || entry_kind(pending_dir) != EntryKind::Folder ||
      !path_in(pending_dir, HELD_MARK_NAME, path)) {
    return;
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%lld\n", seconds_now());
  const std::vector<char> bytes(text, text + n);
  write_synced_file(path, write_bytes_to, &bytes);
}

bool file_recently_held(const char* pending_dir) {
  char path[PATH_CAP];
  if (pending_dir[0] == '\0' || !path_in(pending_dir, HELD_MARK_NAME, path)) return false;
  std::vector<char> bytes;
  if (read_own_file(path, 31, bytes) != SmallRead::Read) return false;
  bytes.push_back('\0');
  char* end = nullptr;
  const long long then = std::strtoll(bytes.data(), &end, 10);
  const long long age = seconds_now() - then;
  return end != bytes.data() && age >= 0 && age < HELD_KEEP_AT_ONCE_S;
}

bool launches_wait(const char* pending_dir) {
  if (pending_dir[0] == '\0' || entry_kind(pending_dir) != EntryKind::Folder) return false;
  std::vector<std::string> counted_names;
  std::vector<std::string> names;
  if (read_counted_list(pending_dir, counted_names) == ListRead::Unknown ||
      !list_launches(pending_dir, names)) {
    return false;
  }
  const std::unordered_set<std::string> counted(counted_names.begin(), counted_names.end());
  for (const std::string& name : names) {
    if (counted.count(name) == 0) return true;
  }
  return false;
}

PendingSummary summarize_pending(const char* pending_dir) {
  PendingSummary summary{};
  if (pending_dir[0] == '\0') return summary;
  const EntryKind kind = entry_kind(pending_dir);
  if (kind == EntryKind::File || kind == EntryKind::Other) {
    summary.not_folder = true;
    return summary;
  }
  if (kind != EntryKind::Folder) return summary;
  std::vector<std::string> counted_names;
  const bool counted_damaged = read_counted_list(pending_dir, counted_names) == ListRead::Unknown;
  const std::unordered_set<std::string> counted(counted_names.begin(), counted_names.end());
  const bool listed = list_folder(pending_dir, [&](const DirEntry& entry) {
    const char* name = entry.name;
    if (std::strcmp(name, FOLD_MARK_NAME) == 0) {
      summary.fold_mark = true;
      char mark_path[PATH_CAP];
      summary.mark_odd = !path_in(pending_dir, name, mark_path) || entry_kind(mark_path) != EntryKind::File;
    } else if (std::strcmp(name, COUNTED_LIST_NAME) == 0 || std::strcmp(name, COUNTED_LIST_TEMP_NAME) == 0 ||
               std::strcmp(name, HELD_MARK_NAME) == 0) {
      // The folder's own files besides the mark: neither launches nor foreign.
    } else if (entry.is_directory) {
      ++summary.foreign;
    } else if (is_pending_name(name, PENDING_UNFINISHED_SUFFIX)) {
      ++summary.unfinished;
    } else if (!is_pending_name(name, PENDING_LAUNCH_SUFFIX)) {
      ++summary.foreign;
    } else if (counted.count(name) > 0) {
      ++summary.counted;
    } else {
      PendingLaunch launch;
      switch (read_launch(pending_dir, name, &launch)) {
        case SmallRead::Read:
          ++summary.launches;
          if (summary.oldest[0] == '\0' || std::strcmp(launch.time, summary.oldest) < 0) {
            copy_text(summary.oldest, TIME_CAP, launch.time);
          }
          break;
        case SmallRead::TooLarge:
        case SmallRead::NotPlain:
          ++summary.damaged;
          break;
        case SmallRead::Missing:
          break;
        case SmallRead::Failed:
          ++summary.unreadable;
          break;
      }
    }
  });
  if (!listed) return PendingSummary{};
  summary.folder = true;
  summary.counted_damaged = counted_damaged;
  return summary;
}
