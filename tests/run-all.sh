#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Every test, from a fresh machine.  Run as root on Debian, it first installs
# what the tests need with apt-get; otherwise it uses what is there, and a
# stage whose tools are missing is reported as skipped.
#
#   tests/run-all.sh
#
# Stages: the programs of this machine and all their tests; the same
# programs on real network shares (Samba and sshfs); the same suite on a
# portable build of them (plain POSIX, the calls only Linux has left
# out); the static programs against musl for x86-64, arm64, armhf and
# i386, with their release archives; the arm64 and
# armhf programs under qemu-user; the i386 programs, natively where the
# host runs them; the s390x programs' self-check and rewrite under
# qemu-user, for the byte order; the Windows programs under Wine, 64-bit and
# 32-bit; the fuzzers; and the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.  The stages run side by side, each with a log
# of its own (build-test/logs/), printed whole when the stage fails.  It
# builds in build-test/ of its own (never in a build directory it did not
# make) and keeps Wine's prefix in a temporary directory, removed at the end.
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
logs="$work/logs"
rm -rf "$logs"
mkdir -p "$logs"

packages="cmake make g++ binutils libgtest-dev python3 dosbox clang libclang-rt-14-dev
  groff man-db mandoc dpkg-dev file lintian g++-aarch64-linux-gnu qemu-user
  g++-arm-linux-gnueabihf g++-i686-linux-gnu libc6-i386 g++-s390x-linux-gnu
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine32:i386 unzip systemd strace
  samba smbnetfs openssh-server openssh-client sshfs iproute2 qemu-user-static
  musl-dev musl-dev:arm64 musl-dev:armhf musl-dev:i386"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "== installing what the tests need"
  export DEBIAN_FRONTEND=noninteractive
  # musl for the static programs of the other architectures comes from
  # theirs (Debian's Multi-Arch).
  for arch in arm64 armhf i386; do
    dpkg --add-architecture "$arch"
  done
  # A freshly booted Debian may be running apt's daily job: wait for its
  # lock rather than stop.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  # shellcheck disable=SC2086
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $packages >/dev/null
else
  echo "== not root on Debian: nothing installed; the tests use what this machine has"
fi

# Each stage writes what it skipped to logs/<stage>.skipped.
skip() {
  echo "SKIPPED: $2"
  echo "$2" >>"$logs/$1.skipped"
}

# The programs of this machine first: the other stages compare their DOS
# programs with these, and the Windows one runs them beside its own.
host() {
  cmake -B "$work/host" -DARCMEND_WERROR=ON -DARCMEND_TESTS=ON >/dev/null
  cmake --build "$work/host" -j"$jobs" >/dev/null
  touch "$work/host.built"
  ctest --test-dir "$work/host" --output-on-failure -j"$jobs" -E "^test_shares\."
}

# The host's programs on real shares: servers started here, on this
# machine's loopback in namespaces of their own, each share mounted twice.
shares() {
  waithost
  ctest --test-dir "$work/host" --output-on-failure -j"$jobs" -R "^test_shares\."
}

# The host's programs as a portable build makes them (plain POSIX, the
# calls only Linux has left out), through the whole suite, shares too.
portable() {
  cmake -B "$work/portable" -DARCMEND_PORTABLE=ON -DARCMEND_WERROR=ON -DARCMEND_TESTS=ON >/dev/null
  cmake --build "$work/portable" -j"$jobs" >/dev/null
  waithost
  samedos portable
  ctest --test-dir "$work/portable" --output-on-failure -j"$jobs" -E "^test_(dosbox|nodes|startup)\."
}

# The DOS programs a stage built are the host's, byte for byte: their
# DOSBox tests have run there, and are left out here.
samedos() {
  for com in ARCMEND.COM ARCM286.COM; do
    cmp "$work/host/dos/$com" "$work/$1/dos/$com" || return 1
  done
}

