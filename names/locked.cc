// The commands that change the statistics file under the run lock, as a
// counting run does: import and remove.
#include <cerrno>

#include "bulletins/publish.h"
#include "bulletins/ranking.h"
#include "names/names_internal.h"
#include "platform/platform.h"
#include "store/fold.h"

namespace {

// Redraws the bulletins from the saved table and says so after what was
// done ("1 name changed"). Returns TOOL_PROBLEM when a bulletin could not
// be written.
int redraw(const FileOps& files, const HostPaths& host, const DoorTable& table,
           const std::string& done, ToolOutput& out) {
  static RankedList ranked;
  rank_doors(table, ranked);
  const PublishCount drawn = publish_bulletins(files, host.root, table, ranked);
  if (drawn.failed > 0) {
    print_output(out,
                 "%s; %d of %d bulletin files could not be written: gatetally-check tells why\n",
                 done.c_str(), drawn.failed, drawn.written + drawn.failed);
    return TOOL_PROBLEM;
  }
  if (drawn.written == 0) {
    print_output(out, "%s; no theme has a text folder, so no bulletins drawn\n", done.c_str());
  } else {
    print_output(out, "%s; bulletins redrawn\n", done.c_str());
  }
  return TOOL_OK;
}

// The bulletins of a fold made after the command (below), drawn without a
// word: the command has told its own outcome.
struct QuietRedraw {
  const FileOps* files;
  const HostPaths* host;
};

void redraw_quietly(const DoorTable& table, const FoldFacts&, bool, void* context) {
  const QuietRedraw& redraw = *static_cast<const QuietRedraw*>(context);
  static RankedList ranked;
  rank_doors(table, ranked);
  publish_bulletins(*redraw.files, redraw.host->root, table, ranked);
}

// Once the command has let the lock go: launches kept meanwhile by runs
// that found it held are folded, as every run that held the lock does.
void fold_what_waits_after(const FileOps& files, const HostPaths& host, const LockOps& lock_ops,
                           DoorTable& table) {
  Disk disk = disk_over(files);
  QuietRedraw redraw = {&files, &host};
  fold_what_waits(disk, lock_ops, host.lock, host.stats, host.pending, table,
                  AfterFold{redraw_quietly, &redraw}, DRAIN_MAX_FOLDS);
}

// A command that changes the statistics file: its change, and what it says
// of the outcome. tell_done prints what the saved change did, if anything,
// and returns it in a few words for the line about the bulletins;
// done_anyway is what a failed write of that output adds; tell_refused says
// on err why the change was refused.
struct LockedCommand {
  TableChange change;
  std::string (*tell_done)(void* context, ToolOutput& out);
  const char* done_anyway;
  void (*tell_refused)(void* context, std::FILE* err);
};

// Exactly as a counting run: under the lock, load, fold what waits, make
// the command's change, save through the temporary file, redraw before the
// lock goes. Launches counted while the sysop prepared the command are in
// the file loaded now, so none is lost.
int run_locked(const HostPaths& host, const LockedCommand& command, ToolOutput& out, std::FILE* err,
               const FileOps& files, const LockOps* lock_ops) {
  const LockOps ops = lock_ops != nullptr ? *lock_ops : lock_ops_of(files);
  RunLock lock = acquire_run_lock(host.lock, ops);
  if (!lock.held) {
    report_error(err, NAMES_PROGRAM,
                 "%s stayed locked through the whole wait: runs are still working or one "
                 "hangs; nothing changed, try again",
                 shown_path(host.lock).c_str());
    return TOOL_PROBLEM;
  }
  static DoorTable table;
  int status = TOOL_PROBLEM;
  Disk disk = disk_over(files);
  const ChangeResult result =
      change_under_lock(disk, lock, host.stats, host.pending, table, command.change);
  switch (result) {
    case ChangeResult::Saved:
    case ChangeResult::Unchanged:
      status = redraw(files, host, table, command.tell_done(command.change.context, out), out);
      out.done = command.done_anyway;
      break;
    case ChangeResult::Refused:
      command.tell_refused(command.change.context, err);
      break;
    case ChangeResult::Unknown:
    case ChangeResult::NotLocked:
    case ChangeResult::Unsettled:
    case ChangeResult::NotSaved:
      report_not_changed(result, host, err);
      break;
  }
  release_run_lock(lock);
  fold_what_waits_after(files, host, ops, table);
  return status;
}

// The import's change: the names put into the table as loaded under the
// lock.
struct ImportChange {
  const char* path;
  const std::vector<NameRow>* rows;
  NamesProblems* problems;
  int changed;
};

ChangeWish apply_import(DoorTable& table, void* context) {
  ImportChange& change = *static_cast<ImportChange*>(context);
  change.changed = apply_names(*change.rows, table, *change.problems);
  if (change.problems->count > 0) return ChangeWish::Refuse;
  return change.changed > 0 ? ChangeWish::Save : ChangeWish::SaveIfFolded;
}

std::string tell_imported(void* context, ToolOutput&) {
  const int changed = static_cast<ImportChange*>(context)->changed;
  return std::to_string(changed) + (changed == 1 ? " name" : " names") + " changed";
}

void tell_import_refused(void* context, std::FILE* err) {
  const ImportChange& change = *static_cast<ImportChange*>(context);
  report_problems(change.path, *change.problems, err);
}

// The removal's change: the doors the ids name, taken out of the table
// as loaded under the lock. Any id that matches no door refuses the whole
// command.
struct RemoveChange {
  const std::vector<const char*>* ids;
  std::vector<std::string> unmatched;  // the ids that match no door, as typed
  std::vector<std::string> removed;    // a line for each door taken out
};

ChangeWish apply_remove(DoorTable& table, void* context) {
  RemoveChange& change = *static_cast<RemoveChange*>(context);
  change.unmatched.clear();
  change.removed.clear();
  // Indexes of the doors to remove, each once, in table order.
  std::vector<bool> chosen(static_cast<std::size_t>(table.count), false);
  for (const char* typed : *change.ids) {
    const DoorRecord* record = find_door(table, typed_id(typed).c_str());
    if (record == nullptr) {
      change.unmatched.push_back(typed);
    } else {
      chosen[static_cast<std::size_t>(record - table.records)] = true;
    }
  }
  if (!change.unmatched.empty()) return ChangeWish::Refuse;
  for (int i = 0; i < table.count; ++i) {
    if (!chosen[static_cast<std::size_t>(i)]) continue;
    const DoorRecord& r = table.records[i];
    change.removed.push_back("removed " + shown_id(r.id) + " (" + std::to_string(r.launches) +
                             (r.launches == 1 ? " launch)" : " launches)"));
  }
  // From the end, so that the indexes still to come stay where they were.
  for (int i = table.count - 1; i >= 0; --i) {
    if (chosen[static_cast<std::size_t>(i)]) remove_door(table, i);
  }
  return ChangeWish::Save;
}

// Which doors went and with how many launches.
std::string tell_removed(void* context, ToolOutput& out) {
  const RemoveChange& change = *static_cast<RemoveChange*>(context);
  for (const std::string& line : change.removed) print_output(out, "%s\n", line.c_str());
  const std::size_t n = change.removed.size();
  return std::to_string(n) + (n == 1 ? " door" : " doors") + " removed";
}

void tell_remove_refused(void* context, std::FILE* err) {
  const RemoveChange& change = *static_cast<RemoveChange*>(context);
  for (const std::string& typed : change.unmatched) {
    report_error(err, NAMES_PROGRAM, "id \"%s\" matches no door",
                 shown_text(typed.c_str()).c_str());
  }
  report_error(err, NAMES_PROGRAM, "nothing changed; gatetally-names list shows the doors' ids");
}

}  // namespace

