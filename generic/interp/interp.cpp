// interp.cpp - interpreters from creation to deletion: the built-in
// commands, associated data, and the teardown order.
//
// Creation never fails: anything that goes wrong inside it is a broken
// installation and ends the process through the panic hook.  Deletion only
// marks the record; the teardown runs once nobody preserves it any more, so
// an interpreter deleted by a command running in it stays whole until that
// evaluation has returned.
#include "interp/builtins.h"
#include "interp/interpInt.h"
#include "ruxIntDecls.h"
#include "ruxOOInt.h"

#include <math.h>
#include <stdlib.h>

namespace {

// ------------------------------------------------------------- the tables

#define RUX_BUILTIN_ROW(name, objProc, compileProc, nrProc, safe)                                 \
    {name, RUX_BUILTIN_PROC_##objProc, RUX_BUILTIN_PROC_##compileProc, RUX_BUILTIN_PROC_##nrProc,  \
     RUX_BUILTIN_##safe, RUX_BUILTIN_INIT_##objProc},
// The closing row's null name ends the loops in CreateBuiltinCommands and RuxHideUnsafeCommands,
// so it must stay last. Both loops walk this one table, so a new row is created and, if its isSafe
// column is zero, hidden on request without further code.
const BuiltinCommand builtInCmds[] = {
    RUX_BUILTIN_COMMANDS(RUX_BUILTIN_ROW){nullptr, nullptr, nullptr, nullptr, 0, nullptr},
};
#undef RUX_BUILTIN_ROW

// A row without a procedure would make a command that nothing can run.
#define RUX_BUILTIN_RUNS(name, objProc, compileProc, nrProc, safe)                                \
    static_assert(RUX_BUILTIN_RUNS_##objProc || RUX_BUILTIN_RUNS_##nrProc,                         \
                  name ": a built-in command needs an object or a non-recursive procedure");
// Expands to one static_assert per row, so a row with neither kind of procedure stops the build
// instead of turning up when the command is first called.
RUX_BUILTIN_COMMANDS(RUX_BUILTIN_RUNS)
#undef RUX_BUILTIN_RUNS

// The platform's maths functions, handed to the generic wrappers as data;
// overloading picks the one of the arity the wrapper calls.
using UnaryMath = double (*)(double);
using BinaryMath = double (*)(double, double);

// Rows without a platform function pass nullptr. Without this overload the call would be
// ambiguous, since nullptr converts equally well to both function pointer types below.
inline Rux_ClientData MathData(std::nullptr_t) { return nullptr; }
// The signature is lost in the cast, so the wrapper that gets this data must cast it back to the
// same one-argument type before calling it.
inline Rux_ClientData MathData(UnaryMath fn) { return reinterpret_cast<Rux_ClientData>(fn); }
inline Rux_ClientData MathData(BinaryMath fn) { return reinterpret_cast<Rux_ClientData>(fn); }

// Turns the bare name into the command's string and keeps only the wrapper and its data; index and
// argCount are accepted because the shared list supplies them, but are not stored.
#define RUX_MATH_FUNCTION_ROW(name, proc, platformFn, index, argCount)                            \
    {#name, proc, MathData(platformFn)},
const BuiltinFunction BuiltinFuncTable[] = {
    RUX_MATH_FUNCTIONS(RUX_MATH_FUNCTION_ROW){nullptr, nullptr, nullptr},
};
#undef RUX_MATH_FUNCTION_ROW

// The braced number is read according to the procedure beside it. For RuxSingleOpCmd it is the
// number of operands: 1 for "~" and "!", 2 for the others. For RuxVariadicOpCmd it is the
// operator's neutral value: 0 for "+", "|" and "^", 1 for "*" and "**", and -1, all bits set, for
// "&", since x & -1 is x. CreateMathCommands copies it along with the operand text into each
// command's data.
const MathOperator mathOpCmds[] = {
    {"~", RuxSingleOpCmd, RuxCompileInvertOpCmd, {1}, "integer"},
    {"!", RuxSingleOpCmd, RuxCompileNotOpCmd, {1}, "boolean"},
    {"+", RuxVariadicOpCmd, RuxCompileAddOpCmd, {0}, nullptr},
    {"*", RuxVariadicOpCmd, RuxCompileMulOpCmd, {1}, nullptr},
    {"&", RuxVariadicOpCmd, RuxCompileAndOpCmd, {-1}, nullptr},
    {"|", RuxVariadicOpCmd, RuxCompileOrOpCmd, {0}, nullptr},
    {"^", RuxVariadicOpCmd, RuxCompileXorOpCmd, {0}, nullptr},
    {"**", RuxVariadicOpCmd, RuxCompilePowOpCmd, {1}, nullptr},
    {"<<", RuxSingleOpCmd, RuxCompileLshiftOpCmd, {2}, "integer shift"},
    {">>", RuxSingleOpCmd, RuxCompileRshiftOpCmd, {2}, "integer shift"},
    {"%", RuxSingleOpCmd, RuxCompileModOpCmd, {2}, "integer integer"},
    {"!=", RuxSingleOpCmd, RuxCompileNeqOpCmd, {2}, "value value"},
    {"ne", RuxSingleOpCmd, RuxCompileStrneqOpCmd, {2}, "value value"},
    {"in", RuxSingleOpCmd, RuxCompileInOpCmd, {2}, "value list"},
    {"ni", RuxSingleOpCmd, RuxCompileNiOpCmd, {2}, "value list"},
    {"-", RuxNoIdentOpCmd, RuxCompileMinusOpCmd, {0}, "value ?value ...?"},
    {"/", RuxNoIdentOpCmd, RuxCompileDivOpCmd, {0}, "value ?value ...?"},
    {"<", RuxSortingOpCmd, RuxCompileLessOpCmd, {0}, nullptr},
    {"<=", RuxSortingOpCmd, RuxCompileLeqOpCmd, {0}, nullptr},
    {">", RuxSortingOpCmd, RuxCompileGreaterOpCmd, {0}, nullptr},
    {">=", RuxSortingOpCmd, RuxCompileGeqOpCmd, {0}, nullptr},
    {"==", RuxSortingOpCmd, RuxCompileEqOpCmd, {0}, nullptr},
    {"eq", RuxSortingOpCmd, RuxCompileStreqOpCmd, {0}, nullptr},
    {nullptr, nullptr, nullptr, {0}, nullptr},
};

// ----------------------------------------------------------- process-wide

// Numbers the keys Rux_CallWhenDeleted makes, per thread.
Rux_ThreadDataKey assocKeyCounterKey;

// Frees just the block that CreateMathCommands allocated. Its op and expected pointers refer to
// string literals in mathOpCmds and must not be freed.
void DeleteOpCmdClientData(Rux_ClientData clientData) {
    Rux_Free(static_cast<char *>(clientData));
}

// Takes the reference that the interpreter record owns. Each slot filled this way needs one
// matching Rux_DecrRefCount, which DeleteInterpProc performs.
Rux_Obj *HeldValue(Rux_Obj *objPtr) {
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

Rux_Obj *HeldString(const char *text) { return HeldValue(Rux_NewStringObj(text, -1)); }

// The keys are the words themselves, here addresses such as a Proc pointer, and are compared by
// value. The table header is a separate allocation, so it must be released with FreeTable and not
// with Rux_DeleteHashTable alone.
Rux_HashTable *NewOneWordTable() {
    auto *tablePtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
    Rux_InitHashTable(tablePtr, RUX_ONE_WORD_KEYS);
    return tablePtr;
}

// Releases the entries and the header but not what the entry values point at; callers deal with
// those first.
void FreeTable(Rux_HashTable *tablePtr) {
    Rux_DeleteHashTable(tablePtr);
    Rux_Free(reinterpret_cast<char *>(tablePtr));
}

// A null part2 names a plain variable, otherwise part2 is the element of the array part1.
// RUX_GLOBAL_ONLY keeps the variable global whatever frame is current.
void SetGlobal(Rux_Interp *interp, const char *part1, const char *part2, Rux_Obj *valuePtr) {
    Rux_SetVar2Ex(interp, part1, part2, valuePtr, RUX_GLOBAL_ONLY);
}

// Fills the Command records by hand and enters them straight into the global namespace, without
// the general creation call that the other helpers use. Rux_CreateInterp must therefore have made
// the global namespace before this runs.
void CreateBuiltinCommands(Interp *iPtr) {
    Namespace *globalNsPtr = iPtr->globalNamespace;
    for (const BuiltinCommand *rowPtr = builtInCmds; rowPtr->name != nullptr; rowPtr++) {
        // A row with an initialiser builds its own command, so the row's other procedures are not
        // used here.
        if (rowPtr->ensembleInit != nullptr) {
            rowPtr->ensembleInit(reinterpret_cast<Rux_Interp *>(iPtr));
            continue;
        }
        int isNew;
        Rux_HashEntry *hPtr = RuxCreateCommandEntry(globalNsPtr, rowPtr->name, &isNew);
        // The name is already taken, for instance by a command that an earlier row's initialiser
        // made. The existing command stays as it is, and overwriting the entry's value would lose
        // its record.
        if (!isNew) {
            continue;
        }
        // Rux_Alloc memory is not relied on to be clear: zeroing it gives every field not set
        // below a null or zero start. The single reference counted here stands for the namespace
        // entry.
        auto *cmdPtr = reinterpret_cast<Command *>(Rux_Alloc(sizeof(Command)));
        memset(cmdPtr, 0, sizeof(Command));
        cmdPtr->entry = hPtr;
        cmdPtr->namespacePtr = globalNsPtr;
        cmdPtr->refCount = 1;
        cmdPtr->compileProc = rowPtr->compileProc;
        cmdPtr->objectProc = rowPtr->objectProc;
        cmdPtr->nrProc = rowPtr->nrProc;
        // String-style calls go through one shared function, which gets the command record itself
        // as its data and so can tell which command it stands for.
        cmdPtr->stringProc = RuxInvokeObjectCommand;
        cmdPtr->stringProcData = cmdPtr;
        Rux_SetHashValue(hPtr, cmdPtr);
    }
}

void CreateUnsupportedCommands(Rux_Interp *interp) {
    Rux_CreateObjCommand(interp, "::rux::Bgerror", RuxDefaultBgErrorHandlerObjCmd,
                         nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::rux::unsupported::disassemble",
                         Rux_DisassembleObjCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::rux::unsupported::representation",
                         Rux_RepresentationCmd, nullptr, nullptr);
    // The creation call has no parameter for a compile procedure, so the returned command is kept
    // and the procedure is set on it afterwards.
    Command *assemblePtr =
        Rux_NRCreateCommand(interp, "::rux::unsupported::assemble", Rux_AssembleObjCmd,
                            RuxNRAssembleObjCmd, nullptr, nullptr);
    assemblePtr->compileProc = RuxCompileAssembleCmd;
    // Has no object procedure, only a non-recursive one, so it can run only through the
    // non-recursive path.
    Rux_NRCreateCommand(interp, "::rux::unsupported::inject", nullptr, NRCoroInjectObjCmd,
                        nullptr, nullptr);
}

void CreateMathCommands(Rux_Interp *interp) {
    Rux_Namespace *funcNsPtr =
        Rux_CreateNamespace(interp, RUX_MATHFUNC_NAMESPACE, nullptr, nullptr);
    if (funcNsPtr == nullptr) {
        Rux_Panic("Can't create math function namespace");
    }
    // Made straight in their namespaces, which their qualified names would
    // only be resolved to again.
    for (const BuiltinFunction *rowPtr = BuiltinFuncTable; rowPtr->name != nullptr; rowPtr++) {
        // The client data is a platform function pointer or null, not allocated memory, so no
        // delete procedure is passed.
        RuxCreateObjCommandIn(interp, funcNsPtr, rowPtr->name, rowPtr->objectProc, nullptr,
                              rowPtr->clientData, nullptr);
        Rux_Export(interp, funcNsPtr, rowPtr->name, 0);
    }

    Rux_Namespace *opNsPtr = Rux_CreateNamespace(interp, "::rux::mathop", nullptr, nullptr);
    if (opNsPtr == nullptr) {
        Rux_Panic("can't create math operator namespace");
    }
    Rux_Export(interp, opNsPtr, "*", 1);
    for (const MathOperator *rowPtr = mathOpCmds; rowPtr->name != nullptr; rowPtr++) {
        // Every operator gets its own block because DeleteOpCmdClientData frees it when that one
        // command is deleted; a block shared between commands, or the static row itself, could not
        // be freed like that.
        auto *occdPtr = reinterpret_cast<OpCmdClientData *>(Rux_Alloc(sizeof(OpCmdClientData)));
        occdPtr->op = rowPtr->name;
        occdPtr->expected = rowPtr->expected;
        occdPtr->operandCount = rowPtr->operandCount;
        Command *cmdPtr = RuxCreateObjCommandIn(interp, opNsPtr, rowPtr->name, rowPtr->objectProc,
                                                nullptr, occdPtr, DeleteOpCmdClientData);
        // Checked before the compile procedure is stored through the pointer on the line that
        // follows.
        if (cmdPtr == nullptr) {
            Rux_Panic("failed to create math operator %s", rowPtr->name);
        }
        cmdPtr->compileProc = rowPtr->compileProc;
    }
}

void SetPlatformVariables(Rux_Interp *interp) {
    // The 16-bit value 1 is stored as bytes 01 00 on a little-endian machine and 00 01 on a
    // big-endian one, so the first byte alone decides: 1 means little-endian, 0 big-endian.
    const uint16_t one = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char *>(&one) == 1;
    SetGlobal(interp, "rux_platform", "byteOrder",
              Rux_NewStringObj(littleEndian ? "littleEndian" : "bigEndian", -1));
    // This is the size of long, which need not match the pointer size: on 64-bit Windows long has
    // 4 bytes and a pointer 8, on 64-bit Linux both have 8.
    SetGlobal(interp, "rux_platform", "wordSize", Rux_NewLongObj(static_cast<long>(sizeof(long))));
    SetGlobal(interp, "rux_platform", "pointerSize",
              Rux_NewLongObj(static_cast<long>(sizeof(void *))));
    SetGlobal(interp, "rux_patchLevel", nullptr, Rux_NewStringObj(RUX_PATCH_LEVEL, -1));
    SetGlobal(interp, "rux_version", nullptr, Rux_NewStringObj(RUX_VERSION, -1));
    Rux_TraceVar2(interp, "rux_precision", nullptr,
                  RUX_VTRACE_READ | RUX_VTRACE_WRITE | RUX_VTRACE_UNSET | RUX_GLOBAL_ONLY,
                  RuxPrecTraceProc, nullptr);
    RuxpSetVariables(interp);
    SetGlobal(interp, "rux_platform", "threaded", Rux_NewStringObj("1", -1));
}

// Ends creation when a package initialiser of the core failed: the core is
// not what it should be.
void CheckInit(Rux_Interp *interp, int (*init)(Rux_Interp *)) {
    // A null initialiser counts as success and is skipped. On failure the initialiser is expected
    // to have left its message in the interpreter's result, which becomes the panic text.
    if (init != nullptr && init(interp) != RUX_OK) {
        Rux_Panic("%s", Rux_GetString(Rux_GetObjResult(interp)));
    }
}

// Runs through Rux_EventuallyFree. The order matters: commands and associated data go first, while
// frames, namespace and result still exist for their delete procedures to use; then the root
// frame, the global namespace, the held values and the execution environment; the tables and the
// record itself go last.
void DeleteInterpProc(void *blockPtr) {
    auto *iPtr = static_cast<Interp *>(blockPtr);
    auto *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    // While the process is exiting, evaluations, call frames and argument locations may still be
    // open, so the three checks that test this flag are dropped. The check for the deleted mark
    // holds even then.
    const bool exiting = RuxInExit() != 0;

    if (iPtr->nestingLevel > 0 && !exiting) {
        Rux_Panic("DeleteInterpProc called with active evals");
    }
    // The mark is set only by Rux_DeleteInterp, so this catches a caller that skipped it.
    if (!(iPtr->flags & INTERP_DELETED)) {
        Rux_Panic("DeleteInterpProc called on interpreter not marked deleted");
    }

    if (iPtr->channelMessage != nullptr) {
        Rux_DecrRefCount(iPtr->channelMessage);
        iPtr->channelMessage = nullptr;
    }

    RuxDeleteCancelRecord(interp);

    RuxRemoveScriptLimitCallbacks(interp);
    RuxLimitRemoveAllHandlers(interp);

    RuxHandleFree(iPtr->selfHandle);
    iPtr->selfHandle = nullptr;

    // Only a teardown: the namespace record stays in use by the root frame and is deleted further
    // down, once that frame has been popped.
    RuxTeardownNamespace(iPtr->globalNamespace);

    if (iPtr->hiddenCommands != nullptr) {
        // Starts from the first entry each time instead of stepping on, because deleting a command
        // takes its entry out of the table and can run code that changes the table, which would
        // spoil a running search. The loop ends because every deletion removes one entry.
        for (;;) {
            Rux_HashSearch search;
            Rux_HashEntry *hPtr = Rux_FirstHashEntry(iPtr->hiddenCommands, &search);
            if (hPtr == nullptr) {
                break;
            }
            Rux_DeleteCommandFromToken(interp, static_cast<Command *>(Rux_GetHashValue(hPtr)));
        }
        FreeTable(iPtr->hiddenCommands);
        iPtr->hiddenCommands = nullptr;
    }

    // Delete procedures may make new associated data: each round takes the
    // table away first and goes on until none is left.
    while (iPtr->assocData != nullptr) {
        Rux_HashTable *tablePtr = iPtr->assocData;
        iPtr->assocData = nullptr;
        for (;;) {
            Rux_HashSearch search;
            Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search);
            if (hPtr == nullptr) {
                break;
            }
            // The record is fetched before its entry goes, and the entry goes before the procedure
            // runs. If a procedure calls Rux_SetAssocData, the field is null by then, so a new
            // table is made, and the outer loop picks that up in its next round.
            auto *dPtr = static_cast<AssocDataEntry *>(Rux_GetHashValue(hPtr));
            Rux_DeleteHashEntry(hPtr);
            if (dPtr->proc != nullptr) {
                dPtr->proc(dPtr->clientData, interp);
            }
            Rux_Free(reinterpret_cast<char *>(dPtr));
        }
        FreeTable(tablePtr);
    }

    // Rux_PopCallFrame takes off whatever frame is current. With another frame on top it would pop
    // that one, and the root frame would then be freed while still linked.
    if (iPtr->currentFrame != iPtr->rootFrame && !exiting) {
        Rux_Panic("DeleteInterpProc: popping rootCallFrame with other frames on top");
    }
    Rux_PopCallFrame(interp);
    // The frame was allocated in Rux_CreateInterp and popping does not release its memory. The
    // three pointers are cleared so nothing later in the teardown follows them into freed memory.
    Rux_Free(reinterpret_cast<char *>(iPtr->rootFrame));
    iPtr->rootFrame = nullptr;
    iPtr->currentFrame = nullptr;
    iPtr->variableFrame = nullptr;
    Rux_DeleteNamespace(reinterpret_cast<Rux_Namespace *>(iPtr->globalNamespace));

    Rux_FreeResult(interp);
    iPtr->stringResult = nullptr;
    // Slots such as errorCode, errorInfo and returnOptions start out null and may never have been
    // filled, hence the test. Each slot is cleared after its reference is given up, so it cannot
    // be released twice.
    for (Rux_Obj **slotPtr :
         {&iPtr->objResult, &iPtr->errorCodeVarName, &iPtr->errorCode, &iPtr->errorInfoVarName,
          &iPtr->errorInfo, &iPtr->errorStack, &iPtr->upLiteral, &iPtr->callLiteral,
          &iPtr->innerLiteral, &iPtr->innerContext, &iPtr->returnOptions, &iPtr->spareResult}) {
        if (*slotPtr != nullptr) {
            Rux_DecrRefCount(*slotPtr);
            *slotPtr = nullptr;
        }
    }
    if (iPtr->appendBuffer != nullptr) {
        Rux_Free(iPtr->appendBuffer);
        iPtr->appendBuffer = nullptr;
    }

    RuxFreePackageInfo(interp);
    // Takes the head of the list until none is left, which relies on Rux_DeleteTrace unlinking the
    // trace it deletes.
    while (iPtr->traces != nullptr) {
        Rux_DeleteTrace(interp, reinterpret_cast<Rux_Trace>(iPtr->traces));
    }
    RuxDeleteExecEnv(iPtr->execEnv);
    iPtr->execEnv = nullptr;
    if (iPtr->scriptFile != nullptr) {
        Rux_DecrRefCount(iPtr->scriptFile);
        iPtr->scriptFile = nullptr;
    }
    // Needs no null test, since creation always sets it.
    Rux_DecrRefCount(iPtr->emptyValue);
    iPtr->emptyValue = nullptr;
    // The list head moves on before the entry is freed, because next lies inside the freed memory.
    while (iPtr->resolvers != nullptr) {
        ResolverEntry *resPtr = iPtr->resolvers;
        iPtr->resolvers = resPtr->next;
        Rux_Free(resPtr->name);
        Rux_Free(reinterpret_cast<char *>(resPtr));
    }

    RuxDeleteLiteralTable(interp, &iPtr->literalTable);

    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(iPtr->procBodyLines, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        // The key itself is the Proc. A procedure can outlive the interpreter, so its back pointer
        // is cleared to keep it from reaching the record freed at the end.
        auto *procPtr = static_cast<Proc *>(Rux_GetHashKey(iPtr->procBodyLines, hPtr));
        procPtr->interp = nullptr;
        auto *cfPtr = static_cast<CommandFrame *>(Rux_GetHashValue(hPtr));
        // An entry can have a null record. Only a LOCATION_SOURCE record holds a reference to its
        // path; for other kinds the path must not be released.
        if (cfPtr != nullptr) {
            if (cfPtr->kind == LOCATION_SOURCE && cfPtr->path != nullptr) {
                Rux_DecrRefCount(cfPtr->path);
            }
            Rux_Free(reinterpret_cast<char *>(cfPtr->lines));
            Rux_Free(reinterpret_cast<char *>(cfPtr));
        }
    }
    FreeTable(iPtr->procBodyLines);
    // Bytecode that outlives its interpreter, or is freed while it is being
    // deleted, can no longer reach this table: its line records go here.
    RuxFreeBytecodeLines(iPtr->bytecodeLines);
    FreeTable(iPtr->bytecodeLines);
    // Unlike the line tables above, these are expected to be empty by now, since their entries
    // should go when the evaluations that made them end. Leftovers mean a call that never cleaned
    // up.
    for (Rux_HashTable *tablePtr : {iPtr->literalArgs, iPtr->literalArgsBC}) {
        if (tablePtr->numEntries != 0 && !exiting) {
            Rux_Panic("Argument location tracking table not empty");
        }
        FreeTable(tablePtr);
    }

    // These two tables are embedded in the record, so only their contents are deleted; FreeTable
    // would try to free part of the record.
    Rux_DeleteHashTable(&iPtr->varTraces);
    Rux_DeleteHashTable(&iPtr->varSearches);
    Rux_Free(reinterpret_cast<char *>(iPtr));
}

} // namespace

extern "C" {

// Builds the record in order of dependence: held values and tables, global namespace, root frame
// on that namespace, execution environment, then commands, variables and packages, which need all
// of these. The caller gets a complete interpreter or, on failure, the process has panicked, so
// there is no null result to handle.
Rux_Interp *Rux_CreateInterp(void) {
    RuxInitSubsystems();

    auto *iPtr = reinterpret_cast<Interp *>(Rux_Alloc(sizeof(Interp)));
    // Much of the code reads a null field as "not made yet", such as assocData, hiddenCommands and
    // the error slots, so the whole record must start as zeros.
    memset(iPtr, 0, sizeof(Interp));
    auto *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    // The string result starts in the buffer inside the record, so it is not a separate allocation
    // to free.
    iPtr->stringResult = iPtr->resultSpace;
    iPtr->objResult = HeldValue(Rux_NewObj());
    iPtr->selfHandle = RuxHandleCreate(iPtr);
    iPtr->nestingLimit = 1000;

    iPtr->procBodyLines = NewOneWordTable();
    iPtr->bytecodeLines = NewOneWordTable();
    iPtr->literalArgs = NewOneWordTable();
    iPtr->literalArgsBC = NewOneWordTable();

    iPtr->errorInfoVarName = HeldString("::errorInfo");
    iPtr->errorStack = HeldValue(Rux_NewListObj(0, nullptr));
    iPtr->resetErrorStack = 1;
    iPtr->upLiteral = HeldString("UP");
    iPtr->callLiteral = HeldString("CALL");
    iPtr->innerLiteral = HeldString("INNER");
    iPtr->innerContext = HeldValue(Rux_NewListObj(0, nullptr));
    iPtr->errorCodeVarName = HeldString("::errorCode");
    iPtr->returnLevel = 1;

    Rux_InitHashTable(&iPtr->packageTable, RUX_STRING_KEYS);
    // Only the presence of the variable counts: unset gives 1, and any value, even an empty one,
    // gives 0.
    iPtr->packagePreference = getenv("RUX_PKG_PREFER_LATEST") == nullptr ? 1 : 0;

    RuxInitLiteralTable(&iPtr->literalTable);
    iPtr->emptyValue = HeldValue(Rux_NewObj());
    iPtr->threadId = Rux_GetCurrentThread();
    if (getenv("RUX_INTERP_DEBUG_FRAME") != nullptr) {
        iPtr->flags |= INTERP_DEBUG_FRAME;
    }

    Rux_InitHashTable(&iPtr->varTraces, RUX_ONE_WORD_KEYS);
    Rux_InitHashTable(&iPtr->varSearches, RUX_ONE_WORD_KEYS);

    // The empty name makes the global namespace. The call is judged by its return value, but what
    // the steps below use is iPtr->globalNamespace, which it fills in.
    if (Rux_CreateNamespace(interp, "", nullptr, nullptr) == nullptr) {
        Rux_Panic("Rux_CreateInterp: can't create global namespace");
    }

    // Allocated on the heap because the root frame must last as long as the interpreter, not just
    // for this call.
    auto *framePtr = reinterpret_cast<CallFrame *>(Rux_Alloc(sizeof(CallFrame)));
    if (Rux_PushCallFrame(interp, reinterpret_cast<Rux_CallFrame *>(framePtr),
                          reinterpret_cast<Rux_Namespace *>(iPtr->globalNamespace),
                          0) != RUX_OK) {
        Rux_Panic("Rux_CreateInterp: failed to push the root stack frame");
    }
    framePtr->wordCount = 0;
    // Remembered so that DeleteInterpProc can tell whether other frames are still on top and can
    // free this one.
    iPtr->rootFrame = framePtr;

    iPtr->execEnv = RuxCreateExecEnv(interp, 2000);

    RuxCreateCancelRecord(interp);

    iPtr->functionTable = &ruxStubs;
    RuxInitLimitSupport(interp);
    iPtr->allocCache = RuxpGetAllocCache();
    iPtr->asyncReady = RuxGetAsyncReadyPtr();

    // Nothing runs a script until the object system starts, so the hundreds
    // of commands made up to there need no check for look-ups they shadow.
    ruxBuildingInterp = iPtr;
    CreateBuiltinCommands(iPtr);
    RuxClockInit(interp);

    CreateUnsupportedCommands(interp);
    CreateMathCommands(interp);

    RuxInterpInit(interp);
    RuxSetupEnv(interp);
    RuxInitEmbeddedConfigurationInformation(interp);

    SetPlatformVariables(interp);

    // Extensions bind to the core by requiring this package.
    Rux_PkgProvideEx(interp, "Rux", RUX_PATCH_LEVEL, const_cast<struct RuxStubs *>(&ruxStubs));

    CheckInit(interp, RuxTommath_Init);
    // Cleared before RuxOOInit, the first step that may run a script: from there on new commands
    // need the shadowing check again.
    ruxBuildingInterp = nullptr;
    CheckInit(interp, RuxOOInit);
    CheckInit(interp, RuxZlibInit);

    iPtr->execEnv->pendingCallbacks = nullptr;
    return interp;
}

void Rux_DeleteInterp(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->flags & INTERP_DELETED) {
        return;
    }
    // Set before Rux_EventuallyFree, which may run DeleteInterpProc at once if nobody preserves
    // the record, and that panics without the mark. The mark also makes a second call return
    // early, so the teardown is scheduled only once.
    iPtr->flags |= INTERP_DELETED;
    iPtr->compileEpoch++;
    RuxCallSitesStale(iPtr);
    Rux_EventuallyFree(iPtr, DeleteInterpProc);
}

int Rux_InterpDeleted(Rux_Interp *interp) {
    return (RuxAsInterp(interp)->flags & INTERP_DELETED) != 0;
}

// Counts evaluations in progress, so a command asking about its own interpreter gets 1. It is
// independent of the deleted mark: an interpreter can be both deleted and active.
int Rux_InterpActive(Rux_Interp *interp) { return RuxAsInterp(interp)->nestingLevel > 0 ? 1 : 0; }

// Any of the pointers may be null when the caller does not want that part.
void Rux_GetVersion(int *majorV, int *minorV, int *patchLevelV, int *typePtr) {
    if (majorV != nullptr) {
        *majorV = RUX_MAJOR_VERSION;
    }
    if (minorV != nullptr) {
        *minorV = RUX_MINOR_VERSION;
    }
    if (patchLevelV != nullptr) {
        *patchLevelV = RUX_RELEASE_SERIAL;
    }
    if (typePtr != nullptr) {
        *typePtr = RUX_RELEASE_LEVEL;
    }
}

// Setting a name that exists replaces its procedure and data in the same record. The old procedure
// is not run, so a caller that needs the old data released must use Rux_DeleteAssocData first.
void Rux_SetAssocData(Rux_Interp *interp, const char *name, Rux_InterpDeleteProc *proc,
                      Rux_ClientData clientData) {
    Interp *iPtr = RuxAsInterp(interp);
    // Made on first use. A null table is the normal state of an interpreter without associated
    // data, and the other functions here test for it.
    if (iPtr->assocData == nullptr) {
        iPtr->assocData = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
        Rux_InitHashTable(iPtr->assocData, RUX_STRING_KEYS);
    }
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(iPtr->assocData, name, &isNew);
    AssocDataEntry *dPtr;
    if (isNew) {
        dPtr = reinterpret_cast<AssocDataEntry *>(Rux_Alloc(sizeof(AssocDataEntry)));
        Rux_SetHashValue(hPtr, dPtr);
    } else {
        dPtr = static_cast<AssocDataEntry *>(Rux_GetHashValue(hPtr));
    }
    dPtr->proc = proc;
    dPtr->clientData = clientData;
}

// A null result can mean that the name is unknown or that its data is null. For an unknown name
// *procPtr is left untouched, so a caller should set it beforehand if it means to read it.
Rux_ClientData Rux_GetAssocData(Rux_Interp *interp, const char *name,
                                Rux_InterpDeleteProc **procPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->assocData == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->assocData, name);
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *dPtr = static_cast<AssocDataEntry *>(Rux_GetHashValue(hPtr));
    if (procPtr != nullptr) {
        *procPtr = dPtr->proc;
    }
    return dPtr->clientData;
}

void Rux_DeleteAssocData(Rux_Interp *interp, const char *name) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->assocData == nullptr) {
        return;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->assocData, name);
    if (hPtr == nullptr) {
        return;
    }
    // Kept in a local because the record is still needed once its entry is gone; it is freed only
    // after the procedure has returned.
    auto *dPtr = static_cast<AssocDataEntry *>(Rux_GetHashValue(hPtr));
    // The entry goes first, so the procedure cannot find itself again.
    Rux_DeleteHashEntry(hPtr);
    if (dPtr->proc != nullptr) {
        dPtr->proc(dPtr->clientData, interp);
    }
    Rux_Free(reinterpret_cast<char *>(dPtr));
}

