#!/bin/sh
# The Background portal request against the stand-in portal
# (background_portal.py on python3-dbusmock), each answer on a private bus
# that starts no installed service: portal_check.sh PROBE
set -eu
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${PORTAL_CHECK_BUS:-}" ]; then
  export PORTAL_CHECK_BUS=1
  exec dbus-run-session --config-file="$here/../../shortcut/tests/session-bus.conf" -- "$0" "$@"
fi
mock=""
trap '[ -n "$mock" ] && kill $mock 2>/dev/null || true' EXIT

start_portal() {
  /usr/bin/python3 -m dbusmock --template "$here/background_portal.py" -p "{\"answer\": \"$1\"}" >/dev/null 2>&1 &
  mock=$!
  for i in $(seq 600); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.portal.Desktop 2>/dev/null | grep -q true && return
    sleep 0.1
  done
  echo "the stand-in portal did not start"; exit 1
}
stop_portal() { kill $mock; wait $mock 2>/dev/null || true; mock=""; }
last_request() {
  gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
    --method org.orvel.PortalControl.LastRequest
}
expect() {
  [ "$1" = "$2" ] || { echo "$3: expected $2, got $1"; exit 1; }
}

expect "$("$probe" on)" unavailable "with no portal"

start_portal grant
expect "$("$probe" on)" allowed "granted"
expect "$(last_request)" "((true, false, ['orvel-desktop', '--background'], 'Orvel keeps running for your reminders'),)" "the request"
expect "$("$probe" off)" allowed "switched off"
expect "$(last_request)" "((false, false, ['orvel-desktop', '--background'], 'Orvel keeps running for your reminders'),)" "the request to stop"
stop_portal

for answer in deny cancel; do
  start_portal $answer
  expect "$("$probe" on)" refused "$answer"
  stop_portal
done
start_portal fail
expect "$("$probe" on)" unavailable "a failed portal"
stop_portal
echo "portal answers as expected"
