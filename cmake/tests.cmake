# SPDX-License-Identifier: BSD-2-Clause
# The tests need GoogleTest (the unit tests) and Python 3 (everything that
# runs the built programs).  AUTO builds them when both are found; ON
# insists on them.  A cross build runs the programs through
# CMAKE_CROSSCOMPILING_EMULATOR and has no GoogleTest for its target, so
# there the unit tests are built only when one is found.
if(ARCMEND_TESTS STREQUAL "OFF")
  return()
endif()
find_package(GTest QUIET)
find_package(Python3 QUIET COMPONENTS Interpreter)

set(missing)
if(NOT Python3_Interpreter_FOUND)
  list(APPEND missing "Python 3 (Debian: python3)")
endif()
if(NOT GTest_FOUND AND NOT CMAKE_CROSSCOMPILING)
  list(APPEND missing "GoogleTest (Debian: libgtest-dev)")
endif()
if(missing)
  list(JOIN missing " and " missing)
  if(ARCMEND_TESTS STREQUAL "ON")
    message(FATAL_ERROR "ARCMEND_TESTS is ON but ${missing} cannot be found")
  endif()
  message(STATUS "Tests not built: they need ${missing} (tests/run-all.sh installs what they need)")
  return()
endif()

enable_testing()

# Wine delivers no console control event: the Windows tests break a run of
# this build at a named step instead (src/win/breaks.h).
if(WIN32)
  arcmend_program(arcbreak ARCMEND_BREAK_SEAM)
  add_dependencies(arcbreak crcpatch)
  add_custom_command(TARGET arcbreak POST_BUILD
    COMMAND ${ARCMEND_CRCPATCH} $<TARGET_FILE:arcbreak>
    COMMENT "Storing the checksum of arcbreak")
endif()

add_subdirectory(tests)
