#!/bin/sh
# Starts the program on a temporary workspace, presses Control+Q in its main
# window once its page is ready and expects it to end with status 0. The
# window's class is the application id, which its desktop entry names, and
# the web engine keeps its storage in private folders beside the workspace.
set -eu
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/xdg-data" XDG_CACHE_HOME="$work/xdg-cache"
export XDG_CONFIG_HOME="$work/xdg-config"
"$here/../../desktop/tests/with_display.sh" 1280x1024x24 sh -c '
  here=$0 app_bin=$1
  "$app_bin" &
  app=$!
  win=""
  for i in $(seq 600); do
    win=$(xdotool search --name "^Orvel\$" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "no main window"; kill $app; exit 1; }
  class=$(xprop -id "$win" WM_CLASS)
  [ "$class" = "WM_CLASS(STRING) = \"io.orvel\", \"io.orvel\"" ] || { echo "window class: $class"; kill $app; exit 1; }
  "$here/wait_ready.sh" "$app_bin" $app || { kill $app; exit 1; }
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool key --clearmodifiers ctrl+q
  for i in $(seq 600); do
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $app 2>/dev/null; then echo "still running after Control+Q"; kill $app; exit 1; fi
  wait $app
  status=$?
  echo "exit status $status"
  [ "$status" -eq 0 ] || exit $status
  web="${ORVEL_CLIENT_FILE%.json}.web"
  for folder in "$web" "$web/data" "$web/cache"; do
    [ "$(stat -c %a "$folder")" = 700 ] || { echo "$folder is $(stat -c %a "$folder")"; exit 1; }
  done
  # What the engine makes inside is closed off by these.
  for stray in "$XDG_DATA_HOME/io.orvel" "$XDG_CACHE_HOME/io.orvel" "$XDG_DATA_HOME/webkitgtk" "$XDG_CACHE_HOME/webkitgtk"; do
    [ ! -e "$stray" ] || { echo "the web engine wrote outside the data folder: $stray"; exit 1; }
  done' "$here" "$1"
