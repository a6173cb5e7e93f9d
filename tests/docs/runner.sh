#!/usr/bin/env bash
# runner.sh - the example runner judges a page of known examples: the good
# ones pass, and a wrong output, a missing output block and an example that
# does not end are reported by file and line, with a diff, and make it fail.
#   runner.sh RUXSH
set -uo pipefail
ruxsh=$1
here=$(cd "$(dirname "$0")" && pwd)
page=$here/selftest/pages.md
got=$(RUX_EXAMPLE_TIMEOUT=2 "$ruxsh" "$here/examples.rux" "$ruxsh" "$page")
status=$?
got=${got//"$page"/PAGE}
want=$(cat "$here/selftest/report.txt")
if [[ $status -ne 1 || $got != "$want" ]]; then
  echo "the runner's report (status $status, want 1):"
  echo "$got"
  echo "wanted:"
  echo "$want"
  exit 1
fi
echo "the runner judged every example of the page as it should"
