#!/bin/sh
# A private PostgreSQL for the server's tests, with its own port and socket
# folder:
#   postgres.sh start DIR PORT | stop DIR PORT | create DIR PORT NAME
# As a normal user it lives in DIR. As root it runs as the postgres user in
# a temporary folder that user owns (the build tree may lie where postgres
# cannot reach), and DIR is a link to that folder.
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
stop() {
  if [ -e "$dir/db" ]; then as_owner "$bin/pg_ctl" -D "$dir/db" -m fast -w stop >/dev/null 2>&1 || true; fi
  if [ -L "$dir" ]; then rm -rf "$(readlink "$dir")"; fi
  rm -rf "$dir"
}
case $action in
start)
  stop
  if [ "$(id -u)" = 0 ]; then
    home=$(mktemp -d /tmp/orvel-postgres-XXXXXX)
    chown postgres "$home"
    mkdir -p "$(dirname "$dir")"
    ln -s "$home" "$dir"
  else
    home=$dir
    mkdir -p "$home"
  fi
  as_owner "$bin/initdb" -D "$home/db" -A trust -U orvel --no-sync >"$home/initdb.log"
  as_owner "$bin/pg_ctl" -D "$home/db" -l "$home/server.log" -w \
    -o "-p $port -k $home -c listen_addresses= -c fsync=off -c max_connections=200" start >/dev/null
  ;;
stop)
  stop
  ;;
create)
  "$bin/createdb" -h "$dir" -p "$port" -U orvel "$4"
  ;;
esac
