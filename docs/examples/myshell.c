/* myshell.c - a shell of one's own: the shell's whole main loop, with an
 * init procedure that gives every interpreter the script library and one
 * command more.  Run with a script file, it runs that; without one, it
 * reads commands from standard input as ruxsh does. */
#include <rux.h>

/* square N: N times N. */
static int SquareCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                     Rux_Obj *const objv[]) {
    Rux_WideInt n;
    (void)clientData;
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "n");
        return RUX_ERROR;
    }
    if (Rux_GetWideIntFromObj(interp, objv[1], &n) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewWideIntObj(n * n));
    return RUX_OK;
}

static int AppInit(Rux_Interp *interp) {
    if (Rux_Init(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_CreateObjCommand(interp, "square", SquareCmd, NULL, NULL);
    /* The file an interactive session sources first. */
    Rux_SetVar(interp, "rux_rcFileName", "~/.myshellrc", RUX_GLOBAL_ONLY);
    return RUX_OK;
}

int main(int argc, char **argv) {
    Rux_Main(argc, argv, AppInit);
}
