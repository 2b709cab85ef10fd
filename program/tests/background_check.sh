#!/bin/sh
# Running without a window, the whole program under a display of its own
# with a notification daemon on its private bus:
# background_check.sh STORY ORVEL_DESKTOP ORVEL_RUNTIME
#   close-keeps-running  with reminders on, closing the main window leaves
#                        the program running with no window mapped and says
#                        so once; a task due a minute later shows its
#                        notification, whose Open brings the window back;
#                        Control+Q then ends the program with status 0
#   close-quits          with reminders off, closing the window quits
#   background-start     --background maps no window and shows the reminder
#                        that came due while the program was not running; a
#                        second start shows the main window; --quit ends it
#   quick-add-stays      with reminders on, --quick-add as the first start,
#                        cancelled: the quick-entry window hides and the
#                        program stays as the background instance, which
#                        says so once, and which a second start and --quit
#                        reach
set -eu
story=$1 app=$2 runtime=$3
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${BACKGROUND_CHECK_DISPLAY:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_CONFIG_HOME="$work/config" BACKGROUND_CHECK_DISPLAY=1
  "$here/../../desktop/tests/with_display.sh" 1280x1024x24 "$0" "$@"
  exit
fi

. "$here/poll.sh"
. "$here/reminders_lib.sh"
settings="${ORVEL_CLIENT_FILE%.json}.desktop.json"
app_pid="" daemon_pid=""

fail() {
  echo "$story: $*" >&2
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  exit 1
}
visible_window() { xdotool search --onlyvisible --name "${1:-^Orvel\$}" 2>/dev/null | head -1; }
has_window() { [ -n "$(visible_window "$@")" ]; }
no_window() { ! has_window "$@"; }
running() { kill -0 "$app_pid" 2>/dev/null; }
stopped() { ! running; }
ends_with_zero() {
  poll 60 stopped || fail "still running after $1"
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after $1"
}
queue_empty() { [ -z "$(ls -A "${ORVEL_CLIENT_FILE%.json}.entries" 2>/dev/null)" ]; }
main_ready() { "$app" || fail "the second start failed"; poll 60 queue_empty || fail "the main page never became ready"; }
quit_key() {
  win=$(visible_window)
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool key --clearmodifiers ctrl+q
}

start_daemon || fail "no notification daemon"
first_launch_without_samples || fail "the first launch"

case $story in
close-keeps-running)
  echo '{"notifications_enabled":true,"start_at_login":false}' >"$settings"
  due=$(minute_after 60)
  seed_task "Water the plants" "$due" || fail "seeding"
  "$app" &
  app_pid=$!
  poll 120 has_window || fail "no main window"
  main_ready
  wmctrl -ic "$(visible_window)"
  poll 30 is_shown "Orvel keeps running for your reminders" || fail "closing into the background said nothing"
  sleep 2
  running || fail "closing the window ended the program"
  has_window && fail "a window is still mapped"
  poll $((due - $(date +%s) + 90)) is_shown "Water the plants" || fail "the reminder never came"
  [ "$(times_shown "Orvel keeps running for your reminders")" = 1 ] || fail "the background notice came twice"
  notifications answer "$(shown_id "Water the plants")" default
  poll 30 has_window || fail "Open did not bring the window back"
  quit_key
  ends_with_zero "Control+Q"
  ;;
close-quits)
  "$app" &
  app_pid=$!
  poll 120 has_window || fail "no main window"
  main_ready
  wmctrl -ic "$(visible_window)"
  ends_with_zero "closing the window"
  [ "$(times_shown "Orvel keeps running for your reminders")" = 0 ] || fail "a quit said it keeps running"
  ;;
background-start)
  echo '{"notifications_enabled":true,"start_at_login":false}' >"$settings"
  seed_task "Call the dentist" "$(( $(date +%s) / 60 * 60 - 120 ))" || fail "seeding"
  "$app" --background &
  app_pid=$!
  poll 120 is_shown "Call the dentist" || fail "the reminder that came due before the start never came"
  has_window && fail "--background mapped a window"
  running || fail "the program ended"
  "$app" || fail "the second start failed"
  poll 60 has_window || fail "a second start did not show the main window"
  timeout 60 "$app" --quit || fail "--quit failed"
  ends_with_zero "--quit"
  [ "$(times_shown "Call the dentist")" = 1 ] || fail "the reminder came more than once"
  ;;
quick-add-stays)
  echo '{"notifications_enabled":true,"start_at_login":false}' >"$settings"
  "$app" --quick-add &
  app_pid=$!
  poll 120 has_window "^Quick entry" || fail "no quick-entry window"
  win=$(visible_window "^Quick entry")
  # The page fits its window to the form once it is ready for keys.
  fitted() {
    HEIGHT=220
    eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null | grep -E '^HEIGHT=[0-9]+$')"
    [ "$HEIGHT" -ne 220 ]
  }
  poll 60 fitted || fail "the quick-entry page never fitted its window"
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool key Escape
  poll 60 no_window "^Quick entry" || fail "Escape left the quick-entry window open"
  poll 30 is_shown "Orvel keeps running for your reminders" || fail "staying in the background said nothing"
  running || fail "cancelling quick entry ended the program"
  has_window && fail "the main window was mapped"
  main_ready
  poll 60 has_window || fail "a second start did not show the main window"
  [ "$(times_shown "Orvel keeps running for your reminders")" = 1 ] || fail "the background notice came twice"
  timeout 60 "$app" --quit || fail "--quit failed"
  ends_with_zero "--quit"
  ;;
*) fail "no such story" ;;
esac
kill "$daemon_pid" 2>/dev/null || true
echo "$story: passed"
