// The four bulletins of a 2000-door table rendered into files in memory:
// ranking once, then the wide and the narrow layout in both languages, as
// one theme of each language gets them in a run.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/library_bench.h"
#include "bulletins/narrow_bulletin.h"
#include "bulletins/ranking.h"
#include "bulletins/wide_bulletin.h"
#include "store/stats_file.h"

namespace {

DoorTable table;
RankedList ranked;

void load_generated_table() {
  const std::string path = write_memory_file("gatetally.csv", generate_stats_csv(MAX_DOORS));
  load_table(bench_disk(), path.c_str(), table);
}

void BM_rank_2000(benchmark::State& state) {
  load_generated_table();
  for (auto _ : state) {
    rank_doors(table, ranked);
    benchmark::DoNotOptimize(ranked.total_launches);
  }
}
BENCHMARK(BM_rank_2000);

void BM_four_bulletins_2000(benchmark::State& state) {
  load_generated_table();
  rank_doors(table, ranked);
  const int shown = ranked.length < WIDE_ROWS ? ranked.length : WIDE_ROWS;
  const std::string wide = memory_file_path("gatetally.ans");
  const std::string narrow = memory_file_path("gatetally.c40.ans");
  for (auto _ : state) {
    for (const Language language : {Language::English, Language::Spanish}) {
      write_wide_bulletin(wide.c_str(), language, table, ranked, shown);
      write_narrow_bulletin(narrow.c_str(), language, table, ranked);
    }
  }
}
BENCHMARK(BM_four_bulletins_2000);

}  // namespace
