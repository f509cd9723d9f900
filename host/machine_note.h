// The machines that run gatetally in a root: each keeps one small file in
// the root's NODES_DIR_NAME folder, named after it and rewritten at most
// once a day, so that gatetally-check can list the machines that share
// the root and what they run.
#pragma once

#include <cstddef>

#include "host/host_layout.h"
#include "host/run_lock.h"

// The most bytes of a machine's file that are read.
constexpr std::size_t NODE_NOTE_CAP = 512;

// What a machine's file says.
struct NodeNote {
  char host[64];
  char system[16];   // "Linux", "Windows" or "Wine"
  char version[32];  // of gatetally
  char seen[24];     // the machine's local time of the run that wrote it
};

// The name of the file of machine in the nodes folder, into out (cap
// bytes): its name made safe for any file system, a dash, eight hexadecimal
// digits of what tells it apart from machines of the same name, and
// NODE_FILE_SUFFIX.
void node_file_name(const MachineIdentity& machine, char* out, std::size_t cap);

// The text of a machine's file for machine, seen at the time given, into
// out (cap bytes); its length, 0 when it does not fit.
std::size_t format_node_note(const MachineIdentity& machine, const char* seen, char* out,
                             std::size_t cap);

// Reads a machine's file; false unless it is one as format_node_note
// writes it.
bool parse_node_note(const char* bytes, std::size_t size, NodeNote* out);

// Writes the file of the machine that holds lock into the nodes folder of
// the host whose files are given (making the folder, shared as the root
// is), unless this machine's file already says today and this version.
// For a run that holds the lock; what fails is left as it is.
void note_machine(const HostFiles& files, const RunLock& lock);
