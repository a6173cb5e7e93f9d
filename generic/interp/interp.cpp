// interp.cpp - interpreters from creation to deletion: the built-in
// commands, associated data, and the teardown order.
//
// Creation never fails: anything that goes wrong inside it is a broken
// installation and ends the process through the panic hook.  Deletion only
// marks the record; the teardown runs once nobody preserves it any more, so
// an interpreter deleted by a command running in it stays whole until that
// evaluation has returned.
#include "ruxInt.h"

#include <math.h>
#include <stdlib.h>

// ------------------------------------------------------------------------
// Procedures of other areas.  Each is referenced weakly and used only when
// its area is linked into the library: a command whose procedure is not
// there yet answers with an error naming it, and a subsystem that is not
// there yet is skipped.

#define RUX_OPTIONAL_OBJ_PROCS(X)                                                                  \
    X(Rux_AppendObjCmd) X(Rux_ApplyObjCmd) X(Rux_BreakObjCmd) X(Rux_CaseObjCmd)                   \
    X(Rux_CatchObjCmd) X(Rux_ConcatObjCmd) X(Rux_ContinueObjCmd) X(Rux_ErrorObjCmd)               \
    X(Rux_EvalObjCmd) X(Rux_ExprObjCmd) X(Rux_ForObjCmd) X(Rux_ForeachObjCmd)                     \
    X(Rux_FormatObjCmd) X(Rux_GlobalObjCmd) X(Rux_IfObjCmd) X(Rux_IncrObjCmd) X(Rux_JoinObjCmd)   \
    X(Rux_LappendObjCmd) X(Rux_LassignObjCmd) X(Rux_LindexObjCmd) X(Rux_LinsertObjCmd)            \
    X(Rux_ListObjCmd) X(Rux_LlengthObjCmd) X(Rux_LmapObjCmd) X(Rux_LrangeObjCmd)                  \
    X(Rux_LrepeatObjCmd) X(Rux_LreplaceObjCmd) X(Rux_LreverseObjCmd) X(Rux_LsearchObjCmd)         \
    X(Rux_LsetObjCmd) X(Rux_LsortObjCmd) X(Rux_PackageObjCmd) X(Rux_ProcObjCmd)                   \
    X(Rux_RegexpObjCmd) X(Rux_RegsubObjCmd) X(Rux_RenameObjCmd) X(Rux_ReturnObjCmd)               \
    X(Rux_ScanObjCmd) X(Rux_SetObjCmd) X(Rux_SplitObjCmd) X(Rux_SubstObjCmd) X(Rux_SwitchObjCmd)  \
    X(Rux_ThrowObjCmd) X(Rux_TraceObjCmd) X(Rux_TryObjCmd) X(Rux_UnsetObjCmd)                     \
    X(Rux_UplevelObjCmd) X(Rux_UpvarObjCmd) X(Rux_VariableObjCmd) X(Rux_WhileObjCmd)              \
    X(Rux_AfterObjCmd) X(Rux_CdObjCmd) X(Rux_CloseObjCmd) X(Rux_EofObjCmd) X(Rux_EncodingObjCmd)  \
    X(Rux_ExecObjCmd) X(Rux_ExitObjCmd) X(Rux_FblockedObjCmd) X(Rux_FconfigureObjCmd)             \
    X(Rux_FcopyObjCmd) X(Rux_FileEventObjCmd) X(Rux_FlushObjCmd) X(Rux_GetsObjCmd)                \
    X(Rux_GlobObjCmd) X(Rux_LoadObjCmd) X(Rux_OpenObjCmd) X(Rux_PidObjCmd) X(Rux_PutsObjCmd)      \
    X(Rux_PwdObjCmd) X(Rux_ReadObjCmd) X(Rux_SeekObjCmd) X(Rux_SocketObjCmd) X(Rux_SourceObjCmd)  \
    X(Rux_TellObjCmd) X(Rux_TimeObjCmd) X(Rux_UnloadObjCmd) X(Rux_UpdateObjCmd)                   \
    X(Rux_VwaitObjCmd)                                                                            \
    X(ExprAbsFunc) X(ExprUnaryFunc) X(ExprBinaryFunc) X(ExprBoolFunc) X(ExprCeilFunc)             \
    X(ExprDoubleFunc) X(ExprEntierFunc) X(ExprFloorFunc) X(ExprIntFunc) X(ExprIsqrtFunc)          \
    X(ExprRandFunc) X(ExprRoundFunc) X(ExprSqrtFunc) X(ExprSrandFunc) X(ExprWideFunc)             \
    X(RuxSingleOpCmd) X(RuxVariadicOpCmd) X(RuxNoIdentOpCmd) X(RuxSortingOpCmd)                   \
    X(RuxDefaultBgErrorHandlerObjCmd) X(Rux_DisassembleObjCmd) X(Rux_RepresentationCmd)           \
    X(Rux_AssembleObjCmd)

