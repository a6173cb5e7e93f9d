#!/usr/bin/env bash
# costs.sh - the engine's fixed costs in instructions, counted by callgrind.
#
# Each figure is the difference between two runs of a loop inside a
# procedure that differ only by the operation, divided by the loop count,
# so start-up and the loop's own cost cancel; the loop's own cost, and what
# a loop body adds to it, are differences between runs of twice and once
# the count, so the body's compilation cancels too.  Counts, not times: they do
# not drift with the machine's load.
#   bench/costs.sh [build-dir]        (N=iterations, default 2000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${N:-2000}
cmake --build "$build" --target bench_run >/dev/null
runner=$build/bench/bench_run
norandom=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom="setarch $(uname -m) -R"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# count SETUP BODY: instructions of a run whose loop body is BODY.
count() {
    local file=$scratch/s.rux
    cat >"$file" <<SCRIPT
proc p {} {}
proc q {a b} {return \$a}
proc run {} {
    $1
    for {set i 0} {\$i < $n} {incr i} {
        $2
    }
}
run
SCRIPT
    # Without address randomisation the counts repeat exactly from run to
    # run (hash tables keyed by addresses otherwise vary a little).
    $norandom valgrind --tool=callgrind --callgrind-out-file=/dev/null "$runner" "$file" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p'
}

# loop_count N BODY: instructions of a run of N iterations of a loop whose
# bound is a variable, as a loop over a procedure's argument has.
loop_count() {
    local file=$scratch/l.rux
    cat >"$file" <<SCRIPT
proc run {n} {
    for {set i 0} {\$i < \$n} {incr i} {$2}
}
run $1
SCRIPT
    $norandom valgrind --tool=callgrind --callgrind-out-file=/dev/null "$runner" "$file" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p'
}

# verdict PER LIMIT: the figure and how it stands against its limit.
verdict() {
    if [[ $2 == - ]]; then
        echo ""
    elif (($1 <= $2)); then
        echo "within $2"
    else
        echo "OVER $2"
    fi
}

# row NAME LIMIT SETUP BASE-BODY OP-BODY
row() {
    local base op per verdict
    base=$(count "$3" "$4")
    op=$(count "$3" "$5")
    per=$(((op - base) / n))
    printf '%-44s %8d  %s\n' "$1" "$per" "$(verdict "$per" "$2")"
}

# loop_row NAME LIMIT BODY: the cost of one more iteration of the empty
# loop when BODY is empty, else what BODY adds to one more iteration.  Both
# are differences between runs of twice and once the count, so that what is
# paid once (compiling the body, a variable's first assignment) does not
# pass for a cost of each iteration; what BODY costs once is printed on a
# row of its own.
loop_row() {
    local once twice
    once=$(loop_count "$n" "")
    twice=$(loop_count $((2 * n)) "")
    if [[ -z $3 ]]; then
        local per=$(((twice - once) / n))
        printf '%-44s %8d  %s\n' "$1" "$per" "$(verdict "$per" "$2")"
        return
    fi
    local body_once body_twice extra per
    body_once=$(loop_count "$n" "$3")
    body_twice=$(loop_count $((2 * n)) "$3")
    extra=$(((body_twice - body_once) - (twice - once)))
    per=$((extra / n))
    printf '%-44s %8d  %s\n' "$1" "$per" "$(verdict "$per" "$2")"
    printf '%-44s %8d\n' "  and once, to compile and first run it" "$(((body_once - once) - extra))"
}

printf '%-44s %8s\n' "operation (instructions each)" "count"
row "command invocation (list a b)" 300 "" "" "list a b"
row "empty procedure call (p)" 350 "" "" "p"
row "proc q {a b} {return \$a} (q 1 2)" 450 "" "" "q 1 2"
row "extra double multiplication in one expr" 100 "set x 1.5" \
    'expr {$x * 1.000001}' 'expr {$x * 1.000001 * 1.000001}'
row "extra double addition in one expr" - "set x 1.5" \
    'expr {$x + 0.25}' 'expr {$x + 0.25 + 0.25}'
row "extra integer addition in one expr" - "set x 3" \
    'expr {$x + 4}' 'expr {$x + 4 + 4}'
row "sqrt() in an expr" - "set x 2.0" 'expr {$x + 1.0}' 'expr {sqrt($x) + 1.0}'
row "variable read by name in an expr" - "set x 3; set y 4" \
    'expr {$x + 4}' 'expr {$x + $y}'
row "array element read by constant name" 60 "set a(k) 1; set x 0" \
    "set x 1" "set x \$a(k)"
loop_row "one iteration of for {set i 0} {\$i < \$n} ..." 80 ""
loop_row "incr s [expr {(\$i * \$i) % 7}] in its body" 120 'incr s [expr {($i * $i) % 7}]'
