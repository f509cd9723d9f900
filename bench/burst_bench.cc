// Bursts: K counting runs released at the same moment on one host, each
// program's burst in turn.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/host_gen.h"
#include "bench/process_bench.h"
#include "bench/process_common.h"

namespace {

struct BurstSamples {
  std::vector<double> wall_ms;
  std::vector<double> caller_ms;
  long made = 0;
  long long counted = 0;
  long pending = 0;
};

// k runs of program, forked beforehand and held at a pipe until they are
// all there; closing the pipe releases them at once. Each caller's time
// runs from the release to the moment its exit is collected.
void time_burst(const Host& host, const std::string& program, int k, long long launches_before,
                BurstSamples& samples) {
  restore(host);
  clear_leftovers(host);
  std::vector<std::string> ids;
  for (int i = 0; i < k; ++i) ids.push_back(counted_id(host, i));
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) fail("cannot make a pipe");
  for (int i = 0; i < k; ++i) {
    const pid_t pid = fork();
    if (pid < 0) fail("cannot fork");
    if (pid == 0) {
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) > 0) {
      }
      const char* argv[] = {program.c_str(), ids[static_cast<std::size_t>(i)].c_str(), nullptr};
      execv(program.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
  }
  close(gate[0]);
  const double released = now_ms();
  close(gate[1]);
  double last = released;
  for (int i = 0; i < k; ++i) {
    int status = 0;
    if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail(program + " did not end with status 0 in a burst");
    }
    last = now_ms();
    samples.caller_ms.push_back(last - released);
  }
  samples.wall_ms.push_back(last - released);
  samples.made += k;
  std::string csv;
  if (read_file(host.root + "/gatetally.csv", &csv)) samples.counted += launches_in(csv) - launches_before;
  samples.pending += launches_pending(host.root + "/gatetally.pending");
}

}  // namespace

int run_bursts(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: process_bench burst GATETALLY BASELINE WORK_DIR [ROUNDS [BEFORE [SIZE [KS]]]]\n");
    return 2;
  }
  const std::string gatetally = argv[2];
  const std::string baseline = argv[3];
  const std::string work = argv[4];
  const int rounds = std::max(1, argc > 5 ? std::atoi(argv[5]) : 9);
  const std::string before = argc > 6 ? argv[6] : "";
  const std::string size = argc > 7 && argv[7][0] != '\0' ? argv[7] : "2000x10";
  std::vector<int> bursts = {8, 16, 32, 64, 256, 1024};
  if (argc > 8) {
    bursts.clear();
    for (const char* k = argv[8]; *k != '\0'; k += *k == ',' ? 1 : 0) {
      char* end = nullptr;
      bursts.push_back(std::max(1, static_cast<int>(std::strtol(k, &end, 10))));
      if (end == k) fail("KS is a list such as 8,16,32");
      k = end;
    }
  }
  const int doors = std::atoi(size.c_str());
  const int themes = std::atoi(size.c_str() + size.find('x') + 1);

  const Host host = create_host(work, doors, themes, {gatetally, baseline, "", ideal_log_beside(baseline)});
  capture_payload(host, counted_id(host, 0), "count");
  struct Contender {
    std::string label;
    std::string path;
    bool counts;  // the baseline writes fixed bytes: its counts mean nothing
  };
  std::vector<Contender> contenders = {{"gatetally", program_path(host, Program::GATETALLY), true}};
  if (!before.empty()) {
    if (mkdir((host.root + "/bin-before").c_str(), 0777) != 0) fail("cannot create bin-before");
    install(before, host.root + "/bin-before/gatetally");
    contenders.push_back({"before", host.root + "/bin-before/gatetally", true});
  }
  contenders.push_back({"baseline", program_path(host, Program::BASELINE), false});
  const long long launches_before = launches_in(host.stats_input);

  std::printf("Bursts on %d doors x %d themes: K counting runs released at once, %d rounds "
              "per K, the programs in turn.\n",
              doors, themes, rounds);
  std::printf("Load average at start: %s\n\n", load_average().c_str());
  std::printf("| K | program | burst ms | x baseline | caller p50 ms | caller p95 ms | caller max ms "
              "| made | counted | pending left |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const int k : bursts) {
    const int k_rounds = k > 64 ? std::max(1, rounds / 3) : rounds;
    std::vector<BurstSamples> samples(contenders.size());
    // Warm-up, not kept: one burst of each.
    for (const Contender& c : contenders) {
      BurstSamples ignored;
      time_burst(host, c.path, k, launches_before, ignored);
    }
    for (int round = 0; round < k_rounds; ++round) {
      std::fprintf(stderr, "\rprocess_bench: K=%d, round %d of %d   ", k, round + 1, k_rounds);
      for (std::size_t n = 0; n < contenders.size(); ++n) {
        // Each round starts with the next program, so that each follows
        // every other in turn.
        const std::size_t i = (n + static_cast<std::size_t>(round)) % contenders.size();
        time_burst(host, contenders[i].path, k, launches_before, samples[i]);
      }
    }
    const double floor_ms = median(samples.back().wall_ms);
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const BurstSamples& b = samples[i];
      const double wall = median(b.wall_ms);
      std::printf("| %d | %s | %.0f | %.2f | %.0f | %.0f | %.0f | %ld | %s | %s |\n", k,
                  contenders[i].label.c_str(), wall, wall / floor_ms, percentile(b.caller_ms, 0.5),
                  percentile(b.caller_ms, 0.95), percentile(b.caller_ms, 1.0), b.made,
                  contenders[i].counts ? std::to_string(b.counted).c_str() : "-",
                  contenders[i].counts ? std::to_string(b.pending).c_str() : "-");
      std::fflush(stdout);
    }
  }
  std::fprintf(stderr, "\n");
  std::printf("\nLoad average at end: %s\n", load_average().c_str());
  return 0;
}
