/*
 * foo.c - the extension the load and unload tests attach: one source for
 * several test packages, told apart by PKG (the package name; Foo unless
 * given) and by which entry points it has.  Its init procedure provides the
 * package at 1.0.
 *
 * Built with USE_RUX_STUBS it reaches the core only through the function
 * tables.  Each attach counts in a static, which starts again at 0 whenever
 * the library is loaded afresh; the command <PKG>Count answers the count.
 * The global <PKG>Fail (or <PKG>UnloadFail) makes the init (or unload)
 * procedure fail; <PKG>InitScript (or <PKG>UnloadScript) is a script the
 * procedure runs; and the unload procedure leaves its flag in the global
 * <PKG>Unloaded.
 *   NO_SAFE_INIT      no <PKG>_SafeInit
 *   NO_UNLOAD         no <PKG>_Unload
 *   WITH_SAFE_UNLOAD  a <PKG>_SafeUnload as well
 *   DECOY             the init procedure says "decoy" instead of how it ran
 */
#include "rux.h"


#ifndef PKG
#define PKG Foo
#endif
#define PASTE2(a, b) a##b
#define PASTE(a, b) PASTE2(a, b)
#define STR2(a) #a
#define STR(a) STR2(a)
#define EXPORT __attribute__((visibility("default")))

static int attaches;

static int CountCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]) {
    (void)clientData;
    (void)objc;
    (void)objv;
    Rux_SetObjResult(interp, Rux_NewIntObj(attaches));
    return RUX_OK;
}

static int Fails(Rux_Interp *interp, const char *what) {
    if (Rux_GetVar2Ex(interp, what, NULL, RUX_GLOBAL_ONLY) == NULL) {
        return 0;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(what, -1));
    return 1;
}

/* Runs the script in the global variable, when there is one. */
static int RunScript(Rux_Interp *interp, const char *varName) {
    Rux_Obj *script = Rux_GetVar2Ex(interp, varName, NULL, RUX_GLOBAL_ONLY);
    if (script == NULL) {
        return RUX_OK;
    }
    return Rux_EvalObjEx(interp, script, RUX_EVAL_GLOBAL);
}

static int Attach(Rux_Interp *interp, const char *how) {
#ifdef USE_RUX_STUBS
    if (Rux_InitStubs(interp, "8.6", 0) == NULL) {
        return RUX_ERROR;
    }
#endif
    if (Fails(interp, STR(PKG) "Fail")) {
        return RUX_ERROR;
    }
    attaches++;
    if (RunScript(interp, STR(PKG) "InitScript") != RUX_OK) {
        return RUX_ERROR;
    }
#ifdef DECOY
    how = "decoy";
#endif
    Rux_SetVar2Ex(interp, STR(PKG) "Init", NULL, Rux_NewStringObj(how, -1), RUX_GLOBAL_ONLY);
    Rux_CreateObjCommand(interp, STR(PKG) "Count", CountCmd, NULL, NULL);
    return Rux_PkgProvideEx(interp, STR(PKG), "1.0", NULL);
}

#if !defined(NO_UNLOAD) || defined(WITH_SAFE_UNLOAD)
static int Detach(Rux_Interp *interp, int flags) {
    if (Fails(interp, STR(PKG) "UnloadFail") ||
        RunScript(interp, STR(PKG) "UnloadScript") != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetVar2Ex(interp, STR(PKG) "Unloaded", NULL, Rux_NewIntObj(flags), RUX_GLOBAL_ONLY);
    /* The command's code may leave the process with the library. */
    Rux_DeleteCommand(interp, STR(PKG) "Count");
    return RUX_OK;
}
#endif

EXPORT int PASTE(PKG, _Init)(Rux_Interp *interp) {
    return Attach(interp, "trusted");
}

#ifndef NO_SAFE_INIT
EXPORT int PASTE(PKG, _SafeInit)(Rux_Interp *interp) {
    return Attach(interp, "safe");
}
#endif

#ifndef NO_UNLOAD
EXPORT int PASTE(PKG, _Unload)(Rux_Interp *interp, int flags) {
    return Detach(interp, flags);
}
#endif

#ifdef WITH_SAFE_UNLOAD
EXPORT int PASTE(PKG, _SafeUnload)(Rux_Interp *interp, int flags) {
    return Detach(interp, flags);
}
#endif