waithost() {
  while [ ! -f "$work/host.built" ]; do
    [ -f "$logs/host.status" ] && return 1
    sleep 1
  done
}

# A cross build of the Linux programs and its tests: the stage's name, its
# toolchain file, the compiler and the program that runs what it builds,
# and a pattern of the tests to run (all of them when empty).
cross() {
  if ! command -v "$3" >/dev/null 2>&1 || ! command -v "$4" >/dev/null 2>&1; then
    skip "$1" "$1 stage: needs $3 and $4"
    return
  fi
  cmake -B "$work/$1" --toolchain "cmake/$2" -DARCMEND_WERROR=ON >/dev/null
  cmake --build "$work/$1" -j"$jobs" >/dev/null
  exclude="^$"
  if [ -d "$work/$1/dos" ]; then
    waithost
    samedos "$1"
    exclude="^test_(dosbox|nodes|startup)\."
  fi
  if [ -n "$5" ]; then
    ctest --test-dir "$work/$1" --output-on-failure -j"$jobs" -R "$5" -E "$exclude"
  else
    ctest --test-dir "$work/$1" --output-on-failure -j"$jobs" -E "$exclude"
  fi
}

# The static programs of an architecture, against musl: the stage's
# architecture, musl's triple for it and the compiler.  Built with the
# architecture's toolchain file, their release archive made, and the whole
# suite run on them (test_static: the archive's programs alone in an empty
# root, and each case as the glibc build of this machine gives it).
static() {
  if [ ! -f "/usr/lib/$2/libc.a" ] || ! command -v "$3" >/dev/null 2>&1; then
    skip "static_$1" "static $1 stage: needs $3 and musl for $1 (/usr/lib/$2)"
    return
  fi
  cmake -B "$work/static-$1" --toolchain "cmake/static-$1.cmake" -DARCMEND_WERROR=ON -DARCMEND_TESTS=ON >/dev/null
  cmake --build "$work/static-$1" -j"$jobs" --target all release-linux >/dev/null
  waithost
  ARCMEND_LINUX_BUILD="$work/host" ctest --test-dir "$work/static-$1" --output-on-failure -j"$jobs"
}
static_x86_64() { static x86_64 x86_64-linux-musl g++; }
static_arm64() { static arm64 aarch64-linux-musl aarch64-linux-gnu-g++; }
static_armhf() { static armhf arm-linux-musleabihf arm-linux-gnueabihf-g++; }
static_i386() { static i386 i386-linux-musl i686-linux-gnu-g++; }

arm64() { cross arm64 aarch64-linux-gnu.cmake aarch64-linux-gnu-g++ qemu-aarch64 ""; }
armhf() { cross armhf arm-linux-gnueabihf.cmake arm-linux-gnueabihf-g++ qemu-arm ""; }
i386() { cross i386 i686-linux-gnu.cmake i686-linux-gnu-g++ tools/i386-run.sh ""; }
s390x() { cross s390x s390x-linux-gnu.cmake s390x-linux-gnu-g++ qemu-s390x "^unit_|^test_cli|^test_rewrite"; }

windows() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
     { [ ! -x /usr/lib/wine/wine64 ] && ! command -v wine64 >/dev/null 2>&1; }; then
    skip windows "Windows stage: needs g++-mingw-w64-x86-64-posix and wine64"
    return
  fi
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
  waithost
  ctest --test-dir "$work/win" --output-on-failure -j"$jobs"
  if [ -s "$ARCMEND_WINE_RETRIES" ]; then
    echo "== Wine launches that never ran the program, retried: $(wc -l <"$ARCMEND_WINE_RETRIES")"
    cat "$ARCMEND_WINE_RETRIES"
  else
    echo "== Wine launches retried: none"
  fi
}

