#!/usr/bin/env bash
# mariadbserver.sh - a MariaDB server of a test's own, for the database
# driver tests: never the machine's service.
#   mariadbserver.sh start DIR   makes a data directory under DIR (which it
#                                creates) with the database "saro" and the
#                                user "saro" (password "saro") who may use
#                                it, starts the server as the current user
#                                on a free port of 127.0.0.1 with its socket
#                                at DIR/mysqld.sock, and prints the port
#   mariadbserver.sh stop DIR    stops that server and waits for it to go
# A failure prints its reason on standard error and exits 1; a machine
# without the server programs exits 2, which a test reads as "skip".
source "$(dirname "${BASH_SOURCE[0]}")/dbserver.sh"

server=$(command -v mariadbd || echo /usr/sbin/mariadbd)
installdb=$(command -v mariadb-install-db)
if [[ ! -x $server || -z $installdb ]]; then
  echo "no MariaDB server programs (mariadbd, mariadb-install-db)" >&2
  exit 2
fi
user=$(id -un)

case $action in
start)
  mkdir -p "$dir/data" || exit 1
  if ! "$installdb" --no-defaults --datadir="$dir/data" --user="$user" \
    --skip-test-db --auth-root-authentication-method=socket >"$dir/install.log" 2>&1; then
    echo "mariadb-install-db failed:" >&2
    cat "$dir/install.log" >&2
    exit 1
  fi
  cat >"$dir/init.sql" <<'SQL'
CREATE DATABASE IF NOT EXISTS saro;
CREATE USER IF NOT EXISTS 'saro'@'%' IDENTIFIED BY 'saro';
CREATE USER IF NOT EXISTS 'saro'@'localhost' IDENTIFIED BY 'saro';
GRANT ALL ON saro.* TO 'saro'@'%';
GRANT ALL ON saro.* TO 'saro'@'localhost';
SQL
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    rm -f "$dir/server.log"
    "$server" --no-defaults --user="$user" --datadir="$dir/data" --socket="$dir/mysqld.sock" \
      --pid-file="$dir/mysqld.pid" --port="$port" --bind-address=127.0.0.1 \
      --init-file="$dir/init.sql" --log-error="$dir/server.log" --skip-log-bin \
      --innodb-buffer-pool-size=16M --skip-name-resolve </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 600); do
      if grep -q "ready for connections" "$dir/server.log" 2>/dev/null; then
        echo "$pid" >"$dir/server.pid"
        echo "$port"
        exit 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "the server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
  ;;
stop)
  [[ -f $dir/server.pid ]] || exit 0
  pid=$(cat "$dir/server.pid")
  kill "$pid" 2>/dev/null
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || exit 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  ;;
*)
  dbserver_usage
  ;;
esac
