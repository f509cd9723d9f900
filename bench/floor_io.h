// The files a gatetally run reads and writes, with none of its logic: what
// the floor programs (baseline.cc, ideal_log.cc) are made of. Each is
// installed beside gatetally, one folder below the host root, and writes
// bytes a gatetally run wrote on the same host, stored next to it
// beforehand (capture_payload in process_common.h).
#pragma once

#include <cstddef>

constexpr std::size_t PATH_MAX_BYTES = 4096;
constexpr int PAYLOAD_PIECES = 5;  // csv, wide and narrow in English, then in Spanish
constexpr std::size_t PAYLOAD_CAP = 1 << 20;

// What a run writes, as one file holds it: a text line "CSV WIDE_EN
// NARROW_EN WIDE_ES NARROW_ES\n" of byte counts (-1 for a file gatetally
// did not write), then those bytes in order.
struct Payload {
  char bytes[PAYLOAD_CAP];
  const char* piece[PAYLOAD_PIECES];
  long size[PAYLOAD_PIECES];  // -1: not written
};

// Formats a path into out (PATH_MAX_BYTES); false when it does not fit.
bool format_path(char* out, const char* format, ...);

// The folder this program sits in and the host root above it, each into a
// buffer of PATH_MAX_BYTES. False when the program's path cannot be read.
bool locate_host(char* bin_dir, char* root);

// Reads the whole file at path into bytes (at most cap - 1 of them) and
// ends them with a zero byte. Returns the count, or -1 when it cannot be
// opened.
long read_whole(const char* path, char* bytes, std::size_t cap);

// Loads a payload file. False when it cannot be read or is cut short.
bool load_payload(const char* path, Payload& payload);

// Takes the run lock as gatetally's POSIX lock does: a blocking flock on
// the lock file, given up after 3 s, the file checked against its name.
// The locked descriptor, or -1 when the wait ran out.
int take_lock(const char* path);

// Unlinks the lock file and closes it, as the holder lets the lock go.
void release_lock(int lock, const char* path);

// Reads the statistics file whole, in 64 KiB pieces, and drops the bytes.
void read_stats(const char* path);

// Saves the payload's statistics bytes durably: the temporary file written
// and synced, renamed over the statistics file, the root synced.
void save_stats(const Payload& payload, const char* root, const char* stats, const char* temp);

// Writes the three bulletins of every theme of the root (not a hidden one)
// over in place, as gatetally writes them: open, write, ftruncate to the
// length, close; the language by the theme's name.
void write_bulletins(const Payload& payload, const char* root);
