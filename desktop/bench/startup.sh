#!/bin/sh
# Median of 10 starts, from exec to the page's first request reaching the
# native side, on a display of its own. Usage: startup.sh PROBE
set -eu
probe=${1:?usage: startup.sh PROBE}
here=$(dirname "$0")
exec "$here/../tests/with_display.sh" 1920x1200x24 sh -c '
  for i in 1 2 3 4 5 6 7 8 9 10; do
    "$0" "$(date +%s%N)"
  done | sort -n | awk "{ v[NR] = \$1 } END { printf \"startup to first request: median %.1f ms (min %.1f, max %.1f, n=%d)\n\", (v[5] + v[6]) / 2, v[1], v[NR], NR }"
' "$probe"
