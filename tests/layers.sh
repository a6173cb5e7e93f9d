#!/usr/bin/env bash
# layers.sh - checks every #include of generic/ and unix/, and every call
# between the objects of the library, against the floors of
# generic/layers.txt.
#
# A quoted include is found the way the compiler finds it: beside the
# including file first, then in generic/, then in unix/.  An include found
# nowhere fails too, so that a misspelt path cannot slip past the rules.
#
# A call is an undefined symbol of one object that another defines.  One
# that only objects of a higher floor define climbs, and fails unless a
# "calls" row of layers.txt excuses it; a row that excuses nothing fails
# too, so that the exceptions stay the ones there are.
#   layers.sh SOURCE-ROOT [NM OBJECT-FILE...]
set -euo pipefail
root=$(cd "$1" && pwd)
rules=$root/generic/layers.txt
shift

declare -A floorOf=() besideOf=() onlyOf=()
level=0
lineNo=0
why=""
callRows=()
while read -r kind rest; do
  lineNo=$((lineNo + 1))
  case $kind in
    '' | '#'*) ;;
    floor)
      for folder in $rest; do floorOf[$folder]=$level; done
      level=$((level + 1)) ;;
    beside)
      for folder in $rest; do besideOf[$folder]=1; done ;;
    only)
      read -r folder headers <<<"$rest"
      onlyOf[$folder]=" $headers " ;;
    why)
      why=$rest ;;
    calls)
      if [[ -z $why ]]; then
        echo "$rules:$lineNo: a calls row without a why row before it" >&2
        exit 1
      fi
      read -r caller callee names <<<"$rest"
      if [[ -z $names ]]; then
        echo "$rules:$lineNo: a calls row names a caller, a callee and what it calls" >&2
        exit 1
      fi
      read -r -a called <<<"$names"
      for name in "${called[@]}"; do callRows+=("$lineNo $caller $callee $name"); done ;;
    *)
      echo "$rules: unknown rule \"$kind\"" >&2
      exit 1 ;;
  esac
done <"$rules"
if ((level == 0)); then
  echo "$rules: no floors" >&2
  exit 1
fi

