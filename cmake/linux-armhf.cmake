# Cross-compiles for 32-bit ARM Linux with hardware floating point (a
# 32-bit Raspberry Pi OS, ARMv7); used by the `linux-armhf` preset.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(GATETALLY_CROSS_TRIPLE arm-linux-gnueabihf)
set(GATETALLY_LINUX_ARCH armhf)
set(GATETALLY_QEMU qemu-arm-static qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
