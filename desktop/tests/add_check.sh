#!/bin/sh
# With the program running, `orvel-desktop --add TEXT` from a second process
# puts the task into the workspace within two seconds and leaves the queue
# empty; an invalid queue file before it is set aside.
# add_check.sh ORVEL_DESKTOP ORVEL_RUNTIME
set -eu
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ORVEL_CLIENT_FILE="$work/workspace.json"
"$here/with_display.sh" 1280x1024x24 sh -c '
  app_bin=$0 runtime_bin=$1
  "$app_bin" &
  app=$!
  win=""
  for i in $(seq 100); do
    win=$(xdotool search --name "^Orvel\$" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "no main window"; kill $app; exit 1; }
  # A second start queues a "focus" activation, which the running instance
  # takes from its queue only once the main page has reported ready.
  "$app_bin" || { echo "the second start failed"; kill $app; exit 1; }
  queue="${ORVEL_CLIENT_FILE%.json}.entries"
  for i in $(seq 600); do
    [ -z "$(ls -A "$queue" 2>/dev/null)" ] && break
    sleep 0.1
  done
  [ -z "$(ls -A "$queue" 2>/dev/null)" ] || { echo "the main page never became ready"; kill $app; exit 1; }
  mkdir -p -m 700 "$queue"
  printf "{not json" > "$queue/0000-invalid.json"
  "$app_bin" --add "Buy milk" || { echo "the second start failed"; kill $app; exit 1; }
  found=""
  for i in $(seq 20); do
    if "$runtime_bin" "$ORVEL_CLIENT_FILE" "{\"op\":\"snapshot\"}" | grep -q "Buy milk"; then found=yes; break; fi
    sleep 0.1
  done
  left=$(ls "$queue" | wc -l)
  kill $app; wait $app || true
  [ -n "$found" ] || { echo "the task did not reach the workspace within two seconds"; exit 1; }
  [ "$left" -eq 0 ] || { echo "$left files left in the queue"; exit 1; }
  [ -f "${ORVEL_CLIENT_FILE%.json}.rejected/0000-invalid.json" ] || { echo "the invalid file was not set aside"; exit 1; }
  echo "added"' "$1" "$2"
