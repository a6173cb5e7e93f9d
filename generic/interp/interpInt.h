/*
 * interpInt.h - what the files of the interpreter core share: the records
 * behind imports, command-name caches, traces, resolvers, ensembles, limits
 * and variable tables, and the calls between the core's own areas, the
 * parser's among them.
 *
 * The records and calls other folders use (Interp, Command, Namespace,
 * CallFrame, Rux_Var, CommandFrame, evaluation, variable look-up...) are in
 * ruxInt.h.  Of the other folders, the platform's half of this one sets the
 * system's variables declared here; the object system, whose methods are
 * procedures and whose objects are commands, runs them through the core's
 * own calls; the bytecode loop reads it only through interp/engine.h, whose
 * in-line paths need these records.  The tests may include it to reach what
 * they check.
 */
#ifndef RUX_INTERP_INT_H
#define RUX_INTERP_INT_H

#include "ruxInt.h"

/* The records only the core's own files read. */
typedef struct AssocDataEntry AssocDataEntry;
typedef struct CancelRecord CancelRecord;
typedef struct CommandNameCache CommandNameCache;
typedef struct CommandWordRef CommandWordRef;
typedef struct ImportedCmdData ImportedCmdData;
typedef struct InterpState InterpState;
typedef struct ArraySearchRecord ArraySearchRecord;
typedef struct VarTraceEntry VarTraceEntry;
typedef struct ScriptVarTrace ScriptVarTrace;
typedef struct ScriptCmdTrace ScriptCmdTrace;
typedef struct StringTraceData StringTraceData;
typedef struct ScriptLimitCallback ScriptLimitCallback;

/* ------------------------------------------- script parser: commands, words */

/* 0xAAAAAAA tokens of 24 bytes is the most one allocation size can cover. */
#define RUX_MAX_PARSE_TOKENS 178956970

/* ------------------------------------- interpreter record and life cycle */

struct AssocDataEntry {
    Rux_InterpDeleteProc *proc; /* may be null */
    Rux_ClientData clientData;
};

RUX_INT_EXTERN int RuxHideUnsafeCommands(Rux_Interp *interp);

/* ------------------------------------------ command table, command names */

/* A command that imports another names it here... */
struct ImportedCmdData {
    Command *realCommand; /* may itself be an imported command */
    Command *selfCommand;
};

/* ...and the imported command keeps a list of its importers. */
struct ImportRef {
    Command *importedCommand;
    ImportRef *next;
};

/* What a "cmdName" value remembers of its last look-up. */
struct CommandNameCache {
    Command *command;      /* one reference held */
    Namespace *contextNs;  /* null for names beginning with "::" */
    long contextNsId;      /* tells a new namespace at the same address */
    int contextNsEpoch;
    int commandEpoch;
    int useCount;          /* "cmdName" values sharing this record */
    /* Set by compiled code that invoked the command in line: while
     * callInterp's callEpoch is still callEpoch, a call from callInterp in
     * contextNs may invoke it so again without the look-up's checks.
     * callCode, when not null, is the body's code of a procedure entered in
     * one pass: while the body still has it, the entry's checks stand too,
     * and its frame and the whole block it takes have the sizes given. */
    Interp *callInterp;
    uint64_t callEpoch;
    ByteCode *callCode;
    int callFrameWords;
    int callBlockWords;
};

/* Every remembered one-pass procedure entry of the interpreter of a
 * namespace whose commands, look-ups or life change is stale from here on. */
inline void RuxNsCallSitesStale(Namespace *nsPtr) {
    if (nsPtr->interp != nullptr) {
        RuxCallSitesStale(RuxAsInterp(nsPtr->interp));
    }
}

/* The command a "cmdName" value's cache still vouches for, or null when it
 * must be looked up again.  The epoch is compared first: a deleted command's
 * namespace may be gone, and deletion always moves the epoch on. */
inline Command *RuxCacheVouches(Interp *iPtr, const CommandNameCache *cachePtr) {
    Command *cmdPtr = cachePtr->command;
    if (cachePtr->commandEpoch != cmdPtr->epoch || (cmdPtr->flags & COMMAND_DELETED) ||
        cmdPtr->namespacePtr->interp != reinterpret_cast<Rux_Interp *>(iPtr) ||
        (cmdPtr->namespacePtr->flags & NS_DYING)) {
        return nullptr;
    }
    Namespace *refNsPtr = cachePtr->contextNs;
    if (refNsPtr == nullptr) {
        return cmdPtr;
    }
    Namespace *nsPtr = RuxCurrentNamespace(iPtr);
    if (nsPtr == refNsPtr && nsPtr->id == cachePtr->contextNsId &&
        nsPtr->commandRefEpoch == cachePtr->contextNsEpoch) {
        return cmdPtr;
    }
    return nullptr;
}

/* RuxCacheVouches for a value, which may have no cache. */
inline Command *RuxCachedCommand(Interp *iPtr, Rux_Obj *objPtr) {
    if (objPtr->typePtr != &ruxCmdNameType) {
        return nullptr;
    }
    auto *cachePtr = static_cast<CommandNameCache *>(objPtr->internalRep.twoPtrValue.ptr1);
    if (cachePtr == nullptr) {
        return nullptr;
    }
    return RuxCacheVouches(iPtr, cachePtr);
}

/* The options of every return without any: one empty dictionary per
 * thread, shared by all of them, so that a plain return builds none.  Nobody
 * changes an interpreter's return options in place, so sharing them is safe.
 * Null until the thread's first plain return. */
extern thread_local constinit Rux_Obj *ruxPlainReturnOptions
    __attribute__((tls_model("initial-exec")));
RUX_INT_EXTERN Rux_Obj *RuxNewPlainReturnOptions(void);

inline Rux_Obj *RuxPlainReturnOptions() {
    Rux_Obj *optionsPtr = ruxPlainReturnOptions;
    return optionsPtr != nullptr ? optionsPtr : RuxNewPlainReturnOptions();
}

/* Clears an unshared result value in place, as Rux_ResetResult does. */
RUX_INT_EXTERN void RuxClearResultValue(Rux_Obj *objPtr);

/* What a reset of the result always stores, once its value and string are
 * dealt with: the return options (of a plain return, the shared empty ones)
 * let go, and the rest of the state of no error. */
