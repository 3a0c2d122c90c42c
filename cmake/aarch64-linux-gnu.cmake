# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds the Linux programs for arm64 with Debian's
# g++-aarch64-linux-gnu:
#   cmake -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
# The tests run the arm64 programs
# under qemu-user (Debian's qemu-user), which finds the arm64 C library in
# /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ARCMEND_TRIPLE aarch64-linux-gnu)
set(ARCMEND_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
