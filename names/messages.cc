// Why a command changed nothing, told the same way by every command.
#include "names/names_internal.h"
#include "platform/platform.h"

void report_problems(const char* path, const NamesProblems& problems, std::FILE* err) {
  for (const NamesProblem& p : problems.listed) {
    report_error(err, NAMES_PROGRAM, "%s line %d: %s", path, p.line, p.text.c_str());
  }
  const long more = problems.count - static_cast<long>(problems.listed.size());
  if (more > 0) report_error(err, NAMES_PROGRAM, "... and %ld more problems", more);
  report_error(err, NAMES_PROGRAM, "nothing changed: %ld problem%s in %s", problems.count,
               problems.count == 1 ? "" : "s", path);
}

namespace {

// True, with the reason told, when another program holds the statistics
// file open (Windows: a spreadsheet, an editor, a backup): the cause of a
// file that could not be read or replaced, and what to do.
bool report_held(const HostPaths& host, std::FILE* err) {
  if (replace_block(host.stats) != ReplaceBlock::HeldOpen) return false;
  report_error(err, NAMES_PROGRAM,
               "another program holds %s open (a spreadsheet, an editor, a backup); nothing "
               "changed. Close it there and run this again",
               shown_path(host.stats).c_str());
  return true;
}

void report_unsettled(const HostPaths& host, std::FILE* err) {
  report_error(err, NAMES_PROGRAM,
               "a run was stopped while it counted waiting launches, and whether it saved "
               "cannot be told now (%s or its fold.mark cannot be read); nothing changed, so "
               "that no launch counts twice. Run gatetally-check to see why",
               shown_path(host.stats).c_str());
}

void report_not_saved(const HostPaths& host, std::FILE* err) {
  if (report_held(host, err)) return;
  report_error(err, NAMES_PROGRAM,
               "save(%s): the statistics file could not be replaced; nothing changed",
               shown_path(host.stats).c_str());
}

}  // namespace

// The statistics file is there but its content is unknown: saving names
// over it could lose every count, so nothing is done.
void report_unreadable(const HostPaths& host, std::FILE* err) {
  if (report_held(host, err)) return;
  report_error(err, NAMES_PROGRAM,
               "%s cannot be read, or is not a regular file; nothing changed. Run "
               "gatetally-check to see why",
               shown_path(host.stats).c_str());
}

void report_not_changed(ChangeResult result, const HostPaths& host, std::FILE* err) {
  if (result == ChangeResult::Unsettled) {
    report_unsettled(host, err);
  } else if (result == ChangeResult::NotSaved) {
    report_not_saved(host, err);
  } else {
    report_unreadable(host, err);
  }
}
