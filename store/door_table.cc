#include "store/door_table.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "common/text.h"

// A default member initialiser would move every table in static storage
// out of the zero-filled section into the executable's data.
static_assert(std::is_trivially_default_constructible<DoorRecord>::value,
              "a DoorRecord is made by writing nothing");
static_assert(!std::is_copy_constructible<DoorRecord>::value &&
                  !std::is_copy_assignable<DoorRecord>::value,
              "a DoorRecord's texts belong to its own table");

void clear_table(DoorTable& table) {
  table.count = 0;
  table.changed_count = 0;
  table.loaded.reset();
}

DoorRecord empty_record() {
  DoorRecord record;
  record.id = "";
  record.name = "";
  record.name_es = "";
  record.first_launch = "";
  record.last_launch = "";
  record.launches = 0;
  record.texts_block = 0;
  return record;
}

// There is at most one block per record, so the table never runs out of
// them.
DoorTexts& own_texts(DoorTable& table, DoorRecord& record) {
  if (record.texts_block == 0) {
    DoorTexts& texts = table.changed[table.changed_count++];
    copy_text(texts.id, ID_CAP, record.id);
    copy_text(texts.name, ID_CAP, record.name);
    copy_text(texts.name_es, ID_CAP, record.name_es);
    copy_text(texts.first_launch, TIME_CAP, record.first_launch);
    copy_text(texts.last_launch, TIME_CAP, record.last_launch);
    record.id = texts.id;
    record.name = texts.name;
    record.name_es = texts.name_es;
    record.first_launch = texts.first_launch;
    record.last_launch = texts.last_launch;
    record.texts_block = table.changed_count;
  }
  return table.changed[record.texts_block - 1];
}

DoorRecord* find_door(DoorTable& table, const char* id) {
  char key[ID_CAP];
  copy_text(key, ID_CAP, id);
  for (int i = 0; i < table.count; ++i) {
    if (compare_nocase(table.records[i].id, key) == 0) return &table.records[i];
  }
  return nullptr;
}

