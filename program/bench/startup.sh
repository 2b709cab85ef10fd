#!/bin/sh
# Start-up of the program on the benchmark workspaces (1 x 1,000, 32 x 1,000
# and 32 lists at the file limit, each task added in a change of its own)
# beside the bare web engine, on one display of their own and in one run:
# start by start in turn, RUNS times (default 10). For each row the median
# (min-max) of exec to the main window's map, exec to the page's first
# request, exec to its ready report (host_ready, once the first snapshot is
# drawn) and the PSS of the whole process tree then; for the engine, exec to
# its window's map, to its first message and its tree's PSS then.
# Usage: startup.sh BUILD_DIR   (a Release build with ORVEL_BENCH=ON)
# SHAPES="1x1000 32x1000" leaves the file limit out. ORVEL_PROBE_SETTLE_MS=N
# adds the tree's PSS N ms after the ready report, once the page has done
# what follows it, and exec to the page's mark that every list's tasks are in
# and drawn (-1 when not set by then); ORVEL_PROBE_SMAPS=DIR copies the maps
# then (tree_memory.h).
set -eu
build=${1:?usage: startup.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RUNS="${RUNS:-10}" SHAPES="${SHAPES:-1x1000 32x1000 limit}"

for shape in $SHAPES; do
  case $shape in
    limit) "$build/bench/orvel_bench_workspace" "$work/$shape.json" limit > /dev/null ;;
    *) "$build/bench/orvel_bench_workspace" "$work/$shape.json" "${shape%x*}" "${shape#*x}" > /dev/null ;;
  esac
done

exec "$here/../../desktop/tests/with_display.sh" 1920x1200x24 sh -c '
  build=$1 work=$2
  i=0
  while [ $i -lt "$RUNS" ]; do
    i=$((i + 1))
    for shape in $SHAPES; do
      # A fresh copy each start (a start saves what it grants); the web
      # engine caches stay with the shape, so only the first start is cold.
      # The probe runs the worker of the program, so a login start entry,
      # were it to write one, stays here too.
      cp "$work/$shape.json" "$work/ws-$shape.json"
      ORVEL_CLIENT_FILE="$work/ws-$shape.json" XDG_DATA_HOME="$work/data-$shape" XDG_CACHE_HOME="$work/cache-$shape" \
        XDG_CONFIG_HOME="$work/config-$shape" "$build/program/startup_probe" "$(date +%s%N)" >> "$work/runs-$shape"
    done
    XDG_DATA_HOME="$work/data-engine" XDG_CACHE_HOME="$work/cache-engine" \
      "$build/program/engine_floor" "$(date +%s%N)" >> "$work/runs-engine"
  done
  column() {
    cut -d" " -f"$1" "$2" | sort -n | awk "{ v[NR] = \$1 } END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf \"%8.0f (%.0f-%.0f)\", m, v[1], v[NR] }"
  }
  settled() { [ -n "${ORVEL_PROBE_SETTLE_MS:-}" ] && printf " %-26s" "$1" || :; }
  printf "%-9s %-26s %-26s %-26s %-22s%s%s\n" workspace "window mapped ms" "first request ms" "page ready ms" "tree PSS MiB" \
    "$(settled "PSS ${ORVEL_PROBE_SETTLE_MS:-} ms after, MiB")" "$(settled "every task drawn ms")"
  for shape in $SHAPES; do
    printf "%-9s %-26s %-26s %-26s %-22s%s%s\n" "$shape" "$(column 4 "$work/runs-$shape")" "$(column 1 "$work/runs-$shape")" \
      "$(column 2 "$work/runs-$shape")" "$(column 3 "$work/runs-$shape")" "$(settled "$(column 5 "$work/runs-$shape")")" \
      "$(settled "$(column 6 "$work/runs-$shape")")"
  done
  printf "%-9s %-26s %-26s %-26s %-22s%s\n" engine "$(column 3 "$work/runs-engine")" "$(column 1 "$work/runs-engine")" \
    "(first message)" "$(column 2 "$work/runs-engine")" "$(settled "$(column 4 "$work/runs-engine")")"
  echo "n=$RUNS each; load average: $(cut -d" " -f1-3 /proc/loadavg)"
' sh "$build" "$work"
