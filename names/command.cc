// gatetally-names' command line: which command, on which host.
#include <cstring>

#include "names/names_internal.h"

namespace {

// The help text, handed to start_command and report_usage_error through the ToolCommand below.
const char USAGE[] =
    "usage: gatetally-names export [--root DIR] FILE\n"
    "       gatetally-names import [--root DIR] FILE\n"
    "       gatetally-names remove [--root DIR] [--] ID...\n"
    "       gatetally-names list [--root DIR]\n"
    "       gatetally-names hold [--root DIR]\n"
    "export writes the doors' id, name and name_es to FILE (UTF-8 CSV);\n"
    "import puts the names from FILE back, leaving counts and times alone;\n"
    "remove takes the doors with these ids out of the statistics file, with\n"
    "their launches (put -- before an id that begins with -);\n"
    "list shows each door's id, launches, name and name_es, in file order;\n"
    "hold keeps runs off gatetally.csv while you edit it by hand, until you\n"
    "press Enter: launches made meanwhile wait, then are counted into it.\n"
    "  --root DIR  the host's root (default: the parent of this program's folder)\n"
    "  --version   the program's version and the platform it was built for\n"
    "  --help, -h  this text\n";

// Why operands name no command gatetally-names can run.
std::string names_usage_error(const std::vector<const char*>& operands) {
  // Reached only when the operands fit no command, so each check can assume the others failed: a
  // "remove" here has no ID, and a "list" or "hold" here has extra operands.
  if (operands.empty()) return "no command given (export, import, remove, list or hold)";
  const char* name = operands[0];
  if (std::strcmp(name, "remove") == 0) return "remove needs at least one ID";
  if (std::strcmp(name, "list") == 0) return "list takes no operands";
  if (std::strcmp(name, "hold") == 0) return "hold takes no operands";
  // Any other unknown name is shown through shown_text rather than printed raw.
  if (std::strcmp(name, "export") != 0 && std::strcmp(name, "import") != 0) {
    return "unknown command \"" + shown_text(name) + "\" (export, import, remove, list or hold)";
  }
  // Only export or import with the wrong count gets here: "export" alone gives "export needs a
  // FILE", "import a b" gives "import takes one FILE".
  return std::string(name) + (operands.size() < 2 ? " needs a FILE" : " takes one FILE");
}

}  // namespace

int run_names(int argc, const char* const* argv, ToolOutput& out, std::FILE* err,
              const FileOps& files, const LockOps* lock_ops) {
  const char* root = nullptr;
  const ToolOption options[] = {{"--root", &root, nullptr}};
  const ToolCommand command = {NAMES_PROGRAM, USAGE, options, sizeof options / sizeof options[0]};
  std::vector<const char*> operands;
  // Any result but TOOL_GO_ON, such as help, version or an option error, ends the run with that
  // result.
  const int started = start_command(command, argc, argv, operands, out, err);
  if (started != TOOL_GO_ON) return started;
  std::string error;
  // Each command is matched by its name and its exact operand count; these counts must stay in
  // step with names_usage_error's messages.
  const bool is_export = operands.size() == 2 && std::strcmp(operands[0], "export") == 0;
  const bool is_import = operands.size() == 2 && std::strcmp(operands[0], "import") == 0;
  const bool is_remove = operands.size() >= 2 && std::strcmp(operands[0], "remove") == 0;
  const bool is_list = operands.size() == 1 && std::strcmp(operands[0], "list") == 0;
  const bool is_hold = operands.size() == 1 && std::strcmp(operands[0], "hold") == 0;
  if (!is_export && !is_import && !is_remove && !is_list && !is_hold) {
    return report_usage_error(command, err, names_usage_error(operands).c_str());
  }
  HostPaths host;
  // A root that cannot be found is reported and returns TOOL_USAGE before any command touches
  // files.
  if (!find_host_paths(root, host, error)) {
    report_error(err, NAMES_PROGRAM, "%s", error.c_str());
    return TOOL_USAGE;
  }
  if (is_list) return list_doors(host, out, err);
  // hold reads standard input, where it waits for the Enter that ends the hold.
  if (is_hold) return hold_for_edit(host, out, stdin, err, files, lock_ops);
  if (is_remove) {
    return remove_doors(host, std::vector<const char*>(operands.begin() + 1, operands.end()), out,
                        err, files, lock_ops);
  }
  // list and export get neither files nor lock_ops; only the commands that change the statistics
  // file (hold, remove, import) are given them.
  return is_export ? export_names(host, operands[1], out, err)
                   : import_names(host, operands[1], out, err, files, lock_ops);
}
