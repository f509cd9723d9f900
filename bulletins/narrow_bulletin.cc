/*
 * Draws the 40-column bulletin into a BulletinBytes and writes it to a file; the table overload
 * works out the since-date and hands on to the string overload, which draws and then writes. The
 * drawing is a rule, the title and an optional since line, a rule, up to NARROW_ROWS ranked rows
 * or an empty-list line, a rule, and the total.
 */
#include "bulletins/narrow_bulletin.h"

namespace {

// One byte short of the 40 columns.
constexpr int NARROW_RULE_BYTES = 39;

}  // namespace

void write_narrow_bulletin(const char* path, Language language, const DoorTable& table,
                           const RankedList& list) {
  char since[SINCE_CAP];
  since_date(table, since);
  // Its result is dropped: this overload reports no failure.
  write_narrow_bulletin(path, language, list, since);
}

bool write_narrow_bulletin(const char* path, Language language, const RankedList& list,
                           const char* since) {
  BulletinBytes bulletin;
  draw_narrow_bulletin(bulletin, language, list, since);
  return write_bulletin_file(path, bulletin);
}

void draw_narrow_bulletin(BulletinBytes& out, Language language, const RankedList& list,
                          const char* since) {
  clear_bulletin(out);
  append_text(out, "|CL|08");
  append_repeated(out, RULE_BYTE, NARROW_RULE_BYTES);
  append_format(out, "|CR|15 %s|CR", text_for(TextKey::TITLE, language));
  // An empty since-date, which since_date gives when no record has a first launch, leaves out the
  // since line.
  if (since[0] != '\0') {
    append_format(out, "|07 %s |15%s|CR", text_for(TextKey::SINCE_NARROW, language), since);
  }
  append_text(out, "|08");
  append_repeated(out, RULE_BYTE, NARROW_RULE_BYTES);
  append_text(out, "|CR");

  if (list.length == 0) {
    append_format(out, "|07 %s|CR", text_for(TextKey::EMPTY_NARROW, language));
  }
  const int shown = list.length < NARROW_ROWS ? list.length : NARROW_ROWS;
  for (int i = 0; i < shown; ++i) {
    // 37 visible characters: rank 2, space, name 28, launches 6. The name
    // runs straight into the count.
    char name[NARROW_NAME_WIDTH + 1];
    fit_text(name, display_name(*list.entries[i], language), NARROW_NAME_WIDTH);
    append_format(out, "|08%2d |15%s|11%6d|CR", i + 1, name,
                  static_cast<int>(list.entries[i]->launches));
  }

  append_text(out, "|08");
  append_repeated(out, RULE_BYTE, NARROW_RULE_BYTES);
  append_text(out, "|CR");
  // The total is 64-bit: hand-edited counts can sum past 2^31.
  append_format(out, "|07 %s |15%lld|CR", text_for(TextKey::TOTAL_PLAYS, language),
                static_cast<long long>(list.total_launches));
  append_text(out, "|PA");
}