int import_names(const HostPaths& host, const char* path, ToolOutput& out, std::FILE* err,
                 const FileOps& files, const LockOps* lock_ops) {
  errno = 0;
  std::FILE* in = open_user_file(path, "rb");
  if (in == nullptr) {
    report_error(err, NAMES_PROGRAM, "open(%s): %s", path, error_text(errno));
    return TOOL_PROBLEM;
  }
  std::vector<NameRow> rows;
  NamesProblems problems{};
  errno = 0;
  const bool read = read_names_file(in, rows, problems);
  const int read_error = errno;
  std::fclose(in);
  if (!read) {
    report_error(err, NAMES_PROGRAM, "read(%s): %s", path, error_text(read_error));
    return TOOL_PROBLEM;
  }
  if (problems.count > 0) {
    report_problems(path, problems, err);
    return TOOL_PROBLEM;
  }
  ImportChange change{path, &rows, &problems, 0};
  const LockedCommand command = {{apply_import, &change},
                                 tell_imported,
                                 "the import was done all the same",
                                 tell_import_refused};
  return run_locked(host, command, out, err, files, lock_ops);
}

int remove_doors(const HostPaths& host, const std::vector<const char*>& ids, ToolOutput& out,
                 std::FILE* err, const FileOps& files, const LockOps* lock_ops) {
  RemoveChange change{&ids, {}, {}};
  const LockedCommand command = {{apply_remove, &change},
                                 tell_removed,
                                 "the doors were removed all the same",
                                 tell_remove_refused};
  return run_locked(host, command, out, err, files, lock_ops);
}

