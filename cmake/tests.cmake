# SPDX-License-Identifier: BSD-2-Clause
# The tests need GoogleTest (the unit tests) and Python 3 (everything that
# runs the built programs).  AUTO builds them when both are found; ON
# insists on them.  A cross build runs the programs through
# CMAKE_CROSSCOMPILING_EMULATOR and has no GoogleTest for its target, so
# there the unit tests are built only when one is found.
if(ARCMEND_TESTS STREQUAL "OFF")
  return()
endif()
if(NOT ARCMEND_STATIC)
  find_package(GTest QUIET)
endif()
find_package(Python3 QUIET COMPONENTS Interpreter)
# A Linux cross build has no GoogleTest for its target, but Debian's
# libgtest-dev ships its sources: they are built with the cross compiler,
# and the unit tests run under the emulator like everything else.  Not for
# the static programs: GoogleTest needs the C++ library, which is built for
# glibc; the same core's unit tests run in the other stages.
set(ARCMEND_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, for a cross build's unit tests")
if(NOT GTest_FOUND AND CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT ARCMEND_STATIC AND
   EXISTS ${ARCMEND_GTEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ARCMEND_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  set(GTest_FOUND ON)
endif()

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