# Sets folder to the folder a path of the tree belongs to: "" for generic/
# itself.  (Results go through variables: a subshell per include is slow.)
folder_of() {
  local rel=${1#"$root"/}
  case $rel in
    unix/*) folder=unix ;;
    generic/*/*) rel=${rel#generic/}; folder=${rel%%/*} ;;
    generic/*) folder="" ;;
    *) folder="?" ;;
  esac
}

# Sets why to the reason folder from may not include header (a path below
# generic/ or unix/) of folder to; "" when it may.
verdict() {
  local from=$1 to=$2 header=$3
  why=""
  [[ $from == "$to" || -z $to ]] && return
  if [[ -z $from ]]; then
    why="the shared headers of generic/ include only each other"
    return
  fi
  if [[ -n ${besideOf[$to]:-} ]]; then
    why="$to stands beside the floors: no other folder includes it"
    return
  fi
  if [[ -n ${onlyOf[$from]:-} && ${onlyOf[$from]} == *" $to/"* && ${onlyOf[$from]} != *" $header "* ]]; then
    why="$from reads $to only through${onlyOf[$from]%" "}"
    return
  fi
  [[ -n ${besideOf[$from]:-} ]] && return
  local a=${floorOf[$from]:-} b=${floorOf[$to]:-}
  if [[ -z $a ]]; then
    why="$from has no floor in layers.txt"
  elif [[ -z $b ]]; then
    why="$to has no floor in layers.txt"
  elif ((b == a)); then
    why="$from and $to share a floor"
  elif ((b < a)); then
    why="$to is on a floor above $from"
  fi
}

failures=0
count=0
while IFS= read -r match; do
  file=${match%%:*}
  line=${match#*:}
  [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
  name=${BASH_REMATCH[1]}
  count=$((count + 1))
  folder_of "$file"
  from=$folder
  dir=${file%/*}
  target=""
  for candidate in "$dir/$name" "$root/generic/$name" "$root/unix/$name"; do
    if [[ -f $candidate ]]; then
      target=$candidate
      break
    fi
  done
  rel=${file#"$root"/}
  if [[ -z $target ]]; then
    echo "$rel: #include \"$name\" is not in the tree" >&2
    failures=$((failures + 1))
    continue
  fi
  # A name with ".." in it: fold those away before naming the folder.
  while [[ $target == */../* ]]; do
    target=$(sed -E 's|/[^/]+/\.\./|/|' <<<"$target")
  done
  folder_of "$target"
  to=$folder
  header=${target#"$root"/}
  header=${header#generic/}
  verdict "$from" "$to" "$header"
  if [[ -n $why ]]; then
    echo "$rel: #include \"$name\": $why" >&2
    failures=$((failures + 1))
  fi
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.cpp' --include='*.h' \
           --include='*.def' "$root/generic" "$root/unix" | sort)

if ((failures > 0)); then
  echo "$failures of $count includes break the floors of generic/layers.txt" >&2
  exit 1
fi
echo "$count includes, all within the floors of generic/layers.txt"
(($# == 0)) && exit 0

nm=$1
shift
# CMake hands the object files over as one ;-separated list.
objects=()
for arg in "$@"; do
  IFS=';' read -r -a parts <<<"$arg"
  objects+=("${parts[@]}")
done
if ((${#objects[@]} == 0)); then
  echo "no object files given" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each object names its source: its path below the object directory is the
# source's path below the tree, with ".o" added.
"$nm" -P -A "${objects[@]}" >"$tmp/symbols" 2>/dev/null || {
  echo "nm failed on the object files" >&2
  exit 1
}
# A row names a C++ function by its name alone: overloads are one name.
awk '{print $2}' "$tmp/symbols" | sort -u >"$tmp/mangled"
c++filt <"$tmp/mangled" | sed 's/(.*//' | paste "$tmp/mangled" - >"$tmp/plain"

floors=""
for folder in "${!floorOf[@]}"; do floors+="$folder=${floorOf[$folder]} "; done
printf '%s\n' "${callRows[@]}" >"$tmp/rows"
if ! awk -v floors="$floors" -v rules="$rules" '
  BEGIN {
    n = split(floors, pairs, " ")
    for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); floor[kv[1]] = kv[2] }
  }
  # A name demangles to words: "vtable for X", "operator new".
  FILENAME == ARGV[1] { tab = index($0, "\t"); plain[substr($0, 1, tab - 1)] = substr($0, tab + 1); next }
  FILENAME == ARGV[2] { if (NF == 0) next; rowCount++; rowLine[rowCount] = $1; rowFrom[rowCount] = $2
                        rowTo[rowCount] = $3; rowName[rowCount] = $4; next }
  {
    file = $1; sub(/:$/, "", file); sub(/.*\.dir\//, "", file); sub(/\.o$/, "", file)
    while (sub(/^\.\//, "", file)) {}
    sub(/^generic\//, "", file)
    if (!(file in folderOf)) {
      folder = file
      if (folder ~ /^unix\//) folder = "unix"; else sub(/\/.*/, "", folder)
      folderOf[file] = folder
    }
    if ($3 == "U" || $3 == "w" || $3 == "v") {
      refs[++refCount] = file SUBSEP $2
    } else if ($3 ~ /^[A-TV-Zui]$/) {
      definers[$2] = definers[$2] " " file
    }
  }
  # How low the lowest floor that defines a name is (floors count down from
  # the top); beside the floors counts as lowest of all.
  function lowest(name,    list, k, n, f, best, lvl) {
    n = split(definers[name], list, " ")
    best = -1
    for (k = 1; k <= n; k++) {
      f = folderOf[list[k]]
      lvl = (f in floor) ? floor[f] : 1e9
      if (lvl > best) best = lvl
    }
    return best
  }
  function excused(file, name, callee,    r, from, to) {
    for (r = 1; r <= rowCount; r++) {
      from = rowFrom[r]; to = rowTo[r]
      if ((from == file || from == folderOf[file]) && (to == "*" || to == callee || to == folderOf[callee]) &&
          (rowName[r] == "*" || rowName[r] == plain[name])) {
        used[r] = 1
        return 1
      }
    }
    return 0
  }
  END {
    bad = 0
    for (i = 1; i <= refCount; i++) {
      split(refs[i], pair, SUBSEP)
      file = pair[1]; name = pair[2]
      if (!(name in definers) || !(folderOf[file] in floor)) continue
      if (lowest(name) >= floor[folderOf[file]]) continue
      climbs++
      n = split(definers[name], list, " ")
      ok = 0
      for (k = 1; k <= n && !ok; k++) ok = excused(file, name, list[k])
      if (!ok) {
        printf "%s calls %s of %s, a floor above it\n", file, plain[name], list[1] > "/dev/stderr"
        bad++
      }
    }
    for (r = 1; r <= rowCount; r++) {
      if (!used[r]) {
        printf "%s:%d: %s calls no %s of %s\n", rules, rowLine[r], rowFrom[r], rowName[r], rowTo[r] > "/dev/stderr"
        bad++
      }
    }
    if (bad) {
      printf "%d calls or rows break the floors of generic/layers.txt\n", bad > "/dev/stderr"
      exit 1
    }
    printf "%d calls climb the floors, each excused by a row of generic/layers.txt\n", climbs
  }' "$tmp/plain" "$tmp/rows" "$tmp/symbols"; then
  exit 1
fi
