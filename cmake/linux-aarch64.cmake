# Cross-compiles for 64-bit ARM Linux (a 64-bit Raspberry Pi OS); used by
# the `linux-aarch64` preset.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(GATETALLY_CROSS_TRIPLE aarch64-linux-gnu)
set(GATETALLY_LINUX_ARCH aarch64)
set(GATETALLY_QEMU qemu-aarch64-static qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
