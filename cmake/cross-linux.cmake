# SPDX-License-Identifier: BSD-2-Clause
# What every Linux cross toolchain file here shares: Debian's cross compiler
# for ARCMEND_TRIPLE (aarch64-linux-gnu, ...), its C library in
# /usr/ARCMEND_TRIPLE, and the programs found on the build machine.  The
# toolchain file sets ARCMEND_TRIPLE and CMAKE_SYSTEM_PROCESSOR first, and
# CMAKE_CROSSCOMPILING_EMULATOR where the default (qemu-user, with that
# library) does not fit.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ARCMEND_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARCMEND_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ARCMEND_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARCMEND_QEMU} -L /usr/${ARCMEND_TRIPLE})
endif()
