# Cross-compiling for Linux on another processor with Debian's cross
# compilers. Included by the toolchain file of each processor, which sets
# CMAKE_SYSTEM_PROCESSOR, GATETALLY_CROSS_TRIPLE, GATETALLY_LINUX_ARCH (the
# name of the processor family in the release archive's name and of the
# test leg) and GATETALLY_QEMU (the emulator's names) first.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${GATETALLY_CROSS_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_STRIP NAMES ${GATETALLY_CROSS_TRIPLE}-strip)

# Every program of these builds, the test helpers included, is linked
# statically: the emulator then runs them without the target's libraries,
# and a released program needs none on the board either.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# CTest and the end-to-end legs start the built programs through qemu's
# user-mode emulator.
find_program(GATETALLY_QEMU_PROGRAM NAMES ${GATETALLY_QEMU})
if(GATETALLY_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GATETALLY_QEMU_PROGRAM})
endif()

# Headers and libraries come from the cross sysroot only; programs are the
# build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${GATETALLY_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
