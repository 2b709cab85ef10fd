#!/bin/sh
# Starts the program on a temporary workspace, presses Control+Q in its main
# window and expects the page's close answer to end it with status 0.
set -eu
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NO_AT_BRIDGE=1 ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} ORVEL_CLIENT_FILE="$work/workspace.json"
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- sh -c '
  openbox >/dev/null 2>&1 &
  "$0" &
  app=$!
  win=""
  for i in $(seq 100); do
    win=$(xdotool search --name "^Orvel\$" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "no main window"; kill $app; exit 1; }
  sleep 2  # the page reports ready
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
  exit $status' "$bin"
