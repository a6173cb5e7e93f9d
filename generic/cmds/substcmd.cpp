// substcmd.cpp - the subst command and the reader of its options.
//
// The command only reads its words: the substitution itself is the compiled
// form of the text, which Rux_NRSubstObj schedules, so a command substitution
// inside it runs on the callback stack like any other evaluation.
#include "ruxInt.h"

namespace {

constexpr const char *substOptions[] = {"-nobackslashes", "-nocommands", "-novariables",
                                        nullptr};
enum SubstOption { SUBST_NOBACKSLASHES, SUBST_NOCOMMANDS, SUBST_NOVARIABLES };

} // namespace

extern "C" {

int RuxSubstOptions(Rux_Interp *interp, int numOpts, Rux_Obj *const opts[], int *flagPtr) {
    int flags = RUX_SUBST_ALL;
    for (int i = 0; i < numOpts; i++) {
        int optionIndex;
        if (Rux_GetIndexFromObj(interp, opts[i], substOptions, "switch", 0, &optionIndex) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        switch (optionIndex) {
        case SUBST_NOBACKSLASHES:
            flags &= ~RUX_SUBST_BACKSLASHES;
            break;
        case SUBST_NOCOMMANDS:
            flags &= ~RUX_SUBST_COMMANDS;
            break;
        case SUBST_NOVARIABLES:
            flags &= ~RUX_SUBST_VARIABLES;
            break;
        default:
            Rux_Panic("Rux_SubstObjCmd: bad option index to SubstOptions");
        }
    }
    *flagPtr = flags;
    return RUX_OK;
}

int RuxNRSubstObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?-nobackslashes? ?-nocommands? ?-novariables? string");
        return RUX_ERROR;
    }
    int flags;
    if (RuxSubstOptions(interp, objc - 2, objv + 1, &flags) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_NRSubstObj(interp, objv[objc - 1], flags);
}

RUX_NR_OBJ_PROC(Rux_SubstObjCmd, RuxNRSubstObjCmd)

} // extern "C"
