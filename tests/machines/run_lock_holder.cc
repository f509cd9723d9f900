// Test helper: takes the whole run lock (the lock file and its owner file)
// as gatetally does, creates READY_PATH once it holds it, holds it until
// RELEASE_PATH appears (two minutes at most), then writes "ours" or "not
// ours" to the ready file, as run_lock_still_ours finds the lock before a
// save, and releases it. Exit status 3 when the lock was not had.
//   run_lock_holder LOCK_PATH READY_PATH RELEASE_PATH
// Paths are native; the lock's is turned into the program's own form.

#include <cstdio>
#include <cstring>

#include "host/run_lock.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  char lock_path[PATH_CAP];
  if (!from_native_path(argv[1], lock_path)) return 2;
  RunLock lock = acquire_run_lock(lock_path, lock_ops_of(platform_file_ops()));
  if (!lock.held) return 3;
  if (!write_whole_file(argv[2], "", 0)) return 4;
  for (int waited_ms = 0; waited_ms < 120000; waited_ms += 10) {
    std::FILE* release = open_file(argv[3], "rb");
    if (release != nullptr) {
      std::fclose(release);
      break;
    }
    sleep_ms(10);
  }
  const char* verdict = run_lock_still_ours(lock) ? "ours" : "not ours";
  write_whole_file(argv[2], verdict, std::strlen(verdict));
  release_run_lock(lock);
  return 0;
}
