#!/usr/bin/env bash
# toplevel.sh - what a loop costs at the top level of a script file beside
# the same loop inside a procedure, in instructions counted by callgrind.
#
# Each figure is the cost of one iteration: the difference between runs of
# twice and once the count, divided by the count, so start-up, the loop's
# set-up and the body's compilation cancel.  The verdict compares the ratio
# of the two with 1.5.
#   bench/toplevel.sh [build-dir]        (N=iterations, default 2000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${N:-2000}
cmake --build "$build" --target ruxsh >/dev/null
shell=$build/bin/ruxsh
norandom=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom="setarch $(uname -m) -R"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# instructions FILE COUNT: the instructions of a run of FILE with COUNT as
# its argument.
instructions() {
    $norandom valgrind --tool=callgrind --callgrind-out-file=/dev/null "$shell" "$1" "$2" \
        2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}

# per_iteration FILE: the instructions of one more iteration of FILE's loop.
per_iteration() {
    local once twice
    once=$(instructions "$1" "$n")
    twice=$(instructions "$1" $((2 * n)))
    echo $(((twice - once) / n))
}

# row NAME SETUP LOOP: LOOP, after SETUP, once at the top level of a file and
# once as the body of a procedure; both read the count from $n.
row() {
    local top=$scratch/top.rux inproc=$scratch/proc.rux
    printf 'set n [lindex $argv 0]\n%s\n%s\n' "$2" "$3" >"$top"
    printf 'proc run {n} {\n%s\n%s\n}\nrun [lindex $argv 0]\n' "$2" "$3" >"$inproc"
    local t p
    t=$(per_iteration "$top")
    p=$(per_iteration "$inproc")
    local verdict="OVER 1.5"
    if ((t * 2 <= p * 3)); then
        verdict="within 1.5"
    fi
    printf '%-36s %8d %8d %6s  %s\n' "$1" "$t" "$p" \
        "$(awk -v t="$t" -v p="$p" 'BEGIN { printf "%.2f", t / p }')" "$verdict"
}

printf '%-36s %8s %8s %6s\n' "loop (instructions per iteration)" "top" "proc" "ratio"
row "for with incr and lappend" "set s 0; set l {}" \
    'for {set i 0} {$i < $n} {incr i} { incr s $i; lappend l $i }'
row "foreach over a list" 'set s 0; set l [lrepeat $n 3]' \
    'foreach x $l { incr s $x }'
row "while over a dict read" 'set s 0; set d [dict create a 1 b 2 c 3]; set i 0' \
    'while {$i < $n} { incr s [dict get $d b]; incr i }'
