#!/bin/sh
# Scripts adding tasks in a burst: 8 processes x ADD_BURST_EACH `--add`
# (40 by default, 320 in all: more than the activation queue holds), first
# with no window open, then with the program running. Every add exits 0,
# none is left waiting in the queue, and each task is in the workspace
# exactly once (at once without a window; within two seconds of the burst
# with one). ADD_BURST_EACH=100 repeats the full trial of 800 adds.
# add_burst_check.sh ORVEL_DESKTOP ORVEL_RUNTIME
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${ADD_BURST_DISPLAY:-}" ]; then
  export ADD_BURST_DISPLAY=1
  exec "$here/../../desktop/tests/with_display.sh" 1280x1024x24 "$0" "$@"
fi
app=$1 runtime=$2
each=${ADD_BURST_EACH:-40}
total=$((each * 8))
root=$(mktemp -d)
app_pid=""
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; rm -rf "$root"' EXIT

fail() { echo "$way: $*" >&2; exit 1; }

# burst: 8 writers of $each adds each; a writer stops at its first failure.
# Waits for the writers alone: the running program is a job of this shell too.
burst() {
  writers=""
  for w in 1 2 3 4 5 6 7 8; do
    (
      for n in $(seq "$each"); do
        "$app" --add "burst $w-$n" 2>>"$root/$way.err" || { echo "burst $w-$n" >>"$root/$way.refused"; exit 1; }
      done
    ) &
    writers="$writers $!"
  done
  for pid in $writers; do wait "$pid" || true; done
}

# count: how many distinct burst tasks the workspace holds, and in all.
count() {
  "$runtime" "$ORVEL_CLIENT_FILE" '{"op":"snapshot"}' | node -e '
    let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const titles = JSON.parse(s).tasks.map((t) => t.title).filter((t) => t.startsWith("burst "));
      console.log(new Set(titles).size, titles.length);
    })'
}
all_there() { [ "$(count)" = "$total $total" ]; }
queue_empty() { [ -z "$(ls -A "${ORVEL_CLIENT_FILE%.json}.entries" 2>/dev/null)" ]; }

for way in headless windowed; do
  export ORVEL_CLIENT_FILE="$root/$way/workspace.json" XDG_DATA_HOME="$root/$way/data" XDG_CACHE_HOME="$root/$way/cache"
  export XDG_CONFIG_HOME="$root/$way/config"
  mkdir -p "$root/$way"
  if [ "$way" = windowed ]; then
    "$app" &
    app_pid=$!
    "$here/wait_ready.sh" "$app" "$app_pid" || fail "the program did not start"
  fi
  burst
  [ ! -s "$root/$way.refused" ] || fail "refused: $(head -3 "$root/$way.refused"): $(sort -u "$root/$way.err" | head -3)"
  if [ "$way" = headless ]; then
    all_there || fail "after the burst the workspace holds $(count) (distinct, all)"
  else
    limit=$(($(date +%s%N) + 2000000000))
    until all_there; do
      [ "$(date +%s%N)" -lt "$limit" ] || fail "two seconds after the burst the workspace holds $(count)"
      sleep 0.1
    done
    kill -0 "$app_pid" || fail "the program ended during the burst"
  fi
  queue_empty || fail "entries were left in the queue"
  echo "$way: $total adds saved"
done
