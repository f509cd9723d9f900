/*
 * Test helpers for the statistics file gatetally writes and the files around it. A strict parser
 * splits the file after its fixed header into CR LF rows of six comma-separated fields, and the
 * launch and comparison helpers work on those parsed rows. Other helpers build the expected bytes
 * of pending-launch and fold-mark files with one shared 64-bit FNV-1a hash, list stray files, and
 * turn a run result or a check report into a problem message that is empty when nothing is wrong.
 */
#include "tests/support/host_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Reads one field at pos in line; false when a quoted field is malformed.
bool read_field(const std::string& line, std::size_t& pos, std::string& out) {
  out.clear();
  // A quoted field turns each doubled quote into one quote. An unquoted field runs to the next
  // comma or the line end and keeps any quotes inside it. Either way pos stops on the comma or at
  // the end.
  if (pos < line.size() && line[pos] == '"') {
    ++pos;
    for (;;) {
      if (pos >= line.size()) return false;
      if (line[pos] == '"') {
        if (pos + 1 < line.size() && line[pos + 1] == '"') {
          out += '"';
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      out += line[pos++];
    }
    // Text after the closing quote that is not a comma, as in "a"b, makes the field malformed.
    if (pos < line.size() && line[pos] != ',') return false;
  } else {
    while (pos < line.size() && line[pos] != ',') out += line[pos++];
  }
  return true;
}

bool is_time(const std::string& t) {
  if (t.empty()) return true;
  if (t.size() != 19) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // '9' marks a digit slot, so "2026-01-01 10:00:00" passes. An empty time, checked above, is
    // also accepted.
    const char want = (i == 4 || i == 7) ? '-' : (i == 10) ? ' ' : (i == 13 || i == 16) ? ':' : '9';
    if (want == '9' ? (c < '0' || c > '9') : c != want) return false;
  }
  return true;
}

bool is_number(const std::string& s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  // An optional minus and then one to ten digits. A lone "-" fails, and the ten-digit limit keeps
  // the std::stoll in parse_stats from overflowing.
  if (i >= s.size() || s.size() - i > 10) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// At most this much of an output goes into a failure message.
const std::size_t SHOWN_OUTPUT = 2000;

std::string shown(const std::string& output) {
  if (output.size() <= SHOWN_OUTPUT) return output;
  return output.substr(0, SHOWN_OUTPUT) + "... (" + std::to_string(output.size()) + " bytes)";
}

}  // namespace

std::string numbered_rows(int from, int to, int launches) {
  std::string rows;
  for (int i = from; i < to; ++i) {
    // For example, numbered_rows(1, 3, 5) gives "d1,,,5,,\r\nd2,,,5,,\r\n": empty names and empty
    // times.
    rows += "d" + std::to_string(i) + ",,," + std::to_string(launches) + ",,\r\n";
  }
  return rows;
}

StatsFile parse_stats(const std::string& bytes) {
  StatsFile file;
  if (bytes.compare(0, STATS_HEADER_LINE.size(), STATS_HEADER_LINE) != 0) {
    file.problem = "no header";
    return file;
  }
  std::size_t pos = STATS_HEADER_LINE.size();
  while (pos < bytes.size()) {
    // Every row, the last included, must end in CR LF. A lone LF stays inside the row, and a row
    // missing its CR LF makes the whole file invalid.
    const std::size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      file.problem = "row without CR LF at byte " + std::to_string(pos);
      return file;
    }
    StatsRow row;
    row.line = bytes.substr(pos, end - pos);
    std::string fields[6];
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
      // Each of the first five fields must be followed by a comma. The check after the loop
      // requires the sixth field to end the line.
      if (!read_field(row.line, at, fields[i]) || (i < 5 && at >= row.line.size())) {
        file.problem = "short or malformed row: " + row.line;
        return file;
      }
      // This is the raw text of the first three fields with their two commas, so "zork,Zork I,"
      // for the third field left empty.
      if (i == 2) row.names = row.line.substr(0, at);
      if (i < 5) ++at;  // the comma
    }
    if (at != row.line.size() || fields[0].empty() || !is_number(fields[3]) ||
        !is_time(fields[4]) || !is_time(fields[5])) {
      file.problem = "bad row: " + row.line;
      return file;
    }
    row.id = fields[0];
    row.launches = std::stoll(fields[3]);
    row.first_launch = fields[4];
    row.last_launch = fields[5];
    file.rows.push_back(row);
    pos = end + 2;
  }
  file.valid = true;
  return file;
}

