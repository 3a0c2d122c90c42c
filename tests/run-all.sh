#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Every test, from a fresh machine.  Run as root on Debian, it first installs
# what the tests need with apt-get; otherwise it uses what is there, and a
# stage whose tools are missing is reported as skipped.
#
#   tests/run-all.sh
#
# Stages: the programs of this machine and all their tests; the arm64 and
# armhf programs under qemu-user; the i386 programs, natively where the
# host runs them; the s390x programs' self-check and rewrite under
# qemu-user, for the byte order; the Windows programs under Wine, 64-bit and
# 32-bit; the fuzzers; and the whole suite again under AddressSanitizer and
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
  g++-arm-linux-gnueabihf g++-i686-linux-gnu libc6-i386 g++-s390x-linux-gnu
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 unzip systemd strace"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "== installing what the tests need"
  export DEBIAN_FRONTEND=noninteractive
  # A freshly booted Debian may be running apt's daily job: wait for its
  # lock rather than stop.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  # shellcheck disable=SC2086
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $packages >/dev/null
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

# A cross build of the Linux programs and its tests: the stage's name, its
# toolchain file, the compiler and the program that runs what it builds,
# and a pattern of the tests to run (all of them when empty).
cross() {
  if ! command -v "$3" >/dev/null 2>&1 || ! command -v "$4" >/dev/null 2>&1; then
    skip "$1 stage: needs $3 and $4"
    return
  fi
  started=$(date +%s)
  cmake -B "$work/$1" --toolchain "cmake/$2" -DARCMEND_WERROR=ON >/dev/null
  cmake --build "$work/$1" -j"$jobs" >/dev/null
  if [ -n "$5" ]; then
    ctest --test-dir "$work/$1" --output-on-failure -j"$jobs" -R "$5"
  else
    ctest --test-dir "$work/$1" --output-on-failure -j"$jobs"
  fi
  echo "== $1 stage: $(( $(date +%s) - started )) s"
}

echo "== the arm64 programs under qemu-user"
cross arm64 aarch64-linux-gnu.cmake aarch64-linux-gnu-g++ qemu-aarch64 ""
echo "== the armhf programs (32-bit ARM) under qemu-user"
cross armhf arm-linux-gnueabihf.cmake arm-linux-gnueabihf-g++ qemu-arm ""
echo "== the i386 programs (32-bit PC), natively where the host can run them"
cross i386 i686-linux-gnu.cmake i686-linux-gnu-g++ tools/i386-run.sh ""
echo "== the s390x programs (big-endian) under qemu-user: self-check and rewrite"
cross s390x s390x-linux-gnu.cmake s390x-linux-gnu-g++ qemu-s390x "^unit_|^test_cli|^test_rewrite"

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
  # The prefix is made once, before any test, and one wineserver then
  # serves the whole stage: left to itself, each server ends a few seconds
  # after its last program, and a program that connects while it is ending
  # fails to start ("wine client error: ... Connection reset by peer").
  tools/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
  WINEPREFIX="$ARCMEND_WINEPREFIX" "$server" -w
  WINEPREFIX="$ARCMEND_WINEPREFIX" "$server" -p
  # A launch that provably never ran the program (Wine's launcher failed,
  # nothing printed) is retried by the tests and counted here.
  export ARCMEND_WINE_RETRIES="$wine/retries"
  # The host's Linux programs, for the tests of a Windows run and a Linux
  # run on one area at once.
  export ARCMEND_LINUX_BUILD="$work/host"
  ctest --test-dir "$work/win" --output-on-failure -j"$jobs"
  if [ -s "$ARCMEND_WINE_RETRIES" ]; then
    echo "== Wine launches that never ran the program, retried: $(wc -l <"$ARCMEND_WINE_RETRIES")"
    cat "$ARCMEND_WINE_RETRIES"
  else
    echo "== Wine launches retried: none"
  fi
else
  skip "Windows stage: needs g++-mingw-w64-x86-64-posix and wine64"
fi

echo "== the 32-bit Windows programs"
if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
  started=$(date +%s)
  cmake -B "$work/win32" --toolchain cmake/mingw-w64-i686.cmake -DARCMEND_WERROR=ON >/dev/null
  cmake --build "$work/win32" -j"$jobs" >/dev/null
  # 32-bit Wine (Debian's wine32, of the i386 architecture) runs them; the
  # imports are checked without it.
  if [ -x /usr/lib/wine/wine ] && [ -n "${ARCMEND_WINEPREFIX:-}" ]; then
    ARCMEND_WINE=/usr/lib/wine/wine ctest --test-dir "$work/win32" --output-on-failure -j"$jobs"
  else
    ctest --test-dir "$work/win32" --output-on-failure -R WindowsImports
    skip "32-bit Windows programs under Wine: needs wine32 (the i386 architecture); built and their imports checked"
  fi
  echo "== win32 stage: $(( $(date +%s) - started )) s"
else
  skip "32-bit Windows stage: needs g++-mingw-w64-i686-posix"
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
