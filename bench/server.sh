#!/usr/bin/env bash
# orvel-server under load on 127.0.0.1, SQLite and then PostgreSQL: DEVICES
# devices (pairs on one account) with LISTS lists each, every device adding
# a task and syncing once a second for SECONDS; then IDLE idle event
# streams on one process, their memory and the server's CPU at rest.
# Usage: bench/server.sh BUILD_DIR   (a Release build with ORVEL_BENCH=ON)
set -euo pipefail
build=${1:?usage: bench/server.sh BUILD_DIR}
devices=${DEVICES:-200} lists=${LISTS:-8} seconds=${RUN_SECONDS:-60} idle=${IDLE:-5000} rest=${REST_SECONDS:-30}
port=${PORT:-8787} pg_port=${PG_PORT:-55433}
server="$build/server/orvel-server"
load="$build/bench/orvel_server_load"
postgres_script="$(dirname "$0")/../server/tests/postgres.sh"
# Thousands of streams need more descriptors than the usual soft limit.
ulimit -n "$(ulimit -Hn)"
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  "$postgres_script" stop "$tmp/pg" "$pg_port" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

start_server() {
  "$server" --port "$port" --threads "${THREADS:-4}" "$@" 2>"$tmp/server.log" &
  pid=$!
  for _ in $(seq 100); do
    grep -q listening "$tmp/server.log" && return
    sleep 0.1
  done
  cat "$tmp/server.log" >&2
  exit 1
}
stop_server() {
  kill "$pid"
  wait "$pid" || true
  pid=
}

run_load() {
  echo "## $1: $devices devices x $lists lists, a change per device per second for $seconds s"
  shift
  start_server "$@"
  SERVER_PID=$pid "$load" "$port" "$devices" "$lists" "$seconds"
  stop_server
}

# kill_trial NAME ARGS...: the server killed under KILL_DEVICES syncing devices, restarted on the same data.
kill_trial() {
  echo "## kill trial, $1: ${KILL_DEVICES:-20} devices sync one list; the server is killed (SIGKILL) and restarted"
  shift
  start_server "$@"
  rm -f "$tmp/restarted" "$tmp/kill.out"
  mkfifo "$tmp/restarted"
  "$load" "$port" kill "${KILL_DEVICES:-20}" <"$tmp/restarted" >"$tmp/kill.out" &
  local trial=$!
  exec 4>"$tmp/restarted"
  until grep -q syncing "$tmp/kill.out"; do
    kill -0 "$trial" || { echo "the kill trial failed to start" >&2; exit 1; }
    sleep 0.1
  done
  sleep "${KILL_AFTER:-3}"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  start_server "$@"
  echo >&4
  exec 4>&-
  local status=0
  wait "$trial" || status=$?
  grep -v syncing "$tmp/kill.out"
  stop_server
  return "$status"
}

run_load "SQLite" --data "$tmp/data"

if "$postgres_script" start "$tmp/pg" "$pg_port" >/dev/null; then
  # The tests' PostgreSQL skips fsync; a figure for a real deployment must not.
  psql -q -h "$tmp/pg" -p "$pg_port" -U orvel -d postgres -c "ALTER SYSTEM SET fsync = on" -c "SELECT pg_reload_conf()" >/dev/null
  "$postgres_script" create "$tmp/pg" "$pg_port" orvel_load
  run_load "PostgreSQL" --database "postgresql:///orvel_load?host=$tmp/pg&port=$pg_port&user=orvel"
fi

kill_trial "SQLite" --data "$tmp/kill"
if [ -e "$tmp/pg" ]; then
  "$postgres_script" create "$tmp/pg" "$pg_port" orvel_kill
  kill_trial "PostgreSQL" --database "postgresql:///orvel_kill?host=$tmp/pg&port=$pg_port&user=orvel"
  "$postgres_script" stop "$tmp/pg" "$pg_port"
else
  echo "## PostgreSQL: not installed, skipped"
fi

echo "## $idle idle event streams on one process (SQLite), ${rest} s at rest"
start_server --data "$tmp/idle"
mkfifo "$tmp/hold"
"$load" "$port" idle "$idle" <"$tmp/hold" >"$tmp/idle.out" &
holder=$!
exec 3>"$tmp/hold"
kib_rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(kib_rss)
until grep -q open "$tmp/idle.out"; do
  kill -0 "$holder" || { echo "the idle streams failed" >&2; exit 1; }
  sleep 0.2
done
sleep 2
after=$(kib_rss)
t0=$(ticks)
sleep "$rest"
t1=$(ticks)
exec 3>&-
wait "$holder"
hz=$(getconf CLK_TCK)
awk -v b="$before" -v a="$after" -v n="$idle" -v t="$((t1 - t0))" -v hz="$hz" -v s="$rest" 'BEGIN {
  printf "server RSS %.1f MiB before, %.1f MiB with the streams: %.1f KiB per stream\n", b / 1024, a / 1024, (a - b) / n
  printf "CPU at rest %.2f%% of one core (%d ticks in %d s)\n", 100 * t / hz / s, t, s }'
stop_server
