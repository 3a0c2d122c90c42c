# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds the Linux programs for 32-bit ARM (armhf: a Raspberry Pi with
# the 32-bit Raspberry Pi OS) with Debian's g++-arm-linux-gnueabihf:
#   cmake -B build-armhf --toolchain cmake/arm-linux-gnueabihf.cmake
# The tests run the programs under qemu-user (Debian's qemu-user), which
# finds the armhf C library in /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
