// Win32 implementation of the platform layer. Paths arrive with
// backslashes, as text in the process's path code page (below), and reach
// the OS through the wide forms of the API.

// windows.h declares a function LockFile, which would hide the platform
// layer's struct of that name; the function is not used here.
#define LockFile LockFile_of_windows_h
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#undef LockFile

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

// The runtime would otherwise expand wildcards on the command line before
// main: a door id such as DOOR* must reach the program as the host wrote
// it, whatever files the working directory holds.
extern "C" {
int _dowildcard = 0;

// The runtime's own split of the wide command line (msvcrt), the one that
// made argv; declared in no public header.
struct WideStartupInfo {
  int newmode;
};
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                   WideStartupInfo* info);
}

namespace {

// The code page of every path text in this process. The ANSI code page,
// as the ANSI forms of the API read paths, so that every path they could
// reach is the same text, of the same length, as before; UTF-8 where they
// cannot reach: in a tool meant for people (utf8_command_line), and in a
// counter whose own folder the ANSI code page cannot name.
UINT path_code_page = CP_ACP;

// A path in the wide form. Text that is not in the path code page gives
// an empty path, on which every call fails.
struct WidePath {
  wchar_t text[PATH_CAP];
};

WidePath wide(const char* path) {
  WidePath w;
  // A path of PATH_CAP - 1 bytes never needs more UTF-16 units than bytes.
  const DWORD flags = path_code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
  if (MultiByteToWideChar(path_code_page, flags, path, -1, w.text, PATH_CAP) == 0) w.text[0] = 0;
  return w;
}

enum class Narrowed { Fits, TooLong, NotInCodePage };

// A wide name as path text into out (cap bytes). In the ANSI code page no
// character is ever replaced by a look-alike ("best fit"): such a name
// would be another file.
Narrowed narrow(const wchar_t* name, char* out, std::size_t cap) {
  const bool ansi = path_code_page != CP_UTF8;
  const DWORD flags = ansi ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL replaced = FALSE;
  const int n = WideCharToMultiByte(path_code_page, flags, name, -1, nullptr, 0, nullptr,
                                    ansi ? &replaced : nullptr);
  if (n <= 0 || replaced) return Narrowed::NotInCodePage;
  if (static_cast<std::size_t>(n) > cap) return Narrowed::TooLong;
  WideCharToMultiByte(path_code_page, flags, name, -1, out, n, nullptr, nullptr);
  return Narrowed::Fits;
}

bool has_directory_bit(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD attributes_of(const char* path) { return GetFileAttributesW(wide(path).text); }

// False for a name the path code page cannot hold: a path built with it
// would name another file, so the entry is passed over.
bool fill_entry(const WIN32_FIND_DATAW& data, DirEntry* entry) {
  if (narrow(data.cFileName, entry->name, PATH_CAP) != Narrowed::Fits) return false;
  entry->is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

// What a listing's handle leads to. FindFirstFileW hands back the first
// entry with the search itself; it waits here until next_entry gives it out.
struct FindState {
  HANDLE find;
  bool has_first;
  DirEntry first;
};

}  // namespace

bool get_executable_path(char* out, std::size_t cap) {
  wchar_t buffer[PATH_CAP];
  // A result that fills the whole buffer was cut short (older systems do
  // not even terminate it), so it cannot name the executable.
  const DWORD n = GetModuleFileNameW(nullptr, buffer, PATH_CAP);
  if (n == 0 || n >= PATH_CAP) return false;
  Narrowed narrowed = narrow(buffer, out, cap);
  if (narrowed == Narrowed::NotInCodePage && path_code_page != CP_UTF8) {
    path_code_page = CP_UTF8;
    narrowed = narrow(buffer, out, cap);
  }
  return narrowed == Narrowed::Fits;
}

void format_local_time(char* out, std::size_t cap) {
  out[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_s(&local, &now) != 0) return;
  if (std::strftime(out, cap, "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

unsigned long current_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

namespace {

// Older headers lack the flag; the value is fixed by the console API.
constexpr DWORD VIRTUAL_TERMINAL_PROCESSING = 0x0004;

// Consoles of Windows 7 and earlier refuse a WriteConsoleW of more than
// some tens of kilobytes; longer text goes in pieces of this many UTF-16
// units.
constexpr int CONSOLE_WRITE_UNITS = 8192;

// What begin_console_output changed in the console, so that the end of the
// tool, or a Ctrl+C that ends it early, can put it back. The console is
// shared with the command prompt that started the tool: a code page left at
// UTF-8 would change how the prompt's later programs print.
struct ConsoleChanges {
  bool code_page_changed = false;
  UINT code_page = 0;
  bool mode_changed = false;
  HANDLE output = nullptr;
  DWORD output_mode = 0;
  bool colour = false;
};

ConsoleChanges console_changes;

void restore_console() {
  if (console_changes.mode_changed) {
    SetConsoleMode(console_changes.output, console_changes.output_mode);
    console_changes.mode_changed = false;
  }
  if (console_changes.code_page_changed) {
    SetConsoleOutputCP(console_changes.code_page);
    console_changes.code_page_changed = false;
  }
}

// Runs on its own thread when Ctrl+C, Ctrl+Break or closing the window
// ends the tool (it may be waiting for Enter between pages). FALSE lets
// the default handler end the process as usual.
BOOL WINAPI restore_console_on_break(DWORD) {
  restore_console();
  return FALSE;
}

bool is_console(HANDLE handle, DWORD* mode) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode) != 0;
}

}  // namespace

// Text mode would turn every LF into CR LF on its way to a file or pipe;
// the tools' bytes must be the same as on other systems.
void begin_console_output() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD output_mode = 0;
  DWORD error_mode = 0;
  const bool output_on_console = is_console(output, &output_mode);
  const bool errors_on_console = is_console(GetStdHandle(STD_ERROR_HANDLE), &error_mode);
  if (!output_on_console && !errors_on_console) return;

  SetConsoleCtrlHandler(restore_console_on_break, TRUE);
  // Standard output reaches a console through write_console, whatever the
  // code page; the messages on standard error are bytes, and UTF-8 ones.
  // (In code page UTF-8 a console of Windows 7 and earlier reports fewer
  // bytes written than it showed; nothing checks the writes to standard
  // error.)
  const UINT code_page = GetConsoleOutputCP();
  if (errors_on_console && code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    console_changes.code_page = code_page;
    console_changes.code_page_changed = true;
  }
  if (!output_on_console) return;
  // Consoles before Windows 10 refuse the flag; their tools get no colour
  // rather than escape codes shown as text.
  if ((output_mode & VIRTUAL_TERMINAL_PROCESSING) != 0) {
    console_changes.colour = true;
  } else if (SetConsoleMode(output,
                            output_mode | ENABLE_PROCESSED_OUTPUT | VIRTUAL_TERMINAL_PROCESSING)) {
    console_changes.output = output;
    console_changes.output_mode = output_mode;
    console_changes.mode_changed = true;
    console_changes.colour = true;
  }
}

void end_console_output() {
  std::fflush(stderr);
  restore_console();
  SetConsoleCtrlHandler(restore_console_on_break, FALSE);
  console_changes.colour = false;
}

bool output_has_colour() { return console_changes.colour; }

bool output_needs_console_writes() {
  DWORD mode = 0;
  return is_console(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

// Bytes written to a console are read in its code page, and in code page
// UTF-8 a console of Windows 7 and earlier reports characters where the
// runtime counts bytes, so a write that succeeded looks cut short. UTF-16
// through the console's own call has neither problem.
bool write_console(const char* text, std::size_t n) {
  if (n == 0) return true;
  if (n > static_cast<std::size_t>(INT_MAX / 2)) {
    errno = EFBIG;
    return false;
  }
  const int length = static_cast<int>(n);
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  std::vector<wchar_t> wide(static_cast<std::size_t>(units > 0 ? units : 1));
  if (units <= 0 || MultiByteToWideChar(CP_UTF8, 0, text, length, wide.data(), units) != units) {
    errno = EILSEQ;
    return false;
  }
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  int at = 0;
  while (at < units) {
    int piece = units - at < CONSOLE_WRITE_UNITS ? units - at : CONSOLE_WRITE_UNITS;
    // The two halves of a surrogate pair go in one write.
    if (at + piece < units && IS_HIGH_SURROGATE(wide[at + piece - 1])) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(piece), &written, nullptr) ||
        written == 0) {
      errno = EIO;
      return false;
    }
    at += static_cast<int>(written);
  }
  return true;
}

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

namespace {

// True when nothing at all has the name path: the system says the file is
// not found (a file whose deletion is pending answers "access denied").
bool nothing_named(const char* path) {
  return GetFileAttributesW(wide(path).text) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace

// Share mode 0 keeps every other opener out while the handle is open, and
// delete-on-close makes the file system remove the file when the handle
// goes, also when the holder dies. A leftover file that nobody holds open
// is simply replaced by CREATE_ALWAYS. A folder at the path is no lock
// file: an empty one is removed and the attempt made once more. There is no
// way to wait for the holder's handle to close, so wait_ms is not used.
// A sharing violation is the lock held. "Access denied" is also what a
// lock file gives while its deletion is pending, a moment after its holder
// closed it; it means the file cannot be created only when nothing has the
// name, on two attempts, and a file that cannot be opened only when its
// attributes can still be read.
LockAttempt take_lock_file(const char* path, int, LockFile* out, int* waited_ms) {
  *waited_ms = 0;
  int denied_without_file = 0;
  bool removed_folder = false;
  for (;;) {
    const HANDLE handle =
        CreateFileW(wide(path).text, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      out->handle = reinterpret_cast<std::intptr_t>(handle);
      copy_text(out->path, PATH_CAP, path);
      return LockAttempt::Held;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_WRITE_PROTECT) return LockAttempt::Refused;
    if (error == ERROR_ACCESS_DENIED && nothing_named(path)) {
      if (++denied_without_file == 2) return LockAttempt::Refused;
      continue;
    }
    // A file that is there, not pending deletion, and still refused: a
    // read-only one, or another account's that this one may not write.
    const DWORD attributes = attributes_of(path);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        !has_directory_bit(attributes)) {
      return LockAttempt::Unopenable;
    }
    if (removed_folder || !has_directory_bit(attributes_of(path)) ||
        !RemoveDirectoryW(wide(path).text)) {
      return LockAttempt::Busy;
    }
    removed_folder = true;
  }
}

bool try_lock_file(const char* path, LockFile* out) {
  int waited_ms = 0;
  return take_lock_file(path, 0, out, &waited_ms) == LockAttempt::Held;
}

void unlock_file(const LockFile& lock) { CloseHandle(reinterpret_cast<HANDLE>(lock.handle)); }

// The holder opened the file sharing nothing, so any opener that asks to
// read is refused while it is held; one that is let in closes at once.
bool lock_is_held(const char* path) {
  const HANDLE handle = CreateFileW(wide(path).text, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return false;
}

namespace {

// A stream of the given mode ("rb", "wb") over an open handle, which it
// then owns; null, with the handle closed, when none can be made.
std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  // From here the descriptor owns the handle, and the stream the descriptor.
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

}  // namespace

OpenResult open_regular_file(const char* path, std::FILE** out) {
  *out = nullptr;
  // The sharing the runtime's fopen allows; a program that holds the file
  // open without sharing it makes the open fail, like any other refusal.
  const HANDLE handle =
      CreateFileW(wide(path).text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return OpenResult::Missing;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return OpenResult::Busy;
    return OpenResult::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return OpenResult::Failed;
  }
  *out = stream_of(handle, _O_RDONLY, "rb");
  return *out != nullptr ? OpenResult::Opened : OpenResult::Failed;
}

std::FILE* open_file(const char* path, const char* mode) {
  if (mode[0] == 'r') {
    std::FILE* stream = nullptr;
    open_regular_file(path, &stream);
    return stream;
  }
  // A directory is never one of our files.
  if (has_directory_bit(attributes_of(path))) return nullptr;
  wchar_t wide_mode[8] = {0};
  for (int i = 0; i < 7 && mode[i] != '\0'; ++i) wide_mode[i] = static_cast<wchar_t>(mode[i]);
  return _wfopen(wide(path).text, wide_mode);
}

// Not truncated first: a file that grows is given its new size before any
// of it is overwritten, so that a full disk refuses the write while the old
// content is still whole; one that shrinks is cut after the write.
bool write_whole_file(const char* path, const char* bytes, std::size_t size) {
  // A directory is never one of our files.
  if (has_directory_bit(attributes_of(path))) return false;
  const HANDLE file = CreateFileW(wide(path).text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER old_size{};
  LARGE_INTEGER new_size{};
  new_size.QuadPart = static_cast<LONGLONG>(size);
  LARGE_INTEGER start{};
  bool written = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &old_size);
  if (written && new_size.QuadPart > old_size.QuadPart) {
    written = SetFilePointerEx(file, new_size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  }
  written = written && SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  std::size_t done = 0;
  while (written && done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD n = 0;
    written = WriteFile(file, bytes + done, chunk, &n, nullptr) && n > 0;
    done += n;
  }
  if (written && new_size.QuadPart < old_size.QuadPart) {
    written = SetFilePointerEx(file, new_size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  }
  const bool closed = CloseHandle(file) != 0;
  // A file that had nothing in it and could not be written is not left
  // behind empty.
  if (!written && old_size.QuadPart == 0) DeleteFileW(wide(path).text);
  return written && closed;
}

namespace {

// A file's identity from what the system says of an open handle to it.
bool identity_of(const BY_HANDLE_FILE_INFORMATION& info, FileIdentity* out) {
  out->volume = info.dwVolumeSerialNumber;
  out->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                        info.nFileSizeLow);
  out->modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  out->allocated = out->size;
  return true;
}

// identity_of, with the room the file holds on the disk (less than its size
// for a sparse file).
bool identity_of_handle(HANDLE handle, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || !identity_of(info, out)) return false;
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    out->allocated = static_cast<std::int64_t>(standard.AllocationSize.QuadPart);
  }
  return true;
}

}  // namespace

bool stream_identity(std::FILE* stream, FileIdentity* out) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && identity_of_handle(handle, out);
}


bool seek_stream(std::FILE* stream, std::int64_t offset) {
  return _fseeki64(stream, offset, SEEK_SET) == 0;
}

std::FILE* create_new_file(const char* path) {
  const HANDLE handle = CreateFileW(wide(path).text, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return stream_of(handle, _O_WRONLY, "wb");
}

bool sync_file(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  return _commit(_fileno(stream)) == 0;
}

// A file another program has open cannot be replaced, whatever sharing it
// allows: the move is refused with a sharing violation or, for a file
// opened without delete sharing, access denied, which is also the answer for
// a read-only file. That one is told apart by its attribute: it will not
// change by waiting.
MoveResult move_file_over(const char* from, const char* to) {
  if (MoveFileExW(wide(from).text, wide(to).text,
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return MoveResult::Moved;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return MoveResult::Busy;
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = attributes_of(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return MoveResult::Busy;
    }
  }
  return MoveResult::Failed;
}

bool replace_file(const char* from, const char* to) {
  return move_file_over(from, to) == MoveResult::Moved;
}

bool remove_file(const char* path) { return DeleteFileW(wide(path).text) != 0; }

bool is_directory(const char* path) { return has_directory_bit(attributes_of(path)); }

EntryKind entry_kind(const char* path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::Missing
                                                                         : EntryKind::Unknown;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

PlainOpen open_plain_file(const char* path, std::FILE** out) {
  *out = nullptr;
  // A reparse point (a link) is opened itself, never followed, and refused
  // below.
  const HANDLE handle = CreateFileW(wide(path).text, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PlainOpen::Missing;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return PlainOpen::Busy;
    // A folder cannot be opened this way at all.
    const DWORD attributes = attributes_of(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return PlainOpen::NotPlain;
    }
    return PlainOpen::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return PlainOpen::NotPlain;
  }
  *out = stream_of(handle, _O_RDONLY, "rb");
  return *out != nullptr ? PlainOpen::Opened : PlainOpen::Failed;
}

bool remove_entry(const char* path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // A link to a folder is removed as a folder; the link goes, not what it
  // leads to.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    return RemoveDirectoryW(wide(path).text) != 0;
  }
  if (DeleteFileW(wide(path).text)) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A folder made here takes its parent's permissions.
void share_folder_like(const char*, const char*) {}

bool reserve_room(const char* path, std::uint64_t bytes) {
  const HANDLE file = CreateFileW(wide(path).text, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Zeros written, not an end set: where a moved end makes the file
  // sparse (Wine over a Linux disk), no room would be kept.
  static const char zeros[4096] = {};
  bool reserved = true;
  for (std::uint64_t left = bytes; reserved && left > 0;) {
    const DWORD chunk = static_cast<DWORD>(left < sizeof zeros ? left : sizeof zeros);
    DWORD written = 0;
    reserved = WriteFile(file, zeros, chunk, &written, nullptr) && written == chunk;
    left -= chunk;
  }
  if (!CloseHandle(file)) reserved = false;
  if (!reserved) DeleteFileW(wide(path).text);
  return reserved;
}

bool free_disk_bytes(const char* path, std::uint64_t* out) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wide(path).text, &available, nullptr, nullptr)) return false;
  *out = available.QuadPart;
  return true;
}

bool make_directory(const char* path, bool* created) {
  *created = CreateDirectoryW(wide(path).text, nullptr) != 0;
  return *created || (GetLastError() == ERROR_ALREADY_EXISTS && is_directory(path));
}

bool remove_directory(const char* path) { return RemoveDirectoryW(wide(path).text) != 0; }

// NTFS journals directory entries, and every move here is written through.
bool sync_directory(const char*) { return true; }

bool open_listing(const char* pattern, DirListing* listing) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(wide(pattern).text, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindState* state = new (std::nothrow) FindState;
  if (state == nullptr) {
    FindClose(find);
    return false;
  }
  state->find = find;
  state->has_first = fill_entry(data, &state->first);
  listing->handle = reinterpret_cast<std::intptr_t>(state);
  listing->failed = false;
  return true;
}

bool next_entry(DirListing* listing, DirEntry* entry) {
  FindState* state = reinterpret_cast<FindState*>(listing->handle);
  if (state->has_first) {
    *entry = state->first;
    state->has_first = false;
    return true;
  }
  WIN32_FIND_DATAW data;
  do {
    if (!FindNextFileW(state->find, &data)) {
      listing->failed = GetLastError() != ERROR_NO_MORE_FILES;
      return false;
    }
  } while (!fill_entry(data, entry));
  return true;
}

void close_listing(DirListing* listing) {
  FindState* state = reinterpret_cast<FindState*>(listing->handle);
  FindClose(state->find);
  delete state;
  listing->handle = 0;
}

bool listing_failed(const DirListing& listing) { return listing.failed; }

// --- Folders
//
// An opened folder's handle shares reading and writing but not deletion:
// while it is open no program can rename or remove the folder (either
// needs delete access, which every open handle must share), so its path
// names it until close_folder, and every call below reaches its files by
// that path.

namespace {

bool name_path(const Folder& folder, const char* name, char* out) {
  return format_path(out, "%s\\%s", folder.path, name);
}

}  // namespace

Folder folder_at(const char* path) {
  Folder folder;
  folder.handle = -1;
  copy_text(folder.path, PATH_CAP, path);
  return folder;
}

FolderOpen open_folder_in(const Folder& parent, const char* name, Folder* out) {
  char path[PATH_CAP];
  if (!name_path(parent, name, path)) return FolderOpen::Failed;
  const HANDLE handle = CreateFileW(wide(path).text, FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                                         FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FolderOpen::Missing;
    return FolderOpen::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    return FolderOpen::NotFolder;
  }
  out->handle = reinterpret_cast<std::intptr_t>(handle);
  copy_text(out->path, PATH_CAP, path);
  return FolderOpen::Opened;
}

void close_folder(Folder& folder) {
  if (folder.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(folder.handle));
  folder.handle = -1;
}

EntryKind kind_in(const Folder& folder, const char* name) {
  char path[PATH_CAP];
  return name_path(folder, name, path) ? entry_kind(path) : EntryKind::Unknown;
}

bool identity_in(const Folder& folder, const char* name, bool follow_link, FileIdentity* out) {
  char path[PATH_CAP];
  if (!name_path(folder, name, path)) return false;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = CreateFileW(wide(path).text, 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = identity_of_handle(handle, out);
  CloseHandle(handle);
  return ok;
}

bool make_folder_in(const Folder& folder, const char* name, bool* created) {
  char path[PATH_CAP];
  *created = false;
  return name_path(folder, name, path) && make_directory(path, created);
}

bool remove_folder_in(const Folder& folder, const char* name) {
  char path[PATH_CAP];
  return name_path(folder, name, path) && RemoveDirectoryW(wide(path).text) != 0;
}

// A folder made here takes its parent's permissions.
void share_opened_folder_like(const Folder&, const char*) {}

// NTFS journals directory entries, and every move here is written through.
bool sync_folder(const Folder&) { return true; }

bool list_in(const Folder& folder, FolderVisit visit, void* context, bool* cut_short) {
  bool failed = false;
  const bool listed = list_folder(
      folder.path, [&](const DirEntry& entry) { visit(entry, context); }, &failed);
  if (cut_short != nullptr) *cut_short = failed;
  return listed;
}

OpenResult open_in(const Folder& folder, const char* name, std::FILE** out) {
  char path[PATH_CAP];
  *out = nullptr;
  return name_path(folder, name, path) ? open_regular_file(path, out) : OpenResult::Failed;
}

PlainOpen open_plain_in(const Folder& folder, const char* name, std::FILE** out) {
  char path[PATH_CAP];
  *out = nullptr;
  return name_path(folder, name, path) ? open_plain_file(path, out) : PlainOpen::Failed;
}

PlainRead read_plain_in(const Folder& folder, const char* name, char* buf, std::size_t cap,
                        std::size_t* n) {
  *n = 0;
  char path[PATH_CAP];
  if (!name_path(folder, name, path)) return PlainRead::Failed;
  const HANDLE handle = CreateFileW(wide(path).text, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PlainRead::Missing;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return PlainRead::Busy;
    const DWORD attributes = attributes_of(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return PlainRead::NotPlain;
    }
    return PlainRead::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  PlainRead result = PlainRead::Read;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    result = PlainRead::NotPlain;
  } else {
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > cap) {
      result = PlainRead::TooLarge;
    } else {
      while (*n < size) {
        DWORD got = 0;
        if (!ReadFile(handle, buf + *n, static_cast<DWORD>(size - *n), &got, nullptr) || got == 0) break;
        *n += got;
      }
      if (*n != size) result = PlainRead::Failed;
    }
  }
  CloseHandle(handle);
  return result;
}

std::FILE* create_in(const Folder& folder, const char* name) {
  char path[PATH_CAP];
  return name_path(folder, name, path) ? create_new_file(path) : nullptr;
}

std::FILE* rewrite_in(const Folder& folder, const char* name) {
  char path[PATH_CAP];
  if (!name_path(folder, name, path)) return nullptr;
  const HANDLE handle =
      CreateFileW(wide(path).text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return nullptr;
  }
  return stream_of(handle, _O_WRONLY, "wb");
}

bool cut_stream(std::FILE* stream, std::int64_t size) {
  if (std::fflush(stream) != 0) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  LARGE_INTEGER at{};
  at.QuadPart = size;
  return handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) &&
         SetEndOfFile(handle);
}

bool remove_in(const Folder& folder, const char* name) {
  char path[PATH_CAP];
  return name_path(folder, name, path) && remove_entry(path);
}

MoveResult rename_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                     const char* to) {
  char from_path[PATH_CAP];
  char to_path[PATH_CAP];
  if (!name_path(from_folder, from, from_path) || !name_path(to_folder, to, to_path)) {
    return MoveResult::Failed;
  }
  return move_file_over(from_path, to_path);
}

MoveResult rename_new_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                         const char* to) {
  char from_path[PATH_CAP];
  char to_path[PATH_CAP];
  if (!name_path(from_folder, from, from_path) || !name_path(to_folder, to, to_path)) {
    return MoveResult::Failed;
  }
  if (MoveFileExW(wide(from_path).text, wide(to_path).text, MOVEFILE_WRITE_THROUGH)) {
    return MoveResult::Moved;
  }
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? MoveResult::Busy
                                                                          : MoveResult::Failed;
}

