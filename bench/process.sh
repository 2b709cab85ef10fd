#!/usr/bin/env bash
# Whole-process load and save of each corpus document: `amdoc save` against
# a Node script doing the same with the reference. Each figure is the median
# of RUNS runs, less the median start-up of the same program on no document;
# peak RSS is the largest of the runs (from /usr/bin/time).
# Usage: bench/process.sh BUILD_DIR   (a Release build)
set -euo pipefail
build=${1:?usage: bench/process.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-5}
amdoc="$build/crdt/amdoc"
corpus=${ORVEL_FIXTURES_DIR:-$here/../../shared/fixtures}/automerge/corpus
[ -x "$amdoc" ] || { echo "bench/process.sh: $amdoc is not built" >&2; exit 1; }
[ -d "$corpus" ] || { echo "bench/process.sh: no public format vectors at $corpus; nothing to measure"; exit 0; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Prints "median-seconds max-KiB" over $runs runs of the command.
measure() {
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    cat "$tmp/time"
  done | sort -n | awk '{t[NR] = $1; if ($2 > m) m = $2} END {print t[int((NR + 1) / 2)], m}'
}

: >"$tmp/empty"
read -r amdoc_start _ < <(measure "$amdoc" changes "$tmp/empty")
read -r node_start _ < <(measure node "$here/process_save.mjs")
printf '%-16s %10s %10s %8s %12s %12s %8s\n' document "ours ms" "ref ms" ratio "ours MiB" "ref MiB" ratio
for file in "$corpus"/*.automerge; do
  name=$(basename "$file" .automerge)
  read -r ours ours_kib < <(measure "$amdoc" save "$file" "$tmp/ours.out")
  read -r ref ref_kib < <(measure node "$here/process_save.mjs" "$file" "$tmp/ref.out")
  awk -v n="$name" -v a="$ours" -v as="$amdoc_start" -v b="$ref" -v bs="$node_start" -v am="$ours_kib" -v bm="$ref_kib" \
    'BEGIN { x = (a - as) * 1000; y = (b - bs) * 1000; if (x < 0) x = 0;
             printf "%-16s %10.0f %10.0f %7.2fx %12.1f %12.1f %7.2fx\n", n, x, y, (y > 0 ? x / y : 0), am / 1024, bm / 1024, am / bm }'
done
echo "start-up taken off: amdoc ${amdoc_start}s, node ${node_start}s; times have 10 ms resolution."
