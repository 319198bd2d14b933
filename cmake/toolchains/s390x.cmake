# 64-bit IBM Z, big-endian (Debian s390x): the big-endian target, where byte-order faults show.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(EXTRAMENU_CROSS_TRIPLET s390x-linux-gnu)
set(EXTRAMENU_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
