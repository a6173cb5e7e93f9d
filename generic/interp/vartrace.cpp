// vartrace.cpp - procedures called when a variable is read, written, unset
// or touched by an array subcommand.
//
// The registrations of a variable hang in the interpreter's varTraces table
// under the record's address, newest first.  A call runs the array's traces
// before the element's own, never nests on one variable (VF_IN_TRACE), and
// keeps the interpreter state of the caller unless a trace fails.
#include "interp/interpInt.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// Releases a trace procedure's result in the way its registration's flags promise. A heap result
// goes to Rux_Free, while a value result is really a Rux_Obj pointer in a char pointer's clothing
// and loses the one reference the procedure handed over. With neither bit set nothing is released,
// so a procedure registered that way can return a string constant.
void DisposeTraceResult(int flags, char *result) {
    if (flags & RUX_VTRACE_RESULT_HEAP) {
        Rux_Free(result);
    } else if (flags & RUX_VTRACE_RESULT_VALUE) {
        Rux_DecrRefCount(reinterpret_cast<Rux_Obj *>(result));
    }
}

// Walks one variable's registrations; true when a trace failed, with its
// result and flags left for the caller.
bool WalkTraces(Interp *iPtr, RunningVarTrace *activePtr, Rux_Var *varPtr, const char *part1,
                const char *part2, int flags, Rux_InterpState *statePtr, char **resultPtr,
                int *disposeFlagsPtr) {
    auto *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    // The caller has already linked this record into activeVarTraces, and one record serves both
    // the array's walk and the element's, so the variable and the cursor are set afresh here.
    activePtr->variable = varPtr;
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&iPtr->varTraces, varPtr);
    // No table entry simply means an empty walk, which ends below as "not failed".
    activePtr->nextTrace =
        hPtr != nullptr ? static_cast<VarTraceEntry *>(Rux_GetHashValue(hPtr)) : nullptr;
    for (VarTraceEntry *tracePtr = activePtr->nextTrace; tracePtr != nullptr;
         tracePtr = activePtr->nextTrace) {
        // The cursor moves on before the procedure runs. If the procedure removes the following
        // registration, Rux_UntraceVar2 finds the cursor in activeVarTraces and pushes it further;
        // a next pointer kept in a local variable would be left pointing at a dropped entry.
        activePtr->nextTrace = tracePtr->next;
        // The variable's flag bits are the union of its registrations, so a single entry may still
        // not want this operation. With one read and one write registration, a read passes over
        // the write entry here.
        if (!(tracePtr->flags & flags)) {
            continue;
        }
        // A procedure may remove its own registration. Rux_UntraceVar2 drops entries through
        // Rux_EventuallyFree, so this hold keeps the entry's memory, including the flags read
        // after the call, until the matching release.
        Rux_Preserve(tracePtr);
        // The state is saved only once a procedure is really about to run, and once for both
        // walks, because the caller passes the same statePtr to each. A null state afterwards
        // means that no procedure was called.
        if (*statePtr == nullptr) {
            *statePtr = Rux_SaveInterpState(interp, RUX_OK);
        }
        // Worked out anew for each call, since an earlier procedure in the same walk may have
        // deleted the interpreter.
        int callFlags = flags;
        if (iPtr->flags & INTERP_DELETED) {
            callFlags |= RUX_VTRACE_INTERP_GONE;
        }
        char *result = tracePtr->proc(tracePtr->clientData, interp, part1, part2, callFlags);
        if (result != nullptr) {
            if (flags & RUX_VTRACE_UNSET) {
                // Unset goes on whatever its traces say.
                DisposeTraceResult(tracePtr->flags, result);
            } else {
                *resultPtr = result;
                *disposeFlagsPtr = tracePtr->flags;
                // The dispose flags are copied out before this release, after which the entry may
                // be gone. The result itself is left alive because the caller still needs it for
                // the error message.
                Rux_Release(tracePtr);
                return true;
            }
        }
        Rux_Release(tracePtr);
    }
    return false;
}

} // namespace