bool reserve_in(const Folder& folder, const char* name, std::uint64_t bytes) {
  char path[PATH_CAP];
  return name_path(folder, name, path) && reserve_room(path, bytes);
}

void to_native_path(const char* path, char* out) { copy_text(out, PATH_CAP, path); }

bool directory_is_writable(const char* path) {
  const DWORD attributes = attributes_of(path);
  return has_directory_bit(attributes) && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool file_is_writable(const char* path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || has_directory_bit(attributes)) return true;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  const HANDLE handle = CreateFileW(wide(path).text, GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  return GetLastError() != ERROR_ACCESS_DENIED;
}

// Windows takes either separator; the system's own paths use the backslash.
// A lone separator is the current drive's root, spelled with its drive:
// every path is built with a backslash after the root, and "\\" would
// begin a network path.
bool from_native_path(const char* native, char* out) {
  if ((native[0] == '\\' || native[0] == '/') && native[1] == '\0') {
    wchar_t root[PATH_CAP];
    const DWORD n = GetFullPathNameW(L"\\", PATH_CAP, root, nullptr);
    return n > 0 && n < PATH_CAP && narrow(root, out, PATH_CAP) == Narrowed::Fits;
  }
  const std::size_t n = std::strlen(native);
  if (n >= PATH_CAP) return false;
  for (std::size_t i = 0; i <= n; ++i) out[i] = (native[i] == '/') ? '\\' : native[i];
  return true;
}

// Opened with no access at all, which a file held open without sharing
// still allows; the backup-semantics flag lets a folder be opened too.
bool path_identity(const char* path, FileIdentity* out) {
  const HANDLE handle =
      CreateFileW(wide(path).text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = identity_of_handle(handle, out);
  CloseHandle(handle);
  return ok;
}

// Opening the file for deletion, sharing everything, fails with a sharing
// violation exactly when another opener did not share deletion: then a
// move cannot replace it either.
ReplaceBlock replace_block(const char* path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return ReplaceBlock::None;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return ReplaceBlock::ReadOnly;
  const HANDLE handle =
      CreateFileW(wide(path).text, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return ReplaceBlock::None;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? ReplaceBlock::HeldOpen : ReplaceBlock::None;
}

char** utf8_command_line(int* argc, char** argv) {
  path_code_page = CP_UTF8;
  int count = 0;
  wchar_t** wide_argv = nullptr;
  wchar_t** wide_env = nullptr;
  WideStartupInfo info{0};
  if (__wgetmainargs(&count, &wide_argv, &wide_env, 0, &info) != 0 || wide_argv == nullptr) {
    return argv;
  }
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.assign(static_cast<std::size_t>(count), std::string());
  for (int i = 0; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string& text = texts[static_cast<std::size_t>(i)];
    text.assign(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, &text[0], n, nullptr, nullptr);
  }
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  *argc = count;
  return pointers.data();
}

std::FILE* open_user_file(const char* path, const char* mode) {
  const DWORD flags = path_code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
  const int n = MultiByteToWideChar(path_code_page, flags, path, -1, nullptr, 0);
  if (n <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  std::vector<wchar_t> wide_path(static_cast<std::size_t>(n));
  MultiByteToWideChar(path_code_page, flags, path, -1, wide_path.data(), n);
  wchar_t wide_mode[8] = {0};
  for (int i = 0; i < 7 && mode[i] != '\0'; ++i) wide_mode[i] = static_cast<wchar_t>(mode[i]);
  return _wfopen(wide_path.data(), wide_mode);
}

// Binary mode, so that a file or pipe gets LF line ends, as on Linux.
bool write_standard_output(const char* text, std::size_t n) {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return std::fwrite(text, 1, n, stdout) == n && std::fflush(stdout) == 0;
}

namespace {

// A wide name as UTF-8 text into out (cap bytes), cut to fit; for showing.
void utf8_of(const wchar_t* name, char* out, std::size_t cap) {
  std::string text;
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    text.assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, &text[0], n, nullptr, nullptr);
  }
  copy_text(out, cap, text.c_str());
}

}  // namespace

void current_account(char* out, std::size_t cap, bool* all_powerful) {
  wchar_t name[257] = {0};
  DWORD size = 257;
  if (GetUserNameW(name, &size) == 0) name[0] = 0;
  utf8_of(name, out, cap);
  *all_powerful = false;
}

bool owner_of(const char* path, char* out, std::size_t cap) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  WidePath w = wide(path);
  if (GetNamedSecurityInfoW(w.text, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t name[257] = {0};
  wchar_t domain[257] = {0};
  DWORD name_size = 257;
  DWORD domain_size = 257;
  SID_NAME_USE use;
  const bool named =
      LookupAccountSidW(nullptr, owner, name, &name_size, domain, &domain_size, &use) != 0;
  LocalFree(descriptor);
  if (!named) return false;
  utf8_of(name, out, cap);
  return true;
}

bool owner_may_write(const char*, const char*) { return true; }

bool volume_of(const char* path, VolumeInfo* out) {
  *out = VolumeInfo{};
  wchar_t root[PATH_CAP] = {0};
  if (GetVolumePathNameW(wide(path).text, root, PATH_CAP) == 0) return false;
  utf8_of(root, out->volume_root, PATH_CAP);
  // The drive type alone: asking the volume for its flags makes some
  // systems (Wine) print a message of their own on standard error.
  const UINT drive = GetDriveTypeW(root);
  out->kind = drive == DRIVE_REMOTE ? VolumeKind::Network : VolumeKind::Local;
  out->read_only = drive == DRIVE_CDROM;
  return true;
}

bool read_mount_table(char* out, std::size_t cap) {
  if (cap > 0) out[0] = '\0';
  return false;
}

void write_system_log(const char* line) {
  const HANDLE source = RegisterEventSourceW(nullptr, L"gatetally");
  if (source == nullptr) return;
  std::wstring text;
  const int n = MultiByteToWideChar(CP_UTF8, 0, line, -1, nullptr, 0);
  if (n > 0) {
    text.assign(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line, -1, &text[0], n);
  }
  const wchar_t* strings[] = {text.c_str()};
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

bool once_an_hour(const char* key) {
  wchar_t folder[PATH_CAP];
  const DWORD n = GetTempPathW(PATH_CAP, folder);
  if (n == 0 || n >= PATH_CAP) return true;
  std::wstring path = folder;
  for (const char* p = key; *p != '\0'; ++p) path += static_cast<wchar_t>(*p);
  WIN32_FILE_ATTRIBUTE_DATA data;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const std::uint64_t hour = 3600ull * 10000000ull;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      ticks(data.ftLastWriteTime) <= ticks(now_time) &&
      ticks(now_time) - ticks(data.ftLastWriteTime) < hour) {
    return false;
  }
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    // Written, so that its time is now.
    DWORD written = 0;
    WriteFile(file, "1", 1, &written, nullptr);
    CloseHandle(file);
  }
  return true;
}

Detached detach_process(const char* const* args) {
  wchar_t exe[PATH_CAP];
  const DWORD n = GetModuleFileNameW(nullptr, exe, PATH_CAP);
  if (n == 0 || n >= PATH_CAP) return Detached::Failed;
  // The words need no quoting but the program's own path.
  std::wstring line = L"\"";
  line += exe;
  line += L"\"";
  for (const char* const* arg = args; *arg != nullptr; ++arg) {
    line += L' ';
    for (const char* p = *arg; *p != '\0'; ++p) line += static_cast<wchar_t>(*p);
  }
  // Its standard handles are the NUL device, and they are the only handles
  // it inherits: a host that reads the door's output through a pipe
  // gatetally inherited would otherwise wait for this process's end.
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
  if (nul == INVALID_HANDLE_VALUE) return Detached::Failed;
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_bytes(list_size);
  const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  HANDLE inherited[] = {nul};
  const bool listed =
      list_size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = nul;
  startup.StartupInfo.hStdError = nul;
  startup.lpAttributeList = list;
  // It works in the program's own folder, not the door's: a folder the
  // door's host removes after the door is not held open by it.
  std::wstring folder(exe, n);
  const std::size_t last_separator = folder.find_last_of(L"\\/");
  folder.resize(last_separator == std::wstring::npos ? 0 : last_separator);
  const wchar_t* directory = folder.empty() ? nullptr : folder.c_str();
  PROCESS_INFORMATION process{};
  const DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
  // Out of the door's job where the job allows it, so that the door's end
  // does not end it; inside it where it does not.
  BOOL made = FALSE;
  if (listed) {
    made = CreateProcessW(exe, &line[0], nullptr, nullptr, TRUE,
                          detached | CREATE_BREAKAWAY_FROM_JOB, nullptr, directory,
                          &startup.StartupInfo, &process);
    if (!made) {
      made = CreateProcessW(exe, &line[0], nullptr, nullptr, TRUE, detached, nullptr, directory,
                            &startup.StartupInfo, &process);
    }
    DeleteProcThreadAttributeList(list);
  }
  CloseHandle(nul);
  if (!made) return Detached::Failed;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return Detached::Started;
}

// --- The owner file of the run lock

// The system's random source (RtlGenRandom), exported by advapi32 under
// this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace {

// Printable ASCII of a wide text into out (cap bytes); anything else is
// left out.
void ascii_of(const wchar_t* text, char* out, std::size_t cap) {
  std::size_t kept = 0;
  for (; *text != 0 && kept + 1 < cap; ++text) {
    if (*text > L' ' && *text < 127) out[kept++] = static_cast<char>(*text);
  }
  out[kept] = '\0';
}

// A function Wine adds to a system library; null on Windows itself.
template <typename Function>
Function wine_function(const wchar_t* module, const char* name) {
  const HMODULE loaded = GetModuleHandleW(module);
  if (loaded == nullptr) return nullptr;
  // Through the type that matches every function, as the compiler asks.
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(loaded, name)));
}

