// Lists a directory through the platform layer and says how the listing
// ended: "ended N" when next_entry reached the end after N entries,
// "failed N" when listing_failed says it stopped on an error, "unlistable"
// when open_listing refused. Run under strace with a failing getdents64 to
// see that an error is not taken for the end.
//
//   listing_probe DIR

#include <cstdio>

#include "common/text.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: listing_probe DIR\n");
    return 2;
  }
  char pattern[PATH_CAP];
  if (!format_path(pattern, "%s\\*", argv[1])) return 2;
  DirListing listing;
  if (!open_listing(pattern, &listing)) {
    std::printf("unlistable\n");
    return 0;
  }
  int entries = 0;
  DirEntry entry;
  while (next_entry(&listing, &entry)) ++entries;
  close_listing(&listing);
  std::printf("%s %d\n", listing_failed(listing) ? "failed" : "ended", entries);
  return 0;
}