extern "C" {

// Runs the traces for one access and returns RUX_OK or RUX_ERROR. arrayPtr is null unless varPtr
// is an element. flags carries the operation bits, and leaveErrMsg decides whether a failure
// leaves a message in the interpreter or restores its earlier state. The variable, the array and
// the interpreter are held for the duration, because the procedures can run scripts that unset or
// delete them.
int RuxCallVarTraces(Rux_Interp *interp, Rux_Var *arrayPtr, Rux_Var *varPtr, const char *part1,
                     const char *part2, int flags, int leaveErrMsg) {
    Interp *iPtr = RuxAsInterp(interp);
    // An access made from inside one of this variable's own traces lands here and succeeds without
    // calling anything, which is what stops a read trace that reads its variable from recursing.
    if (varPtr->flags & VF_IN_TRACE) {
        return RUX_OK;
    }
    varPtr->flags |= VF_IN_TRACE;
    // The extra count keeps a hash-resident record from being freed while a trace unsets it.
    // Variables that are not in a hash table have no such count to raise.
    if (RuxIsVarHashed(varPtr)) {
        (*RuxVarHashRefCount(varPtr))++;
    }
    if (arrayPtr != nullptr && RuxIsVarHashed(arrayPtr)) {
        (*RuxVarHashRefCount(arrayPtr))++;
    }

    // Trace procedures see "a(b)" as the array a and the element b.
    char *nameCopy = nullptr;
    // Only a name given in one piece is split. "a(b)" has length 4 and its parenthesis at offset
    // 1; zeroing offsets 1 and 3 of the copy leaves "a" at the start and "b" at offset 2. The
    // first parenthesis decides, so "a(b(c)" gives "a" and "b(c", and "a()" gives an empty element
    // name rather than a null one.
    if (part2 == nullptr) {
        size_t len = strlen(part1);
        const char *open = strchr(part1, '(');
        if (open != nullptr && len > 0 && part1[len - 1] == ')') {
            // The split is done in a copy since part1 is the caller's const string. Both names
            // then point into this block, so it can be freed only after the last walk and the
            // error text are finished.
            nameCopy = Rux_Alloc(static_cast<unsigned>(len + 1));
            memcpy(nameCopy, part1, len + 1);
            size_t offset = static_cast<size_t>(open - part1);
            nameCopy[offset] = '\0';
            nameCopy[len - 1] = '\0';
            part1 = nameCopy;
            part2 = nameCopy + offset + 1;
        }
    }

    // A caller's own setting of this bit is dropped; WalkTraces adds it according to the
    // interpreter's state at the time of each call.
    flags &= ~RUX_VTRACE_INTERP_GONE;
    // This record lives on the stack and heads the list of running walks. Nested calls for other
    // variables push theirs in front, and it must be unlinked before this function returns.
    RunningVarTrace active;
    active.next = iPtr->activeVarTraces;
    iPtr->activeVarTraces = &active;
    Rux_Preserve(iPtr);

    Rux_InterpState state = nullptr;
    // A trace that refuses may name its error code; it is kept below.
    Rux_Obj *codeBefore = iPtr->errorCode;
    char *result = nullptr;
    int disposeFlags = 0;
    bool failed = false;
    // The array's traces are skipped when the array itself is already being traced, even though
    // the element was not. Its flag is only tested here, not set, so the guard set above covers
    // the element alone.
    if (arrayPtr != nullptr && !RuxIsVarInTrace(arrayPtr) && (arrayPtr->flags & flags)) {
        failed = WalkTraces(iPtr, &active, arrayPtr, part1, part2, flags, &state, &result,
                            &disposeFlags);
    }
    // A refusal by an array trace ends the call, and the element's own traces do not run.
    if (!failed) {
        // The destroyed bit is added only after the array's walk: unsetting one element takes away
        // that element's traces, while those of the array stay in place.
        if (flags & RUX_VTRACE_UNSET) {
            flags |= RUX_TRACE_DESTROYED;
        }
        // Any trace bit is enough to start the walk, which filters by operation itself.
        if (varPtr->flags & VF_ALL_TRACES) {
            failed = WalkTraces(iPtr, &active, varPtr, part1, part2, flags, &state, &result,
                                &disposeFlags);
        }
    }

    int code = RUX_OK;
    if (failed) {
        code = RUX_ERROR;
        // A failure can only come from a read, write or array operation, since WalkTraces discards
        // the results of unset traces. That is why no wording for unset appears below.
        if (leaveErrMsg) {
            const char *kind = "";
            const char *verb = "";
            if (flags & RUX_VTRACE_READ) {
                kind = verb = "read";
            } else if (flags & RUX_VTRACE_WRITE) {
                kind = "write";
                verb = "set";
            } else if (flags & RUX_VTRACE_ARRAY) {
                kind = "array";
                verb = "trace array";
            }
            // A pointer that differs from the one noted before the walks means a trace set an
            // error code. A reference is taken because the result reset and the message calls that
            // follow work on the same interpreter, and the code is put back after them.
            Rux_Obj *codePtr = iPtr->errorCode != codeBefore ? iPtr->errorCode : nullptr;
            if (codePtr != nullptr) {
                Rux_IncrRefCount(codePtr);
            }
            // A value result is used directly as the message object; any other result is copied
            // into a new one.
            Rux_Obj *msgPtr = (disposeFlags & RUX_VTRACE_RESULT_VALUE)
                                  ? reinterpret_cast<Rux_Obj *>(result)
                                  : Rux_NewStringObj(result, -1);
            // This reference is separate from the one a value result arrived with. The decrement
            // after RuxVarErrMsg gives this one back, which frees a message made here, and
            // DisposeTraceResult gives back the procedure's own at the end.
            Rux_IncrRefCount(msgPtr);
            Rux_ResetResult(interp);
            Rux_SetObjResult(interp, msgPtr);
            // For a failed write of "a(b)" the line added to the error trace reads (write trace on
            // "a(b)"), indented by four spaces on a new line.
            Rux_Obj *linePtr = Rux_NewStringObj("\n    (", -1);
            Rux_AppendStringsToObj(linePtr, kind, " trace on \"", part1, nullptr);
            if (part2 != nullptr) {
                Rux_AppendStringsToObj(linePtr, "(", part2, ")", nullptr);
            }
            Rux_AppendToObj(linePtr, "\")", 2);
            Rux_IncrRefCount(linePtr);
            Rux_AddErrorInfo(interp, Rux_GetString(linePtr));
            Rux_DecrRefCount(linePtr);
            RuxVarErrMsg(interp, part1, part2, verb, Rux_GetString(msgPtr));
            Rux_DecrRefCount(msgPtr);
            if (codePtr != nullptr) {
                Rux_SetObjErrorCode(interp, codePtr);
                Rux_DecrRefCount(codePtr);
            }
            iPtr->flags &= ~ERROR_ALREADY_LOGGED;
            // The trace's error replaces what the interpreter held before, so the saved state is
            // thrown away instead of restored. A saved state has to end in exactly one of these
            // two ways.
            if (state != nullptr) {
                Rux_DiscardInterpState(state);
            }
        } else if (state != nullptr) {
            // The caller did not want a message: it still gets RUX_ERROR, but finds the
            // interpreter's result as it was before the traces ran.
            Rux_RestoreInterpState(interp, state);
        }
        // Left until here because the message above is built from the result.
        DisposeTraceResult(disposeFlags, result);
    } else if (state != nullptr) {
        Rux_RestoreInterpState(interp, state);
    }

    // The counts are only lowered, and no record is cleaned up here. A caller that may now hold an
    // undefined variable deals with that itself, as RuxVarTraceExists does.
    if (arrayPtr != nullptr && RuxIsVarHashed(arrayPtr)) {
        (*RuxVarHashRefCount(arrayPtr))--;
    }
    if (RuxIsVarHashed(varPtr)) {
        (*RuxVarHashRefCount(varPtr))--;
    }
    if (nameCopy != nullptr) {
        Rux_Free(nameCopy);
    }
    varPtr->flags &= ~VF_IN_TRACE;
    iPtr->activeVarTraces = active.next;
    Rux_Release(iPtr);
    return code;
}

// The form for callers that hold names as values. A null part1Ptr stands for a local variable
// known by its index in the frame, whose name is looked up; index is not used otherwise, so
// callers that pass a name can give -1.
int RuxObjCallVarTraces(Rux_Interp *interp, Rux_Var *arrayPtr, Rux_Var *varPtr,
                        Rux_Obj *part1Ptr, Rux_Obj *part2Ptr, int flags, int leaveErrMsg,
                        int index) {
    if (part1Ptr == nullptr) {
        part1Ptr = RuxLocalVarName(interp, index);
        if (part1Ptr == nullptr) {
            Rux_Panic("Cannot trace a variable with no name");
        }
    }
    // The names must outlive scripts that may drop the caller's values.
    Rux_IncrRefCount(part1Ptr);
    if (part2Ptr != nullptr) {
        Rux_IncrRefCount(part2Ptr);
    }
    int code = RuxCallVarTraces(interp, arrayPtr, varPtr, Rux_GetString(part1Ptr),
                                part2Ptr != nullptr ? Rux_GetString(part2Ptr) : nullptr, flags,
                                leaveErrMsg);
    if (part2Ptr != nullptr) {
        Rux_DecrRefCount(part2Ptr);
    }
    Rux_DecrRefCount(part1Ptr);
    return code;
}

// Links a filled-in entry to a variable, creating the variable if it does not exist. On RUX_ERROR
// the entry has not been linked and still belongs to the caller, who must free it; on RUX_OK the
// table holds it until Rux_UntraceVar2 removes it. Equal registrations are not merged, so adding
// the same one twice makes it run twice.
static int TraceVarEx(Rux_Interp *interp, const char *part1, const char *part2,
                      VarTraceEntry *tracePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxLookupVar(interp, part1, part2,
                                   (tracePtr->flags & (RUX_GLOBAL_ONLY | RUX_NAMESPACE_ONLY)) |
                                       RUX_LEAVE_ERR_MSG,
                                   "trace", 1, 1, &arrayPtr);
    if (varPtr == nullptr) {
        return RUX_ERROR;
    }
    // DisposeTraceResult can release a result in one way only, so an entry that claims both kinds
    // is a programming error.
    if ((tracePtr->flags & RUX_VTRACE_RESULT_HEAP) && (tracePtr->flags & RUX_VTRACE_RESULT_VALUE)) {
        Rux_Panic("bad result flag combination");
    }
    // The scope bits have served the lookup above and are masked off before storing.
    // Rux_UntraceVar2 applies the same mask, which lets its exact comparison of flags succeed.
    tracePtr->flags &= RUX_VTRACE_FLAGS;
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&iPtr->varTraces, varPtr, &isNew);
    // The new entry becomes the head of the chain, in front of whatever the table held.
    tracePtr->next = isNew ? nullptr : static_cast<VarTraceEntry *>(Rux_GetHashValue(hPtr));
    Rux_SetHashValue(hPtr, tracePtr);
    // Mirrors the wanted operations in the variable itself, so that an access can tell from its
    // flags alone whether any trace needs calling.
    varPtr->flags |= static_cast<unsigned>(tracePtr->flags & VF_ALL_TRACES);
    return RUX_OK;
}