// Seconds since 1970 of a file time (100 ns steps since 1601).
std::int64_t seconds_of(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) / 10000000LL;
}

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

void identify_machine(MachineIdentity* out) {
  *out = MachineIdentity{};
  wchar_t name[256] = {0};
  DWORD size = 256;
  if (GetComputerNameExW(ComputerNameDnsHostname, name, &size) == 0) {
    size = 256;
    if (GetComputerNameW(name, &size) == 0) name[0] = 0;
  }
  ascii_of(name, out->host, sizeof out->host);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    wchar_t guid[64] = {0};
    DWORD bytes = sizeof guid - sizeof guid[0];
    DWORD type = 0;
    if (RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(guid),
                         &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
      ascii_of(guid, out->machine, sizeof out->machine);
    }
    RegCloseKey(key);
  }
  out->wine = wine_function<const char*(__cdecl*)()>(L"ntdll.dll", "wine_get_version") != nullptr;
  copy_text(out->system, sizeof out->system, out->wine ? "Wine" : "Windows");
  // Two Wine prefixes are two systems, each with process ids of its own:
  // the Unix folder of a prefix's drive C: tells them apart.
  const auto unix_name =
      wine_function<char*(__cdecl*)(const wchar_t*)>(L"kernel32.dll", "wine_get_unix_file_name");
  char* drive = unix_name != nullptr ? unix_name(L"C:\\") : nullptr;
  if (drive != nullptr) {
    std::snprintf(out->space, sizeof out->space, "wine:%s", drive);
    HeapFree(GetProcessHeap(), 0, drive);
  }
}

