#!/usr/bin/env bash
# shell.sh - the shell as a user meets it: script files and their arguments,
# exit status and error output, the rc file, prompts at a terminal, a missing
# script library, and an installed copy finding its own library.
#   shell.sh RUXSH BUILD-DIR
set -uo pipefail
ruxsh=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
source "$(dirname "$0")/../host/outcome.sh"
export HOME=$tmp/home
mkdir -p "$HOME"

# check (from outcome.sh) takes standard input from $input.
input=/dev/null

cd "$tmp"
echo 'error boom' >boom.rux
echo 'puts ok' >ok.rux
echo 'puts [list $argv0 $argc $argv]' >args.rux
check script-error 1 '' '^boom\n    while executing\n"error boom"\n    \(file "boom\.rux" line 1\)\n$' -- "$ruxsh" boom.rux
check script-ok 0 ok '' -- "$ruxsh" ok.rux
check script-args 0 'args.rux 2 {a b}' '' -- "$ruxsh" args.rux a b
check encoding-args 0 'args.rux 2 {a b}' '' -- "$ruxsh" -encoding utf-8 args.rux a b
echo 'puts [list $argv0 $argc $argv]' >cmd.txt
input=cmd.txt
check option-is-no-script 0 "$ruxsh 1 -x" '' -- "$ruxsh" -x
check short-encoding-form 0 "$ruxsh 2 {-encoding utf-8}" '' -- "$ruxsh" -encoding utf-8
check encoding-form-needs-a-script 0 "$ruxsh 3 {-encoding utf-8 -x}" '' -- "$ruxsh" -encoding utf-8 -x
# The script is read in the encoding named before it, not the system's.
printf 'puts [string length "\xc3\xa9"]\n' >latin1.rux
input=/dev/null
check encoding-reads-the-script 0 2 '' -- env LC_ALL=C.UTF-8 "$ruxsh" -encoding iso8859-1 latin1.rux
check system-encoding-reads-the-script 0 1 '' -- env LC_ALL=C.UTF-8 "$ruxsh" latin1.rux
# The zlib build configuration answers in the first interpreter, made
# before the script library and its encoding files are found, as in a child.
cat >zlibcfg.rux <<'END'
package require zlib
set v [::zlib::pkgconfig get zlibVersion]
puts [list [::zlib::pkgconfig list] [regexp {^[0-9]+\.[0-9]+} $v] \
    [catch {::zlib::pkgconfig get nosuch} m] $m $::errorCode]
set child [interp create]
puts [expr {[$child eval {::zlib::pkgconfig get zlibVersion}] eq $v}]
puts [$child eval {list [::zlib::pkgconfig list] [catch {::zlib::pkgconfig get nosuch} m] $m $::errorCode}]
END
# The packages of the build's lib load as from an installation.
echo 'puts [package require saro]' >saro.txt
input=saro.txt
check package-saro 0 1.0.0 '' -- env -u RUX_LIBRARY -u RUXLIBPATH "$ruxsh"
echo 'puts [package require Mivo]; puts [file tail $::mivo::library]' >mivo.txt
input=mivo.txt
check package-mivo 0 $'4.0.0\nmivo4.0.0' '' -- env -u RUX_LIBRARY -u RUXLIBPATH "$ruxsh"
# With MIVO_USE_OLD_RESOLVERS=0 a class namespace has no resolvers of the
# class's members: a method's bare name of a common is an ordinary variable.
cat >mivo-resolvers.txt <<'END'
package require Mivo
::mivo::class P {private common c 5; method get {} {return $c}}
P p
puts [set ::mivo::internal::variables::P::c]
puts [list [catch {p get} m] $m]
END
input=mivo-resolvers.txt
check mivo-old-resolvers 0 $'5\n0 5' '' -- env -u RUX_LIBRARY -u RUXLIBPATH "$ruxsh"
check mivo-no-old-resolvers 0 $'5\n1 {can\'t read "c": no such variable}' '' -- \
  env -u RUX_LIBRARY -u RUXLIBPATH MIVO_USE_OLD_RESOLVERS=0 "$ruxsh"
echo 'puts [package require Dirori]; puts [thread::send [thread::create] {expr {6 * 7}}]' >dirori.txt
input=dirori.txt
check package-dirori 0 $'2.7.0\n42' '' -- env -u RUX_LIBRARY -u RUXLIBPATH "$ruxsh"
input=/dev/null
check zlib-configuration-each-interpreter 0 \
  $'zlibVersion 1 1 {key not known} {RUX LOOKUP CONFIG nosuch}\n1\nzlibVersion 1 {key not known} {RUX LOOKUP CONFIG nosuch}' '' \
  -- env -u RUX_LIBRARY "$ruxsh" zlibcfg.rux

# The shell ends through exit, so a script's own exit command runs.
printf 'rename exit realExit\nproc exit {code} {puts "exit $code"; realExit 7}\nputs done\n' >ownexit.rux
check own-exit-runs-at-the-end 7 $'done\nexit 0' '' -- "$ruxsh" ownexit.rux

# Loops at the top level of a script file: the file's commands run one at a
# time, and what a loop's body sees of its place, what an error records and
# what traces and redefinitions do are the same however the loop is run.
input=/dev/null
cat >frames.rux <<'END'
proc show {f} {
    list [dict get $f type] [dict get $f line] [dict get $f cmd] \
        [expr {[dict get $f file] eq [file normalize [info script]]}]
}
set depth [info frame]
for {set i 0} {$i < 2} {incr i} {
    set f0 [show [info frame 0]]; set f1 [show [info frame -1]]
    set d [expr {[info frame] - $depth}]
}
puts [list for $f0 $f1 $d]
set i 0
while {$i < 1} {
    incr i
    puts [list while [show [info frame 0]] [show [info frame -1]] [expr {[info frame] - $depth}]]
}
foreach a {x y} b {1} {set f0 [show [info frame 0]]
    set f1 [show [info frame -1]]}
