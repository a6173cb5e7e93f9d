#!/usr/bin/env bash
# aftershell.sh - the README's install command right after its shell
# command, on a fresh copy of the sources: tools/ruxsh builds all that
# "cmake --install build --prefix DIR" takes, the packages included, and
# the tree installed serves the shell and extensions.  The copy builds unoptimised, which is
# all the sequence needs and several times faster.
#   aftershell.sh SOURCE-DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
source "$source_dir/tests/host/outcome.sh"
unset RUX_LIBRARY

# Build directories in the sources stay behind.
src=$tmp/src
mkdir "$src"
for entry in "$source_dir"/* "$source_dir"/.ci; do
  [[ -e $entry/CMakeCache.txt ]] || cp -a "$entry" "$src/"
done

printf '%s\n' 'puts [info library]' >"$tmp/probe.rux"
export CMAKE_BUILD_TYPE=None CMAKE_BUILD_PARALLEL_LEVEL=4
check shell 0 "$src/build/lib/rux8.6" "Linking CXX executable bin/ruxsh" -- "$src/tools/ruxsh" "$tmp/probe.rux"
check shell-up-to-date 0 "$src/build/lib/rux8.6" '' -- "$src/tools/ruxsh" "$tmp/probe.rux"
printf '%s\n' 'puts [package require saro]' >"$tmp/saro.rux"
check shell-package 0 1.0.0 '' -- "$src/tools/ruxsh" "$tmp/saro.rux"

prefix=$tmp/prefix
cd "$src"
if cmake --install build --prefix "$prefix" >"$tmp/log" 2>&1; then
  echo "passed install"
else
  echo "FAILED install"
  sed 's/^/    /' "$tmp/log"
  status=1
fi
cd "$tmp"
missing=""
for file in bin/ruxsh lib/librux8.6.so lib/librux_stub.a lib/rux8.6/init.rux include/rux.h \
  include/ruxStubMacros.h lib/pkgconfig/rux_stub.pc lib/cmake/Rux/RuxConfig.cmake \
  lib/saro1.0.0/libsaro1.0.0.so lib/saro1.0.0/pkgIndex.rux lib/mivo4.0.0/libmivo4.0.0.so \
  lib/mivo4.0.0/pkgIndex.rux lib/mivo4.0.0/mivo.rux lib/saro1.0.0/saro.rux \
  lib/saroodbc1.0.0/libsaroodbc1.0.0.so lib/saroodbc1.0.0/pkgIndex.rux lib/saroodbc1.0.0/saroodbc.rux \
  lib/saropostgres1.0.0/libsaropostgres1.0.0.so lib/saropostgres1.0.0/pkgIndex.rux \
  lib/saropostgres1.0.0/saropostgres.rux; do
  [[ -e $prefix/$file ]] || missing+=" $file"
done
if [[ -n $missing ]]; then
  echo "FAILED installed-files: missing$missing"
  status=1
else
  echo "passed installed-files"
fi
printf '%s\n' 'puts "[info library] [::rux::pkgconfig get scriptdir,runtime]"' >"$tmp/dirs.rux"
check installed-shell 0 "$prefix/lib/rux8.6 $prefix/lib/rux8.6" '' -- "$prefix/bin/ruxsh" "$tmp/dirs.rux"
exit $status
