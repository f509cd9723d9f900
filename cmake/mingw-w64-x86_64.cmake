# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads
# flavour); used by the `windows` preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GATETALLY_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER
  NAMES ${GATETALLY_MINGW_TRIPLE}-g++-posix ${GATETALLY_MINGW_TRIPLE}-g++ REQUIRED)

# Headers and libraries come from the mingw sysroot only; programs are the
# build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${GATETALLY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
