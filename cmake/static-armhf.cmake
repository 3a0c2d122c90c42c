# SPDX-License-Identifier: BSD-2-Clause
# The static Linux programs for armhf, against musl (cmake/static-linux.cmake):
#   cmake -B build-armhf --toolchain cmake/static-armhf.cmake
#   cmake --build build-armhf --target release-linux
# with Debian's g++-arm-linux-gnueabihf and musl-dev:armhf; the tests run them under
# qemu-arm (Debian's qemu-user), which needs no library for them.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ARCMEND_TRIPLE arm-linux-gnueabihf)
set(ARCMEND_MUSL arm-linux-musleabihf)
set(ARCMEND_LINUX_ARCH armhf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# Debian's gcc 12 for armhf cannot link a static position-independent
# program: its driver always hands the linker the loader, whatever
# -static-pie says.
set(ARCMEND_STATIC_PIE OFF)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