namespace {

// The change of a hold: none of its own; it saves only what it folds.
ChangeWish fold_only(DoorTable&, void*) { return ChangeWish::SaveIfFolded; }

// Folds every launch that waits into the file, a fold at a time, for a
// run that holds lock. The result of the last fold; *folded gets how many
// folds saved.
ChangeResult fold_all(Disk& disk, const RunLock& lock, const HostPaths& host, DoorTable& table,
                      int* folded) {
  const TableChange change = {fold_only, nullptr};
  *folded = 0;
  for (;;) {
    FoldFacts facts{};
    const ChangeResult result =
        change_under_lock(disk, lock, host.stats, host.pending, table, change, &facts);
    if (result != ChangeResult::Saved) return result;
    ++*folded;
    if (!facts.more_waiting) return result;
  }
}

}  // namespace

int hold_for_edit(const HostPaths& host, ToolOutput& out, std::FILE* in, std::FILE* err,
                  const FileOps& files, const LockOps* lock_ops) {
  const LockOps ops = lock_ops != nullptr ? *lock_ops : lock_ops_of(files);
  RunLock lock = acquire_run_lock(host.lock, ops);
  if (!lock.held) {
    report_error(err, NAMES_PROGRAM,
                 "%s stayed locked through the whole wait: runs are still working or one "
                 "hangs; nothing held, try again",
                 shown_path(host.lock).c_str());
    return TOOL_PROBLEM;
  }
  static DoorTable table;
  Disk disk = disk_over(files);
  // What an earlier fold left is settled, and what waits is counted, before
  // the sysop opens the file: an edit over a fold's mark would make that
  // fold look undone, and count its launches twice.
  int folded = 0;
  ChangeResult result = fold_all(disk, lock, host, table, &folded);
  if (result != ChangeResult::Saved && result != ChangeResult::Unchanged) {
    report_not_changed(result, host, err);
    release_run_lock(lock);
    return TOOL_PROBLEM;
  }
  if (!mark_edit(disk, host.pending, host.reserve)) {
    report_error(err, NAMES_PROGRAM,
                 "%s cannot be written: launches made during an edit could not wait there; "
                 "nothing held",
                 shown_path(host.pending).c_str());
    release_run_lock(lock);
    return TOOL_PROBLEM;
  }
  print_output(out,
               "%s is held for your edit: change it and save it, then press Enter here.\n"
               "Launches made meanwhile wait, and are counted into the file you saved.\n",
               shown_path(host.stats).c_str());
  flush_output(out);
  // Until Enter, or until standard input ends.
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
  }
  clear_edit_mark(disk, host.pending);
  result = fold_all(disk, lock, host, table, &folded);
  int status = TOOL_OK;
  if (result == ChangeResult::Saved || result == ChangeResult::Unchanged) {
    const std::string done =
        folded == 0 ? std::string("the edit is kept; no launch waited")
                    : "the edit is kept, and the launches made meanwhile counted into it";
    status = redraw(files, host, table, done, out);
  } else {
    report_not_changed(result, host, err);
    report_error(err, NAMES_PROGRAM,
                 "the launches made during the edit keep waiting; once the file is mended, the "
                 "next launch or gatetally /redraw counts them");
    status = TOOL_PROBLEM;
  }
  release_run_lock(lock);
  fold_what_waits_after(files, host, ops, table);
  return status;
}
