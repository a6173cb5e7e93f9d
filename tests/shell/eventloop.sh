#!/usr/bin/env bash
# eventloop.sh - a shell whose main loop is an extension's event loop: typed
# commands arrive through a readable handler on standard input, and must be
# handled as the plain line reader handles them (continuation lines, history,
# results and errors, prompts), one at a time even when a command serves
# events itself; the end of the input and a script file end the shell as
# they do without the event loop.
#   eventloop.sh EVENTHOST
set -uo pipefail
host=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
source "$(dirname "$0")/../host/outcome.sh"
export HOME=$tmp
cd "$tmp"

# typed NAME WANT-STATUS WANT-STDOUT STDERR-PATTERN TEXT [ARG...]: TEXT
# (printf escapes) is standard input; an empty pattern asks for nothing on
# standard error.
typed() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  printf '%b' "$5" >typed.txt
  shift 5
  timeout 60 "$host" "$@" <typed.txt >"$tmp/out" 2>"$tmp/err"
  judge "$name" $? "$want_status" "$want_out" "$want_err"
}

# The script-level exit, redefined, shows whether the shell ended through it.
exit_shown='rename exit realexit\nproc exit code {puts "exit $code"; realexit $code}\n'

typed piped-results 0 5 '^bad\n$' 'set a 5\nerror bad\nputs $a\n'
typed continuation-line 0 3 '' 'puts [expr {1 +\n2}]\n'
typed history-counts 0 2 '' 'proc ::history {args} {incr ::n}\nset a 1\nputs $::n\n'
# A command that serves events does not take the next line meanwhile.
typed one-command-at-a-time 0 $'first\nsecond' '' \
  'update; puts first\nputs second\n'
# At the end of a file the handler goes; the shell ends through exit.
typed end-of-input-exits 0 $'last\nexit 0' '' "${exit_shown}puts last\n"
# With the terminal flag on: results, a prompt after each command but none
# before a continuation line, and the end of the input ends the process at
# once.
typed terminal-flag 0 $'1\n% 5\n% 3\n% ' '' \
  "${exit_shown}set rux_interactive 1\nset a 5\nputs [expr {1 +\n2}]\n"

# A script file runs first; the event loop serves what it left, unless it
# failed.
printf 'after 0 {puts timer}\nputs script\n' >ok.rux
printf 'after 0 {puts timer}\nerror boom\n' >boom.rux
typed script-then-loop 0 $'script\ntimer' '' '' ok.rux
typed failed-script-no-loop 1 '' '^boom\n    while executing\n"error boom"' '' boom.rux
exit $status
