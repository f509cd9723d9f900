// Win32 implementation of the platform layer, in the ANSI forms of the
// API. Paths arrive with backslashes and go to the OS unchanged.

// windows.h declares a function LockFile, which would hide the platform
// layer's struct of that name; the function is not used here.
#define LockFile LockFile_of_windows_h
#include <windows.h>
#undef LockFile

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <ctime>

#include "platform/platform.h"

// The runtime would otherwise expand wildcards on the command line before
// main: a door id such as DOOR* must reach the program as the host wrote
// it, whatever files the working directory holds.
extern "C" {
int _dowildcard = 0;
}

namespace {

bool has_directory_bit(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void fill_entry(const WIN32_FIND_DATAA& data, DirEntry* entry) {
  copy_text(entry->name, PATH_CAP, data.cFileName);
  entry->is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool get_executable_path(char* out, std::size_t cap) {
  char buffer[PATH_CAP];
  // A result that fills the whole buffer was cut short (older systems do
  // not even terminate it), so it cannot name the executable.
  const DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(sizeof buffer));
  if (n == 0 || n >= sizeof buffer) return false;
  if (n >= cap) return false;
  std::memcpy(out, buffer, n);
  out[n] = '\0';
  return true;
}

void format_local_time(char* out, std::size_t cap) {
  out[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_s(&local, &now) != 0) return;
  if (std::strftime(out, cap, "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

unsigned long current_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

bool output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

// Share mode 0 keeps every other opener out while the handle is open, and
// delete-on-close makes the file system remove the file when the handle
// goes, also when the holder dies. A leftover file that nobody holds open
// is simply replaced by CREATE_ALWAYS.
bool try_lock_file(const char* path, LockFile* out) {
  const HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  out->handle = reinterpret_cast<std::intptr_t>(handle);
  copy_text(out->path, PATH_CAP, path);
  return true;
}

void unlock_file(const LockFile& lock) { CloseHandle(reinterpret_cast<HANDLE>(lock.handle)); }

std::FILE* open_file(const char* path, const char* mode) {
  // A directory is never one of our files.
  if (has_directory_bit(GetFileAttributesA(path))) return nullptr;
  return std::fopen(path, mode);
}

std::FILE* create_new_file(const char* path) {
  const HANDLE handle =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  // From here the descriptor owns the handle, and the stream the descriptor.
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

bool sync_file(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  return _commit(_fileno(stream)) == 0;
}

bool replace_file(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove_file(const char* path) { return DeleteFileA(path) != 0; }

bool is_directory(const char* path) { return has_directory_bit(GetFileAttributesA(path)); }

// FindFirstFileA already returns the first entry; it waits in `pending`
// until next_entry hands it out.
bool open_listing(const char* pattern, DirListing* listing) {
  WIN32_FIND_DATAA data;
  const HANDLE handle = FindFirstFileA(pattern, &data);
  if (handle == INVALID_HANDLE_VALUE) return false;
  listing->handle = reinterpret_cast<std::intptr_t>(handle);
  fill_entry(data, &listing->pending);
  listing->has_pending = true;
  return true;
}

bool next_entry(DirListing* listing, DirEntry* entry) {
  if (listing->has_pending) {
    *entry = listing->pending;
    listing->has_pending = false;
    return true;
  }
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(reinterpret_cast<HANDLE>(listing->handle), &data)) return false;
  fill_entry(data, entry);
  return true;
}

void close_listing(DirListing* listing) {
  FindClose(reinterpret_cast<HANDLE>(listing->handle));
  listing->handle = 0;
}

void to_native_path(const char* path, char* out) { copy_text(out, PATH_CAP, path); }

bool directory_is_writable(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return has_directory_bit(attributes) && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}