int Rux_TraceVar2(Rux_Interp *interp, const char *part1, const char *part2, int flags,
                  Rux_VarTraceProc *proc, Rux_ClientData clientData) {
    auto *tracePtr = reinterpret_cast<VarTraceEntry *>(Rux_Alloc(sizeof(VarTraceEntry)));
    tracePtr->proc = proc;
    tracePtr->clientData = clientData;
    tracePtr->flags = flags;
    tracePtr->next = nullptr;
    if (TraceVarEx(interp, part1, part2, tracePtr) != RUX_OK) {
        Rux_Free(reinterpret_cast<char *>(tracePtr));
        return RUX_ERROR;
    }
    return RUX_OK;
}

int Rux_TraceVar(Rux_Interp *interp, const char *varName, int flags, Rux_VarTraceProc *proc,
                 Rux_ClientData clientData) {
    return Rux_TraceVar2(interp, varName, nullptr, flags, proc, clientData);
}

// Removes the newest registration that matches procedure, client data and flags, at most one per
// call. A missing variable or registration is not reported.
void Rux_UntraceVar2(Rux_Interp *interp, const char *part1, const char *part2, int flags,
                     Rux_VarTraceProc *proc, Rux_ClientData clientData) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxLookupVar(interp, part1, part2,
                                   flags & (RUX_GLOBAL_ONLY | RUX_NAMESPACE_ONLY), nullptr, 0, 0,
                                   &arrayPtr);
    // The variable's flags are the union of its entries, so if none of the requested operations is
    // in them no entry can match and the search is skipped.
    if (varPtr == nullptr || !(varPtr->flags & VF_ALL_TRACES & static_cast<unsigned>(flags))) {
        return;
    }
    flags &= RUX_VTRACE_FLAGS;
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&iPtr->varTraces, varPtr);
    if (hPtr == nullptr) {
        return;
    }
    VarTraceEntry *prevPtr = nullptr;
    VarTraceEntry *tracePtr = static_cast<VarTraceEntry *>(Rux_GetHashValue(hPtr));
    for (; tracePtr != nullptr; prevPtr = tracePtr, tracePtr = tracePtr->next) {
        // The flags must be equal, not merely overlap: a registration for read and write is not
        // removed by a request naming read alone.
        if (tracePtr->proc == proc && tracePtr->flags == flags &&
            tracePtr->clientData == clientData) {
            break;
        }
    }
    if (tracePtr != nullptr) {
        // Walks in progress may be about to visit this entry. With the chain A, B, C and A's
        // procedure running, the cursor stands on B; removing B moves it to C, so the walk goes on
        // without touching the removed entry.
        for (RunningVarTrace *activePtr = iPtr->activeVarTraces; activePtr != nullptr;
             activePtr = activePtr->next) {
            if (activePtr->nextTrace == tracePtr) {
                activePtr->nextTrace = tracePtr->next;
            }
        }
        VarTraceEntry *nextPtr = tracePtr->next;
        if (prevPtr != nullptr) {
            prevPtr->next = nextPtr;
        } else if (nextPtr != nullptr) {
            Rux_SetHashValue(hPtr, nextPtr);
        } else {
            // The last registration takes the table entry with it. The cleared hPtr tells the code
            // below that no chain is left to scan.
            Rux_DeleteHashEntry(hPtr);
            hPtr = nullptr;
        }
        // WalkTraces may be inside this entry's procedure and hold it with Rux_Preserve, so the
        // memory is given up through the deferred form and not with Rux_Free.
        Rux_EventuallyFree(tracePtr, RUX_DYNAMIC);
    }

    // The union is rebuilt from the entries that remain. Just clearing the removed entry's bits
    // would silence another registration for the same operation.
    varPtr->flags &= ~VF_ALL_TRACES;
    if (hPtr != nullptr) {
        for (tracePtr = static_cast<VarTraceEntry *>(Rux_GetHashValue(hPtr)); tracePtr != nullptr;
             tracePtr = tracePtr->next) {
            varPtr->flags |= static_cast<unsigned>(tracePtr->flags & VF_ALL_TRACES);
        }
    }
    // Tracing a name that does not exist creates an undefined variable to carry the trace. Once
    // the last trace is gone nothing justifies keeping it.
    if (RuxIsVarUndefined(varPtr) && !RuxIsVarTraced(varPtr)) {
        RuxCleanupVar(varPtr, nullptr);
    }
}

