// The platform's own file-system calls, as a run makes them, for tests
// that call the store's functions directly.
#pragma once

#include "platform/file_ops.h"
#include "store/disk.h"

// One disk state for the whole test program: the platform's calls do not
// fail in these tests, so nothing sticks to it.
inline Disk& platform_disk() {
  static Disk disk = disk_over(platform_file_ops());
  return disk;
}
