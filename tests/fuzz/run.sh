#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Builds the fuzzers with clang and runs them, side by side, each for SECONDS (default 20) from
# the committed seed corpus.  Longer runs: tests/fuzz/run.sh 3600
# Inputs that make a fuzzer fail are kept in BUILD/artifacts/, never in the
# source tree.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=${FUZZ_BUILD:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DARCMEND_FUZZ=ON -DARCMEND_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_rewrite fuzz_options fuzz_location fuzz_area \
  fuzz_leftover fuzz_dospath fuzz_startup >/dev/null
mkdir -p "$build/artifacts"
# They run side by side, each from a copy of its seed corpus.
fuzz() {
  work=$(mktemp -d)
  cp "$top/tests/fuzz/corpus/$1/"* "$work/"
  status=0
  "$build/fuzz_$1" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$1-" "$work" >"$build/artifacts/$1.log" 2>&1 || status=1
  "$build/fuzz_$1" -runs=0 "$work" >/dev/null 2>&1 || status=1 # the corpus found must still pass
  rm -rf "$work"
  echo $status >"$build/artifacts/$1.status"
}
fuzzers="rewrite options location area leftover dospath startup"
for fuzzer in $fuzzers; do
  fuzz "$fuzzer" &
done
wait
failed=0
for fuzzer in $fuzzers; do
  echo "fuzz_$fuzzer: $seconds s"
  grep -E 'stat::number_of_executed_units' "$build/artifacts/$fuzzer.log" || true
  if [ "$(cat "$build/artifacts/$fuzzer.status")" != 0 ]; then
    failed=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$build/artifacts/$fuzzer.log" || true
  fi
done
exit $failed