void Rux_UntraceVar(Rux_Interp *interp, const char *varName, int flags, Rux_VarTraceProc *proc,
                    Rux_ClientData clientData) {
    Rux_UntraceVar2(interp, varName, nullptr, flags, proc, clientData);
}

// Steps through the client data of the registrations that use proc: a null prevClientData starts
// the search, and passing back the previous answer continues it. Null means no variable, no traces
// or no further match. The operation bits in flags are ignored here; only the scope bits matter.
Rux_ClientData Rux_VarTraceInfo2(Rux_Interp *interp, const char *part1, const char *part2,
                                 int flags, Rux_VarTraceProc *proc,
                                 Rux_ClientData prevClientData) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxLookupVar(interp, part1, part2,
                                   flags & (RUX_GLOBAL_ONLY | RUX_NAMESPACE_ONLY), nullptr, 0, 0,
                                   &arrayPtr);
    if (varPtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&iPtr->varTraces, varPtr);
    if (hPtr == nullptr) {
        return nullptr;
    }
    return RuxNextTraceData(static_cast<VarTraceEntry *>(Rux_GetHashValue(hPtr)), proc,
                            prevClientData);
}

Rux_ClientData Rux_VarTraceInfo(Rux_Interp *interp, const char *varName, int flags,
                                Rux_VarTraceProc *proc, Rux_ClientData prevClientData) {
    return Rux_VarTraceInfo2(interp, varName, nullptr, flags, proc, prevClientData);
}

