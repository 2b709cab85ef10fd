#!/usr/bin/env bash
# Whole-process requests on the benchmark workspaces: one `orvel-runtime`
# request and one headless `orvel-desktop --add`, each on a fresh copy of the
# file, as a person's command line runs them. The rename runs twice: answering
# a full snapshot, as the tool prints it, and answering only the revision, as
# a sender that reads no snapshot asks. Prints the median wall and CPU
# (user + system) seconds and the peak RSS of RUNS runs per row.
# "listener, one change" is what a running window then pays for each change
# from outside: a runtime process blocked in "wait_change", as the window's
# change listener is, wakes at the save (here of a rename answering only the
# revision) and builds the native state. Its wall is from the change's exit
# to the listener's answer, its CPU the listener's own. A headless --add
# saves once (its "timezone" and its "entry" run in one transaction), so it
# wakes the listener once.
# Usage: bench/requests.sh BUILD_DIR   (a Release build with ORVEL_BENCH=ON)
# OTHER=BUILD_DIR2 adds the same rows for a second build, run by turns.
set -euo pipefail
build=${1:?usage: bench/requests.sh BUILD_DIR}
runs=${RUNS:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

maker="$build/bench/orvel_bench_workspace"
"$maker" "$tmp/1x100.json" 1 100 >/dev/null
"$maker" "$tmp/1x1000.json" 1 1000 >/dev/null
"$maker" "$tmp/32x1000.json" 32 1000 >/dev/null
"$maker" "$tmp/limit.json" limit >/dev/null

# A fresh copy of workspace $1 at $tmp/ws.json, and the command after it in
# `args` with the copy's path in place of WS.
fresh_copy() {
  cp "$1" "$tmp/ws.json"
  shift
  args=()
  for a in "$@"; do args+=("${a//WS/$tmp/ws.json}"); done
}

# "median-first median-cpu max-KiB" of $tmp/runs, whose lines are
# "first user system KiB".
medians() {
  local first cpu kib
  first=$(cut -d' ' -f1 "$tmp/runs" | sort -n | sed -n "$(((runs + 1) / 2))p")
  cpu=$(awk '{print $2 + $3}' "$tmp/runs" | sort -n | sed -n "$(((runs + 1) / 2))p")
  kib=$(cut -d' ' -f4 "$tmp/runs" | sort -n | tail -n 1)
  echo "$first $cpu $kib"
}

# "median-wall median-cpu max-KiB" over $runs runs of a command on a fresh
# copy of workspace $1 (the copy's path replaces WS in the command).
measure() {
  local source=$1
  shift
  : >"$tmp/runs"
  for _ in $(seq "$runs"); do
    fresh_copy "$source" "$@"
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "${args[@]}" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    cat "$tmp/time" >>"$tmp/runs"
  done
  medians
}

# The same figures for the listener woken by the command after workspace $1
# (run with the fresh copy in place of WS); its wall is in microseconds.
listen() {
  local source=$1 b=$2
  shift 2
  : >"$tmp/runs"
  for _ in $(seq "$runs"); do
    fresh_copy "$source" "$@"
    /usr/bin/time -f "%U %S %M" -o "$tmp/listener" "$b/runtime/orvel-runtime" "$tmp/ws.json" \
      '{"op":"wait_change","after_revision":0,"timeout_ms":25000}' >/dev/null 2>&1 &
    local waiter=$!
    sleep 0.3  # blocked in its wait, the file watched
    "${args[@]}" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    local done_at answered_at
    done_at=$(date +%s%N)
    wait "$waiter"
    answered_at=$(date +%s%N)
    echo "$(((answered_at - done_at) / 1000)) $(cat "$tmp/listener")" >>"$tmp/runs"
  done
  medians
}

# One row: workspace, request, build, wall and CPU seconds, peak KiB. The
# build is named by the end of its path, since two builds by turns are
# usually build/bench of two trees.
row() {
  awk -v s="$1" -v r="$2" -v b="$3" -v w="$4" -v c="$5" -v k="$6" \
    'BEGIN {if (length(b) > 24) b = "..." substr(b, length(b) - 20)
            printf "%-10s %-22s %-24s %9.0f %9.0f %9.1f\n", s, r, b, w * 1000, c * 1000, k / 1024}'
}

printf '%-10s %-22s %-24s %9s %9s %9s\n' workspace request build "wall ms" "cpu ms" "peak MiB"
for shape in 1x100 1x1000 32x1000 limit; do
  for b in "$build" ${OTHER:-}; do
    list=$("$b/runtime/orvel-runtime" "$tmp/$shape.json" '{"op":"snapshot"}' |
      node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).lists[0].id))')
    rows=("snapshot|{\"op\":\"snapshot\"}"
          "rename list|{\"op\":\"update_list\",\"list_id\":\"$list\",\"name\":\"Renamed\"}"
          "rename list, revision|{\"op\":\"update_list\",\"list_id\":\"$list\",\"name\":\"Renamed\",\"answer\":\"revision\"}"
          "native state|{\"op\":\"native_state\"}")
    for r in "${rows[@]}"; do
      read -r wall cpu kib < <(measure "$tmp/$shape.json" "$b/runtime/orvel-runtime" WS "${r#*|}")
      row "$shape" "${r%%|*}" "$b" "$wall" "$cpu" "$kib"
    done
    if [ -x "$b/program/orvel-desktop" ]; then
      read -r wall cpu kib < <(measure "$tmp/$shape.json" env ORVEL_CLIENT_FILE=WS \
        "$b/program/orvel-desktop" --add "Buy milk tomorrow")
      row "$shape" "headless --add" "$b" "$wall" "$cpu" "$kib"
    fi
    read -r wall cpu kib < <(listen "$tmp/$shape.json" "$b" "$b/runtime/orvel-runtime" WS \
      "{\"op\":\"update_list\",\"list_id\":\"$list\",\"name\":\"Renamed\",\"answer\":\"revision\"}")
    row "$shape" "listener, one change" "$b" "${wall}e-6" "$cpu" "$kib"
  done
done
echo "times have 10 ms resolution; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
