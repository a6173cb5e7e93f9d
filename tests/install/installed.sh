#!/usr/bin/env bash
# installed.sh - an installed tree as hosts and users meet it: a C host built
# against it with pkg-config and with find_package, an extension built from
# it alone (linking the stub library, never the core) and loaded by a host,
# and the installed shell finding its script library and encoding files
# without RUX_LIBRARY, both under the prefix it was installed to and after
# the tree has been moved.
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

# An extension binds to the core through the package Rux.
ext_out=$'0 bound to 8.6.0\n0 42 1 {expected integer but got "x"}'

# no_core_calls NAME LIBRARY: the extension calls no function of the core by
# its name.
no_core_calls() {
  local name=$1 library=$2 calls
  calls=$(nm -D --undefined-only "$library" | awk '{print $NF}' | grep -E '^_*[Rr]ux' || true)
  if [[ -n $calls ]]; then
    echo "FAILED $name: the extension calls the core by name:"
    sed 's/^/    /' <<<"$calls"
    status=1
  else
    echo "passed $name"
  fi
}

# pkg_extension NAME PREFIX: builds the extension and a host that loads it
# with the flags pkg-config gives for the tree at PREFIX and runs the host.
pkg_extension() {
  local name=$1 prefix=$2 stub host
  if stub=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs rux_stub 2>"$tmp/log") &&
    host=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs rux 2>"$tmp/log"); then
    # shellcheck disable=SC2086
    quietly "$name-build" "$cc" "${flags[@]}" -Wall -Wextra -Werror -shared -fPIC \
      -o "lib$name.so" "$here/ext.c" $stub &&
      quietly "$name-host-build" "$cc" "${flags[@]}" -Wall -Wextra -Werror -o "$name-host" \
        "$here/exthost.c" $host -ldl &&
      no_core_calls "$name-calls" "lib$name.so" &&
      check "$name" 0 "$ext_out" '' -- env LD_LIBRARY_PATH="$prefix/lib" "./$name-host" "./lib$name.so"
  else
    echo "FAILED $name: pkg-config finds no rux_stub"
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
    check find-package-host 0 "$host_out" '' -- host-build/host &&
    no_core_calls find-package-extension-calls host-build/libext.so &&
    check find-package-extension 0 "$ext_out" '' -- host-build/exthost host-build/libext.so
  pkg_extension pkg-config-extension "$prefix"

  # Nothing in the tree names the prefix it was installed to.
  mv "$prefix" "$tmp/moved"
  prefix=$tmp/moved
  check moved-shell 0 "$prefix/lib/rux$v 80" '' -- "$prefix/bin/ruxsh" probe.rux
  pkg_host moved-pkg-config-host "$prefix"
  pkg_extension moved-pkg-config-extension "$prefix"
fi
exit $status