// Looks up a variable for a test of existence, after giving read traces the chance to set it. A
// missing element of an existing array is created for the lookup, so that the array's traces can
// run for it. The result is null if the variable is still undefined afterwards.
Rux_Var *RuxVarTraceExists(Rux_Interp *interp, const char *varName) {
    Rux_Obj *varNamePtr = Rux_NewStringObj(varName, -1);
    Rux_IncrRefCount(varNamePtr);
    Rux_Var *arrayPtr;
    Rux_Var *varPtr = RuxObjLookupVarEx(interp, varNamePtr, nullptr, 0, "access", 0, 1, &arrayPtr);
    if (varPtr == nullptr) {
        Rux_DecrRefCount(varNamePtr);
        return nullptr;
    }
    if ((varPtr->flags & VF_TRACED_READ) ||
        (arrayPtr != nullptr && (arrayPtr->flags & VF_TRACED_READ))) {
        // The returned code is ignored and no message is left: a failing trace does not by itself
        // make the variable missing, and only the check for undefined below decides.
        RuxObjCallVarTraces(interp, arrayPtr, varPtr, varNamePtr, nullptr, RUX_VTRACE_READ, 0, -1);
    }
    Rux_DecrRefCount(varNamePtr);
    // Takes away the placeholder the lookup may have created, so that asking about an element does
    // not leave an empty record behind.
    if (RuxIsVarUndefined(varPtr)) {
        RuxCleanupVar(varPtr, arrayPtr);
        return nullptr;
    }
    return varPtr;
}

} // extern "C"

