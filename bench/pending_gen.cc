// Writes pending launch files as a run keeps them, for timing a fold by
// hand:
//
//   pending_gen DIR COUNT [ID_BYTES [DISTINCT]]
//
// DIR is a host's gatetally.pending folder (created if need be); COUNT
// launches of DISTINCT (2000) different ids of ID_BYTES (95) bytes that
// share all but their last 8 bytes, one second apart. A `/redraw` then
// folds them.

#include <cstdio>
#include <cstdlib>

#include "bench/host_gen.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pending_gen DIR COUNT [ID_BYTES [DISTINCT]]\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const int id_bytes = argc > 3 ? std::atoi(argv[3]) : 95;
  const int distinct = argc > 4 ? std::atoi(argv[4]) : 2000;
  if (count < 0 || id_bytes < 8 || id_bytes > 95 || distinct < 1) {
    std::fprintf(stderr, "pending_gen: COUNT >= 0, ID_BYTES 8 to 95, DISTINCT >= 1\n");
    return 2;
  }
  if (!write_pending_launches(argv[1], count, id_bytes, distinct)) {
    std::fprintf(stderr, "pending_gen: cannot write the launches into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
