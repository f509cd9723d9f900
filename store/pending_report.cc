/*
 * Reports what the pending folder holds without writing to it. summarize_pending opens the folder
 * without following a link and lists its names. It then reads the counted list and reads every
 * listed launch that the list does not name, tallying each outcome into a PendingSummary. Once the
 * folder is open, every return closes it first.
 */
#include "store/pending_report.h"

#include <chrono>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/text.h"
#include "host/host_layout.h"
#include "store/pending_folder.h"
#include "store/pending_format.h"

PendingSummary summarize_pending(Disk& disk, const char* pending_dir) {
  PendingSummary summary{};
  PendingFolder pending;
  // A missing folder is not an error: the summary comes back all zero and false.
  switch (open_pending_folder(disk, pending_dir, pending)) {
    case FolderOpen::Opened:
      break;
    case FolderOpen::NotFolder:
      summary.not_folder = true;
      return summary;
    case FolderOpen::Failed:
      summary.unlisted = true;
      return summary;
    case FolderOpen::Missing:
      return summary;
  }
  PendingNames listed;
  if (!list_pending(disk, pending, listed)) {
    close_pending_folder(disk, pending);
    summary.unlisted = true;
    return summary;
  }
  summary.folder = true;
  std::vector<std::string> counted_names;
  std::vector<char> bytes;
  bytes.reserve(PENDING_FILE_CAP + 1);
  const SmallRead list = read_small_in(disk, pending.folder, COUNTED_LIST_NAME, COUNTED_LIST_CAP, bytes);
  // A missing counted list is normal; any other result that does not read and parse as one whole
  // list marks it damaged.
  summary.counted_damaged =
      list != SmallRead::Missing && (list != SmallRead::Read || !parse_counted_list(bytes, counted_names));
  summary.counted_temp_folder = disk.ops.kind_in(pending.folder, COUNTED_LIST_TEMP_NAME) == EntryKind::Folder;
  const std::unordered_set<std::string> counted(counted_names.begin(), counted_names.end());
  summary.fold_mark = listed.mark;
  summary.edit_mark = disk.ops.kind_in(pending.folder, EDIT_MARK_NAME) == EntryKind::File;
  summary.mark_odd = listed.mark && disk.ops.kind_in(pending.folder, FOLD_MARK_NAME) != EntryKind::File;
  summary.foreign = static_cast<int>(listed.foreign.size()) + listed.foreign_folders;
  summary.damaged = static_cast<int>(listed.damaged.size());
  summary.unfinished = static_cast<int>(listed.unfinished.size());
  const std::uint64_t now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  for (const std::string& name : listed.unfinished) {
    const std::uint64_t made = pending_name_time(name.c_str());
    // The made < now test keeps the unsigned subtraction from wrapping for a name timed ahead of
    // the clock. Stale means more than ten minutes old: a name made eleven minutes ago counts.
    if (made < now && now - made > UNFINISHED_STALE_NS) ++summary.unfinished_stale;
  }
  for (const std::string& name : listed.launches) {
    // Launches on the counted list are tallied without reading them, so none is counted twice.
    if (counted.count(name) > 0) {
      ++summary.counted;
      continue;
    }
    PendingLaunch launch;
    switch (read_small_in(disk, pending.folder, name.c_str(), PENDING_FILE_CAP, bytes)) {
      case SmallRead::Read:
        if (!decode_pending_launch(bytes.data(), bytes.size(), &launch)) {
          ++summary.damaged;
          break;
        }
        ++summary.launches;
        // Times are fixed-width digits, so comparing the strings orders them as times.
        if (summary.oldest[0] == '\0' || std::strcmp(launch.time, summary.oldest) < 0) {
          copy_text(summary.oldest, TIME_CAP, launch.time);
        }
        break;
      case SmallRead::TooLarge:
      case SmallRead::NotPlain:
        ++summary.damaged;
        break;
      // A file removed since the listing, for instance by a fold, is counted nowhere.
      case SmallRead::Missing:
        break;
      case SmallRead::Failed:
        ++summary.unreadable;
        break;
    }
  }
  close_pending_folder(disk, pending);
  return summary;
}
