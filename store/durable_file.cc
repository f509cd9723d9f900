#include "store/durable_file.h"

#include "platform/platform.h"

bool write_synced_file(const char* path, bool (*write)(std::FILE* out, const void* context),
                       const void* context) {
  if (!remove_entry(path)) return false;
  std::FILE* out = create_new_file(path);
  if (out == nullptr) return false;
  const bool complete = write(out, context);
  const bool synced = sync_file(out);
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !complete || !synced || !written) {
    remove_entry(path);
    return false;
  }
  return true;
}
