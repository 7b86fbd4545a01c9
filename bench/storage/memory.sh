#!/usr/bin/env bash
# Peak memory of `tessary-cli store import` and `store verify` against the size of what they
# hold: an import file of one text of SIZE MB (and one of many small entries of the same size),
# imported into a fresh store and verified. Peak RSS from /usr/bin/time -v.
# Usage: bench/storage/memory.sh [TESSARY_CLI] [SIZES]
#   TESSARY_CLI: the built client (default: build/dev/src/cli/tessary-cli)
#   SIZES: text sizes in MB (default: "16 64 200")
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cli=${1:-$root/build/dev/src/cli/tessary-cli}
sizes=${2:-"16 64 200"}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TESSARY_STORAGE_PASSPHRASE=memory-bench

peak() { # command... -> "peak_kb exit"
  local log="$work/time.log" code=0
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || code=$?
  echo "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log") $code"
}

printf '%-7s %-8s %12s %16s %8s %16s %8s\n' size shape "file (MB)" "import RSS (MB)" ratio "verify RSS (MB)" ratio
for mb in $sizes; do
  for shape in one-text entries; do
    file="$work/import.json"
    python3 - "$mb" "$shape" "$file" <<'PY'
import sys
mb, shape, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(path, "w") as out:
    if shape == "one-text":
        out.write('{"big":"' + "x" * (mb << 20) + '"}')
    else:  # entries of 64 KiB each
        out.write("{" + ",".join('"e%d":"%s"' % (i, "y" * 65536) for i in range(mb * 16)) + "}")
PY
    size=$(stat -c %s "$file")
    store="$work/store-$mb-$shape"
    read -r import_kb import_rc < <(peak "$cli" store import "$file" --dir "$store")
    read -r verify_kb verify_rc < <(peak "$cli" store verify --dir "$store")
    [ "$import_rc" = 0 ] && [ "$verify_rc" = 0 ] || echo "import exit $import_rc, verify exit $verify_rc" >&2
    awk -v mb="$mb" -v s="$shape" -v f="$size" -v i="$import_kb" -v v="$verify_kb" 'BEGIN {
      printf "%-7s %-8s %12.1f %16.1f %8.2f %16.1f %8.2f\n", mb " MB", s, f/1048576, i/1024, i*1024/f, v/1024, v*1024/f }'
    rm -rf "$store" "$file"
  done
done