[[gnu::always_inline]] inline void RuxResetResultFields(Interp *iPtr) {
    if (iPtr->returnOptions != nullptr) {
        Rux_DecrRefCount(iPtr->returnOptions);
        iPtr->returnOptions = nullptr;
    }
    iPtr->resultSpace[0] = '\0';
    iPtr->stringResult = iPtr->resultSpace;
    iPtr->resetErrorStack = 1;
    iPtr->returnLevel = 1;
    iPtr->returnCode = RUX_OK;
    iPtr->flags &= ~(ERROR_ALREADY_LOGGED | ERROR_LEGACY_COPY);
}

/* Rux_ResetResult where the previous command left the usual state (an
 * unshared result value, no string result to free, no error information):
 * the value is cleared in place when it is not empty already, only the
 * fields it always stores are stored. */
[[gnu::always_inline]] inline void RuxResetResult(Interp *iPtr) {
    Rux_Obj *objPtr = iPtr->objResult;
    if (iPtr->stringResultFree != RUX_STATIC || iPtr->errorCode != nullptr ||
        iPtr->errorInfo != nullptr) {
        Rux_ResetResult(reinterpret_cast<Rux_Interp *>(iPtr));
        return;
    }
    if (Rux_IsShared(objPtr)) {
        // A value others hold too (a literal, a variable's value, left by a
        // command whose result was dropped): the spare empty cell takes its
        // place, as the fresh value of the full reset would.
        if (iPtr->spareResult == nullptr) {
            Rux_ResetResult(reinterpret_cast<Rux_Interp *>(iPtr));
            return;
        }
        objPtr->refCount--;
        iPtr->objResult = iPtr->spareResult;
        iPtr->spareResult = nullptr;
    } else if (objPtr->bytes != ruxEmptyStringRep || objPtr->typePtr != nullptr) {
        RuxClearResultValue(objPtr);
    }
    RuxResetResultFields(iPtr);
}

/* The value result becomes objPtr.  Most commands replace the empty result
 * their invocation began with: its cell is kept as the spare for the next
 * fresh result; any other value is let go. */
[[gnu::always_inline]] inline void RuxReplaceResultValue(Interp *iPtr, Rux_Obj *objPtr) {
    Rux_Obj *oldPtr = iPtr->objResult;
    iPtr->objResult = objPtr;
    Rux_IncrRefCount(objPtr);
    if (oldPtr->refCount == 1 && oldPtr->bytes == ruxEmptyStringRep &&
        oldPtr->typePtr == nullptr && iPtr->spareResult == nullptr) {
        iPtr->spareResult = oldPtr;
    } else {
        Rux_DecrRefCount(oldPtr);
    }
}

/* Rux_SetObjResult in line, for the loop's end of a body, when there is no
 * string result to free. */
[[gnu::always_inline]] inline void RuxSetObjResultIn(Interp *iPtr, Rux_Obj *objPtr) {
    if (iPtr->stringResultFree != RUX_STATIC) {
        Rux_SetObjResult(reinterpret_cast<Rux_Interp *>(iPtr), objPtr);
        return;
    }
    RuxReplaceResultValue(iPtr, objPtr);
    iPtr->resultSpace[0] = '\0';
    iPtr->stringResult = iPtr->resultSpace;
}

/* RuxResetResult followed by Rux_SetObjResult(objPtr), with the previous
 * result let go at once instead of cleared first. */
[[gnu::always_inline]] inline void RuxResetResultTo(Interp *iPtr, Rux_Obj *objPtr) {
    Rux_Obj *oldPtr = iPtr->objResult;
    if (Rux_IsShared(oldPtr) || iPtr->stringResultFree != RUX_STATIC ||
        iPtr->errorCode != nullptr || iPtr->errorInfo != nullptr) {
        RuxResetResult(iPtr);
        Rux_SetObjResult(reinterpret_cast<Rux_Interp *>(iPtr), objPtr);
        return;
    }
    RuxReplaceResultValue(iPtr, objPtr);
    RuxResetResultFields(iPtr);
}


