// allocfail.cpp - runs small scripts with the allocator refusing one chosen
// allocation, for every k up to the number of allocations the script makes.
//
// Each run is a child process of its own: a refusal seen by an attempt path
// must end as an ordinary error (and the child's exit then lets the leak
// checker look), a refusal seen by a plain path reaches the panic hook,
// which ends the child with a known status.  Anything else - a signal, a
// sanitizer report, a hang - fails the test and names the script and k.
//   allocfail              every k (RUX_ALLOC_FAIL_STRIDE=n tries every n-th)
//   allocfail NAME ...     only the named scripts
//   RUX_ALLOC_FAIL_K=k allocfail NAME   that one run in this process, for a debugger
#include "rux.h"
#include "ruxInt.h"
#include "base/baseInt.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int kPanicStatus = 42;

struct Script {
    const char *name;
    const char *text;
};

// Small on purpose: the run is quadratic in a script's allocation count.
const Script kScripts[] = {
    {"lists", "set l {a b {c d} e}; lappend l f g; lset l 2 1 x; lsort [lrange $l 1 end]"},
    {"list-ops", "set l [lrepeat 5 x y]; linsert $l 3 q; lreverse [lsearch -all -inline $l x]"},
    {"dicts", "set d {a 1 b 2}; dict set d c 3; dict incr d a; dict for {k v} $d {append s $k$v}; "
              "dict keys [dict merge $d {z 9}]"},
    {"dict-nested", "dict set d x y z 1; dict lappend d w 1 2; dict update d w v {lappend v 3}; "
                    "dict get $d x y"},
    {"strings", "set s [string repeat ab 10]; string map {a xy} [string toupper $s]; "
                "string range [string reverse $s] 2 end-3"},
    {"format-scan", "scan [format {%5d %-8s %x %.3f} 42 hi 255 3.14159] {%d %s %x %f}"},
    {"string-build", "set x {}; for {set i 0} {$i < 20} {incr i} {append x $i,}; "
                     "split [string trimright $x ,] ,"},
    {"regexp", "regexp -inline {(\\w+)@(\\w+)\\.com} {mail bob@site.com now}"},
    {"regsub", "regsub -all {[aeiou]} {hello wonderful world} {<&>}"},
    {"expr", "expr {2**70 + 3 * (7 - 1) / 2.0 + [string length abc]}"},
    {"procs", "proc f {a {b 2} args} {expr {$a + $b + [llength $args]}}; f 1; f 1 5 x y"},
    {"recursion", "proc fib n {expr {$n < 2 ? $n : [fib [expr {$n-1}]] + [fib [expr {$n-2}]]}}; "
                  "fib 7"},
    {"namespaces", "namespace eval ::q {variable v 1; proc p {} {variable v; incr v}}; ::q::p; "
                   "namespace delete ::q"},
    {"errors", "catch {error boom {} {MY CODE}} m o; list $m [dict get $o -errorcode]"},
    {"traces", "proc t args {incr ::n}; set ::n 0; trace add variable ::v write t; set ::v 1; "
               "set ::v 2; trace remove variable ::v write t; set ::n"},
    {"arrays", "array set a {x 1 y 2 z 3}; incr a(x); lsort [array names a]"},
    {"coroutines", "proc gen {} {yield [info coroutine]; foreach i {1 2 3} {yield $i}}; "
                   "coroutine g gen; list [g] [g] [g]"},
    {"channels", "lassign [chan pipe] r w; puts $w hello; flush $w; gets $r line; "
                 "close $w; close $r; set line"},
    {"binary", "binary scan [binary format a3SI abc 513 7] a3SI s x y; list $s $x $y"},
    {"switch-foreach", "foreach {a b} {1 2 3 4} {switch -- $a {1 {lappend r one} default "
                       "{lappend r $b}}}; set r"},
    {"interp", "interp create c; c eval {set x 5}; set v [c eval {incr x}]; interp delete c; set v"},
    {"objects", "oo::class create C {variable n; constructor {} {set n 0}; "
                "method inc {} {incr n}}; C create o; o inc; o inc; o destroy; C destroy"},
};

[[noreturn]] void PanicExit(const char *, ...) { _exit(kPanicStatus); }

// The child: a fresh interpreter, then the counted script.  With k of 0 the
// child only counts and writes the count to the pipe.
[[noreturn]] void RunChild(const Script &script, long k, int countFd) {
    alarm(60);
    Rux_SetPanicProc(PanicExit);
    Rux_Interp *interp = Rux_CreateInterp();
    RuxAllocFailAt(k);
    Rux_EvalEx(interp, script.text, -1, RUX_EVAL_GLOBAL);
    long counted = RuxAllocFailCount();
    RuxAllocFailAt(0);
    Rux_DeleteInterp(interp);
    Rux_Finalize();
    if (countFd >= 0) {
        if (write(countFd, &counted, sizeof(counted)) != sizeof(counted)) {
            _exit(3);
        }
    }
    exit(0);
}

// 0 when the child ended in one of the two accepted ways.
int Check(const Script &script, long k, int status) {
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kPanicStatus)) {
        return 0;
    }
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "%s: k=%ld: killed by signal %d\n", script.name, k, WTERMSIG(status));
    } else {
        fprintf(stderr, "%s: k=%ld: exit status %d\n", script.name, k, WEXITSTATUS(status));
    }
    return 1;
}

long CountAllocations(const Script &script) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunChild(script, 0, fds[1]);
    }
    close(fds[1]);
    long counted = -1;
    if (read(fds[0], &counted, sizeof(counted)) != sizeof(counted)) {
        counted = -1;
    }
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: the counting run failed\n", script.name);
        return -1;
    }
    return counted;
}

} // namespace

int main(int argc, char **argv) {
    if (RuxAllocFailCount() < 0) {
        printf("allocfail: built without the allocation-failure hook; nothing run\n");
        return 0;
    }
    long stride = 1;
    if (const char *s = getenv("RUX_ALLOC_FAIL_STRIDE")) {
        stride = std::max(1L, strtol(s, nullptr, 10));
    }
    const char *only = getenv("RUX_ALLOC_FAIL_K");
    int failures = 0;
    for (const Script &script : kScripts) {
        bool wanted = argc == 1;
        for (int i = 1; i < argc; i++) {
            wanted = wanted || std::string_view(argv[i]) == script.name;
        }
        if (!wanted) {
            continue;
        }
        if (only != nullptr) {
            RunChild(script, strtol(only, nullptr, 10), -1);
        }
        long total = CountAllocations(script);
        if (total < 0) {
            failures++;
            continue;
        }
        int panics = 0;
        int runs = 0;
        int scriptFailures = 0;
        for (long k = 1; k <= total; k += stride) {
            fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                RunChild(script, k, -1);
            }
            int status;
            waitpid(pid, &status, 0);
            runs++;
            panics += WIFEXITED(status) && WEXITSTATUS(status) == kPanicStatus;
            scriptFailures += Check(script, k, status);
        }
        printf("%-16s %6ld allocations, %5d runs, %5d panics, %d failures\n", script.name, total,
               runs, panics, scriptFailures);
        failures += scriptFailures;
    }
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
