#include "host/machine_note.h"

#include <cstdio>
#include <cstring>

#include "gatetally_version.h"

namespace {

const char NOTE_FIRST_LINE[] = "gatetally machine";

// Reads "name value" at *at into value (cap bytes), *at moved past it.
bool take_value(const char* bytes, std::size_t size, std::size_t* at, const char* name, char* value,
                std::size_t cap) {
  const char* line = bytes + *at;
  const void* found = std::memchr(line, '\n', size - *at);
  const std::size_t name_length = std::strlen(name);
  if (found == nullptr) return false;
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - line);
  if (length < name_length + 1 || std::memcmp(line, name, name_length) != 0 ||
      line[name_length] != ' ' || length - name_length - 1 >= cap) {
    return false;
  }
  std::memcpy(value, line + name_length + 1, length - name_length - 1);
  value[length - name_length - 1] = '\0';
  *at += length + 1;
  return true;
}

}  // namespace

void node_file_name(const MachineIdentity& machine, char* out, std::size_t cap) {
  char safe[41];
  std::size_t n = 0;
  for (const char* c = machine.host; *c != '\0' && n + 1 < sizeof safe; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
    safe[n++] = plain ? *c : '_';
  }
  safe[n] = '\0';
  // FNV-1a over what tells machines and process spaces of one name apart:
  // two Wine prefixes of one machine are two machines to a root.
  std::uint32_t hash = 2166136261u;
  const char* const parts[] = {machine.machine, "\n", machine.space, "\n", machine.system};
  for (const char* part : parts) {
    for (const char* c = part; *c != '\0'; ++c) {
      hash ^= static_cast<unsigned char>(*c);
      hash *= 16777619u;
    }
  }
  std::snprintf(out, cap, "%s-%08x%s", n > 0 ? safe : "machine", static_cast<unsigned int>(hash),
                NODE_FILE_SUFFIX);
}

std::size_t format_node_note(const MachineIdentity& machine, const char* seen, char* out,
                             std::size_t cap) {
  const int n = std::snprintf(out, cap, "%s\nhost %s\nsystem %s\nversion %s\nseen %s\n",
                              NOTE_FIRST_LINE, machine.host, machine.system, GATETALLY_VERSION, seen);
  return n > 0 && static_cast<std::size_t>(n) < cap ? static_cast<std::size_t>(n) : 0;
}

bool parse_node_note(const char* bytes, std::size_t size, NodeNote* out) {
  *out = NodeNote{};
  const std::size_t first = sizeof NOTE_FIRST_LINE;
  std::size_t at = first;
  return size >= first && std::memcmp(bytes, NOTE_FIRST_LINE, first - 1) == 0 &&
         bytes[first - 1] == '\n' &&
         take_value(bytes, size, &at, "host", out->host, sizeof out->host) &&
         take_value(bytes, size, &at, "system", out->system, sizeof out->system) &&
         take_value(bytes, size, &at, "version", out->version, sizeof out->version) &&
         take_value(bytes, size, &at, "seen", out->seen, sizeof out->seen) && at == size;
}

void note_machine(const HostFiles& files, const RunLock& lock) {
  const MachineIdentity& machine = lock.owner.record.machine;
  char name[64];
  char path[PATH_CAP];
  node_file_name(machine, name, sizeof name);
  if (!lock.held || files.nodes[0] == '\0' || !format_path(path, "%s\\%s", files.nodes, name)) {
    return;
  }
  char now[24];
  format_local_time(now, sizeof now);
  char bytes[NODE_NOTE_CAP];
  std::size_t size = 0;
  std::int64_t modified_s = 0;
  NodeNote note;
  // Rewritten once a day by this machine's own calendar: the date it
  // wrote, not the file server's time, so that clocks that differ between
  // machines make no machine write on every run.
  if (read_file_afresh(path, bytes, sizeof bytes, &size, &modified_s) == FreshRead::Read &&
      parse_node_note(bytes, size, &note) && std::strncmp(note.seen, now, 10) == 0 &&
      std::strcmp(note.version, GATETALLY_VERSION) == 0) {
    return;
  }
  bool created = false;
  char root[PATH_CAP];
  parent_folder_of(files.nodes, '\\', root);
  if (!make_directory(files.nodes, &created)) return;
  if (created) share_folder_like(files.nodes, root);
  size = format_node_note(machine, now, bytes, sizeof bytes);
  std::FILE* out = size > 0 ? open_file(path, "wb") : nullptr;
  if (out == nullptr) return;
  // Made durable at once, once a day: a power cut then leaves the file
  // whole or as it was, rather than a half-written one for every later
  // moment of the run.
  const bool written = std::fwrite(bytes, 1, size, out) == size && sync_file(out);
  std::fclose(out);
  if (written && sync_directory(files.nodes) && created) sync_directory(root);
}