RUX_INT_EXTERN int RuxInvokeStringCommand(Rux_ClientData clientData,
                                          Rux_Interp *interp, int objc,
                                          Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxInvokeObjectCommand(Rux_ClientData clientData,
                                          Rux_Interp *interp, int argc,
                                          const char *argv[]);
RUX_INT_EXTERN int RuxObjInvokeNamespace(Rux_Interp *interp, int objc,
                                         Rux_Obj *const objv[],
                                         Rux_Namespace *nsPtr, int flags);
RUX_INT_EXTERN void RuxCleanupCommand(Command *cmdPtr);
/* An object command of a simple name in a known namespace, without the
 * parse of a qualified name (the built-in ensembles make hundreds); an
 * nreProc, when given, becomes its non-recursive procedure. */
RUX_INT_EXTERN Rux_Command *RuxCreateObjCommandIn(Rux_Interp *interp,
                                                  Rux_Namespace *nsPtr, const char *tail,
                                                  Rux_ObjCmdProc *proc,
                                                  Rux_ObjCmdProc *nreProc,
                                                  Rux_ClientData clientData,
                                                  Rux_CmdDeleteProc *deleteProc);
/* The words as a list value (held once) whose string is the source text
 * when useSource allows; what execution traces see as the command. */
RUX_INT_EXTERN Rux_Obj *GetCommandSource(Rux_Interp *interp, int objc,
                                         Rux_Obj *const objv[],
                                         int useSource);

/* ----------------------------------------------------- evaluation engine */

RUX_INT_EXTERN void RuxPushTailcallPoint(Rux_Interp *interp);

/* The completion callback of every invocation; tail calls look for it. */
RUX_INT_EXTERN int NRCommand(Rux_ClientData data[], Rux_Interp *interp,
                             int result);
RUX_INT_EXTERN void ProcessUnexpectedResult(Rux_Interp *interp, int code);

/* ------------------------------------- string evaluator and entry points */

/* Value of a literalArgs entry: where a word of a directly evaluated
 * command was written. */
struct CommandWordRef {
    CommandFrame *frame;
    int word;
    int refCount;
};

/* The word index that asks RuxNREvalObjEx for no location record. */
#define RUX_NO_LOCATION_WORD INT32_MIN

RUX_INT_EXTERN int RuxSubstTokens(Rux_Interp *interp, Rux_Token *tokenPtr,
                                  int count, int *tokensLeftPtr, int line,
                                  int *continuation, const char *outerScript);
RUX_INT_EXTERN void RuxArgumentEnter(Rux_Interp *interp, Rux_Obj **objv,
                                     int objc, CommandFrame *frame);
RUX_INT_EXTERN void RuxArgumentRelease(Rux_Interp *interp, Rux_Obj **objv,
                                       int objc);

/* ---------------------------------------------------------- cancellation */

/* Per-interpreter record of the process-wide cancellation table. */
struct CancelRecord {
    Rux_Interp *interp;
    Rux_AsyncHandler async;
    char *message;  /* owned, not zero-terminated; null: default message */
    int length;
    Rux_ClientData clientData;
    int flags;      /* of the last request */
};

/* The record, its handler and the message value are made with the
 * interpreter and freed at its teardown, both under the table's lock. */
RUX_INT_EXTERN void RuxCreateCancelRecord(Rux_Interp *interp);
RUX_INT_EXTERN void RuxDeleteCancelRecord(Rux_Interp *interp);

/* The asynchronous handler of every interpreter: applies the request held
 * in its record (the client data) as the interpreter's flags and message. */
RUX_INT_EXTERN int CancelEvalProc(Rux_ClientData clientData, Rux_Interp *interp,
                                  int code);

/* ---------------------------------- return options and error information */

/* Unset traces of the global errorInfo and errorCode; called directly they
 * set both of a variable's traces in the first place. */
RUX_INT_EXTERN char *EstablishErrorInfoTraces(Rux_ClientData clientData,
                                              Rux_Interp *interp,
                                              const char *part1,
                                              const char *part2, int flags);
RUX_INT_EXTERN char *EstablishErrorCodeTraces(Rux_ClientData clientData,
                                              Rux_Interp *interp,
                                              const char *part1,
                                              const char *part2, int flags);

/* -------------------------------------------- call frames and namespaces */

/* A namespace given for a new frame must still have contents. */
static inline void RuxCheckFrameNamespace(Namespace *nsPtr) {
    if (nsPtr->flags & NS_DEAD) {
        Rux_Panic("Trying to push call frame for dead namespace");
    }
}

/* Pushing a frame, as Rux_PushCallFrame does once it has its namespace;
 * inline for procedure calls, which push one each.  fromCode: pushed for a
 * call from compiled code, which runs only with a variable frame. */
template <bool fromCode = false>
static inline void RuxPushFrameIn(Interp *iPtr, CallFrame *framePtr,
                                  Namespace *nsPtr, int frameFlags) {
    nsPtr->activationCount++;
    framePtr->namespacePtr = nsPtr;
    framePtr->frameFlags = frameFlags;
    framePtr->wordCount = 0;
    framePtr->words = nullptr;
    framePtr->caller = iPtr->currentFrame;
    framePtr->callerVariableFrame = iPtr->variableFrame;
    if constexpr (fromCode) {
        framePtr->level = iPtr->variableFrame->level + 1;
    } else {
        framePtr->level =
            iPtr->variableFrame != nullptr ? iPtr->variableFrame->level + 1 : 0;
    }
    framePtr->procedure = nullptr;
    framePtr->variableTable = nullptr;
    framePtr->compiledLocalCount = 0;
    framePtr->compiledLocals = nullptr;
    framePtr->clientData = nullptr;
    framePtr->localCache = nullptr;
    framePtr->pendingTailcall = nullptr;
    iPtr->currentFrame = framePtr;
    iPtr->variableFrame = framePtr;
}

RUX_INT_EXTERN int RuxPushStackFrame(Rux_Interp *interp,
                                     CallFrame **framePtrPtr,
                                     Namespace *nsPtr, int frameFlags);
RUX_INT_EXTERN void RuxPopStackFrame(Rux_Interp *interp);
RUX_INT_EXTERN void RuxTeardownNamespace(Namespace *nsPtr);
RUX_INT_EXTERN void RuxNsDecrRefCount(Namespace *nsPtr);

/* Holds a namespace record across a call that may run scripts: the record
 * stays, and its dead flag tells whether it was deleted meanwhile. */
class RuxNamespaceHold {
public:
    explicit RuxNamespaceHold(Namespace *nsPtr) : nsPtr_(nsPtr) { nsPtr_->refCount++; }
    ~RuxNamespaceHold() { RuxNsDecrRefCount(nsPtr_); }
    RuxNamespaceHold(const RuxNamespaceHold &) = delete;
    RuxNamespaceHold &operator=(const RuxNamespaceHold &) = delete;
    bool Dead() const { return (nsPtr_->flags & NS_DEAD) != 0; }

private:
    Namespace *nsPtr_;
};
RUX_INT_EXTERN Rux_HashTable *RuxGetNamespaceCommandTable(Rux_Namespace *nsPtr);
RUX_INT_EXTERN Rux_HashTable *RuxGetNamespaceChildTable(Rux_Namespace *nsPtr);

/* The namespace a value names, cached in it; fails with a message. */
RUX_INT_EXTERN int RuxGetNamespaceFromObj(Rux_Interp *interp, Rux_Obj *objPtr,
                                          Namespace **nsPtrPtr);
RUX_INT_EXTERN Rux_Command *RuxInitNamespaceCmd(Rux_Interp *interp);
/* The namespace ensemble command. */
RUX_INT_EXTERN int RuxNamespaceEnsembleCmd(Rux_ClientData clientData,
                                           Rux_Interp *interp, int objc,
                                           Rux_Obj *const objv[]);

/* --------------------------------------- name resolution, export, import */

RUX_INT_EXTERN void RuxResetShadowedCmdRefs(Rux_Interp *interp,
                                            Command *newCmdPtr);
/* The interpreter whose built-in commands this thread is making, before it
 * has resolved or compiled anything, so that no look-up can be shadowed. */
extern thread_local constinit Interp *ruxBuildingInterp
    __attribute__((tls_model("initial-exec")));
RUX_INT_EXTERN void RuxSetNsPath(Namespace *nsPtr, int pathLength,
                                 Namespace *pathAry[]);
RUX_INT_EXTERN void RuxInvalidateNsPath(Namespace *nsPtr);
RUX_INT_EXTERN void RuxFreeExportPatterns(Namespace *nsPtr);
RUX_INT_EXTERN Command *RuxGetOriginalCommand(Command *cmdPtr);
RUX_INT_EXTERN int RuxObjGetFrame(Rux_Interp *interp, Rux_Obj *objPtr,
                                  CallFrame **framePtrPtr);
RUX_INT_EXTERN int RuxGetFrame(Rux_Interp *interp, const char *name,
                               CallFrame **framePtrPtr);

/* ----------------------------------------------------------- resolvers */

/* One named resolver set of an interpreter; the newest is first. */
struct ResolverEntry {
    char *name; /* owned */
    Rux_ResolveCmdProc *cmdResProc;
    Rux_ResolveVarProc *varResProc;
    Rux_ResolveCompiledVarProc *compiledVarResProc;
    ResolverEntry *next;
};

/* ------------------------------------------------------ variable storage */

/* Internal access flag: no variable resolvers, no fallback to the global
 * namespace. */
#define RUX_VAR_NO_RESOLVERS 0x40000


/* The internal forms of "array search" and "procbody" values. */
RUX_INT_EXTERN const Rux_ObjType ruxArraySearchType;
RUX_INT_EXTERN const Rux_ObjType ruxProcBodyType;

/* Caches of name look-ups kept in name values. */
RUX_INT_EXTERN const Rux_ObjType localVarNameType;
RUX_INT_EXTERN const Rux_ObjType ruxParsedVarNameType;
RUX_INT_EXTERN const Rux_HashKeyType ruxVarHashKeyType;

/* Reasons shown by the look-up messages. */
RUX_INT_EXTERN const char noSuchVar[];
RUX_INT_EXTERN const char isArray[];
RUX_INT_EXTERN const char needArray[];
RUX_INT_EXTERN const char noSuchElement[];
RUX_INT_EXTERN const char danglingElement[];
RUX_INT_EXTERN const char danglingVar[];
RUX_INT_EXTERN const char badNamespace[];
RUX_INT_EXTERN const char missingName[];
RUX_INT_EXTERN const char isArrayElement[];

static inline int RuxIsVarArray(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_ARRAY) != 0;
}
static inline int RuxIsVarLink(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_LINK) != 0;
}
static inline int RuxIsVarScalar(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_KIND_BITS) == 0;
}
static inline int RuxIsVarUndefined(const Rux_Var *varPtr) {
    return varPtr->value.objPtr == NULL;
}
static inline int RuxIsVarEntryGone(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_ENTRY_GONE) != 0;
}
static inline int RuxIsVarElement(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_ELEMENT) != 0;
}
static inline int RuxIsVarTraced(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_ALL_TRACES) != 0;
}
static inline int RuxIsVarInTrace(const Rux_Var *varPtr) {
    return (varPtr->flags & VF_IN_TRACE) != 0;
}

