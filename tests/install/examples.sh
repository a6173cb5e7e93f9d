#!/usr/bin/env bash
# examples.sh - the complete programs of docs/embedding.md, built against an
# installed tree as a reader would build them: each host with the flags
# pkg-config gives and again with find_package, the extension with the stub
# library alone, installed as a package under a prefix of its own and
# required by the installed shell.  Each program must print what its .out
# file holds, and the page must show that output; each block of C or Rux
# code on the page must be a piece of an example (or of rux.h), so the
# page shows the code that runs.
#   examples.sh SOURCE-DIR BUILD-DIR C-COMPILER [C-FLAG ...]
set -uo pipefail
source_dir=$(cd "$1" && pwd) build=$(cd "$2" && pwd) cc=$3
shift 3
flags=("$@")
examples=$source_dir/docs/examples
page=$source_dir/docs/embedding.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
source "$(dirname "$0")/../host/outcome.sh"
unset RUX_LIBRARY RUXLIBPATH
cd "$tmp"

hosts=(hello command linkvar events interps threads myshell)

# run_host NAME HOST-PROGRAM: runs one host as its example says; myshell is a
# shell, given a script and two arguments, which ends with status 3.
run_host() {
  local name=$1 program=$2
  if [[ $name == myshell-* ]]; then
    check "$name" 3 "$(cat "$examples/myshell.out")" '' -- "$program" "$examples/myshell.rux" one two
  else
    check "$name" 0 "$(cat "$examples/${name%%-*}.out")" '' -- "$program"
  fi
}
strict=(-std=c99 -pedantic -Wall -Wextra -Werror)

# quietly NAME COMMAND...: runs a build step, showing its output on failure.
quietly() {
  local name=$1
  shift
  if ! "$@" >"$tmp/log" 2>&1; then
    echo "FAILED $name"
    sed 's/^/    /' "$tmp/log"
    status=1
    return 1
  fi
}

# shown NAME: the page holds the output of example NAME as a block of its own.
shown() {
  local name=$1
  if awk -v want="$(cat "$examples/$name.out")" '
      /^```/ { if (inside) { if (text == want) found = 1; inside = 0 } else { inside = 1; text = ""; first = 1 }; next }
      inside { text = first ? $0 : text "\n" $0; first = 0 }
      END { exit found ? 0 : 1 }' "$page"; then
    echo "passed $name-shown"
  else
    echo "FAILED $name-shown: $page shows no block of $examples/$name.out"
    status=1
  fi
}

# quoted: every ```c and ```rux block of the page is a run of whole lines of
# one of the examples or of rux.h.
quoted() {
  if python3 - "$page" "$examples" "$source_dir/generic/rux.h" <<'EOF' >"$tmp/log" 2>&1; then
import glob, os, re, sys
page, examples, header = sys.argv[1:]
sources = [open(f).read() for f in glob.glob(os.path.join(examples, "*.[cr]*")) + [header]]
text = open(page).read()
bad = 0
for m in re.finditer(r"^```(c|rux)\n(.*?)^```$", text, re.M | re.S):
    block = m.group(2)
    if not any(("\n" + source).find("\n" + block) >= 0 for source in sources):
        line = text.count("\n", 0, m.start()) + 1
        print(f"line {line}: the {m.group(1)} block is in no example")
        bad = 1
sys.exit(bad)
EOF
    echo "passed code-quoted"
  else
    echo "FAILED code-quoted:"
    sed 's/^/    /' "$tmp/log"
    status=1
  fi
}
quoted

prefix=$tmp/prefix
if ! quietly install cmake --install "$build" --prefix "$prefix"; then
  exit 1
fi
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig

for host in "${hosts[@]}"; do
  shown "$host"
  # The words of pkg-config's answer are meant to be split.
  # shellcheck disable=SC2046
  quietly "$host-pkg-config-build" "$cc" "${flags[@]}" "${strict[@]}" -o "$host" \
    "$examples/$host.c" $(pkg-config --cflags --libs rux) -Wl,-rpath,"$prefix/lib" &&
    run_host "$host-pkg-config" "./$host"
done

shown usegreet
packages=$tmp/packages
mkdir -p "$packages/greet1.0"
# shellcheck disable=SC2046
quietly greet-pkg-config-build "$cc" "${flags[@]}" "${strict[@]}" -shared -fPIC \
  -o "$packages/greet1.0/libgreet1.0.so" "$examples/greet.c" $(pkg-config --cflags --libs rux_stub) &&
  no_core_calls greet-pkg-config-calls "$packages/greet1.0/libgreet1.0.so" &&
  cp "$examples/pkgIndex.rux" "$packages/greet1.0/" &&
  check greet-pkg-config 0 "$(cat "$examples/usegreet.out")" '' -- \
    env RUXLIBPATH="$packages" "$prefix/bin/ruxsh" "$examples/usegreet.rux"

if quietly find-package-configure cmake -S "$examples" -B examples-build -G Ninja \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]} ${strict[*]}" -DCMAKE_PREFIX_PATH="$prefix" &&
  quietly find-package-build cmake --build examples-build &&
  quietly find-package-install cmake --install examples-build --prefix "$tmp/greet-prefix"; then
  for host in "${hosts[@]}"; do
    run_host "$host-find-package" "examples-build/$host"
  done
  check greet-find-package 0 "$(cat "$examples/usegreet.out")" '' -- \
    env RUXLIBPATH="$tmp/greet-prefix/lib" "$prefix/bin/ruxsh" "$examples/usegreet.rux"
fi
exit $status
