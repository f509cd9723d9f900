/*
 * Gives the tools one output path that keeps the first failure instead of losing it. write_output
 * and print_output feed a ToolOutput, flush_output pushes it out, and close_output reports the
 * kept errno once. On a console the bytes gather in pending and reach the ConsoleWriter in whole
 * UTF-8 sequences; otherwise they go to the FILE stream. start_command and parse_options sort argv
 * before a tool runs.
 */
#include "tools/tool_io.h"

#include <cerrno>
#include <cstring>

#include "common/cp437.h"
#include "gatetally_version.h"
#include "platform/platform.h"

namespace {

// Larger than a screen of bulletin text, so that a page reaches the console
// in one write.
constexpr std::size_t CONSOLE_BUFFER_BYTES = 64 * 1024;

// The length of text without a UTF-8 sequence cut off at its end (a lead
// byte followed by fewer continuation bytes than it announces).
std::size_t whole_utf8_length(const std::string& text) {
  // Walks back over at most three continuation bytes to the last lead byte. Example: text ending
  // E2 82, where back=1 is a continuation and back=2 finds E2, so length 3 > 2 and n-2 is
  // returned, leaving those two bytes to wait.
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

// A console shows the two parts of a sequence split over two writes as two
// wrong characters, so a cut sequence waits for its rest unless nothing
// more will come.
void write_pending(ToolOutput& out, bool to_the_end) {
  const std::size_t n = to_the_end ? out.pending.size() : whole_utf8_length(out.pending);
  if (n == 0) return;
  // Cleared so the errno kept belongs to this write; if it stays 0, close_output says "write
  // failed".
  errno = 0;
  if (!out.console(out.pending.data(), n) && !out.failed) {
    out.failed = true;
    out.error = errno;
  }
  // The bytes are dropped even when the write failed, so pending does not grow on a failing
  // console.
  out.pending.erase(0, n);
}

}  // namespace

ToolOutput tool_output(std::FILE* stream, const char* name) {
  // Not failed, errno 0, no console writer, nothing pending, nothing done.
  return ToolOutput{stream, name, false, 0, nullptr, std::string(), std::string()};
}

ToolOutput standard_output() {
  ToolOutput out = tool_output(stdout, "standard output");
  // Without a console writer, write_output uses fwrite on stdout.
  if (output_needs_console_writes()) out.console = write_console;
  return out;
}

void write_output(ToolOutput& out, const char* bytes, std::size_t n) {
  if (n == 0) return;
  if (out.console != nullptr) {
    out.pending.append(bytes, n);
    // Text reaches the console only once 64 KiB has gathered, or at a flush or close.
    if (out.pending.size() >= CONSOLE_BUFFER_BYTES) write_pending(out, false);
    return;
  }
  errno = 0;
  // Only the first failure is kept; later writes still run but leave out.error alone.
  if (std::fwrite(bytes, 1, n, out.stream) != n && !out.failed) {
    out.failed = true;
    out.error = errno;
  }
}

void print_output(ToolOutput& out, const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  // vsnprintf returns the full length even when it truncates, so n tells whether a second pass is
  // needed; args is used up here, hence the copy in again.
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    write_output(out, small, static_cast<std::size_t>(n));
  } else {
    // The extra byte holds the NUL vsnprintf writes; only n bytes are passed on.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), format, again);
    write_output(out, big.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
}

bool flush_output(ToolOutput& out) {
  // false keeps a cut UTF-8 tail pending for a later write.
  if (out.console != nullptr) write_pending(out, false);
  // A full disk often shows only at the flush or the close; the first
  // failure is the one worth naming.
  errno = 0;
  if (std::fflush(out.stream) != 0 && !out.failed) {
    out.failed = true;
    out.error = errno;
  }
  // ferror reports an error the stream recorded even when fflush itself returned 0.
  if (std::ferror(out.stream) != 0 && !out.failed) {
    out.failed = true;
    out.error = errno;
  }
  return !out.failed;
}

bool close_output(ToolOutput& out, const char* program, std::FILE* err) {
  // true sends any cut tail as well, since no more text will come to complete it.
  if (out.console != nullptr) write_pending(out, true);
  flush_output(out);
  errno = 0;
  if (std::fclose(out.stream) != 0 && !out.failed) {
    out.failed = true;
    out.error = errno;
  }
  if (out.failed) {
    report_error(err, program, "write(%s): %s%s%s", out.name,
                 out.error != 0 ? error_text(out.error) : "write failed",
                 out.done.empty() ? "" : "; ", out.done.c_str());
  }
  return !out.failed;
}

void report_error(std::FILE* err, const char* program, const char* format, ...) {
  std::fprintf(err, "%s: ", program);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(err, format, args);
  va_end(args);
  std::fputc('\n', err);
}

std::string shown_text(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    std::uint32_t cp = 0;
    // On a failed decode each byte from start to at is shown as its glyph, one by one.
    if (!decode_utf8(text, &at, &cp)) {
      for (std::size_t k = start; k < at; ++k) {
        append_cp437_glyph(static_cast<unsigned char>(text[k]), out);
      }
    } else if (cp < 0x20 || cp == 0x7F) {
      append_cp437_glyph(static_cast<unsigned char>(cp), out);
    } else {
      out.append(text, start, at - start);
    }
  }
  return out;
}

const char* error_text(int error) { return std::strerror(error); }

bool parse_options(int argc, const char* const* argv, const ToolOption* options,
                   std::size_t option_count, std::vector<const char*>& operands,
                   std::string& error) {
  // Kept per entry in options, so "--root a --root=b" is refused as given twice.
  std::vector<bool> seen(option_count, false);
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" or an argument not starting with '-' is an operand; after "--" every argument is.
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      operands.push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_done = true;
      continue;
    }
    const char* equals = std::strchr(arg, '=');
    // Only the part before '=' is matched, so "--root=DIR" finds "--root"; comparing lengths first
    // stops "--ro" from matching it.
    const std::size_t name_length =
        equals != nullptr ? static_cast<std::size_t>(equals - arg) : std::strlen(arg);
    std::size_t k = 0;
    while (k < option_count && !(std::strlen(options[k].name) == name_length &&
                                 std::strncmp(options[k].name, arg, name_length) == 0)) {
      ++k;
    }
    if (k == option_count) {
      error = std::string("unknown option ") + std::string(arg, name_length);
      return false;
    }
    if (seen[k]) {
      error = std::string(options[k].name) + " given twice";
      return false;
    }
    seen[k] = true;
    if (options[k].value == nullptr) {
      if (equals != nullptr) {
        error = std::string(options[k].name) + " takes no value";
        return false;
      }
      *options[k].flag = true;
    } else if (equals != nullptr) {
      *options[k].value = equals + 1;
    } else if (i + 1 < argc) {
      *options[k].value = argv[++i];
    } else {
      // Reached only when a value option is the last argument.
      error = std::string(options[k].name) + " needs a value";
      return false;
    }
  }
  return true;
}

