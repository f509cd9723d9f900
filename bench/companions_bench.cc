// gatetally-check and gatetally-names import on statistics and names files
// far larger than any host keeps: both must stay linear in time and bounded
// in memory however big the file a sysop hands them. For each size, a host
// whose statistics file has that many rows is checked, and a names file of
// that many rows is imported into it (the rows past the table's 2000 doors
// match no door, so the import lists problems and changes nothing).
//
//   companions_bench CHECK NAMES WORK_DIR [LIMIT_S [SIZES]]
//
// SIZES is a list such as "20000,160000,1000000" (the default); a run that
// lasts LIMIT_S seconds (default 600) is stopped and shown as such. Peak
// memory is the run's ru_maxrss from wait4: the driver forks (not vfork)
// while small, so the child's figure is its own.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/host_gen.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "companions_bench: %s\n", what.c_str());
  std::exit(1);
}

double now_s() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Outcome {
  double seconds;
  long peak_kb;
  int status;  // exit status, or -1 when stopped at the limit
};

// Runs argv with its output thrown away, stopped after limit_s seconds.
Outcome run(const std::vector<std::string>& args, double limit_s) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  const double start = now_s();
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        std::freopen("/dev/null", "w", stderr) == nullptr) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome o{0, 0, 0};
  bool stopped = false;
  for (;;) {
    int status = 0;
    struct rusage usage;
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      o.seconds = now_s() - start;
      o.peak_kb = usage.ru_maxrss;
      o.status = stopped ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -2);
      return o;
    }
    if (!stopped && now_s() - start > limit_s) {
      kill(pid, SIGKILL);
      stopped = true;
    }
    struct timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
  }
}

void write_names_file(const std::string& path, int rows) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot write " + path);
  std::fputs("\xEF\xBB\xBFid,name,name_es\r\n", f);
  for (int i = 0; i < rows; ++i) {
    std::fprintf(f, "%s,Door number %d,Puerta n\xC3\xBAmero %d\r\n", generated_door_id(i).c_str(),
                 i, i);
  }
  if (std::fclose(f) != 0) fail("cannot write " + path);
}

void print_row(int rows, const char* what, const Outcome& o) {
  char status[32];
  if (o.status == -1) {
    std::snprintf(status, sizeof status, "stopped");
  } else {
    std::snprintf(status, sizeof status, "%d", o.status);
  }
  std::printf("| %d | %s | %s%.2f | %.1f | %s |\n", rows, what, o.status == -1 ? "> " : "",
              o.seconds, static_cast<double>(o.peak_kb) / 1024.0, status);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: companions_bench CHECK NAMES WORK_DIR [LIMIT_S [SIZES]]\n");
    return 2;
  }
  const std::string check = argv[1];
  const std::string names = argv[2];
  const std::string work = argv[3];
  const double limit_s = argc > 4 ? std::atof(argv[4]) : 600.0;
  std::vector<int> sizes = {20000, 160000, 1000000};
  if (argc > 5) {
    sizes.clear();
    for (const char* p = argv[5]; *p != '\0';) {
      char* end = nullptr;
      sizes.push_back(static_cast<int>(std::strtol(p, &end, 10)));
      p = *end == ',' ? end + 1 : end;
    }
  }
  std::printf("| rows | run | seconds | peak MB | status |\n|---|---|---|---|---|\n");
  for (const int rows : sizes) {
    const std::string root = work + "/rows" + std::to_string(rows);
    mkdir(root.c_str(), 0777);
    if (!create_themes(root, generate_theme_names(1))) fail("cannot make " + root);
    {
      // Written and freed before the runs, so the driver forks small.
      const std::string stats = generate_stats_csv(rows);
      if (!write_file(root + "/gatetally.csv", stats)) fail("cannot write the statistics file");
    }
    write_names_file(root + "/names.csv", rows);
    print_row(rows, "gatetally-check", run({check, "--root", root}, limit_s));
    print_row(rows, "gatetally-names import",
              run({names, "import", "--root", root, root + "/names.csv"}, limit_s));
  }
  return 0;
}
