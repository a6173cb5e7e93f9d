// builtins.h - the built-in commands of a new interpreter and the records of
// the tables interp.cpp creates them from.
//
// Each command is one row of RUX_BUILTIN_COMMANDS: its name, its object,
// compile and non-recursive procedures, and whether a safe interpreter keeps
// it.  A procedure cell says where the procedure stands:
//   BUILT(p)   defined in the library and declared by the rows below;
//   PUBLIC(p)  defined, declared by the public interface (rux.h);
//   NONE       the command has no procedure of this kind;
//   ENSEMBLE(init)  in the object column only: the command is an ensemble
//              that init makes with its subcommands and namespace (init is
//              declared with the rest of its area); the other cells are NONE.
// Every other command has an object or a non-recursive procedure.
#ifndef RUX_INTERP_BUILTINS_H
#define RUX_INTERP_BUILTINS_H

#include "ruxInt.h"

//    name          object procedure             compile procedure             non-recursive procedure      safe
#define RUX_BUILTIN_COMMANDS(X) \
    X("append",     PUBLIC(Rux_AppendObjCmd),    BUILT(RuxCompileAppendCmd),   NONE,                        SAFE)    \
    X("apply",      PUBLIC(Rux_ApplyObjCmd),     NONE,                         BUILT(RuxNRApplyObjCmd),     SAFE)    \
    X("break",      BUILT(Rux_BreakObjCmd),      BUILT(RuxCompileBreakCmd),    NONE,                        SAFE)    \
    X("case",       BUILT(Rux_CaseObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("catch",      BUILT(Rux_CatchObjCmd),      BUILT(RuxCompileCatchCmd),    BUILT(RuxNRCatchObjCmd),     SAFE)    \
    X("concat",     BUILT(Rux_ConcatObjCmd),     NONE,                         NONE,                        SAFE)    \
    X("continue",   BUILT(Rux_ContinueObjCmd),   BUILT(RuxCompileContinueCmd), NONE,                        SAFE)    \
    X("coroutine",  NONE,                        NONE,                         BUILT(RuxNRCoroutineObjCmd), SAFE)    \
    X("error",      BUILT(Rux_ErrorObjCmd),      BUILT(RuxCompileErrorCmd),    NONE,                        SAFE)    \
    X("eval",       BUILT(Rux_EvalObjCmd),       NONE,                         BUILT(RuxNREvalObjCmd),      SAFE)    \
    X("expr",       BUILT(Rux_ExprObjCmd),       BUILT(RuxCompileExprCmd),     BUILT(RuxNRExprObjCmd),      SAFE)    \
    X("for",        BUILT(Rux_ForObjCmd),        BUILT(RuxCompileForCmd),      BUILT(RuxNRForObjCmd),       SAFE)    \
    X("foreach",    BUILT(Rux_ForeachObjCmd),    BUILT(RuxCompileForeachCmd),  BUILT(RuxNRForeachCmd),      SAFE)    \
    X("format",     BUILT(Rux_FormatObjCmd),     BUILT(RuxCompileFormatCmd),   NONE,                        SAFE)    \
    X("global",     PUBLIC(Rux_GlobalObjCmd),    BUILT(RuxCompileGlobalCmd),   NONE,                        SAFE)    \
    X("if",         BUILT(Rux_IfObjCmd),         BUILT(RuxCompileIfCmd),       BUILT(RuxNRIfObjCmd),        SAFE)    \
    X("incr",       BUILT(Rux_IncrObjCmd),       BUILT(RuxCompileIncrCmd),     NONE,                        SAFE)    \
    X("join",       BUILT(Rux_JoinObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("lappend",    PUBLIC(Rux_LappendObjCmd),   BUILT(RuxCompileLappendCmd),  NONE,                        SAFE)    \
    X("lassign",    BUILT(Rux_LassignObjCmd),    BUILT(RuxCompileLassignCmd),  NONE,                        SAFE)    \
    X("lindex",     BUILT(Rux_LindexObjCmd),     BUILT(RuxCompileLindexCmd),   NONE,                        SAFE)    \
    X("linsert",    BUILT(Rux_LinsertObjCmd),    NONE,                         NONE,                        SAFE)    \
    X("list",       BUILT(Rux_ListObjCmd),       BUILT(RuxCompileListCmd),     NONE,                        SAFE)    \
    X("llength",    BUILT(Rux_LlengthObjCmd),    BUILT(RuxCompileLlengthCmd),  NONE,                        SAFE)    \
    X("lmap",       BUILT(Rux_LmapObjCmd),       BUILT(RuxCompileLmapCmd),     BUILT(RuxNRLmapCmd),         SAFE)    \
    X("lrange",     BUILT(Rux_LrangeObjCmd),     BUILT(RuxCompileLrangeCmd),   NONE,                        SAFE)    \
    X("lrepeat",    BUILT(Rux_LrepeatObjCmd),    NONE,                         NONE,                        SAFE)    \
    X("lreplace",   BUILT(Rux_LreplaceObjCmd),   BUILT(RuxCompileLreplaceCmd), NONE,                        SAFE)    \
    X("lreverse",   BUILT(Rux_LreverseObjCmd),   NONE,                         NONE,                        SAFE)    \
    X("lsearch",    BUILT(Rux_LsearchObjCmd),    NONE,                         NONE,                        SAFE)    \
    X("lset",       BUILT(Rux_LsetObjCmd),       BUILT(RuxCompileLsetCmd),     NONE,                        SAFE)    \
    X("lsort",      BUILT(Rux_LsortObjCmd),      NONE,                         NONE,                        SAFE)    \
    X("package",    BUILT(Rux_PackageObjCmd),    NONE,                         NONE,                        SAFE)    \
    X("proc",       PUBLIC(Rux_ProcObjCmd),      NONE,                         NONE,                        SAFE)    \
    X("regexp",     BUILT(Rux_RegexpObjCmd),     BUILT(RuxCompileRegexpCmd),   NONE,                        SAFE)    \
    X("regsub",     BUILT(Rux_RegsubObjCmd),     BUILT(RuxCompileRegsubCmd),   NONE,                        SAFE)    \
    X("rename",     BUILT(Rux_RenameObjCmd),     NONE,                         NONE,                        SAFE)    \
    X("return",     BUILT(Rux_ReturnObjCmd),     BUILT(RuxCompileReturnCmd),   NONE,                        SAFE)    \
    X("scan",       BUILT(Rux_ScanObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("set",        PUBLIC(Rux_SetObjCmd),       BUILT(RuxCompileSetCmd),      NONE,                        SAFE)    \
    X("split",      BUILT(Rux_SplitObjCmd),      NONE,                         NONE,                        SAFE)    \
    X("subst",      BUILT(Rux_SubstObjCmd),      BUILT(RuxCompileSubstCmd),    BUILT(RuxNRSubstObjCmd),     SAFE)    \
    X("switch",     BUILT(Rux_SwitchObjCmd),     BUILT(RuxCompileSwitchCmd),   BUILT(RuxNRSwitchObjCmd),    SAFE)    \
    X("tailcall",   NONE,                        BUILT(RuxCompileTailcallCmd), BUILT(RuxNRTailcallObjCmd),  SAFE)    \
    X("throw",      BUILT(Rux_ThrowObjCmd),      BUILT(RuxCompileThrowCmd),    NONE,                        SAFE)    \
    X("trace",      PUBLIC(Rux_TraceObjCmd),     NONE,                         NONE,                        SAFE)    \
    X("try",        BUILT(Rux_TryObjCmd),        BUILT(RuxCompileTryCmd),      BUILT(RuxNRTryObjCmd),       SAFE)    \
    X("unset",      PUBLIC(Rux_UnsetObjCmd),     BUILT(RuxCompileUnsetCmd),    NONE,                        SAFE)    \
    X("uplevel",    PUBLIC(Rux_UplevelObjCmd),   NONE,                         BUILT(RuxNRUplevelObjCmd),   SAFE)    \
    X("upvar",      PUBLIC(Rux_UpvarObjCmd),     BUILT(RuxCompileUpvarCmd),    NONE,                        SAFE)    \
    X("variable",   PUBLIC(Rux_VariableObjCmd),  BUILT(RuxCompileVariableCmd), NONE,                        SAFE)    \
    X("while",      BUILT(Rux_WhileObjCmd),      BUILT(RuxCompileWhileCmd),    BUILT(RuxNRWhileObjCmd),     SAFE)    \
    X("yield",      NONE,                        BUILT(RuxCompileYieldCmd),    BUILT(RuxNRYieldObjCmd),     SAFE)    \
    X("yieldto",    NONE,                        NONE,                         BUILT(RuxNRYieldToObjCmd),   SAFE)    \
    X("after",      BUILT(Rux_AfterObjCmd),      NONE,                         NONE,                        SAFE)    \
    X("cd",         BUILT(Rux_CdObjCmd),         NONE,                         NONE,                        UNSAFE)  \
    X("close",      BUILT(Rux_CloseObjCmd),      NONE,                         NONE,                        SAFE)    \
    X("eof",        BUILT(Rux_EofObjCmd),        NONE,                         NONE,                        SAFE)    \
    X("encoding",   BUILT(Rux_EncodingObjCmd),   NONE,                         NONE,                        UNSAFE)  \
    X("exec",       BUILT(Rux_ExecObjCmd),       NONE,                         NONE,                        UNSAFE)  \
    X("exit",       BUILT(Rux_ExitObjCmd),       NONE,                         NONE,                        UNSAFE)  \
    X("fblocked",   BUILT(Rux_FblockedObjCmd),   NONE,                         NONE,                        SAFE)    \
    X("fconfigure", BUILT(Rux_FconfigureObjCmd), NONE,                         NONE,                        UNSAFE)  \
    X("fcopy",      BUILT(Rux_FcopyObjCmd),      NONE,                         NONE,                        SAFE)    \
    X("fileevent",  BUILT(Rux_FileEventObjCmd),  NONE,                         NONE,                        SAFE)    \
    X("flush",      BUILT(Rux_FlushObjCmd),      NONE,                         NONE,                        SAFE)    \
    X("gets",       BUILT(Rux_GetsObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("glob",       BUILT(Rux_GlobObjCmd),       NONE,                         NONE,                        UNSAFE)  \
    X("load",       BUILT(Rux_LoadObjCmd),       NONE,                         NONE,                        UNSAFE)  \
    X("open",       BUILT(Rux_OpenObjCmd),       NONE,                         NONE,                        UNSAFE)  \
    X("pid",        BUILT(Rux_PidObjCmd),        NONE,                         NONE,                        SAFE)    \
    X("puts",       BUILT(Rux_PutsObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("pwd",        BUILT(Rux_PwdObjCmd),        NONE,                         NONE,                        UNSAFE)  \
    X("read",       BUILT(Rux_ReadObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("seek",       BUILT(Rux_SeekObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("socket",     BUILT(Rux_SocketObjCmd),     NONE,                         NONE,                        UNSAFE)  \
    X("source",     BUILT(Rux_SourceObjCmd),     NONE,                         BUILT(RuxNRSourceObjCmd),    UNSAFE)  \
    X("tell",       BUILT(Rux_TellObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("time",       BUILT(Rux_TimeObjCmd),       NONE,                         NONE,                        SAFE)    \
    X("unload",     BUILT(Rux_UnloadObjCmd),     NONE,                         NONE,                        UNSAFE)  \
    X("update",     BUILT(Rux_UpdateObjCmd),     NONE,                         NONE,                        SAFE)    \
    X("vwait",      BUILT(Rux_VwaitObjCmd),      NONE,                         NONE,                        SAFE)    \
    /* The ensembles come last: they are made once every plain command     \
       exists.  file hides its unsafe subcommands itself. */                \
    X("array",      ENSEMBLE(RuxInitArrayCmd),   NONE,                         NONE,                        SAFE)    \
    X("binary",     ENSEMBLE(RuxInitBinaryCmd),  NONE,                         NONE,                        SAFE)    \
    X("chan",       ENSEMBLE(RuxInitChanCmd),    NONE,                         NONE,                        SAFE)    \
    X("dict",       ENSEMBLE(RuxInitDictCmd),    NONE,                         NONE,                        SAFE)    \
    X("file",       ENSEMBLE(RuxInitFileCmd),    NONE,                         NONE,                        SAFE)    \
    X("info",       ENSEMBLE(RuxInitInfoCmd),    NONE,                         NONE,                        SAFE)    \
    X("namespace",  ENSEMBLE(RuxInitNamespaceCmd), NONE,                       NONE,                        SAFE)    \
    X("string",     ENSEMBLE(RuxInitStringCmd),  NONE,                         NONE,                        SAFE)    \
    X("::rux::prefix", ENSEMBLE(RuxInitPrefixCmd), NONE,                       NONE,                        SAFE)

#define RUX_BUILTIN_DECLARE_OBJ_BUILT(proc) RUX_INT_EXTERN Rux_ObjCmdProc proc;
#define RUX_BUILTIN_DECLARE_OBJ_PUBLIC(proc)
#define RUX_BUILTIN_DECLARE_OBJ_NONE
#define RUX_BUILTIN_DECLARE_OBJ_ENSEMBLE(init)
#define RUX_BUILTIN_DECLARE_COMPILE_BUILT(proc) RUX_INT_EXTERN CompileProc proc;
#define RUX_BUILTIN_DECLARE_COMPILE_NONE
#define RUX_BUILTIN_DECLARE(name, objProc, compileProc, nrProc, safe)                               \
    RUX_BUILTIN_DECLARE_OBJ_##objProc RUX_BUILTIN_DECLARE_COMPILE_##compileProc                    \
        RUX_BUILTIN_DECLARE_OBJ_##nrProc
RUX_BUILTIN_COMMANDS(RUX_BUILTIN_DECLARE)

// The value of a cell in the creation table.
#define RUX_BUILTIN_PROC_BUILT(proc) proc
#define RUX_BUILTIN_PROC_PUBLIC(proc) proc
#define RUX_BUILTIN_PROC_NONE nullptr
#define RUX_BUILTIN_PROC_ENSEMBLE(init) nullptr
#define RUX_BUILTIN_INIT_BUILT(proc) nullptr
#define RUX_BUILTIN_INIT_PUBLIC(proc) nullptr
#define RUX_BUILTIN_INIT_NONE nullptr
#define RUX_BUILTIN_INIT_ENSEMBLE(init) init
#define RUX_BUILTIN_RUNS_BUILT(proc) true
#define RUX_BUILTIN_RUNS_PUBLIC(proc) true
#define RUX_BUILTIN_RUNS_NONE false
#define RUX_BUILTIN_RUNS_ENSEMBLE(init) true
#define RUX_BUILTIN_SAFE 1
#define RUX_BUILTIN_UNSAFE 0

// One row of the built-in command table; a null name ends it.
struct BuiltinCommand {
    const char *name;
    Rux_ObjCmdProc *objectProc;
    CompileProc *compileProc;
    Rux_ObjCmdProc *nrProc;
    int isSafe;
    Rux_Command *(*ensembleInit)(Rux_Interp *); // null but for an ensemble
};

// One command of ::rux::mathfunc.
struct BuiltinFunction {
    const char *name;
    Rux_ObjCmdProc *objectProc;
    Rux_ClientData clientData;
};

// One command of ::rux::mathop.
struct MathOperator {
    const char *name;
    Rux_ObjCmdProc *objectProc;
    CompileProc *compileProc;
    union {
        int operandCount; // fixed-arity operators
        int identity;     // variadic operators: the value of no operands
    };
    const char *expected; // wrong-arguments text, or null
};

#endif // RUX_INTERP_BUILTINS_H
