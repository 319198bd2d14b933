# The project's options for every target: standard, warnings, visibility, sanitizers.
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
