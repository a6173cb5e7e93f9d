#!/usr/bin/env bash
# manpages.sh - the manual pages of an installed tree: they lie in the
# directory the installed library names as its docdir, man opens the
# shell's page and the page of string from there, and every page the build
# made is installed.  Without lowdown or man it says so and is skipped.
#   manpages.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
if ! grep -q '^RUX_LOWDOWN:FILEPATH=/' "$build/CMakeCache.txt"; then
  echo "lowdown is not installed: no manual pages are made (tools/setup installs it)"
  exit 77
fi
if ! command -v man >/dev/null; then
  echo "man is not installed: the manual pages cannot be opened (tools/setup installs man-db)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
status=0
unset RUX_LIBRARY
prefix=$tmp/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/log" 2>&1; then
  echo "FAILED install"
  sed 's/^/    /' "$tmp/log"
  exit 1
fi
docdir=$(echo 'puts [::rux::pkgconfig get docdir,install]' | "$prefix/bin/ruxsh")
if [[ $docdir != "$prefix/man" ]]; then
  echo "FAILED docdir: the library names $docdir, not $prefix/man"
  status=1
fi

# opens NAME SECTION TEXT [PAGE]: man shows the page PAGE (NAME(SECTION)
# unless given) for NAME in SECTION from docdir, and TEXT is in it.
opens() {
  local name=$1 section=$2 text=$3 page=${4:-$1($2)} out
  out=$(MANPAGER=cat MANWIDTH=80 man -M "$docdir" "$section" "$name" 2>&1)
  if [[ $? -ne 0 || $out != *"$page"* || $out != *"$text"* ]]; then
    echo "FAILED man $section $name: wanted the page $page holding \"$text\""
    printf '%s\n' "$out" | head -20 | sed 's/^/    /'
    status=1
  else
    echo "passed man $section $name"
  fi
}
opens ruxsh 1 'Synopsis'
if [[ -f $src/docs/commands/string.md ]]; then
  opens string n 'string length'
else
  echo "docs/commands/string.md is not written yet: its page is not checked"
fi
# The C interface opens under the name of a public function.
if [[ -f $src/docs/c-api.md ]]; then
  opens Rux_CreateInterp 3 'Rux_CreateInterp' 'rux(3)'
fi

# The pages cmake/manpages.cmake makes of the pages of docs/.
made=$(
  cd "$src/docs"
  [[ -f ruxsh.md ]] && echo ./man1/ruxsh.1
  [[ -f c-api.md ]] && echo ./man3/rux.3
  [[ -f embedding.md ]] && echo ./man3/rux-embedding.3
  [[ -f saro-c-api.md ]] && echo ./man3/saro.3
  [[ -f mivo-c-api.md ]] && echo ./man3/mivo.3
  [[ -f language.md ]] && echo ./mann/rux.n
  for page in commands/*.md; do
    [[ -f $page ]] && echo "./mann/$(basename "$page" .md).n"
  done | sort
)
made=$(printf '%s\n' "$made" | sort)
installed=$(cd "$docdir" && find . -type f | sort)
missing=$(comm -23 <(printf '%s\n' "$made") <(printf '%s\n' "$installed"))
if [[ -n $missing ]]; then
  echo "FAILED installed pages: missing"
  printf '%s\n' "$missing" | sed 's/^/    /'
  status=1
fi
# Every other page installed stands for one of those, by one .so line.
while read -r page; do
  target=$(sed -n 's/^\.so //p' "$docdir/$page")
  if [[ $(wc -l <"$docdir/$page") -ne 1 || -z $target ]] ||
     ! grep -qx -- "./$target" <<<"$made"; then
    echo "FAILED installed page $page: neither made from docs/ nor standing for a page that is"
    status=1
  fi
done < <(comm -13 <(printf '%s\n' "$made") <(printf '%s\n' "$installed"))
exit $status
