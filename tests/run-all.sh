#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Every test, from a fresh machine.  Run as root on Debian, it first installs
# what the tests need with apt-get; otherwise it uses what is there, and a
# stage whose tools are missing is reported as skipped.
#
#   tests/run-all.sh
#
# Stages: the programs of this machine and all their tests (build/); the
# arm64 programs under qemu-user (build-arm64/); the Windows programs under
# Wine (build-win/); the fuzzers; and the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

packages="cmake make g++ binutils libgtest-dev python3 dosbox clang libclang-rt-14-dev
  groff man-db dpkg-dev file lintian g++-aarch64-linux-gnu qemu-user
  g++-mingw-w64-x86-64-posix wine64 unzip"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "== installing what the tests need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $packages >/dev/null
else
  echo "== not root on Debian: nothing installed; the tests use what this machine has"
fi

skipped=""
skip() {
  echo "SKIPPED: $1"
  skipped="$skipped
  $1"
}

echo "== the programs and their tests"
cmake -B build -DARCMEND_WERROR=ON -DARCMEND_TESTS=ON >/dev/null
cmake --build build -j"$jobs" >/dev/null
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== the arm64 programs under qemu-user"
if command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 && command -v qemu-aarch64 >/dev/null 2>&1; then
  cmake -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake -DARCMEND_WERROR=ON >/dev/null
  cmake --build build-arm64 -j"$jobs" >/dev/null
  ctest --test-dir build-arm64 --output-on-failure -j"$jobs"
else
  skip "arm64 stage: needs g++-aarch64-linux-gnu and qemu-user"
fi

echo "== the Windows programs under Wine"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
   { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1; }; then
  cmake -B build-win --toolchain cmake/mingw-w64.cmake -DARCMEND_WERROR=ON >/dev/null
  cmake --build build-win -j"$jobs" >/dev/null
  ctest --test-dir build-win --output-on-failure -j"$jobs"
else
  skip "Windows stage: needs g++-mingw-w64-x86-64-posix and wine64"
fi

if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzzing (20 s per fuzzer)"
  FUZZ_BUILD="$top/build-fuzz" tests/fuzz/run.sh 20

  echo "== the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -B build-asan -DARCMEND_SANITIZE=ON -DARCMEND_WERROR=ON -DARCMEND_TESTS=ON >/dev/null
  cmake --build build-asan -j"$jobs" >/dev/null
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
else
  skip "fuzzing and sanitizer stages: need clang and libclang-rt-14-dev"
fi

if [ -n "$skipped" ]; then
  echo "== stages skipped:$skipped"
fi
