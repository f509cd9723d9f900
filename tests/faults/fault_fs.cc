/*
 * Wraps each call of the platform's file table so that a parsed plan can fail it, kill or stop the
 * process at it, or make it act as Windows does, and logs one line per call. set_fault_plan parses
 * the directives into the global plan and opens the log. Each f_ function then asks fault_of for a
 * verdict before it refuses, fakes or forwards the call; fault_of numbers the call, matches it
 * against the plan's entries and writes the log line. Streams opened through the table are re-made
 * over a duplicated descriptor with fopencookie, so later reads, writes, closes, syncs and cuts on
 * them pass through fault_of too. Shared sets track files whose removal is pending, files held by
 * another program and files open without delete sharing; end_fault_plan unlinks the pending ones
 * and closes the log.
 */
#include "tests/faults/fault_fs.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/run.h"

namespace {

// Every kind of call and the failures the real call can meet, by the
// error the system would give (or, for a result that is no error, a word
// for it); errors the code above the table cannot tell apart (a write
// refused for want of room or for a disk's error) are one entry. A kind
// with none never fails and is not counted.
struct KindInfo {
  // Matched against KIND in a targeted, stop or pause directive, and written to the log.
  const char* name;
  // A fail directive takes effect only when its error equals one of these strings; an empty list
  // means the call is never numbered.
  std::vector<const char*> errors;
};

// Each value indexes KINDS, so this order and the order of the table's rows must agree; KIND_COUNT
// sizes the table.
enum Kind {
  OPEN_FOLDER, CLOSE_FOLDER, LIST, KIND, IDENTITY, MAKE_FOLDER, REMOVE_FOLDER, SHARE_FOLDER,
  SYNC_FOLDER, OPEN, OPEN_PLAIN, CREATE, REWRITE, REMOVE, RENAME, RESERVE, SYNC_FILE, CUT,
  STREAM_IDENTITY, SEEK, READ, WRITE, CLOSE, IS_DIRECTORY, WRITE_WHOLE, REPLACE_BLOCK, FREE_SPACE,
  LOCK, UNLOCK, SLEEP, DETACH, KIND_COUNT
};

// Rows in Kind order; each row's strings are the errors fail directives may name for that kind and
// the list the log prints.
const KindInfo KINDS[KIND_COUNT] = {
    // A folder is not lost from under a run while it holds anything (a
    // run removes only an empty one): no ENOENT.
    {"open_folder", {"EACCES", "ELOOP"}},
    {"close_folder", {}},
    // cut: the listing stops on an error after half its entries.
    {"list", {"EIO", "cut"}},
    {"kind", {"EIO"}},
    {"identity", {"EIO"}},
    {"make_folder", {"ENOSPC"}},
    {"remove_folder", {"EBUSY"}},
    {"share_folder", {}},
    {"sync_folder", {"EIO"}},
    // busy: another program holds it without sharing (Windows). No
    // ENOENT: under the lock no run removes the statistics file or a
    // pending file another has listed, and one removed by hand is outside
    // what a run can answer for.
    {"open", {"EIO", "busy"}},
    {"open_plain", {"EIO", "busy"}},
    {"create", {"ENOSPC"}},
    {"rewrite", {"EIO"}},
    // pending: the removal is taken but the name stays until the holder
    // lets go (Windows, a holder sharing deletion).
    {"remove", {"EACCES", "pending"}},
    {"rename", {"EACCES", "busy"}},
    {"reserve", {"ENOSPC"}},
    {"sync_file", {"EIO"}},
    {"cut", {"EIO"}},
    {"stream_identity", {"EIO"}},
    {"seek", {"EIO"}},
    {"read", {"EIO"}},
    {"write", {"ENOSPC"}},
    {"close", {"EIO"}},
    {"is_directory", {"EIO"}},
    {"write_whole", {"ENOSPC"}},
    {"replace_block", {"held", "readonly"}},
    {"free_space", {"EIO", "full"}},
    {"lock", {"busy", "EACCES"}},
    {"unlock", {}},
    {"sleep", {}},
    // EAGAIN: no process can be made now (fork's error).
    {"detach", {"EAGAIN"}},
};

// One KIND@NAME#K entry of a fail, stop or pause directive; seen counts the matching calls so far,
// and the entry fires when it reaches nth, so it fires at most once.
struct Targeted {
  std::string kind;
  std::string name;
  long nth;
  // Empty for stop and pause, which fail nothing.
  std::string error;
  long seen;
};

// The parsed directives; set_fault_plan replaces it whole, so the counters in its entries restart
// with each plan.
struct Plan {
  // Pairs of (call number, error) from fail=N:ERROR, compared with counted_calls.
  std::vector<std::pair<long, std::string>> fail_at;
  std::vector<Targeted> targeted;
  std::vector<Targeted> stops;
  std::vector<Targeted> pauses;
  // Patterns from pending-delete; the readable list below also lets open_plain and read_plain
  // reach the file while its removal is pending.
  std::vector<std::string> pending_delete;
  std::vector<std::string> pending_delete_readable;
  // Patterns of files held by another program: held always when limit is
  // 0, else the first limit files made that match.
  struct Held {
    std::string pattern;
    long limit;
    // How many created files this entry has marked held so far; it stops at limit.
    long taken;
  };
  std::vector<Held> held;
  // Set by open-blocks-rename: removing or renaming a file this process has open unshared is
  // refused.
  bool open_blocks_rename = false;
  // Set by full: writes past allocated room, new folders, reservations and whole-file writes fail,
  // and free space reads 0.
  bool full = false;
};

Plan plan;
// Numbers the calls of kinds that can fail, from 1; reset by set_fault_plan.
long counted_calls = 0;
// Append-only descriptor of the log, or -1 when there is none.
int log_fd = -1;
// Kept so a detached child can reopen the same log by path.
std::string log_path_now;
// Where sites are measured from: an address in this program.
const std::uintptr_t SITE_BASE = reinterpret_cast<std::uintptr_t>(&run);

// Files removed while a holder shares their deletion: still there, until
// the process ends. Native paths.
std::set<std::string> deletion_pending;
// Files another program holds without delete sharing, by native path (the
// first ones made of a held=NAME#K).
std::set<std::string> held_paths;
// Files this process has open and does not share the deletion of.
std::map<std::string, int> open_unshared;

// The caller's address, and its caller's: a helper of the store that many
// steps call is one place, and the step that called it tells which.
struct Site {
  // The return address into the function that called the table.
  std::uintptr_t at;
  // An address inside that function's caller, or 0 when it was not found in the backtrace.
  std::uintptr_t from;
};
// The caller's address is the wrapper's return address; its caller's is
// the frame after it in a backtrace (which needs no frame pointers; a
// sanitizer's own frames may come first).
#define SITE() site_above(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)))

// Walks at most eight frames looking for at; the frame right after it is the caller's caller. When
// at is not among them, from is 0.
Site site_above(std::uintptr_t at) {
  void* frames[8] = {};
  const int n = backtrace(frames, 8);
  for (int i = 0; i + 1 < n; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == at) {
      return Site{at, reinterpret_cast<std::uintptr_t>(frames[i + 1])};
    }
  }
  return Site{at, 0};
}