RUX_INT_EXTERN Rux_Var *RuxObjLookupVar(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                        const char *part2, int flags,
                                        const char *operation,
                                        int createPart1, int createPart2,
                                        Rux_Var **arrayPtrPtr);
RUX_INT_EXTERN Rux_Var *RuxLookupVar(Rux_Interp *interp, const char *part1,
                                     const char *part2, int flags,
                                     const char *operation, int createPart1,
                                     int createPart2, Rux_Var **arrayPtrPtr);
RUX_INT_EXTERN Rux_Var *RuxLookupSimpleVar(Rux_Interp *interp,
                                           Rux_Obj *varNamePtr, int flags,
                                           int create, const char **reasonPtr,
                                           int *indexPtr);
RUX_INT_EXTERN Rux_Var *VarHashFirstVar(VarHashTable *tablePtr,
                                        Rux_HashSearch *searchPtr);
RUX_INT_EXTERN Rux_Var *VarHashNextVar(Rux_HashSearch *searchPtr);
RUX_INT_EXTERN Rux_Var *RuxVarHashCreateVar(VarHashTable *tablePtr,
                                            const char *key, int *newPtr);
RUX_INT_EXTERN void RuxInitVarHashTable(VarHashTable *tablePtr,
                                        Namespace *nsPtr);
RUX_INT_EXTERN int RuxPtrObjMakeUpvar(Rux_Interp *interp, Rux_Var *otherPtr,
                                      Rux_Obj *myNamePtr, int myFlags,
                                      int index);
RUX_INT_EXTERN int RuxPtrMakeUpvar(Rux_Interp *interp, Rux_Var *otherPtr,
                                   const char *myName, int myFlags,
                                   int index);
RUX_INT_EXTERN void RuxDeleteNamespaceVars(Namespace *nsPtr);
RUX_INT_EXTERN void RuxDeleteVars(Rux_Interp *interp, VarHashTable *tablePtr);
/* A cache of the names of the procedure's compiled locals, one reference. */
RUX_INT_EXTERN LocalCache *RuxMakeLocalCache(Proc *procPtr);

/* The slots of a running top-level unit.  No slot holds its record: the
 * removal of a record from its table unbinds every slot linked to it, so a
 * slot is bound exactly while a look-up of its name would find the record. */
typedef struct RuxTopSlots {
    Rux_Var *slots;
    int count;
    Rux_Var unbound; /* what unbound slots link to */
    struct RuxTopSlots *next;
} RuxTopSlots;
RUX_INT_EXTERN void RuxTopSlotsBegin(RuxTopSlots *setPtr, Rux_Var *slots, int count);
RUX_INT_EXTERN void RuxTopSlotsEnd(RuxTopSlots *setPtr);
/* Links the slot to the global record its name finds now, if any. */
RUX_INT_EXTERN void RuxBindTopSlot(Rux_Interp *interp, Rux_Var *slotPtr, Rux_Obj *namePtr);
RUX_INT_EXTERN void RuxDeleteCompiledLocalVars(Rux_Interp *interp,
                                               CallFrame *framePtr, int first);
RUX_INT_EXTERN void RuxObjVarErrMsg(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                    Rux_Obj *part2Ptr, const char *operation,
                                    const char *reason, int index);
RUX_INT_EXTERN void RuxVarErrMsg(Rux_Interp *interp, const char *part1,
                                 const char *part2, const char *operation,
                                 const char *reason);

/* A VarEntry's count, name, table and hash entry; only for VF_HASHED. */
static inline int *RuxVarHashRefCount(Rux_Var *varPtr) {
    return &RuxVarEntryOf(varPtr)->refCount;
}
static inline Rux_Obj *RuxVarHashGetKey(Rux_Var *varPtr) {
    return RuxVarEntryOf(varPtr)->entry.key.objPtr;
}
static inline VarHashTable *RuxVarHashTableOf(Rux_Var *varPtr) {
    return (VarHashTable *)RuxVarEntryOf(varPtr)->entry.tablePtr;
}
static inline Rux_Var *RuxVarHashGetValue(Rux_HashEntry *hPtr) {
    return (Rux_Var *)hPtr->clientData;
}


