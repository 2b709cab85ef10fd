#!/bin/sh
# With the program running, `orvel-desktop --add TEXT` from a second process
# puts the task into the workspace and leaves the queue empty; an invalid
# queue file before it is set aside.
# add_check.sh ORVEL_DESKTOP ORVEL_RUNTIME
set -eu
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing the program keeps leaves the test's folder.
export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config"
"$here/../../desktop/tests/with_display.sh" 1280x1024x24 sh -c '
  here=$0 app_bin=$1 runtime_bin=$2
  "$app_bin" &
  app=$!
  "$here/wait_ready.sh" "$app_bin" $app || { kill $app; exit 1; }
  queue="${ORVEL_CLIENT_FILE%.json}.entries"
  printf "{not json" > "$queue/0000-invalid.json"
  started=$(date +%s%N)
  "$app_bin" --add "Buy milk" || { echo "the second start failed"; kill $app; exit 1; }
  # The queue is drained every second; the limit here is only for a stuck run.
  found=""
  for i in $(seq 600); do
    if "$runtime_bin" "$ORVEL_CLIENT_FILE" "{\"op\":\"snapshot\"}" | grep -q "Buy milk"; then found=yes; break; fi
    sleep 0.1
  done
  echo "the task reached the workspace after $(( ($(date +%s%N) - started) / 1000000 )) ms"
  for i in $(seq 600); do
    [ -z "$(ls -A "$queue")" ] && break
    sleep 0.1
  done
  left=$(ls "$queue" | wc -l)
  kill $app; wait $app || true
  [ -n "$found" ] || { echo "the task did not reach the workspace"; exit 1; }
  [ "$left" -eq 0 ] || { echo "$left files left in the queue"; exit 1; }
  [ -f "${ORVEL_CLIENT_FILE%.json}.rejected/0000-invalid.json" ] || { echo "the invalid file was not set aside"; exit 1; }
  echo "added"' "$here" "$1" "$2"
