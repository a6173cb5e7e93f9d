/* interps.c - several interpreters: two that know nothing of each other, a
 * safe child that reaches its parent only through an alias, a limit on
 * what a child may run, and deleting interpreters. */
#include <rux.h>

#include <stdio.h>

static void Run(Rux_Interp *interp, const char *who, const char *script) {
    int code = Rux_Eval(interp, script);
    printf("%s: %s => %s%s\n", who, script, code == RUX_OK ? "" : "error: ",
           Rux_GetStringResult(interp));
}

int main(int argc, char **argv) {
    Rux_Interp *first, *second, *child;

    (void)argc;
    Rux_FindExecutable(argv[0]);

    /* Independent interpreters share nothing but the process. */
    first = Rux_CreateInterp();
    second = Rux_CreateInterp();
    Run(first, "first", "set colour blue");
    Run(second, "second", "info exists colour");

    /* A safe child has no commands that reach files, processes or the
     * network; the parent lends it what it may use. */
    child = Rux_CreateSlave(first, "sandbox", 1);
    Run(child, "sandbox", "open /etc/passwd");
    Run(first, "first", "proc lookup {name} {return \"$name is [set ::$name]\"}");
    Rux_CreateAlias(child, "ask", first, "lookup", 0, NULL);
    Run(child, "sandbox", "ask colour");
    Run(first, "first", "sandbox eval {set x 5; expr {$x * $x}}");

    /* A command limit: the child may run so many commands, then fails,
     * and the parent goes on. */
    Rux_LimitSetCommands(child, Rux_LimitGetCommands(child) + 1000);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_COMMANDS);
    Run(child, "sandbox", "while 1 {incr n}");
    Run(first, "first", "interp limit sandbox commands -value {}; sandbox eval {expr {$n > 900}}");

    /* Deleting the parent deletes its children.  A holder keeps the record
     * readable until it lets go. */
    Rux_Preserve(child);
    Rux_DeleteInterp(first);
    printf("child deleted with its parent: %d\n", Rux_InterpDeleted(child));
    Rux_Release(child);
    Rux_DeleteInterp(second);
    Rux_Finalize();
    return 0;
}
