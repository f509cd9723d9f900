#include "host/owner_file.h"

#include <cstdio>
#include <cstring>

#include "host/host_layout.h"
#include "host/run_lock.h"

namespace {

const char RECORD_FIRST_LINE[] = "gatetally owner file";
const char RECORD_LAST_LINE[] = "end";

// Appends text and a line end to out (cap bytes, kept zero-terminated),
// anything but printable ASCII shown as '?', so that no value can break a
// line. False when it does not fit.
bool put_text(char* out, std::size_t cap, std::size_t* at, const char* text) {
  if (*at + std::strlen(text) + 1 >= cap) return false;
  for (const char* c = text; *c != '\0'; ++c) out[(*at)++] = *c >= ' ' && *c < 127 ? *c : '?';
  out[(*at)++] = '\n';
  out[*at] = '\0';
  return true;
}

// Appends the line "name value".
bool put_line(char* out, std::size_t cap, std::size_t* at, const char* name, const char* value) {
  char line[PATH_CAP + 16];
  std::snprintf(line, sizeof line, "%s %s", name, value);
  return put_text(out, cap, at, line);
}

// Reads the line at *at in bytes: "name value" (or the name alone when
// value is null) into value (cap bytes, cut to fit), *at moved past it.
bool take_line(const char* bytes, std::size_t size, std::size_t* at, const char* name, char* value,
               std::size_t cap) {
  const char* line = bytes + *at;
  const void* found = std::memchr(line, '\n', size - *at);
  if (found == nullptr) return false;
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - line);
  const std::size_t name_length = std::strlen(name);
  if (value == nullptr) {
    if (length != name_length || std::memcmp(line, name, name_length) != 0) return false;
  } else {
    if (length < name_length + 1 || std::memcmp(line, name, name_length) != 0 ||
        line[name_length] != ' ') {
      return false;
    }
    const std::size_t value_length = length - name_length - 1;
    const std::size_t kept = value_length < cap - 1 ? value_length : cap - 1;
    std::memcpy(value, line + name_length + 1, kept);
    value[kept] = '\0';
  }
  *at += length + 1;
  return true;
}

// An owner file as one look found it.
struct Seen {
  FreshRead read;
  char bytes[OWNER_RECORD_CAP];
  std::size_t size;
  std::int64_t modified_s;
  bool whole;
  OwnerRecord record;
};

void look(const LockOps& ops, const char* path, Seen* seen) {
  seen->read = ops.read(path, seen->bytes, sizeof seen->bytes, &seen->size, &seen->modified_s);
  seen->whole = seen->read == FreshRead::Read &&
                parse_owner_record(seen->bytes, seen->size, &seen->record);
}

