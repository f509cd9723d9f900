// Builds broken on purpose, for the crash-state checker's self-test: the
// counter over a file-system table that is the platform's own but for one
// sound step, left out or done wrongly. Exactly one BROKEN_* is defined per
// build; nothing of this reaches a release, and nothing of it is in the
// code it tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/run.h"
#include "platform/file_ops.h"

namespace {

[[maybe_unused]] bool ends_with(const char* text, const char* tail) {
  const std::size_t n = std::strlen(text);
  const std::size_t k = std::strlen(tail);
  return n >= k && std::strcmp(text + n - k, tail) == 0;
}

[[maybe_unused]] std::string native_in(const Folder& folder, const char* name) {
  std::string path = std::string(folder.path) + "/" + name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

[[maybe_unused]] MoveResult copy_in_place(const Folder& from_folder, const char* from,
                                          const Folder& to_folder, const char* to) {
  // The target truncated and rewritten where it is.
  const std::string from_path = native_in(from_folder, from);
  const int in = open(from_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(native_in(to_folder, to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  char bytes[4096];
  ssize_t n = 0;
  while (in >= 0 && out >= 0 && (n = read(in, bytes, sizeof bytes)) > 0 &&
         write(out, bytes, static_cast<std::size_t>(n)) == n) {
  }
  const bool copied = in >= 0 && out >= 0 && n == 0;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return copied && unlink(from_path.c_str()) == 0 ? MoveResult::Moved : MoveResult::Failed;
}

[[maybe_unused]] void remove_marked_launches(const Folder& root) {
  // The launches a fold's mark names, removed before the file that counts
  // them takes its place.
  const std::string pending = native_in(root, "gatetally.pending");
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
  const int dir = open(pending.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

bool broken_sync_file(std::FILE* stream) {
#if defined(BROKEN_NO_FILE_SYNC)
  return std::fflush(stream) == 0;
#elif defined(BROKEN_FOLD_NO_MARK)
  // The mark sent to /dev/null "syncs" as a file would.
  struct stat info;
  if (fstat(fileno(stream), &info) == 0 && S_ISCHR(info.st_mode)) return std::fflush(stream) == 0;
  return sync_file(stream);
#else
  return sync_file(stream);
#endif
}

bool broken_sync_folder(const Folder& folder) {
#if defined(BROKEN_NO_DIR_SYNC)
  return folder.path[0] != '\0';
#else
  return sync_folder(folder);
#endif
}

MoveResult broken_rename_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                            const char* to) {
#if defined(BROKEN_SAVE_IN_PLACE)
  if (std::strcmp(to, "gatetally.csv") == 0) return copy_in_place(from_folder, from, to_folder, to);
#elif defined(BROKEN_FOLD_REMOVES_EARLY)
  if (std::strcmp(to, "gatetally.csv") == 0) remove_marked_launches(to_folder);
#endif
  return rename_in(from_folder, from, to_folder, to);
}

std::FILE* broken_create_in(const Folder& folder, const char* name) {
#if defined(BROKEN_FOLD_NO_MARK)
  // No record of the fold: the mark's bytes go nowhere.
  if (std::strcmp(name, "fold.mark") == 0) return std::fopen("/dev/null", "wb");
#endif
  return create_in(folder, name);
}

FileOps broken_ops() {
  FileOps ops = platform_file_ops();
  ops.sync_file = broken_sync_file;
  ops.sync_folder = broken_sync_folder;
  ops.rename_in = broken_rename_in;
  ops.create_in = broken_create_in;
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  static const FileOps ops = broken_ops();
  return run(argc, argv, ops);
}
