#!/bin/sh
# Starts the program on a temporary workspace, presses Control+Q in its main
# window once its page is ready and expects it to end with status 0.
set -eu
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ORVEL_CLIENT_FILE="$work/workspace.json"
"$here/with_display.sh" 1280x1024x24 sh -c '
  "$0" &
  app=$!
  win=""
  for i in $(seq 100); do
    win=$(xdotool search --name "^Orvel\$" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "no main window"; kill $app; exit 1; }
  # A second start queues a "focus" activation, which the running instance
  # takes from its queue only once the main page has reported ready.
  "$0" || { echo "the second start failed"; kill $app; exit 1; }
  queue="${ORVEL_CLIENT_FILE%.json}.entries"
  for i in $(seq 600); do
    [ -z "$(ls -A "$queue" 2>/dev/null)" ] && break
    sleep 0.1
  done
  [ -z "$(ls -A "$queue" 2>/dev/null)" ] || { echo "the main page never became ready"; kill $app; exit 1; }
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool key --clearmodifiers ctrl+q
  for i in $(seq 100); do
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $app 2>/dev/null; then echo "still running after Control+Q"; kill $app; exit 1; fi
  wait $app
  status=$?
  echo "exit status $status"
  exit $status' "$1"
