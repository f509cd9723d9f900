// The commands that change the statistics file under the run lock, as a
// counting run does: import and remove.
#include <cerrno>

#include "bulletins/publish.h"
#include "bulletins/ranking.h"
#include "names/names_internal.h"
#include "platform/platform.h"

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
  RunLock lock = acquire_run_lock(host.lock, lock_ops != nullptr ? *lock_ops : lock_ops_of(files));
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
