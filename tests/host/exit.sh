#!/usr/bin/env bash
# exit.sh - what a script leaves behind when it ends the process: the output
# it had not written yet, its exit status, background-error reports on
# standard error, the standard channels it was given, and a file that
# skips the rest of itself.
#   exit.sh RUXTEST SCRIPT-DIR
set -uo pipefail
host=$1 dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
source "$(dirname "$0")/outcome.sh"

# expect NAME STATUS STDOUT STDERR-PATTERN SCRIPT [ENV...]; an empty pattern
# asks for nothing on standard error.
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4 script=$5
  shift 5
  env "$@" "$host" "$dir/$script" >"$tmp/out" 2>"$tmp/err"
  judge "$name" $? "$want_status" "$want_out" "$want_err"
}

expect exit-keeps-output 3 hi '' exit-buffered.rux RUX_FINALIZE_ON_EXIT=0
expect exit-finalizes-fully 3 hi '' exit-buffered.rux RUX_FINALIZE_ON_EXIT=1
expect bgerror-to-stderr 0 continued \
  '^oops\n    while executing\n"error oops"\n    \("after" script\)\n$' bgerror-default.rux
expect bgerror-failing 0 continued \
  '^bgerror failed to handle background error\.\n    Original error: oops\n    Error in bgerror: handler broke\n$' \
  bgerror-failing.rux
expect skip-ends-the-file 77 $'skipped: no server here\n1 passed, 0 failed' '' \
  skip.rux CI=
expect skip-fails-under-ci 1 \
  $'FAILED, as CI has everything installed: no server here\n1 passed, 0 failed' '' \
  skip.rux CI=true

# Standard output a pipe; a standard error closed before the start is
# /dev/null by then, so the channel still exists.
for redirect in '2>/dev/null' '2>&-'; do
  out=$(eval '"$host" "$dir/std-channels.rux" </dev/null '"$redirect"' | cat')
  if [[ $out != "line none lf line {stderr stdin stdout}" ]]; then
    echo "FAILED std-channels-on-a-pipe ($redirect): output [$out]"
    status=1
  else
    echo "passed std-channels-on-a-pipe ($redirect)"
  fi
done
exit $status
