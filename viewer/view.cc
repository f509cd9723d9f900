#include "viewer/view.h"

#include <string>
#include <vector>

#include "viewer/display_file.h"
#include "viewer/html_page.h"

namespace {

const char* const PROGRAM = "gatetally-view";

const char* const USAGE =
    "usage: gatetally-view [--plain | --ans | --html] FILE...\n"
    "Shows bulletin display files as the host's callers see them.\n"
    "  --plain  no colours (the default when output is not a terminal)\n"
    "  --ans    write a classic ANSI art file (code page 437) instead\n"
    "  --html   write one web page that shows every file, for a web site\n"
    "  --version  the program's version and the platform it was built for\n"
    "  --help, -h  this text\n";

const char* const PAGE_PROMPT = "[Enter: next page]";

// Reads the whole file into bytes. False, with the reason on err, when it
// cannot be opened or read.
bool read_display_file(const char* path, std::string& bytes, std::FILE* err) {
  std::string error;
  if (read_whole_file(path, bytes, error)) return true;
  report_error(err, PROGRAM, "%s", error.c_str());
  return false;
}

void report_problems(const char* path, const std::string& bytes,
                     const std::vector<Problem>& problems, std::FILE* err) {
  const std::size_t listed =
      problems.size() < MAX_PROBLEMS_LISTED ? problems.size() : MAX_PROBLEMS_LISTED;
  for (std::size_t i = 0; i < listed; ++i) {
    report_error(err, PROGRAM, "show(%s): offset %zu: %s; shown as written", path,
                 problems[i].offset, describe_problem(bytes, problems[i]).c_str());
  }
  if (problems.size() > listed) {
    report_error(err, PROGRAM, "show(%s): %zu more like these", path, problems.size() - listed);
  }
}

// Writes and flushes text, so that the reader sees it before being asked
// for Enter, and a full disk stops the run at once. False when the output
// has failed.
bool write_out(const std::string& text, ToolOutput& out) {
  write_output(out, text.data(), text.size());
  return flush_output(out);
}

// Lets the reader finish the page on screen before it is cleared.
bool wait_for_enter(std::FILE* in, ToolOutput& out) {
  if (!write_out(PAGE_PROMPT, out)) return false;
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
  }
  return write_out("\n", out);
}

// False when the output failed; problems in the file are only reported.
bool show_file(const char* path, const std::string& bytes, Screen& screen, std::FILE* in,
               ToolOutput& out, std::FILE* err) {
  std::vector<Problem> problems;
  std::string text;
  std::size_t at = 0;
  while ((at = render_display_bytes(bytes, at, screen, text, problems)) < bytes.size()) {
    if (!write_out(text, out)) return false;
    text.clear();
    if (!wait_for_enter(in, out)) return false;
    screen.shown_anything = false;
  }
  finish_display_file(screen, text);
  if (!write_out(text, out)) return false;
  report_problems(path, bytes, problems, err);
  return true;
}

std::string render_whole_file(const std::string& bytes, ViewMode mode,
                              std::vector<Problem>& problems) {
  Screen screen;
  screen.mode = mode;
  std::string text;
  render_display_bytes(bytes, 0, screen, text, problems);
  finish_display_file(screen, text);
  return text;
}

// One page for all the files: each readable file on a grid of its own,
// titled after the first file shown. Nothing is written when no file
// could be read.
int write_html_page(const std::vector<const char*>& paths, ToolOutput& out, std::FILE* err) {
  int status = TOOL_OK;
  std::string title;
  std::string grids;
  for (const char* path : paths) {
    std::string bytes;
    if (!read_display_file(path, bytes, err)) {
      status = TOOL_PROBLEM;
      continue;
    }
    std::vector<Problem> ignored;
    const std::string plain = render_whole_file(bytes, ViewMode::Plain, ignored);
    if (grids.empty()) title = page_title(plain);
    std::vector<Problem> problems;
    grids += html_grid_start(grid_columns(plain));
    grids += render_whole_file(bytes, ViewMode::Html, problems);
    grids += html_grid_end();
    report_problems(path, bytes, problems, err);
  }
  if (grids.empty()) return status;
  if (!write_out(html_page_start(title) + grids + html_page_end(), out)) return TOOL_PROBLEM;
  return status;
}

}  // namespace

int run_viewer(int argc, const char* const* argv, bool terminal, std::FILE* in, ToolOutput& out,
               std::FILE* err) {
  bool plain = false;
  bool ans = false;
  bool html = false;
  const ToolOption options[] = {
      {"--plain", nullptr, &plain}, {"--ans", nullptr, &ans}, {"--html", nullptr, &html}};
  const ToolCommand command = {PROGRAM, USAGE, options, sizeof options / sizeof options[0]};
  std::vector<const char*> paths;
  const int started = start_command(command, argc, argv, paths, out, err);
  if (started != TOOL_GO_ON) return started;
  if (plain + ans + html > 1) {
    return report_usage_error(command, err, "only one of --plain, --ans and --html can be given");
  }
  if (paths.empty()) return report_usage_error(command, err, "no FILE given");
  if (html) return write_html_page(paths, out, err);

  Screen screen;
  screen.terminal = terminal && !ans;
  screen.mode = ans ? ViewMode::Ans : (terminal && !plain) ? ViewMode::Colour : ViewMode::Plain;
  int status = TOOL_OK;
  for (const char* path : paths) {
    std::string bytes;
    if (!read_display_file(path, bytes, err)) {
      status = TOOL_PROBLEM;
      continue;
    }
    if (!show_file(path, bytes, screen, in, out, err)) return TOOL_PROBLEM;
  }
  return status;
}