puts [list foreach $f0 $f1]
for {set i 0} {$i < 1} {incr i} {
    foreach a {1} {
        puts [list nested [show [info frame 0]] [show [info frame -1]]]
    }
}
for {set i 0} {[set t [dict get [info frame 0] type]] ne "" && $i < 1} {incr i} {}
puts [list test $t]
END
check toplevel-loop-frames 0 "for {source 7 {info frame 0} 1} {source 6 {for {set i 0} {\$i < 2} {incr i} {
    set f0 [show [info frame 0]]; set f1 [show [info frame -1]]
    set d [expr {[info frame] - \$depth}]
}} 1} 1
while {source 14 {info frame 0} 1} {source 12 {while {\$i < 1} {
    incr i
    puts [list while [show [info frame 0]] [show [info frame -1]] [expr {[info frame] - \$depth}]]
}} 1} 1
foreach {source 16 {info frame 0} 1} {source 16 {foreach a {x y} b {1} {set f0 [show [info frame 0]]
    set f1 [show [info frame -1]]}} 1}
nested {source 21 {info frame 0} 1} {source 20 {foreach a {1} {
        puts [list nested [show [info frame 0]] [show [info frame -1]]]
    }} 1}
test eval" '' -- "$ruxsh" frames.rux

# Traces on a global the loop uses, and on the loop command, see every
# access; a command redefined in mid-loop takes effect at its next call,
# and one renamed away is missed at once.
cat >traced.rux <<'END'
set log {}
set s 0
trace add variable s write {apply {{n1 n2 op} {lappend ::log w$::s}}}
for {set i 0} {$i < 3} {incr i} {incr s $i}
trace remove variable s write {apply {{n1 n2 op} {lappend ::log w$::s}}}
puts $log
set calls 0
for {set i 0} {$i < 10} {incr i} {
    if {$i == 2} {
        rename incr realIncr
        proc incr {name} {upvar 1 $name v; realIncr ::calls; set v 100}
    }
}
rename incr {}; rename realIncr incr
puts [list $i $calls]
set l {}
foreach a {1 2 3} {
    lappend l $a
    if {$a == 2} {
        rename lappend realLappend
        proc lappend {name args} {upvar 1 $name v; append v <$args>}
    }
}
rename lappend {}; rename realLappend lappend
puts $l
set i 0
while {$i < 3} {
    incr i
    if {$i == 2} {rename puts realPuts; proc puts {args} {realPuts "own $args"}}
    puts $i
}
rename puts {}; rename realPuts puts
trace add execution for enter {apply {{cmd op} {puts "enter [string length $cmd]"}}}
for {set i 0} {$i < 2} {incr i} {}
trace remove execution for enter {apply {{cmd op} {puts "enter [string length $cmd]"}}}
rename for realFor
proc for {args} {puts "own for [llength $args]"}
for {set i 0} {$i < 2} {incr i} {puts never}
rename for {}; rename realFor for
set r {}
for {set i 0} {$i < 5} {incr i} {
    if {$i == 1} continue
    if {$i == 3} break
    lappend r $i
}
foreach a {1 2 3} {if {$a == 2} continue; lappend r f$a}
set i 0
while 1 {if {[incr i] > 2} break; lappend r w$i}
puts $r
set c [info cmdcount]
for {set i 0} {$i < 3} {incr i} {set y $i}
lappend counts [expr {[info cmdcount] - $c}]
for {} {$i < 5} {incr i} {}
lappend counts [expr {[info cmdcount] - $c}]
while {$i < 7} {incr i}
lappend counts [expr {[info cmdcount] - $c}]
puts $counts
END
check toplevel-loop-traces 0 $'w0 w1 w3\n100 1\n1 2<3>\n1\nown 2\nown 3\nenter 34\nown for 4\n0 2 f1 f3 w1 w2\n12 19 26' '' -- "$ruxsh" traced.rux