// ------------------------------------------------------- script traces

namespace {

constexpr int kVarOps = RUX_VTRACE_ARRAY | RUX_VTRACE_READ | RUX_VTRACE_WRITE | RUX_VTRACE_UNSET;

// The trace procedure of the trace command's registrations: the script with
// the names and the operation appended, at the level of the access.
char *TraceVarProc(Rux_ClientData clientData, Rux_Interp *interp, const char *part1,
                   const char *part2, int flags) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *tvarPtr = static_cast<VarTraceScript *>(clientData);
    // AddOrRemoveScriptTrace registers script traces for unset even when the user did not ask for
    // it, so the operation is tested again against what the script wants. A trace on read alone is
    // called at unset and leaves here.
    if (!(tvarPtr->operationFlags & flags & kVarOps) || (iPtr->flags & INTERP_DELETED) ||
        iPtr->limits.exceededTypes != 0 || tvarPtr->scriptLength == 0) {
        return nullptr;
    }

    Rux_DString cmd;
    Rux_DStringInit(&cmd);
    Rux_DStringAppend(&cmd, tvarPtr->script, tvarPtr->scriptLength);
    // The names go in as list elements, so one with spaces or brackets still reaches the script as
    // a single argument. With the script "log", a write to a(b) evaluates: log a b write. A scalar
    // has {} in place of the element.
    Rux_DStringAppendElement(&cmd, part1);
    Rux_DStringAppendElement(&cmd, part2 != nullptr ? part2 : "");
    const bool letters = (tvarPtr->operationFlags & RUX_VTRACE_LETTER_OPS) != 0;
    if (flags & RUX_VTRACE_ARRAY) {
        Rux_DStringAppend(&cmd, letters ? " a" : " array", -1);
    } else if (flags & RUX_VTRACE_READ) {
        Rux_DStringAppend(&cmd, letters ? " r" : " read", -1);
    } else if (flags & RUX_VTRACE_WRITE) {
        Rux_DStringAppend(&cmd, letters ? " w" : " write", -1);
    } else if (flags & RUX_VTRACE_UNSET) {
        Rux_DStringAppend(&cmd, letters ? " u" : " unset", -1);
    }

    bool destroying = false;
    // Marks the first call that reports the trace's destruction; a failure of the script in that
    // call is dropped below.
    if ((flags & RUX_TRACE_DESTROYED) && !(tvarPtr->operationFlags & RUX_TRACE_DESTROYED)) {
        tvarPtr->operationFlags |= RUX_TRACE_DESTROYED;
        destroying = true;
    }
    // A coroutine being deleted still runs the unset traces of its locals.
    ExecEnv *eePtr = iPtr->execEnv;
    // The mark is cleared only for an unset script, and put back afterwards whatever the script
    // returned, so that the deletion under way continues.
    const int rewinding = eePtr->rewinding;
    if (flags & RUX_VTRACE_UNSET) {
        eePtr->rewinding = 0;
    }
    int code = Rux_EvalEx(interp, Rux_DStringValue(&cmd), Rux_DStringLength(&cmd), 0);
    if (flags & RUX_VTRACE_UNSET) {
        eePtr->rewinding = rewinding;
    }
    Rux_DStringFree(&cmd);

