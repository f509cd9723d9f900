#include "app/run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/held_file.h"
#include "app/help.h"
#include "bulletins/publish.h"
#include "bulletins/ranking.h"
#include "host/host_layout.h"
#include "host/machine_note.h"
#include "host/run_lock.h"
#include "platform/platform.h"
#include "store/fold.h"
#include "store/locked_change.h"
#include "store/pending_keep.h"
#include "store/stats_file.h"

bool is_redraw_command(const char* argument) { return compare_nocase(argument, "/redraw") == 0; }

void timestamp_now(char* now) { format_local_time(now, TIME_CAP); }

namespace {

// Why the run's launch went neither into the statistics file nor into a
// waiting launch file.
enum class Lost { None, NoRoot, PathTooDeep, NotKept, TableFull, NotAnId };

// What one run needs besides the door table.
struct RunContext {
  char base_dir[PATH_CAP];
  HostFiles files;
  const FileOps* files_ops;
  const char* argument;
  bool counting;
  // A run made to fold what waits after a counting run's caller ended
  // (gatetally /redraw --drain, or that run's fork).
  bool draining;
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
  rank_leading_doors(table, ranked, PUBLISHED_ROWS);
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

// The one door table of the run: too large for the stack.
DoorTable& run_table() {
  static DoorTable table;
  return table;
}

// After each fold of a run that folds what waits: the bulletins show what
// it took, saved or waiting still.
void publish_fold(const DoorTable& table, const FoldFacts& facts, bool, void* context_pointer) {
  RunContext& context = *static_cast<RunContext*>(context_pointer);
  context.dropped += facts.dropped;
  publish(*context.files_ops, context.base_dir, table);
}

// Rule 16, for a run that has let the lock go: what waits is folded, a
// fold at a time, until none waits or another run has the lock.
Drained drain(Disk& disk, RunContext& context, int max_folds) {
  const AfterFold after = {publish_fold, &context};
  const Drained drained =
      fold_what_waits(disk, lock_ops_of(*context.files_ops), context.files.lock,
                      context.files.stats, context.files.pending, run_table(), after, max_folds);
  if (drained.stopped_by == ChangeResult::NotSaved) note_if_held(disk, context);
  if (drained.saved > 0) keep_room_free(disk, context.files.reserve);
  return drained;
}

// Hands what waits to a process that outlives this one. True in that
// process (it goes on to fold); false in this one, which ends, unless no
// process could be made: then it folds one fold's worth itself.
bool hand_over(Disk& disk, RunContext& context) {
  const char* const args[] = {"/redraw", "--drain", nullptr};
  switch (context.files_ops->detach_process(args)) {
    case Detached::Child:
      // What the caller's run lost, it reports itself.
      context.draining = true;
      context.counting = false;
      context.lost = Lost::None;
      context.dropped = 0;
      return true;
    case Detached::Started:
      return false;
    case Detached::Failed:
      drain(disk, context, 1);
      return false;
  }
  return false;
}

// The process that folds what waits: folds, a bounded number of folds, and
// hands over to a new process when launches still wait after the last, so
// that none of them lives long (a long-lived one would hold the program
// open and spoil an upgrade).
void drain_all(RunContext& context) {
  for (;;) {
    // A run of its own: what an earlier process knew of the disk (its
    // failed syncs, its folders) is not carried over.
    Disk disk = disk_over(*context.files_ops);
    const Drained drained = drain(disk, context, DRAIN_MAX_FOLDS);
    if (drained.saved < DRAIN_MAX_FOLDS || !launches_wait(disk, context.files.pending)) return;
    if (!hand_over(disk, context)) return;
  }
}

// Rule 16, for a counting run that has let the lock go: its caller does
// not wait for the launches of others. When any wait, a process that
// outlives the run folds them.
void look_after_letting_go(Disk& disk, RunContext& context) {
  if (launches_wait(disk, context.files.pending) && hand_over(disk, context)) drain_all(context);
}

// The run's own change under the lock, the bulletins drawn from what it
// saved; the lock is let go at the end. What the run could not save waits.
// True when the file holds the change: then, and only then, the run looks
// for what waits after (after a failed save the next would fail the same
// way).
bool change_and_publish(Disk& disk, RunContext& context) {
  note_machine(context.files, context.lock);
  DoorTable& table = run_table();
  bool saved = false;
  const TableChange change = {count_launch, &context};
  FoldFacts facts{};
  const ChangeResult result = change_under_lock(disk, context.lock, context.files.stats,
                                                context.files.pending, table, change, &facts);
  context.dropped += facts.dropped;
  switch (result) {
    case ChangeResult::Saved:
    case ChangeResult::Unchanged:
    case ChangeResult::Refused:
      publish(*context.files_ops, context.base_dir, table);
      // The room a launch needs to wait on a full disk, kept while there
      // is room to keep.
      if (context.counting) keep_room_free(disk, context.files.reserve);
      saved = true;
      break;
    case ChangeResult::NotSaved:
      // The launch is kept, and shown already: a later run counts it. A
      // launch kept nowhere is lost, and the bulletins must not show it:
      // they stay as they were.
      if (keep_launch(disk, context) || !context.counting) {
        publish(*context.files_ops, context.base_dir, table);
      }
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
      break;
  }
  release_run_lock(context.lock);
  return saved;
}

// The run sequence of a counting run: its caller's door starts once the
// launch is in the statistics file, or kept where some run is certain to
// fold it (rules 12 to 16).
void count_sequence(Disk& disk, RunContext& context) {
  const char* const lock_path = context.files.lock;
  const LockOps lock_ops = lock_ops_of(*context.files_ops);
  context.lock = acquire_run_lock_within(lock_path, lock_ops, 0);
  if (context.lock.held && launches_wait(disk, context.files.pending)) {
    // Rule 14: others' launches wait, and a fold would make this caller
    // wait for them: its own is kept beside them, and folded with them
    // after its caller has gone.
    if (keep_launch(disk, context)) {
      release_run_lock(context.lock);
      look_after_letting_go(disk, context);
      return;
    }
  } else if (!context.lock.held && !context.lock.refused) {
    // Rule 12: keep, then try once more. Held still, the holder folds the
    // launch once it lets go (rule 16).
    if (keep_launch(disk, context)) {
      context.lock = acquire_run_lock_within(lock_path, lock_ops, 0);
      if (!context.lock.held) return;
      release_run_lock(context.lock);
      look_after_letting_go(disk, context);
      return;
    }
    // Kept nowhere (a disk without room, a folder that cannot be written):
    // the run waits for the lock to count the launch itself.
    context.lock = acquire_run_lock(lock_path, lock_ops);
  }
  // Without the lock another run may be saving: the launch waits for the
  // next run that holds it, and nothing is written but the launch itself.
  if (!context.lock.held) {
    if (context.kept[0] == '\0') keep_launch(disk, context);
    return;
  }
  if (change_and_publish(disk, context)) look_after_letting_go(disk, context);
}

// The run sequence, for a run with a door id or /redraw.
void run_sequence(RunContext& context) {
  const FileOps& files = *context.files_ops;
  Disk disk = disk_over(files);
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
  if (context.draining) {
    drain_all(context);
    return;
  }
  if (!context.counting) {
    // A redraw waits for the lock, draws the bulletins whatever waits,
    // and folds what waits itself: no caller waits for it.
    context.lock = acquire_run_lock(context.files.lock, lock_ops_of(files));
    if (!context.lock.held) return;
    if (!change_and_publish(disk, context)) return;
    const Drained drained = drain(disk, context, DRAIN_MAX_FOLDS);
    if (drained.saved == DRAIN_MAX_FOLDS) look_after_letting_go(disk, context);
    return;
  }
  // Another program (a spreadsheet) holds the file, and a run found it so
  // a moment ago and waited for it in vain: this launch waits at once,
  // rather than the door starting seconds late for the same wait.
  if (files.replace_block(context.files.stats) == ReplaceBlock::HeldOpen &&
      file_recently_held(disk, context.files.pending)) {
    keep_launch(disk, context);
    return;
  }
  count_sequence(disk, context);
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
  context.files_ops = &files;
  context.argument = argv[1];
  context.counting = !is_redraw_command(context.argument);
  // The run a counting run starts to fold what waits after its caller has
  // gone, where it cannot fork itself (Windows).
  context.draining = !context.counting && argc > 2 && std::strcmp(argv[2], "--drain") == 0;
  run_sequence(context);
  if (context.lost != Lost::None || context.dropped > 0) report_lost(context);
  return 0;
}
