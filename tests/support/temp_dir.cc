/*
 * Creates a unique directory under the system temporary directory for one test and removes it,
 * with everything in it, when the ScopedTempDir is destroyed. read_bytes, write_bytes and
 * rewound_text move whole contents between tests and files or streams in binary form, so line ends
 * and high bytes arrive unchanged.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gatetally-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern must be a writable buffer; a failure throws,
  // so no test runs against a directory that does not exist.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Adding owner_all lets remove_all enter and empty directories a test left read-only. Errors
    // are only collected, because a destructor must not throw.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("read_bytes: cannot open " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string rewound_text(std::FILE* stream) {
  std::string text;
  // Rewinding first reads back everything written since the stream was opened, not just what lies
  // past the current position. The stream must be open for reading as well as writing, as tmpfile
  // streams are.
  std::rewind(stream);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check also catches a failure in the final flush of the buffer, not only in
  // write.
  out.close();
  if (!out) throw std::runtime_error("write_bytes: cannot write " + path.string());
}
