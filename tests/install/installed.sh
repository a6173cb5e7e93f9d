#!/usr/bin/env bash
# installed.sh - an installed tree as hosts and users meet it: its public
# headers compiling cleanly as C99 and as C++, a C99 host built against it
# with pkg-config and with find_package that finds the script library with
# Rux_Init from outside the prefix, an extension built from it alone
# (linking the stub library, never the core) and loaded by a host, and the
# installed shell finding its script library, encoding files and packages
# without RUX_LIBRARY, both under the prefix it was installed to and after the tree
# has been moved.  A prefix of the longest length the library can name
# serves a host as any other; a longer one is refused before anything is
# installed.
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
echo 'puts [package require saro]' >saro.rux
echo 'puts [package require Mivo]; puts [file tail $::mivo::library]' >mivo.rux
# The widget and hull-command scripts are found beside mivo.rux.
echo 'package require Mivo; mivo::widgetadaptor A {constructor {} {}}; puts [A Foo]
mivo::extendedclass E {component c; constructor {} {keepcomponentoption c -a}}; E e; puts [info procs ::mivo::builtin::createhull]' >mivowidget.rux
echo 'puts [package require saro::odbc]; puts [info object isa object saro::odbc::connection]' >odbc.rux
# The ODBC driver needs the system's driver manager, which CI has.
odbc_here=0
if [[ -n ${CI:-} ]] || compgen -G '/usr/lib/*/libodbc.so' >/dev/null; then
  odbc_here=1
fi
echo 'puts [package require saro::mysql]; puts [info object isa object saro::mysql::connection]' >mysql.rux
# The MySQL driver needs the client library, which CI has.
mysql_here=0
if [[ -n ${CI:-} ]] || compgen -G '/usr/lib/*/libmysqlclient_r.so' >/dev/null; then
  mysql_here=1
fi
echo 'puts [package require saro::postgres]; puts [info object isa object saro::postgres::connection]' >postgres.rux
# The PostgreSQL driver needs the system's libpq, which CI has.
postgres_here=0
if [[ -n ${CI:-} ]] || compgen -G '/usr/lib/*/libpq.so*' >/dev/null; then
  postgres_here=1
fi
echo 'puts [package require Dirori]; puts [thread::send [thread::create] {expr {6 * 7}}]' >dirori.rux
host_out=$'0\n0 42 1180591620717411303424\n1 expected integer but got "x"'
# The script library gives clock, the package search and max(); the
# directories the search used are those the tree reports.
host_script='list [string is wide -strict [clock seconds]] [expr {max(3, 8)}] [package require greet] [greet] [info library] [::rux::pkgconfig get scriptdir,runtime] [::rux::pkgconfig get libdir,install] $rux_pkgPath'
# host_want PREFIX: what the host prints given host_script for the tree at PREFIX.
host_want() {
  printf '%s\n0 1 8 1.0 hello %s %s %s {%s }' "$host_out" "$1/lib/rux$v" "$1/lib/rux$v" "$1/lib" "$1/lib"
}
# add_package PREFIX: installs the script package greet into the tree at PREFIX.
add_package() {
  mkdir -p "$1/lib/greet1.0"
  echo 'package ifneeded greet 1.0 [list source [file join $dir greet.rux]]' >"$1/lib/greet1.0/pkgIndex.rux"
  printf '%s\n' 'proc greet {} {return hello}' 'package provide greet 1.0' >"$1/lib/greet1.0/greet.rux"
}
v=$(echo 'puts [info ruxversion]' | "$build/bin/ruxsh")

