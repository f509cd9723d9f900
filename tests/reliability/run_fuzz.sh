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

mkdir -p "$build/corpus" "$build/large-corpus"
# Three quarters of the time on inputs up to 8 KB, where an input takes
# microseconds; -timeout catches a hang, and is generous because a loaded
# machine can hold a process up for seconds.
"$build/fuzz_stats_file" -max_total_time=$((seconds * 3 / 4)) -max_len=8192 -timeout=60 \
  -print_final_stats=1 -artifact_prefix="$build/" \
  "$build/corpus" "$here/corpus"

# The rest on inputs past the loader's first read (about 2 MB), grown from
# one seed of rows of about 1000 bytes with blank lines between, so that the
# loader moves its bytes down and reads more.
if [ ! -f "$build/large-corpus/seed" ]; then
  awk 'BEGIN {
    printf "id,name,name_es,launches,first_launch,last_launch\r\n"
    name = ""
    for (j = 0; j < 90; j++) name = name "Name, \"\"q\"\" "
    for (i = 0; i < 2600; i++) printf "d%d,\"%s\",,%d,,\r\n\r\n", i, name, i
  }' > "$build/large-corpus/seed"
fi
"$build/fuzz_stats_file" -max_total_time=$((seconds / 4)) -max_len=4194304 -timeout=60 \
  -print_final_stats=1 -artifact_prefix="$build/" \
  "$build/large-corpus"
