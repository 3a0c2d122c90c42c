# SPDX-License-Identifier: BSD-2-Clause
# What both Windows toolchain files share: Debian's mingw-w64 cross
# compiler for ARCMEND_TRIPLE (x86_64-w64-mingw32, i686-w64-mingw32), with
# POSIX threads, and Wine through tools/wine-run.sh to run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ARCMEND_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARCMEND_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ARCMEND_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ARCMEND_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