# Globals a top-level loop reads and writes by name: shared values keep
# theirs, text and machine-integer bounds are respected, links, unsets,
# variables that are gone but still referenced, traces, namespace code,
# names made at run time and arrays behave as when each command runs alone.
cat >loopvars.rux <<'END'
set r {}
set s 0; set t $s
for {set i 0} {$i < 3} {incr i} {incr s $i; incr t}
lappend r $s $t
set a [expr {40 + 2}]; set b $a
for {set i 0} {$i < 2} {incr i} {incr a}
lappend r $a $b
set h 0x10
for {set i 0} {$i < 2} {incr i} {incr h}
lappend r $h
set big 9223372036854775806
for {set i 0} {$i < 3} {incr i} {incr big}
lappend r $big
set neg -9223372036854775807
for {set i 0} {$i < 3} {incr i} {incr neg -1}
lappend r $neg
set w 0
upvar 0 w alias
for {set i 0} {$i < 3} {incr i} {incr alias 2; set last $alias}
lappend r $w $last
set u 1
for {set i 0} {$i < 4} {incr i} {
    if {$i == 2} {unset u; set u 10}
    incr u
}
lappend r $u
set v 5
for {set i 0} {$i < 4} {incr i} {
    if {$i == 1} {unset v}
    incr v
}
lappend r $v
set log {}
set tr 0
trace add variable tr read {apply {{n1 n2 op} {lappend ::log r}}}
trace add variable tr write {apply {{n1 n2 op} {lappend ::log w$::tr}}}
for {set i 0} {$i < 2} {incr i} {incr tr; set tr [expr {$tr * 10}]}
lappend r $tr $log
namespace eval ns {variable s 100}
set s 0
for {set i 0} {$i < 3} {incr i} {
    incr s
    namespace eval ns {incr s; set x $s}
    set x $s
}
lappend r $s $ns::s $x $ns::x
array set arr {k 1}
set c [catch {for {set i 0} {$i < 1} {incr i} {incr arr}} m]
lappend r $c $m
set c [catch {for {set i 0} {$i < 1} {incr i} {set arr 5}} m]
lappend r $c $m
set str abc
set c [catch {for {set i 0} {$i < 1} {incr i} {incr str}} m]
lappend r $c $m $::errorInfo
set i 0
while {$i < 3} {set same $i; set same $same; incr i}
lappend r $same
set gone 1
for {set i 0} {$i < 3} {incr i} {
    if {$i == 1} {unset gone; upvar 0 other gone}
    set gone $i
}
lappend r $gone $other
set p 0
set c [catch {for {set i 0} {$i < 3} {incr i} {if {$i == 1} {array set p {}}; incr p}} m]
lappend r $c $m
set q 1
upvar 0 q qq
set c [catch {for {set i 0} {$i < 2} {incr i} {set y $q; if {$i == 0} {unset q}}} m]
lappend r $c $m $y [info exists qq]
set q 7
for {set i 0} {$i < 1} {incr i} {set y $qq}
lappend r $y
set c [catch {for {set i 0} {$i < 1} {incr i} {set y $arr}} m]
lappend r $c $m
set tot 0
for {set i 0} {$i < 3} {incr i} {incr tot [set [string range xs 1 end]]}
lappend r $tot
set rd 4; set reads 0
trace add variable rd read {apply {{args} {incr ::reads}}}
for {set i 0} {$i < 3} {incr i} {set y $rd}
lappend r $reads
array set A {k 1}
set log {}
trace add variable A write {apply {{n1 n2 op} {lappend ::log w$n1/$n2}}}
upvar 0 A(k) e
for {set i 0} {$i < 2} {incr i} {set e $i; incr e; incr e 2; set y $e}
lappend r $A(k) [llength $log]
puts [join $r \n]
proc inproc {} {
    set l 0; set name l
    for {set i 0} {$i < 3} {incr i} {incr $name; incr $name $i; set $name [set $name]}
    return $l
}
puts [inproc]
END
check toplevel-loop-variables 0 $'3\n3\n44\n42\n18\n9223372036854775809\n-9223372036854775810\n6\n6\n12\n3\n110\nr w1 r w10 r w11 r w110 r\n3\n103\n3\n103\n1\ncan\'t set "arr": variable is array\n1\ncan\'t set "arr": variable is array\n1\nexpected integer but got "abc"\nexpected integer but got "abc"\n    while executing\n"incr str"\n    ("for" body line 1)\n    invoked from within\n"for {set i 0} {$i < 1} {incr i} {incr str}"\n2\n2\n2\n1\ncan\'t array set "p": variable isn\'t array\n1\ncan\'t read "q": no such variable\n1\n0\n7\n1\ncan\'t read "arr": variable is array\n9\n3\n4\n0\n6' '' -- "$ruxsh" loopvars.rux

