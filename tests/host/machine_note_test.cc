// The machines' files in a root's nodes folder: named so that machines of
// one name stay apart, read back as written, and rewritten at most once a
// day by the machine's own calendar.

#include "host/machine_note.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "gatetally_version.h"
#include "tests/host/lock_world.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(MachineNoteName, KeepsMachinesOfOneNameApartAndIsSafeEverywhere) {
  struct Case {
    MachineIdentity machine;
    std::string starts;
  };
  const Case cases[] = {
      {machine_named("bbs1", "0f3c", "b", "pid:[4026531836]"), "bbs1-"},
      {machine_named("bbs1", "0f3c", "b", "wine:/home/a/c:/", "Wine"), "bbs1-"},
      {machine_named("bbs1", "0f3c", "b", "wine:/home/b/c:/", "Wine"), "bbs1-"},
      {machine_named("my bbs/../x:y", "1", "b", ""), "my_bbs____x_y-"},
      {machine_named("", "1", "b", ""), "machine-"},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    char name[64];
    node_file_name(c.machine, name, sizeof name);
    const std::string text = name;
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_EQ(text.size(), c.starts.size() + 8 + std::strlen(NODE_FILE_SUFFIX)) << text;
    names.insert(text);
  }
  EXPECT_EQ(names.size(), std::size(cases));
}

TEST(MachineNoteText, ReadsBackWhatItWritesAndNothingElse) {
  const MachineIdentity machine = machine_named("BBS-WIN", "g", "", "", "Windows");
  char bytes[NODE_NOTE_CAP];
  const std::size_t size = format_node_note(machine, "2026-05-01 10:00:00", bytes, sizeof bytes);
  ASSERT_GT(size, 0u);
  NodeNote note;
  ASSERT_TRUE(parse_node_note(bytes, size, &note));
  EXPECT_STREQ(note.host, "BBS-WIN");
  EXPECT_STREQ(note.system, "Windows");
  EXPECT_STREQ(note.version, GATETALLY_VERSION);
  EXPECT_STREQ(note.seen, "2026-05-01 10:00:00");
  for (std::size_t cut = 0; cut < size; ++cut) EXPECT_FALSE(parse_node_note(bytes, cut, &note));
}

// The first run of a day writes the machine's file; later runs that day
// leave it as it is; a file of another day, another version or none that
// can be read is written again.
// The text of a machine's file with the time of day after "seen" left out.
std::string time_of_day_left_out(std::string text) {
  const std::size_t seen = text.find("\nseen ");
  if (seen != std::string::npos && text.size() >= seen + 25) text.erase(seen + 17, 8);
  return text;
}

TEST(MachineNoteWrite, HappensOnceADay) {
  ScopedTempDir dir;
  HostFiles files;
  ASSERT_TRUE(host_files_of(backslash_path(dir.path().string()).c_str(), files));
  RunLock lock{};
  lock.held = true;
  identify_machine(&lock.owner.record.machine);
  char name[64];
  node_file_name(lock.owner.record.machine, name, sizeof name);
  const fs::path file = dir.path() / "gatetally.nodes" / name;
  note_machine(files, lock);
  const std::string written = read_bytes(file);
  NodeNote note;
  ASSERT_TRUE(parse_node_note(written.data(), written.size(), &note));
  // A later run of the same day rewrites nothing: a mark put into the
  // file stays.
  const std::string marked = std::string(written).replace(written.find("host ") + 5, 1, "#");
  write_bytes(file, marked);
  note_machine(files, lock);
  EXPECT_EQ(read_bytes(file), marked);
  for (const std::string& stale :
       {std::string(written).replace(written.find("seen ") + 5, 4, "1999"),
        std::string(written).replace(written.find("version ") + 8, 1, "9"), std::string("x")}) {
    write_bytes(file, stale);
    note_machine(files, lock);
    // Written anew: the same but for the time of day, which may have
    // moved on since the first write.
    EXPECT_EQ(time_of_day_left_out(read_bytes(file)), time_of_day_left_out(written)) << stale;
  }
  // Only a run that holds the lock writes.
  fs::remove_all(dir.path() / "gatetally.nodes");
  lock.held = false;
  note_machine(files, lock);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
