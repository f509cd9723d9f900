// The commands that only read the statistics file: export and list.
#include <cerrno>

#include "names/names_internal.h"
#include "platform/platform.h"
#include "store/stats_file.h"

namespace {

// Why no new file can be made beside path (backslash form), in words that
// are the same on every system.
std::string why_no_file_in(const char* path) {
  char folder[PATH_CAP];
  parent_folder_of(path, '\\', folder);
  const std::string shown = shown_path(folder);
  if (!is_directory(folder)) return "there is no folder " + shown;
  VolumeInfo volume{};
  if (volume_of(folder, &volume) && volume.read_only) {
    return "the folder " + shown + " is on a read-only file system";
  }
  if (!directory_is_writable(folder)) {
    return "the folder " + shown +
           " cannot be written by this account (another account owns it, or it is read-only)";
  }
  return "a file cannot be made in the folder " + shown;
}

}  // namespace

// The export goes to a file of its own beside the target, moved into
// place only once whole: a failed export never leaves half a file.
int export_names(const HostPaths& host, const char* path, ToolOutput& out, std::FILE* err) {
  char target[PATH_CAP];
  if (!from_native_path(path, target)) {
    report_error(err, NAMES_PROGRAM, "%s: not a file name this system can use", path);
    return TOOL_USAGE;
  }
  const std::string own = host_file_at(host, target);
  if (!own.empty()) {
    report_error(err, NAMES_PROGRAM,
                 "%s is the host's own %s; nothing written. Export to a file of its own", path,
                 own.c_str());
    return TOOL_PROBLEM;
  }
  static DoorTable table;
  Disk disk = disk_over(platform_file_ops());
  if (load_table(disk, host.stats, table) == LoadResult::Unknown) {
    report_unreadable(host, err);
    return TOOL_PROBLEM;
  }
  const std::string text = names_export_text(table);
  char temp[PATH_CAP];
  std::FILE* file = nullptr;
  if (format_path(temp, "%s.%lu.tmp", target, current_process_id())) {
    remove_file(temp);
    file = create_new_file(temp);
  }
  if (file == nullptr) {
    report_error(err, NAMES_PROGRAM, "%s: nothing written: %s", path,
                 why_no_file_in(target).c_str());
    return TOOL_PROBLEM;
  }
  ToolOutput names_file = tool_output(file, path);
  write_output(names_file, text.data(), text.size());
  // On the disk before it takes the old file's place.
  if (flush_output(names_file) && !sync_file(file) && !names_file.failed) {
    names_file.failed = true;
    names_file.error = errno;
  }
  if (!close_output(names_file, NAMES_PROGRAM, err)) {
    remove_file(temp);
    return TOOL_PROBLEM;
  }
  if (!replace_file(temp, target)) {
    remove_file(temp);
    report_error(err, NAMES_PROGRAM, "rename(%s): the export could not take the place of this file",
                 path);
    return TOOL_PROBLEM;
  }
  print_output(out, "%d door%s written to %s\n", table.count, table.count == 1 ? "" : "s", path);
  out.done = "the export was done all the same";
  return TOOL_OK;
}

namespace {

// A text in double quotes, each double quote in it doubled as the
// statistics file writes it, so that a name holding one reads as one name.
std::string quoted(const char* cp437) {
  std::string text = "\"";
  for (const char c : shown_id(cp437)) text += c == '"' ? "\"\"" : std::string(1, c);
  return text + "\"";
}

}  // namespace

// One line per door, in file order, as the sysop types the ids to remove
// them: the id and the names in double quotes (control characters shown
// as glyphs, never sent to the terminal), the launches between.
int list_doors(const HostPaths& host, ToolOutput& out, std::FILE* err) {
  static DoorTable table;
  Disk disk = disk_over(platform_file_ops());
  if (load_table(disk, host.stats, table) == LoadResult::Unknown) {
    report_unreadable(host, err);
    return TOOL_PROBLEM;
  }
  if (table.count == 0) {
    print_output(out, "no doors yet: %s holds none\n", shown_path(host.stats).c_str());
    return TOOL_OK;
  }
  for (int i = 0; i < table.count; ++i) {
    const DoorRecord& r = table.records[i];
    print_output(out, "%s %d %s %s\n", quoted(r.id).c_str(), static_cast<int>(r.launches),
                 quoted(r.name).c_str(), quoted(r.name_es).c_str());
  }
  return TOOL_OK;
}