bool same_bytes(const Seen& a, const Seen& b) {
  if (a.read != b.read) return false;
  if (a.read != FreshRead::Read) return a.modified_s == b.modified_s;
  return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

bool is_own_file(const Seen& seen, const OwnerFile& file) {
  return seen.read == FreshRead::Read && seen.size == file.size &&
         std::memcmp(seen.bytes, file.bytes, file.size) == 0;
}

// A name beside the owner file: OWNER_FILE_NAME, mark and three
// hexadecimal digits, from the run's token and a count of the names it made.
bool side_path(OwnerFile& file, char mark, char* out) {
  unsigned int value = 0;
  std::sscanf(file.record.token, "%3x", &value);
  value = (value + 0x9E5u * static_cast<unsigned int>(file.sides++)) & 0xFFFu;
  return format_path(out, "%s%c%03x", file.path, mark, value);
}

// OWNER_ASIDE_NAME in the owner file's folder; false when it does not fit.
bool fixed_aside_path(const OwnerFile& file, char* out) {
  const int folder = static_cast<int>(std::strlen(file.path) - (sizeof OWNER_FILE_NAME - 1));
  return format_path(out, "%.*s%s", folder, file.path, OWNER_ASIDE_NAME);
}

// Moves the owner file to OWNER_ASIDE_NAME or, when that name is taken, to
// a name of this run's own; *aside says where. Failed, aside empty, where
// no such name fits.
NewNameMove move_aside(const LockOps& ops, OwnerFile& file, char* aside) {
  if (!fixed_aside_path(file, aside)) return NewNameMove::Failed;
  NewNameMove moved = ops.move(file.path, aside);
  for (int i = 0; moved == NewNameMove::Taken && i < 3; ++i) {
    if (!side_path(file, OWNER_ASIDE_MARK, aside)) return NewNameMove::Failed;
    moved = ops.move(file.path, aside);
  }
  return moved;
}

// The file server's clock now, in seconds, from a file made on it once per
// wait and this machine's steady clock since; false when it cannot be had.
bool server_now(const LockOps& ops, OwnerFile& file, OwnerWatch& watch, std::int64_t* now_s) {
  for (int i = 0; !watch.clock_known && i < 3; ++i) {
    char probe[PATH_CAP];
    std::int64_t server_s = 0;
    if (!side_path(file, OWNER_CLOCK_MARK, probe)) return false;
    if (ops.server_time(probe, &server_s)) {
      watch.server_ahead_s = server_s - ops.clock_ms() / 1000;
      watch.clock_known = true;
    }
  }
  *now_s = watch.server_ahead_s + ops.clock_ms() / 1000;
  return watch.clock_known;
}

// True when the file seen was last written over OWNER_STALE_S ago by the
// file server's clock.
bool too_old(const LockOps& ops, OwnerFile& file, OwnerWatch& watch, const Seen& seen) {
  std::int64_t now_s = 0;
  return seen.modified_s != 0 && server_now(ops, file, watch, &now_s) &&
         now_s - seen.modified_s > OWNER_STALE_S;
}

// Whether the run that made the owner file seen has stopped, as a run that
// is not it judges. *by_age: the judgement rests on the file's age, which
// a second look must confirm.
bool has_stopped(const LockOps& ops, OwnerFile& file, OwnerWatch& watch, const Seen& seen,
                 bool* by_age) {
  *by_age = false;
  const OwnerRecord& mine = file.record;
  if (seen.whole && same_process_space(seen.record, mine)) {
    // A file this very process made for an earlier turn and could not
    // remove: the process lives, but that turn is over.
    if (seen.record.process == mine.process && seen.record.started == mine.started) return true;
    if (seen.record.machine.boot[0] != '\0' && mine.machine.boot[0] != '\0' &&
        std::strcmp(seen.record.machine.boot, mine.machine.boot) != 0) {
      return true;
    }
    std::uint64_t started = 0;
    const ProcessState state = ops.process(seen.record.process, &started);
    return state == ProcessState::Gone ||
           (state == ProcessState::Running && started != seen.record.started);
  }
  if (seen.read == FreshRead::Read && !seen.whole) {
    // Being written this moment, or never to be: the same bytes for
    // OWNER_UNWRITTEN_MS tell.
    const std::int64_t now_ms = ops.clock_ms();
    if (watch.unwritten_since_ms < 0 || watch.unwritten_size != seen.size ||
        watch.unwritten_modified_s != seen.modified_s ||
        std::memcmp(watch.unwritten, seen.bytes, seen.size) != 0) {
      std::memcpy(watch.unwritten, seen.bytes, seen.size);
      watch.unwritten_size = seen.size;
      watch.unwritten_modified_s = seen.modified_s;
      watch.unwritten_since_ms = now_ms;
      return false;
    }
    return now_ms - watch.unwritten_since_ms >= OWNER_UNWRITTEN_MS;
  }
  if (seen.read == FreshRead::NotPlain) return false;
  *by_age = true;
  return too_old(ops, file, watch, seen);
}

// Moves the stopped run's file aside and, when it is still the file that
// was judged, removes it; another run's file found there instead is put
// back.
OwnerTake break_owner_file(const LockOps& ops, OwnerFile& file, OwnerWatch& watch, const Seen& seen,
                           bool by_age) {
  char aside[PATH_CAP];
  Seen moved;
  switch (move_aside(ops, file, aside)) {
    case NewNameMove::Moved:
      break;
    case NewNameMove::Missing:
      return OwnerTake::Again;
    case NewNameMove::Taken:
    case NewNameMove::Failed:
      // Where no other name fits (a root at the path limit, where nothing
      // can be saved either) the file is removed under its own name once
      // a second look finds it unchanged.
      if (aside[0] != '\0') return OwnerTake::Held;
      look(ops, file.path, &moved);
      if (!same_bytes(moved, seen) || !ops.remove(file.path)) return OwnerTake::Held;
      return OwnerTake::Again;
  }
  // Read under a name no cache has seen, so its time too is the server's.
  look(ops, aside, &moved);
  if (same_bytes(moved, seen) && (!by_age || too_old(ops, file, watch, moved))) {
    ops.remove(aside);
    return OwnerTake::Again;
  }
  // A run that has lost its file meanwhile finds that out before it saves.
  if (ops.move(aside, file.path) == NewNameMove::Taken) ops.remove(aside);
  return OwnerTake::Held;
}

// A file left at OWNER_ASIDE_NAME by a run stopped while it released or
// broke the lock is removed by the next run that holds it, once the run
// it names has stopped.
void clear_left_aside(const LockOps& ops, OwnerFile& file, OwnerWatch& watch) {
  char aside[PATH_CAP];
  Seen left;
  if (!fixed_aside_path(file, aside)) return;
  look(ops, aside, &left);
  if (left.read == FreshRead::Missing || left.read == FreshRead::NotPlain) return;
  bool by_age = false;
  const bool stopped =
      left.whole ? has_stopped(ops, file, watch, left, &by_age) : too_old(ops, file, watch, left);
  if (stopped) ops.remove(aside);
}

// An owner file is there: held by a live run, or broken when its run has
// stopped.
OwnerTake judge_owner_file(const LockOps& ops, OwnerFile& file, OwnerWatch& watch) {
  Seen seen;
  look(ops, file.path, &seen);
  if (seen.read == FreshRead::Missing) return OwnerTake::Again;
  bool by_age = false;
  if (!has_stopped(ops, file, watch, seen, &by_age)) return OwnerTake::Held;
  // A holder that gave the lock up and ended right after the look above
  // seems stopped too, and the name may be another run's by now: only a
  // file still there unchanged is broken.
  Seen again;
  look(ops, file.path, &again);
  if (again.read == FreshRead::Missing) return OwnerTake::Again;
  if (!same_bytes(again, seen)) return OwnerTake::Held;
  return break_owner_file(ops, file, watch, seen, by_age);
}

}  // namespace

