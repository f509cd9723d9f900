// gatetally-check --against: the statistics file compared with a backup.
#include <string>
#include <vector>

#include "check/check_internal.h"
#include "common/cp437.h"
#include "tools/door_ids.h"

namespace {

// "1 launch", "12 launches".
std::string launches_text(std::int32_t launches) {
  // Only a count of exactly one takes the singular; 0 takes the plural.
  return std::to_string(launches) + (launches == 1 ? " launch" : " launches");
}

// Two times agree in form when either is empty, or when both or neither are YYYY-MM-DD HH:MM:SS
// text. So a spreadsheet serial such as 45123.5 set against such a time differs.
bool same_form(const char* a, const char* b) {
  if (a[0] == '\0' || b[0] == '\0') return true;
  return is_time_text(a) == is_time_text(b);
}

}  // namespace

void check_against(const DoorTable& now, const DoorTable& backup, const char* backup_name,
                   Findings& f) {
  // A current row marked here matched a backup row by id or as a rewrite; the unmarked rows are
  // listed as new at the end.
  std::vector<bool> explained(static_cast<std::size_t>(now.count), false);
  for (int i = 0; i < backup.count; ++i) {
    const DoorRecord& old = backup.records[i];
    int found = -1;
    // Ids match without regard to letter case, and the first match wins.
    for (int j = 0; j < now.count && found < 0; ++j) {
      if (compare_nocase(now.records[j].id, old.id) == 0) found = j;
    }
    if (found < 0) {
      // A rewrite is looked for only when no id matches.
      int rewrite = -1;
      for (int j = 0; j < now.count && rewrite < 0; ++j) {
        if (looks_like_rewritten_number(old.id, now.records[j].id)) rewrite = j;
      }
      if (rewrite >= 0) {
        // Marking the rewritten row keeps it from also being listed as new.
        explained[static_cast<std::size_t>(rewrite)] = true;
        problem(f, K_REWRITTEN,
                "against %s: id \"%s\" now reads \"%s\": a spreadsheet rewrote it as a number, "
                "so its launches go to a new door. Fix: put \"%s\" back (format the id column "
                "as text)",
                backup_name, shown(old.id).c_str(), shown(now.records[rewrite].id).c_str(),
                shown(old.id).c_str());
      } else {
        problem(f, K_GONE,
                "against %s: id \"%s\" (%s) is gone. Fix: if you did not remove it on "
                "purpose, take its row from the backup",
                backup_name, shown(old.id).c_str(), launches_text(old.launches).c_str());
      }
      continue;
    }
    explained[static_cast<std::size_t>(found)] = true;
    const DoorRecord& cur = now.records[found];
    // Only a fall in the count is reported.
    if (cur.launches < old.launches) {
      problem(f, K_COUNT_DOWN,
              "against %s: %s has %s, the backup %d: the count went down. Fix: take "
              "the count from the backup, or check that an older copy was not saved over the "
              "file",
              backup_name, shown(cur.id).c_str(), launches_text(cur.launches).c_str(),
              static_cast<int>(old.launches));
    }
    // The message names the first_launch pair when that pair changed form, otherwise the
    // last_launch pair.
    if (!same_form(old.first_launch, cur.first_launch) ||
        !same_form(old.last_launch, cur.last_launch)) {
      problem(
          f, K_TIME_FORM,
          "against %s: the times of %s changed form (\"%s\" was \"%s\"). Fix: take them "
          "from the backup",
          backup_name, shown(cur.id).c_str(),
          shown(same_form(old.first_launch, cur.first_launch) ? cur.last_launch : cur.first_launch)
              .c_str(),
          shown(same_form(old.first_launch, cur.first_launch) ? old.last_launch : old.first_launch)
              .c_str());
    }
  }
  int added = 0;
  for (int j = 0; j < now.count; ++j) {
    if (explained[static_cast<std::size_t>(j)]) continue;
    // Every new id is counted, but only the first MAX_LINES_PER_KIND are named; the summary below
    // gives how many more there are.
    if (++added <= MAX_LINES_PER_KIND) {
      info(f, "against %s: id \"%s\" is new since the backup (%s)", backup_name,
           shown(now.records[j].id).c_str(), launches_text(now.records[j].launches).c_str());
    }
  }
  if (added > MAX_LINES_PER_KIND) {
    info(f, "against %s: ... and %d more ids new since the backup", backup_name,
         added - MAX_LINES_PER_KIND);
  }
  // Prints the counts of problems held back past the per-kind limit and gives each of those kinds
  // a fresh allowance.
  report_withheld(f);
}
