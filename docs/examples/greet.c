/* greet.c - an extension: a shared library that `load` attaches to an
 * interpreter.  Built with USE_RUX_STUBS and linked with the stub library,
 * it calls the core only through the function tables of the interpreter
 * that loads it, so it needs no particular build of the core. */
#include <rux.h>

/* greet NAME ?GREETING?: "Hello, NAME!" or "GREETING, NAME!". */
static int GreetCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]) {
    Rux_Obj *result;

    (void)clientData;
    if (objc < 2 || objc > 3) {
        Rux_WrongNumArgs(interp, 1, objv, "name ?greeting?");
        return RUX_ERROR;
    }
    result = Rux_NewStringObj(objc == 3 ? Rux_GetString(objv[2]) : "Hello", -1);
    Rux_AppendStringsToObj(result, ", ", Rux_GetString(objv[1]), "!", (char *)NULL);
    Rux_SetObjResult(interp, result);
    return RUX_OK;
}

/* The entry point: `load` calls it (or Greet_SafeInit in a safe
 * interpreter) in the interpreter the package is loaded into.  The name
 * comes from the file name libgreet1.0.so: without "lib", up to the first
 * character that is not a letter, first letter upper case. */
int Greet_Init(Rux_Interp *interp) {
    /* First of all: bind the function tables, and insist on a core that
     * has at least the calls this library was compiled against. */
    if (Rux_InitStubs(interp, "8.6", 0) == NULL) {
        return RUX_ERROR;
    }
    Rux_CreateObjCommand(interp, "greet", GreetCmd, NULL, NULL);
    return Rux_PkgProvide(interp, "greet", "1.0");
}

/* Nothing here reaches files, processes or the network, so a safe
 * interpreter may have it as well. */
int Greet_SafeInit(Rux_Interp *interp) {
    return Greet_Init(interp);
}

/* `unload` calls these; the flags say whether the library stays loaded
 * for other interpreters. */
int Greet_Unload(Rux_Interp *interp, int flags) {
    (void)flags;
    Rux_DeleteCommand(interp, "greet");
    return RUX_OK;
}

int Greet_SafeUnload(Rux_Interp *interp, int flags) {
    return Greet_Unload(interp, flags);
}
