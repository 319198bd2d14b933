# 32-bit ARM, hard-float ABI, little-endian (Debian armhf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(EXTRAMENU_CROSS_TRIPLET arm-linux-gnueabihf)
set(EXTRAMENU_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