std::string fold_id(const std::string& id) {
  std::string out = id;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::int64_t total_launches(const StatsFile& file) {
  std::int64_t total = 0;
  for (const StatsRow& row : file.rows) total += row.launches;
  return total;
}

std::map<std::string, std::int64_t> launches_by_id(const StatsFile& file) {
  std::map<std::string, std::int64_t> launches;
  // Ids that differ only in ASCII case add up under one folded key, so rows "Zork" and "zork" both
  // count toward "zork".
  for (const StatsRow& row : file.rows) launches[fold_id(row.id)] += row.launches;
  return launches;
}

bool is_one_launch_more(const StatsFile& before, const StatsFile& after, const std::string& id) {
  if (!before.valid || !after.valid) return false;
  std::size_t at = before.rows.size();
  for (std::size_t i = 0; i < before.rows.size(); ++i) {
    if (fold_id(before.rows[i].id) == fold_id(id)) {
      at = i;
      break;
    }
  }
  // If no row has the folded id, at equals the row count, which means the launch must have
  // appended a new row.
  const bool appended = at == before.rows.size();
  if (after.rows.size() != before.rows.size() + (appended ? 1 : 0)) return false;
  for (std::size_t i = 0; i < before.rows.size(); ++i) {
    // Every row other than the launched one must come through unchanged, byte for byte.
    if (i != at && after.rows[i].line != before.rows[i].line) return false;
  }
  const StatsRow& row = after.rows[at];
  if (row.last_launch.empty() || row.first_launch.empty()) return false;
  // A new row names the door by its id twice, has an empty third field and counts exactly one
  // launch.
  if (appended) return row.names == id + "," + id + "," && row.launches == 1;
  const StatsRow& was = before.rows[at];
  // An existing row keeps its names, gains exactly one launch, and keeps its first launch time
  // unless that time was empty before.
  return row.names == was.names && row.launches == was.launches + 1 &&
         (was.first_launch.empty() || row.first_launch == was.first_launch);
}

std::vector<std::string> leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // gatetally.pending is listed whatever kind of entry it is. The names are sorted so that
    // comparisons do not depend on directory order.
    if ((entry.is_regular_file() && name != "gatetally.csv" && name != "gatetally.reserve") ||
        name == "gatetally.pending") {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string quiet_run_problem(const RunResult& result, int status) {
  std::string problem;
  if (result.status != status) {
    problem += "status " + std::to_string(result.status) + " instead of " + std::to_string(status);
    problem += "\n";
  }
  if (!result.out.empty()) problem += "standard output: " + shown(result.out) + "\n";
  if (!result.err.empty()) problem += "standard error: " + shown(result.err) + "\n";
  return problem;
}

namespace {

// The hash runs write in their pending files (64-bit FNV-1a), in hex.
std::string hash_hex(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    // Each byte is taken as unsigned so that bytes above 0x7f are not sign-extended before the
    // XOR.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  // Sixteen zero-padded hex digits, with the seventeenth char holding snprintf's terminating zero.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

}  // namespace

std::string pending_launch_bytes(const std::string& id, const std::string& time) {
  const std::string body = time + "\n" + id + "\n";
  // The file holds the time line and the id line, then a line with the hash of those two lines.
  return body + hash_hex(body) + "\n";
}

std::string fold_mark_bytes(const std::string& file, const std::vector<std::string>& names) {
  return fold_mark_bytes_sized(file, std::to_string(file.size()), names);
}

std::string fold_mark_bytes_sized(const std::string& file, const std::string& size,
                                  const std::vector<std::string>& names) {
  // The _sized form takes the size as text, so a case can write a size that does not match the
  // file.
  std::string body = hash_hex(file) + " " + size + "\n";
  for (const std::string& name : names) body += name + "\n";
  // The last line is "end" and the hash of every line before it.
  return body + "end " + hash_hex(body) + "\n";
}

std::string plain(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Every CR is dropped, so output compares the same with CR LF or LF line ends.
    if (c != '\r') out += c;
  }
  return out;
}

std::string problem_count_mismatch(const std::string& report) {
  std::istringstream in(report);
  std::string line;
  int fixes = 0;
  int counted = -1;
  while (std::getline(in, line)) {
    // Each line holding "Fix:" counts one fix, and "... and N" adds N more.
    if (line.find("Fix:") != std::string::npos) ++fixes;
    if (line.rfind("... and ", 0) == 0) fixes += std::atoi(line.c_str() + 8);
    if (line == "no problems found") counted = 0;
    // Once "no problems found" has set counted to 0, no later line changes it. If no count line
    // appears, counted stays -1 and a mismatch is reported.
    if (line.find(" found") != std::string::npos && line.find("problem") != std::string::npos &&
        counted != 0) {
      counted = std::atoi(line.c_str());
    }
  }
  if (fixes == counted) return "";
  return std::to_string(fixes) + " lines give a fix, " + std::to_string(counted) +
         " problems counted";
}
