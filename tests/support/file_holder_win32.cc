// Test helper, Windows only: holds a file open the way another program on
// the host would, so that the tests can see what gatetally does meanwhile.
// Reports that it holds the file by creating a ready file, holds it until
// the release file appears or HOLD_MS milliseconds have passed.
//   file_holder PATH HOW HOLD_MS READY_PATH RELEASE_PATH
// HOW is one of
//   spreadsheet  read and write access, read sharing only (as a spreadsheet
//                holds the file it shows)
//   scanner      read access, read and write sharing, no delete sharing (as
//                a virus scanner or a backup program reads a file)
//   exclusive    read access, no sharing at all
//   shared       read access, read, write and delete sharing

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

const DWORD POLL_MS = 10;

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const char* how = argv[2];
  DWORD access = GENERIC_READ;
  DWORD sharing = 0;
  if (std::strcmp(how, "spreadsheet") == 0) {
    access = GENERIC_READ | GENERIC_WRITE;
    sharing = FILE_SHARE_READ;
  } else if (std::strcmp(how, "scanner") == 0) {
    sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (std::strcmp(how, "shared") == 0) {
    sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (std::strcmp(how, "exclusive") != 0) {
    return 2;
  }
  const HANDLE file =
      CreateFileA(argv[1], access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const HANDLE ready =
      CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  for (DWORD waited = 0; waited < static_cast<DWORD>(std::atoi(argv[3])); waited += POLL_MS) {
    if (exists(argv[5])) break;
    Sleep(POLL_MS);
  }
  CloseHandle(file);
  return 0;
}
