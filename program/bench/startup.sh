#!/bin/sh
# Median of 10 starts, from exec to the page's first request reaching the
# native side, on a workspace of 1,000 tasks and a display of its own; then
# to the page's ready report (host_ready), and, given ENGINE_FLOOR, the
# bare web engine's start-up on the same display for comparison.
# Usage: startup.sh PROBE ORVEL_SCRIPT [ENGINE_FLOOR]
set -eu
probe=${1:?usage: startup.sh PROBE ORVEL_SCRIPT [ENGINE_FLOOR]}
script_tool=${2:?usage: startup.sh PROBE ORVEL_SCRIPT [ENGINE_FLOOR]}
floor=${3:-}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The workspace: 1,000 tasks added as quick entries, in one process.
{
  echo '{"op":"timezone","timezone":"UTC"}'
  i=1
  while [ $i -le 1000 ]; do
    echo "{\"op\":\"entry\",\"text\":\"Task number $i of the start-up workspace\"}"
    i=$((i + 1))
  done
} > "$work/seed.txt"
"$script_tool" "$work/workspace.json" "$work/seed.txt" > /dev/null

# The web engine's caches live with the workspace, so the first start is
# cold and the rest find what a person's second start finds.
export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
exec "$here/../tests/with_display.sh" 1920x1200x24 sh -c '
  median() {
    sort -n | awk -v what="$1" "{ v[NR] = \$1 } END { printf \"%s: median %.1f ms (min %.1f, max %.1f, n=%d)\n\", what, (v[5] + v[6]) / 2, v[1], v[NR], NR }"
  }
  for i in 1 2 3 4 5 6 7 8 9 10; do "$1" "$(date +%s%N)"; done | median "startup to first request"
  for i in 1 2 3 4 5 6 7 8 9 10; do "$1" "$(date +%s%N)" host_ready; done | median "startup to page ready"
  if [ -n "$2" ]; then
    for i in 1 2 3 4 5 6 7 8 9 10; do "$2" "$(date +%s%N)"; done | median "bare engine to first message"
  fi
' sh "$probe" "$floor"
