# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds the Linux programs for 32-bit ARM (armhf: a Raspberry Pi with
# the 32-bit Raspberry Pi OS) with Debian's g++-arm-linux-gnueabihf:
#   cmake -B build-armhf --toolchain cmake/arm-linux-gnueabihf.cmake
# The tests run the programs under qemu-user (Debian's qemu-user), which
# finds the armhf C library in /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ARCMEND_TRIPLE arm-linux-gnueabihf)
set(ARCMEND_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
