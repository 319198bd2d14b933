# The packages for a box: CPack's DEB generator, one package per install component, each an
# ar archive of debian-binary, control.tar.gz and data.tar.gz with the files under the prefix
# /usr. scripts/package TARGET builds a device build and makes its package; `cpack` in a build
# folder does the same for that build.
#
#   extramenu       the plug-in and its catalogues (component plugin)
#   extramenu-host  the host program, its catalogue, man page and completion (component host)
#
# Each package's Depends names the packages that hold the libraries in its program's or
# library's DT_NEEDED entries, found when the package is made (cmake/debdepends).

# The box's processor in Debian's words (armhf, mipsel, s390x, amd64).
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE extramenu_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE extramenu_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(EXTRAMENU_PACKAGE_ARCHITECTURE "${extramenu_arch}" CACHE STRING
  "The packages' Architecture (Debian's name of the box's processor)")
set(EXTRAMENU_PACKAGE_MAINTAINER "ExtraMenuDev <extramenu-dev@example.org>" CACHE STRING
  "The packages' Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME extramenu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ExtraMenuDev)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A box's flash is small: the files go without their debugging sections (the version note
# stays, it is in a loaded segment).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${EXTRAMENU_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${EXTRAMENU_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME extramenu)
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
  "Extra service menu plug-in for the box's GUI application
The plug-in extramenu.so.0 (entry point plugin_exec) with its message catalogues: a menu of
four screens, the running processes (with a kill), the memory counters, the scan log (with
its deletion) and the flash partitions with the mounted file systems.")
set(CPACK_DEBIAN_HOST_PACKAGE_NAME extramenu-host)
set(CPACK_COMPONENT_HOST_DESCRIPTION
  "Runs the extramenu plug-in without the box's GUI application
extramenu-host loads extramenu.so.0 with a stand-in for the box's toolkit and runs it in a
terminal or headless from a key script, in a sandbox or (--real-kills) without one.")
# The sandbox needs bubblewrap; on a box the host program runs with --real-kills.
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS bubblewrap)

# What the Depends are found from when the package is made (cmake/packagedepends.cmake): the
# files, the readelf that reads them, where their libraries are looked for, and the target's
# unpacked packages (a device build's sysroot) besides this machine's installed ones.
set(CPACK_EXTRAMENU_DEBDEPENDS ${CMAKE_CURRENT_LIST_DIR}/debdepends)
set(CPACK_EXTRAMENU_READELF ${CMAKE_READELF})
set(CPACK_EXTRAMENU_PLUGIN_FILE ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/extramenu.so.0)
set(CPACK_EXTRAMENU_HOST_FILE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/extramenu-host)
set(CPACK_EXTRAMENU_LIBRARY_DIRS ${SIGC_LIBRARY_DIRS} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
if(EXTRAMENU_SYSROOT)
  set(CPACK_EXTRAMENU_SYSROOT ${EXTRAMENU_SYSROOT})
  set(CPACK_EXTRAMENU_DEBS ${PROJECT_SOURCE_DIR}/.cache/debs)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packagedepends.cmake)
include(CPack)
