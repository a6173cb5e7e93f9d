#!/usr/bin/env bash
# exports.sh - checks that a shared core library exports only its public
# interface: the Rux_ calls and records, and the function tables; or, given
# the names of an extension's entry points, that the extension exports those
# alone and calls no function of the core by its name.
#
# Everything else is internal; were it exported, a host program defining a
# function of the same name would silently replace the library's own.
#   exports.sh NM LIBRARY [ENTRY-POINT ...]
set -euo pipefail
nm=$1
library=$2
shift 2

# RuxFreeObj is the one public call without the prefix: the public
# reference-count macro calls it from the host's own code.  The rest are the
# function tables.  The address sanitizer adds a marker "__odr_asan.NAME"
# beside each exported record NAME.
allowed='^(Rux_[A-Za-z0-9_]+|RuxFreeObj|rux[A-Za-z]*Stubs|rux[A-Za-z]*StubHooks)$'
if (($#)); then
  allowed="^($(IFS='|'; echo "$*"))\$"
  calls=$("$nm" -D --undefined-only "$library" | awk '{print $NF}' | grep -E '^_*[Rr]ux' || true)
  if [[ -n $calls ]]; then
    echo "$library calls the core by name:" >&2
    echo "$calls" >&2
    exit 1
  fi
fi

symbols=$("$nm" -D --defined-only "$library" | awk '{print $NF}')
if [[ -z $symbols ]]; then
  echo "no defined dynamic symbols in $library" >&2
  exit 1
fi
offenders=$(sed 's/^__odr_asan\.//' <<<"$symbols" | grep -Ev "$allowed" || true)
if [[ -n $offenders ]]; then
  echo "$library exports internal names:" >&2
  echo "$offenders" >&2
  exit 1
fi
echo "$(wc -l <<<"$symbols") exported names, all public"