    if (code != RUX_OK && !destroying) {
        Rux_Obj *errorPtr = Rux_GetObjResult(interp);
        // This reference passes to whoever handles the result. It matches the value-result bit set
        // at registration, by which DisposeTraceResult gives it up.
        Rux_IncrRefCount(errorPtr);
        return reinterpret_cast<char *>(errorPtr);
    }
    return nullptr;
}

// Adds or removes one script registration: operations are the trace's own
// bits, with RUX_VTRACE_LETTER_OPS for the older form.
int AddOrRemoveScriptTrace(Rux_Interp *interp, bool add, const char *name, int operations,
                           Rux_Obj *scriptPtr) {
    int length;
    const char *script = Rux_GetStringFromObj(scriptPtr, &length);
    // Every script trace hears the unset that removes it.
    const int extra = RUX_VTRACE_UNSET | RUX_VTRACE_RESULT_VALUE;
    // Entry and script text share one block, with room for the text and its closing zero, so
    // freeing the registration frees the script too. The client data points into the same block,
    // and the hold WalkTraces takes on the entry is meant to cover both.
    if (add) {
        auto *ctvarPtr = reinterpret_cast<ScriptVarTrace *>(Rux_Alloc(
            static_cast<unsigned>(offsetof(ScriptVarTrace, script.script) + length + 1)));
        // The user's own operations are kept apart from the entry's flags, which also carry the
        // added unset and result bits. Listing and matching use the former, so the added unset
        // does not show up in trace info.
        ctvarPtr->script.operationFlags = operations;
        ctvarPtr->script.scriptLength = length;
        memcpy(ctvarPtr->script.script, script, static_cast<size_t>(length));
        ctvarPtr->script.script[length] = '\0';
        ctvarPtr->traceEntry.proc = TraceVarProc;
        ctvarPtr->traceEntry.clientData = &ctvarPtr->script;
        ctvarPtr->traceEntry.flags = operations | extra;
        ctvarPtr->traceEntry.next = nullptr;
        if (TraceVarEx(interp, name, nullptr, &ctvarPtr->traceEntry) != RUX_OK) {
            Rux_Free(reinterpret_cast<char *>(ctvarPtr));
            return RUX_ERROR;
        }
        return RUX_OK;
    }
    // The letter-form bit is left out on both sides of the comparison, so only operations and
    // script text decide. The script must agree byte for byte, length included.
    const int wanted = operations & ~RUX_VTRACE_LETTER_OPS;
    for (Rux_ClientData data = Rux_VarTraceInfo(interp, name, 0, TraceVarProc, nullptr);
         data != nullptr; data = Rux_VarTraceInfo(interp, name, 0, TraceVarProc, data)) {
        auto *tvarPtr = static_cast<VarTraceScript *>(data);
        if (tvarPtr->scriptLength == length && memcmp(tvarPtr->script, script, length) == 0 &&
            (tvarPtr->operationFlags & ~RUX_VTRACE_LETTER_OPS) == wanted) {
            // The registration's own flags: either form removes either kind.
            Rux_UntraceVar2(interp, name, nullptr, tvarPtr->operationFlags | extra, TraceVarProc,
                            data);
            // One removal per command: of two identical registrations the newer goes and the older
            // stays. Stopping here also matters because data now refers to a removed registration
            // and cannot serve to continue the search.
            break;
        }
    }
    return RUX_OK;
}

// The registrations of a variable, newest first, each {operations script}.
Rux_Obj *ScriptTraceList(Rux_Interp *interp, const char *name, bool letters) {
    static const std::pair<int, const char *> words[] = {{RUX_VTRACE_ARRAY, "array"},
                                                          {RUX_VTRACE_READ, "read"},
                                                          {RUX_VTRACE_WRITE, "write"},
                                                          {RUX_VTRACE_UNSET, "unset"}};
    // Fixes the order of the letters in the older form: a trace given as "awr" is listed as "rwa".
    static const std::pair<int, const char *> letterOrder[] = {{RUX_VTRACE_READ, "r"},
                                                                {RUX_VTRACE_WRITE, "w"},
                                                                {RUX_VTRACE_UNSET, "u"},
                                                                {RUX_VTRACE_ARRAY, "a"}};
    Rux_Obj *resultPtr = Rux_NewListObj(0, nullptr);
    // A name without a variable or without script traces makes the first call return null, and the
    // result is an empty list. Registrations made by other trace procedures are not listed.
    for (Rux_ClientData data = Rux_VarTraceInfo(interp, name, 0, TraceVarProc, nullptr);
         data != nullptr; data = Rux_VarTraceInfo(interp, name, 0, TraceVarProc, data)) {
        auto *tvarPtr = static_cast<VarTraceScript *>(data);
        Rux_Obj *opsPtr;
        if (letters) {
            opsPtr = Rux_NewObj();
            for (auto [bit, letter] : letterOrder) {
                if (tvarPtr->operationFlags & bit) {
                    Rux_AppendToObj(opsPtr, letter, 1);
                }
            }
        } else {
            opsPtr = Rux_NewListObj(0, nullptr);
            for (auto [bit, word] : words) {
                if (tvarPtr->operationFlags & bit) {
                    Rux_ListObjAppendElement(nullptr, opsPtr, Rux_NewStringObj(word, -1));
                }
            }
        }
        Rux_Obj *pair[2] = {opsPtr, Rux_NewStringObj(tvarPtr->script, tvarPtr->scriptLength)};
        Rux_ListObjAppendElement(nullptr, resultPtr, Rux_NewListObj(2, pair));
    }
    return resultPtr;
}

} // namespace

