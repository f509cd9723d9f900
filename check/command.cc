#include <cerrno>
#include <cstring>
#include <vector>

#include "bulletins/ranking.h"
#include "check/check.h"
#include "check/check_internal.h"
#include "check/machines.h"
#include "check/volume.h"
#include "gatetally_version.h"
#include "host/host_layout.h"

namespace {

const char PROGRAM[] = "gatetally-check";

const char USAGE[] =
    "usage: gatetally-check [--root DIR] [--against FILE]\n"
    "Tells what is wrong with the host's gatetally installation and its\n"
    "statistics file. Reads only; changes nothing.\n"
    "  --root DIR      the host's root (default: the parent of this program's folder)\n"
    "  --against FILE  also compare with FILE, a backup of gatetally.csv\n"
    "  --version       the program's version and the platform it was built for\n"
    "  --help, -h      this text\n";

}  // namespace

int run_check(int argc, const char* const* argv, ToolOutput& out, std::FILE* err) {
  const char* root = nullptr;
  const char* against = nullptr;
  const ToolOption options[] = {{"--root", &root, nullptr}, {"--against", &against, nullptr}};
  const ToolCommand command = {PROGRAM, USAGE, options, sizeof options / sizeof options[0]};
  std::vector<const char*> operands;
  const int started = start_command(command, argc, argv, operands, out, err);
  if (started != TOOL_GO_ON) return started;
  if (!operands.empty()) return report_usage_error(command, err, "no operands are taken");
  std::string error;
  HostPaths host;
  if (!find_host_paths(root, host, error)) {
    report_error(err, PROGRAM, "%s", error.c_str());
    return TOOL_USAGE;
  }
  // The backup is read once, here, and what was read is what is compared.
  static DoorTable backup;
  LoadResult backup_read = LoadResult::Missing;
  if (against != nullptr) {
    char backup_path[PATH_CAP];
    if (!from_native_path(against, backup_path)) {
      report_error(err, PROGRAM, "--against %s: not a path this system can use", against);
      return TOOL_USAGE;
    }
    Disk disk = disk_over(platform_file_ops());
    backup_read = load_table(disk, backup_path, backup);
    if (backup_read == LoadResult::Missing) {
      report_error(err, PROGRAM, "open(%s): %s", against, error_text(ENOENT));
      return TOOL_USAGE;
    }
  }

  Findings f = make_findings(out);
  // The version without the platform, so that the report is the same on
  // every system; --version names the platform too.
  info(f, "%s %s", PROGRAM, GATETALLY_VERSION);
  check_install(host, f);
  check_machines(host, f);
  const std::string stats = shown_path(host.stats);
  static DoorTable table;
  clear_table(table);
  // Asked before the check opens the file itself, which would be a holder.
  const bool held_open = replace_block(host.stats) == ReplaceBlock::HeldOpen;
  // Opened the way the counter opens it: a FIFO or device there must not
  // block the check, and is what the counter refuses too.
  std::FILE* in = nullptr;
  const OpenResult opened = open_regular_file(host.stats, &in);
  // As the counter finds it: a file it cannot read keeps launches waiting.
  bool stats_unknown = opened == OpenResult::Failed || opened == OpenResult::Busy;
  if (is_directory(host.stats)) {
    problem(f, K_OTHER, "statistics file: %s is a folder, not a file. Fix: remove or rename it",
            stats.c_str());
  } else if (opened == OpenResult::Failed) {
    problem(f, K_OTHER,
            "statistics file: %s cannot be read, or is not a regular file: gatetally neither "
            "counts launches nor redraws bulletins while it is so. Fix: let the account the "
            "host runs as read and write it, or put the real file there",
            stats.c_str());
  } else if (opened == OpenResult::Missing) {
    info(f, "statistics file: %s, none yet: the first counted launch makes it", stats.c_str());
  } else if (opened == OpenResult::Busy) {
    problem(f, K_OTHER,
            "statistics file: another program holds gatetally.csv open without sharing it (a "
            "spreadsheet, an editor, a backup), so gatetally can neither read nor save it: "
            "launches wait to be counted and bulletins are not redrawn until it is closed. %s",
            CLOSE_IT_THERE);
  } else {
    Disk disk = disk_over(platform_file_ops());
    const LoadResult loaded = load_table(disk, host.stats, table);
    stats_unknown = loaded == LoadResult::Unknown;
    info(f, "statistics file: %s, %d door%s", stats.c_str(), table.count,
         table.count == 1 ? "" : "s");
    if (held_open) {
      problem(f, K_OTHER,
              "statistics file: another program holds gatetally.csv open (a spreadsheet, an "
              "editor, a backup), so gatetally cannot save it: launches wait to be counted "
              "until it is closed. %s",
              CLOSE_IT_THERE);
    }
    // A save puts a new file in the old one's place, so only what stops
    // that move matters (the root's own permissions are told above). On
    // POSIX nothing of the file's own does: who owns it or may write it,
    // the next save makes it the saving account's.
    if (replace_block(host.stats) == ReplaceBlock::ReadOnly && !f.tree_refused &&
        !read_only_with_root(host, host.stats)) {
      problem(f, K_OTHER,
              "statistics file: gatetally.csv is read-only, so gatetally cannot save it: "
              "launches wait to be counted until it can. Fix: %s",
              unwritable_fix(host.stats).c_str());
    }
    bool utf16 = false;
    errno = 0;
    char now[TIME_CAP];
    format_local_time(now, sizeof now);
    if (!check_stats_stream(in, STATS_FILE_NAME, now, f, &utf16)) {
      problem(f, K_OTHER,
              "statistics file: cannot be read: read(%s): %s. Fix: let the account the host "
              "runs as read and write it",
              stats.c_str(), error_text(errno));
    } else if (loaded == LoadResult::Unknown && !utf16) {
      problem(f, K_OTHER,
              "statistics file: gatetally could not read %s whole just now: it neither "
              "counts launches nor redraws bulletins while that lasts. Fix: check the disk",
              stats.c_str());
    }
    char since[SINCE_CAP];
    since_date(table, since);
    if (since[0] != '\0' &&
        !(std::strlen(since) == 10 && is_time_text((std::string(since) + " 00:00:00").c_str()))) {
      problem(f, K_OTHER,
              "bulletins: the since-date reads \"%s\", made of a first_launch that is not a "
              "time. Fix: the first_launch times above",
              shown(since).c_str());
    }
  }
  if (in != nullptr) std::fclose(in);
  check_pending(host, stats_unknown, f);
  if (backup_read == LoadResult::Unknown) {
    problem(f, K_OTHER,
            "against %s: this backup cannot be read as a statistics file (it is saved as "
            "UTF-16, is not a regular file, or cannot be read), so nothing was compared. Fix: "
            "give a copy of gatetally.csv as gatetally saved it",
            against);
  } else if (against != nullptr) {
    check_against(table, backup, against, f);
  }
  if (f.problems == 0) {
    print_output(out, "no problems found\n");
    return TOOL_OK;
  }
  print_output(out, "%d problem%s found\n", f.problems, f.problems == 1 ? "" : "s");
  return TOOL_PROBLEM;
}