#define RUX_OPTIONAL_NR_PROCS(X)                                                                   \
    X(RuxNRApplyObjCmd) X(RuxNRCatchObjCmd) X(RuxNRCoroutineObjCmd) X(RuxNREvalObjCmd)            \
    X(RuxNRExprObjCmd) X(RuxNRForObjCmd) X(RuxNRForeachCmd) X(RuxNRIfObjCmd) X(RuxNRLmapCmd)      \
    X(RuxNRSubstObjCmd) X(RuxNRSwitchObjCmd) X(RuxNRTailcallObjCmd) X(RuxNRTryObjCmd)             \
    X(RuxNRUplevelObjCmd) X(RuxNRWhileObjCmd) X(RuxNRYieldObjCmd) X(RuxNRYieldToObjCmd)           \
    X(RuxNRSourceObjCmd) X(RuxNRAssembleObjCmd) X(NRCoroInjectObjCmd)

#define RUX_OPTIONAL_COMPILE_PROCS(X)                                                              \
    X(RuxCompileAppendCmd) X(RuxCompileBreakCmd) X(RuxCompileCatchCmd) X(RuxCompileContinueCmd)   \
    X(RuxCompileErrorCmd) X(RuxCompileExprCmd) X(RuxCompileForCmd) X(RuxCompileForeachCmd)        \
    X(RuxCompileFormatCmd) X(RuxCompileGlobalCmd) X(RuxCompileIfCmd) X(RuxCompileIncrCmd)         \
    X(RuxCompileLappendCmd) X(RuxCompileLassignCmd) X(RuxCompileLindexCmd) X(RuxCompileListCmd)   \
    X(RuxCompileLlengthCmd) X(RuxCompileLmapCmd) X(RuxCompileLrangeCmd) X(RuxCompileLreplaceCmd)  \
    X(RuxCompileLsetCmd) X(RuxCompileRegexpCmd) X(RuxCompileRegsubCmd) X(RuxCompileReturnCmd)     \
    X(RuxCompileSetCmd) X(RuxCompileSubstCmd) X(RuxCompileSwitchCmd) X(RuxCompileTailcallCmd)     \
    X(RuxCompileThrowCmd) X(RuxCompileTryCmd) X(RuxCompileUnsetCmd) X(RuxCompileUpvarCmd)         \
    X(RuxCompileVariableCmd) X(RuxCompileWhileCmd) X(RuxCompileYieldCmd)                          \
    X(RuxCompileInvertOpCmd) X(RuxCompileNotOpCmd) X(RuxCompileAddOpCmd) X(RuxCompileMulOpCmd)    \
    X(RuxCompileAndOpCmd) X(RuxCompileOrOpCmd) X(RuxCompileXorOpCmd) X(RuxCompilePowOpCmd)        \
    X(RuxCompileLshiftOpCmd) X(RuxCompileRshiftOpCmd) X(RuxCompileModOpCmd)                       \
    X(RuxCompileNeqOpCmd) X(RuxCompileStrneqOpCmd) X(RuxCompileInOpCmd) X(RuxCompileNiOpCmd)      \
    X(RuxCompileMinusOpCmd) X(RuxCompileDivOpCmd) X(RuxCompileLessOpCmd) X(RuxCompileLeqOpCmd)    \
    X(RuxCompileGreaterOpCmd) X(RuxCompileGeqOpCmd) X(RuxCompileEqOpCmd)                          \
    X(RuxCompileStreqOpCmd) X(RuxCompileAssembleCmd)

#define RUX_DECLARE_OBJ_PROC(name) extern "C" Rux_ObjCmdProc name __attribute__((weak));
#define RUX_DECLARE_COMPILE_PROC(name) extern "C" CompileProc name __attribute__((weak));
RUX_OPTIONAL_OBJ_PROCS(RUX_DECLARE_OBJ_PROC)
RUX_OPTIONAL_NR_PROCS(RUX_DECLARE_OBJ_PROC)
RUX_OPTIONAL_COMPILE_PROCS(RUX_DECLARE_COMPILE_PROC)
#undef RUX_DECLARE_OBJ_PROC
#undef RUX_DECLARE_COMPILE_PROC

typedef int(Rux_AsyncProc)(Rux_ClientData clientData, Rux_Interp *interp, int code);

extern "C" {
Rux_AsyncHandler Rux_AsyncCreate(Rux_AsyncProc *proc, Rux_ClientData clientData)
    __attribute__((weak));
void Rux_AsyncDelete(Rux_AsyncHandler async) __attribute__((weak));
int *RuxGetAsyncReadyPtr(void) __attribute__((weak));
int Rux_PkgProvideEx(Rux_Interp *interp, const char *name, const char *version,
                     Rux_ClientData clientData) __attribute__((weak));
void RuxFreePackageInfo(Rux_Interp *interp) __attribute__((weak));
int RuxTommath_Init(Rux_Interp *interp) __attribute__((weak));
int RuxInterpInit(Rux_Interp *interp) __attribute__((weak));
void RuxSetupEnv(Rux_Interp *interp) __attribute__((weak));
void RuxpSetVariables(Rux_Interp *interp) __attribute__((weak));
Rux_VarTraceProc RuxPrecTraceProc __attribute__((weak));
Rux_Command *RuxInitNamespaceCmd(Rux_Interp *interp) __attribute__((weak));
}
#pragma weak CancelEvalProc
#pragma weak RuxInitLimitSupport
#pragma weak RuxRemoveScriptLimitCallbacks
#pragma weak RuxLimitRemoveAllHandlers
#pragma weak Rux_DeleteTrace