# What a top-level loop's body sees of its frame and of the globals it
# names: the frame stays the global one to every command that lists or
# reaches variables, names bound, unbound and re-bound mid-loop, traces,
# arrays, loop variables that do not exist yet, and error information.
cat >loopscope.rux <<'END'
set r {}
proc p1 {} {return [list [info level] [uplevel 1 {info exists z}]]}
set z 1
for {set i 0} {$i < 1} {incr i} {
    set fresh 1
    lappend r [info level] [expr {"fresh" in [info vars]}] [expr {"fresh" in [info globals]}] [info locals] [p1]
    lappend r [uplevel #0 {info exists fresh}] [uplevel 0 {set fresh}]
}
foreach x {a} {
    lappend r [info level] [expr {"x" in [info vars]}] [info locals]
    upvar #0 x y
    set y b
    lappend r $x
    global x
    lappend r $x
}
lappend r $x [info exists y]
unset y
set log {}
set k 0
trace add variable k {read write unset} {apply {{n1 n2 op} {lappend ::log $op}}}
for {set i 0} {$i < 2} {incr i} {incr k; if {$i == 0} {unset k; set k 5}}
lappend r $k $log
unset k
lappend r [info exists k]
set log {}
trace add variable arr array {apply {{n1 n2 op} {lappend ::log $op}}}
for {set i 0} {$i < 2} {incr i} {array set arr [list k$i $i]; lappend r [array size arr]}
lappend r $log
set c [catch {for {set i 0} {$i < 1} {incr i} {lappend r $nosuch}} m]
lappend r $c $m
set c [catch {foreach x {1} {lappend r $nosuch}} m]
lappend r $c $m
unset -nocomplain x
set c [catch {foreach x {} {}; set x} m]
lappend r $c $m
set c [catch {foreach x {1 2} {if {$x == 1} {unset x}}; set x} m]
lappend r $c $m
set c [catch {foreach x {1 2} {if {$x == 1} {array set x {}}}} m]
lappend r $c $m
unset x
set g1 1; set g2 2
for {set i 0} {$i < 3} {incr i} {
    if {$i == 1} {unset g1; upvar 0 g2 g1}
    lappend r $g1
    set g1 x$i
}
lappend r $g1 $g2
namespace eval nsx {variable v 10}
set v 0
for {set i 0} {$i < 2} {incr i} {
    namespace eval nsx {incr v}
    incr v 2
    if {$i == 0} {namespace eval nsx {upvar #0 v w}}
}
lappend r $v $nsx::v [info exists nsx::w]
for {set i 0} {$i < 2} {incr i} {variable vv $i}
lappend r $vv
foreach e {1 2} {lappend ll $e; lappend r [info exists ll]}
lappend r $ll
unset ll
set c [catch {for {set i 0} {$i < 1} {incr i} {set env(RUX_T3_NONE)}} m]
lappend r $c $m
set sum 0
foreach {a b} {1 2 3 4 5} {incr sum $a; if {$b ne ""} {incr sum $b}}
lappend r $sum $a [expr {$b eq ""}]
set lst {1 2 3}
foreach q $lst {lappend lst $q}
lappend r $lst
set n 0
foreach q {1 2 3} {incr n [uplevel 0 [list set q]]; lappend r [info frame]}
lappend r $n
proc reader {} {upvar 1 q qq; return $qq}
foreach q {7} {lappend r [reader]}
set c [catch {
    foreach q {1 2} {
        set w $q
        error boom$q
    }
} m opts]
lappend r $c $m [dict get $opts -errorline] [dict get $opts -errorstack] $w
set c [catch {
    for {set i 0} {$i < 3} {incr i} {
        if {$i == 2} {set q [expr {1/0}]}
    }
} m opts]
lappend r $c $m [dict get $opts -errorline] $::errorInfo
puts [join $r \n]
END
check toplevel-loop-scope 0 $'0\n1\n1\n\n1 1\n1\n1\n0\n1\n\nb\nb\nb\n1\n6\nread write unset\n0\n1\n2\narray array\n1\ncan\'t read "nosuch": no such variable\n1\ncan\'t read "nosuch": no such variable\n1\ncan\'t read "x": no such variable\n0\n2\n1\ncan\'t array set "x": variable isn\'t array\n1\n2\nx1\nx2\nx2\n4\n12\n1\n1\n1\n1\n1 2\n1\ncan\'t read "env(RUX_T3_NONE)": no such variable\n15\n5\n1\n1 2 3 1 2 3\n2\n2\n2\n6\n7\n1\nboom1\n2\nINNER {returnStk boom1}\n1\n1\ndivide by zero\n2\ndivide by zero\n    invoked from within\n"expr {1/0}"\n    invoked from within\n"if {$i == 2} {set q [expr {1/0}]}"\n    ("for" body line 2)\n    invoked from within\n"for {set i 0} {$i < 3} {incr i} {\n        if {$i == 2} {set q [expr {1/0}]}\n    }"' '' -- "$ruxsh" loopscope.rux

# Names a top-level loop uses while other code at the global level binds
# them: a file sourced from the body with loops of its own, a procedure
# re-linking a name through uplevel, event handlers, eval, and names made,
# linked or unset mid-loop; a name only tried in the loop is not left behind.
cat >loopinner.rux <<'END'
for {set j 0} {$j < 2} {incr j} {incr s; lappend seen $j}
END
cat >loopbind.rux <<'END'
set r {}
set s 0; set seen {}
for {set i 0} {$i < 2} {incr i} {source loopinner.rux; incr s 10}
lappend r $s $seen $i $j
proc rebind {} {uplevel #0 {unset b1; upvar 0 b2 b1}}
set b1 1; set b2 2
for {set i 0} {$i < 2} {incr i} {if {$i == 1} rebind; incr b1}
lappend r $b1 $b2
set e 0
for {set i 0} {$i < 3} {incr i} {after 0 {incr e 100}; update; incr e}
lappend r $e
proc locs {} {uplevel #0 {info locals}}
foreach x {1} {lappend r [locs] [uplevel #0 {info level}]}
for {set i 0} {$i < 1} {incr i} {catch {set neverMade}}
lappend r [info vars neverMade] [info exists neverMade] [array exists neverMade]
upvar 0 s neverMade
lappend r $neverMade
unset neverMade
set log {}
set t 1
for {set i 0} {$i < 3} {incr i} {
    if {$i == 1} {unset t; set t 0; trace add variable t write {apply {{a b c} {lappend ::log w$::t}}}}
    incr t
}
lappend r $t $log
set ev 0
for {set i 0} {$i < 3} {incr i} {eval {incr ev}; uplevel 0 {incr ev}}
lappend r $ev
namespace eval ns {variable v 5}
for {set i 0} {$i < 2} {incr i} {if {$i == 0} {upvar #0 ns::v nv}; incr nv}
lappend r $ns::v
for {set i 0} {$i < 2} {incr i} {if {$i == 0} {array set fresharr {a 1}}; incr fresharr(a)}
lappend r $fresharr(a)
set cnt 0
foreach w {1 2 3} {if {$w == 2} {unset w}; incr cnt}
lappend r $cnt $w
set c [catch {foreach env {1} {}} m]
lappend r $c $m
set c [catch {foreach ::fq {1 2} {}} m]
lappend r $c $m $fq
set c [catch {foreach arrel(k) {1 2} {}} m]
lappend r $c $m $arrel(k)
puts [join $r \n]
END
check toplevel-loop-bindings 0 $'24\n0 1 0 1\n2\n2\n3\n3\n303\n\n0\n\n0\n0\n24\n2\nw1 w2\n6\n7\n3\n3\n3\n1\ncan\'t set "env": variable is array\n0\n\n2\n0\n\n2' '' -- "$ruxsh" loopbind.rux

# A global that a top-level loop unsets, or has not made yet, is gone for
# every look-up until it is set again: namespace code finds its own
# variable, and a read fails as a look-up of a name that does not exist.
cat >loopunbound.rux <<'END'
set r {}
set q 1
for {set i 0} {$i < 1} {incr i} {
    unset q
    catch {set q} m o
    lappend r $m [dict get $o -errorcode]
    namespace eval ns1 {set q 5}
}
lappend r [info exists q] [info exists ns1::q]
for {set i 0} {$i < 2} {incr i} {
    if {$i == 1} {namespace eval ns2 {set later 5}}
    set later $i
}
lappend r $later [info exists ns2::later]
set str abc
set q 1
for {set i 0} {$i < 1} {incr i} {
    lappend r [catch {set y $notyet} m o] $m [dict get $o -errorcode] [dict get $o -errorstack]
    set notyet 1
    lappend r [catch {incr str} m o] [dict get $o -errorcode] [dict get $o -errorstack]
    unset q
    lappend r [catch {set y $q} m o] $m [dict get $o -errorcode] [dict get $o -errorstack]
    lappend r [catch {incr q} m o] $m [info exists q]
}
set log {}
set l {1 2}
trace add variable l read {apply {{a b c} {lappend ::log [info frame]}}}
foreach x $l {lappend r $x}
lappend r $log
puts [join $r \n]
END
check toplevel-loop-unbound 0 $'can\'t read "q": no such variable\nRUX LOOKUP VARNAME q\n0\n1\n1\n0\n1\ncan\'t read "notyet": no such variable\nRUX LOOKUP VARNAME notyet\nINNER loadStk\n1\nRUX VALUE NUMBER\nINNER incrScalarStkImm\n1\ncan\'t read "q": no such variable\nRUX LOOKUP VARNAME q\nINNER loadStk\n0\n1\n1\n1\n2\n2' '' -- "$ruxsh" loopunbound.rux

# A top-level foreach takes the list words the evaluator substituted, read
# once; globals a top-level loop addresses are unset, made arrays, replaced
# by a procedure and re-made while it runs, and errors in its body report
# the instructions and codes the commands run alone report.
cat >loopslots.rux <<'END'
set r {}
set l {1 2 3}
set log {}
trace add variable l read {apply {{a b c} {lappend ::log r}}}
foreach x $l y [lreverse $l] {lappend r $x$y}
foreach {a b} $l {lappend r $a/$b}
foreach ::fq $l {lappend r $::fq}
lappend r [llength $log] $x $y $a [expr {$b eq ""}]
array set arr {k 1}
set str abc
for {set i 0} {$i < 1} {incr i} {
    lappend r [catch {lappend arr 1} m o] $m [dict get $o -errorstack]
    lappend r [catch {set arr 1} m o] [dict get $o -errorstack]
    lappend r [catch {incr str $i} m o] [dict get $o -errorstack]
    lappend r [catch {set y $arr} m o] [dict get $o -errorcode] [dict get $o -errorstack]
}
array set el {a 1 b 2}
set k 0
for {set i 0} {$i < 3} {incr i} {
    unset -nocomplain el([lindex {a b c} $i])
    if {$i == 1} {unset k; array set k {x 1}}
    if {$i == 2} {unset k; set k 5}
    lappend r [array size el] [array exists k]
}
lappend r $k
proc again {} {uplevel #0 {unset g; set g 100}}
set g 0
foreach v [list 1 2 3] {incr g; if {$v == 2} again; lappend gs $g}
lappend r $gs
set log {}
trace add variable tl {read write} {apply {{a b c} {lappend ::log $c}}}
set tl {}
for {set i 0} {$i < 2} {incr i} {lappend tl $i}
lappend r $log $tl
set x 3; set s 10; set t $s
for {set i 0} {$i < 2} {incr i} {incr s $x; incr x $x}
lappend r $s $t $x
set big 9223372036854775806; set one 1
for {set i 0} {$i < 2} {incr i} {incr big $one}
lappend r $big
set log {}
set w 0
trace add variable w write {apply {{a b c} {lappend ::log w$::w}}}
foreach v [list 1 2] {incr w $v}
lappend r $w $log
puts [join $r \n]
END
check toplevel-loop-slots 0 $'13\n22\n31\n1/2\n3/\n1\n2\n3\n4\n3\n1\n3\n1\n1\ncan\'t set "arr": variable is array\nINNER {invokeStk1 lappend arr 1}\n1\nINNER storeScalarStk\n1\nINNER incrScalarStk\n1\nRUX READ VARNAME\nINNER loadStk\n1\n0\n0\n1\n0\n0\n5\n1 100 101\nwrite read write read write\n0 1\n19\n10\n12\n9223372036854775808\n3\nw1 w3' '' -- "$ruxsh" loopslots.rux

# A file whose top-level loop fails ends with status 1; its own exit shows
# the error information, which names the lines of the loop's body.
printf '%s\n' 'proc exit {code} {puts $::errorInfo; puts [info errorstack]; puts $::errorCode}' >exitshow.rux
{ cat exitshow.rux; cat <<'END'
set y 0
for {set i 0} {$i < 2} {incr i} {
    set y 2
    error "boom $i"
}
END
} >toplevel-for-body-error.rux
want=$(cat <<'END'
boom 0
    while executing
"error "boom $i""
    ("for" body line 3)
    invoked from within
"for {set i 0} {$i < 2} {incr i} {
    set y 2
    error "boom $i"
}"
    (file "toplevel-for-body-error.rux" line 3)
INNER {returnStk {boom 0}}
NONE
END
)
check toplevel-for-body-error 1 "$want" '^boom\ 0\n' -- "$ruxsh" toplevel-for-body-error.rux
{ cat exitshow.rux; cat <<'END'
set i 0
while {$i < 1} {
  incr i
    nosuchcommand a b
}
END
} >toplevel-while-body-error.rux
want=$(cat <<'END'
invalid command name "nosuchcommand"
    while executing
"nosuchcommand a b"
    ("while" body line 3)
    invoked from within
"while {$i < 1} {
  incr i
    nosuchcommand a b
}"
    (file "toplevel-while-body-error.rux" line 3)
INNER {invokeStk1 nosuchcommand a b}
RUX LOOKUP COMMAND nosuchcommand
END
)
check toplevel-while-body-error 1 "$want" '^invalid\ command\ name\ "nosuchcommand"\n' -- "$ruxsh" toplevel-while-body-error.rux
{ cat exitshow.rux; cat <<'END'
foreach a {1 2} {set y 1
    expr {1/0}}
END
} >toplevel-foreach-body-error.rux
want=$(cat <<'END'
divide by zero
    invoked from within
"expr {1/0}"
    ("foreach" body line 2)
    invoked from within
"foreach a {1 2} {set y 1
    expr {1/0}}"
    (file "toplevel-foreach-body-error.rux" line 2)
INNER {syntax {divide by zero} {-code 1 -level 0 -errorcode {ARITH DIVZERO {divide by zero}} -errorinfo {divide by zero} -errorline 1}}
ARITH DIVZERO {divide by zero}
END
)
check toplevel-foreach-body-error 1 "$want" '^divide\ by\ zero\n' -- "$ruxsh" toplevel-foreach-body-error.rux
{ cat exitshow.rux; cat <<'END'
set l {1 2}
foreach v [lrange $l \
    0 end] {set y $v
    if {$v == 2} {error late$v}}
END
} >toplevel-foreach-list-word-error.rux
want=$(cat <<'END'
late2
    while executing
"error late$v"
    invoked from within
"if {$v == 2} {error late$v}"
    ("foreach" body line 2)
    invoked from within
"foreach v [lrange $l \
    0 end] {set y $v
    if {$v == 2} {error late$v}}"
    (file "toplevel-foreach-list-word-error.rux" line 3)
INNER {returnStk late2}
NONE
END
)
check toplevel-foreach-list-word-error 1 "$want" '^late2\n' -- "$ruxsh" toplevel-foreach-list-word-error.rux
{ cat exitshow.rux; cat <<'END'
array set arr {k 1}
set l {1 2}
foreach arr $l {}
END
} >toplevel-foreach-variable-error.rux
want=$(cat <<'END'
can't set "arr": variable is array
    (setting foreach loop variable "arr")
    invoked from within
"foreach arr $l {}"
    (file "toplevel-foreach-variable-error.rux" line 4)
INNER {foreach arr $l {}}
RUX WRITE VARNAME
END
)
check toplevel-foreach-variable-error 1 "$want" '^can'\''t\ set\ "arr":\ variable\ is\ array\n' -- "$ruxsh" toplevel-foreach-variable-error.rux
{ cat exitshow.rux; cat <<'END'
for {set i 0} {$i < 2} {incr i; error nx} {
    set y 2
}
END
} >toplevel-for-next-error.rux
want=$(cat <<'END'
nx
    while executing
"error nx"
    ("for" loop-end command)
    invoked from within
"for {set i 0} {$i < 2} {incr i; error nx} {
    set y 2
}"
    (file "toplevel-for-next-error.rux" line 2)
INNER {returnStk nx}
NONE
END
)
check toplevel-for-next-error 1 "$want" '^nx\n' -- "$ruxsh" toplevel-for-next-error.rux
{ cat exitshow.rux; cat <<'END'
for {set i 0} {[error tst]} {incr i} {
    set y 2
}
END
} >toplevel-for-test-error.rux
want=$(cat <<'END'
tst
    while executing
"error tst"
    invoked from within
"for {set i 0} {[error tst]} {incr i} {
    set y 2
}"
    (file "toplevel-for-test-error.rux" line 2)
INNER {returnStk tst}
NONE
END
)
check toplevel-for-test-error 1 "$want" '^tst\n' -- "$ruxsh" toplevel-for-test-error.rux
{ cat exitshow.rux; cat <<'END'
for {set i 0} {"x$i"} {incr i} {}
END
} >toplevel-for-test-not-boolean.rux
want=$(cat <<'END'
expected boolean value but got "x0"
    while executing
"for {set i 0} {"x$i"} {incr i} {}"
    (file "toplevel-for-test-not-boolean.rux" line 2)
INNER {for {set i 0} {"x$i"} {incr i} {}}
RUX VALUE NUMBER
END
)
check toplevel-for-test-not-boolean 1 "$want" '^expected\ boolean\ value\ but\ got\ "x0"\n' -- "$ruxsh" toplevel-for-test-not-boolean.rux
{ cat exitshow.rux; cat <<'END'
set n abc; set i 0
while {$i + $n} {incr i}
END
} >toplevel-while-test-not-numeric.rux
want=$(cat <<'END'
can't use non-numeric string as operand of "+"
    while executing
"while {$i + $n} {incr i}"
    (file "toplevel-while-test-not-numeric.rux" line 3)
INNER {add 0 abc}
ARITH DOMAIN {non-numeric string}
END
)
check toplevel-while-test-not-numeric 1 "$want" '^can'\''t\ use\ non\-numeric\ string\ as\ operand\ of\ "\+"\n' -- "$ruxsh" toplevel-while-test-not-numeric.rux
{ cat exitshow.rux; cat <<'END'
for {set i 0} {$i < 1} {incr i} {
    set x $nosuch
}
END
} >toplevel-for-unset-variable.rux
want=$(cat <<'END'
can't read "nosuch": no such variable
    while executing
"set x $nosuch"
    ("for" body line 2)
    invoked from within
"for {set i 0} {$i < 1} {incr i} {
    set x $nosuch
}"
    (file "toplevel-for-unset-variable.rux" line 2)
INNER loadStk
RUX LOOKUP VARNAME nosuch
END
)
check toplevel-for-unset-variable 1 "$want" '^can'\''t\ read\ "nosuch":\ no\ such\ variable\n' -- "$ruxsh" toplevel-for-unset-variable.rux
{ cat exitshow.rux; cat <<'END'
for {error init} {1} {} {}
END
} >toplevel-for-init-error.rux
want=$(cat <<'END'
init
    while executing
"error init"
    ("for" initial command)
    invoked from within
"for {error init} {1} {} {}"
    (file "toplevel-for-init-error.rux" line 2)
INNER {returnStk init}
NONE
END
)
check toplevel-for-init-error 1 "$want" '^init\n' -- "$ruxsh" toplevel-for-init-error.rux
{ cat exitshow.rux; cat <<'END'
for {set i 0} {$i < 2} {incr i} {
    while 1 {
        foreach a {1} {
           error deep
        }
    }
}
END
} >toplevel-nested-loop-error.rux
want=$(cat <<'END'
deep
    while executing
"error deep"
    ("foreach" body line 2)
    invoked from within
"foreach a {1} {
           error deep
        }"
    ("while" body line 2)
    invoked from within
"while 1 {
        foreach a {1} {
           error deep
        }
    }"
    ("for" body line 2)
    invoked from within
"for {set i 0} {$i < 2} {incr i} {
    while 1 {
        foreach a {1} {
           error deep
        }
    }
}"
    (file "toplevel-nested-loop-error.rux" line 2)
INNER {returnStk deep}
NONE
END
)
check toplevel-nested-loop-error 1 "$want" '^deep\n' -- "$ruxsh" toplevel-nested-loop-error.rux
{ cat exitshow.rux; cat <<'END'
set i 0
while {$i < 3} {incr i; return -code error -errorcode {MY CODE} "oops $i"}
END
} >toplevel-loop-return-error.rux
want=$(cat <<'END'
oops 1
    while executing
"while {$i < 3} {incr i; return -code error -errorcode {MY CODE} "oops $i"}"
    (file "toplevel-loop-return-error.rux" line 3)
INNER {while {$i < 3} {incr i; return -code error -errorcode {MY CODE} "oops $i"}}
MY CODE
END
)
check toplevel-loop-return-error 1 "$want" '^oops\ 1\n' -- "$ruxsh" toplevel-loop-return-error.rux
{ cat exitshow.rux; cat <<'END'
for {set i 0} {$i < 3} {incr i; break} {}
break
END
} >toplevel-break-outside-loop.rux
want=$(cat <<'END'
invoked "break" outside of a loop
    while executing
"break"
    (file "toplevel-break-outside-loop.rux" line 3)
INNER break
RUX UNEXPECTED_RESULT_CODE 3
END
)
check toplevel-break-outside-loop 1 "$want" '^invoked\ "break"\ outside\ of\ a\ loop\n' -- "$ruxsh" toplevel-break-outside-loop.rux
{ cat exitshow.rux; cat <<'END'
for {set i 0} {$i < 2 && "x"} {incr i} {}
END
} >toplevel-for-test-operand-not-boolean.rux
want=$(cat <<'END'
expected boolean value but got "x"
    while executing
"for {set i 0} {$i < 2 && "x"} {incr i} {}"
    (file "toplevel-for-test-operand-not-boolean.rux" line 2)
INNER jumpFalse1
RUX VALUE NUMBER
END
)
check toplevel-for-test-operand-not-boolean 1 "$want" '^expected\ boolean\ value\ but\ got\ "x"\n' -- "$ruxsh" toplevel-for-test-operand-not-boolean.rux
# A return at the top level ends the file, from within a loop too.
printf 'for {set i 0} {$i < 5} {incr i} {\n    if {$i == 2} return\n    puts $i\n}\nputs after\n' >toplevelreturn.rux
check toplevel-loop-return 0 $'0\n1' '' -- "$ruxsh" toplevelreturn.rux
input=cmd.txt

