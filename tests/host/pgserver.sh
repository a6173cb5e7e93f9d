#!/usr/bin/env bash
# pgserver.sh - a PostgreSQL server of a test's own, for the database
# driver tests: never the machine's service.
#   pgserver.sh start DIR   makes a cluster under DIR (which it creates),
#                           with password authentication for the user
#                           "saro" (password "saro"), starts it on a free
#                           port of 127.0.0.1 with its socket in DIR, and
#                           prints the port
#   pgserver.sh stop DIR    stops that server (fast shutdown)
# A failure prints its reason on standard error and exits 1; a machine
# without the server programs exits 2, which a test reads as "skip".
source "$(dirname "${BASH_SOURCE[0]}")/dbserver.sh"

bindir=$(pg_config --bindir 2>/dev/null)
if [[ -z $bindir || ! -x $bindir/initdb || ! -x $bindir/pg_ctl ]]; then
  echo "no PostgreSQL server programs (initdb, pg_ctl) beside pg_config" >&2
  exit 2
fi

# The server refuses to run as root: then it runs as postgres, who must be
# able to reach the directory.
as_server() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case $action in
start)
  mkdir -p "$dir/data" "$dir/run" || exit 1
  if [[ $(id -u) -eq 0 ]]; then
    chown -R postgres "$dir" || exit 1
    chmod 755 "$dir"
  fi
  echo saro >"$dir/pwfile"
  [[ $(id -u) -eq 0 ]] && chown postgres "$dir/pwfile"
  if ! as_server "$bindir/initdb" -D "$dir/data" -U saro --pwfile="$dir/pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C >"$dir/initdb.log" 2>&1; then
    echo "initdb failed:" >&2
    cat "$dir/initdb.log" >&2
    exit 1
  fi
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    if as_server "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir/run -p $port -c listen_addresses=127.0.0.1" start >/dev/null 2>&1; then
      echo "$port"
      exit 0
    fi
  done
  echo "the server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
  ;;
stop)
  as_server "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1
  ;;
*)
  dbserver_usage
  ;;
esac
