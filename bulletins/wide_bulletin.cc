/*
 * Builds the wide bulletin as one buffer of text and pipe codes, then writes it to a file. The
 * table overload works out the since-date and played count and passes them to the second overload.
 * That overload draws into a BulletinBytes with draw_wide_bulletin and hands the buffer to
 * write_bulletin_file. draw_wide_bulletin lays out the rules, title, column heads, one draw_row
 * per shown entry and the totals. Every bar is scaled against the launches of list.entries[0].
 */
#include "bulletins/wide_bulletin.h"

#include "bulletins/percent.h"

namespace {

constexpr int WIDE_RULE_BYTES = 79;

// 78 visible characters: rank 3, 2 spaces, name 36, space, launches 7,
// space, percentage 5, percent sign, 2 spaces, 20 bar cells.
void draw_row(BulletinBytes& out, int rank, const DoorRecord& record, Language language,
              std::int32_t top, std::int64_t total_launches) {
  char name[WIDE_NAME_WIDTH + 1];
  fit_text(name, display_name(record, language), WIDE_NAME_WIDTH);
  char percent[PERCENT_TEXT_CAP];
  format_percent(percent, share_percent(record.launches, total_launches));
  append_format(out, "|08%3d  |15%s |11%7d |07%s%%  |12", rank, name,
                static_cast<int>(record.launches), percent);
  // Example: 50 launches against a top of 200 give (2000 + 200) / 400 = 5 filled cells, then 15
  // empty ones.
  const int filled = filled_cells(record.launches, top);
  append_repeated(out, BAR_FILLED_BYTE, filled);
  append_text(out, "|08");
  append_repeated(out, BAR_EMPTY_BYTE, BAR_CELLS - filled);
  append_text(out, "|CR");
}

}  // namespace

int filled_cells(std::int32_t launches, std::int32_t top) {
  // 20 * launches / top + 0.5, cut: an exact half goes up, never to even.
  const std::int64_t filled =
      (40 * static_cast<std::int64_t>(launches) + top) / (2 * static_cast<std::int64_t>(top));
  return filled < 1 ? 1 : static_cast<int>(filled);
}

void write_wide_bulletin(const char* path, Language language, const DoorTable& table,
                         const RankedList& list, int shown) {
  char since[SINCE_CAP];
  since_date(table, since);
  write_wide_bulletin(path, language, list, shown, since, played_count(table));
}

bool write_wide_bulletin(const char* path, Language language, const RankedList& list, int shown,
                         const char* since, int played) {
  BulletinBytes bulletin;
  draw_wide_bulletin(bulletin, language, list, shown, since, played);
  return write_bulletin_file(path, bulletin);
}

void draw_wide_bulletin(BulletinBytes& out, Language language, const RankedList& list, int shown,
                        const char* since, int played) {
  // Clearing first lets one buffer be drawn into again for each bulletin.
  clear_bulletin(out);
  append_text(out, "|CL|08");
  append_repeated(out, RULE_BYTE, WIDE_RULE_BYTES);
  append_format(out, "|CR|15 %s|08", text_for(TextKey::TITLE, language));
  if (since[0] != '\0') {
    append_format(out, "   |07%s |15%s", text_for(TextKey::SINCE_WIDE, language), since);
  }
  append_text(out, "|CR|08");
  append_repeated(out, RULE_BYTE, WIDE_RULE_BYTES);
  append_text(out, "|CR");

  // With nothing shown, the table is skipped, and so is the read of entries[0].
  if (shown == 0) {
    append_format(out, "|CR|07 %s|CR", text_for(TextKey::EMPTY_WIDE, language));
  } else {
    // The head widths match draw_row's columns: 36 for the name, 7 for launches, and 6 for the
    // percentage with its sign.
    append_format(out, "|03  #  %-36s %7s %6s  %s|CR", text_for(TextKey::COL_DOOR, language),
                  text_for(TextKey::COL_PLAYS, language), text_for(TextKey::COL_PERCENT, language),
                  text_for(TextKey::COL_POPULARITY, language));
    const std::int32_t top = list.entries[0]->launches;
    for (int i = 0; i < shown; ++i) {
      draw_row(out, i + 1, *list.entries[i], language, top, list.total_launches);
    }
  }

  append_text(out, "|08");
  append_repeated(out, RULE_BYTE, WIDE_RULE_BYTES);
  append_text(out, "|CR");
  // The total is 64-bit: hand-edited counts can sum past 2^31.
  append_format(out, "|07 %s |15%lld|07   %s |15%d|CR", text_for(TextKey::TOTAL_PLAYS, language),
                static_cast<long long>(list.total_launches),
                text_for(TextKey::DOORS_PLAYED, language), played);
  append_text(out, "|PA");
}
