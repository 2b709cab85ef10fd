# poll SECONDS COMMAND...: succeeds as soon as COMMAND does, fails once
# SECONDS have passed. The limits are generous: the checks run in parallel
# on a loaded machine. Sourced by the whole-program checks.
poll() {
  limit=$(($(date +%s) + $1))
  shift
  while ! "$@"; do
    [ "$(date +%s)" -lt "$limit" ] || return 1
    sleep 0.1
  done
}
