#!/bin/sh
# A private PostgreSQL for the server's tests, in a folder of the build tree
# with its own port and socket folder:
#   postgres.sh start DIR PORT | stop DIR PORT | create DIR PORT NAME
# As root the server runs as the postgres user, in DIR, which it then owns.
set -eu
action=$1 dir=$2 port=$3
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "PostgreSQL is not installed"
  exit 77
fi
as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
case $action in
start)
  as_owner "$bin/pg_ctl" -D "$dir/db" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ "$(id -u)" = 0 ]; then chown postgres "$dir"; fi
  as_owner "$bin/initdb" -D "$dir/db" -A trust -U orvel --no-sync >"$dir/initdb.log"
  as_owner "$bin/pg_ctl" -D "$dir/db" -l "$dir/server.log" -w \
    -o "-p $port -k $dir -c listen_addresses= -c fsync=off -c max_connections=200" start >/dev/null
  ;;
stop)
  as_owner "$bin/pg_ctl" -D "$dir/db" -m fast -w stop >/dev/null || true
  rm -rf "$dir"
  ;;
create)
  "$bin/createdb" -h "$dir" -p "$port" -U orvel "$4"
  ;;
esac
