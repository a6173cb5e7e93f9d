/* ext.c - an extension built against an installed tree alone: it links the
 * stub library, not the core, and reaches the core only through the
 * function tables of the interpreter that loads it. */
#include <rux.h>

static int TwiceCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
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

int Ext_Init(Rux_Interp *interp) {
    const char *version = Rux_InitStubs(interp, "8.6", 0);
    if (version == NULL) {
        return RUX_ERROR;
    }
    Rux_CreateObjCommand(interp, "twice", TwiceCmd, NULL, NULL);
    Rux_SetObjResult(interp, Rux_ObjPrintf("bound to %s", version));
    return RUX_OK;
}
