#!/usr/bin/env bash
# unavailable.sh - the commands the README lists as not yet available answer
# so, with any arguments, and every command that answers so is listed.
#   unavailable.sh RUXSH README
set -uo pipefail
ruxsh=$(realpath "$1") readme=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp
cd "$tmp"

# The names are the quoted words of the README's sentence that lists them.
# Once everything is built the README lists none, and then no command may
# answer that it is not yet available.
perl -0ne 'print $1 if /whatever its arguments:\s*(.*?)\.\s*\n/s' "$readme" |
  { grep -o '`[^`]*`' || true; } | tr -d '`' >listed

cat >check.rux <<'EOF_RUX'
set f [open [lindex $argv 0]]
set listed [split [string trim [read $f]] \n]
close $f
set failures 0
proc verdict {name got want} {
    if {$got eq $want} {
        puts "passed $name"
    } else {
        puts "FAILED $name: got \[$got\], want \[$want\]"
        incr ::failures
    }
}
foreach name $listed {
    set want [list 1 "$name: not yet available" [list RUX UNAVAILABLE [lindex $name 0]]]
    foreach extra {{} {a b c}} {
        set code [catch {{*}$name {*}$extra} msg opts]
        verdict "$name $extra" [list $code $msg [dict get $opts -errorcode]] $want
    }
}

# Every command of every namespace, called without arguments (exit aside),
# that answers it is not yet available is one of the listed.
set names {}
foreach name $listed {
    lappend names [string trimleft $name :]
}
set namespaces [list ::]
set unlisted {}
while {[llength $namespaces]} {
    set namespaces [lassign $namespaces ns]
    lappend namespaces {*}[namespace children $ns]
    foreach cmd [info commands [string trimright $ns :]::*] {
        if {$cmd ne "::exit" && [catch {$cmd} msg] &&
                [regexp {^(.*): not yet available$} $msg -> who] &&
                [string trimleft $who :] ni $names} {
            lappend unlisted $cmd
        }
    }
}
verdict all-listed [lsort $unlisted] {}
exit [expr {$failures != 0}]
EOF_RUX
timeout 60 "$ruxsh" check.rux listed