// Per-stream state handed to the cookie callbacks; cookie_close deletes it.
struct Cookie {
  // A descriptor duplicated from the platform's stream; after wrap closes that stream, this is the
  // only one left.
  int fd;
  Site site;
  // Base name, matched against the plan's patterns.
  std::string name;
  // Native path, the key in open_unshared.
  std::string path;
  bool unshared;
  // This cookie's key in cookies, set once fopencookie succeeds.
  std::FILE* stream;
};
// Lets the stream-level table calls find the cookie behind a FILE*; entries leave in cookie_close.
std::map<std::FILE*, Cookie*> cookies;

// Patterns know only a leading and a trailing '*': '*.tmp' matches 'a.tmp' by suffix, 'log*'
// matches by prefix, '*lock*' matches anywhere, and with no star the whole name must be equal.
bool matches(const std::string& pattern, const std::string& name) {
  if (pattern == "*") return true;
  const bool head = !pattern.empty() && pattern.front() == '*';
  const bool tail = !pattern.empty() && pattern.back() == '*';
  // Strips the stars: for '*.tmp' head is true, tail is false and core is '.tmp'.
  const std::string core = pattern.substr(head ? 1 : 0, pattern.size() - (head ? 1 : 0) - (tail ? 1 : 0));
  if (head && tail) return name.find(core) != std::string::npos;
  if (head) return name.size() >= core.size() && name.compare(name.size() - core.size(), core.size(), core) == 0;
  if (tail) return name.compare(0, core.size(), core) == 0;
  return name == pattern;
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& p : patterns) {
    if (matches(p, name)) return true;
  }
  return false;
}

