# 32-bit MIPS, little-endian (Debian mipsel).
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(EXTRAMENU_CROSS_TRIPLET mipsel-linux-gnu)
set(EXTRAMENU_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
