// The library's own work without the disk: loading and saving a table of
// 2000 doors with every file in memory, so that a change in the code itself
// shows apart from I/O. The bulletins' benchmarks are in
// library_bench_bulletins.cc.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/library_bench.h"
#include "store/door_table.h"
#include "store/stats_file.h"

namespace {

// The directory in memory, removed at exit.
class MemoryDir {
 public:
  // Prefers /dev/shm when it is writable, else $TMPDIR, else /tmp. mkdtemp fills in the XXXXXX in
  // place, which is why the string's own buffer is passed. A failure aborts, because no benchmark
  // can run without the directory.
  MemoryDir() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/gatetally-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    path_ = pattern;
  }
  ~MemoryDir() {
    // The error_code overload keeps a failed removal from throwing during exit.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& memory_dir() {
  // Created on first use and destroyed at program exit, and its destructor removes the directory.
  static MemoryDir dir;
  return dir.path();
}

}  // namespace

Disk& bench_disk() {
  static Disk disk = disk_over(platform_file_ops());
  return disk;
}

std::string memory_file_path(const std::string& name) {
  std::string path = memory_dir() + "/" + name;
  // Every slash becomes a backslash, the directory's included, so "/tmp/x/a.csv" is returned as
  // "\tmp\x\a.csv" for the library's calls. write_memory_file writes through the slash form.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string write_memory_file(const std::string& name, const std::string& bytes) {
  if (!write_file(memory_dir() + "/" + name, bytes)) std::abort();
  return memory_file_path(name);
}

namespace {

// Shared by every benchmark in this file, and each one loads it before use.
DoorTable table;

void BM_load_table_2000(benchmark::State& state) {
  const std::string csv = generate_stats_csv(MAX_DOORS);
  const std::string path = write_memory_file("gatetally.csv", csv);
  for (auto _ : state) {
    load_table(bench_disk(), path.c_str(), table);
    benchmark::DoNotOptimize(table.count);
  }
  // Checked after the timed loop, so a short load marks the run as failed instead of reporting a
  // speed.
  if (table.count != MAX_DOORS) state.SkipWithError("the table did not load whole");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_load_table_2000);

void BM_save_table_2000(benchmark::State& state) {
  const std::string csv = generate_stats_csv(MAX_DOORS);
  const std::string path = write_memory_file("gatetally.csv", csv);
  // Loaded once; each iteration then saves the same table over the same file.
  load_table(bench_disk(), path.c_str(), table);
  for (auto _ : state) {
    benchmark::DoNotOptimize(save_table(bench_disk(), path.c_str(), table));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_save_table_2000);

void BM_load_count_save_2000(benchmark::State& state) {
  const std::string csv = generate_stats_csv(MAX_DOORS);
  const std::string path = memory_file_path("gatetally.csv");
  // A door from the middle of the generated table, so the id is one the table was generated with.
  const std::string id = generated_door_id(MAX_DOORS / 2);
  for (auto _ : state) {
    // The rewrite is untimed, and it restores the generated counts, so each iteration counts one
    // launch from the same starting table rather than from the previous save.
    state.PauseTiming();
    write_memory_file("gatetally.csv", csv);
    state.ResumeTiming();
    load_table(bench_disk(), path.c_str(), table);
    record_launch(table, id.c_str(), "2026-12-16 23:59:59");
    benchmark::DoNotOptimize(save_table(bench_disk(), path.c_str(), table));
  }
}
BENCHMARK(BM_load_count_save_2000);

}  // namespace

BENCHMARK_MAIN();
