// The library's own work without the disk: loading and saving a table of
// 2000 doors, with every file in memory (/dev/shm when there is one, where
// a sync costs nothing), so a change in the code itself shows apart from
// I/O.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/host_gen.h"
#include "store/door_table.h"
#include "store/stats_file.h"

namespace {

// A directory in memory for the files of these benchmarks, removed at exit.
class MemoryDir {
 public:
  MemoryDir() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/gatetally-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    path_ = pattern;
  }
  ~MemoryDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Its path with backslashes, as gatetally names every file.
  std::string path() const {
    std::string native = path_;
    for (char& c : native) {
      if (c == '/') c = '\\';
    }
    return native;
  }
  std::string native() const { return path_; }

 private:
  std::string path_;
};

MemoryDir& memory_dir() {
  static MemoryDir dir;
  return dir;
}

DoorTable table;

void BM_load_table_2000(benchmark::State& state) {
  const std::string csv = generate_stats_csv(MAX_DOORS);
  if (!write_file(memory_dir().native() + "/gatetally.csv", csv)) std::abort();
  const std::string path = memory_dir().path() + "\\gatetally.csv";
  for (auto _ : state) {
    load_table(path.c_str(), table);
    benchmark::DoNotOptimize(table.count);
  }
  if (table.count != MAX_DOORS) state.SkipWithError("the table did not load whole");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_load_table_2000);

void BM_save_table_2000(benchmark::State& state) {
  const std::string csv = generate_stats_csv(MAX_DOORS);
  if (!write_file(memory_dir().native() + "/gatetally.csv", csv)) std::abort();
  const std::string path = memory_dir().path() + "\\gatetally.csv";
  load_table(path.c_str(), table);
  for (auto _ : state) {
    benchmark::DoNotOptimize(save_table(path.c_str(), table, true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_save_table_2000);

void BM_load_count_save_2000(benchmark::State& state) {
  const std::string csv = generate_stats_csv(MAX_DOORS);
  const std::string path = memory_dir().path() + "\\gatetally.csv";
  const std::string id = generated_door_id(MAX_DOORS / 2);
  for (auto _ : state) {
    state.PauseTiming();
    if (!write_file(memory_dir().native() + "/gatetally.csv", csv)) std::abort();
    state.ResumeTiming();
    load_table(path.c_str(), table);
    record_launch(table, id.c_str(), "2026-12-16 23:59:59");
    benchmark::DoNotOptimize(save_table(path.c_str(), table, true));
  }
}
BENCHMARK(BM_load_count_save_2000);

}  // namespace

BENCHMARK_MAIN();