namespace {

// ------------------------------------------------------------- the tables

const BuiltinCommand builtInCmds[] = {
    {"append", Rux_AppendObjCmd, RuxCompileAppendCmd, nullptr, 1},
    {"apply", Rux_ApplyObjCmd, nullptr, RuxNRApplyObjCmd, 1},
    {"break", Rux_BreakObjCmd, RuxCompileBreakCmd, nullptr, 1},
    {"case", Rux_CaseObjCmd, nullptr, nullptr, 1},
    {"catch", Rux_CatchObjCmd, RuxCompileCatchCmd, RuxNRCatchObjCmd, 1},
    {"concat", Rux_ConcatObjCmd, nullptr, nullptr, 1},
    {"continue", Rux_ContinueObjCmd, RuxCompileContinueCmd, nullptr, 1},
    {"coroutine", nullptr, nullptr, RuxNRCoroutineObjCmd, 1},
    {"error", Rux_ErrorObjCmd, RuxCompileErrorCmd, nullptr, 1},
    {"eval", Rux_EvalObjCmd, nullptr, RuxNREvalObjCmd, 1},
    {"expr", Rux_ExprObjCmd, RuxCompileExprCmd, RuxNRExprObjCmd, 1},
    {"for", Rux_ForObjCmd, RuxCompileForCmd, RuxNRForObjCmd, 1},
    {"foreach", Rux_ForeachObjCmd, RuxCompileForeachCmd, RuxNRForeachCmd, 1},
    {"format", Rux_FormatObjCmd, RuxCompileFormatCmd, nullptr, 1},
    {"global", Rux_GlobalObjCmd, RuxCompileGlobalCmd, nullptr, 1},
    {"if", Rux_IfObjCmd, RuxCompileIfCmd, RuxNRIfObjCmd, 1},
    {"incr", Rux_IncrObjCmd, RuxCompileIncrCmd, nullptr, 1},
    {"join", Rux_JoinObjCmd, nullptr, nullptr, 1},
    {"lappend", Rux_LappendObjCmd, RuxCompileLappendCmd, nullptr, 1},
    {"lassign", Rux_LassignObjCmd, RuxCompileLassignCmd, nullptr, 1},
    {"lindex", Rux_LindexObjCmd, RuxCompileLindexCmd, nullptr, 1},
    {"linsert", Rux_LinsertObjCmd, nullptr, nullptr, 1},
    {"list", Rux_ListObjCmd, RuxCompileListCmd, nullptr, 1},
    {"llength", Rux_LlengthObjCmd, RuxCompileLlengthCmd, nullptr, 1},
    {"lmap", Rux_LmapObjCmd, RuxCompileLmapCmd, RuxNRLmapCmd, 1},
    {"lrange", Rux_LrangeObjCmd, RuxCompileLrangeCmd, nullptr, 1},
    {"lrepeat", Rux_LrepeatObjCmd, nullptr, nullptr, 1},
    {"lreplace", Rux_LreplaceObjCmd, RuxCompileLreplaceCmd, nullptr, 1},
    {"lreverse", Rux_LreverseObjCmd, nullptr, nullptr, 1},
    {"lsearch", Rux_LsearchObjCmd, nullptr, nullptr, 1},
    {"lset", Rux_LsetObjCmd, RuxCompileLsetCmd, nullptr, 1},
    {"lsort", Rux_LsortObjCmd, nullptr, nullptr, 1},
    {"package", Rux_PackageObjCmd, nullptr, nullptr, 1},
    {"proc", Rux_ProcObjCmd, nullptr, nullptr, 1},
    {"regexp", Rux_RegexpObjCmd, RuxCompileRegexpCmd, nullptr, 1},
    {"regsub", Rux_RegsubObjCmd, RuxCompileRegsubCmd, nullptr, 1},
    {"rename", Rux_RenameObjCmd, nullptr, nullptr, 1},
    {"return", Rux_ReturnObjCmd, RuxCompileReturnCmd, nullptr, 1},
    {"scan", Rux_ScanObjCmd, nullptr, nullptr, 1},
    {"set", Rux_SetObjCmd, RuxCompileSetCmd, nullptr, 1},
    {"split", Rux_SplitObjCmd, nullptr, nullptr, 1},
    {"subst", Rux_SubstObjCmd, RuxCompileSubstCmd, RuxNRSubstObjCmd, 1},
    {"switch", Rux_SwitchObjCmd, RuxCompileSwitchCmd, RuxNRSwitchObjCmd, 1},
    {"tailcall", nullptr, RuxCompileTailcallCmd, RuxNRTailcallObjCmd, 1},
    {"throw", Rux_ThrowObjCmd, RuxCompileThrowCmd, nullptr, 1},
    {"trace", Rux_TraceObjCmd, nullptr, nullptr, 1},
    {"try", Rux_TryObjCmd, RuxCompileTryCmd, RuxNRTryObjCmd, 1},
    {"unset", Rux_UnsetObjCmd, RuxCompileUnsetCmd, nullptr, 1},
    {"uplevel", Rux_UplevelObjCmd, nullptr, RuxNRUplevelObjCmd, 1},
    {"upvar", Rux_UpvarObjCmd, RuxCompileUpvarCmd, nullptr, 1},
    {"variable", Rux_VariableObjCmd, RuxCompileVariableCmd, nullptr, 1},
    {"while", Rux_WhileObjCmd, RuxCompileWhileCmd, RuxNRWhileObjCmd, 1},
    {"yield", nullptr, RuxCompileYieldCmd, RuxNRYieldObjCmd, 1},
    {"yieldto", nullptr, nullptr, RuxNRYieldToObjCmd, 1},
    {"after", Rux_AfterObjCmd, nullptr, nullptr, 1},
    {"cd", Rux_CdObjCmd, nullptr, nullptr, 0},
    {"close", Rux_CloseObjCmd, nullptr, nullptr, 1},
    {"eof", Rux_EofObjCmd, nullptr, nullptr, 1},
    {"encoding", Rux_EncodingObjCmd, nullptr, nullptr, 0},
    {"exec", Rux_ExecObjCmd, nullptr, nullptr, 0},
    {"exit", Rux_ExitObjCmd, nullptr, nullptr, 0},
    {"fblocked", Rux_FblockedObjCmd, nullptr, nullptr, 1},
    {"fconfigure", Rux_FconfigureObjCmd, nullptr, nullptr, 0},
    {"fcopy", Rux_FcopyObjCmd, nullptr, nullptr, 1},
    {"fileevent", Rux_FileEventObjCmd, nullptr, nullptr, 1},
    {"flush", Rux_FlushObjCmd, nullptr, nullptr, 1},
    {"gets", Rux_GetsObjCmd, nullptr, nullptr, 1},
    {"glob", Rux_GlobObjCmd, nullptr, nullptr, 0},
    {"load", Rux_LoadObjCmd, nullptr, nullptr, 0},
    {"open", Rux_OpenObjCmd, nullptr, nullptr, 0},
    {"pid", Rux_PidObjCmd, nullptr, nullptr, 1},
    {"puts", Rux_PutsObjCmd, nullptr, nullptr, 1},
    {"pwd", Rux_PwdObjCmd, nullptr, nullptr, 0},
    {"read", Rux_ReadObjCmd, nullptr, nullptr, 1},
    {"seek", Rux_SeekObjCmd, nullptr, nullptr, 1},
    {"socket", Rux_SocketObjCmd, nullptr, nullptr, 0},
    {"source", Rux_SourceObjCmd, nullptr, RuxNRSourceObjCmd, 0},
    {"tell", Rux_TellObjCmd, nullptr, nullptr, 1},
    {"time", Rux_TimeObjCmd, nullptr, nullptr, 1},
    {"unload", Rux_UnloadObjCmd, nullptr, nullptr, 0},
    {"update", Rux_UpdateObjCmd, nullptr, nullptr, 1},
    {"vwait", Rux_VwaitObjCmd, nullptr, nullptr, 1},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

// The platform's maths functions, handed to the generic wrappers as data.
using UnaryMath = double (*)(double);
using BinaryMath = double (*)(double, double);

inline Rux_ClientData Unary(UnaryMath fn) { return reinterpret_cast<Rux_ClientData>(fn); }
inline Rux_ClientData Binary(BinaryMath fn) { return reinterpret_cast<Rux_ClientData>(fn); }

const BuiltinFunction BuiltinFuncTable[] = {
    {"abs", ExprAbsFunc, nullptr},
    {"acos", ExprUnaryFunc, Unary(::acos)},
    {"asin", ExprUnaryFunc, Unary(::asin)},
    {"atan", ExprUnaryFunc, Unary(::atan)},
    {"atan2", ExprBinaryFunc, Binary(::atan2)},
    {"bool", ExprBoolFunc, nullptr},
    {"ceil", ExprCeilFunc, nullptr},
    {"cos", ExprUnaryFunc, Unary(::cos)},
    {"cosh", ExprUnaryFunc, Unary(::cosh)},
    {"double", ExprDoubleFunc, nullptr},
    {"entier", ExprEntierFunc, nullptr},
    {"exp", ExprUnaryFunc, Unary(::exp)},
    {"floor", ExprFloorFunc, nullptr},
    {"fmod", ExprBinaryFunc, Binary(::fmod)},
    {"hypot", ExprBinaryFunc, Binary(::hypot)},
    {"int", ExprIntFunc, nullptr},
    {"isqrt", ExprIsqrtFunc, nullptr},
    {"log", ExprUnaryFunc, Unary(::log)},
    {"log10", ExprUnaryFunc, Unary(::log10)},
    {"pow", ExprBinaryFunc, Binary(::pow)},
    {"rand", ExprRandFunc, nullptr},
    {"round", ExprRoundFunc, nullptr},
    {"sin", ExprUnaryFunc, Unary(::sin)},
    {"sinh", ExprUnaryFunc, Unary(::sinh)},
    {"sqrt", ExprSqrtFunc, nullptr},
    {"srand", ExprSrandFunc, nullptr},
    {"tan", ExprUnaryFunc, Unary(::tan)},
    {"tanh", ExprUnaryFunc, Unary(::tanh)},
    {"wide", ExprWideFunc, nullptr},
    {nullptr, nullptr, nullptr},
};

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

Rux_HashTable cancelTable;
int cancelTableInitialized;
Rux_Mutex cancelLock;

// Numbers the keys Rux_CallWhenDeleted makes, per thread.
Rux_ThreadDataKey assocKeyCounterKey;

// Answers for a command whose implementation is not part of the library yet.
int UnavailableObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return RuxUnavailable(interp, objc > 0 ? Rux_GetString(objv[0]) : "");
}

inline Rux_ObjCmdProc *OrUnavailable(Rux_ObjCmdProc *proc) {
    return proc != nullptr ? proc : UnavailableObjCmd;
}

void DeleteOpCmdClientData(Rux_ClientData clientData) {
    Rux_Free(static_cast<char *>(clientData));
}

Rux_Obj *HeldValue(Rux_Obj *objPtr) {
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

Rux_Obj *HeldString(const char *text) { return HeldValue(Rux_NewStringObj(text, -1)); }

Rux_HashTable *NewOneWordTable() {
    auto *tablePtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
    Rux_InitHashTable(tablePtr, RUX_ONE_WORD_KEYS);
    return tablePtr;
}

void FreeTable(Rux_HashTable *tablePtr) {
    Rux_DeleteHashTable(tablePtr);
    Rux_Free(reinterpret_cast<char *>(tablePtr));
}

void SetGlobal(Rux_Interp *interp, const char *part1, const char *part2, Rux_Obj *valuePtr) {
    Rux_SetVar2Ex(interp, part1, part2, valuePtr, RUX_GLOBAL_ONLY);
}

void CreateBuiltinCommands(Interp *iPtr) {
    Namespace *globalNsPtr = iPtr->globalNamespace;
    for (const BuiltinCommand *rowPtr = builtInCmds; rowPtr->name != nullptr; rowPtr++) {
        int isNew;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(&globalNsPtr->commandTable, rowPtr->name, &isNew);
        if (!isNew) {
            continue;
        }
        auto *cmdPtr = reinterpret_cast<Command *>(Rux_Alloc(sizeof(Command)));
        memset(cmdPtr, 0, sizeof(Command));
        cmdPtr->entry = hPtr;
        cmdPtr->namespacePtr = globalNsPtr;
        cmdPtr->refCount = 1;
        cmdPtr->compileProc = rowPtr->compileProc;
        cmdPtr->objectProc = rowPtr->objectProc;
        cmdPtr->nrProc = rowPtr->nrProc;
        if (cmdPtr->objectProc == nullptr && cmdPtr->nrProc == nullptr) {
            cmdPtr->objectProc = UnavailableObjCmd;
        }
        cmdPtr->stringProc = RuxInvokeObjectCommand;
        cmdPtr->stringProcData = cmdPtr;
        Rux_SetHashValue(hPtr, cmdPtr);
    }
}

void CreateUnsupportedCommands(Rux_Interp *interp) {
    Rux_CreateObjCommand(interp, "::rux::Bgerror", OrUnavailable(RuxDefaultBgErrorHandlerObjCmd),
                         nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::rux::unsupported::disassemble",
                         OrUnavailable(Rux_DisassembleObjCmd), nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::rux::unsupported::representation",
                         OrUnavailable(Rux_RepresentationCmd), nullptr, nullptr);
    Rux_ObjCmdProc *assembleProc = Rux_AssembleObjCmd;
    if (assembleProc == nullptr && RuxNRAssembleObjCmd == nullptr) {
        assembleProc = UnavailableObjCmd;
    }
    Command *assemblePtr = Rux_NRCreateCommand(interp, "::rux::unsupported::assemble",
                                               assembleProc, RuxNRAssembleObjCmd, nullptr, nullptr);
    assemblePtr->compileProc = RuxCompileAssembleCmd;
    if (NRCoroInjectObjCmd != nullptr) {
        Rux_NRCreateCommand(interp, "::rux::unsupported::inject", nullptr, NRCoroInjectObjCmd,
                            nullptr, nullptr);
    } else {
        Rux_CreateObjCommand(interp, "::rux::unsupported::inject", UnavailableObjCmd, nullptr,
                             nullptr);
    }
}

void CreateMathCommands(Rux_Interp *interp) {
    Rux_Namespace *funcNsPtr = Rux_CreateNamespace(interp, "::rux::mathfunc", nullptr, nullptr);
    if (funcNsPtr == nullptr) {
        Rux_Panic("Can't create math function namespace");
    }
    Rux_DString name;
    Rux_DStringInit(&name);
    static constexpr std::string_view funcPrefix = "::rux::mathfunc::";
    for (const BuiltinFunction *rowPtr = BuiltinFuncTable; rowPtr->name != nullptr; rowPtr++) {
        Rux_DStringSetLength(&name, 0);
        Rux_DStringAppend(&name, funcPrefix.data(), static_cast<int>(funcPrefix.size()));
        Rux_DStringAppend(&name, rowPtr->name, -1);
        Rux_CreateObjCommand(interp, Rux_DStringValue(&name), OrUnavailable(rowPtr->objectProc),
                             rowPtr->clientData, nullptr);
        Rux_Export(interp, funcNsPtr, rowPtr->name, 0);
    }

    Rux_Namespace *opNsPtr = Rux_CreateNamespace(interp, "::rux::mathop", nullptr, nullptr);
    if (opNsPtr == nullptr) {
        Rux_Panic("can't create math operator namespace");
    }
    Rux_Export(interp, opNsPtr, "*", 1);
    static constexpr std::string_view opPrefix = "::rux::mathop::";
    for (const MathOperator *rowPtr = mathOpCmds; rowPtr->name != nullptr; rowPtr++) {
        auto *occdPtr = reinterpret_cast<OpCmdClientData *>(Rux_Alloc(sizeof(OpCmdClientData)));
        occdPtr->op = rowPtr->name;
        occdPtr->expected = rowPtr->expected;
        occdPtr->operandCount = rowPtr->operandCount;
        Rux_DStringSetLength(&name, 0);
        Rux_DStringAppend(&name, opPrefix.data(), static_cast<int>(opPrefix.size()));
        Rux_DStringAppend(&name, rowPtr->name, -1);
        Command *cmdPtr = Rux_CreateObjCommand(interp, Rux_DStringValue(&name),
                                               OrUnavailable(rowPtr->objectProc), occdPtr,
                                               DeleteOpCmdClientData);
        if (cmdPtr == nullptr) {
            Rux_Panic("failed to create math operator %s", rowPtr->name);
        }
        if (rowPtr->compileProc != nullptr) {
            cmdPtr->compileProc = rowPtr->compileProc;
        }
    }
    Rux_DStringFree(&name);
}

void SetPlatformVariables(Rux_Interp *interp) {
    const uint16_t one = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char *>(&one) == 1;
    SetGlobal(interp, "rux_platform", "byteOrder",
              Rux_NewStringObj(littleEndian ? "littleEndian" : "bigEndian", -1));
    SetGlobal(interp, "rux_platform", "wordSize", Rux_NewLongObj(static_cast<long>(sizeof(long))));
    SetGlobal(interp, "rux_platform", "pointerSize",
              Rux_NewLongObj(static_cast<long>(sizeof(void *))));
    SetGlobal(interp, "rux_patchLevel", nullptr, Rux_NewStringObj(RUX_PATCH_LEVEL, -1));
    SetGlobal(interp, "rux_version", nullptr, Rux_NewStringObj(RUX_VERSION, -1));
    if (RuxPrecTraceProc != nullptr) {
        Rux_TraceVar2(interp, "rux_precision", nullptr,
                      RUX_VTRACE_READ | RUX_VTRACE_WRITE | RUX_VTRACE_UNSET | RUX_GLOBAL_ONLY,
                      RuxPrecTraceProc, nullptr);
    }
    if (RuxpSetVariables != nullptr) {
        RuxpSetVariables(interp);
    }
    SetGlobal(interp, "rux_platform", "threaded", Rux_NewStringObj("1", -1));
}

// Ends creation when a package initialiser of the core failed: the core is
// not what it should be.
void CheckInit(Rux_Interp *interp, int (*init)(Rux_Interp *)) {
    if (init != nullptr && init(interp) != RUX_OK) {
        Rux_Panic("%s", Rux_GetString(Rux_GetObjResult(interp)));
    }
}

void DeleteInterpProc(void *blockPtr) {
    auto *iPtr = static_cast<Interp *>(blockPtr);
    auto *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    const bool exiting = RuxInExit() != 0;

    if (iPtr->nestingLevel > 0 && !exiting) {
        Rux_Panic("DeleteInterpProc called with active evals");
    }
    if (!(iPtr->flags & INTERP_DELETED)) {
        Rux_Panic("DeleteInterpProc called on interpreter not marked deleted");
    }

    if (iPtr->channelMessage != nullptr) {
        Rux_DecrRefCount(iPtr->channelMessage);
        iPtr->channelMessage = nullptr;
    }

    {
        RuxMutexGuard guard(&cancelLock);
        if (cancelTableInitialized) {
            Rux_HashEntry *hPtr = Rux_FindHashEntry(&cancelTable, interp);
            if (hPtr != nullptr) {
                auto *cancelPtr = static_cast<CancelRecord *>(Rux_GetHashValue(hPtr));
                if (cancelPtr->message != nullptr) {
                    Rux_Free(cancelPtr->message);
                }
                Rux_Free(reinterpret_cast<char *>(cancelPtr));
                Rux_DeleteHashEntry(hPtr);
            }
        }
        if (iPtr->asyncCancel != nullptr && Rux_AsyncDelete != nullptr) {
            Rux_AsyncDelete(iPtr->asyncCancel);
        }
        iPtr->asyncCancel = nullptr;
        if (iPtr->asyncCancelMessage != nullptr) {
            Rux_DecrRefCount(iPtr->asyncCancelMessage);
            iPtr->asyncCancelMessage = nullptr;
        }
    }

    if (RuxRemoveScriptLimitCallbacks != nullptr) {
        RuxRemoveScriptLimitCallbacks(interp);
    }
    if (RuxLimitRemoveAllHandlers != nullptr) {
        RuxLimitRemoveAllHandlers(interp);
    }

    RuxHandleFree(iPtr->selfHandle);
    iPtr->selfHandle = nullptr;

    RuxTeardownNamespace(iPtr->globalNamespace);

    if (iPtr->hiddenCommands != nullptr) {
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
            auto *dPtr = static_cast<AssocDataEntry *>(Rux_GetHashValue(hPtr));
            Rux_DeleteHashEntry(hPtr);
            if (dPtr->proc != nullptr) {
                dPtr->proc(dPtr->clientData, interp);
            }
            Rux_Free(reinterpret_cast<char *>(dPtr));
        }
        FreeTable(tablePtr);
    }

    if (iPtr->currentFrame != iPtr->rootFrame && !exiting) {
        Rux_Panic("DeleteInterpProc: popping rootCallFrame with other frames on top");
    }
    Rux_PopCallFrame(interp);
    Rux_Free(reinterpret_cast<char *>(iPtr->rootFrame));
    iPtr->rootFrame = nullptr;
    iPtr->currentFrame = nullptr;
    iPtr->variableFrame = nullptr;
    Rux_DeleteNamespace(reinterpret_cast<Rux_Namespace *>(iPtr->globalNamespace));

    Rux_FreeResult(interp);
    iPtr->stringResult = nullptr;
    for (Rux_Obj **slotPtr :
         {&iPtr->objResult, &iPtr->errorCodeVarName, &iPtr->errorCode, &iPtr->errorInfoVarName,
          &iPtr->errorInfo, &iPtr->errorStack, &iPtr->upLiteral, &iPtr->callLiteral,
          &iPtr->innerLiteral, &iPtr->innerContext, &iPtr->returnOptions}) {
        if (*slotPtr != nullptr) {
            Rux_DecrRefCount(*slotPtr);
            *slotPtr = nullptr;
        }
    }
    if (iPtr->appendBuffer != nullptr) {
        Rux_Free(iPtr->appendBuffer);
        iPtr->appendBuffer = nullptr;
    }

    if (RuxFreePackageInfo != nullptr) {
        RuxFreePackageInfo(interp);
    }
    while (iPtr->traces != nullptr && Rux_DeleteTrace != nullptr) {
        Rux_DeleteTrace(interp, reinterpret_cast<Rux_Trace>(iPtr->traces));
    }
    RuxDeleteExecEnv(iPtr->execEnv);
    iPtr->execEnv = nullptr;
    if (iPtr->scriptFile != nullptr) {
        Rux_DecrRefCount(iPtr->scriptFile);
        iPtr->scriptFile = nullptr;
    }
    Rux_DecrRefCount(iPtr->emptyValue);
    iPtr->emptyValue = nullptr;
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
        auto *procPtr = static_cast<Proc *>(Rux_GetHashKey(iPtr->procBodyLines, hPtr));
        procPtr->interp = nullptr;
        auto *cfPtr = static_cast<CommandFrame *>(Rux_GetHashValue(hPtr));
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
    for (Rux_HashTable *tablePtr : {iPtr->literalArgs, iPtr->literalArgsBC}) {
        if (tablePtr->numEntries != 0 && !exiting) {
            Rux_Panic("Argument location tracking table not empty");
        }
        FreeTable(tablePtr);
    }

    Rux_DeleteHashTable(&iPtr->varTraces);
    Rux_DeleteHashTable(&iPtr->varSearches);
    Rux_Free(reinterpret_cast<char *>(iPtr));
}

} // namespace

