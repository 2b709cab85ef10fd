#!/bin/sh
# A new user's first day with Orvel in its real windows, on a 1280x800
# display with a window manager and a notification daemon: the walk of the
# day in English, then a restart in Arabic and in Chinese. Each run must end
# with status 0 and without a GTK or GLib complaint on standard error; the
# screenshots of every step stay in ARTEFACTS.
# With TASKS, the memory soak instead: TASKS tasks added, edited, completed
# and deleted, Settings and quick entry opened and closed TASKS / 20 times
# each, then the process tree's PSS beside that of a fresh start on the
# same data; it fails when the used program holds more than 15 % above the
# fresh one. With "keyboard" instead of TASKS, the day from the keyboard
# alone, in English.
# firstday_check.sh FIRSTDAY_WALK ORVEL_DESKTOP ARTEFACTS [TASKS | keyboard]
set -eu
walk=$1 app=$2 shots=$3 tasks=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${FIRSTDAY_DISPLAY:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$shots"
  # One workspace for the whole day and the restarts; the web engine's
  # storage and caches and the login start entry stay with the check.
  export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_CONFIG_HOME="$work/config"
  export FIRSTDAY_DISPLAY=1
  "$here/../../desktop/tests/with_display.sh" 1280x800x24 "$0" "$@"
  exit
fi
log=$(dirname "$ORVEL_CLIENT_FILE")/walk.log

run() {
  status=0
  FIRSTDAY_PHASE=$1 ORVEL_LOCALE=$2 SOAK_TASKS=$tasks "$walk" "$app" >"$log" 2>&1 || status=$?
  cat "$log" >&2
  [ "$status" -eq 0 ] || { echo "firstday: the $1 walk in $2 failed with status $status" >&2; exit 1; }
  # A double destroy or any other misuse shows as a GLib critical or warning.
  if grep -E "CRITICAL \*\*|WARNING \*\*|assertion .* failed" "$log" >&2; then
    echo "firstday: the $1 walk in $2 left the complaints above" >&2
    exit 1
  fi
}

if [ "$tasks" = keyboard ]; then
  run keyboard en-GB
  echo "firstday: the keyboard-only day passed"
  exit
fi
if [ -n "$tasks" ]; then
  run soak en-GB
  used=$(sed -n "s/^soak PSS //p" "$log")
  run fresh en-GB
  fresh=$(sed -n "s/^fresh PSS //p" "$log")
  awk -v used="$used" -v fresh="$fresh" -v tasks="$tasks" 'BEGIN {
    printf "soak: %d tasks; tree PSS %.1f MiB after use, %.1f MiB on a fresh start (%+.1f %%)\n", tasks, used, fresh, (used / fresh - 1) * 100
    exit !(used <= fresh * 1.15)
  }' || { echo "soak: the used program holds more than 15 % above a fresh start" >&2; exit 1; }
  exit
fi
run day en-GB
run again ar
run again zh-Hans
echo "firstday: passed"