extern "C" {

// Handles the options of the newer form, with operations as a list of words. Info takes a name
// only; any option other than info and add is treated as a removal.
int TraceVariableObjCmd(Rux_Interp *interp, int optionIndex, int objc, Rux_Obj *const objv[]) {
    if (optionIndex == TRACE_OPT_INFO) {
        if (objc != 4) {
            Rux_WrongNumArgs(interp, 3, objv, "name");
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, ScriptTraceList(interp, Rux_GetString(objv[3]), false));
        return RUX_OK;
    }
    if (objc != 6) {
        Rux_WrongNumArgs(interp, 3, objv, "name opList command");
        return RUX_ERROR;
    }
    // The two tables are parallel: the position of a word gives the position of its bit, so both
    // must change together.
    static const char *const names[] = {"array", "read", "unset", "write", nullptr};
    static const int bits[] = {RUX_VTRACE_ARRAY, RUX_VTRACE_READ, RUX_VTRACE_UNSET,
                               RUX_VTRACE_WRITE};
    int operations = RuxParseTraceOperations(
        interp, objv[4], names, bits,
        "bad operation list \"\": must be one or more of array, read, unset, or write");
    if (operations < 0 || RuxCheckText(interp, objv[3]) != RUX_OK) {
        return RUX_ERROR;
    }
    return AddOrRemoveScriptTrace(interp, optionIndex == TRACE_OPT_ADD, Rux_GetString(objv[3]),
                                  operations, objv[5]);
}

// The older form, with operations as a string of letters. Repeated letters do no harm, as they set
// the same bit again.
int TraceVariableLegacyCmd(Rux_Interp *interp, int optionIndex, int objc,
                           Rux_Obj *const objv[]) {
    if (optionIndex == TRACE_OPT_VINFO) {
        if (objc != 3) {
            Rux_WrongNumArgs(interp, 2, objv, "name");
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, ScriptTraceList(interp, Rux_GetString(objv[2]), true));
        return RUX_OK;
    }
    if (objc != 5) {
        Rux_WrongNumArgs(interp, 2, objv, "name ops command");
        return RUX_ERROR;
    }
    int length;
    const char *ops = Rux_GetStringFromObj(objv[3], &length);
    int operations = RUX_VTRACE_LETTER_OPS;
    for (int i = 0; i < length; i++) {
        switch (ops[i]) {
        case 'r':
            operations |= RUX_VTRACE_READ;
            break;
        case 'w':
            operations |= RUX_VTRACE_WRITE;
            break;
        case 'u':
            operations |= RUX_VTRACE_UNSET;
            break;
        case 'a':
            operations |= RUX_VTRACE_ARRAY;
            break;
        default:
            // Setting the length to zero both ends the loop and marks the string as bad. In "rwx"
            // the x does this, and the check below reports the whole string; an empty string
            // arrives at the same check with length zero from the start.
            length = 0;
            break;
        }
    }
    if (length == 0) {
        return RuxRaise(interp, {"bad operations \"", ops, "\": should be one or more of rwua"},
                        {"RUX", "OPERATION", "TRACE", "BADOPS"});
    }
    return AddOrRemoveScriptTrace(interp, optionIndex == TRACE_OPT_VARIABLE,
                                  Rux_GetString(objv[2]), operations, objv[4]);
}

} // extern "C"
