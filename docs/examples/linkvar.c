/* linkvar.c - C variables that scripts read and write as variables. */
#include <rux.h>

#include <stdio.h>
#include <string.h>

static int width = 80;
static double ratio = 1.5;
static char *title = NULL; /* allocated with Rux_Alloc, as the link needs */
static int version = 3;

static void Run(Rux_Interp *interp, const char *script) {
    int code = Rux_Eval(interp, script);
    printf("%s => %s%s\n", script, code == RUX_OK ? "" : "error: ",
           Rux_GetStringResult(interp));
}

int main(int argc, char **argv) {
    Rux_Interp *interp;

    (void)argc;
    Rux_FindExecutable(argv[0]);
    interp = Rux_CreateInterp();
    title = Rux_Alloc(6);
    strcpy(title, "draft");

    Rux_LinkVar(interp, "width", (char *)&width, RUX_LINKTYPE_INT);
    Rux_LinkVar(interp, "ratio", (char *)&ratio, RUX_LINKTYPE_DOUBLE);
    Rux_LinkVar(interp, "title", (char *)&title, RUX_LINKTYPE_STRING);
    Rux_LinkVar(interp, "version", (char *)&version,
                RUX_LINKTYPE_INT | RUX_LINKTYPE_READ_ONLY);

    /* Scripts see the C values... */
    Run(interp, "list $width $ratio $title $version");
    /* ...and their writes land in the C variables, converted. */
    Run(interp, "set width 132; set ratio 2; set title final");
    printf("in C: width %d, ratio %g, title %s\n", width, ratio, title);
    /* A value of the wrong type, or a read-only variable, is refused. */
    Run(interp, "set width wide");
    Run(interp, "set version 4");
    printf("in C: width %d, version %d\n", width, version);

    /* A change in C shows at the next read; the variable's write traces
     * run only when the interpreter is told of it. */
    Run(interp, "set writes 0; trace add variable width write {apply {args {incr ::writes}}}");
    width = 40;
    Run(interp, "list $width $writes");
    Rux_UpdateLinkedVar(interp, "width");
    Run(interp, "list $width $writes");

    /* Unlinked, the variable keeps its last value and C its own. */
    Rux_UnlinkVar(interp, "width");
    width = 1;
    Run(interp, "set width");

    Rux_DeleteInterp(interp);
    Rux_Free(title);
    Rux_Finalize();
    return 0;
}
