# SPDX-License-Identifier: BSD-2-Clause
# The static Linux programs for x86_64, against musl (cmake/static-linux.cmake):
#   cmake -B build-x86_64 --toolchain cmake/static-x86_64.cmake
#   cmake --build build-x86_64 --target release-linux
# with the build machine's own g++ (an x86-64 Debian), and Debian's musl-dev.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ARCMEND_TRIPLE )
set(ARCMEND_MUSL x86_64-linux-musl)
set(ARCMEND_LINUX_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