// Each line goes out in one write on a descriptor opened with O_APPEND, so it lands at the end of
// the file even when a detached child writes to the same log.
void log_line(const std::string& line) {
  if (log_fd < 0) return;
  const std::string text = line + "\n";
  if (write(log_fd, text.data(), text.size()) < 0) {
    // The log is for the sweep; a run goes on without it.
  }
}

// The failure the plan gives this call, or null; counts and records it.
const char* fault_of(Kind kind, Site site, const std::string& name) {
  const KindInfo& info = KINDS[kind];
  long number = 0;
  // Only kinds with failures take a number; the others log 0 and never match a fail=N, since 0 is
  // skipped below.
  if (!info.errors.empty()) number = ++counted_calls;
  const char* error = nullptr;
  for (const auto& fail : plan.fail_at) {
    if (number == 0 || number != fail.first) continue;
    // A fail=N whose error is not in this kind's list leaves the call alone, though the number is
    // still used up.
    for (const char* e : info.errors) {
      if (fail.second == e) error = e;
    }
  }
  for (Targeted& t : plan.targeted) {
    // Targeted entries count a call only while no error has been chosen, so once one fires, later
    // entries do not see this call; fail=open@x#2:busy fails the second open of x.
    if (error == nullptr && t.kind == info.name && matches(t.name, name) && ++t.seen == t.nth) {
      for (const char* e : info.errors) {
        if (t.error == e) error = e;
      }
    }
  }
  // Stops and pauses count every matching call, whether or not it fails; the line is logged before
  // the signal so the log shows where the run ended.
  for (Targeted& t : plan.stops) {
    if (t.kind == info.name && matches(t.name, name) && ++t.seen == t.nth) {
      log_line(std::string("stopped at ") + info.name + " " + name);
      // SIGKILL cannot be caught, so the process ends here with nothing carried out, pending
      // deletions included.
      kill(getpid(), SIGKILL);
    }
  }
  for (Targeted& t : plan.pauses) {
    if (t.kind == info.name && matches(t.name, name) && ++t.seen == t.nth) {
      log_line(std::string("paused at ") + info.name + " " + name);
      // The process waits here until it gets SIGCONT, then returns the verdict already chosen, and
      // the call goes on.
      kill(getpid(), SIGSTOP);
    }
  }
  if (log_fd >= 0) {
    std::string errors;
    for (const char* e : info.errors) errors += (errors.empty() ? "" : ",") + std::string(e);
    // 128 bytes hold the number, the kind's name and two hexadecimal offsets; the file's name is
    // added after, in a std::string, so any length fits.
    char head[128];
    // Sites are written as offsets from run(), so lines from different runs of the same binary
    // compare equal even when the program loads at another address.
    std::snprintf(head, sizeof head, "%ld\t%s\t%" PRIxPTR ":%" PRIxPTR "\t", number, info.name,
                  site.at - SITE_BASE, site.from - SITE_BASE);
    log_line(head + name + "\t" + (errors.empty() ? "-" : errors) +
             (error != nullptr ? std::string("\tFAILED ") + error : std::string()));
  }
  return error;
}

// True when another program holds the file called name at path.
bool held_file(const std::string& path, const std::string& name) {
  // A path recorded at creation under held=NAME#K stays held until the process ends; a held=NAME
  // without K holds by name alone.
  if (held_paths.count(path) > 0) return true;
  for (const Plan::Held& h : plan.held) {
    if (h.limit == 0 && matches(h.pattern, name)) return true;
  }
  return false;
}

// Null-safe: a call with no fault matches no word.
bool is(const char* error, const char* word) { return error != nullptr && std::strcmp(error, word) == 0; }