ProcessState process_state(unsigned long pid, std::uint64_t* started) {
  *started = 0;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return GetLastError() == ERROR_INVALID_PARAMETER ? ProcessState::Gone : ProcessState::Unknown;
  }
  ProcessState state = ProcessState::Unknown;
  DWORD code = 0;
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (GetExitCodeProcess(process, &code) != 0 && code != STILL_ACTIVE) {
    state = ProcessState::Gone;
  } else if (GetProcessTimes(process, &created, &exited, &kernel, &user) != 0) {
    *started = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    state = ProcessState::Running;
  }
  CloseHandle(process);
  return state;
}

bool random_bytes(unsigned char* out, std::size_t n) {
  return SystemFunction036(out, static_cast<ULONG>(n)) != FALSE;
}

std::int64_t monotonic_ms() { return static_cast<std::int64_t>(GetTickCount64()); }

std::int64_t wall_clock_s() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return seconds_of(now);
}

OwnerCreate create_owner_file(const char* path, const char* bytes, std::size_t size) {
  const HANDLE file = CreateFileW(wide(path).text, GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return OwnerCreate::Exists;
    if (error == ERROR_WRITE_PROTECT) return OwnerCreate::Refused;
    // Also what a file pending deletion answers, a moment after its
    // holder removed it.
    if (error == ERROR_ACCESS_DENIED) {
      return nothing_named(path) ? OwnerCreate::Refused : OwnerCreate::Exists;
    }
    return OwnerCreate::Failed;
  }
  DWORD written = 0;
  const bool whole =
      WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) != 0 && written == size;
  if (CloseHandle(file) == 0 || !whole) {
    // A file without its record would look like a run stopped halfway.
    DeleteFileW(wide(path).text);
    return OwnerCreate::Failed;
  }
  return OwnerCreate::Created;
}

