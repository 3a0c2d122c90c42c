#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Builds the fuzzers with clang and runs each for SECONDS (default 20) from
# the committed seed corpus.  Longer runs: tests/fuzz/run.sh 3600
# Inputs that make a fuzzer fail are kept in BUILD/artifacts/, never in the
# source tree.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=${FUZZ_BUILD:-$top/build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DARCMEND_FUZZ=ON -DARCMEND_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_rewrite fuzz_options fuzz_location fuzz_dospath >/dev/null
mkdir -p "$build/artifacts"
failed=0
for fuzzer in rewrite options location dospath; do
  work=$(mktemp -d)
  cp "$top/tests/fuzz/corpus/$fuzzer/"* "$work/"
  echo "fuzz_$fuzzer: $seconds s"
  if ! "$build/fuzz_$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$fuzzer-" "$work" >"$build/artifacts/$fuzzer.log" 2>&1; then
    failed=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$build/artifacts/$fuzzer.log" || true
  fi
  grep -E 'stat::number_of_executed_units|Done' "$build/artifacts/$fuzzer.log" || true
  "$build/fuzz_$fuzzer" -runs=0 "$work" >/dev/null 2>&1 || failed=1 # the corpus found must still pass
  rm -rf "$work"
done
exit $failed