extern "C" {

Rux_Interp *Rux_CreateInterp(void) {
    RuxInitSubsystems();

    if (!cancelTableInitialized) {
        RuxMutexGuard guard(&cancelLock);
        if (!cancelTableInitialized) {
            Rux_InitHashTable(&cancelTable, RUX_ONE_WORD_KEYS);
            cancelTableInitialized = 1;
        }
    }

    auto *iPtr = reinterpret_cast<Interp *>(Rux_Alloc(sizeof(Interp)));
    memset(iPtr, 0, sizeof(Interp));
    auto *interp = reinterpret_cast<Rux_Interp *>(iPtr);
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
    iPtr->packagePreference = getenv("RUX_PKG_PREFER_LATEST") == nullptr ? 1 : 0;

    RuxInitLiteralTable(&iPtr->literalTable);
    iPtr->emptyValue = HeldValue(Rux_NewObj());
    iPtr->threadId = Rux_GetCurrentThread();
    if (getenv("RUX_INTERP_DEBUG_FRAME") != nullptr) {
        iPtr->flags |= INTERP_DEBUG_FRAME;
    }

    Rux_InitHashTable(&iPtr->varTraces, RUX_ONE_WORD_KEYS);
    Rux_InitHashTable(&iPtr->varSearches, RUX_ONE_WORD_KEYS);

    if (Rux_CreateNamespace(interp, "", nullptr, nullptr) == nullptr) {
        Rux_Panic("Rux_CreateInterp: can't create global namespace");
    }

    auto *framePtr = reinterpret_cast<CallFrame *>(Rux_Alloc(sizeof(CallFrame)));
    if (Rux_PushCallFrame(interp, reinterpret_cast<Rux_CallFrame *>(framePtr),
                          reinterpret_cast<Rux_Namespace *>(iPtr->globalNamespace),
                          0) != RUX_OK) {
        Rux_Panic("Rux_CreateInterp: failed to push the root stack frame");
    }
    framePtr->wordCount = 0;
    iPtr->rootFrame = framePtr;

    iPtr->execEnv = RuxCreateExecEnv(interp, 2000);

    // The message value is held here and released at teardown.
    iPtr->asyncCancelMessage = HeldValue(Rux_NewObj());
    auto *cancelPtr = reinterpret_cast<CancelRecord *>(Rux_Alloc(sizeof(CancelRecord)));
    memset(cancelPtr, 0, sizeof(CancelRecord));
    cancelPtr->interp = interp;
    if (Rux_AsyncCreate != nullptr && CancelEvalProc != nullptr) {
        cancelPtr->async = Rux_AsyncCreate(CancelEvalProc, cancelPtr);
    }
    iPtr->asyncCancel = cancelPtr->async;
    {
        RuxMutexGuard guard(&cancelLock);
        int isNew;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(&cancelTable, interp, &isNew);
        Rux_SetHashValue(hPtr, cancelPtr);
    }

    iPtr->functionTable = &ruxStubs;
    if (RuxInitLimitSupport != nullptr) {
        RuxInitLimitSupport(interp);
    }
    iPtr->allocCache = RuxpGetAllocCache();
    if (RuxGetAsyncReadyPtr != nullptr) {
        iPtr->asyncReady = RuxGetAsyncReadyPtr();
    }

    CreateBuiltinCommands(iPtr);

    RuxInitArrayCmd(interp);
    RuxInitBinaryCmd(interp);
    RuxInitChanCmd(interp);
    RuxInitDictCmd(interp);
    RuxInitFileCmd(interp);
    RuxInitInfoCmd(interp);
    if (RuxInitNamespaceCmd != nullptr) {
        RuxInitNamespaceCmd(interp);
    }
    RuxInitStringCmd(interp);
    RuxInitPrefixCmd(interp);
    RuxClockInit(interp);

    CreateUnsupportedCommands(interp);
    CreateMathCommands(interp);

    if (RuxInterpInit != nullptr) {
        RuxInterpInit(interp);
    }
    if (RuxSetupEnv != nullptr) {
        RuxSetupEnv(interp);
    }
    RuxInitEmbeddedConfigurationInformation(interp);

    SetPlatformVariables(interp);

    // Extensions bind to the core by requiring this package; until packages
    // exist nothing is recorded.
    if (Rux_PkgProvideEx != nullptr) {
        Rux_PkgProvideEx(interp, "Rux", RUX_PATCH_LEVEL,
                         const_cast<struct RuxStubs *>(&ruxStubs));
    }

    CheckInit(interp, RuxTommath_Init);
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
    iPtr->flags |= INTERP_DELETED;
    iPtr->compileEpoch++;
    Rux_EventuallyFree(iPtr, DeleteInterpProc);
}

int Rux_InterpDeleted(Rux_Interp *interp) {
    return (RuxAsInterp(interp)->flags & INTERP_DELETED) != 0;
}

int Rux_InterpActive(Rux_Interp *interp) { return RuxAsInterp(interp)->nestingLevel > 0 ? 1 : 0; }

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

void Rux_SetAssocData(Rux_Interp *interp, const char *name, Rux_InterpDeleteProc *proc,
                      Rux_ClientData clientData) {
    Interp *iPtr = RuxAsInterp(interp);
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
    auto *counterPtr = static_cast<int *>(Rux_GetThreadData(&assocKeyCounterKey, sizeof(int)));
    char key[48];
    snprintf(key, sizeof key, "Assoc Data Key #%d", *counterPtr);
    (*counterPtr)++;
    Rux_SetAssocData(interp, key, proc, clientData);
}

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
            return;
        }
    }
}

int RuxHideUnsafeCommands(Rux_Interp *interp) {
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    for (const BuiltinCommand *rowPtr = builtInCmds; rowPtr->name != nullptr; rowPtr++) {
        if (!rowPtr->isSafe) {
            Rux_HideCommand(interp, rowPtr->name, rowPtr->name);
        }
    }
    RuxMakeFileCommandSafe(interp);
    return RUX_OK;
}

void RuxFinalizeEvaluation(void) {
    RuxMutexGuard guard(&cancelLock);
    if (cancelTableInitialized) {
        Rux_DeleteHashTable(&cancelTable);
        cancelTableInitialized = 0;
    }
}

} // extern "C"
