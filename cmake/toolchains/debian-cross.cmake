# What the device toolchains share: Debian's cross compiler for EXTRAMENU_CROSS_TRIPLET, the
# target's own libraries from Debian's multiarch packages (/usr/lib/<triplet>), pkg-config
# limited to the target's .pc files, and qemu-user to run the target's programs (tests, test
# discovery) on this machine. Each <target>.cmake sets the triplet, the processor, the qemu
# program and the target's program loader, then includes this file.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${EXTRAMENU_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${EXTRAMENU_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${EXTRAMENU_CROSS_TRIPLET})

# Programs (msgfmt, xgettext, pkg-config) are this machine's; libraries, headers and CMake
# package files come from the target's multiarch folders only, never from this machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# /usr/local holds what was built for this machine by hand.
list(APPEND CMAKE_IGNORE_PREFIX_PATH /usr/local)

# pkg-config reads the target's .pc files and the architecture-independent ones, nothing else.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${EXTRAMENU_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# This machine has no binfmt_misc registration for foreign programs, so every target program
# is started through qemu-user explicitly. With the target's libc6 installed (multiarch) its
# loader is at its normal path; otherwise the loader and libc of the cross compiler's own
# folder (/usr/<triplet>) are used.
find_program(EXTRAMENU_QEMU ${EXTRAMENU_CROSS_QEMU} PATHS /usr/bin NO_CACHE)
if(NOT EXTRAMENU_QEMU)
  message(FATAL_ERROR "${EXTRAMENU_CROSS_QEMU} not found: install Debian's qemu-user "
    "(scripts/cross-test installs everything a device build needs)")
endif()
if(EXISTS ${EXTRAMENU_CROSS_LOADER})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${EXTRAMENU_QEMU})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${EXTRAMENU_QEMU} -L /usr/${EXTRAMENU_CROSS_TRIPLET})
endif()
