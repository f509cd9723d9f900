// Test helper: takes the run lock on a lock file the way gatetally does,
// reports that it holds it by creating a ready file, holds it for a while,
// then releases it.
//   lock_holder LOCK_PATH HOLD_MS READY_PATH

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  LockFile lock;
  bool held = false;
  for (int i = 0; i < 600 && !held; ++i) {
    held = try_lock_file(argv[1], &lock);
    if (!held) sleep_ms(10);
  }
  if (!held) return 3;
  std::FILE* ready = open_file(argv[3], "wb");
  if (ready != nullptr) std::fclose(ready);
  sleep_ms(std::atoi(argv[2]));
  unlock_file(lock);
  return 0;
}