bool rewrite_owner_file(const char* path, const char* bytes, std::size_t size) {
  const HANDLE file =
      CreateFileW(wide(path).text, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Compared through the same handle that is written: another run's file
  // that took the name is never written over.
  std::string held(size + 1, '\0');
  BY_HANDLE_FILE_INFORMATION info;
  DWORD n = 0;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  const bool same =
      GetFileInformationByHandle(file, &info) != 0 &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      ReadFile(file, &held[0], static_cast<DWORD>(size + 1), &n, nullptr) != 0 && n == size &&
      std::memcmp(held.data(), bytes, size) == 0;
  DWORD written = 0;
  const bool rewritten = same && SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0 &&
                         WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) != 0 &&
                         written == size;
  return CloseHandle(file) != 0 && rewritten;
}

FreshRead read_file_afresh(const char* path, char* out, std::size_t cap, std::size_t* size,
                           std::int64_t* modified_s) {
  *size = 0;
  *modified_s = 0;
  const HANDLE file =
      CreateFileW(wide(path).text, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FreshRead::Missing;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(wide(path).text, GetFileExInfoStandard, &data) != 0) {
      *modified_s = seconds_of(data.ftLastWriteTime);
    }
    return FreshRead::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FreshRead result = FreshRead::Read;
  if (GetFileInformationByHandle(file, &info) == 0) {
    result = FreshRead::Failed;
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    result = FreshRead::NotPlain;
  } else {
    *modified_s = seconds_of(info.ftLastWriteTime);
  }
  while (result == FreshRead::Read && *size < cap) {
    DWORD n = 0;
    if (ReadFile(file, out + *size, static_cast<DWORD>(cap - *size), &n, nullptr) == 0) {
      result = FreshRead::Failed;
    }
    if (n == 0) break;
    *size += n;
  }
  CloseHandle(file);
  return result;
}

