#include "bulletins/wide_bulletin.h"

#include <cstdio>

#include "bulletins/percent.h"
#include "platform/platform.h"

namespace {

constexpr int WIDE_RULE_BYTES = 79;

void write_repeated(std::FILE* out, char byte, int count) {
  for (int i = 0; i < count; ++i) std::fputc(static_cast<unsigned char>(byte), out);
}

// 78 visible characters: rank 3, 2 spaces, name 36, space, launches 7,
// space, percentage 5, percent sign, 2 spaces, 20 bar cells.
void write_row(std::FILE* out, int rank, const DoorRecord& record, Language language,
               std::int32_t top, std::int64_t total_launches) {
  char name[WIDE_NAME_WIDTH + 1];
  fit_text(name, display_name(record, language), WIDE_NAME_WIDTH);
  char percent[PERCENT_TEXT_CAP];
  format_percent(percent, share_percent(record.launches, total_launches));
  std::fprintf(out, "|08%3d  |15%s |11%7d |07%s%%  |12", rank, name,
               static_cast<int>(record.launches), percent);
  const int filled = filled_cells(record.launches, top);
  write_repeated(out, BAR_FILLED_BYTE, filled);
  std::fputs("|08", out);
  write_repeated(out, BAR_EMPTY_BYTE, BAR_CELLS - filled);
  std::fputs("|CR", out);
}

}  // namespace

int filled_cells(std::int32_t launches, std::int32_t top) {
  // 20 * launches / top + 0.5, cut: an exact half goes up, never to even.
  const std::int64_t filled =
      (40 * static_cast<std::int64_t>(launches) + top) / (2 * static_cast<std::int64_t>(top));
  return filled < 1 ? 1 : static_cast<int>(filled);
}

void write_wide_bulletin(const char* path, Language language, const DoorTable& table,
                         const RankedList& list, int shown, std::int64_t total_launches) {
  char since[SINCE_CAP];
  since_date(table, since);
  write_wide_bulletin(path, language, list, shown, total_launches, since, played_count(table));
}

bool write_wide_bulletin(const char* path, Language language, const RankedList& list, int shown,
                         std::int64_t total_launches, const char* since, int played) {
  std::FILE* out = open_file(path, "wb");
  if (out == nullptr) return false;
  // A buffer of our own spares the stream a query of the file's block size.
  char buffer[BUFSIZ];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  std::fputs("|CL|08", out);
  write_repeated(out, RULE_BYTE, WIDE_RULE_BYTES);
  std::fprintf(out, "|CR|15 %s|08", text_for(TextKey::TITLE, language));
  if (since[0] != '\0') {
    std::fprintf(out, "   |07%s |15%s", text_for(TextKey::SINCE_WIDE, language), since);
  }
  std::fputs("|CR|08", out);
  write_repeated(out, RULE_BYTE, WIDE_RULE_BYTES);
  std::fputs("|CR", out);

  if (shown == 0) {
    std::fprintf(out, "|CR|07 %s|CR", text_for(TextKey::EMPTY_WIDE, language));
  } else {
    std::fprintf(out, "|03  #  %-36s %7s %6s  %s|CR", text_for(TextKey::COL_DOOR, language),
                 text_for(TextKey::COL_PLAYS, language), text_for(TextKey::COL_PERCENT, language),
                 text_for(TextKey::COL_POPULARITY, language));
    const std::int32_t top = list.entries[0]->launches;
    for (int i = 0; i < shown; ++i) {
      write_row(out, i + 1, *list.entries[i], language, top, total_launches);
    }
  }

  std::fputs("|08", out);
  write_repeated(out, RULE_BYTE, WIDE_RULE_BYTES);
  std::fputs("|CR", out);
  // total_launches is 64-bit: hand-edited counts can sum past 2^31.
  std::fprintf(out, "|07 %s |15%lld|07   %s |15%d|CR", text_for(TextKey::TOTAL_PLAYS, language),
               static_cast<long long>(total_launches), text_for(TextKey::DOORS_PLAYED, language),
               played);
  std::fputs("|PA", out);
  return std::fclose(out) == 0;
}
