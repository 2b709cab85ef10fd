#!/bin/sh
# Runs a command on a bare X display of its own: on_display.sh COMMAND [ARGS...]
# No window manager: the key-grab checks need only the server and its
# keyboard map.
set -eu
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$tmp"' EXIT
for i in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n1 "$tmp/display") "$@"