RUX_INT_EXTERN Rux_Var *ObjFindNamespaceVar(Rux_Interp *interp,
                                            Rux_Obj *namePtr,
                                            Rux_Namespace *contextNsPtr,
                                            int flags);
RUX_INT_EXTERN int ObjMakeUpvar(Rux_Interp *interp, CallFrame *framePtr,
                                Rux_Obj *otherP1Ptr, const char *otherP2,
                                int otherFlags, Rux_Obj *myNamePtr,
                                int myFlags, int index);
RUX_INT_EXTERN void UnsetVarStruct(Rux_Var *varPtr, Rux_Var *arrayPtr,
                                   Interp *iPtr, Rux_Obj *part1Ptr,
                                   Rux_Obj *part2Ptr, int flags, int index);
/* The name value of compiled local index of the current variable frame. */
RUX_INT_EXTERN Rux_Obj *RuxLocalVarName(Rux_Interp *interp, int index);
/* Closes every open search of an array and clears VF_SEARCHED. */
RUX_INT_EXTERN void RuxDeleteSearches(Interp *iPtr, Rux_Var *arrayVarPtr);

/* --------------------------------------------------- variable operations */

/* One open "array startsearch". */
struct ArraySearchRecord {
    int id;
    Rux_Var *array;
    Rux_HashSearch walk;
    Rux_HashEntry *nextEntry; /* null: advance the walk first */
    ArraySearchRecord *next;  /* next search of the same array */
};
/* A search holds the records of nextEntry and of walk.nextEntryPtr, so an
 * element let go of between two subcommands stays in the table while the
 * search may still step to it; this drops both holds and frees the search. */
RUX_INT_EXTERN void RuxFreeArraySearch(ArraySearchRecord *searchPtr);

RUX_INT_EXTERN Rux_Obj *RuxPtrIncrObjVar(Rux_Interp *interp, Rux_Var *varPtr,
                                         Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                         Rux_Obj *part2Ptr,
                                         Rux_Obj *incrPtr, int flags,
                                         int index);
RUX_INT_EXTERN int RuxPtrUnsetVar(Rux_Interp *interp, Rux_Var *varPtr,
                                  Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                                  Rux_Obj *part2Ptr, int flags, int index);
RUX_INT_EXTERN int RuxObjUnsetVar2(Rux_Interp *interp, Rux_Obj *part1Ptr,
                                   Rux_Obj *part2Ptr, int flags);
RUX_INT_EXTERN int RuxArraySet(Rux_Interp *interp, Rux_Obj *arrayNameObj,
                               Rux_Obj *arrayElemObj);
RUX_INT_EXTERN Rux_Command *RuxInitArrayCmd(Rux_Interp *interp);

/* ------------------------------------------------------ variable traces */

/* One registration on a variable; the newest is first in its list. */
struct VarTraceEntry {
    Rux_VarTraceProc *proc;
    Rux_ClientData clientData;
    int flags; /* masked with RUX_VTRACE_FLAGS */
    VarTraceEntry *next;
};

/* The registration bits a trace keeps. */
#define RUX_VTRACE_FLAGS 0x19870

/* One trace-calling walk, on the caller's stack; removals move nextTrace. */
struct RunningVarTrace {
    Rux_Var *variable;
    VarTraceEntry *nextTrace;
    RunningVarTrace *next; /* the enclosing walk */
};

/* What the trace command registers: the entry's client data points at
 * the script part, and the block is freed as one. */
typedef struct VarTraceScript {
    int operationFlags; /* plus RUX_TRACE_DESTROYED once an unset removed it */
    int scriptLength;
    char script[1];     /* scriptLength bytes and a terminating zero */
} VarTraceScript;

struct ScriptVarTrace {
    VarTraceEntry traceEntry;
    VarTraceScript script;
};

RUX_INT_EXTERN int RuxCallVarTraces(Rux_Interp *interp, Rux_Var *arrayPtr,
                                    Rux_Var *varPtr, const char *part1,
                                    const char *part2, int flags,
                                    int leaveErrMsg);
RUX_INT_EXTERN int RuxObjCallVarTraces(Rux_Interp *interp, Rux_Var *arrayPtr,
                                       Rux_Var *varPtr, Rux_Obj *part1Ptr,
                                       Rux_Obj *part2Ptr, int flags,
                                       int leaveErrMsg, int index);

/* The option words of the trace command, in the order of its table. */
enum TraceOption {
    TRACE_OPT_ADD,
    TRACE_OPT_INFO,
    TRACE_OPT_REMOVE,
    TRACE_OPT_VARIABLE,
    TRACE_OPT_VDELETE,
    TRACE_OPT_VINFO
};

/* The variable type of trace add|info|remove, and the older forms trace
 * variable|vdelete|vinfo; both get all the words of the command. */
RUX_INT_EXTERN int TraceVariableObjCmd(Rux_Interp *interp, int optionIndex,
                                       int objc, Rux_Obj *const objv[]);
RUX_INT_EXTERN int TraceVariableLegacyCmd(Rux_Interp *interp, int optionIndex,
                                          int objc, Rux_Obj *const objv[]);

/* Reads the operation list of trace add|remove: the bits of the names
 * (matched exactly), or -1 with the error left; an empty list fails with
 * emptyMessage. */
RUX_INT_EXTERN int RuxParseTraceOperations(Rux_Interp *interp,
                                           Rux_Obj *listPtr,
                                           const char *const *names,
                                           const int *bits,
                                           const char *emptyMessage);

#ifdef __cplusplus
/* The client data of the first registration with proc after the one whose
 * client data is prevClientData (from the head when null), or null: the
 * info calls of variable and command traces. */
template <typename Entry, typename Proc>
inline Rux_ClientData RuxNextTraceData(Entry *tracePtr, Proc *proc,
                                       Rux_ClientData prevClientData) {
    if (prevClientData != nullptr) {
        for (; tracePtr != nullptr; tracePtr = tracePtr->next) {
            if (tracePtr->clientData == prevClientData && tracePtr->proc == proc) {
                tracePtr = tracePtr->next;
                break;
            }
        }
    }
    for (; tracePtr != nullptr; tracePtr = tracePtr->next) {
        if (tracePtr->proc == proc) {
            return tracePtr->clientData;
        }
    }
    return nullptr;
}
#endif

