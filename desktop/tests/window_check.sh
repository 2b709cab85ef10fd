#!/bin/sh
# Runs one window check on a display of its own, with a window manager and a
# private session bus: window_check.sh BINARY FILTER [SCREEN]
set -eu
bin=$1 filter=$2 screen=${3:-1920x1200x24}
export NO_AT_BRIDGE=1 ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec xvfb-run -a -s "-screen 0 $screen" dbus-run-session -- sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  for i in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
  "$0" --gtest_filter="$1"
  status=$?
  kill $wm 2>/dev/null || true
  exit $status' "$bin" "$filter"