// The native path of name in folder.
std::string native_in(const Folder& folder, const char* name) {
  // Backslashes become slashes, so one file gives one key in deletion_pending, held_paths and
  // open_unshared however its separators were written.
  std::string path = std::string(folder.path) + "/" + name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string native_of(const char* path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

// Cuts after the last '/' or '\'; a path with neither is returned whole.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- Streams: the platform's stream, its descriptor taken over by one
// whose reads, writes and close are calls of the table.

ssize_t cookie_read(void* c, char* buf, std::size_t n) {
  Cookie* cookie = static_cast<Cookie*>(c);
  // A failed read returns -1 with errno EIO; the descriptor is not read and the stream sees an
  // error.
  if (fault_of(READ, cookie->site, cookie->name) != nullptr) {
    errno = EIO;
    return -1;
  }
  return read(cookie->fd, buf, n);
}

ssize_t cookie_write(void* c, const char* buf, std::size_t n) {
  Cookie* cookie = static_cast<Cookie*>(c);
  const char* error = fault_of(WRITE, cookie->site, cookie->name);
  if (error != nullptr) {
    errno = is(error, "EIO") ? EIO : ENOSPC;
    return -1;
  }
  // Under full a write may only fill room already allocated: at offset 4000 in a file holding 8
  // blocks (4096 bytes), a 200-byte write would end at 4200 and is refused with ENOSPC. A failing
  // fstat or lseek refuses it too.
  if (plan.full) {
    struct stat info;
    const off_t at = lseek(cookie->fd, 0, SEEK_CUR);
    if (fstat(cookie->fd, &info) != 0 || at < 0 ||
        at + static_cast<off_t>(n) > static_cast<off_t>(info.st_blocks) * 512) {
      errno = ENOSPC;
      return -1;
    }
  }
  return write(cookie->fd, buf, n);
}

// Seeks are not counted here; the table's seek call is f_seek_stream, which reaches this through
// fseeko.
int cookie_seek(void* c, off64_t* position, int whence) {
  const off_t at = lseek(static_cast<Cookie*>(c)->fd, static_cast<off_t>(*position), whence);
  if (at < 0) return -1;
  *position = at;
  return 0;
}

int cookie_close(void* c) {
  Cookie* cookie = static_cast<Cookie*>(c);
  // The fault is chosen before closing, but the descriptor is closed and the bookkeeping dropped
  // either way, so a failed close still releases the file.
  const char* error = fault_of(CLOSE, cookie->site, cookie->name);
  const int closed = close(cookie->fd);
  // Erasing the path at zero keeps open_unshared.count a test of whether any unshared stream is
  // still open on it.
  if (cookie->unshared && --open_unshared[cookie->path] == 0) open_unshared.erase(cookie->path);
  cookies.erase(cookie->stream);
  delete cookie;
  if (error != nullptr) {
    errno = EIO;
    return -1;
  }
  return closed;
}

// Takes over real: it is closed here whenever it is not null, and a null real passes through as
// null, so callers can hand over a failed open directly.
std::FILE* wrap(std::FILE* real, const char* mode, Site site, const std::string& path,
                bool unshared) {
  if (real == nullptr) return nullptr;
  // The dup keeps the file open after fclose, so the cookie stream owns a descriptor of its own.
  const int fd = dup(fileno(real));
  std::fclose(real);
  if (fd < 0) return nullptr;
  Cookie* cookie = new Cookie{fd, site, base_name(path), path, unshared, nullptr};
  // With fopencookie (glibc), every read, write, seek and close on the returned stream goes
  // through these callbacks.
  const cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
  std::FILE* stream = fopencookie(cookie, mode, io);
  if (stream == nullptr) {
    close(fd);
    delete cookie;
    return nullptr;
  }
  cookie->stream = stream;
  cookies[stream] = cookie;
  // Counted, so that several unshared streams on one path keep it marked until the last one
  // closes.
  if (unshared) ++open_unshared[path];
  return stream;
}

// Null for a stream not made by wrap; the stream calls then hand it to the platform untouched.
Cookie* cookie_of(std::FILE* stream) {
  const auto found = cookies.find(stream);
  return found != cookies.end() ? found->second : nullptr;
}

// --- The table

FolderOpen f_open_folder_in(const Folder& parent, const char* name, Folder* out) {
  // SITE() must expand in each table function, not in a helper, so the return address it takes is
  // that of the function's caller. EACCES reports a plain failure, and ELOOP a name that is not a
  // folder.
  const char* error = fault_of(OPEN_FOLDER, SITE(), name);
  if (is(error, "EACCES")) return FolderOpen::Failed;
  if (is(error, "ELOOP")) return FolderOpen::NotFolder;
  return open_folder_in(parent, name, out);
}

void f_close_folder(Folder& folder) {
  fault_of(CLOSE_FOLDER, SITE(), base_name(folder.path));
  close_folder(folder);
}

bool f_list_in(const Folder& folder, FolderVisit visit, void* context, bool* cut_short) {
  const char* error = fault_of(LIST, SITE(), base_name(folder.path));
  if (is(error, "EIO")) return false;
  // With no fault, the platform's own listing runs as is.
  if (!is(error, "cut")) return list_in(folder, visit, context, cut_short);
  std::vector<DirEntry> entries;
  bool failed = false;
  // Under cut the whole listing is read first; if that fails, the cut is reported as a plain
  // failure.
  if (!list_entries(platform_file_ops(), folder, [&entries](const DirEntry& e) { entries.push_back(e); },
                    &failed)) {
    return false;
  }
  // Only the first half is handed on: with 5 entries visit sees 2, and cut_short then says the
  // listing stopped early.
  for (std::size_t i = 0; i < entries.size() / 2; ++i) visit(entries[i], context);
  if (cut_short != nullptr) *cut_short = true;
  return true;
}

EntryKind f_kind_in(const Folder& folder, const char* name) {
  if (fault_of(KIND, SITE(), name) != nullptr) return EntryKind::Unknown;
  return kind_in(folder, name);
}

bool f_identity_in(const Folder& folder, const char* name, bool follow_link, FileIdentity* out) {
  if (fault_of(IDENTITY, SITE(), name) != nullptr) return false;
  return identity_in(folder, name, follow_link, out);
}

bool f_make_folder_in(const Folder& folder, const char* name, bool* created) {
  *created = false;
  // A failed or full make still succeeds when a folder of that name is already there, with created
  // left false.
  if (fault_of(MAKE_FOLDER, SITE(), name) != nullptr || plan.full) {
    return kind_in(folder, name) == EntryKind::Folder;
  }
  return make_folder_in(folder, name, created);
}

bool f_remove_folder_in(const Folder& folder, const char* name) {
  if (fault_of(REMOVE_FOLDER, SITE(), name) != nullptr) return false;
  return remove_folder_in(folder, name);
}

void f_share_opened_folder_like(const Folder& folder, const char* model) {
  fault_of(SHARE_FOLDER, SITE(), base_name(folder.path));
  share_opened_folder_like(folder, model);
}

bool f_sync_folder(const Folder& folder) {
  if (fault_of(SYNC_FOLDER, SITE(), base_name(folder.path)) != nullptr) return false;
  return sync_folder(folder);
}

OpenResult f_open_in(const Folder& folder, const char* name, std::FILE** out) {
  const Site site = SITE();
  *out = nullptr;
  const char* error = fault_of(OPEN, site, name);
  if (is(error, "EIO")) return OpenResult::Failed;
  if (is(error, "busy")) return OpenResult::Busy;
  const std::string path = native_in(folder, name);
  // A file whose removal is pending cannot be opened, as on Windows while its holder has it.
  if (deletion_pending.count(path) > 0) return OpenResult::Failed;
  std::FILE* real = nullptr;
  const OpenResult opened = open_in(folder, name, &real);
  if (opened != OpenResult::Opened) return opened;
  *out = wrap(real, "rb", site, path, true);
  return *out != nullptr ? OpenResult::Opened : OpenResult::Failed;
}

PlainOpen f_open_plain_in(const Folder& folder, const char* name, std::FILE** out) {
  const Site site = SITE();
  *out = nullptr;
  const char* error = fault_of(OPEN_PLAIN, site, name);
  if (is(error, "EIO")) return PlainOpen::Failed;
  if (is(error, "busy")) return PlainOpen::Busy;
  const std::string path = native_in(folder, name);
  if (deletion_pending.count(path) > 0 && !matches_any(plan.pending_delete_readable, name)) {
    return PlainOpen::Failed;
  }
  std::FILE* real = nullptr;
  const PlainOpen opened = open_plain_in(folder, name, &real);
  if (opened != PlainOpen::Opened) return opened;
  *out = wrap(real, "rb", site, path, false);
  return *out != nullptr ? PlainOpen::Opened : PlainOpen::Failed;
}

PlainRead f_read_plain_in(const Folder& folder, const char* name, char* buf, std::size_t cap,
                          std::size_t* n) {
  const Site site = SITE();
  *n = 0;
  // Counted under open_plain and then, once the bytes are in, under read, so a plan can fail
  // either step.
  const char* error = fault_of(OPEN_PLAIN, site, name);
  if (is(error, "EIO")) return PlainRead::Failed;
  if (is(error, "busy")) return PlainRead::Busy;
  const std::string path = native_in(folder, name);
  if (deletion_pending.count(path) > 0 && !matches_any(plan.pending_delete_readable, name)) {
    return PlainRead::Failed;
  }
  const PlainRead read = read_plain_in(folder, name, buf, cap, n);
  if (read == PlainRead::Read && fault_of(READ, site, name) != nullptr) {
    *n = 0;
    return PlainRead::Failed;
  }
  return read;
}

std::FILE* f_create_in(const Folder& folder, const char* name) {
  const Site site = SITE();
  if (fault_of(CREATE, site, name) != nullptr) return nullptr;
  const std::string path = native_in(folder, name);
  // A name whose removal is pending cannot be made anew until the process ends.
  if (deletion_pending.count(path) > 0) return nullptr;
  std::FILE* made = create_in(folder, name);
  // Each held=NAME#K marks the first K files it matches as held by path; an entry without K (limit
  // 0) holds by name in held_file instead.
  for (Plan::Held& h : plan.held) {
    if (made != nullptr && h.limit > 0 && h.taken < h.limit && matches(h.pattern, name)) {
      ++h.taken;
      held_paths.insert(path);
    }
  }
  // wrap passes a failed create on as null.
  return wrap(made, "wb", site, path, true);
}

std::FILE* f_rewrite_in(const Folder& folder, const char* name) {
  const Site site = SITE();
  if (fault_of(REWRITE, site, name) != nullptr) return nullptr;
  // Streams from rewrite are unshared too, like those from create.
  return wrap(rewrite_in(folder, name), "wb", site, native_in(folder, name), true);
}

bool f_remove_in(const Folder& folder, const char* name) {
  // The error is chosen before any check, so every remove is numbered, even one that ends on a
  // pending or held file.
  const char* error = fault_of(REMOVE, SITE(), name);
  const std::string path = native_in(folder, name);
  const bool pending_by_plan =
      matches_any(plan.pending_delete, name) || matches_any(plan.pending_delete_readable, name);
  if (is(error, "EACCES")) return false;
  struct stat info;
  const bool is_file = lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // Only regular files go pending; a missing name or a folder falls through to the checks and the
  // real removal below.
  if ((is(error, "pending") || pending_by_plan) && is_file) {
    deletion_pending.insert(path);
    return true;
  }
  // Removing a pending file again succeeds without touching it.
  if (deletion_pending.count(path) > 0) return true;
  // A held file, or under open-blocks-rename one this process still has open unshared, refuses
  // removal.
  if (is_file && (held_file(path, name) || (plan.open_blocks_rename && open_unshared.count(path) > 0))) {
    return false;
  }
  return remove_in(folder, name);
}

MoveResult f_rename_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                       const char* to) {
  const char* error = fault_of(RENAME, SITE(), from);
  if (is(error, "EACCES")) return MoveResult::Failed;
  if (is(error, "busy")) return MoveResult::Busy;
  const std::string from_path = native_in(from_folder, from);
  const std::string to_path = native_in(to_folder, to);
  // A rename from or onto a pending name fails outright, while a held or open file at either end
  // reports Busy instead.
  if (deletion_pending.count(from_path) > 0 || deletion_pending.count(to_path) > 0) {
    return MoveResult::Failed;
  }
  if (held_file(from_path, from) || held_file(to_path, to)) return MoveResult::Busy;
  if (plan.open_blocks_rename &&
      (open_unshared.count(from_path) > 0 || open_unshared.count(to_path) > 0)) {
    return MoveResult::Busy;
  }
  return rename_in(from_folder, from, to_folder, to);
}

MoveResult f_rename_new_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                           const char* to) {
  const char* error = fault_of(RENAME, SITE(), from);
  if (is(error, "EACCES")) return MoveResult::Failed;
  if (is(error, "busy")) return MoveResult::Busy;
  // Only the plan's injected errors apply here; the pending, held and open checks of f_rename_in
  // are not made.
  return rename_new_in(from_folder, from, to_folder, to);
}

