# SPDX-License-Identifier: BSD-2-Clause
# The static Linux programs for i386, against musl (cmake/static-linux.cmake):
#   cmake -B build-i386 --toolchain cmake/static-i386.cmake
#   cmake --build build-i386 --target release-linux
# with Debian's g++-i686-linux-gnu and musl-dev:i386; an x86-64 host runs them
# natively (tools/i386-run.sh).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ARCMEND_TRIPLE i686-linux-gnu)
set(ARCMEND_MUSL i386-linux-musl)
set(ARCMEND_LINUX_ARCH i386)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/i386-run.sh)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