win32() {
  if ! command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
    skip win32 "32-bit Windows stage: needs g++-mingw-w64-i686-posix"
    return
  fi
  wine=$(mktemp -d "${TMPDIR:-/tmp}/arcmend-wine32.XXXXXX")
  export ARCMEND_WINEPREFIX="$wine/prefix"
  # The prefix's server ends before the prefix goes: it may still be
  # writing its registry there.
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  trap 'WINEPREFIX="$ARCMEND_WINEPREFIX" "$server" -k 2>/dev/null || true; rm -rf "$wine"' EXIT
  cmake -B "$work/win32" --toolchain cmake/mingw-w64-i686.cmake -DARCMEND_WERROR=ON \
    -DARCMEND_WINEPREFIX="$ARCMEND_WINEPREFIX" >/dev/null
  cmake --build "$work/win32" -j"$jobs" >/dev/null
  # 32-bit Wine (Debian's wine32, of the i386 architecture) runs them; the
  # imports are checked without it.
  if [ -x /usr/lib/wine/wine ]; then
    ARCMEND_WINE=/usr/lib/wine/wine ctest --test-dir "$work/win32" --output-on-failure -j"$jobs"
  else
    ctest --test-dir "$work/win32" --output-on-failure -R WindowsImports
    skip win32 "32-bit Windows programs under Wine: needs wine32 (the i386 architecture); built and their imports checked"
  fi
}

fuzz() {
  if ! command -v clang++ >/dev/null 2>&1; then
    skip fuzz "fuzzing stage: needs clang and libclang-rt-14-dev"
    return
  fi
  FUZZ_BUILD="$work/fuzz" tests/fuzz/run.sh 20
}

asan() {
  if ! command -v clang++ >/dev/null 2>&1; then
    skip asan "sanitizer stage: needs clang and libclang-rt-14-dev"
    return
  fi
  cmake -B "$work/asan" -DARCMEND_SANITIZE=ON -DARCMEND_WERROR=ON -DARCMEND_TESTS=ON >/dev/null
  cmake --build "$work/asan" -j"$jobs" >/dev/null
  waithost
  samedos asan
  ctest --test-dir "$work/asan" --output-on-failure -j"$jobs" -E "^test_(dosbox|nodes|startup|shares)\."
}

stages="host shares portable arm64 armhf i386 s390x static_x86_64 static_arm64 static_armhf static_i386 windows win32 fuzz asan"
echo "== the stages, side by side: $stages"
rm -f "$work/host.built"
for stage in $stages; do
  (
    started=$(date +%s)
    # Not on the left of || : there set -e would be ignored in the stage.
    set +e
    # Each case a test skipped is named there (tests/runpy.py).
    export ARCTEST_SKIPPED="$logs/$stage.cases-skipped"
    ( set -e; "$stage" ) >"$logs/$stage.log" 2>&1
    status=$?
    echo "$status $(( $(date +%s) - started ))" >"$logs/$stage.status"
  ) &
done
wait

failed=""
for stage in $stages; do
  read -r status seconds <"$logs/$stage.status"
  if [ "$status" = 0 ]; then
    summary=$(grep -E "tests passed|fuzz_[a-z]+: " "$logs/$stage.log" | tr '\n' ' ' || true)
    echo "== $stage: passed in $seconds s. $summary"
  else
    echo "== $stage: FAILED (status $status) after $seconds s; its log:"
    cat "$logs/$stage.log"
    failed="$failed $stage"
  fi
done
skipped=$(cat "$logs"/*.skipped 2>/dev/null || true)
if [ -n "$skipped" ]; then
  echo "== stages skipped:"
  echo "$skipped" | sed 's/^/  /'
fi
for stage in $stages; do
  if [ -s "$logs/$stage.cases-skipped" ]; then
    echo "== $stage: cases skipped, by reason (each named in $logs/$stage.cases-skipped):"
    sort -u "$logs/$stage.cases-skipped" | sed 's/^[^:]*: //' | sort | uniq -c | sort -rn |
      sed 's/^ */  /'
  fi
done
if [ -n "$failed" ]; then
  echo "== failed:$failed"
  exit 1
fi
echo "== every stage passed"
