// Test helper: takes the run lock on a lock file the way gatetally does,
// reports that it holds it by creating a ready file, holds it until the
// release file appears or HOLD_MS milliseconds have passed, then releases it.
//   lock_holder LOCK_PATH HOLD_MS READY_PATH [RELEASE_PATH]

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace {

const int POLL_MS = 10;

bool file_exists(const char* path) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  LockFile lock;
  bool held = false;
  for (int i = 0; i < 600 && !held; ++i) {
    held = try_lock_file(argv[1], &lock);
    if (!held) sleep_ms(POLL_MS);
  }
  if (!held) return 3;
  std::FILE* ready = open_file(argv[3], "wb");
  if (ready != nullptr) std::fclose(ready);
  const char* release = argc > 4 ? argv[4] : nullptr;
  for (int waited = 0; waited < std::atoi(argv[2]); waited += POLL_MS) {
    if (release != nullptr && file_exists(release)) break;
    sleep_ms(POLL_MS);
  }
  unlock_file(lock);
  return 0;
}
