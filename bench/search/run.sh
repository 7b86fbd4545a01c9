#!/usr/bin/env bash
# Builds the search benchmark (Release, BUILD_BENCH=ON) in build/bench-search and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-search"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_search >/dev/null
"$build/tests/chat/bench_search"
