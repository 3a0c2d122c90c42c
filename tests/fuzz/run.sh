#!/bin/sh
# Builds the fuzzers with clang and runs each for SECONDS (default 20) from
# the committed seed corpus.  Longer runs: tests/fuzz/run.sh 3600
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=${FUZZ_BUILD:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DARCMEND_FUZZ=ON -DARCMEND_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_rewrite fuzz_options fuzz_location >/dev/null
for fuzzer in rewrite options location; do
  work=$(mktemp -d)
  cp "$top/tests/fuzz/corpus/$fuzzer/"* "$work/"
  echo "fuzz_$fuzzer: $seconds s"
  "$build/fuzz_$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "$work" 2>&1 \
    | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true
  "$build/fuzz_$fuzzer" -runs=0 "$work" >/dev/null 2>&1 # the corpus found must still pass
  rm -rf "$work"
done
