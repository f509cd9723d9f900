#include "app/run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/held_file.h"
#include "app/help.h"
#include "bulletins/publish.h"
#include "bulletins/ranking.h"
#include "host/host_layout.h"
#include "host/run_lock.h"
#include "platform/platform.h"
#include "store/fold.h"
#include "store/locked_change.h"
#include "store/pending_keep.h"
#include "store/stats_file.h"

bool is_redraw_command(const char* argument) { return compare_nocase(argument, "/redraw") == 0; }

void timestamp_now(char* now) { format_local_time(now, TIME_CAP); }

namespace {

// How many more folds a run makes, at most, after its own change.
constexpr int MORE_FOLD_ROUNDS = 3;

// Why the run's launch went neither into the statistics file nor into a
// waiting launch file.
enum class Lost { None, NoRoot, PathTooDeep, NotKept, TableFull, NotAnId };

// What one run needs besides the door table.
struct RunContext {
  char base_dir[PATH_CAP];
  HostFiles files;
  const char* argument;
  bool counting;
  char now[TIME_CAP];
  RunLock lock;
  // The name the run's launch was kept under; empty while it is not kept.
  char kept[PENDING_NAME_CAP];
  Lost lost;
  // Launches of other runs a fold of this run took and could not count.
  int dropped;
};

// A launch the run cannot put into the statistics file now: it waits in
// the pending folder for a run that can. A redraw has no launch to keep.
// True when the launch was kept.
bool keep_launch(Disk& disk, RunContext& context) {
  if (!context.counting) return false;
  if (context.now[0] == '\0') timestamp_now(context.now);
  const bool kept = context.files.pending[0] != '\0' &&
                    keep_pending_launch(disk, context.files.pending, context.argument,
                                        context.now, context.files.reserve, context.kept);
  context.lost = kept ? Lost::None
                 : std::strpbrk(context.argument, "\r\n") != nullptr ? Lost::NotAnId
                                                                    : Lost::NotKept;
  return kept;
}

// The run's change to the table: its launch, counted at the time taken
// once, after loading. A redraw saves only to fold waiting launches in.
ChangeWish count_launch(DoorTable& table, void* context_pointer) {
  RunContext& context = *static_cast<RunContext*>(context_pointer);
  if (!context.counting) return ChangeWish::SaveIfFolded;
  if (context.now[0] == '\0') timestamp_now(context.now);
  const bool counted = record_launch(table, context.argument, context.now);
  context.lost = counted ? Lost::None
                 : std::strpbrk(context.argument, "\r\n") != nullptr ? Lost::NotAnId
                                                                    : Lost::TableFull;
  // Saved even when the table was full and nothing was counted.
  return ChangeWish::Save;
}

// The bulletins of every theme, from the table as saved.
void publish(const FileOps& files, const char* base_dir, const DoorTable& table) {
  // Too large for the stack; refers to the table's records.
  static RankedList ranked;
  rank_doors(table, ranked);
  publish_bulletins(files, base_dir, table, ranked);
}

// The statistics file is held open by another program: runs soon after
// keep their launches at once.
void note_if_held(Disk& disk, const RunContext& context) {
  if (disk.ops.replace_block(context.files.stats) == ReplaceBlock::HeldOpen) {
    mark_file_held(disk, context.files.pending);
  }
}

// One line in the system's log for a launch that went neither into the
// statistics file nor into a waiting launch file: the counter prints
// nothing, and a sysop who wonders why a door is not counted looks there.
// At most one line an hour for a root and a cause.
void report_lost(const RunContext& context) {
  char shown[PATH_CAP];
  to_native_path(context.base_dir, shown);
  const char* root = shown[0] != '\0' ? shown : "?";
  const char* cause = "";
  switch (context.lost) {
    case Lost::NoRoot:
      cause = "its own path cannot be had, so neither can the host's root";
      break;
    case Lost::PathTooDeep:
      cause = "the host's root lies too deep: the paths of its files pass 259 characters";
      break;
    case Lost::NotKept:
      cause = "it could not be saved, nor kept in gatetally.pending (the folder or the disk "
              "cannot be written)";
      break;
    case Lost::TableFull:
      cause = "gatetally.csv holds 2000 doors, and this is none of them";
      break;
    case Lost::NotAnId:
      cause = "the id holds a line break, which no row can hold";
      break;
    case Lost::None:
      cause = "a fold took launches of doors that a table of 2000 doors has no room for";
      break;
  }
  const int cause_number = static_cast<int>(context.lost);
  // The key: the root's hash and the cause, in a name any system takes.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char* p = root; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 0x100000001b3ULL;
  }
  char key[64];
  std::snprintf(key, sizeof key, "gatetally-lost-%016llx-%d", static_cast<unsigned long long>(hash),
                cause_number);
  if (!once_an_hour(key)) return;
  char line[PATH_CAP + 512];
  std::snprintf(line, sizeof line,
                "a launch in %s was not counted and cannot wait to be: %s. Launches are lost "
                "until that is mended; gatetally-check tells what is wrong",
                root, cause);
  write_system_log(line);
}

