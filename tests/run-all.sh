#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Every test, from a fresh machine.  Run as root on Debian, it first installs
# what the tests need with apt-get; otherwise it uses what is there, and a
# stage whose tools are missing is reported as skipped.
#
#   tests/run-all.sh
#
# Stages: the programs of this machine and all their tests; the arm64
# programs under qemu-user; the Windows programs under Wine; the fuzzers;
# and the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.  It builds in build-test/ of its own (never in
# a build directory it did not make) and keeps Wine's prefix in a temporary
# directory, removed at the end.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

work="$top/build-test"
if [ -e "$work" ] && [ ! -f "$work/.made-by-run-all" ]; then
  echo "run-all.sh: $work was not made by this script; move it away first" >&2
  exit 2
fi
mkdir -p "$work"
touch "$work/.made-by-run-all"

packages="cmake make g++ binutils libgtest-dev python3 dosbox clang libclang-rt-14-dev
  groff man-db mandoc dpkg-dev file lintian g++-aarch64-linux-gnu qemu-user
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
cmake -B "$work/host" -DARCMEND_WERROR=ON -DARCMEND_TESTS=ON >/dev/null
cmake --build "$work/host" -j"$jobs" >/dev/null
ctest --test-dir "$work/host" --output-on-failure -j"$jobs"

echo "== the arm64 programs under qemu-user"
if command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 && command -v qemu-aarch64 >/dev/null 2>&1; then
  cmake -B "$work/arm64" --toolchain cmake/aarch64-linux-gnu.cmake -DARCMEND_WERROR=ON >/dev/null
  cmake --build "$work/arm64" -j"$jobs" >/dev/null
  ctest --test-dir "$work/arm64" --output-on-failure -j"$jobs"
else
  skip "arm64 stage: needs g++-aarch64-linux-gnu and qemu-user"
fi

echo "== the Windows programs under Wine"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
   { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1; }; then
  # Wine's prefix (about 700 MB) for the build's checksum step and the
  # tests, outside the source tree.
  wine=$(mktemp -d "${TMPDIR:-/tmp}/arcmend-wine.XXXXXX")
  export ARCMEND_WINEPREFIX="$wine/prefix"
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  trap 'WINEPREFIX="$ARCMEND_WINEPREFIX" "$server" -k 2>/dev/null || true; rm -rf "$wine"' EXIT
  cmake -B "$work/win" --toolchain cmake/mingw-w64.cmake -DARCMEND_WERROR=ON \
    -DARCMEND_WINEPREFIX="$ARCMEND_WINEPREFIX" >/dev/null
  cmake --build "$work/win" -j"$jobs" >/dev/null
  ctest --test-dir "$work/win" --output-on-failure -j"$jobs"
else
  skip "Windows stage: needs g++-mingw-w64-x86-64-posix and wine64"
fi

if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzzing (20 s per fuzzer)"
  FUZZ_BUILD="$work/fuzz" tests/fuzz/run.sh 20

  echo "== the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -B "$work/asan" -DARCMEND_SANITIZE=ON -DARCMEND_WERROR=ON -DARCMEND_TESTS=ON >/dev/null
  cmake --build "$work/asan" -j"$jobs" >/dev/null
  ctest --test-dir "$work/asan" --output-on-failure -j"$jobs"
else
  skip "fuzzing and sanitizer stages: need clang and libclang-rt-14-dev"
fi

if [ -n "$skipped" ]; then
  echo "== stages skipped:$skipped"
fi
