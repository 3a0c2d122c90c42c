# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds the Linux programs for a 32-bit PC (i386) with Debian's
# g++-i686-linux-gnu:
#   cmake -B build-i386 --toolchain cmake/i686-linux-gnu.cmake
# An x86-64 host with the i386 C library (Debian's libc6-i386) runs the
# programs natively; tools/i386-run.sh does that, or runs them under
# qemu-i386 where the host cannot.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ARCMEND_TRIPLE i686-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/i386-run.sh)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
