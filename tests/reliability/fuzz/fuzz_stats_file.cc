// Fuzz target for the statistics file: any bytes a person or a crash can
// leave as gatetally.csv are loaded, saved and loaded again. Nothing may
// crash, the second load must give the same table as the first, and a
// second save must write the same bytes as the first.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "store/stats_file.h"
#include "tests/support/platform_disk.h"

namespace {

DoorTable first;
DoorTable second;
std::string stats_path;

std::string read_all(const std::string& path) {
  std::string bytes;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
  std::fclose(in);
  return bytes;
}

bool write_all(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

bool same_record(const DoorRecord& a, const DoorRecord& b) {
  return std::strcmp(a.id, b.id) == 0 && std::strcmp(a.name, b.name) == 0 &&
         std::strcmp(a.name_es, b.name_es) == 0 && a.launches == b.launches &&
         std::strcmp(a.first_launch, b.first_launch) == 0 &&
         std::strcmp(a.last_launch, b.last_launch) == 0;
}

[[noreturn]] void fail(const char* what, int index) {
  std::fprintf(stderr, "round trip broken: %s (record %d)\n", what, index);
  std::abort();
}

void remove_dir() {
  unlink(stats_path.c_str());
  unlink((stats_path + ".tmp").c_str());
  rmdir(stats_path.substr(0, stats_path.rfind('/')).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the machine has it: every input is written, synced
  // and renamed.
  std::string dir = (access("/dev/shm", W_OK) == 0) ? "/dev/shm" : "/tmp";
  dir += "/gatetally-fuzz-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  stats_path = dir + "/gatetally.csv";
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!write_all(stats_path, data, size)) std::abort();
  if (load_table(platform_disk(), stats_path.c_str(), first) == LoadResult::Unknown) {
    // A file that cannot be read as a table is never replaced by one.
    if (save_table(platform_disk(), stats_path.c_str(), first)) fail("unknown file replaced", -1);
    if (read_all(stats_path) != std::string(reinterpret_cast<const char*>(data), size)) {
      fail("unknown file changed", -1);
    }
    return 0;
  }
  if (!save_table(platform_disk(), stats_path.c_str(), first)) fail("first save failed", -1);
  const std::string saved = read_all(stats_path);

  load_table(platform_disk(), stats_path.c_str(), second);
  if (second.count != first.count) fail("record count differs", second.count);
  for (int i = 0; i < first.count; ++i) {
    if (first.records[i].id[0] == '\0') fail("empty id loaded", i);
    if (!same_record(first.records[i], second.records[i])) fail("record differs", i);
  }
  if (!save_table(platform_disk(), stats_path.c_str(), second)) fail("second save failed", -1);
  if (read_all(stats_path) != saved) fail("second save wrote other bytes", -1);
  return 0;
}
