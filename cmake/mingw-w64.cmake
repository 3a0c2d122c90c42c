# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds the Windows console programs with Debian's
# g++-mingw-w64-x86-64-posix:
#   cmake -B build-win --toolchain cmake/mingw-w64.cmake
# The tests run the programs under
# Wine (Debian's wine64) through tools/wine-run.sh.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ARCMEND_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross-mingw.cmake)
