#!/usr/bin/env bash
# Builds the token-count benchmark (Release, BUILD_BENCH=ON) in build/bench-tokens and runs it
# over server-everything's tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-tokens"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_tokens >/dev/null
"$build/tests/mcp/bench_tokens" \
    "$root/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js" \
    "$root/assets/bundle/reference-token-counts.mjs" "$root/assets/node_modules"
