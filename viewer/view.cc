#include "viewer/view.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "viewer/display_file.h"
#include "viewer/html_page.h"

namespace {

const char* const USAGE =
    "usage: gatetally-view [--plain | --ans | --html] FILE...\n"
    "Shows bulletin display files as the host's callers see them.\n"
    "  --plain  no colours (the default when output is not a terminal)\n"
    "  --ans    write a classic ANSI art file (code page 437) instead\n"
    "  --html   write one web page that shows every file, for a web site\n";

const char* const PAGE_PROMPT = "[Enter: next page]";

// Reads the whole file into bytes. False, with a message on err, when it
// cannot be opened or read.
bool read_display_file(const char* path, std::string& bytes, std::FILE* err) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(err, "open(%s): %s\n", path, std::strerror(errno));
    return false;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    std::fprintf(err, "read(%s): %s\n", path, std::strerror(error));
    return false;
  }
  return true;
}

void report_problems(const char* path, const std::string& bytes,
                     const std::vector<Problem>& problems, std::FILE* err) {
  const std::size_t listed =
      problems.size() < MAX_PROBLEMS_LISTED ? problems.size() : MAX_PROBLEMS_LISTED;
  for (std::size_t i = 0; i < listed; ++i) {
    std::fprintf(err, "show(%s): offset %zu: %s; shown as written\n", path, problems[i].offset,
                 describe_problem(bytes, problems[i]).c_str());
  }
  if (problems.size() > listed) {
    std::fprintf(err, "show(%s): %zu more like these\n", path, problems.size() - listed);
  }
}

// Writes and flushes text, so that a full disk or a closed pipe is seen
// here and not lost at exit. False, with a message on err, on failure.
bool write_out(const std::string& text, std::FILE* out, std::FILE* err) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
    return true;
  }
  std::fprintf(err, "write(standard output): %s\n", std::strerror(errno != 0 ? errno : EIO));
  return false;
}

// Lets the reader finish the page on screen before it is cleared.
bool wait_for_enter(std::FILE* in, std::FILE* out, std::FILE* err) {
  if (!write_out(PAGE_PROMPT, out, err)) return false;
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
  }
  return write_out("\n", out, err);
}

// False when the output failed; problems in the file are only reported.
bool show_file(const char* path, const std::string& bytes, Screen& screen, std::FILE* in,
               std::FILE* out, std::FILE* err) {
  std::vector<Problem> problems;
  std::string text;
  std::size_t at = 0;
  while ((at = render_display_bytes(bytes, at, screen, text, problems)) < bytes.size()) {
    if (!write_out(text, out, err)) return false;
    text.clear();
    if (!wait_for_enter(in, out, err)) return false;
    screen.shown_anything = false;
  }
  finish_display_file(screen, text);
  if (!write_out(text, out, err)) return false;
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
int write_html_page(const std::vector<const char*>& paths, std::FILE* out, std::FILE* err) {
  int status = VIEW_OK;
  std::string title;
  std::string grids;
  for (const char* path : paths) {
    std::string bytes;
    if (!read_display_file(path, bytes, err)) {
      status = VIEW_UNREADABLE;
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
  if (!write_out(html_page_start(title) + grids + html_page_end(), out, err)) {
    return VIEW_OUTPUT_FAILED;
  }
  return status;
}

}  // namespace

int run_viewer(int argc, const char* const* argv, bool terminal, std::FILE* in, std::FILE* out,
               std::FILE* err) {
  bool plain = false;
  bool ans = false;
  bool html = false;
  std::vector<const char*> paths;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      paths.push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (std::strcmp(arg, "--plain") == 0) {
      plain = true;
    } else if (std::strcmp(arg, "--ans") == 0) {
      ans = true;
    } else if (std::strcmp(arg, "--html") == 0) {
      html = true;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      return write_out(USAGE, out, err) ? VIEW_OK : VIEW_OUTPUT_FAILED;
    } else {
      std::fprintf(err, "gatetally-view: unknown option %s\n%s", arg, USAGE);
      return VIEW_USAGE;
    }
  }
  if (plain + ans + html > 1) {
    std::fprintf(err, "gatetally-view: only one of --plain, --ans and --html can be given\n%s",
                 USAGE);
    return VIEW_USAGE;
  }
  if (paths.empty()) {
    std::fputs(USAGE, err);
    return VIEW_USAGE;
  }
  if (html) return write_html_page(paths, out, err);

  Screen screen;
  screen.terminal = terminal && !ans;
  screen.mode = ans ? ViewMode::Ans : (terminal && !plain) ? ViewMode::Colour : ViewMode::Plain;
  int status = VIEW_OK;
  for (const char* path : paths) {
    std::string bytes;
    if (!read_display_file(path, bytes, err)) {
      status = VIEW_UNREADABLE;
      continue;
    }
    if (!show_file(path, bytes, screen, in, out, err)) return VIEW_OUTPUT_FAILED;
  }
  return status;
}