# pkg_host NAME PREFIX [COMMAND-PREFIX ...]: builds the host with the flags
# pkg-config gives for the tree at PREFIX and runs it with host_script, or
# without a script when it runs under COMMAND-PREFIX.
pkg_host() {
  local name=$1 prefix=$2 pc
  shift 2
  if pc=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs rux 2>"$tmp/log"); then
    # The words of pkg-config's answer are meant to be split.
    # shellcheck disable=SC2086
    quietly "$name-build" "$cc" "${flags[@]}" "${strict[@]}" -o "$name" "$here/host.c" $pc || return
    if (($#)); then
      check "$name" 0 "$host_out" '' -- env LD_LIBRARY_PATH="$prefix/lib" "$@" "./$name"
    else
      check "$name" 0 "$(host_want "$prefix")" '' -- env LD_LIBRARY_PATH="$prefix/lib" "./$name" "$host_script"
    fi
  else
    echo "FAILED $name: pkg-config finds no rux"
    sed 's/^/    /' "$tmp/log"
    status=1
  fi
}

# An extension binds to the core through the package Rux.
ext_out=$'0 bound to 8.6.0\n0 42 1 {expected integer but got "x"}'

# pkg_extension NAME PREFIX: builds the extension and a host that loads it
# with the flags pkg-config gives for the tree at PREFIX and runs the host.
pkg_extension() {
  local name=$1 prefix=$2 stub host
  if stub=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs rux_stub 2>"$tmp/log") &&
    host=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs rux 2>"$tmp/log"); then
    # shellcheck disable=SC2086
    quietly "$name-build" "$cc" "${flags[@]}" "${strict[@]}" -shared -fPIC \
      -o "lib$name.so" "$here/ext.c" $stub &&
      quietly "$name-host-build" "$cc" "${flags[@]}" "${strict[@]}" -o "$name-host" \
        "$here/exthost.c" $host -ldl &&
      no_core_calls "$name-calls" "lib$name.so" &&
      check "$name" 0 "$ext_out" '' -- env LD_LIBRARY_PATH="$prefix/lib" "./$name-host" "./lib$name.so"
  else
    echo "FAILED $name: pkg-config finds no rux_stub"
    sed 's/^/    /' "$tmp/log"
    status=1
  fi
}

# headers PREFIX: each public header of the tree at PREFIX, after rux.h and
# with and without the stub library's call macros, compiles without a
# warning as C99 and as C++ under each compiler there is.
headers() {
  local include=$1/include h compiler std lang mode ok=1
  local -a compilers=("$cc -std=c99" "c++ -std=c++11" "c++ -std=c++20")
  command -v gcc >/dev/null && compilers+=("gcc -std=c99")
  command -v clang >/dev/null && compilers+=("clang -std=c99")
  command -v clang++ >/dev/null && compilers+=("clang++ -std=c++11" "clang++ -std=c++20")
  for h in "$include"/*.h; do
    for compiler in "${compilers[@]}"; do
      read -r compiler std <<<"$compiler"
      lang=c
      [[ $std == *++* ]] && lang=c++
      for mode in -UUSE_RUX_STUBS -DUSE_RUX_STUBS; do
        printf '#include <rux.h>\n#include <%s>\nint unused;\n' "${h##*/}" >"$tmp/header.c"
        if ! "$compiler" -x "$lang" "$std" -pedantic -Wall -Wextra -Werror "$mode" -fsyntax-only \
          -I"$include" "$tmp/header.c" >"$tmp/log" 2>&1; then
          echo "FAILED headers: ${h##*/} under $compiler $std $mode"
          sed 's/^/    /' "$tmp/log"
          status=1 ok=0
        fi
      done
    done
  done
  ((ok)) && echo "passed headers"
}

# The programs built against the tree are ISO C99.
strict=(-std=c99 -pedantic -Wall -Wextra -Werror)

