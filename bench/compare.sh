#!/usr/bin/env bash
# compare.sh - times fib, loop, nbody and foreach as whole processes, each Rux script
# beside the same program in python3 where python3 is installed, and prints
# the results (which must agree) with the median of five runs.
#   bench/compare.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target bench_run >/dev/null
runner=$build/bench/bench_run
# The system's own python3 when there is one: a version manager's shim adds
# a quarter of a second to every start.
python=/usr/bin/python3
[[ -x $python ]] || python=$(command -v python3 || true)

# median5 COMMAND...: the median wall time of five runs, in seconds.
median5() {
    local times=() start end
    for _ in 1 2 3 4 5; do
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc)")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

printf '%-8s %10s %10s %8s  %s\n' program rux python3 ratio result
for prog in fib loop nbody foreach; do
    result=$("$runner" "$root/bench/$prog.rux")
    rux=$(median5 "$runner" "$root/bench/$prog.rux")
    if [[ -n $python ]]; then
        py=$(printf "%.3f" "$(median5 "$python" "$root/bench/$prog.py")")
        ratio=$(echo "scale=2; $rux / $py" | bc)
        check=$("$python" "$root/bench/$prog.py")
        [[ $check == "$result" ]] || result="$result (python3: $check)"
    else
        py=- ratio=-
    fi
    printf '%-8s %10.3f %10s %8s  %s\n' "$prog" "$rux" "$py" "$ratio" "$result"
done