# The rc file is read before typed commands, never for a script file.
echo 'puts rc' >"$HOME/.ruxshrc"
echo 'puts hi' >hi.txt
input=hi.txt
check rc-file-then-input 0 $'rc\nhi' '' -- "$ruxsh"
input=/dev/null
check rc-file-not-for-scripts 0 ok '' -- "$ruxsh" ok.rux
# An error in the rc file is reported and the commands still run.
printf 'puts before\nerror rcbad\n' >"$HOME/.ruxshrc"
input=hi.txt
check rc-file-error 0 $'before\nhi' '^rcbad\n$' -- "$ruxsh"
input=/dev/null
rm "$HOME/.ruxshrc"

# Without a terminal, results are not shown but errors are.
printf 'set a 5\nerror bad\nputs $a\n' >piped.txt
input=piped.txt
check piped-results 0 5 '^bad\n$' -- "$ruxsh"

# Each typed command is handed to ::history first.
printf 'proc ::history {args} {incr ::n}\nset a 1\nputs $::n\n' >history.txt
input=history.txt
check history-counts 0 2 '' -- "$ruxsh"
# An empty ::history taking only args is never called, so an execution
# trace on it never fires.
printf 'proc ::history args {}\ntrace add execution ::history enter {incr ::fired ;#}\nset fired 0\nset a 1\nputs $fired\n' >history.txt
check history-noop-not-called 0 0 '' -- "$ruxsh"
# With the trace, the same procedure with a body is called once a command.
printf 'proc ::history args {return}\ntrace add execution ::history enter {incr ::fired ;#}\nset fired 0\nset a 1\nputs $fired\n' >history.txt
check history-traced-when-called 0 2 '' -- "$ruxsh"

