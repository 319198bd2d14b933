# cmake -DGENERATED=FILE -DCOMMITTED=FILE -P checkpot.cmake: fails when the two message
# templates differ in anything but their POT-Creation-Date line, and shows how.
foreach(which GENERATED COMMITTED)
  if(NOT EXISTS "${${which}}")
    message(FATAL_ERROR "no message template at ${${which}}")
  endif()
  file(READ "${${which}}" text)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" text "${text}")
  set(${which}_TEXT "${text}")
endforeach()
if(NOT GENERATED_TEXT STREQUAL COMMITTED_TEXT)
  find_program(DIFF diff)
  if(DIFF)
    execute_process(COMMAND ${DIFF} -u -I "^\"POT-Creation-Date:" "${COMMITTED}" "${GENERATED}")
  endif()
  message(FATAL_ERROR "${COMMITTED} is not what the sources give: remake it with "
    "cmake --build --preset default --target pot")
endif()
