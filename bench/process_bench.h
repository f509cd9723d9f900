// The forms of process_bench besides whole runs, each given main's
// arguments (argv[1] names the form); each returns main's exit status.
#pragma once

// process_bench burst ...: K counting runs released at once (burst_bench.cc).
int run_bursts(int argc, char** argv);

// process_bench fold ...: a /redraw folding many pending launches
// (fold_bench.cc).
int run_folds(int argc, char** argv);

// process_bench count ...: one counting run at a time on 2000 doors against
// floor_ip (process_bench.cc).
int run_counts(int argc, char** argv);

// process_bench foldcalls ...: the system calls a fold makes per launch,
// under strace (fold_bench.cc).
int run_fold_calls(int argc, char** argv);

// process_bench backlog ...: a large backlog of pending launches, how long
// it takes to show in the bulletins and what callers wait meanwhile
// (backlog_bench.cc).
int run_backlog(int argc, char** argv);
