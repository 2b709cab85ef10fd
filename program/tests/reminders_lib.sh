# Reminder helpers of the whole-program checks, sourced after poll.sh with
# $here (this folder), $runtime (orvel-runtime) and ORVEL_CLIENT_FILE set.
# The notification daemon is python3-dbusmock's, on the session bus the
# display's dbus-run-session made.

notifications() { /usr/bin/python3 "$here/notifications.py" "$@"; }

start_daemon() {
  /usr/bin/python3 -m dbusmock --template notification_daemon >/dev/null 2>&1 &
  daemon_pid=$!
  poll 60 notifications shown >/dev/null 2>&1 || { echo "the notification daemon did not start"; return 1; }
}

# seed_task TITLE DUE: an open task with its alarm on, due at the Unix time
# DUE (a whole minute, UTC), in the workspace's first list.
seed_task() {
  "$runtime" "$ORVEL_CLIENT_FILE" '{"op":"timezone","timezone":"UTC"}' >/dev/null
  list=$("$runtime" "$ORVEL_CLIENT_FILE" '{"op":"snapshot"}' |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["lists"][0]["id"])')
  due_text=$(date -u -d "@$2" +%Y-%m-%dT%H:%M)
  seeded=$((${seeded:-0} + 1))
  request=$(printf '{"op":"publish_draft","draft":{"id":"seed-%s","listId":"%s","title":"%s","description":"","transcript":"","due":"%s","repeat":"none","alarm":"on","manualDue":true,"manualDescription":true,"manualRepeat":true,"manualAlarm":true}}' \
    "$seeded" "$list" "$1" "$due_text")
  answer=$("$runtime" "$ORVEL_CLIENT_FILE" "$request")
  case $answer in \"*) echo "seeding \"$1\": $answer"; return 1 ;; esac
}

# The next whole minute at least SECONDS from now.
minute_after() { echo $(( ( $(date +%s) + $1 + 59 ) / 60 * 60 )); }

# The id of the notification whose summary is TITLE; empty while none.
shown_id() { notifications shown | awk -F '\t' -v t="$1" '$3 == t { print $1; exit }'; }
shown_at() { notifications shown | awk -F '\t' -v t="$1" '$3 == t { print $2; exit }'; }
times_shown() { notifications shown | awk -F '\t' -v t="$1" '$3 == t { n++ } END { print n + 0 }'; }
is_shown() { [ -n "$(shown_id "$1")" ]; }

# The first launch's sample tasks remind too; a check starts without them.
first_launch_without_samples() {
  request=$("$runtime" "$ORVEL_CLIENT_FILE" '{"op":"snapshot"}' | /usr/bin/python3 -c '
import json, sys
tasks = json.load(sys.stdin)["tasks"]
print(json.dumps({"op": "delete_tasks", "targets": [{"list_id": t["listId"], "task_id": t["id"]} for t in tasks]}))')
  answer=$("$runtime" "$ORVEL_CLIENT_FILE" "$request")
  case $answer in \"*) echo "removing the samples: $answer"; return 1 ;; esac
}
