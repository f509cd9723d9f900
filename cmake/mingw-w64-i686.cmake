# Cross-compiles for 32-bit Windows; used by the `windows-x86` preset.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GATETALLY_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