# The library's history: the latest event is the command being run, so
# redo and event without an event take the one before it, numbers of 0 and
# below count back from it, and a redo is recorded as the command it ran.
history_check() {
  local name=$1 want_out=$2 want_err=$3
  printf "$4" >history.txt
  check "$name" 0 "$want_out" "$want_err" -- "$ruxsh"
}
input=history.txt
history_check history-redo-the-one-before 3 '' 'set x 1\nincr x\nhistory redo\nputs $x\n'
history_check history-redo-twice 4 '' 'set x 1\nincr x\nhistory redo\nhistory redo\nputs $x\n'
history_check history-event-the-one-before 'set a 1' '' 'set a 1\nputs [history event]\n'
history_check history-event-numbers-and-text '{set a 1} {set a 1} {set b 2} {set b 2} 1' '' \
  'set a 1\nset b 2\nputs [list [history event 1] [history event -2] [history event -1] [history event se] [string match {puts *} [history event 0]]]\n'
history_check history-redo-by-number $'a\na' '' 'puts a\nset b 2\nhistory redo 1\n'
history_check history-redo-itself '' '^event "0" is already being redone\n$' 'history redo 0\n'
history_check history-event-errors '' \
  '^event "-1" is too far in the past\nno event matches "zz"\n$' 'history event\nhistory event zz\n'