prefix=$tmp/prefix
if quietly install cmake --install "$build" --prefix "$prefix"; then
  add_package "$prefix"
  check installed-shell 0 "$prefix/lib/rux$v 80" '' -- "$prefix/bin/ruxsh" probe.rux
  input=saro.rux check installed-saro 0 1.0.0 '' -- "$prefix/bin/ruxsh"
  no_core_calls installed-saro-calls "$prefix/lib/saro1.0.0/libsaro1.0.0.so"
  ((odbc_here)) && input=odbc.rux check installed-saro-odbc 0 $'1.0.0\n1' '' -- "$prefix/bin/ruxsh"
  no_core_calls installed-saro-odbc-calls "$prefix/lib/saroodbc1.0.0/libsaroodbc1.0.0.so"
  ((mysql_here)) && input=mysql.rux check installed-saro-mysql 0 $'1.0.0\n1' '' -- "$prefix/bin/ruxsh"
  no_core_calls installed-saro-mysql-calls "$prefix/lib/saromysql1.0.0/libsaromysql1.0.0.so"
  ((postgres_here)) && input=postgres.rux check installed-saro-postgres 0 $'1.0.0\n1' '' -- "$prefix/bin/ruxsh"
  no_core_calls installed-saro-postgres-calls "$prefix/lib/saropostgres1.0.0/libsaropostgres1.0.0.so"
  input=mivo.rux check installed-mivo 0 $'4.0.0\nmivo4.0.0' '' -- "$prefix/bin/ruxsh"
  input=mivowidget.rux check installed-mivo-widget 0 $'Foo\n::mivo::builtin::createhull' '' -- "$prefix/bin/ruxsh"
  no_core_calls installed-mivo-calls "$prefix/lib/mivo4.0.0/libmivo4.0.0.so"
  input=dirori.rux check installed-dirori 0 $'2.7.0\n42' '' -- "$prefix/bin/ruxsh"
  no_core_calls installed-dirori-calls "$prefix/lib/zedoza2.7.0/zeravevar-2.7.0.so"
  headers "$prefix"
  pkg_host pkg-config-host "$prefix"
  quietly find-package-configure cmake -S "$here" -B host-build -G Ninja \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_PREFIX_PATH="$prefix" &&
    quietly find-package-build cmake --build host-build &&
    check find-package-host 0 "$(host_want "$prefix")" '' -- host-build/host "$host_script" &&
    no_core_calls find-package-extension-calls host-build/libext.so &&
    check find-package-extension 0 "$ext_out" '' -- host-build/exthost host-build/libext.so
  pkg_extension pkg-config-extension "$prefix"

  # Moved, the tree still serves the shell, which looks beside itself, and
  # hosts and extensions, which take the prefix from where the pkg-config
  # files lie; a host not in its bin directory is told where the script
  # library went.
  mv "$prefix" "$tmp/moved"
  prefix=$tmp/moved
  check moved-shell 0 "$prefix/lib/rux$v 80" '' -- "$prefix/bin/ruxsh" probe.rux
  input=saro.rux check moved-saro 0 1.0.0 '' -- "$prefix/bin/ruxsh"
  ((odbc_here)) && input=odbc.rux check moved-saro-odbc 0 $'1.0.0\n1' '' -- "$prefix/bin/ruxsh"
  ((mysql_here)) && input=mysql.rux check moved-saro-mysql 0 $'1.0.0\n1' '' -- "$prefix/bin/ruxsh"
  ((postgres_here)) && input=postgres.rux check moved-saro-postgres 0 $'1.0.0\n1' '' -- "$prefix/bin/ruxsh"
  input=mivo.rux check moved-mivo 0 $'4.0.0\nmivo4.0.0' '' -- "$prefix/bin/ruxsh"
  input=dirori.rux check moved-dirori 0 $'2.7.0\n42' '' -- "$prefix/bin/ruxsh"
  pkg_host moved-pkg-config-host "$prefix" env RUX_LIBRARY="$prefix/lib/rux$v"
  pkg_extension moved-pkg-config-extension "$prefix"
fi

# named NAME DESTDIR PREFIX TREE NAMED: installs with PREFIX given as it
# stands, from $tmp/sub, under DESTDIR when that is not empty; the shell of
# the tree that lands at TREE reports the prefix NAMED.
mkdir -p "$tmp/sub"
printf '%s\n' 'puts "[::rux::pkgconfig get scriptdir,runtime] [::rux::pkgconfig get bindir,runtime] {$rux_pkgPath}"' >dirs.rux
named() {
  local name=$1 destdir=$2 given=$3 tree=$4 want=$5
  if quietly "$name-install" env ${destdir:+DESTDIR="$destdir"} sh -c 'cd "$1" && exec cmake --install "$2" --prefix "$3"' \
    sh "$tmp/sub" "$build" "$given"; then
    check "$name" 0 "${want%/}/lib/rux$v ${want%/}/bin {${want%/}/lib }" '' -- "$tree/bin/ruxsh" dirs.rux
  fi
}
named relative-prefix '' ../rel "$tmp/rel" "$tmp/rel"
named trailing-slash-prefix '' "$tmp/slash/" "$tmp/slash" "$tmp/slash"
named root-prefix "$tmp/root" / "$tmp/root" /

# The longest prefix the library can name, and one byte more.
long=$tmp/long
while ((${#long} < 209)); do long+=/x; done
((${#long} < 210)) && long+=y
if quietly long-install cmake --install "$build" --prefix "$long"; then
  add_package "$long"
  pkg_host long-prefix-host "$long"
fi
check too-long-install 1 '' "the prefix\\s+\\Q$long/z\\E\\s+is too long: it must fit in 210 bytes" -- \
  sh -c 'exec cmake --install "$1" --prefix "$2" >/dev/null' sh "$build" "$long/z"
if [[ -e $long/z ]]; then
  echo "FAILED too-long-install: $long/z was made"
  status=1
fi
exit $status