std::size_t format_owner_record(const OwnerRecord& record, char* out, std::size_t cap) {
  char process[64];
  std::snprintf(process, sizeof process, "%lu %llu", record.process,
                static_cast<unsigned long long>(record.started));
  const MachineIdentity& m = record.machine;
  std::size_t at = 0;
  const bool fits = put_text(out, cap, &at, RECORD_FIRST_LINE) &&
                    put_line(out, cap, &at, "host", m.host) &&
                    put_line(out, cap, &at, "machine", m.machine) &&
                    put_line(out, cap, &at, "boot", m.boot) &&
                    put_line(out, cap, &at, "space", m.space) &&
                    put_line(out, cap, &at, "system", m.system) &&
                    put_line(out, cap, &at, "process", process) &&
                    put_line(out, cap, &at, "token", record.token) &&
                    put_line(out, cap, &at, "taken", record.taken) &&
                    put_text(out, cap, &at, RECORD_LAST_LINE);
  return fits ? at : 0;
}

bool parse_owner_record(const char* bytes, std::size_t size, OwnerRecord* out) {
  *out = OwnerRecord{};
  MachineIdentity& m = out->machine;
  char process[64];
  std::size_t at = 0;
  const bool whole = take_line(bytes, size, &at, RECORD_FIRST_LINE, nullptr, 0) &&
                     take_line(bytes, size, &at, "host", m.host, sizeof m.host) &&
                     take_line(bytes, size, &at, "machine", m.machine, sizeof m.machine) &&
                     take_line(bytes, size, &at, "boot", m.boot, sizeof m.boot) &&
                     take_line(bytes, size, &at, "space", m.space, sizeof m.space) &&
                     take_line(bytes, size, &at, "system", m.system, sizeof m.system) &&
                     take_line(bytes, size, &at, "process", process, sizeof process) &&
                     take_line(bytes, size, &at, "token", out->token, sizeof out->token) &&
                     take_line(bytes, size, &at, "taken", out->taken, sizeof out->taken) &&
                     take_line(bytes, size, &at, RECORD_LAST_LINE, nullptr, 0) && at == size;
  unsigned long long started = 0;
  if (!whole || std::sscanf(process, "%lu %llu", &out->process, &started) != 2) return false;
  out->started = started;
  m.wine = std::strcmp(m.system, "Wine") == 0;
  return std::strlen(out->token) == OWNER_TOKEN_DIGITS;
}

bool same_process_space(const OwnerRecord& a, const OwnerRecord& b) {
  const MachineIdentity& x = a.machine;
  const MachineIdentity& y = b.machine;
  // A name alone may be shared by machines set up alike ("raspberrypi"):
  // without a machine id or a process space, a run counts as elsewhere.
  return (x.machine[0] != '\0' || x.space[0] != '\0') && std::strcmp(x.host, y.host) == 0 &&
         std::strcmp(x.machine, y.machine) == 0 && std::strcmp(x.space, y.space) == 0 &&
         std::strcmp(x.system, y.system) == 0;
}

