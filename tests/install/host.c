/* host.c - a C program embedding the core library from an installed tree:
 * the script library found by Rux_Init wherever the tree was installed, a
 * command of its own called from a script, and an error it raises.  Its
 * first line is the outcome of Rux_Init; a script given as its argument
 * runs after it. */
#include <rux.h>

#include <stdio.h>

static int DoubleCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                     Rux_Obj *const objv[]) {
    Rux_WideInt value;
    (void)clientData;
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "n");
        return RUX_ERROR;
    }
    if (Rux_GetWideIntFromObj(interp, objv[1], &value) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewWideIntObj(2 * value));
    return RUX_OK;
}

int main(int argc, char **argv) {
    Rux_Interp *interp;
    int code;
    Rux_FindExecutable(argv[0]);
    interp = Rux_CreateInterp();
    code = Rux_Init(interp);
    if (code == RUX_OK) {
        printf("%d\n", code);
    } else {
        printf("%d %s\n", code, Rux_GetStringResult(interp));
    }
    Rux_CreateObjCommand(interp, "double", DoubleCmd, NULL, NULL);
    code = Rux_Eval(interp, "list [double [expr {3 * 7}]] [expr {2**70}]");
    printf("%d %s\n", code, Rux_GetStringResult(interp));
    code = Rux_Eval(interp, "double x");
    printf("%d %s\n", code, Rux_GetStringResult(interp));
    if (argc > 1) {
        code = Rux_Eval(interp, argv[1]);
        printf("%d %s\n", code, Rux_GetStringResult(interp));
    }
    Rux_DeleteInterp(interp);
    Rux_Finalize();
    return 0;
}
