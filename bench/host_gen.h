// Generated bulletin-board hosts for the benchmarks: a statistics file of
// invented doors and a themes directory, the same for the same sizes.
#pragma once

#include <string>
#include <vector>

// The statistics file of a host with `doors` rows: a header, then doors
// with English names (some with commas, double quotes or longer than a
// bulletin column), a Spanish name on about one door in four, code page
// 437 letters in those, launch counts with many ties and about one door
// in ten never played. The same count always gives the same bytes.
std::string generate_stats_csv(int doors);

// The id of door `index` (0-based) in generate_stats_csv's table.
std::string generated_door_id(int index);

// The theme directory names of a host with `themes` themes: "default"
// first, about a third of them Spanish by name.
std::vector<std::string> generate_theme_names(int themes);

// Creates root/themes with one directory per theme name, each with a
// text directory holding a few other display files. With ten or more
// themes, also a hidden theme and a plain file, which a run skips.
// False when a directory or file cannot be created.
bool create_themes(const std::string& root, const std::vector<std::string>& names);

// Writes bytes to path, replacing it. False on failure.
bool write_file(const std::string& path, const std::string& bytes);

// Reads a whole file into *bytes. False when it cannot be read.
bool read_file(const std::string& path, std::string* bytes);

// The id of pending launch `index` (0-based) among `distinct` different
// ids of id_length bytes (8 to 95): all but the last 8 bytes are the same
// for every id, the last 8 are "D" and 7 decimal digits of index % distinct.
std::string pending_launch_id(int index, int id_length, int distinct);

// The bytes of a pending launch file as a run keeps one (the program's own
// encoder): the time "YYYY-MM-DD HH:MM:SS", the id, and their hash.
std::string pending_launch_bytes(const std::string& time, const std::string& id);

// Writes `count` pending launch files into dir (created if need be), named
// as runs name them (16 hexadecimal digits of time, '-', 8 of process id,
// '-', 2 of attempt, ".launch"), one second apart from 2026-01-01 00:00:00,
// with the ids of pending_launch_id. Nothing is synced. False when a file
// cannot be written.
bool write_pending_launches(const std::string& dir, int count, int id_length, int distinct);

// As write_pending_launches, with ids[k % ids.size()] the id of launch k
// (ids must not be empty).
bool write_pending_launches_of(const std::string& dir, int count,
                               const std::vector<std::string>& ids);
