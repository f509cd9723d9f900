#include "store/door_table.h"

#include <cstring>

#include "common/text.h"

void clear_table(DoorTable& table) {
  table.count = 0;
  table.has_unread_rest = false;
  table.rest_offset = 0;
  table.rest_source = FileIdentity{};
}

DoorRecord* find_door(DoorTable& table, const char* id) {
  char key[ID_CAP];
  copy_text(key, ID_CAP, id);
  for (int i = 0; i < table.count; ++i) {
    if (compare_nocase(table.records[i].id, key) == 0) return &table.records[i];
  }
  return nullptr;
}

DoorRecord* find_or_add_door(DoorTable& table, const char* id) {
  DoorRecord* found = find_door(table, id);
  if (found != nullptr) return found;
  if (table.count >= MAX_DOORS) return nullptr;
  char key[ID_CAP];
  copy_text(key, ID_CAP, id);
  DoorRecord& record = table.records[table.count];
  std::memset(&record, 0, sizeof record);
  copy_text(record.id, ID_CAP, key);
  copy_text(record.name, ID_CAP, key);
  ++table.count;
  return &record;
}

void record_launch(DoorTable& table, const char* id, const char* now) {
  // Bytes past the cut never reach the table, so they cannot spoil a row.
  char key[ID_CAP];
  copy_text(key, ID_CAP, id);
  if (std::strpbrk(key, "\r\n") != nullptr) return;
  DoorRecord* record = find_or_add_door(table, key);
  if (record == nullptr) return;
  if (record->launches < INT32_MAX) ++record->launches;
  if (record->first_launch[0] == '\0') copy_text(record->first_launch, TIME_CAP, now);
  copy_text(record->last_launch, TIME_CAP, now);
}

void set_door_names(DoorRecord& record, const char* name, const char* name_es) {
  copy_text(record.name, ID_CAP, name);
  copy_text(record.name_es, ID_CAP, name_es);
}
