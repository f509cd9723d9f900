#!/bin/sh
# Builds the statistics file fuzz target with clang into BUILD_DIR and runs
# it for SECONDS from the seed corpus. New inputs go to a working corpus in
# BUILD_DIR; a crash leaves its input there as crash-* and fails the test.
#   run_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS
set -eu
src=$1
build=$2
seconds=$3
here=$src/tests/reliability

cmake -S "$here/fuzz" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DGATETALLY_SOURCE_DIR="$src" >/dev/null
cmake --build "$build"

mkdir -p "$build/corpus"
# -max_len allows files longer than a full table of short rows. One input
# takes microseconds; -timeout catches a hang, and is generous because a
# loaded machine can hold a process up for seconds.
"$build/fuzz_stats_file" -max_total_time="$seconds" -max_len=8192 -timeout=60 \
  -print_final_stats=1 -artifact_prefix="$build/" \
  "$build/corpus" "$here/corpus"
