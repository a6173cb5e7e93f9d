#!/usr/bin/env bash
# compare.sh - times fib, loop, nbody and foreach as whole processes, each
# Rux script beside the same program in python3, perl and lua5.4 where they
# are installed, and prints the results (which must agree) with the median
# of five runs and the ratio of Rux's time to each other language's.
#   bench/compare.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target bench_run >/dev/null
runner=$build/bench/bench_run

# The system's own interpreters when there are: a version manager's shim
# adds a quarter of a second to every start.
find_tool() {
    if [[ -x /usr/bin/$1 ]]; then
        echo "/usr/bin/$1"
    else
        command -v "$1" || true
    fi
}
languages=(python3 perl lua5.4)
extensions=(py pl lua)
tools=()
for language in "${languages[@]}"; do
    tools+=("$(find_tool "$language")")
done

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

printf '%-8s %8s' program rux
for language in "${languages[@]}"; do
    printf ' %8s %6s' "$language" ratio
done
printf '  %s\n' result
for prog in fib loop nbody foreach; do
    result=$("$runner" "$root/bench/$prog.rux")
    rux=$(median5 "$runner" "$root/bench/$prog.rux")
    printf '%-8s %8.3f' "$prog" "$rux"
    for i in "${!languages[@]}"; do
        tool=${tools[$i]}
        script=$root/bench/$prog.${extensions[$i]}
        if [[ -n $tool ]]; then
            other=$(printf "%.3f" "$(median5 "$tool" "$script")")
            ratio=$(echo "scale=2; $rux / $other" | bc)
            check=$("$tool" "$script")
            [[ $check == "$result" ]] || result="$result (${languages[$i]}: $check)"
        else
            other=- ratio=-
        fi
        printf ' %8s %6s' "$other" "$ratio"
    done
    printf '  %s\n' "$result"
done
