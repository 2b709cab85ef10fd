#!/bin/sh
# A worker that cannot start must not look like a clean exit: for each
# damaged file the real program keeps its main window open with the
# sentence, writes "Orvel: " and the sentence to standard error and no other
# line of its own, and ends with status 1 once the person closes the window.
# failed_start_check.sh ORVEL_DESKTOP ORVEL_RUNTIME
set -eu
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${FAILED_START_DISPLAY:-}" ]; then
  export FAILED_START_DISPLAY=1
  exec "$here/../../desktop/tests/with_display.sh" 1280x1024x24 "$0" "$@"
fi
app=$1 runtime=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
app_pid=""

fail() {
  echo "$case: $*" >&2
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  exit 1
}

. "$here/poll.sh"

visible_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name "^Orvel\$" 2>/dev/null | head -1; }
has_window() { [ -n "$(visible_window)" ]; }
told() { grep -q '^Orvel: .' "$work/stderr"; }
stopped() { ! kill -0 "$app_pid" 2>/dev/null; }

# Alt+F4 to the window until the program ends: on a loaded machine the key
# can reach the window manager before the window has the focus.
close_window() {
  for attempt in 1 2 3 4 5 6; do
    win=$(visible_window)
    if [ -n "$win" ]; then
      xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win" 2>/dev/null || true
      xdotool key --clearmodifiers alt+F4
    fi
    poll 10 stopped && return 0
  done
  return 1
}

# damage CASE: spoils one file of the workspace in $work.
damage() {
  settings="$work/workspace.desktop.json"
  case $1 in
  truncated-workspace)
    "$runtime" "$ORVEL_CLIENT_FILE" '{"op":"timezone","timezone":"UTC"}' >/dev/null
    "$runtime" "$ORVEL_CLIENT_FILE" '{"op":"entry","text":"Buy milk"}' >/dev/null
    size=$(stat -c %s "$ORVEL_CLIENT_FILE")
    truncate -s $((size / 2)) "$ORVEL_CLIENT_FILE"
    ;;
  invalid-json) printf '{"notifications_enabled": tru' >"$settings" ;;
  over-8-mib) { printf '{"transcripts": "'; head -c 9000000 /dev/zero | tr '\0' a; printf '"}'; } >"$settings" ;;
  deep) { head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'; } >"$settings" ;;
  repeated-key) printf '{"notifications_enabled": true, "notifications_enabled": false}' >"$settings" ;;
  link-to-dev-zero) ln -s /dev/zero "$settings" ;;
  esac
}

for case in truncated-workspace invalid-json over-8-mib deep repeated-key link-to-dev-zero; do
  work="$root/$case"
  mkdir -p "$work"
  export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_CONFIG_HOME="$work/config"
  damage "$case"
  "$app" 2>"$work/stderr" &
  app_pid=$!
  poll 60 told || fail "no sentence on standard error: $(cat "$work/stderr")"
  poll 60 has_window || fail "no main window"
  # The window stays with its sentence; it used to close at once.
  sleep 2
  has_window || fail "the window closed by itself"
  close_window || fail "still running after its window was closed"
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 1 ] || fail "exit status $status"
  [ "$(grep -c '^Orvel: ' "$work/stderr")" -eq 1 ] || fail "the sentence was not written once: $(cat "$work/stderr")"
  # Nothing else of the program's own, such as "Orvel could not deliver a
  # message to its application view."; the libraries' warnings are theirs.
  [ "$(grep -c '^Orvel' "$work/stderr")" -eq 1 ] || fail "standard error holds more than the sentence: $(cat "$work/stderr")"
  echo "$case: $(grep '^Orvel: ' "$work/stderr")"
done
