// Machines that share a root meet at the owner file of the run lock, which
// every one of them creates under the same name; each leaves a small file
// in the nodes folder. The check reads both, and changes neither: the age
// of another machine's owner file is told by this machine's clock.
#include "check/machines.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check/check_internal.h"
#include "check/host_access.h"
#include "host/machine_note.h"
#include "host/owner_file.h"
#include "host/run_lock.h"

namespace {

// Machines named on one line, at most; the rest are counted.
constexpr std::size_t MACHINES_LISTED = 10;

std::string machine_system(const char* system) {
  if (std::strcmp(system, "Wine") == 0) return "Windows under Wine";
  return system;
}

// The machines that have left a file in the nodes folder, one line.
int report_nodes(const HostPaths& host, Findings& f) {
  if (host.nodes[0] == '\0') return 0;
  bool listed = false;
  std::vector<std::string> machines;
  for (const DirEntry& e : list_sorted(host.nodes, &listed)) {
    char path[PATH_CAP];
    char bytes[NODE_NOTE_CAP];
    std::size_t size = 0;
    std::int64_t modified_s = 0;
    NodeNote note;
    if (e.is_directory || !format_path(path, "%s\\%s", host.nodes, e.name) ||
        read_file_afresh(path, bytes, sizeof bytes, &size, &modified_s) != FreshRead::Read ||
        !parse_node_note(bytes, size, &note)) {
      continue;
    }
    machines.push_back(std::string(note.host) + " (" + machine_system(note.system) +
                       ", gatetally " + note.version + ", last run " +
                       std::string(note.seen).substr(0, 10) + ")");
  }
  if (machines.empty()) return 0;
  std::string named;
  for (std::size_t i = 0; i < machines.size() && i < MACHINES_LISTED; ++i) {
    named += (i == 0 ? "" : ", ") + machines[i];
  }
  if (machines.size() > MACHINES_LISTED) {
    named += " and " + std::to_string(machines.size() - MACHINES_LISTED) + " more";
  }
  info(f, "machines: %zu %s run gatetally in this root: %s", machines.size(),
       machines.size() == 1 ? "has" : "have", named.c_str());
  return static_cast<int>(machines.size());
}

std::string holder_of(const OwnerView& view) {
  return std::string(view.record.machine.host) + " (" + machine_system(view.record.machine.system) +
         ", process " + std::to_string(view.record.process) + ", since " + view.record.taken + ")";
}

void report_owner_file(const HostPaths& host, Findings& f) {
  const LockOps platform_ops = {take_lock_file, sleep_ms, nullptr};
  OwnerView view;
  view_owner_file(platform_ops, host.owner, &view);
  switch (view.read) {
    case FreshRead::Missing:
      return;
    case FreshRead::NotPlain:
      problem(f, K_OTHER,
              "gatetally.own: a folder or a link where the run lock's owner file belongs: no run "
              "can take the lock, so every launch waits 3 seconds and is kept in "
              "gatetally.pending, counted only once it is gone. Fix: remove %s",
              shown_path(host.owner).c_str());
      return;
    case FreshRead::Failed:
      info(f,
           "gatetally.own: this account may not read it (another account's run made it): "
           "runs of this account take it for a stopped run's %d seconds after it was last "
           "written, and counting waits until then. If no door is starting, delete it",
           OWNER_STALE_S);
      return;
    case FreshRead::Read:
      break;
  }
  if (!view.whole) {
    info(f,
         "gatetally.own: holds no whole record: a run is making it this moment, or one stopped "
         "halfway; the next run removes it");
  } else if (view.live) {
    info(f,
         "gatetally.own: a run of %s holds the lock%s; launches made meanwhile wait in "
         "gatetally.pending. If it still holds it a minute from now, that run hangs: end it, and "
         "the next launch counts what waits",
         holder_of(view).c_str(), view.same_space ? "" : ", or did less than a minute ago");
  } else if (view.same_space) {
    info(f, "gatetally.own: left by a run of this machine that stopped (%s); the next run removes it",
         holder_of(view).c_str());
  } else {
    info(f,
         "gatetally.own: left by a run of %s that stopped: about %lld seconds without a sign of "
         "life by this machine's clock; the next run takes over; nothing is lost meanwhile",
         holder_of(view).c_str(), static_cast<long long>(view.age_s));
  }
}

// Files runs stopped while they released or broke the lock left beside the
// owner file: OWNER_ASIDE_NAME, which the next run removes, and the names
// of a run's own (mark and three hexadecimal digits), which stay.
void report_left_beside(const HostPaths& host, Findings& f) {
  bool listed = false;
  const std::size_t stem = sizeof OWNER_FILE_NAME - 1;
  for (const DirEntry& e : list_sorted(host.root, &listed)) {
    const char* n = e.name;
    if (e.is_directory) continue;
    if (std::strcmp(n, OWNER_ASIDE_NAME) == 0) {
      info(f,
           "%s: the run lock's owner file of a run stopped while it gave the lock up; the next "
           "run removes it",
           n);
      continue;
    }
    const bool beside = std::strlen(n) == stem + 1 + OWNER_SIDE_DIGITS &&
                        std::strncmp(n, OWNER_FILE_NAME, stem) == 0 &&
                        (n[stem] == OWNER_ASIDE_MARK || n[stem] == OWNER_CLOCK_MARK) &&
                        std::strspn(n + stem + 1, "0123456789abcdef") == OWNER_SIDE_DIGITS;
    if (beside) {
      info(f,
           "%s: left by a run stopped while it %s; it does no harm. If no door is starting, "
           "delete it",
           n, n[stem] == OWNER_ASIDE_MARK ? "gave the run lock up or broke a stopped run's"
                                          : "read the file server's clock");
    }
  }
}

}  // namespace

void check_machines(const HostPaths& host, Findings& f) {
  const int machines = report_nodes(host, f);
  if (machines > 1) {
    info(f,
         "lock: machines take turns through gatetally.own; a machine that crashed holds counting "
         "back up to %d seconds; nothing is lost. A machine that runs a gatetally older than this "
         "one's takes no turns: upgrade every machine",
         OWNER_STALE_S);
  }
  report_owner_file(host, f);
  report_left_beside(host, f);
}
