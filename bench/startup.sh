#!/usr/bin/env bash
# startup.sh - the start-up time of the shell on an empty script (library
# search and init.rux included) beside perl's and python3's on theirs: the
# mean of 50 runs each, in milliseconds.
#   bench/startup.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target ruxsh >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/empty"
python=/usr/bin/python3
[[ -x $python ]] || python=$(command -v python3 || true)

# mean50 COMMAND...: the mean wall time of 50 runs, in milliseconds.
mean50() {
    local start end
    start=$(date +%s%N)
    for _ in $(seq 50); do
        "$@" </dev/null >/dev/null
    done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 50 / 1e6 }'
}

printf '%-8s %8s\n' program ms
printf '%-8s %8s\n' ruxsh "$(mean50 "$build/bin/ruxsh" "$tmp/empty")"
command -v perl >/dev/null && printf '%-8s %8s\n' perl "$(mean50 perl "$tmp/empty")"
[[ -n $python ]] && printf '%-8s %8s\n' python3 "$(mean50 "$python" "$tmp/empty")"
