# Cross-compiles for 64-bit Windows; used by the `windows` preset.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GATETALLY_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