void Rux_CallWhenDeleted(Rux_Interp *interp, Rux_InterpDeleteProc *proc,
                         Rux_ClientData clientData) {
    // Rux_SetAssocData replaces on an equal name, so each registration needs a new key or it would
    // displace an earlier one. The counter runs on across all interpreters of the thread.
    auto *counterPtr = static_cast<int *>(Rux_GetThreadData(&assocKeyCounterKey, sizeof(int)));
    char key[48];
    snprintf(key, sizeof key, "Assoc Data Key #%d", *counterPtr);
    (*counterPtr)++;
    Rux_SetAssocData(interp, key, proc, clientData);
}

// Removes a registration without running its procedure. The generated key is unknown to the
// caller, so the table is searched for the same procedure and data together.
void Rux_DontCallWhenDeleted(Rux_Interp *interp, Rux_InterpDeleteProc *proc,
                             Rux_ClientData clientData) {
    Interp *iPtr = RuxAsInterp(interp);
    if (iPtr->assocData == nullptr) {
        return;
    }
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(iPtr->assocData, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *dPtr = static_cast<AssocDataEntry *>(Rux_GetHashValue(hPtr));
        if (dPtr->proc == proc && dPtr->clientData == clientData) {
            Rux_Free(reinterpret_cast<char *>(dPtr));
            Rux_DeleteHashEntry(hPtr);
            // Leaves at the first match, so the search is not continued after the table has
            // changed. If the same pair was registered twice, one call removes one and the other
            // still runs at deletion.
            return;
        }
    }
}

// The commands are hidden under their own names, not deleted, and DeleteInterpProc later deletes
// those still in the hidden table.
int RuxHideUnsafeCommands(Rux_Interp *interp) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    for (const BuiltinCommand *rowPtr = builtInCmds; rowPtr->name != nullptr; rowPtr++) {
        if (!rowPtr->isSafe) {
            Rux_HideCommand(interp, rowPtr->name, rowPtr->name);
        }
    }
    // Handled apart from the loop above, which can only hide a command as a whole.
    RuxMakeFileCommandSafe(interp);
    return RUX_OK;
}

} // extern "C"