bool prepare_owner_file(const LockOps& ops, const char* path, OwnerFile* out) {
  *out = OwnerFile{};
  OwnerRecord& record = out->record;
  ops.identify(&record.machine);
  record.process = ops.process_id();
  if (ops.process(record.process, &record.started) != ProcessState::Running) record.started = 0;
  unsigned char raw[OWNER_TOKEN_DIGITS / 2];
  if (!ops.token_bytes(raw, sizeof raw)) {
    // Without the system's randomness the token is still this turn's own:
    // the process, its start and the steady clock now.
    const unsigned long long mixed[2] = {
        record.started * 0x9E3779B97F4A7C15ull + record.process,
        static_cast<unsigned long long>(ops.clock_ms()) * 0xC2B2AE3D27D4EB4Full};
    std::memcpy(raw, mixed, sizeof raw);
  }
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    std::snprintf(record.token + 2 * i, 3, "%02x", raw[i]);
  }
  ops.local_time(record.taken, sizeof record.taken);
  out->size = format_owner_record(record, out->bytes, sizeof out->bytes);
  // As other runs will read it back.
  return format_path(out->path, "%s", path) && out->size > 0 &&
         parse_owner_record(out->bytes, out->size, &record);
}

OwnerTake take_owner_file(const LockOps& ops, OwnerFile& file, OwnerWatch& watch) {
  switch (ops.create(file.path, file.bytes, file.size)) {
    case OwnerCreate::Created:
      break;
    case OwnerCreate::Refused:
      return OwnerTake::Refused;
    case OwnerCreate::Failed:
      return OwnerTake::Held;
    case OwnerCreate::Exists:
      return judge_owner_file(ops, file, watch);
  }
  file.made = true;
  file.refreshed_ms = ops.clock_ms();
  // Read back once written and closed (which sends it to a network file
  // system's server): a run that found the file still empty, and broke it
  // as a run stopped halfway, has its own there now.
  Seen written;
  look(ops, file.path, &written);
  if (!is_own_file(written, file)) {
    give_up_owner_file(ops, file);
    return OwnerTake::Held;
  }
  clear_left_aside(ops, file, watch);
  return OwnerTake::Taken;
}

void give_up_owner_file(const LockOps& ops, OwnerFile& file) {
  if (!file.made) return;
  file.made = false;
  char aside[PATH_CAP];
  Seen moved;
  if (move_aside(ops, file, aside) != NewNameMove::Moved) {
    if (aside[0] != '\0') return;
    // No other name fits: removed under its own name when it is this
    // run's.
    look(ops, file.path, &moved);
    if (is_own_file(moved, file)) ops.remove(file.path);
    return;
  }
  look(ops, aside, &moved);
  if (is_own_file(moved, file)) {
    ops.remove(aside);
    return;
  }
  // This run's file was broken while it was stopped, and another run holds
  // the lock now: its file goes back.
  if (ops.move(aside, file.path) == NewNameMove::Taken) ops.remove(aside);
}

bool owner_file_is_ours(const LockOps& ops, const OwnerFile& file) {
  if (!file.made) return false;
  if (ops.clock_ms() - file.refreshed_ms >= OWNER_REFRESH_S * 1000) {
    ops.rewrite(file.path, file.bytes, file.size);
  }
  Seen seen;
  look(ops, file.path, &seen);
  return is_own_file(seen, file);
}

void refresh_owner_file(const LockOps& ops, OwnerFile& file) {
  const std::int64_t now_ms = ops.clock_ms();
  if (!file.made || now_ms - file.refreshed_ms < OWNER_REFRESH_S * 1000) return;
  ops.rewrite(file.path, file.bytes, file.size);
  file.refreshed_ms = now_ms;
}

bool owner_file_held(const LockOps& ops, OwnerFile& file, OwnerWatch& watch) {
  Seen seen;
  look(ops, file.path, &seen);
  if (seen.read == FreshRead::Missing || seen.read == FreshRead::NotPlain) return false;
  bool by_age = false;
  return !has_stopped(ops, file, watch, seen, &by_age);
}

void view_owner_file(const LockOps& ops, const char* path, OwnerView* out) {
  *out = OwnerView{};
  OwnerFile mine;
  Seen seen;
  prepare_owner_file(ops, path, &mine);
  look(ops, path, &seen);
  out->read = seen.read;
  out->whole = seen.whole;
  out->record = seen.record;
  out->age_s = seen.modified_s != 0 ? ops.wall_clock() - seen.modified_s : -1;
  out->same_space = seen.whole && same_process_space(seen.record, mine.record);
  if (out->same_space) {
    std::uint64_t started = 0;
    out->process = ops.process(seen.record.process, &started);
    const bool rebooted = seen.record.machine.boot[0] != '\0' &&
                          std::strcmp(seen.record.machine.boot, mine.record.machine.boot) != 0;
    out->live = !rebooted && (out->process == ProcessState::Unknown ||
                              (out->process == ProcessState::Running &&
                               started == seen.record.started));
  } else if (seen.read == FreshRead::Read && !seen.whole) {
    out->live = out->age_s >= 0 && out->age_s * 1000 < OWNER_UNWRITTEN_MS;
  } else {
    out->live = seen.read != FreshRead::Missing && out->age_s >= 0 && out->age_s <= OWNER_STALE_S;
  }
}
