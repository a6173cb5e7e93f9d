// eventcmds.cpp - vwait and update, the commands that run the event loop
// from a script.
#include "ruxInt.h"

namespace {

// Writes and unsets of the variable both land here and count alike. clientData is the address of
// `done` in the waiting command's frame, so the trace must not outlive that call.
char *VwaitVarProc(Rux_ClientData clientData, Rux_Interp *, const char *, const char *, int) {
    *static_cast<int *>(clientData) = 1;
    return nullptr;
}

// Cancellation and resource limits end a wait; 1 with the message left.
int Interrupted(Rux_Interp *interp) {
    if (Rux_Canceled(interp, RUX_LEAVE_ERR_MSG) == RUX_ERROR) {
        return 1;
    }
    if (Rux_LimitExceeded(interp)) {
        Rux_ResetResult(interp);
        Rux_SetObjResult(interp, Rux_NewStringObj("limit exceeded", -1));
        return 1;
    }
    return 0;
}

} // namespace

extern "C" {

int Rux_VwaitObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "name");
        return RUX_ERROR;
    }
    const char *nameString = Rux_GetString(objv[1]);
    int done = 0;
    // Shared by the trace and untrace calls so that both name the same trace. A nested wait on the
    // same variable has its own `done`, which tells the two traces apart.
    constexpr int kTraceFlags = RUX_GLOBAL_ONLY | RUX_VTRACE_WRITE | RUX_VTRACE_UNSET;
    if (Rux_TraceVar(interp, nameString, kTraceFlags, VwaitVarProc, &done) != RUX_OK) {
        return RUX_ERROR;
    }
    int foundEvent = 1;
    while (!done && foundEvent) {
        // Without RUX_DONT_WAIT this step may block. It returns 0 when the notifier's wait reports
        // a negative result, which ends the loop as "would wait forever".
        foundEvent = Rux_DoOneEvent(RUX_ALL_EVENTS);
        if (Interrupted(interp)) {
            break;
        }
    }
    Rux_UntraceVar(interp, nameString, kTraceFlags, VwaitVarProc, &done);

    if (!foundEvent) {
        Rux_ResetResult(interp);
        return RuxRaise(interp,
                        {"can't wait for variable \"", nameString, "\": would wait forever"},
                        {"RUX", "EVENT", "NO_SOURCES"});
    }
    // Interrupted before the variable was touched: the check's message.
    if (!done) {
        return RUX_ERROR;
    }
    // Event handlers run during the wait may have left a result of their own.
    Rux_ResetResult(interp);
    return RUX_OK;
}

int Rux_UpdateObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The enum follows the table's order, since the index found is cast to it: "idletasks" is 0,
    // OPT_IDLETASKS.
    static const char *const updateOptions[] = {"idletasks", nullptr};
    enum UpdateOptions { OPT_IDLETASKS };
    int flags = 0;
    if (objc == 1) {
        flags = RUX_ALL_EVENTS | RUX_DONT_WAIT;
    } else if (objc == 2) {
        int optionIndex;
        if (Rux_GetIndexFromObj(interp, objv[1], updateOptions, "option", 0, &optionIndex) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        switch (static_cast<UpdateOptions>(optionIndex)) {
        case OPT_IDLETASKS:
            flags = RUX_WINDOW_EVENTS | RUX_IDLE_EVENTS | RUX_DONT_WAIT;
            break;
        default:
            Rux_Panic("Rux_UpdateObjCmd: bad option index to UpdateOptions");
        }
    } else {
        Rux_WrongNumArgs(interp, 1, objv, "?idletasks?");
        return RUX_ERROR;
    }

    // RUX_DONT_WAIT makes the block time zero, so a step with nothing to do returns 0. Events
    // queued by handlers meanwhile are served too, so one that keeps requeueing prolongs the loop.
    while (Rux_DoOneEvent(flags) != 0) {
        if (Interrupted(interp)) {
            return RUX_ERROR;
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

} // extern "C"
