// The forms of process_bench besides whole runs, each given main's
// arguments (argv[1] names the form); each returns main's exit status.
#pragma once

// process_bench burst ...: K counting runs released at once (burst_bench.cc).
int run_bursts(int argc, char** argv);

// process_bench fold ...: a /redraw folding many pending launches
// (fold_bench.cc).
int run_folds(int argc, char** argv);
