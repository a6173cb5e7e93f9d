#!/usr/bin/env bash
# threads.sh - times the thread package's programs beside their python3
# twins (threading and queue), each as a whole process, and prints the
# median of five runs of each and the ratio of Rux's time to python3's.
#   bench/threads.sh [build-dir]
# By hand only: the times depend on the machine's other load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target ruxsh zeravevar-2.7.0 >/dev/null
ruxsh=$build/bin/ruxsh
python=/usr/bin/python3
[[ -x $python ]] || python=$(command -v python3)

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

printf '%-15s %8s %8s %6s %6s  %s\n' program rux python3 ratio target result
for entry in threads-create:6 threads-sync:1.5 threads-async:1.5 threads-tsv:1.5; do
    prog=${entry%%:*} target=${entry#*:}
    result=$("$ruxsh" "$root/bench/$prog.rux")
    check=$("$python" "$root/bench/$prog.py")
    [[ $check == "$result" ]] || result="$result (python3: $check)"
    rux=$(median5 "$ruxsh" "$root/bench/$prog.rux")
    other=$(median5 "$python" "$root/bench/$prog.py")
    ratio=$(echo "scale=2; $rux / $other" | bc)
    printf '%-15s %8.3f %8.3f %6s %6s  %s\n' "$prog" "$rux" "$other" "$ratio" "$target" "$result"
done