int start_command(const ToolCommand& command, int argc, const char* const* argv,
                  std::vector<const char*>& operands, ToolOutput& out, std::FILE* err) {
  // --version answers alone, whatever else the command line holds, as
  // --help does; after "--" it is an operand.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      print_output(out, "%s %s\n", command.program, GATETALLY_VERSION_TEXT);
      return TOOL_OK;
    }
  }
  bool help = false;
  // Copied so HELP_FLAGS can be added without touching the caller's table; each help flag is its
  // own entry setting the same bool, so "--help -h" is accepted.
  std::vector<ToolOption> options(command.options, command.options + command.option_count);
  for (const char* flag : HELP_FLAGS) options.push_back({flag, nullptr, &help});
  std::string error;
  if (!parse_options(argc, argv, options.data(), options.size(), operands, error)) {
    return report_usage_error(command, err, error.c_str());
  }
  if (help) {
    print_output(out, "%s", command.usage);
    return TOOL_OK;
  }
  return TOOL_GO_ON;
}

int report_usage_error(const ToolCommand& command, std::FILE* err, const char* message) {
  report_error(err, command.program, "%s", message);
  std::fputs(command.usage, err);
  return TOOL_USAGE;
}

bool read_whole_file(const char* path, std::string& bytes, std::string& error, bool* missing) {
  if (missing != nullptr) *missing = false;
  errno = 0;
  std::FILE* file = open_user_file(path, "rb");
  if (file == nullptr) {
    // Saved at once, since building the message could change errno; only ENOENT sets *missing.
    const int open_error = errno;
    if (missing != nullptr) *missing = (open_error == ENOENT);
    error = std::string("open(") + path + "): " + error_text(open_error);
    return false;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  // The read loop stops at end of file and on error alike; ferror tells which.
  const bool failed = std::ferror(file) != 0;
  // Taken before fclose, which may change errno.
  const int read_error = errno;
  std::fclose(file);
  // bytes is appended to, never cleared, and keeps what was read before the error.
  if (failed) {
    error = std::string("read(") + path + "): " + error_text(read_error);
    return false;
  }
  return true;
}
