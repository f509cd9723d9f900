// A fresh temporary directory for one test, removed with everything in it
// when the test ends.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Whole file as bytes. Throws std::runtime_error when there is no file or
// it cannot be opened, so that a missing file is never taken for an empty
// one.
std::string read_bytes(const std::filesystem::path& path);

// Everything written to an open stream so far (it is rewound first), for
// the output of a tool run in process.
std::string rewound_text(std::FILE* stream);

// Creates or replaces path with exactly these bytes (parent directories
// too). Throws std::runtime_error when they could not all be written.
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
