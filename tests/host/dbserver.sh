# dbserver.sh - what the helpers that start a test's own database server
# share, sourced by each with its own arguments: the command line
# (start|stop DIR) and the choice of a port.
set -uo pipefail
# Libraries a sanitized test keeps mapped are nothing the server needs.
unset LD_PRELOAD

dbserver_usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 1
}

action=${1:-} dir=${2:-}
if [[ -z $action || -z $dir ]]; then
  dbserver_usage
fi

# A port is free when nothing listens there; the server's own refusal to
# bind one taken meanwhile sends the caller to the next.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
