#!/usr/bin/env bash
# layers.sh - checks every #include of generic/ and unix/ against the floors
# of generic/layers.txt.
#
# A quoted include is found the way the compiler finds it: beside the
# including file first, then in generic/, then in unix/.  An include found
# nowhere fails too, so that a misspelt path cannot slip past the rules.
#   layers.sh SOURCE-ROOT
set -euo pipefail
root=$(cd "$1" && pwd)
rules=$root/generic/layers.txt

declare -A floorOf=() besideOf=() onlyOf=()
level=0
while read -r kind rest; do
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