/* -------------------------------- command, execution, interpreter traces */

/* The registration bits a command trace keeps. */
#define RUX_CMDTRACE_FLAGS 0x600F

/* Called by the engine before (RUX_XTRACE_ENTER, code 0) and after
 * (RUX_XTRACE_LEAVE, the command's code) a command, only when the command
 * has COMMAND_HAS_EXEC_TRACES, respectively the interpreter has traces; 0 or
 * the first failing trace's code. */
RUX_INT_EXTERN int RuxCheckExecutionTraces(Rux_Interp *interp,
                                           const char *command, int numChars,
                                           Command *cmdPtr, int code,
                                           int traceFlags, int objc,
                                           Rux_Obj *const objv[]);
/* Ends the step traces that the enter calls of this invocation of the
 * command started, when no leave call of theirs will: an enter or leave
 * trace failed, or the name now leads elsewhere. */
RUX_INT_EXTERN void RuxEndStepTraces(Rux_Interp *interp, Command *cmdPtr,
                                     const char *command, int numChars);
RUX_INT_EXTERN int RuxCheckInterpTraces(Rux_Interp *interp, const char *command,
                                        int numChars, Command *cmdPtr, int code,
                                        int traceFlags, int objc,
                                        Rux_Obj *const objv[]);

struct CmdTraceEntry {
    Rux_CommandTraceProc *proc;
    Rux_ClientData clientData;
    int flags;
    CmdTraceEntry *next;
    int refCount; /* 1 when made */
};

struct RunningCmdTrace {
    RunningCmdTrace *next; /* the enclosing walk */
    Command *command;
    CmdTraceEntry *nextTrace;
    int reverseScan;
};

struct RunningInterpTrace {
    RunningInterpTrace *next;
    InterpTraceEntry *nextTrace;
    int reverseScan;
};

/* An interpreter-wide trace; its address is the Rux_Trace token. */
struct InterpTraceEntry {
    int level; /* 0 or less: every level */
    Rux_CmdObjTraceProc *proc;
    Rux_ClientData clientData;
    InterpTraceEntry *next;
    int flags;
    Rux_CmdObjTraceDeleteProc *delProc;
};

/* Client data of a registration made by the trace command. */
struct ScriptCmdTrace {
    int operationFlags; /* 0 once removed while its script runs */
    int scriptLength;
    Rux_Trace stepTrace;
    int startLevel;
    char *startCommand; /* heap */
    int currentFlags;
    int currentCode;
    int refCount;
    char script[1];
};

struct StringTraceData {
    Rux_CmdTraceProc *proc;
    Rux_ClientData clientData;
};

/* ----------------------------------------------------- procedure records */

RUX_INT_EXTERN int RuxCreateProc(Rux_Interp *interp, Namespace *nsPtr,
                                 const char *procName, Rux_Obj *argsPtr,
                                 Rux_Obj *bodyPtr, Proc **procPtrPtr);
RUX_INT_EXTERN Rux_ObjCmdProc *RuxGetObjInterpProc(void);
RUX_INT_EXTERN int RuxProcCompileProc(Rux_Interp *interp, Proc *procPtr,
                                      Rux_Obj *bodyPtr, Namespace *nsPtr,
                                      const char *description,
                                      const char *procName);
RUX_INT_EXTERN void RuxProcDeleteProc(Rux_ClientData clientData);
RUX_INT_EXTERN void RuxProcCleanupProc(Proc *procPtr);
RUX_INT_EXTERN Rux_Obj *RuxNewProcBodyObj(Proc *procPtr);

/* ------------------------------------------- procedure calls and lambdas */

static inline Rux_Var *RuxLocalCacheArgPrototypes(LocalCache *cachePtr) {
    return (Rux_Var *)&cachePtr->names[cachePtr->nameCount];
}

/* The procedure of a lambda value, converted when the value is no lambda of
 * this interpreter, and the namespace it runs in; errors are left. */
RUX_INT_EXTERN int RuxGetLambdaFromObj(Rux_Interp *interp, Rux_Obj *lambdaPtr,
                                       Proc **procPtrPtr, Namespace **nsPtrPtr);

/* Adds the line naming the procedure to the error information. */
typedef void(ProcErrorProc)(Rux_Interp *interp, Rux_Obj *procNameObj);