namespace {

bool is_code_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One pass over name: control bytes and display codes ("|" and two letters
// or digits: |CL, |04) left out. True when anything was.
bool leave_out_codes(char* name) {
  char* to = name;
  bool changed = false;
  for (const char* from = name; *from != '\0';) {
    const auto b = static_cast<unsigned char>(*from);
    const int code = b < 0x20 || b == 0x7F ? 1
                     : from[0] == '|' && is_code_character(from[1]) && is_code_character(from[2])
                         ? 3
                         : 0;
    if (code > 0) {
      from += code;
      changed = true;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
  return changed;
}

}  // namespace

// The bulletins copy a name byte for byte, and the host carries out the
// codes in it on every caller's screen: an id the host passes with a clear
// screen or an escape sequence in it must not become a name that does so.
// The id itself is kept as passed, since it is what the host passes next
// time. Leaving a code out can join the bytes around it into a new one
// ("||CLCL"), so passes go on until nothing more is left out.
void name_of_new_door(const char* id, char* name) {
  copy_text(name, ID_CAP, id);
  while (leave_out_codes(name)) {
  }
}

DoorRecord* find_or_add_door(DoorTable& table, const char* id) {
  DoorRecord* found = find_door(table, id);
  return found != nullptr ? found : add_door(table, id);
}

DoorRecord* add_door(DoorTable& table, const char* id) {
  if (table.count >= MAX_DOORS) return nullptr;
  DoorRecord& record = table.records[table.count];
  record = empty_record();
  DoorTexts& texts = own_texts(table, record);
  copy_text(texts.id, ID_CAP, id);
  name_of_new_door(texts.id, texts.name);
  ++table.count;
  return &record;
}

namespace {

// One more launch of record at now.
void count_launch(DoorTable& table, DoorRecord& record, const char* now) {
  if (record.launches < INT32_MAX) ++record.launches;
  DoorTexts& texts = own_texts(table, record);
  // A launch counted late (it waited) or a clock set back never moves the
  // times inward: first_launch only ever moves earlier, last_launch only
  // later. Times edited by hand into another form are taken as they are.
  const bool now_is_time = is_time_text(now);
  if (texts.first_launch[0] == '\0' ||
      (now_is_time && is_time_text(texts.first_launch) && std::strcmp(now, texts.first_launch) < 0)) {
    copy_text(texts.first_launch, TIME_CAP, now);
  }
  if (!is_time_text(texts.last_launch) || (now_is_time && std::strcmp(now, texts.last_launch) >= 0)) {
    copy_text(texts.last_launch, TIME_CAP, now);
  }
}

// The id as it would be counted: cut to 95 bytes; false when the cut id
// holds a CR or LF.
bool countable_id(const char* id, char* key) {
  // Bytes past the cut never reach the table, so they cannot spoil a row.
  copy_text(key, ID_CAP, id);
  return std::strpbrk(key, "\r\n") == nullptr;
}

std::string folded(const char* id) {
  std::string key(id);
  for (char& c : key) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

bool record_launch(DoorTable& table, const char* id, const char* now) {
  char key[ID_CAP];
  if (!countable_id(id, key)) return false;
  DoorRecord* record = find_or_add_door(table, key);
  if (record == nullptr) return false;
  count_launch(table, *record, now);
  return true;
}

void index_doors(const DoorTable& table, DoorIndex& index) {
  index.first.clear();
  index.first.reserve(static_cast<std::size_t>(table.count) * 2);
  // emplace keeps the first record of equal ids, as find_door finds it.
  for (int i = 0; i < table.count; ++i) index.first.emplace(folded(table.records[i].id), i);
}

bool record_launch_indexed(DoorTable& table, DoorIndex& index, const char* id, const char* now) {
  char key[ID_CAP];
  if (!countable_id(id, key)) return false;
  std::string folded_key = folded(key);
  const auto found = index.first.find(folded_key);
  DoorRecord* record = nullptr;
  if (found != index.first.end()) {
    record = &table.records[found->second];
  } else {
    // Not in the index, so in no record: appended without a scan.
    record = add_door(table, key);
    if (record == nullptr) return false;
    index.first.emplace(std::move(folded_key), static_cast<int>(record - table.records));
  }
  count_launch(table, *record, now);
  return true;
}

bool is_time_text(const char* text) {
  static const char FORM[] = "0000-00-00 00:00:00";
  for (std::size_t i = 0; i < sizeof FORM - 1; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (FORM[i] == '0' ? !digit : text[i] != FORM[i]) return false;
  }
  return text[sizeof FORM - 1] == '\0';
}

void set_door_names(DoorTable& table, DoorRecord& record, const char* name, const char* name_es) {
  DoorTexts& texts = own_texts(table, record);
  copy_text(texts.name, ID_CAP, name);
  copy_text(texts.name_es, ID_CAP, name_es);
}

// The removed record's block, if it had one, is handed to the record that
// owns the last block, so that blocks stay one per record and a table that
// loses doors and gains others never runs out of them.
void remove_door(DoorTable& table, int index) {
  const int freed = table.records[index].texts_block;
  for (int i = index; i + 1 < table.count; ++i) table.records[i] = std::move(table.records[i + 1]);
  --table.count;
  if (freed == 0) return;
  const int last = table.changed_count--;
  if (freed == last) return;
  for (int i = 0; i < table.count; ++i) {
    DoorRecord& record = table.records[i];
    if (record.texts_block != last) continue;
    DoorTexts& texts = table.changed[freed - 1];
    texts = table.changed[last - 1];
    record.id = texts.id;
    record.name = texts.name;
    record.name_es = texts.name_es;
    record.first_launch = texts.first_launch;
    record.last_launch = texts.last_launch;
    record.texts_block = freed;
    return;
  }
}
