// Builds broken on purpose, for the crash-state checker's self-test: the
// program's own library, linked with its calls to fsync, rename and open
// routed here (-Wl,--wrap), where one sound step is left out or done
// wrongly. Exactly one BROKEN_* is defined per build; nothing of this
// reaches a release.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __real_open(const char* path, int flags, ...);
}

namespace {

[[maybe_unused]] bool ends_with(const char* text, const char* tail) {
  const std::size_t n = std::strlen(text);
  const std::size_t k = std::strlen(tail);
  return n >= k && std::strcmp(text + n - k, tail) == 0;
}

[[maybe_unused]] bool is_kind(int fd, mode_t kind) {
  struct stat info;
  return fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

[[maybe_unused]] int copy_in_place(const char* from, const char* to) {
  // The target truncated and rewritten where it is.
  const int in = __real_open(from, O_RDONLY | O_CLOEXEC);
  const int out = __real_open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  char bytes[4096];
  ssize_t n = 0;
  while (in >= 0 && out >= 0 && (n = read(in, bytes, sizeof bytes)) > 0 &&
         write(out, bytes, static_cast<std::size_t>(n)) == n) {
  }
  const bool copied = in >= 0 && out >= 0 && n == 0;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return copied && unlink(from) == 0 ? 0 : -1;
}

[[maybe_unused]] void remove_marked_launches(const char* stats) {
  // The launches a fold's mark names, removed before the file that counts
  // them takes its place.
  const std::string root(stats, std::strlen(stats) - std::strlen("/gatetally.csv"));
  const std::string pending = root + "/gatetally.pending";
  std::FILE* mark = std::fopen((pending + "/fold.mark").c_str(), "rb");
  if (mark == nullptr) return;
  char line[256];
  bool first = true;
  while (std::fgets(line, sizeof line, mark) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    if (!first && std::strncmp(line, "end ", 4) != 0) unlink((pending + "/" + line).c_str());
    first = false;
  }
  std::fclose(mark);
  const int dir = __real_open(pending.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    __real_fsync(dir);
    close(dir);
  }
}

}  // namespace

extern "C" int __wrap_fsync(int fd) {
#if defined(BROKEN_NO_FILE_SYNC)
  if (is_kind(fd, S_IFREG)) return 0;
#elif defined(BROKEN_NO_DIR_SYNC)
  if (is_kind(fd, S_IFDIR)) return 0;
#elif defined(BROKEN_FOLD_NO_MARK)
  if (is_kind(fd, S_IFCHR)) return 0;  // the mark, sent to /dev/null
#endif
  return __real_fsync(fd);
}

extern "C" int __wrap_rename(const char* from, const char* to) {
#if defined(BROKEN_SAVE_IN_PLACE)
  if (ends_with(to, "/gatetally.csv")) return copy_in_place(from, to);
#elif defined(BROKEN_FOLD_REMOVES_EARLY)
  if (ends_with(to, "/gatetally.csv")) remove_marked_launches(to);
#endif
  return __real_rename(from, to);
}

extern "C" int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
#if defined(BROKEN_FOLD_NO_MARK)
  // No record of the fold: the mark's bytes go nowhere.
  if ((flags & O_CREAT) != 0 && ends_with(path, "/fold.mark")) {
    return __real_open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
#endif
  return __real_open(path, flags, mode);
}