NewNameMove move_to_new_name(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces.
  if (MoveFileExW(wide(from).text, wide(to).text, 0) != 0) return NewNameMove::Moved;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return NewNameMove::Taken;
  return error == ERROR_FILE_NOT_FOUND ? NewNameMove::Missing : NewNameMove::Failed;
}

bool file_server_time(const char* path, std::int64_t* seconds) {
  const HANDLE file = CreateFileW(wide(path).text, GENERIC_WRITE | DELETE, SHARE_ALL, nullptr,
                                  CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  const bool timed = GetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  if (timed) *seconds = seconds_of(written);
  return timed;
}

bool remove_unheld_lock_file(const char* path) {
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || has_directory_bit(attributes) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || lock_is_held(path)) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(wide(path).text, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  return DeleteFileW(wide(path).text) != 0;
}

bool fuse_forwards_locks(const char*) { return false; }

bool wine_unix_path(const char* path, char* out) {
  out[0] = '\0';
  const auto unix_name =
      wine_function<char*(__cdecl*)(const wchar_t*)>(L"kernel32.dll", "wine_get_unix_file_name");
  char* name = unix_name != nullptr ? unix_name(wide(path).text) : nullptr;
  if (name == nullptr) return false;
  const bool fits = std::strlen(name) < PATH_CAP;
  if (fits) copy_text(out, PATH_CAP, name);
  HeapFree(GetProcessHeap(), 0, name);
  return fits;
}

bool wine_mount_table(char* out, std::size_t cap) {
  if (cap == 0) return false;
  out[0] = '\0';
  const auto dos_name =
      wine_function<wchar_t*(__cdecl*)(const char*)>(L"kernel32.dll", "wine_get_dos_file_name");
  wchar_t* name = dos_name != nullptr ? dos_name("/proc/self/mountinfo") : nullptr;
  if (name == nullptr) return false;
  const HANDLE file = CreateFileW(name, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  HeapFree(GetProcessHeap(), 0, name);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::size_t size = 0;
  DWORD n = 0;
  while (size + 1 < cap &&
         ReadFile(file, out + size, static_cast<DWORD>(cap - 1 - size), &n, nullptr) != 0 && n > 0) {
    size += n;
  }
  out[size] = '\0';
  CloseHandle(file);
  return size > 0;
}
