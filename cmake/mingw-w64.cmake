# Cross-compiling for Windows with Debian's mingw-w64 (posix threads
# flavour). Included by the toolchain file of each processor, which sets
# CMAKE_SYSTEM_PROCESSOR and GATETALLY_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_CXX_COMPILER
  NAMES ${GATETALLY_MINGW_TRIPLE}-g++-posix ${GATETALLY_MINGW_TRIPLE}-g++ REQUIRED)
# The version resource and manifest of every program.
find_program(CMAKE_RC_COMPILER NAMES ${GATETALLY_MINGW_TRIPLE}-windres REQUIRED)
# For checking the built programs' headers and imports.
find_program(GATETALLY_MINGW_OBJDUMP NAMES ${GATETALLY_MINGW_TRIPLE}-objdump)

# Headers and libraries come from the mingw sysroot only; programs are the
# build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${GATETALLY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
