#!/bin/sh
# Median of 10 starts, from exec to the page's first request reaching the
# native side, on a workspace of 1,000 tasks and a display of its own.
# Usage: startup.sh PROBE ORVEL_SCRIPT
set -eu
probe=${1:?usage: startup.sh PROBE ORVEL_SCRIPT}
script_tool=${2:?usage: startup.sh PROBE ORVEL_SCRIPT}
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
  for i in 1 2 3 4 5 6 7 8 9 10; do
    "$0" "$(date +%s%N)"
  done | sort -n | awk "{ v[NR] = \$1 } END { printf \"startup to first request: median %.1f ms (min %.1f, max %.1f, n=%d)\n\", (v[5] + v[6]) / 2, v[1], v[NR], NR }"
' "$probe"
