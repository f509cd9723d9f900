#include "app/run.h"

#include <cstring>

#include "app/help.h"
#include "bulletins/publish.h"
#include "bulletins/ranking.h"
#include "host/host_layout.h"
#include "host/run_lock.h"
#include "platform/platform.h"
#include "store/pending.h"
#include "store/stats_file.h"

bool is_redraw_command(const char* argument) { return compare_nocase(argument, "/redraw") == 0; }

void timestamp_now(char* now) { format_local_time(now, TIME_CAP); }

namespace {

// What one run needs besides the door table and the ranked list.
struct RunContext {
  char base_dir[PATH_CAP];
  HostFiles files;
  const char* argument;
  char now[TIME_CAP];
  RunLock lock;
};

// A launch the run cannot put into the statistics file now: it waits in
// the pending folder for a run that can. A redraw has no launch to keep.
void keep_launch(RunContext& context, bool counting) {
  if (!counting || context.files.pending[0] == '\0') return;
  if (context.now[0] == '\0') timestamp_now(context.now);
  keep_pending_launch(context.files.pending, context.argument, context.now);
}

}  // namespace

int run(int argc, const char* const* argv) {
  if (argc < 2) return 1;
  // Asked for help or the version: answered, and nothing counted.
  const Request request = request_of(argv[1]);
  if (request != Request::Launch) {
    const char* answer = answer_text(request);
    write_standard_output(answer, std::strlen(answer));
    return 0;
  }

  // Both live for the whole process and are too large for the stack.
  static DoorTable table;
  static RankedList ranked;

  RunContext context{};
  context.argument = argv[1];
  char exe_path[PATH_CAP];
  if (!get_executable_path(exe_path, PATH_CAP)) return 0;
  base_directory_of(exe_path, context.base_dir);
  // A host root too deep for its files: gatetally keeps nothing there.
  if (!host_files_of(context.base_dir, context.files)) return 0;
  const bool counting = !is_redraw_command(context.argument);

  context.lock = acquire_run_lock(context.files.lock);
  // Without the lock another run may be saving: the launch waits for the
  // next run that holds it, and nothing is written but the launch itself.
  if (!context.lock.held) {
    keep_launch(context, counting);
    return 0;
  }
  // A statistics file whose content is unknown is left as it is, and so
  // are the bulletins: an empty table would overwrite the sysop's history
  // and announce that no door was ever played.
  if (load_table(context.files.stats, table) == LoadResult::Unknown) {
    keep_launch(context, counting);
    release_run_lock(context.lock);
    return 0;
  }
  PendingFold fold{};
  begin_pending_fold(context.files.pending, context.files.stats, table, fold);
  if (counting) {
    timestamp_now(context.now);
    record_launch(table, context.argument, context.now);
  }
  // A redraw saves only to fold pending launches in. A launch whose save
  // failed is kept, and shown already: it is counted by a later run.
  if ((counting || fold.taken > 0) && !save_folded_table(context.files.stats, table, fold)) {
    keep_launch(context, counting);
  }
  end_pending_fold(fold);
  const std::int64_t total_launches = rank_doors(table, ranked);
  publish_bulletins(context.base_dir, table, ranked, total_launches);
  release_run_lock(context.lock);
  return 0;
}
