#!/bin/sh
# Waits until the running instance's main page is ready. A second start with
# no arguments queues a focus activation; the instance drains its queue only
# while the main page is ready, and removes the file once the page took it.
# wait_ready.sh ORVEL_DESKTOP  (ORVEL_CLIENT_FILE names the workspace)
set -eu
"$1" || { echo "the second start failed"; exit 1; }
queue="${ORVEL_CLIENT_FILE%.json}.entries"
for i in $(seq 1200); do
  [ -z "$(ls -A "$queue" 2>/dev/null)" ] && exit 0
  sleep 0.1
done
echo "the main page never became ready"
exit 1
