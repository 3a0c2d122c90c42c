# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds the Linux programs for big-endian s390x with Debian's
# g++-s390x-linux-gnu, as a check that nothing assumes the byte order:
#   cmake -B build-s390x --toolchain cmake/s390x-linux-gnu.cmake
# The tests run the programs under qemu-user (Debian's qemu-user).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ARCMEND_TRIPLE s390x-linux-gnu)
set(ARCMEND_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
