#include "bulletins/publish.h"

void publish_bulletins(const char* base_dir, const DoorTable& table, const RankedList& list,
                       std::int64_t total_launches) {
  (void)base_dir;
  (void)table;
  (void)list;
  (void)total_launches;
}
