# What the device toolchains share: Debian's cross compiler for EXTRAMENU_CROSS_TRIPLET with
# its own C and C++ runtime (/usr/<triplet>), the target's other libraries from the sysroot
# EXTRAMENU_SYSROOT (build-<target>/sysroot, made by scripts/cross-sysroot from the target's
# Debian packages, unpacked, never installed), pkg-config limited to the sysroot's .pc files,
# and qemu-user pointed at the sysroot to run the target's programs (tests, test discovery) on
# this machine. Each <target>.cmake sets the triplet, the processor and the qemu program, then
# includes this file.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${EXTRAMENU_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${EXTRAMENU_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${EXTRAMENU_CROSS_TRIPLET})

# The presets name build-<target>/sysroot; the try_compile projects are told the same.
set(EXTRAMENU_SYSROOT "" CACHE PATH "The target's libraries (scripts/cross-sysroot makes it)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EXTRAMENU_SYSROOT)
if(NOT IS_DIRECTORY "${EXTRAMENU_SYSROOT}/usr/lib/${EXTRAMENU_CROSS_TRIPLET}")
  message(FATAL_ERROR "No sysroot for ${EXTRAMENU_CROSS_TRIPLET} at '${EXTRAMENU_SYSROOT}': "
    "scripts/cross-sysroot <target> makes build-<target>/sysroot")
endif()

# The compiler keeps its own headers and runtime (it is not given --sysroot, which would hide
# them); libraries, headers and CMake package files are looked for in the sysroot only.
# Programs (msgfmt, xgettext, pkg-config, localedef) are this machine's.
set(CMAKE_FIND_ROOT_PATH ${EXTRAMENU_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files, nothing else, and prefixes their paths with it.
set(ENV{PKG_CONFIG_LIBDIR}
  ${EXTRAMENU_SYSROOT}/usr/lib/${EXTRAMENU_CROSS_TRIPLET}/pkgconfig:${EXTRAMENU_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${EXTRAMENU_SYSROOT})
unset(ENV{PKG_CONFIG_PATH})

# This machine has no binfmt_misc registration for foreign programs, so every target program
# is started through qemu-user explicitly, with the sysroot as its root for the program loader
# and the libraries (the sysroot's /lib links to the cross compiler's runtime).
find_program(EXTRAMENU_QEMU ${EXTRAMENU_CROSS_QEMU} PATHS /usr/bin NO_CACHE)
if(NOT EXTRAMENU_QEMU)
  message(FATAL_ERROR "${EXTRAMENU_CROSS_QEMU} not found: install Debian's qemu-user "
    "(scripts/cross-sysroot installs everything a device build needs)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${EXTRAMENU_QEMU} -L ${EXTRAMENU_SYSROOT})
