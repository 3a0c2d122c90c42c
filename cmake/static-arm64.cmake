# SPDX-License-Identifier: BSD-2-Clause
# The static Linux programs for arm64, against musl (cmake/static-linux.cmake):
#   cmake -B build-arm64 --toolchain cmake/static-arm64.cmake
#   cmake --build build-arm64 --target release-linux
# with Debian's g++-aarch64-linux-gnu and musl-dev:arm64; the tests run them under
# qemu-aarch64 (Debian's qemu-user), which needs no library for them.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ARCMEND_TRIPLE aarch64-linux-gnu)
set(ARCMEND_MUSL aarch64-linux-musl)
set(ARCMEND_LINUX_ARCH arm64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
