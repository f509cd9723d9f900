// A fresh temporary directory for one test, removed with everything in it
// when the test ends.
#pragma once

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

// Whole file as bytes; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

// Creates or replaces path with exactly these bytes (parent directories too).
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
