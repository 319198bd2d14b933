# Read by cpack before it makes the packages: each component's Depends from the DT_NEEDED
# entries of its built program or library (cmake/debdepends).
cmake_policy(SET CMP0057 NEW)
function(extramenu_depends component file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is not built: build the ${component} first")
  endif()
  set(args --readelf "${CPACK_EXTRAMENU_READELF}" --arch "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
  foreach(dir ${CPACK_EXTRAMENU_LIBRARY_DIRS})
    list(APPEND args --search "${dir}")
  endforeach()
  if(CPACK_EXTRAMENU_SYSROOT)
    list(APPEND args --sysroot "${CPACK_EXTRAMENU_SYSROOT}" --debs "${CPACK_EXTRAMENU_DEBS}")
  endif()
  execute_process(COMMAND "${CPACK_EXTRAMENU_DEBDEPENDS}" ${args} "${file}"
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The dependencies of ${file} could not be found")
  endif()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  if("plugin" IN_LIST CPACK_COMPONENTS_ALL)
    extramenu_depends(plugin "${CPACK_EXTRAMENU_PLUGIN_FILE}")
  endif()
  if("host" IN_LIST CPACK_COMPONENTS_ALL)
    extramenu_depends(host "${CPACK_EXTRAMENU_HOST_FILE}")
    # The host program loads the plug-in of its own version by default.
    set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS
      "extramenu (= ${CPACK_PACKAGE_VERSION}), ${CPACK_DEBIAN_HOST_PACKAGE_DEPENDS}")
  endif()
endif()
