// The rows of a names file matched to the doors of a table, and their
// names set there.
#include "names/names_internal.h"
#include "tools/door_ids.h"

namespace {

// The id of a door in table that id could be a spreadsheet's rewrite of,
// or null.
const char* rewritten_from(const DoorTable& table, const char* id) {
  for (int i = 0; i < table.count; ++i) {
    if (looks_like_rewritten_number(table.records[i].id, id)) return table.records[i].id;
  }
  return nullptr;
}

}  // namespace

int apply_names(const std::vector<NameRow>& rows, DoorTable& table, NamesProblems& problems) {
  std::vector<DoorRecord*> matches;
  for (const NameRow& row : rows) {
    DoorRecord* record = find_door(table, row.id.c_str());
    if (record == nullptr) {
      std::string text = "id \"" + shown_text(row.id_text) + "\" matches no door";
      const char* original = rewritten_from(table, row.id.c_str());
      if (original != nullptr) {
        text += "; it looks like the door " + std::string(original) +
                " rewritten as a number by a spreadsheet: format the id column as text";
      }
      add_problem(problems, row.line, text);
    } else {
      check_new_name(row.name_text, row.name, record->name, "name", row.line, problems);
      check_new_name(row.name_es_text, row.name_es, record->name_es, "name_es", row.line, problems);
    }
    matches.push_back(record);
  }
  if (problems.count > 0) return 0;
  int changed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    DoorRecord& record = *matches[i];
    changed += (rows[i].name != record.name) + (rows[i].name_es != record.name_es);
    set_door_names(table, record, rows[i].name.c_str(), rows[i].name_es.c_str());
  }
  return changed;
}