RUX_INT_EXTERN int RuxObjInterpProc(Rux_ClientData clientData,
                                    Rux_Interp *interp, int objc,
                                    Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxNRInterpProc(Rux_ClientData clientData,
                                   Rux_Interp *interp, int objc,
                                   Rux_Obj *const objv[]);
RUX_INT_EXTERN int RuxNRInterpProcCore(Rux_Interp *interp,
                                       Rux_Obj *procNameObj, int skip,
                                       ProcErrorProc *errorProc);
RUX_INT_EXTERN void RuxInitCompiledLocals(Rux_Interp *interp,
                                          CallFrame *framePtr,
                                          Namespace *nsPtr);
/* The end record of a procedure call the engine made directly whose body
 * could not start (the environment is being rewound); its words are the
 * caller's resume procedure and data and the command.  A body that started
 * keeps the same words in its bytecode frame and ends the call itself. */
RUX_INT_EXTERN int RuxNRDirectProcEnd(Rux_ClientData data[],
                                      Rux_Interp *interp, int result);
RUX_INT_EXTERN int RuxEndDirectProcCall(Rux_Interp *interp,
                                        Rux_ClientData data[], int *resultPtr);

/* ------------------------------------------------ tail calls and coroutines */

/* The command of each coroutine; its client data is the CoroutineRecord. */
RUX_INT_EXTERN int RuxNRInterpCoroutine(Rux_ClientData clientData,
                                        Rux_Interp *interp, int objc,
                                        Rux_Obj *const objv[]);
/* ::rux::unsupported::inject */
RUX_INT_EXTERN int NRCoroInjectObjCmd(Rux_ClientData clientData,
                                      Rux_Interp *interp, int objc,
                                      Rux_Obj *const objv[]);
/* Puts a pending tail call, detached from any stack, under the innermost
 * invocation made in its own right, to run once that has completed. */
RUX_INT_EXTERN void RuxSpliceTailcall(Rux_Interp *interp,
                                      NRCallback *tailcallPtr);
/* A tail call's record, data {command list, namespace name}, both held. */
RUX_INT_EXTERN int RuxNRTailcallEval(Rux_ClientData data[],
                                     Rux_Interp *interp, int result);
/* The switch into a coroutine or out of it, data {record, activation
 * type}: 0 for creation, resume and yield. */
RUX_INT_EXTERN int RuxNRCoroutineActivateCallback(Rux_ClientData data[],
                                                  Rux_Interp *interp,
                                                  int result);
/* Drops the tail call pending in a frame, if any. */
RUX_INT_EXTERN void RuxDiscardTailcall(Rux_Interp *interp,
                                       CallFrame *framePtr);


/* ------------------------------------------------------------- ensembles */

/* The compile procedure of ensembles with the compile flag: hands a literal
 * subcommand to the compile procedure of the command it maps to. */
RUX_INT_EXTERN int RuxCompileEnsemble(Rux_Interp *interp, Rux_Parse *parsePtr,
                                      Rux_Command *cmdPtr, CompileEnv *envPtr);

/* EnsembleConfig.flags; RUX_ENSEMBLE_PREFIX (rux.h) is the third bit. */
#define ENSEMBLE_DEAD 0x1
#define ENSEMBLE_COMPILE 0x4

struct EnsembleConfig {
    Namespace *namespacePtr;
    Command *command;
    int epoch;            /* export look-up epoch of the last table build */
    char **sortedNames;   /* keys of subcommandTable in strcmp order */
    Rux_HashTable subcommandTable; /* name -> target prefix list, held; null
                                     * while a built-in table leaves it for later */
    EnsembleConfig *next; /* points to itself once unlinked */
    int flags;
    Rux_Obj *mappingDict;
    /* A built-in ensemble's map table and target prefix, kept instead of
     * its mapping dictionary until something reads the mapping: most of an
     * interpreter's ensembles are never asked. */
    const EnsembleMapEntry *pendingMap;
    char *pendingPrefix;
    /* Entries added to the pending mapping after the table's, a dictionary
     * of subcommand to target, or null. */
    Rux_Obj *pendingExtra;
    /* The compiler's targets of the table's rows, by row, each held once
     * made; null until the compiler first asks for one. */
    Rux_Obj **pendingTargets;
    Rux_Obj *subcommandList;
    Rux_Obj *unknownHandler;
    Rux_Obj *parameterList;
    int parameterCount;
};

/* A dispatched subcommand word remembers its ensemble and target here. */
typedef struct EnsembleCmdRep {
    Namespace *namespacePtr; /* one reference of its count */
    int epoch;
    Command *token;
    char *fullSubcmdName;    /* heap copy */
    Rux_Obj *realPrefixObj;  /* not held: the ensemble holds it while the rest matches */
} EnsembleCmdRep;

RUX_INT_EXTERN const Rux_ObjType ruxEnsembleCmdType;

RUX_INT_EXTERN int RuxInitRewriteEnsemble(Rux_Interp *interp, int removed,
                                          int inserted,
                                          Rux_Obj *const *words);
RUX_INT_EXTERN void RuxResetRewriteEnsemble(Rux_Interp *interp,
                                            int isRootEnsemble);
RUX_INT_EXTERN int RuxClearRootEnsemble(Rux_ClientData data[],
                                        Rux_Interp *interp, int result);

/* ---------------------------------------------------- interpreter result */

/* Behind a Rux_InterpState handle. */
struct InterpState {
    int status;
    int errorAlreadyLogged; /* the ERROR_ALREADY_LOGGED bit */
    int returnLevel;
    int returnCode;
    Rux_Obj *errorInfo;
    Rux_Obj *errorCode;
    Rux_Obj *returnOptions;
    Rux_Obj *objResult;
    Rux_Obj *errorStack;
    int resetErrorStack;
};

/* -------------------------------------------------------- the environment */

RUX_INT_EXTERN void RuxSetupEnv(Rux_Interp *interp);
RUX_INT_EXTERN void RuxSetEnv(const char *name, const char *value);
RUX_INT_EXTERN void RuxUnsetEnv(const char *name);
RUX_INT_EXTERN int RuxpFindVariable(const char *name, int *lengthPtr);
/* rux_pkgPath and the system's elements of rux_platform (unix/). */
RUX_INT_EXTERN void RuxpSetVariables(Rux_Interp *interp);

/* ------------------------------------------------------- resource limits */

#define LIMIT_HANDLER_ACTIVE 0x1
#define LIMIT_HANDLER_DELETED 0x2

struct LimitHandler {
    int flags;
    Rux_LimitHandlerProc *handlerProc;
    Rux_ClientData clientData;
    Rux_LimitHandlerDeleteProc *deleteProc; /* may be null */
    LimitHandler *prev;
    LimitHandler *next;
};

/* A script a parent attached to one limit of a child. */
struct ScriptLimitCallback {
    Rux_Interp *ownerInterp;
    Rux_Obj *script;
    int limitType;
    Rux_HashEntry *ownerEntry; /* null once detached */
};

/* Child interpreters: the interp command and the tree, set up with the
 * interpreter; the loop check of an alias being made or renamed; the
 * cancellation flags passed down to every interpreter below one. */
RUX_INT_EXTERN int RuxInterpInit(Rux_Interp *interp);
RUX_INT_EXTERN int RuxPreventAliasLoop(Rux_Interp *interp, Rux_Interp *cmdInterp,
                                       Rux_Command *cmd);
RUX_INT_EXTERN void RuxSetSlaveCancelFlags(Rux_Interp *interp, int flags, int force);

/* Limits: set up with the interpreter, gone with it (handlers, timer, and
 * the scripts it attached to its children's limits). */
RUX_INT_EXTERN void RuxInitLimitSupport(Rux_Interp *interp);
RUX_INT_EXTERN void RuxLimitRemoveAllHandlers(Rux_Interp *interp);
RUX_INT_EXTERN void RuxRemoveScriptLimitCallbacks(Rux_Interp *interp);
/* A new child starts under its parent's limits: a command limit of 0 (it can
 * run nothing until the parent raises it) and the parent's deadline. */
RUX_INT_EXTERN void InheritLimitsFromMaster(Rux_Interp *childInterp, Rux_Interp *parentInterp);
/* The limit subcommand of a child's command and of interp: objv[consumed] is
 * the limit type, the options follow. */
RUX_INT_EXTERN int RuxInterpLimitCmd(Rux_Interp *interp, Rux_Interp *childInterp, int consumed,
                                     int objc, Rux_Obj *const objv[]);

/* The command counter runs on modulo 2^32 in its int: it is counted as
 * unsigned, reported as unsigned, and a limit is passed when the difference
 * between the two, read as signed, is above 0.  A limit set within 2^31
 * commands either side of the count so works the same at 2^31 and at 2^32. */
static inline void RuxCountCommands(Interp *iPtr, unsigned count) {
    iPtr->commandCount = static_cast<int>(static_cast<unsigned>(iPtr->commandCount) + count);
}

static inline int RuxCountAbove(int count, int limit) {
    return static_cast<int>(static_cast<unsigned>(count) - static_cast<unsigned>(limit)) > 0;
}

/* Whether the tick-th check is one at which a limit of this granularity is
 * looked at.  The ticker wraps around; it is read as unsigned so that the
 * test stays the same on both sides of the sign bit. */
static inline int RuxLimitTickDue(int ticks, int granularity) {
    return granularity == 1 ||
           (granularity > 0 && static_cast<unsigned>(ticks) % static_cast<unsigned>(granularity) == 0);
}

/* The readiness test's ticker, one step on. */
static inline int RuxLimitTick(InterpLimits *limitsPtr) {
    limitsPtr->tickCounter = static_cast<int>(static_cast<unsigned>(limitsPtr->tickCounter) + 1u);
    return limitsPtr->tickCounter;
}

/* Whether the readiness test passes at this tick: a limit already found
 * exceeded is checked at every test, so that nothing more runs while it
 * stays exceeded, whatever its granularity. */
static inline int RuxLimitDue(const InterpLimits *limitsPtr, int ticks) {
    return limitsPtr->exceededTypes != 0 ||
           ((limitsPtr->activeTypes & RUX_LIMIT_TYPE_COMMANDS) &&
            RuxLimitTickDue(ticks, limitsPtr->commandGranularity)) ||
           ((limitsPtr->activeTypes & RUX_LIMIT_TYPE_TIME) &&
            RuxLimitTickDue(ticks, limitsPtr->timeGranularity));
}

/* Leaves the message and error code of the limit found exceeded (the
 * command limit's first) and gives RUX_ERROR: what an invocation refused
 * for an exceeded limit fails with. */
RUX_INT_EXTERN int RuxLimitExceededError(Rux_Interp *interp);


/* A procedure's result that its body hands straight to its caller's operand
 * stack (*heldPtr, with a reference, or null) is not the interpreter's result
 * meanwhile; whatever could run a script, or leave the caller to the
 * trampoline, first makes it that result, as the body's end would have. */
[[gnu::always_inline]] inline void RuxSettleHeldResult(Interp *iPtr, Rux_Obj **heldPtr) {
    if (heldPtr != nullptr && *heldPtr != nullptr) {
        RuxSetObjResultIn(iPtr, *heldPtr);
        Rux_DecrRefCount(*heldPtr);
        *heldPtr = nullptr;
    }
}

/* Rux_PopCallFrame, in line for the engine's own procedure calls.  Slots
 * holding a plain value that lives on (most of them) are released here; the
 * first that holds anything else, or the last reference to its value, hands
 * the rest to RuxDeleteCompiledLocalVars.  heldPtr: as RuxSettleHeldResult,
 * for the paths that may run a script. */
[[gnu::always_inline]] inline void RuxPopCallFrameIn(Interp *iPtr, Rux_Obj **heldPtr = nullptr) {
    Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    CallFrame *framePtr = iPtr->currentFrame;
    if (framePtr->caller != nullptr) {
        iPtr->currentFrame = framePtr->caller;
        iPtr->variableFrame = framePtr->callerVariableFrame;
    }

    if (framePtr->variableTable != nullptr) {
        RuxSettleHeldResult(iPtr, heldPtr);
        RuxDeleteVars(interp, framePtr->variableTable);
        Rux_Free(reinterpret_cast<char *>(framePtr->variableTable));
        framePtr->variableTable = nullptr;
    }
    if (framePtr->compiledLocalCount > 0) {
        /* The walk makes no call, so it keeps everything in registers: a
         * value that would be freed goes to the general walk as well. */
        Rux_Var *const firstPtr = framePtr->compiledLocals;
        Rux_Var *const endPtr = firstPtr + framePtr->compiledLocalCount;
        Rux_Var *varPtr = firstPtr;
        for (; varPtr < endPtr; varPtr++) {
            Rux_Obj *objPtr = varPtr->value.objPtr;
            if (varPtr->flags != 0 || (objPtr != nullptr && objPtr->refCount <= 1)) {
                break;
            }
            if (objPtr != nullptr) {
                objPtr->refCount--;
                varPtr->value.objPtr = nullptr;
            }
        }
        if (varPtr < endPtr) [[unlikely]] {
            RuxSettleHeldResult(iPtr, heldPtr);
            RuxDeleteCompiledLocalVars(interp, framePtr, static_cast<int>(varPtr - firstPtr));
        }
        framePtr->compiledLocalCount = 0;
        LocalCache *cachePtr = framePtr->localCache;
        if (cachePtr != nullptr && --cachePtr->refCount <= 0) {
            RuxFreeLocalCache(interp, cachePtr);
        }
        framePtr->localCache = nullptr;
    }

    Namespace *nsPtr = framePtr->namespacePtr;
    int rootHold = nsPtr == iPtr->globalNamespace ? 1 : 0;
    if (--nsPtr->activationCount <= rootHold && (nsPtr->flags & NS_DYING)) {
        RuxSettleHeldResult(iPtr, heldPtr);
        Rux_DeleteNamespace(reinterpret_cast<Rux_Namespace *>(nsPtr));
    }
    framePtr->namespacePtr = nullptr;

    if (framePtr->pendingTailcall != nullptr) [[unlikely]] {
        RuxSettleHeldResult(iPtr, heldPtr);
        NRCallback *tailcallPtr = framePtr->pendingTailcall;
        framePtr->pendingTailcall = nullptr;
        RuxSpliceTailcall(interp, tailcallPtr);
    }
}

/* The entry of a command name in a namespace's table, counted when new:
 * a teardown that sees no entry made while a command was deleted knows
 * the buckets it has passed are still empty. */
inline Rux_HashEntry *RuxCreateCommandEntry(Namespace *nsPtr, const char *name, int *isNewPtr) {
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&nsPtr->commandTable, name, isNewPtr);
    if (*isNewPtr) {
        nsPtr->commandEntriesMade++;
    }
    return hPtr;
}

#endif /* RUX_INTERP_INT_H */
