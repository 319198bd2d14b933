# The project's build options, all of them, and the options for every target: standard,
# warnings, visibility, sanitizers.
option(EXTRAMENU_WERROR "Treat warnings as errors" OFF)
option(EXTRAMENU_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(EXTRAMENU_FUZZ "Build the fuzz targets with libFuzzer (needs clang)" OFF)
option(EXTRAMENU_HOST_PROGRAM "Build the host program extramenu-host" ON)
option(EXTRAMENU_TERMINAL "Build the host program's terminal front end (ncurses)" ON)
# Pictures of the screen (--screenshot), drawn with cairo. Device builds go without: the
# pictures are made on this machine.
if(CMAKE_CROSSCOMPILING)
  set(extramenu_screenshot_default OFF)
else()
  set(extramenu_screenshot_default ON)
endif()
option(EXTRAMENU_SCREENSHOT "Build the host program's screenshots (--screenshot, cairo)"
  ${extramenu_screenshot_default})
# The device sandbox runs the host program again inside bubblewrap, where a program built for
# another processor cannot be started through qemu-user: device builds go without it. When ON,
# a test that needs the sandbox fails where it cannot run instead of being skipped.
if(CMAKE_CROSSCOMPILING OR NOT EXTRAMENU_HOST_PROGRAM)
  set(extramenu_sandbox_default OFF)
else()
  set(extramenu_sandbox_default ON)
endif()
option(EXTRAMENU_SANDBOX_TESTS "Run the tests that need the device sandbox (bubblewrap)"
  ${extramenu_sandbox_default})
if(EXTRAMENU_SANDBOX_TESTS AND (CMAKE_CROSSCOMPILING OR NOT EXTRAMENU_HOST_PROGRAM))
  message(FATAL_ERROR "EXTRAMENU_SANDBOX_TESTS needs a native build with the host program")
endif()

set(EXTRAMENU_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)

if(EXTRAMENU_SANITIZE)
  set(EXTRAMENU_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_compile_options(${EXTRAMENU_SANITIZER_FLAGS})
  add_link_options(${EXTRAMENU_SANITIZER_FLAGS})
endif()

function(extramenu_options target)
  target_compile_options(${target} PRIVATE ${EXTRAMENU_WARNINGS})
  if(EXTRAMENU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

if(EXTRAMENU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "EXTRAMENU_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage for libFuzzer in everything the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Where `cmake --install` puts things, relative to the prefix (or absolute). The defaults suit
# a box: with the prefix /usr the plug-in is /usr/lib/extramenu.so.0 and its catalogues are
# /usr/share/locale/LL/LC_MESSAGES/extramenu.mo. The build folder keeps build/lib and
# build/share/locale whatever these are.
set(EXTRAMENU_PLUGIN_DIR lib CACHE STRING
  "Where the plug-in extramenu.so.0 is installed, relative to the prefix or absolute")
set(EXTRAMENU_LOCALE_DIR share/locale CACHE STRING
  "Where the message catalogues (LL/LC_MESSAGES/*.mo) are installed, relative to the prefix or absolute")
