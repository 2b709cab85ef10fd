#!/bin/sh
# Runs a command on an X display of its own, with a window manager and a
# private session bus: with_display.sh SCREEN COMMAND [ARGS...]
# Xvfb picks a free display itself (-displayfd), so many can start at once.
set -eu
screen=$1
shift
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
for i in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n1 "$tmp/display")
export DISPLAY NO_AT_BRIDGE=1
# The display is an X11 session: the program grabs its shortcut there and
# never asks the session bus to start an installed desktop portal.
export XDG_SESSION_TYPE=x11
unset WAYLAND_DISPLAY
# GTK and WebKit keep memory until exit by design; leaks are not looked for here.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# ORVEL_BUS_CONFIG names another bus configuration, such as one that starts
# no installed service.
dbus-run-session ${ORVEL_BUS_CONFIG:+--config-file="$ORVEL_BUS_CONFIG"} -- sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  for i in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
  "$@"
  status=$?
  kill $wm 2>/dev/null || true
  exit $status' sh "$@"
