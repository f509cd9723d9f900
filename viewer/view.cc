#include "viewer/view.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "viewer/display_file.h"

namespace {

const char* const USAGE =
    "usage: gatetally-view [--plain | --ans] FILE...\n"
    "Shows bulletin display files as the host's callers see them.\n"
    "  --plain  no colours (the default when output is not a terminal)\n"
    "  --ans    write a classic ANSI art file (code page 437) instead\n";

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

void write_out(const std::string& text, std::FILE* out) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// Lets the reader finish the page on screen before it is cleared.
void wait_for_enter(std::FILE* in, std::FILE* out) {
  std::fputs(PAGE_PROMPT, out);
  std::fflush(out);
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
  }
  std::fputc('\n', out);
}

void show_file(const char* path, const std::string& bytes, Screen& screen, std::FILE* in,
               std::FILE* out, std::FILE* err) {
  std::vector<Problem> problems;
  std::string text;
  std::size_t at = 0;
  while ((at = render_display_bytes(bytes, at, screen, text, problems)) < bytes.size()) {
    write_out(text, out);
    text.clear();
    wait_for_enter(in, out);
    screen.shown_anything = false;
  }
  finish_display_file(screen, text);
  write_out(text, out);
  std::fflush(out);
  report_problems(path, bytes, problems, err);
}

}  // namespace

int run_viewer(int argc, const char* const* argv, bool terminal, std::FILE* in, std::FILE* out,
               std::FILE* err) {
  bool plain = false;
  bool ans = false;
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
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(USAGE, out);
      return VIEW_OK;
    } else {
      std::fprintf(err, "gatetally-view: unknown option %s\n%s", arg, USAGE);
      return VIEW_USAGE;
    }
  }
  if (plain && ans) {
    std::fprintf(err, "gatetally-view: --plain and --ans cannot be combined\n%s", USAGE);
    return VIEW_USAGE;
  }
  if (paths.empty()) {
    std::fputs(USAGE, err);
    return VIEW_USAGE;
  }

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
    show_file(path, bytes, screen, in, out, err);
  }
  return status;
}
