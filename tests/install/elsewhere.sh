#!/usr/bin/env bash
# elsewhere.sh - a shell built in a build directory that is not beside the
# sources finds the script library and its encoding files without
# RUX_LIBRARY, as the shell of this build does.  A build directory made
# elsewhere is configured afresh and given this build's shell and library.
#   elsewhere.sh SOURCE-DIR BUILD-DIR [CMAKE-OPTION ...]
set -uo pipefail
source_dir=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
source "$(dirname "$0")/../host/outcome.sh"
unset RUX_LIBRARY
cd "$tmp"


printf '%s\n' 'binary scan [encoding convertto cp1252 \u20ac] H* hex' \
  'puts "[info library] $hex"' >probe.rux
v=$(echo 'puts [info ruxversion]' | "$build/bin/ruxsh")
check this-build 0 "$build/lib/rux$v 80" '' -- "$build/bin/ruxsh" probe.rux

other=$tmp/deep/down/build
if cmake -S "$source_dir" -B "$other" -G Ninja "$@" >"$tmp/log" 2>&1; then
  mkdir -p "$other/bin"
  cp "$build/bin/ruxsh" "$other/bin/"
  cp -P "$build"/lib/librux8.6.so* "$other/lib/"
  check other-build 0 "$other/lib/rux$v 80" '' -- "$other/bin/ruxsh" probe.rux
else
  echo "FAILED configure elsewhere"
  sed 's/^/    /' "$tmp/log"
  status=1
fi
exit $status
