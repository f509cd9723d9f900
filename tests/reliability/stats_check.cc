/*
 * Checks the statistics file as the reliability tools see it: the bytes must start with the exact
 * header, then hold rows that each end in CRLF. Each row has six comma-separated fields, where
 * quoted fields may contain commas and doubled quotes. parse_stats stops at the first bad row,
 * records why in problem, and sets valid only when every byte was read. fold_id, total_launches,
 * leftovers and now_ms let a caller compare launch counts across runs, list the files a run left
 * behind, and time runs.
 */
#include "tests/reliability/stats_check.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

// Reads one field at pos in line; false when a quoted field is malformed.
bool read_field(const std::string& line, std::size_t& pos, std::string& out) {
  // For a quoted field, pos ends just past the closing quote, which must be followed by a comma or
  // the end of the line. An unquoted field runs to the next comma. For example, "a""b",x gives
  // a"b, with pos on the comma at index 6. Reaching the end of the line inside quotes fails.
  out.clear();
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
    if (pos < line.size() && line[pos] != ',') return false;
  } else {
    while (pos < line.size() && line[pos] != ',') out += line[pos++];
  }
  return true;
}

bool is_time(const std::string& t) {
  // An empty time passes, since a door may never have been launched. Otherwise only the shape of
  // 19 characters is checked, digit by digit, so a month of 99 passes.
  if (t.empty()) return true;
  if (t.size() != 19) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const char want = (i == 4 || i == 7) ? '-' : (i == 10) ? ' ' : (i == 13 || i == 16) ? ':' : '9';
    if (want == '9' ? (c < '0' || c > '9') : c != want) return false;
  }
  return true;
}

bool is_number(const std::string& s) {
  // Takes an optional minus and then 1 to 10 digits, so "" and "-" fail and negative counts pass.
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i >= s.size() || s.size() - i > 10) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

StatsFile parse_stats(const std::string& bytes) {
  StatsFile file;
  const std::string header = STATS_HEADER_LINE;
  if (bytes.compare(0, header.size(), header) != 0) {
    file.problem = "no header";
    return file;
  }
  std::size_t pos = header.size();
  while (pos < bytes.size()) {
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
      // A row that ends before any of the first five fields is followed by its comma is too short.
      if (!read_field(row.line, at, fields[i]) || (i < 5 && at >= row.line.size())) {
        file.problem = "short or malformed row: " + row.line;
        return file;
      }
      // names keeps the raw text of id, name and name_es, quotes included, up to the third comma.
      if (i == 2) row.names = row.line.substr(0, at);
      if (i < 5) ++at;  // the comma
    }
    // The sixth field must end the line, so a seventh field, an empty id, a non-numeric count or a
    // badly shaped time fails the row.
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

// Lowercases ASCII letters only, so ids that differ only in letter case compare equal.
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

double now_ms() {
  using namespace std::chrono;
  // Steady clock, so only differences between two calls mean anything.
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Lists only the regular files other than the statistics file, skipping directories. The list is
// sorted so that it compares equal to a fixed expected list.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "gatetally.csv") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}