bool f_reserve_in(const Folder& folder, const char* name, std::uint64_t bytes) {
  // Under full any reservation fails.
  if (fault_of(RESERVE, SITE(), name) != nullptr || plan.full) return false;
  return reserve_in(folder, name, bytes);
}

bool f_sync_file(std::FILE* stream) {
  Cookie* cookie = cookie_of(stream);
  if (cookie == nullptr) return sync_file(stream);
  // Buffered bytes are pushed through cookie_write first, so a write failure shows here before the
  // sync's own fault is chosen.
  if (std::fflush(stream) != 0) return false;
  if (fault_of(SYNC_FILE, cookie->site, cookie->name) != nullptr) return false;
  return fsync(cookie->fd) == 0;
}

bool f_cut_stream(std::FILE* stream, std::int64_t size) {
  Cookie* cookie = cookie_of(stream);
  if (cookie == nullptr) return cut_stream(stream, size);
  // Flushed first so that buffered bytes are written before the cut and cannot land past the new
  // end afterwards.
  if (std::fflush(stream) != 0) return false;
  if (fault_of(CUT, cookie->site, cookie->name) != nullptr) return false;
  return ftruncate(cookie->fd, static_cast<off_t>(size)) == 0;
}

bool f_stream_identity(std::FILE* stream, FileIdentity* out) {
  Cookie* cookie = cookie_of(stream);
  if (cookie == nullptr) return stream_identity(stream, out);
  if (fault_of(STREAM_IDENTITY, cookie->site, cookie->name) != nullptr) return false;
  struct stat info;
  if (fstat(cookie->fd, &info) != 0) return false;
  out->volume = static_cast<std::uint64_t>(info.st_dev);
  out->index = static_cast<std::uint64_t>(info.st_ino);
  out->size = static_cast<std::int64_t>(info.st_size);
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  out->modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  // st_blocks counts 512-byte units, the same measure cookie_write tests room against.
  out->allocated = static_cast<std::int64_t>(info.st_blocks) * 512;
  return true;
}