// The run sequence, for a run with a door id or /redraw.
void run_sequence(RunContext& context, const FileOps& files) {
  // Lives for the whole process and is too large for the stack.
  static DoorTable table;

  Disk disk = disk_over(files);
  const LockOps lock_ops = lock_ops_of(files);
  char exe_path[PATH_CAP];
  if (!get_executable_path(exe_path, PATH_CAP)) {
    if (context.counting) context.lost = Lost::NoRoot;
    return;
  }
  base_directory_of(exe_path, context.base_dir);
  // A host root too deep for its files: gatetally keeps nothing there.
  if (!host_files_of(context.base_dir, context.files)) {
    if (context.counting) context.lost = Lost::PathTooDeep;
    return;
  }

  // Another program (a spreadsheet) holds the file, and a run found it so
  // a moment ago and waited for it in vain: this launch waits at once,
  // rather than the door starting seconds late for the same wait.
  if (context.counting && files.replace_block(context.files.stats) == ReplaceBlock::HeldOpen &&
      file_recently_held(disk, context.files.pending)) {
    keep_launch(disk, context);
    return;
  }
  // The lock is tried once at once. When another run holds it, the launch
  // waits in the pending folder first (rule 12) and the run then waits for
  // the lock: the run that holds it next folds every launch kept meanwhile
  // into one save, so that many launches at once take a few saves, not one
  // each.
  context.lock = acquire_run_lock_within(context.files.lock, lock_ops, 0);
  const bool kept = !context.lock.held && !context.lock.refused && keep_launch(disk, context);
  // A sysop holds the lock to edit the file (gatetally-names hold): the
  // kept launch is counted when the edit ends, and the door need not wait.
  if (kept && edit_marked(disk, context.files.pending)) return;
  if (!context.lock.held && !context.lock.refused) {
    context.lock = acquire_run_lock(context.files.lock, lock_ops);
  }
  // Without the lock another run may be saving: the launch waits for the
  // next run that holds it, and nothing is written but the launch itself.
  if (!context.lock.held) {
    if (!kept) keep_launch(disk, context);
    return;
  }
  if (kept) {
    // Rule 13: the kept launch is counted only by a fold. Rule 14: when a
    // fold took it already, the bulletins show it and the run is done.
    context.counting = false;
    if (own_launch_state(disk, context.files.pending, context.kept) == OwnLaunch::Counted) {
      release_run_lock(context.lock);
      return;
    }
  }
  const TableChange change = {count_launch, &context};
  bool saved = false;
  FoldFacts facts{};
  const ChangeResult result = change_under_lock(disk, context.lock, context.files.stats,
                                                context.files.pending, table, change, &facts);
  context.dropped += facts.dropped;
  switch (result) {
    case ChangeResult::Saved:
    case ChangeResult::Unchanged:
    case ChangeResult::Refused:
      saved = true;
      break;
    case ChangeResult::NotSaved:
      // The launch is kept, and shown already: a later run counts it.
      keep_launch(disk, context);
      note_if_held(disk, context);
      break;
    case ChangeResult::Unknown:
    case ChangeResult::Unsettled:
    case ChangeResult::NotLocked:
      // A statistics file whose content is unknown, or an earlier fold
      // whose outcome cannot be told, is left as it is, and so are the
      // bulletins: an empty table would overwrite the sysop's history and
      // announce that no door was ever played.
      keep_launch(disk, context);
      note_if_held(disk, context);
      release_run_lock(context.lock);
      return;
  }
  publish(files, context.base_dir, table);
  // The room a launch needs to wait on a full disk, kept while there is
  // room to keep.
  if (saved && context.counting) keep_room_free(disk, context.files.reserve);
  // Launches kept pending by runs that found the lock held while this one
  // worked are folded in before the run ends, a few rounds at most, so
  // that no launch of a burst is left waiting after its last run; not
  // after a save that failed, as the next would fail the same way. The
  // lock is let go between rounds, so that no run waits behind more than
  // one bounded fold: a run that takes it meanwhile folds what waits.
  // Rule 15: a backlog larger than one fold (kept while a spreadsheet held
  // the file, say) was there before this launch: its caller does not wait
  // for all of it. Each later run folds a part, and a redraw a few.
  const bool folds_more = saved && (!facts.more_waiting || is_redraw_command(context.argument));
  context.counting = false;
  for (int round = 0; folds_more && round < MORE_FOLD_ROUNDS &&
                      launches_wait(disk, context.files.pending);
       ++round) {
    release_run_lock(context.lock);
    context.lock = acquire_run_lock_within(context.files.lock, lock_ops, LOCK_REGAIN_WAIT_MS);
    if (!context.lock.held) return;
    if (change_under_lock(disk, context.lock, context.files.stats, context.files.pending, table,
                          change, &facts) != ChangeResult::Saved) {
      break;
    }
    context.dropped += facts.dropped;
    publish(files, context.base_dir, table);
  }
  release_run_lock(context.lock);
}

}  // namespace

int run(int argc, const char* const* argv, const FileOps& files) {
  // No argument, or an empty one (a hook whose variable was not set): no
  // door to count, and nothing is touched.
  if (argc < 2 || argv[1][0] == '\0') return 1;
  // Asked for help or the version: answered, and nothing counted.
  const Request request = request_of(argv[1]);
  if (request != Request::Launch) {
    const char* answer = answer_text(request);
    write_standard_output(answer, std::strlen(answer));
    return 0;
  }
  RunContext context{};
  context.argument = argv[1];
  context.counting = !is_redraw_command(context.argument);
  run_sequence(context, files);
  if (context.lost != Lost::None || context.dropped > 0) report_lost(context);
  return 0;
}
