#!/usr/bin/env bash
# installed.sh - an installed tree as hosts and users meet it: a C host built
# against it with pkg-config and with find_package, and the installed shell
# finding its script library and encoding files without RUX_LIBRARY, both
# under the prefix it was installed to and after the tree has been moved.
#   installed.sh BUILD-DIR C-COMPILER [C-FLAG ...]
set -uo pipefail
build=$(cd "$1" && pwd) cc=$2
shift 2
flags=("$@")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
source "$here/../host/outcome.sh"
unset RUX_LIBRARY
cd "$tmp"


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

printf '%s\n' 'binary scan [encoding convertto cp1252 \u20ac] H* hex' \
  'puts "[info library] $hex"' >probe.rux
host_out=$'0 42 1180591620717411303424\n1 expected integer but got "x"'
v=$(echo 'puts [info ruxversion]' | "$build/bin/ruxsh")

# pkg_host NAME PREFIX: builds the host with the flags pkg-config gives for
# the tree at PREFIX and runs it.
pkg_host() {
  local name=$1 prefix=$2 pc
  if pc=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs rux 2>"$tmp/log"); then
    # The words of pkg-config's answer are meant to be split.
    # shellcheck disable=SC2086
    quietly "$name-build" "$cc" "${flags[@]}" -Wall -Wextra -Werror -o "$name" "$here/host.c" $pc &&
      check "$name" 0 "$host_out" '' -- env LD_LIBRARY_PATH="$prefix/lib" "./$name"
  else
    echo "FAILED $name: pkg-config finds no rux"
    sed 's/^/    /' "$tmp/log"
    status=1
  fi
}

prefix=$tmp/prefix
if quietly install cmake --install "$build" --prefix "$prefix"; then
  check installed-shell 0 "$prefix/lib/rux$v 80" '' -- "$prefix/bin/ruxsh" probe.rux
  pkg_host pkg-config-host "$prefix"
  quietly find-package-configure cmake -S "$here" -B host-build -G Ninja \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_PREFIX_PATH="$prefix" &&
    quietly find-package-build cmake --build host-build &&
    check find-package-host 0 "$host_out" '' -- host-build/host

  # Nothing in the tree names the prefix it was installed to.
  mv "$prefix" "$tmp/moved"
  prefix=$tmp/moved
  check moved-shell 0 "$prefix/lib/rux$v 80" '' -- "$prefix/bin/ruxsh" probe.rux
  pkg_host moved-pkg-config-host "$prefix"
fi
exit $status
