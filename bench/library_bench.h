// What the in-process benchmarks share: files in a directory in memory.
#pragma once

#include <string>

#include "bench/host_gen.h"
#include "store/disk.h"

// The platform's own file-system calls, as a run makes them.
Disk& bench_disk();

// The path, with backslashes as gatetally names files, of name in a
// directory in memory (/dev/shm when there is one, where a sync costs
// nothing) that is removed when the benchmarks end.
std::string memory_file_path(const std::string& name);

// Writes bytes to name in that directory and returns its path as above.
std::string write_memory_file(const std::string& name, const std::string& bytes);
