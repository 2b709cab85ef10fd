#!/bin/sh
# The reminder trial: COUNT tasks fall due about 70 s apart while the
# program runs without a window (started with --background, as at login).
# After the middle reminder it is quit and started again, and once it is
# stopped with SIGSTOP for STOP seconds (default 30) across a due time,
# standing in for a suspend. Each notification is answered ("Complete") a
# moment after it appears, before the next one. Every reminder must appear
# exactly once, no later than the one-a-minute gate after its due time.
# Prints each reminder's delay and the largest and mean.
# Usage: reminders.sh COUNT ORVEL_DESKTOP ORVEL_RUNTIME [STOP]
# (`make bench` runs 12 on the Release tree; `make test` runs 3.)
# Due times are whole minutes, so "70 s apart" rounds each one up to its
# minute: the gaps are 60 or 120 s, 70 s on average.
set -eu
count=$1 app=$2 runtime=$3 pause=${4:-30}
here=$(cd "$(dirname "$0")/../tests" && pwd)

if [ -z "${REMINDER_TRIAL_DISPLAY:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export ORVEL_CLIENT_FILE="$work/workspace.json" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_CONFIG_HOME="$work/config" REMINDER_TRIAL_DISPLAY=1
  "$here/../../desktop/tests/with_display.sh" 1280x1024x24 "$0" "$@"
  exit
fi

. "$here/poll.sh"
. "$here/reminders_lib.sh"
gate=60
app_pid="" daemon_pid=""
fail() {
  echo "reminder trial: $*" >&2
  [ -n "$app_pid" ] && kill -CONT "$app_pid" 2>/dev/null && kill "$app_pid" 2>/dev/null
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  exit 1
}
visible() { [ -n "$(xdotool search --onlyvisible --name '^Orvel$' 2>/dev/null | head -1)" ]; }
stopped() { ! kill -0 "$app_pid" 2>/dev/null; }
start_app() {
  "$app" --background &
  app_pid=$!
}
restart_app() {
  timeout 60 "$app" --quit || fail "--quit failed"
  poll 90 stopped || fail "the program did not quit"
  status=0
  wait "$app_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program quit with status $status"
  start_app
}

start_daemon || fail "no notification daemon"
first_launch_without_samples || fail "the first launch"
echo '{"notifications_enabled":true,"start_at_login":false}' >"${ORVEL_CLIENT_FILE%.json}.desktop.json"
first=$(( $(date +%s) + 90 ))
i=1
while [ $i -le "$count" ]; do
  at=$(( first + (i - 1) * 70 ))
  seed_task "Trial reminder $i" $(( (at + 59) / 60 * 60 )) || fail "seeding"
  eval "due_$i=$(( (at + 59) / 60 * 60 ))"
  i=$((i + 1))
done
middle=$(( (count + 1) / 2 ))
# The suspend covers the due time of the last reminder.
suspended=$count
start_app

i=1
while [ $i -le "$count" ]; do
  title="Trial reminder $i"
  eval "due=\$due_$i"
  if [ $i -eq "$suspended" ]; then
    # Stopped from a little before its due time until after it.
    wait_until=$((due - pause / 2))
    while [ "$(date +%s)" -lt $wait_until ]; do sleep 0.2; done
    kill -STOP "$app_pid"
    sleep "$pause"
    kill -CONT "$app_pid"
  fi
  poll $(( due - $(date +%s) + gate + 30 )) is_shown "$title" || fail "$title never came"
  visible && fail "a window was mapped"
  sleep 2
  notifications answer "$(shown_id "$title")" complete
  if [ $i -eq "$middle" ] && [ $i -lt "$count" ]; then
    sleep 2
    restart_app
  fi
  i=$((i + 1))
done
sleep 5

worst=0 total=0
i=1
while [ $i -le "$count" ]; do
  title="Trial reminder $i"
  eval "due=\$due_$i"
  [ "$(times_shown "$title")" = 1 ] || fail "$title came $(times_shown "$title") times"
  delay=$(( $(shown_at "$title") - due ))
  note=""
  [ $i -eq "$middle" ] && [ $i -lt "$count" ] && note=" (then restarted)"
  [ $i -eq "$suspended" ] && note=" (suspended ${pause} s across its due time)"
  echo "reminder $i: due $(date -u -d "@$due" +%H:%M:%S), shown after ${delay} s$note"
  [ "$delay" -ge 0 ] || fail "$title came before its due time"
  [ "$delay" -le $gate ] || fail "$title came ${delay} s after its due time, past the ${gate} s gate"
  [ "$delay" -gt "$worst" ] && worst=$delay
  total=$((total + delay))
  i=$((i + 1))
done
others=$(notifications shown | awk -F '\t' '$3 !~ /^Trial reminder / { n++ } END { print n + 0 }')
[ "$others" = 0 ] || fail "$others other notifications came"
timeout 60 "$app" --quit || fail "--quit failed"
poll 90 stopped || fail "the program did not quit"
kill "$daemon_pid" 2>/dev/null || true
echo "$count reminders, each shown once: largest delay ${worst} s, mean $((total / count)) s (gate ${gate} s)"
