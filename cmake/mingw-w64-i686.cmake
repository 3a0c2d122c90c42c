# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds the 32-bit Windows console programs (for an old 32-bit
# Windows PC, Windows XP on) with Debian's g++-mingw-w64-i686-posix:
#   cmake -B build-win32 --toolchain cmake/mingw-w64-i686.cmake
# The tests run the programs under Wine where 32-bit Wine is installed.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ARCMEND_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross-mingw.cmake)