input=/dev/null

# rux_interactive is 0 for a script and for piped input, and is linked to
# the shell's terminal flag: setting it switches prompts and results on,
# unsetting it brings it back at once, and a non-boolean is refused.
echo 'puts $rux_interactive' >interactive.rux
input=/dev/null
check interactive-script 0 0 '' -- "$ruxsh" interactive.rux
printf 'puts $rux_interactive\nset rux_interactive yes\nputs $rux_interactive\nset rux_interactive 0\nunset rux_interactive\nputs $rux_interactive\nset rux_interactive maybe\n' >interactive.txt
input=interactive.txt
check interactive-piped-linked 0 $'0\nyes\n% yes\n% 0' '^can.t set "rux_interactive": variable must have boolean value\n$' -- "$ruxsh"
input=/dev/null

# A shell with no library anywhere still runs what needs none.
mkdir -p lost/bin lost/lib
cp "$ruxsh" lost/bin/ruxsh
cp -P "$build"/lib/librux8.6.so* lost/lib/
echo 'puts [expr {1+2}]' >sum.txt
input=sum.txt
version=$(echo 'puts [info ruxversion]/[info patchlevel]' | "$ruxsh")
v=${version%/*} p=${version#*/}
scriptdir=$(echo 'puts [::rux::pkgconfig get scriptdir,runtime]' | "$ruxsh")
dirs="$tmp/nowhere $scriptdir $tmp/lost/lib/rux$v $tmp/lib/rux$v $tmp/lost/library $tmp/library"
dirs+=" $tmp/rux$p/library $(dirname "$tmp")/rux$p/library"
want="^application-specific initialization failed: Can't find a usable init.rux in the following directories: \n    \Q$dirs\E\n\n\n\nThis probably means that Rux wasn't installed properly.\n\n$"
check missing-library 0 3 "$want" -- env RUX_LIBRARY="$tmp/nowhere" "$tmp/lost/bin/ruxsh"
# A RUX_LIBRARY of another version adds this version's directory beside it;
# one of this version adds nothing, and an empty one is not searched.
rest=${dirs#"$tmp/nowhere "}
for case in "old:$tmp/other/rux8.5:$tmp/other/rux8.5 $tmp/other/rux$v $rest" \
        "same:$tmp/other/rux$v:$tmp/other/rux$v $rest" "empty::$rest"; do
  IFS=: read -r name libdir tried <<<"$case"
  want="^application-specific initialization failed: Can't find a usable init.rux in the following directories: \n    \Q$tried\E\n\n\n\nThis probably means that Rux wasn't installed properly.\n\n$"
  check "missing-library-$name" 0 3 "$want" -- env RUX_LIBRARY="$libdir" "$tmp/lost/bin/ruxsh"
done
input=/dev/null

# at_terminal TEXT: the shell under a pseudo-terminal with TEXT (printf
# escapes) typed at it; what the terminal showed is left in $tmp/tty.
at_terminal() {
  printf '%b' "$1" >typed.txt
  script -qec "$ruxsh" /dev/null <typed.txt >"$tmp/tty" 2>&1
}
# tty_verdict NAME STATUS: reports a terminal check by the status of its test.
tty_verdict() {
  if [[ $2 -eq 0 ]]; then
    echo "passed $1"
  else
    echo "FAILED $1: $(cat -v "$tmp/tty")"
    status=1
  fi
}
# At a terminal: a prompt before each command but not before a continuation
# line, and a failing prompt script reports its error and falls back.
if command -v script >/dev/null; then
  at_terminal 'puts [expr {1 +\n2}]\nexit\n'
  prompts=$(grep -o '% ' "$tmp/tty" | wc -l)
  # A terminal's standard output ends lines with CR LF, which the terminal's
  # own output processing may turn into CR CR LF.
  [[ $prompts -eq 2 ]] && grep -Pq '(^|% )3\r+$' "$tmp/tty"
  tty_verdict terminal-prompts $?
  at_terminal 'puts "i=$rux_interactive"\nexit\n'
  grep -Pq 'i=1\r+$' "$tmp/tty"
  tty_verdict interactive-terminal $?
  at_terminal 'set rux_prompt1 {error noprompt}\nexit\n'
  grep -Pzq '\nnoprompt\r+\n% $' "$tmp/tty"
  tty_verdict failing-prompt $?
  # The failing prompt's error information names it.
  at_terminal 'set rux_prompt1 {error noprompt}\nputs [string match {*(script that generates prompt)} $errorInfo]\nexit\n'
  grep -Pq '(^|% )1\r+$' "$tmp/tty"
  tty_verdict failing-prompt-error-information $?
  # A continuation line gets the rux_prompt2 prompt when there is one.
  at_terminal 'set rux_prompt2 {puts -nonewline "more> "}\nputs [expr {1 +\n2}]\nexit\n'
  grep -Pq '(^|% )more> 3\r+$' "$tmp/tty"
  tty_verdict continuation-prompt $?
  # A script at a terminal is no interactive use.
  script -qec "$ruxsh interactive.rux" /dev/null </dev/null >"$tmp/tty" 2>&1
  grep -Pq '^0\r*$' "$tmp/tty"
  tty_verdict interactive-script-at-a-terminal $?
fi

# An installed shell finds the installed library.
if cmake --install "$build" --prefix "$tmp/prefix" >/dev/null; then
  echo 'puts [info library]' >lib.txt
  input=lib.txt
  check installed-library 0 "$tmp/prefix/lib/rux$v" '' -- "$tmp/prefix/bin/ruxsh"
else
  echo "FAILED install"
  status=1
fi
exit $status
