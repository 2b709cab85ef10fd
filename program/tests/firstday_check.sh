#!/bin/sh
# A new user's first day with Orvel in its real windows, on a 1280x800
# display with a window manager and a notification daemon: the walk of the
# day in English, then a restart in Arabic and in Chinese. Each run must end
# with status 0 and without a GTK or GLib complaint on standard error; the
# screenshots of every step stay in ARTEFACTS.
# firstday_check.sh FIRSTDAY_WALK ORVEL_DESKTOP ARTEFACTS
set -eu
walk=$1 app=$2 shots=$3
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${FIRSTDAY_DISPLAY:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$shots"
  # One workspace for the whole day and the restarts; the web engine's
  # storage and caches stay with the check.
  export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export FIRSTDAY_DISPLAY=1
  "$here/../../desktop/tests/with_display.sh" 1280x800x24 "$0" "$@"
  exit
fi
log=$(dirname "$ORVEL_CLIENT_FILE")/walk.log

run() {
  status=0
  FIRSTDAY_PHASE=$1 ORVEL_LOCALE=$2 "$walk" "$app" >"$log" 2>&1 || status=$?
  cat "$log"
  [ "$status" -eq 0 ] || { echo "firstday: the $1 walk in $2 failed with status $status" >&2; exit 1; }
  # A double destroy or any other misuse shows as a GLib critical or warning.
  if grep -E "CRITICAL \*\*|WARNING \*\*|assertion .* failed" "$log" >&2; then
    echo "firstday: the $1 walk in $2 left the complaints above" >&2
    exit 1
  fi
}

run day en-GB
run again ar
run again zh-Hans
echo "firstday: passed"
