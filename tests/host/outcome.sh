# outcome.sh - sourced by the host-level test scripts: judges one run by its
# exit status, its standard output and its standard error, which the caller
# has left in $tmp/out and $tmp/err, and clears $status on a failure.
#   judge NAME GOT-STATUS WANT-STATUS WANT-STDOUT STDERR-PATTERN
# An empty pattern asks for nothing on standard error.
judge() {
  local name=$1 got=$2 want_status=$3 want_out=$4 want_err=$5
  local out err_ok=1
  out=$(cat "$tmp/out")
  if [[ -z $want_err ]]; then
    [[ -s $tmp/err ]] && err_ok=0
  elif ! grep -Pzq -- "$want_err" "$tmp/err"; then
    err_ok=0
  fi
  if [[ $got -ne $want_status || $out != "$want_out" || $err_ok -eq 0 ]]; then
    echo "FAILED $name: status $got (want $want_status), output [$out] (want [$want_out])"
    sed 's/^/    stderr: /' "$tmp/err"
    status=1
  else
    echo "passed $name"
  fi
}

# check NAME WANT-STATUS WANT-STDOUT STDERR-PATTERN -- COMMAND...
# runs the command with standard input from $input (/dev/null when unset)
# and judges it.
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  "$@" <"${input:-/dev/null}" >"$tmp/out" 2>"$tmp/err"
  judge "$name" $? "$want_status" "$want_out" "$want_err"
}

# no_core_calls NAME LIBRARY: the extension calls no function of the core by
# its name.
no_core_calls() {
  local name=$1 library=$2 calls
  calls=$(nm -D --undefined-only "$library" | awk '{print $NF}' | grep -E '^_*[Rr]ux' || true)
  if [[ -n $calls ]]; then
    echo "FAILED $name: the extension calls the core by name:"
    sed 's/^/    /' <<<"$calls"
    status=1
  else
    echo "passed $name"
  fi
}
