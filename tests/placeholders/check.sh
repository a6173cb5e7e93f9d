#!/usr/bin/env bash
# check.sh - the placeholders of ruxPlaceholders.h against the library.
#   check.sh NM NAMES-PROGRAM SOURCE-ROOT OBJECT-FILE...
# Fails when a name is referenced weakly but not listed, when a listed name
# is not referenced weakly (a stale entry), is defined, or is referenced
# without the weak mark (declared again elsewhere), and when a file of
# generic/ or unix/ other than the header makes a weak declaration.
set -uo pipefail
nm=$1 names=$2 root=$3
shift 3
# CMake hands the object files over as one ;-separated list.
objects=()
for arg in "$@"; do
  IFS=';' read -r -a parts <<<"$arg"
  objects+=("${parts[@]}")
done
set -- "${objects[@]}"
if (($# == 0)); then
  echo "no object files given" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Empty lists are the finished state: every area is built, and then no
# reference of the library may be weak at all.
"$names" | sort -u >"$tmp/listed"
if [[ $("$names" | wc -l) -ne $(wc -l <"$tmp/listed") ]]; then
  echo "listed more than once:" >&2
  "$names" | sort | uniq -d >&2
  exit 1
fi

# Names beginning with an underscore belong to the toolchain (start files,
# sanitizers, transactional memory) or are C++ names; no placeholder is one.
"$nm" -P "$@" >"$tmp/symbols" 2>/dev/null || {
  echo "nm failed on the object files" >&2
  exit 1
}
awk '$2 == "w" || $2 == "v" { print $1 }' "$tmp/symbols" | grep -v '^_' | sort -u >"$tmp/weak"
awk '$2 == "U" { print $1 }' "$tmp/symbols" | sort -u >"$tmp/strong"
awk 'NF >= 2 && $2 !~ /^[Uwv]$/ { print $1 }' "$tmp/symbols" | sort -u >"$tmp/defined"

status=0
report() {
  local what=$1 file=$2
  if [[ -s $file ]]; then
    echo "$what:" >&2
    sed 's/^/  /' "$file" >&2
    status=1
  fi
}
comm -23 "$tmp/weak" "$tmp/listed" >"$tmp/unlisted"
report "referenced weakly but not in ruxPlaceholders.h" "$tmp/unlisted"
comm -13 "$tmp/weak" "$tmp/listed" >"$tmp/stale"
report "listed in ruxPlaceholders.h but not referenced weakly" "$tmp/stale"
comm -12 "$tmp/listed" "$tmp/defined" >"$tmp/built"
report "listed in ruxPlaceholders.h but defined in the library" "$tmp/built"
comm -12 "$tmp/listed" "$tmp/strong" >"$tmp/strongref"
report "listed in ruxPlaceholders.h but referenced without the weak mark" "$tmp/strongref"

grep -rnE '(__|\b)weak' "$root/generic" "$root/unix" | grep -v "^$root/generic/ruxPlaceholders.h:" \
  >"$tmp/elsewhere"
report "weak declarations outside ruxPlaceholders.h" "$tmp/elsewhere"

# Declarations begin at the start of a line (code inside functions and table
# rows is indented); only the public header may give a prototype, and only
# of the names listed as public.  The rows of the function tables give every
# slot's signature, a placeholder's too; the table file compiles them beside
# the lists, so a row that disagrees with its entry does not build.
"$names" --public | sort -u >"$tmp/public"
grep -rnwE --include='*.h' --include='*.cpp' --include='*.def' -f "$tmp/listed" \
  "$root/generic" "$root/unix" | grep -v "^$root/generic/ruxPlaceholders.h:" |
  grep -E '^[^:]+:[0-9]+:[A-Za-z_]' >"$tmp/mentions" || true
: >"$tmp/declared"
while IFS= read -r line; do
  file=${line%%:*}
  if [[ $file == "$root/generic/rux.h" ]] && grep -qwF -f "$tmp/public" <<<"${line#*:*:}"; then
    continue
  fi
  [[ $file == "$root/generic/ruxStubs.def" ]] && continue
  echo "$line" >>"$tmp/declared"
done <"$tmp/mentions"
report "placeholders declared outside ruxPlaceholders.h" "$tmp/declared"

if ((status == 0)); then
  if [[ -s $tmp/listed ]]; then
    echo "$(wc -l <"$tmp/listed") placeholders, all referenced weakly, none defined"
  else
    echo "no placeholders left and no weak references"
  fi
fi
exit $status
