#!/bin/sh
# Waits until the running instance's main page is ready. A second start with
# no arguments queues a focus activation; the instance drains its queue only
# while the main page is ready, and removes the file once the page took it.
# wait_ready.sh ORVEL_DESKTOP PID  (ORVEL_CLIENT_FILE names the workspace)
set -eu
queue="${ORVEL_CLIENT_FILE%.json}.entries"
# Until the instance holds its lock, a second start would become the first.
for i in $(seq 1200); do
  [ -f "${ORVEL_CLIENT_FILE%.json}.desktop.lock" ] && [ -f "$ORVEL_CLIENT_FILE" ] && break
  kill -0 "$2" 2>/dev/null || { echo "the program ended before its page was ready"; exit 1; }
  sleep 0.1
done
timeout 60 "$1" || { echo "the second start failed"; exit 1; }
for i in $(seq 1200); do
  [ -z "$(ls -A "$queue" 2>/dev/null)" ] && exit 0
  kill -0 "$2" 2>/dev/null || { echo "the program ended before its page was ready"; exit 1; }
  sleep 0.1
done
echo "the main page never became ready"
exit 1
