#include "bulletins/narrow_bulletin.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

constexpr int NARROW_RULE_BYTES = 39;

void write_rule(std::FILE* out) {
  for (int i = 0; i < NARROW_RULE_BYTES; ++i) std::fputc(static_cast<unsigned char>(RULE_BYTE), out);
}

}  // namespace

void write_narrow_bulletin(const char* path, Language language, const DoorTable& table,
                           const RankedList& list, std::int64_t total_launches) {
  char since[SINCE_CAP];
  since_date(table, since);
  write_narrow_bulletin(path, language, list, total_launches, since);
}

bool write_narrow_bulletin(const char* path, Language language, const RankedList& list,
                           std::int64_t total_launches, const char* since) {
  std::FILE* out = open_file(path, "wb");
  if (out == nullptr) return false;
  // A buffer of our own spares the stream a query of the file's block size.
  char buffer[BUFSIZ];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  std::fputs("|CL|08", out);
  write_rule(out);
  std::fprintf(out, "|CR|15 %s|CR", text_for(TextKey::TITLE, language));
  if (since[0] != '\0') {
    std::fprintf(out, "|07 %s |15%s|CR", text_for(TextKey::SINCE_NARROW, language), since);
  }
  std::fputs("|08", out);
  write_rule(out);
  std::fputs("|CR", out);

  if (list.length == 0) {
    std::fprintf(out, "|07 %s|CR", text_for(TextKey::EMPTY_NARROW, language));
  }
  const int shown = list.length < NARROW_ROWS ? list.length : NARROW_ROWS;
  for (int i = 0; i < shown; ++i) {
    // 37 visible characters: rank 2, space, name 28, launches 6. The name
    // runs straight into the count.
    char name[NARROW_NAME_WIDTH + 1];
    fit_text(name, display_name(*list.entries[i], language), NARROW_NAME_WIDTH);
    std::fprintf(out, "|08%2d |15%s|11%6d|CR", i + 1, name,
                 static_cast<int>(list.entries[i]->launches));
  }

  std::fputs("|08", out);
  write_rule(out);
  std::fputs("|CR", out);
  // total_launches is 64-bit: hand-edited counts can sum past 2^31.
  std::fprintf(out, "|07 %s |15%lld|CR", text_for(TextKey::TOTAL_PLAYS, language),
               static_cast<long long>(total_launches));
  std::fputs("|PA", out);
  return std::fclose(out) == 0;
}