bool f_seek_stream(std::FILE* stream, std::int64_t offset) {
  Cookie* cookie = cookie_of(stream);
  // Only wrapped streams can be failed; the seek itself goes through stdio, and so through
  // cookie_seek.
  if (cookie != nullptr && fault_of(SEEK, cookie->site, cookie->name) != nullptr) return false;
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool f_is_directory(const char* path) {
  if (fault_of(IS_DIRECTORY, SITE(), base_name(path)) != nullptr) return false;
  return is_directory(path);
}

bool f_write_whole_file(const char* path, const char* bytes, std::size_t size) {
  if (fault_of(WRITE_WHOLE, SITE(), base_name(path)) != nullptr) return false;
  // Under full the file must already exist with at least size bytes allocated; a missing file
  // fails.
  if (plan.full) {
    struct stat info;
    if (stat(native_of(path).c_str(), &info) != 0 ||
        static_cast<std::int64_t>(info.st_blocks) * 512 < static_cast<std::int64_t>(size)) {
      return false;
    }
  }
  return write_whole_file(path, bytes, size);
}

ReplaceBlock f_replace_block(const char* path) {
  const char* error = fault_of(REPLACE_BLOCK, SITE(), base_name(path));
  if (is(error, "held")) return ReplaceBlock::HeldOpen;
  if (is(error, "readonly")) return ReplaceBlock::ReadOnly;
  return replace_block(path);
}

bool f_free_disk_bytes(const char* path, std::uint64_t* out) {
  const char* error = fault_of(FREE_SPACE, SITE(), base_name(path));
  if (is(error, "EIO")) return false;
  // full, whether a plan directive or this call's fault, reports success with 0 bytes free.
  if (is(error, "full") || plan.full) {
    *out = 0;
    return true;
  }
  return free_disk_bytes(path, out);
}

LockAttempt f_take_lock_file(const char* path, int wait_ms, LockFile* out, int* waited_ms) {
  const char* error = fault_of(LOCK, SITE(), base_name(path));
  *waited_ms = 0;
  if (is(error, "busy")) return LockAttempt::Busy;
  if (is(error, "EACCES")) return LockAttempt::Refused;
  return take_lock_file(path, wait_ms, out, waited_ms);
}

void f_unlock_file(const LockFile& lock) {
  fault_of(UNLOCK, SITE(), base_name(lock.path));
  unlock_file(lock);
}

// Sleeps are recorded, not slept: a sweep of thousands of runs cannot wait
// out every busy file's two seconds.
void f_sleep_ms(int ms) {
  // The delay, such as "2000", stands in for the name, so sleep@2000 can target it.
  char text[32];
  std::snprintf(text, sizeof text, "%d", ms);
  fault_of(SLEEP, SITE(), text);
}

// A process made to fold after the run: it goes on with the plan where the
// run left it (the count of calls goes on), and writes to the same log,
// which the detach closed.
Detached f_detach_process(const char* const* args) {
  // The name "drain" is what a plan targets the detach by.
  if (fault_of(DETACH, SITE(), "drain") != nullptr) return Detached::Failed;
  const Detached detached = detach_process(args);
  // Only the child reopens the log, by path, appending after the parent's lines; if the open
  // fails, log_fd stays below 0 and the child runs unlogged.
  if (detached == Detached::Child && !log_path_now.empty()) {
    log_fd = open(log_path_now.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    log_line("drainer " + std::to_string(getpid()));
  }
  return detached;
}

// Positional initialisation: the order here must follow the members of FileOps.
const FileOps FAULT_OPS = {
    f_open_folder_in, f_close_folder,   f_list_in,         f_kind_in,
    f_identity_in,    f_make_folder_in, f_remove_folder_in, f_share_opened_folder_like,
    f_sync_folder,    f_open_in,        f_open_plain_in,   f_read_plain_in,  f_create_in,
    f_rewrite_in,     f_remove_in,      f_rename_in,       f_rename_new_in,  f_reserve_in,
    f_sync_file,      f_cut_stream,     f_stream_identity, f_seek_stream,
    f_is_directory,   f_write_whole_file, f_replace_block, f_free_disk_bytes,
    f_take_lock_file, f_unlock_file,    f_sleep_ms,         f_detach_process,
};

// Keeps empty parts: "a;;b" gives "a", "", "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

// The table itself is fixed; what it does follows whatever plan set_fault_plan set last.
const FileOps& fault_file_ops() { return FAULT_OPS; }

bool set_fault_plan(const std::string& text, const std::string& log_path, std::string* why) {
  // Only the plan and the call count restart; deletion_pending, held_paths, open_unshared and
  // cookies carry over.
  plan = Plan{};
  counted_calls = 0;
  for (const std::string& directive : split(text, ';')) {
    if (directive.empty()) continue;
    const std::size_t equals = directive.find('=');
    const std::string key = directive.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : directive.substr(equals + 1);
    if (key == "fail") {
      // The error is what follows the last ':', so fail=12:EIO fails the twelfth numbered call
      // with EIO.
      const std::size_t colon = value.rfind(':');
      if (colon == std::string::npos) {
        *why = "fail needs :ERROR: " + directive;
        return false;
      }
      const std::string what = value.substr(0, colon);
      const std::string error = value.substr(colon + 1);
      const std::size_t at = what.find('@');
      if (at == std::string::npos) {
        // atol gives 0 for text that is no number, and a call numbered 0 never fails.
        plan.fail_at.emplace_back(std::atol(what.c_str()), error);
      } else {
        const std::size_t hash = what.find('#', at);
        // open@stats*#3 gives kind open, name stats* and nth 3; with no '#', hash is npos, the
        // name runs to the end and nth is 1.
        plan.targeted.push_back(Targeted{what.substr(0, at), what.substr(at + 1, hash - at - 1),
                                         hash == std::string::npos ? 1 : std::atol(what.c_str() + hash + 1),
                                         error, 0});
      }
    } else if (key == "stop" || key == "pause") {
      const std::size_t at = value.find('@');
      // Here '#' is looked up from the start of the value, not after '@'.
      const std::size_t hash = value.find('#');
      if (at == std::string::npos) {
        *why = key + " needs KIND@NAME: " + directive;
        return false;
      }
      (key == "stop" ? plan.stops : plan.pauses).push_back(Targeted{value.substr(0, at), value.substr(at + 1, hash - at - 1),
                                    hash == std::string::npos ? 1 : std::atol(value.c_str() + hash + 1),
                                    "", 0});
    } else if (key == "pending-delete") {
      plan.pending_delete.push_back(value);
    } else if (key == "pending-delete-readable") {
      plan.pending_delete_readable.push_back(value);
    } else if (key == "held") {
      // held=*.dat#2 marks the first two .dat files made; held=*.dat, with limit 0, holds every
      // one.
      const std::size_t hash = value.find('#');
      plan.held.push_back(Plan::Held{value.substr(0, hash),
                                     hash == std::string::npos ? 0 : std::atol(value.c_str() + hash + 1), 0});
    } else if (key == "open-blocks-rename") {
      plan.open_blocks_rename = true;
    } else if (key == "full") {
      plan.full = true;
    } else {
      *why = "unknown directive: " + directive;
      return false;
    }
  }
  // Stored even when empty, so a detached child knows whether to reopen a log.
  log_path_now = log_path;
  if (!log_path.empty()) {
    // Appending keeps lines from earlier plans and from a detached child in one file; O_CLOEXEC
    // keeps the descriptor out of programs that are executed.
    log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
      *why = "cannot open the log " + log_path;
      return false;
    }
  }
  return true;
}

// Unlinks each path whose removal was faked as pending, then closes the log; the unlinks go
// straight to the system, so none is numbered or logged.
void end_fault_plan() {
  // The holders let go: what they kept from deletion goes now.
  for (const std::string& path : deletion_pending) unlink(path.c_str());
  deletion_pending.clear();
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
}
