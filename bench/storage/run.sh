#!/usr/bin/env bash
# Builds the store benchmarks (Release, BUILD_BENCH=ON) in build/bench-storage and runs them.
# Usage: bench/storage/run.sh [DIRECTORY] [SIZES]
#   DIRECTORY: where the files go, on the disk being measured (default: the temporary dir)
#   SIZES: history sizes in MB for the reply table (default: "0 1 6 12 24")
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-storage"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_storage bench_storage_reply >/dev/null
where=${1:-${TMPDIR:-/tmp}}
sizes=${2:-"0 1 6 12 24"}

"$build/tests/storage/bench_storage" "$where"

echo
echo "one 6-s reply (300 pieces, 20 ms apart) stored over a history; the one-entry layout is the floor"
printf '%-8s %-8s %14s %22s %12s %10s\n' history layout "written (MB)" "data file (MB)" "peak RSS" "wall (s)"
for mb in $sizes; do
  declare -A written=() rss=() wall=()
  for layout in single entries; do
    dir=$(mktemp -d "$where/tessary-reply-XXXXXX")
    "$build/tests/storage/bench_storage_reply" prepare "$layout" "$mb" "$dir"
    line=$("$build/tests/storage/bench_storage_reply" reply "$layout" "$dir")
    rm -rf "$dir"
    get() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
    written[$layout]=$(get written); rss[$layout]=$(get rss_kb); wall[$layout]=$(get wall)
    awk -v mb="$mb" -v l="$layout" -v w="$(get written)" -v b="$(get before)" -v a="$(get after)" -v live="$(get live)" \
        -v r="$(get rss_kb)" -v t="$(get wall)" 'BEGIN {
      printf "%-8s %-8s %14.2f %9.2f -> %6.2f (%.2fx live) %8.1f MB %10.2f\n", mb " MB", l, w/1048576, b/1048576, a/1048576, (live > 0 ? a/live : 0), r/1024, t }'
  done
  awk -v mb="$mb" -v ws="${written[single]}" -v we="${written[entries]}" -v rs="${rss[single]}" -v re="${rss[entries]}" 'BEGIN {
    printf "%-8s ratio entries/single: written %.4f, peak RSS %.2f\n", mb " MB", (ws > 0 ? we/ws : 0), (rs > 0 ? re/rs : 0) }'
done
