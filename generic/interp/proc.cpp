// proc.cpp - procedures and lambdas: the proc command, procedure records and
// their bodies, calls with their argument binding, uplevel and apply.
//
// A procedure's body is compiled to bytecode in place, in its value, the
// first time it runs; the compiler numbers every local it meets and appends
// it to the Proc's local list behind the formal arguments.  A call takes its
// frame and one Rux_Var slot per local from the evaluation stack, binds the
// arguments straight into the first slots and queues the body on the
// non-recursive engine, so script-level recursion grows the evaluation
// stack and never the machine stack.  The names of the locals and the
// argument defaults are prepared once per compiled body in a LocalCache that
// every frame running the body shares.
#include "interp/engine.h"

#include <atomic>
#include <cstddef>

using namespace ruxproc;

namespace {

// ------------------------------------------------------------------ helpers

inline Rux_Interp *AsHandle(Interp *iPtr) { return reinterpret_cast<Rux_Interp *>(iPtr); }

// Shared by every thread: a serial must not name two caches, in any
// interpreter, while code compiled against one may be around.
std::atomic<unsigned long long> lastLocalCacheSerial{0};

// Holds only for a value whose type is "procbody" or "lambdaExpr", since both keep their Proc in
// the first word. Check the type first.
inline Proc *ProcOf(Rux_Obj *objPtr) {
    return static_cast<Proc *>(objPtr->internalRep.twoPtrValue.ptr1);
}

// The memory comes back raw and no constructor runs, so a caller must fill every field it later
// reads and hand the block back with RuxStackFree.
template <typename T> T *StackAlloc(Rux_Interp *interp, size_t count = 1) {
    return static_cast<T *>(RuxStackAlloc(interp, static_cast<int>(sizeof(T) * count)));
}

// Gives no result code, because callers inside RuxCreateProc must still jump to procError to
// release what they have built.
void FormalArgumentError(Rux_Interp *interp, std::initializer_list<std::string_view> message) {
    RuxRaise(interp, message, {"RUX", "OPERATION", "PROC", "FORMALARGUMENTFORMAT"});
}

void PrecompiledError(Rux_Interp *interp, std::initializer_list<std::string_view> message) {
    RuxRaise(interp, message, {"RUX", "OPERATION", "PROC", "BYTECODELIES"});
}

// A resolver that supplied a deleteProc frees its own record, and a plain record goes back to
// Rux_Free. The pointer is cleared so that InitResolvedLocals can call this on a local that stays
// in use and then store a new answer.
void FreeResolverData(CompiledLocal *localPtr) {
    Rux_CompiledVarResolution *resPtr = localPtr->resolverData;
    if (resPtr == nullptr) {
        return;
    }
    if (resPtr->deleteProc != nullptr) {
        resPtr->deleteProc(resPtr);
    } else {
        Rux_Free(reinterpret_cast<char *>(resPtr));
    }
    localPtr->resolverData = nullptr;
}

// Frees from localPtr to the end of the list, so it also serves for a tail, as when
// RuxProcCompileProc drops the locals behind the arguments. The caller must then cut the list
// before that point. The next pointer is read first because it lives in the block being freed.
void FreeLocals(CompiledLocal *localPtr) {
    while (localPtr != nullptr) {
        CompiledLocal *nextPtr = localPtr->next;
        FreeResolverData(localPtr);
        if (localPtr->defaultValue != nullptr) {
            Rux_DecrRefCount(localPtr->defaultValue);
        }
        Rux_Free(reinterpret_cast<char *>(localPtr));
        localPtr = nextPtr;
    }
}

// Null is normal here: StoreBodyLocation files a null record for a body whose place is unknown.
void FreeBodyLocation(CommandFrame *cfPtr) {
    if (cfPtr == nullptr) {
        return;
    }
    if (cfPtr->kind == LOCATION_SOURCE && cfPtr->path != nullptr) {
        Rux_DecrRefCount(cfPtr->path);
    }
    Rux_Free(reinterpret_cast<char *>(cfPtr->lines));
    Rux_Free(reinterpret_cast<char *>(cfPtr));
}

// Records where the body of procPtr starts in its source file, when the
// command defining it runs from a file: word bodyWord of the current
// command, or, for a lambda, element 1 of that word.  Every Proc gets an
// entry, null when nothing is known, so that deleting the interpreter can
// tell each Proc that outlives it that the interpreter is gone.
void StoreBodyLocation(Interp *iPtr, Proc *procPtr, int bodyWord, Rux_Obj *lambdaPtr) {
    Rux_Interp *interp = AsHandle(iPtr);
    CommandFrame *storedPtr = nullptr;
    if (iPtr->commandFrame != nullptr) {
        // Works on a copy, because RuxGetSrcInfoForPc rewrites the record it is given and the
        // interpreter's current frame must keep its bytecode form.
        auto *contextPtr = StackAlloc<CommandFrame>(interp);
        *contextPtr = *iPtr->commandFrame;
        if (contextPtr->kind == LOCATION_BYTECODE) {
            RuxGetSrcInfoForPc(contextPtr);
        } else if (contextPtr->kind == LOCATION_SOURCE && contextPtr->path != nullptr) {
            // Balances the release further down, which drops one path reference whenever the copy
            // ends up as a source location, whichever branch produced it.
            Rux_IncrRefCount(contextPtr->path);
        }
        // A line table can be shorter than the command, and a negative entry means that the line
        // is not known. For proc, bodyWord is 3, so the table needs at least 4 entries.
        if (contextPtr->kind == LOCATION_SOURCE && contextPtr->lines != nullptr &&
            contextPtr->lineCount > bodyWord && contextPtr->lines[bodyWord] >= 0) {
            int line = contextPtr->lines[bodyWord];
            if (lambdaPtr != nullptr) {
                // Element 0 of a lambda is its argument list and element 1 its body. Both start as
                // -1, so if no line is filled in for the body, nothing is recorded.
                int elementLines[2] = {-1, -1};
                RuxListLines(lambdaPtr, line, 2, elementLines, nullptr);
                line = elementLines[1];
            }
            if (line >= 0) {
                storedPtr = reinterpret_cast<CommandFrame *>(Rux_Alloc(sizeof(CommandFrame)));
                memset(static_cast<void *>(storedPtr), 0, sizeof(CommandFrame));
                storedPtr->kind = LOCATION_SOURCE;
                storedPtr->level = -1;
                storedPtr->lines = reinterpret_cast<int *>(Rux_Alloc(sizeof(int)));
                storedPtr->lines[0] = line;
                // The record describes a single word, the body itself. This is why
                // RuxProcCompileProc sets invokingWord to 0 when it uses the record.
                storedPtr->lineCount = 1;
                storedPtr->path = contextPtr->path;
                if (storedPtr->path != nullptr) {
                    // The stored record outlives the copy, whose own reference is dropped below,
                    // so it needs one of its own.
                    Rux_IncrRefCount(storedPtr->path);
                }
            }
        }
        if (contextPtr->kind == LOCATION_SOURCE && contextPtr->path != nullptr) {
            Rux_DecrRefCount(contextPtr->path);
        }
        RuxStackFree(interp, contextPtr);
    }

    int isNew;
    Rux_HashEntry *hPtr =
        Rux_CreateHashEntry(iPtr->procBodyLines, reinterpret_cast<char *>(procPtr), &isNew);
    // The Proc may have an entry already, as when a "procbody" value is used to define a second
    // procedure. A newly found location then replaces the old one, but an unknown one does not
    // erase it.
    if (isNew) {
        Rux_SetHashValue(hPtr, storedPtr);
    } else if (storedPtr != nullptr) {
        FreeBodyLocation(static_cast<CommandFrame *>(Rux_GetHashValue(hPtr)));
        Rux_SetHashValue(hPtr, storedPtr);
    }
}

// Null covers both a Proc with no entry and one whose entry says that the location is unknown.
CommandFrame *BodyLocation(Interp *iPtr, Proc *procPtr) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->procBodyLines, reinterpret_cast<char *>(procPtr));
    return hPtr != nullptr ? static_cast<CommandFrame *>(Rux_GetHashValue(hPtr)) : nullptr;
}

// Lengths are compared first, so memcmp stays inside both texts, and embedded null bytes count
// like other bytes.
bool SameText(const char *a, int aLength, const char *b, int bLength) {
    return aLength == bLength && memcmp(a, b, static_cast<size_t>(aLength)) == 0;
}

// The name is scanned from its start: the first "(" that the name closes
// with a final ")", or the first "::", decides which message is given.
const char *CheckFormalName(const char *name, int length) {
    // For example "a(b)" is an array element, while "a(b" passes because its last character is not
    // ")". "a::b" is not simple, "a:b" passes, and "x::y(1)" is reported for its "::", which comes
    // first.
    for (int i = 0; i < length; i++) {
        if (name[i] == '(') {
            if (name[length - 1] == ')') {
                return "is an array element";
            }
        } else if (name[i] == ':' && i + 1 < length && name[i + 1] == ':') {
            return "is not a simple name";
        }
    }
    return nullptr;
}

// ------------------------------------------------------- "procbody" values

void ProcBodyFree(Rux_Obj *objPtr) {
    Proc *procPtr = ProcOf(objPtr);
    // Gives back the one reference this value held. Procedures made from the value hold their own,
    // so the Proc goes only with its last user.
    if (--procPtr->refCount <= 0) {
        RuxProcCleanupProc(procPtr);
    }
    objPtr->typePtr = nullptr;
}

// The copy shares the Proc instead of cloning it, so both values lead to the same compiled body
// and locals.
void ProcBodyDup(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    Proc *procPtr = ProcOf(srcPtr);
    dupPtr->internalRep.twoPtrValue.ptr1 = procPtr;
    dupPtr->typePtr = &ruxProcBodyType;
    procPtr->refCount++;
}

// --------------------------------------------------------- lambda values

void FreeLambdaInternalRep(Rux_Obj *objPtr);
void DupLambdaInternalRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr);
int SetLambdaFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

// First word the Proc (one reference), second the fully qualified name of
// the namespace the lambda runs in (one reference).
const Rux_ObjType lambdaType = {"lambdaExpr", FreeLambdaInternalRep, DupLambdaInternalRep, nullptr,
                                SetLambdaFromAny};

// The namespace pointer is fetched from the value up front, and each of the two references the
// form owns is released once.
void FreeLambdaInternalRep(Rux_Obj *objPtr) {
    Proc *procPtr = ProcOf(objPtr);
    auto *nsObjPtr = static_cast<Rux_Obj *>(objPtr->internalRep.twoPtrValue.ptr2);
    if (--procPtr->refCount <= 0) {
        RuxProcCleanupProc(procPtr);
    }
    Rux_DecrRefCount(nsObjPtr);
    objPtr->typePtr = nullptr;
}

void DupLambdaInternalRep(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    Proc *procPtr = ProcOf(srcPtr);
    auto *nsObjPtr = static_cast<Rux_Obj *>(srcPtr->internalRep.twoPtrValue.ptr2);
    // Both values now own a reference to the Proc and to the namespace name, matching the two
    // releases in FreeLambdaInternalRep.
    procPtr->refCount++;
    Rux_IncrRefCount(nsObjPtr);
    dupPtr->internalRep.twoPtrValue.ptr1 = procPtr;
    dupPtr->internalRep.twoPtrValue.ptr2 = nsObjPtr;
    dupPtr->typePtr = &lambdaType;
}

// Turns a list of two or three elements, arguments, body and optional namespace, into a Proc and a
// qualified namespace name. The old form of objPtr is kept until everything that can fail has
// succeeded, so a failed conversion does not install a half-built lambda.
int SetLambdaFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    // A Proc belongs to an interpreter, so without one there is nothing to build and nowhere to
    // leave a message.
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    // The text names the lambda in messages and must survive the list form.
    if (RuxCheckText(interp, objPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objPtr);
    int objc;
    Rux_Obj **objv;
    // The list parser gets no interpreter, so a malformed list and a list of the wrong length both
    // give the same lambda message.
    if (Rux_ListObjGetElements(nullptr, objPtr, &objc, &objv) != RUX_OK || objc < 2 || objc > 3) {
        return RuxRaise(interp, {"can't interpret \"", name, "\" as a lambda expression"},
                        {"RUX", "VALUE", "LAMBDA"});
    }

    Proc *procPtr;
    if (RuxCreateProc(interp, nullptr, name, objv[0], objv[1], &procPtr) != RUX_OK) {
        Rux_AppendObjToErrorInfo(
            interp, Rux_ObjPrintf("\n    (parsing lambda expression \"%s\")", name));
        return RUX_ERROR;
    }
    // A lambda has no command of its own. RuxNRApplyObjCmd lends it a record for the length of
    // each call.
    procPtr->command = nullptr;
    // In an apply command the lambda is word 1, and its body is found inside that word.
    StoreBodyLocation(RuxAsInterp(interp), procPtr, 1, objPtr);

    Rux_Obj *nsObjPtr;
    if (objc == 2) {
        nsObjPtr = Rux_NewStringObj("::", 2);
    } else {
        int length;
        const char *nsName = Rux_GetStringFromObj(objv[2], &length);
        // Namespace names are taken relative to the global namespace: "foo" becomes "::foo", while
        // "::foo" is used as it stands. Whether the namespace exists is tested at call time, not
        // here.
        if (nsName[0] == ':' && nsName[1] == ':') {
            nsObjPtr = objv[2];
        } else {
            nsObjPtr = Rux_NewStringObj("::", 2);
            Rux_AppendToObj(nsObjPtr, nsName, length);
        }
    }
    // This must come before RuxFreeIntRep. The name may be objv[2] itself, held by the list form
    // that is about to be released, and it could vanish with that list.
    Rux_IncrRefCount(nsObjPtr);

    RuxFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = procPtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nsObjPtr;
    objPtr->typePtr = &lambdaType;
    return RUX_OK;
}

} // namespace

namespace ruxproc {

// ---------------------------------------------------------- local caches

void InitLocalCache(Proc *procPtr) {
    // The body must already be bytecode. The cache starts with a reference count of 1, which is
    // the compiled code's share; frames add their own.
    ProcBodyCode(procPtr->body)->localCache = RuxMakeLocalCache(procPtr);
}

} // namespace ruxproc

// Builds one block holding the cache header, a name pointer for each local and a prototype
// variable for each formal argument. With 2 arguments among 5 locals it has room for 5 names and 2
// prototypes. Names and prototypes are both indexed by the local's position in the list.
extern "C" LocalCache *RuxMakeLocalCache(Proc *procPtr) {
    auto *interp = procPtr->interp;
    int localCount = procPtr->compiledLocalCount;
    int argCount = procPtr->argumentCount;
    size_t bytes = offsetof(LocalCache, names) + sizeof(Rux_Obj *) * static_cast<size_t>(localCount) +
                   sizeof(Rux_Var) * static_cast<size_t>(argCount);
    auto *cachePtr = reinterpret_cast<LocalCache *>(Rux_Alloc(static_cast<unsigned>(bytes)));
    cachePtr->refCount = 1;
    cachePtr->nameCount = localCount;
    // Increment and read are one atomic step, so two threads building caches at once cannot draw
    // the same serial. The first one issued is 1.
    cachePtr->serial = ++lastLocalCacheSerial;

    Rux_Obj **namePtr = cachePtr->names;
    Rux_Var *protoPtr = RuxLocalCacheArgPrototypes(cachePtr);
    int i = 0;
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != nullptr;
         localPtr = localPtr->next, i++) {
        if (localPtr->flags & VF_TEMPORARY) {
            // A temporary has no name, but its entry stays so that index i still matches slot i of
            // the frame. Readers of names must expect null.
            namePtr[i] = nullptr;
        } else {
            int isNew;
            namePtr[i] = RuxCreateLiteral(interp, localPtr->name, localPtr->nameLength,
                                          static_cast<unsigned int>(-1), &isNew, nullptr, 0,
                                          nullptr);
            // The cache's own hold on the name, given up in RuxFreeLocalCache.
            Rux_IncrRefCount(namePtr[i]);
        }
        if (i < argCount) {
            // Only the VF_ARGS bit is carried over. The default value is borrowed without a
            // reference: it belongs to the formal's CompiledLocal, which recompilation leaves
            // alone and which lives as long as the Proc. A formal without a default gets null
            // here.
            protoPtr[i].flags = static_cast<unsigned int>(localPtr->flags & VF_ARGS);
            protoPtr[i].value.objPtr = localPtr->defaultValue;
        }
    }
    return cachePtr;
}

namespace ruxproc {

// Resolved locals: the slots from firstSlot to the end of the frame's
// compiled-local array.  The resolvers are asked again only after a
// recompilation or a change of the namespace's resolver epoch.
void InitResolvedLocals(Interp *iPtr, CallFrame *framePtr, ByteCode *codePtr, Rux_Var *firstSlot,
                        Namespace *nsPtr) {
    Rux_Interp *interp = AsHandle(iPtr);
    Rux_Var *endPtr = framePtr->compiledLocals + framePtr->compiledLocalCount;
    CompiledLocal *firstLocalPtr = framePtr->procedure->firstLocal;
    // Steps through the list and the slots together, so that firstLocalPtr describes firstSlot. If
    // the arguments fill the first 2 slots, the walk skips 2 locals.
    for (Rux_Var *p = framePtr->compiledLocals; p < firstSlot && firstLocalPtr != nullptr; p++) {
        firstLocalPtr = firstLocalPtr->next;
    }

    // Without any resolver the flag in the code stays set, so resolvers added later are still
    // asked on the next call.
    bool haveResolvers = nsPtr->compiledVarResProc != nullptr || iPtr->resolvers != nullptr;
    if (haveResolvers && (codePtr->flags & RUX_BYTECODE_RESOLVE_VARS)) {
        for (CompiledLocal *localPtr = firstLocalPtr; localPtr != nullptr;
             localPtr = localPtr->next) {
            // The earlier answer belongs to an old compilation or resolver epoch, so it is
            // released before a new one is sought, even if nobody answers this time.
            FreeResolverData(localPtr);
            localPtr->flags &= ~VF_RESOLVED;
            // Arguments get their values from the call and temporaries have no name to look up, so
            // neither is offered to a resolver.
            if (localPtr->flags & (VF_ARGUMENT | VF_TEMPORARY)) {
                continue;
            }
            Rux_CompiledVarResolution *resPtr = nullptr;
            int result = RUX_CONTINUE;
            auto *contextPtr = reinterpret_cast<Rux_Namespace *>(nsPtr);
            if (nsPtr->compiledVarResProc != nullptr) {
                result = nsPtr->compiledVarResProc(interp, localPtr->name, localPtr->nameLength,
                                                   contextPtr, &resPtr);
            }
            // RUX_CONTINUE means "not mine, ask the next". The namespace's own resolver goes
            // first, then the interpreter's in list order, and the first other result ends the
            // search.
            for (ResolverEntry *setPtr = iPtr->resolvers; result == RUX_CONTINUE && setPtr != nullptr;
                 setPtr = setPtr->next) {
                if (setPtr->compiledVarResProc != nullptr) {
                    result = setPtr->compiledVarResProc(interp, localPtr->name,
                                                        localPtr->nameLength, contextPtr, &resPtr);
                }
            }
            // On any other result the name stays an ordinary local, because resolverData was
            // cleared above.
            if (result == RUX_OK) {
                localPtr->resolverData = resPtr;
                localPtr->flags |= VF_RESOLVED;
            }
        }
        // Later calls reuse the answers stored in the locals until RuxProcCompileProc or a new
        // compilation sets the flag again.
        codePtr->flags &= ~RUX_BYTECODE_RESOLVE_VARS;
    }

    // This part runs on each call, unlike the resolver search: the stored answer is kept, but the
    // variable it leads to is fetched anew.
    CompiledLocal *localPtr = firstLocalPtr;
    for (Rux_Var *varPtr = firstSlot; varPtr < endPtr; varPtr++) {
        // The slots come from the evaluation stack with whatever was there before, so each is made
        // an undefined variable first. This holds even for slots beyond the end of the local list.
        varPtr->flags = 0;
        varPtr->value.objPtr = nullptr;
        if (localPtr == nullptr) {
            continue;
        }
        Rux_CompiledVarResolution *resPtr = localPtr->resolverData;
        if (resPtr != nullptr && resPtr->fetchProc != nullptr) {
            Rux_Var *resolvedPtr = resPtr->fetchProc(interp, resPtr);
            if (resolvedPtr != nullptr) {
                // A variable in a hash table is reference counted, and the link must count as a
                // user so that it is not freed while the frame points at it. Other variables carry
                // no count.
                if (RuxIsVarHashed(resolvedPtr)) {
                    (*RuxVarHashRefCount(resolvedPtr))++;
                }
                varPtr->flags = VF_LINK;
                varPtr->value.linkPtr = resolvedPtr;
            }
        }
        localPtr = localPtr->next;
    }
}

// ----------------------------------------------------- procedure calls

int ProcWrongNumArgs(Rux_Interp *interp, int skip) {
    // Expects the failed call's frame to be current still, since the procedure, its formals and
    // the words of the call are read from it. The frame is left for the caller to pop.
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *framePtr = iPtr->variableFrame;
    Proc *procPtr = framePtr->procedure;
    int argCount = procPtr->argumentCount;

    // One entry for the command words and at most one for each formal argument.
    auto **usage = StackAlloc<Rux_Obj *>(interp, static_cast<size_t>(argCount) + 1);
    if (framePtr->frameFlags & FRAME_IS_LAMBDA) {
        usage[0] = Rux_NewStringObj("lambdaExpr", -1);
    } else {
        // The first skip words are packed into the single entry usage[0], so the inserted count
        // shrinks by skip - 1: unchanged for a skip of 1, 2 less for a skip of 3.
        iPtr->ensembleRewrite.insertedCount -= skip - 1;
        usage[0] = Rux_NewListObj(skip, framePtr->words);
    }
    Rux_IncrRefCount(usage[0]);

    const char *final = nullptr;
    int count = 1;
    // Formals "a {b 1} args" give "a ?b? ?arg ...?". The loop stops on the count and not on the
    // end of the list, because the compiler appends other locals behind the formals.
    for (CompiledLocal *localPtr = procPtr->firstLocal; count <= argCount;
         localPtr = localPtr->next) {
        Rux_Obj *wordPtr;
        // The default is tested before VF_ARGS, so a last formal written as "{args 5}" is shown as
        // "?args?" and not as the open-ended form.
        if (localPtr->defaultValue != nullptr) {
            wordPtr = Rux_NewStringObj("?", 1);
            Rux_AppendToObj(wordPtr, localPtr->name, localPtr->nameLength);
            Rux_AppendToObj(wordPtr, "?", 1);
        } else if (localPtr->flags & VF_ARGS) {
            final = "?arg ...?";
            break;
        } else {
            wordPtr = Rux_NewStringObj(localPtr->name, localPtr->nameLength);
        }
        // Keeps each word alive until the message is built. The loop at the end gives back these
        // references and the one on usage[0].
        Rux_IncrRefCount(wordPtr);
        usage[count++] = wordPtr;
    }

    Rux_ResetResult(interp);
    Rux_WrongNumArgs(interp, count, usage, final);
    for (int i = 0; i < count; i++) {
        Rux_DecrRefCount(usage[i]);
    }
    RuxStackFree(interp, usage);
    return RUX_ERROR;
}

void AppendProcErrorLine(Rux_Interp *interp, const char *kind, Rux_Obj *nameObj) {
    constexpr int kLimit = 60;
    int length;
    const char *name = Rux_GetStringFromObj(nameObj, &length);
    // Cutting at a character boundary keeps a multibyte character from being split in the message.
    // A name that fits is shown whole, without the dots.
    int shown = RuxCutAtCharBoundary(name, length, kLimit);
    Rux_AppendObjToErrorInfo(interp, Rux_ObjPrintf("\n    (%s \"%.*s%s\" line %d)", kind, shown,
                                                   name, shown < length ? "..." : "",
                                                   Rux_GetErrorLine(interp)));
}

void MakeProcError(Rux_Interp *interp, Rux_Obj *procNameObj) {
    AppendProcErrorLine(interp, "procedure", procNameObj);
}

int LoopCodeError(Rux_Interp *interp, int result, Rux_Obj *procNameObj, ProcErrorProc *errorProc) {
    // Call this only for RUX_BREAK or RUX_CONTINUE, since any code but RUX_BREAK is worded as
    // "continue". The old code is read for the message before the assignment replaces it.
    result = RuxRaise(
        interp,
        {"invoked \"", result == RUX_BREAK ? "break" : "continue", "\" outside of a loop"},
        {"RUX", "RESULT", "UNEXPECTED"});
    // Must follow the raise, because errorProc appends its line to the trace of the error just
    // set.
    errorProc(interp, procNameObj);
    return result;
}

void RequeueDirectProcEnd(Interp *iPtr, ExecEnv *eePtr, NRCallback *markPtr,
                          Rux_ClientData data[], bool completed, int objc, Rux_Obj *const objv[]) {
    // The NRCommand entry is put back only for a call that has not finished. It is given objv
    // itself and not a copy, so the array must stay valid until the entry runs.
    if (!completed) {
        RuxInsertCallbackAbove(iPtr, eePtr, markPtr, NRCommand, data[2], RuxIntToPtr(0),
                               RuxIntToPtr(objc), const_cast<Rux_Obj **>(objv));
    }
    // data[0] carries the post procedure and data[1] its first argument; this entry is queued
    // whether or not the call completed.
    RuxInsertCallbackAbove(iPtr, eePtr, markPtr, reinterpret_cast<Rux_NRPostProc *>(data[0]),
                           data[1], RuxIntToPtr(1));
}

} // namespace ruxproc

namespace {

void MakeLambdaError(Rux_Interp *interp, Rux_Obj *procNameObj) {
    AppendProcErrorLine(interp, "lambda term", procNameObj);
}

// Runs when the body is done. The two data words are those queued by RuxNRInterpProcCore: the name
// to report and the function that words the trace line.
int InterpProcNR2(Rux_ClientData data[], Rux_Interp *interp, int result) {
    return EndProcCall(interp, static_cast<Rux_Obj *>(data[0]),
                       reinterpret_cast<ProcErrorProc *>(data[1]), result);
}


// ---------------------------------------------------------------- apply

// A lambda's namespace name is always fully qualified.
int LambdaNamespace(Rux_Interp *interp, Rux_Obj *nsObjPtr, Namespace **nsPtrPtr) {
    return RuxGetNamespaceFromObj(interp, nsObjPtr, nsPtrPtr);
}

// What frame introspection shows for a running lambda, and the command
// record it runs under: one without a table entry, which is how a lambda
// frame is told from a procedure's.
struct ApplyExtraData {
    // Set when this call started the ensemble rewrite record, and so must also reset it.
    int isRootEnsemble;
    Command command;
    ExtraFrameInfo frameInfo;
    Command *outerCommand; // the Proc's command before this call
};

// Undoes what RuxNRApplyObjCmd set up, after the body and the procedure's own end callback have
// run, and passes the result on unchanged.
int ApplyNR2(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *extraPtr = static_cast<ApplyExtraData *>(data[0]);
    auto *procPtr = static_cast<Proc *>(data[1]);
    if (extraPtr->isRootEnsemble) {
        RuxResetRewriteEnsemble(interp, 1);
    }
    // A lambda applied inside itself leaves the outer call's record in
    // place, not a pointer to the freed inner one.
    if (procPtr->command == &extraPtr->command) {
        // If call A applies the same lambda again as call B, B saved A's record as outerCommand.
        // When B ends the Proc points to A's record again, and when A ends, to what was there
        // before A.
        procPtr->command = extraPtr->outerCommand;
    }
    // The reference taken at the start of the call. It can be the last one if the lambda value
    // changed form while the body ran.
    procPtr->refCount--;
    if (procPtr->refCount <= 0) {
        RuxProcCleanupProc(procPtr);
    }
    // Comes last, because the code above still reads fields of the record.
    RuxStackFree(interp, extraPtr);
    return result;
}

// ---------------------------------------------------------------- uplevel

int Uplevel_Callback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *savedVarFramePtr = static_cast<CallFrame *>(data[0]);
    if (result == RUX_ERROR) {
        Rux_AppendObjToErrorInfo(interp, Rux_ObjPrintf("\n    (\"uplevel\" body line %d)",
                                                       Rux_GetErrorLine(interp)));
    }
    // Done for every result code, so an error, break or return in the script cannot leave the
    // caller running in the wrong variable frame.
    RuxAsInterp(interp)->variableFrame = savedVarFramePtr;
    return result;
}

} // namespace

extern "C" {

// The type has no function that makes text and none that converts from text, so such values come
// from RuxNewProcBodyObj or from duplicating another one.
const Rux_ObjType ruxProcBodyType = {"procbody", ProcBodyFree, ProcBodyDup, nullptr, nullptr};
static RuxStartupObjType procBodyAtStartup{&ruxProcBodyType, RUX_TYPE_PLACE_PROC_BODY};

// ------------------------------------------------------- the proc command

int Rux_ProcObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "name args body");
        return RUX_ERROR;
    }

    if (RuxCheckText(interp, objv[1]) != RUX_OK) {
        return RUX_ERROR;
    }
    int nameLength;
    const char *fullName = Rux_GetStringFromObj(objv[1], &nameLength);
    Namespace *nsPtr;
    Namespace *altNsPtr;
    Namespace *cxtNsPtr;
    const char *procName;
    RuxGetNamespaceForQualName(interp, fullName, nullptr, 0, &nsPtr, &altNsPtr, &cxtNsPtr,
                               &procName);
    // A name ending in "::" names no procedure whether or not the namespace
    // before it exists.
    bool endsInColons = nameLength >= 2 && fullName[nameLength - 1] == ':' &&
                        fullName[nameLength - 2] == ':';
    // The two tests are ordered by message: with no namespace foo, "foo::bar" reports an unknown
    // namespace, while "foo::" falls through to the bad name message.
    if (nsPtr == nullptr && !endsInColons) {
        return RuxRaise(interp, {"can't create procedure \"", fullName, "\": unknown namespace"},
                        {"RUX", "VALUE", "COMMAND"});
    }
    if (procName == nullptr || endsInColons) {
        return RuxRaise(interp, {"can't create procedure \"", fullName, "\": bad procedure name"},
                        {"RUX", "VALUE", "COMMAND"});
    }
    // In the qualified name built below, namespace "::a" and name ":x" would join to "::a:::x",
    // with three colons in a row. procName is known not to be null by now.
    if (nsPtr != iPtr->globalNamespace && procName[0] == ':') {
        return RuxRaise(interp,
                        {"can't create procedure \"", procName,
                         "\" in non-global namespace with name starting with \":\""},
                        {"RUX", "VALUE", "COMMAND"});
    }

    Proc *procPtr;
    // On failure RuxCreateProc has already released what it made, so only the trace line is added
    // here.
    if (RuxCreateProc(interp, nsPtr, procName, objv[2], objv[3], &procPtr) != RUX_OK) {
        Rux_AppendObjToErrorInfo(interp,
                                 Rux_ObjPrintf("\n    (creating proc \"%s\")", procName));
        return RUX_ERROR;
    }

    Rux_DString qualified;
    Rux_DStringInit(&qualified);
    // The global namespace contributes no prefix of its own: "b" becomes "::b" there and "::a::b"
    // in namespace "::a".
    if (nsPtr != iPtr->globalNamespace) {
        Rux_DStringAppend(&qualified, nsPtr->fullName, -1);
    }
    Rux_DStringAppend(&qualified, "::", 2);
    Rux_DStringAppend(&qualified, procName, -1);
    // The reference from RuxCreateProc passes to the command, and RuxProcDeleteProc gives it back
    // when the command is deleted. That function also serves RuxIsProc as the mark of a procedure.
    Command *cmdPtr = Rux_NRCreateCommand(interp, Rux_DStringValue(&qualified), RuxObjInterpProc,
                                          RuxNRInterpProc, procPtr, RuxProcDeleteProc);
    Rux_DStringFree(&qualified);
    if (cmdPtr == nullptr) {
        // The delete traces of the procedure it replaced deleted its
        // namespace: there is nowhere left to put it.
        RuxProcDeleteProc(procPtr);
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    // Set only now, because the command record does not exist until the Proc is ready to be its
    // client data.
    procPtr->command = cmdPtr;

    StoreBodyLocation(iPtr, procPtr, 3, nullptr);

    // A body of white space under an args-only argument list does nothing:
    // compiled calls then only substitute their words.
    if (objv[3]->typePtr != &ruxProcBodyType) {
        int argsLength;
        const char *args = Rux_GetStringFromObj(objv[2], &argsLength);
        const char *end = args + argsLength;
        // Only plain spaces are skipped. An argument list spaced in another way just misses the
        // shortcut and is called normally.
        while (args < end && *args == ' ') {
            args++;
        }
        if (end - args >= 4 && memcmp(args, "args", 4) == 0) {
            args += 4;
            while (args < end && *args == ' ') {
                args++;
            }
            int bodyLength;
            const char *body = Rux_GetStringFromObj(objv[3], &bodyLength);
            // " args " leaves nothing after the word and qualifies, while "args x" leaves "x" and
            // does not. The body must be white space to its last byte.
            if (args == end && RuxParseAllWhiteSpace(body, bodyLength) == bodyLength) {
                cmdPtr->compileProc = RuxCompileNoOp;
            }
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

// ------------------------------------------------------ procedure records

int RuxCreateProc(Rux_Interp *interp, Namespace *, const char *procName, Rux_Obj *argsPtr,
                  Rux_Obj *bodyPtr, Proc **procPtrPtr) {
    Proc *procPtr;
    // A "procbody" value brings a finished Proc, which is shared and not rebuilt, so the argument
    // list is only checked against its formals. Any other body gets a new Proc whose formals are
    // built from the list. On success the caller owns one reference either way.
    bool precompiled = bodyPtr->typePtr == &ruxProcBodyType;
    if (precompiled) {
        procPtr = ProcOf(bodyPtr);
        procPtr->interp = interp;
        procPtr->refCount++;
    } else {
        // Compiling a shared body would change a value someone else holds.
        if (Rux_IsShared(bodyPtr)) {
            int length;
            const char *text = Rux_GetStringFromObj(bodyPtr, &length);
            Rux_Obj *copyPtr = Rux_NewStringObj(text, length);
            RuxContinuationsCopy(copyPtr, bodyPtr);
            bodyPtr = copyPtr;
        }
        // The Proc's own hold on its body, released in RuxProcCleanupProc or, after a failure, at
        // procError.
        Rux_IncrRefCount(bodyPtr);
        procPtr = reinterpret_cast<Proc *>(Rux_Alloc(sizeof(Proc)));
        procPtr->interp = interp;
        procPtr->refCount = 1;
        procPtr->command = nullptr;
        procPtr->body = bodyPtr;
        procPtr->argumentCount = 0;
        procPtr->compiledLocalCount = 0;
        procPtr->firstLocal = nullptr;
        procPtr->lastLocal = nullptr;
    }

    int argCount;
    Rux_Obj **argv;
    // Declared ahead of the first goto, because C++ does not let a jump to procError pass over an
    // initialised variable.
    CompiledLocal *localPtr = nullptr;
    if (Rux_ListObjGetElements(interp, argsPtr, &argCount, &argv) != RUX_OK) {
        goto procError;
    }
    if (precompiled) {
        // This bound also keeps the loop below within the existing formals, where localPtr is
        // followed without a null test.
        if (argCount > procPtr->argumentCount) {
            PrecompiledError(interp, {"procedure \"", procName, "\": arg list contains ",
                                      RuxDecimal(argCount), " entries, precompiled header expects ",
                                      RuxDecimal(procPtr->argumentCount)});
            goto procError;
        }
        localPtr = procPtr->firstLocal;
    } else {
        // Both counts start equal. The compiler raises compiledLocalCount as it finds more locals,
        // so the difference tells RuxProcCompileProc how many it has to drop.
        procPtr->argumentCount = argCount;
        procPtr->compiledLocalCount = argCount;
    }

    for (int i = 0; i < argCount; i++) {
        int fieldCount;
        Rux_Obj **fields;
        if (Rux_ListObjGetElements(interp, argv[i], &fieldCount, &fields) != RUX_OK) {
            goto procError;
        }
        // "x" is a required argument and "{x 1}" one with a default; "{x 1 2}" is refused.
        if (fieldCount > 2) {
            FormalArgumentError(
                interp, {"too many fields in argument specifier \"", Rux_GetString(argv[i]), "\""});
            goto procError;
        }
        int nameLength = 0;
        // An empty specifier has no fields at all, so it is given an empty name and fails the same
        // test as a specifier whose name is empty.
        const char *name = fieldCount > 0 ? Rux_GetStringFromObj(fields[0], &nameLength) : "";
        if (nameLength == 0) {
            FormalArgumentError(interp, {"argument with no name"});
            goto procError;
        }
        if (const char *fault = CheckFormalName(name, nameLength)) {
            FormalArgumentError(interp, {"formal parameter \"", name, "\" ", fault});
            goto procError;
        }
        // The name is special only in the last place; elsewhere "args" is an ordinary argument.
        bool isArgs = i == argCount - 1 && SameText(name, nameLength, "args", 4);

        if (precompiled) {
            // Name, position, argument flag and the presence of a default must all agree, because
            // the finished code addresses its arguments by slot.
            bool hasDefault = fieldCount == 2;
            if (!SameText(localPtr->name, localPtr->nameLength, name, nameLength) ||
                localPtr->frameIndex != i || !(localPtr->flags & VF_ARGUMENT) ||
                (localPtr->defaultValue != nullptr) != hasDefault) {
                PrecompiledError(interp, {"procedure \"", procName, "\": formal parameter ",
                                          RuxDecimal(i), " is inconsistent with precompiled body"});
                goto procError;
            }
            if (hasDefault) {
                int oldLength, newLength;
                const char *oldText = Rux_GetStringFromObj(localPtr->defaultValue, &oldLength);
                const char *newText = Rux_GetStringFromObj(fields[1], &newLength);
                // Defaults are compared as text, so two values with different internal forms but
                // the same string agree.
                if (!SameText(oldText, oldLength, newText, newLength)) {
                    PrecompiledError(interp,
                                     {"procedure \"", procName, "\": formal parameter \"", name,
                                      "\" has default value inconsistent with precompiled "
                                      "body"});
                    goto procError;
                }
            }
            if (isArgs) {
                localPtr->flags |= VF_ARGS;
            }
            localPtr = localPtr->next;
            continue;
        }

        // The name is stored at the end of the record, in the same block: "abc" needs 4 bytes from
        // the name field on, including the closing null.
        auto *newPtr = reinterpret_cast<CompiledLocal *>(Rux_Alloc(static_cast<unsigned>(
            offsetof(CompiledLocal, name) + static_cast<size_t>(nameLength) + 1)));
        newPtr->next = nullptr;
        newPtr->nameLength = nameLength;
        newPtr->frameIndex = i;
        newPtr->flags = VF_ARGUMENT | (isArgs ? VF_ARGS : 0);
        newPtr->resolverData = nullptr;
        newPtr->defaultValue = nullptr;
        if (fieldCount == 2) {
            int defaultLength;
            const char *defaultText = Rux_GetStringFromObj(fields[1], &defaultLength);
            // The default is a fresh value made from the text, separate from the element in the
            // argument list, so it does not depend on what later happens to that list.
            newPtr->defaultValue = Rux_NewStringObj(defaultText, defaultLength);
            Rux_IncrRefCount(newPtr->defaultValue);
        }
        memcpy(newPtr->name, name, static_cast<size_t>(nameLength));
        newPtr->name[nameLength] = '\0';
        // Appending keeps list order equal to slot order, which the binding of arguments and the
        // local cache rely on. lastLocal is used only once the list has a first entry.
        if (procPtr->firstLocal == nullptr) {
            procPtr->firstLocal = newPtr;
        } else {
            procPtr->lastLocal->next = newPtr;
        }
        procPtr->lastLocal = newPtr;
    }

    *procPtrPtr = procPtr;
    return RUX_OK;

procError:
    // A shared Proc only gives back the reference taken above, as its "procbody" value still owns
    // it. A new one is taken apart whole: a local is allocated only after the checks of its pass
    // and linked in the same pass, so the list holds them all.
    if (precompiled) {
        procPtr->refCount--;
    } else {
        Rux_DecrRefCount(procPtr->body);
        FreeLocals(procPtr->firstLocal);
        Rux_Free(reinterpret_cast<char *>(procPtr));
    }
    return RUX_ERROR;
}

Proc *RuxFindProc(Rux_Interp *interp, const char *procName) {
    Command *cmdPtr = Rux_FindCommand(interp, procName, nullptr, 0);
    return cmdPtr != nullptr ? RuxIsProc(cmdPtr) : nullptr;
}

Proc *RuxIsProc(Command *cmdPtr) {
    // An imported command is only a link, so the test is made on the command it leads to.
    if (Command *originalPtr = RuxGetOriginalCommand(cmdPtr)) {
        cmdPtr = originalPtr;
    }
    // The delete function identifies a procedure: commands created by Rux_ProcObjCmd carry this
    // one, and their client data is the Proc.
    if (cmdPtr->deleteProc == RuxProcDeleteProc) {
        return static_cast<Proc *>(cmdPtr->objectProcData);
    }
    return nullptr;
}

Rux_ObjCmdProc *RuxGetObjInterpProc(void) { return RuxObjInterpProc; }

// Brings the body to bytecode that fits this interpreter, compile epoch and namespace. Code that
// still fits is kept, outdated code is compiled again, and precompiled code is stamped anew.
int RuxProcCompileProc(Rux_Interp *interp, Proc *procPtr, Rux_Obj *bodyPtr, Namespace *nsPtr,
                       const char *, const char *) {
    Interp *iPtr = RuxAsInterp(interp);

    if (bodyPtr->typePtr == &ruxByteCodeType) {
        ByteCode *codePtr = ProcBodyCode(bodyPtr);
        auto *ownerPtr = static_cast<Interp *>(codePtr->interpHandle->ptr);
        // A command made since in the namespace may shadow one the body
        // compiled in line: code that is ours is compiled again.
        if (ownerPtr != iPtr || codePtr->compileEpoch != iPtr->compileEpoch ||
            codePtr->namespacePtr != nsPtr ||
            (codePtr->namespaceEpoch != nsPtr->resolverEpoch &&
             !(codePtr->flags & RUX_BYTECODE_PRECOMPILED))) {
            if (codePtr->flags & RUX_BYTECODE_PRECOMPILED) {
                if (ownerPtr != iPtr) {
                    return RuxRaise(interp, {"a precompiled script jumped interps"},
                                    {"RUX", "OPERATION", "PROC", "CROSSINTERPBYTECODE"});
                }
                // Precompiled code is adopted for the current epoch and namespace instead of being
                // compiled again. Its one hard limit is the interpreter it belongs to.
                codePtr->compileEpoch = iPtr->compileEpoch;
                codePtr->namespacePtr = nsPtr;
                RuxCallSitesStale(iPtr);
            } else {
                // Takes the bytecode type off the value, so the next test fails and control goes
                // on to the compilation below.
                RuxFreeIntRep(bodyPtr);
            }
        }
    }

    if (bodyPtr->typePtr == &ruxByteCodeType) {
        ByteCode *codePtr = ProcBodyCode(bodyPtr);
        // Only precompiled code can differ here, since other code with an old resolver epoch was
        // dropped above. The flag makes InitResolvedLocals ask the resolvers again at the next
        // call.
        if (codePtr->namespaceEpoch != nsPtr->resolverEpoch) {
            codePtr->namespaceEpoch = nsPtr->resolverEpoch;
            codePtr->flags |= RUX_BYTECODE_RESOLVE_VARS;
        }
        return RUX_OK;
    }

    // The locals the last compilation found go; the compiler finds them
    // again behind the arguments.
    if (procPtr->compiledLocalCount > procPtr->argumentCount) {
        // With 2 arguments among 5 locals, lastArgPtr stops at the second argument and the 3
        // locals behind it are freed. With no arguments it stays null and the whole list goes.
        CompiledLocal *lastArgPtr = nullptr;
        CompiledLocal *localPtr = procPtr->firstLocal;
        for (int i = 0; i < procPtr->argumentCount; i++) {
            lastArgPtr = localPtr;
            localPtr = localPtr->next;
        }
        FreeLocals(localPtr);
        if (lastArgPtr != nullptr) {
            lastArgPtr->next = nullptr;
        } else {
            procPtr->firstLocal = nullptr;
        }
        procPtr->lastLocal = lastArgPtr;
        procPtr->compiledLocalCount = procPtr->argumentCount;
    }

    // Call sites that entered the procedure remember its old code and locals.
    RuxCallSitesStale(iPtr);
    // Tells the compiler which Proc receives the locals it finds. It is cleared afterwards, so
    // that scripts compiled later do not add theirs to this one.
    iPtr->compiledProcedure = procPtr;
    CallFrame *framePtr;
    // Compiling needs a current frame in nsPtr, so that names in the body are looked up where the
    // procedure lives and not where its caller runs.
    RuxPushStackFrame(interp, &framePtr, nsPtr, 0);
    // Gives the compiler the body's place in its source file for line numbers; null when that is
    // unknown.
    iPtr->invokingFrame = BodyLocation(iPtr, procPtr);
    iPtr->invokingWord = 0;
    ruxByteCodeType.setFromAnyProc(interp, bodyPtr);
    iPtr->invokingFrame = nullptr;
    iPtr->compiledProcedure = nullptr;
    RuxPopStackFrame(interp);
    return RUX_OK;
}

void RuxProcDeleteProc(Rux_ClientData clientData) {
    auto *procPtr = static_cast<Proc *>(clientData);
    // Drops the command's reference only. Running calls hold their own, so a procedure may delete
    // or redefine itself while its body runs.
    if (--procPtr->refCount <= 0) {
        RuxProcCleanupProc(procPtr);
    }
}

// Call this only when the last reference is gone, as the Proc itself is freed.
void RuxProcCleanupProc(Proc *procPtr) {
    auto *iPtr = RuxAsInterp(procPtr->interp);
    Rux_DecrRefCount(procPtr->body);
    FreeLocals(procPtr->firstLocal);
    // The interpreter is null for a Proc that outlived it, and there is then no location table
    // left to clean.
    if (iPtr != nullptr) {
        Rux_HashEntry *hPtr =
            Rux_FindHashEntry(iPtr->procBodyLines, reinterpret_cast<char *>(procPtr));
        if (hPtr != nullptr) {
            FreeBodyLocation(static_cast<CommandFrame *>(Rux_GetHashValue(hPtr)));
            // The table is keyed by the Proc's address, which a later allocation may reuse, so a
            // stale entry would give a new procedure the wrong location.
            Rux_DeleteHashEntry(hPtr);
        }
    }
    Rux_Free(reinterpret_cast<char *>(procPtr));
}

Rux_Obj *RuxNewProcBodyObj(Proc *procPtr) {
    if (procPtr == nullptr) {
        return nullptr;
    }
    Rux_Obj *objPtr = Rux_NewObj();
    objPtr->internalRep.twoPtrValue.ptr1 = procPtr;
    objPtr->typePtr = &ruxProcBodyType;
    // The value holds its own reference, so the Proc survives the deletion of the command it came
    // from.
    procPtr->refCount++;
    return objPtr;
}

// ------------------------------------------------------- procedure calls

RUX_NR_OBJ_PROC(RuxObjInterpProc, RuxNRInterpProc)

int RuxNRInterpProc(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]) {
    // If this fails there is no frame for this function to pop.
    if (PushProcCallFrame(static_cast<Proc *>(clientData), interp, objc, objv, false) != RUX_OK) {
        return RUX_ERROR;
    }
    return RuxNRInterpProcCore(interp, objv[0], 1, MakeProcError);
}

int RuxNRInterpProcCore(Rux_Interp *interp, Rux_Obj *procNameObj, int skip,
                        ProcErrorProc *errorProc) {
    // No end callback is queued at this point, so a failed binding has to pop the frame here.
    if (InitArgsAndLocals(interp, skip) != RUX_OK) {
        PopProcFrame(interp);
        return RUX_ERROR;
    }
    Proc *procPtr = RuxAsInterp(interp)->variableFrame->procedure;
    // Keeps the Proc and its body alive if the command is deleted or redefined during the call.
    procPtr->refCount++;
    // Queued before the body is started, so that it runs after the body has finished.
    Rux_NRAddCallback(interp, InterpProcNR2, procNameObj, reinterpret_cast<void *>(errorProc),
                      nullptr, nullptr);
    return RuxNRExecuteByteCode(interp, ProcBodyCode(procPtr->body));
}

int RuxEndDirectProcCall(Rux_Interp *interp, Rux_ClientData data[], int *resultPtr) {
    return RuxEndDirectProcCallIn(RuxAsInterp(interp), data, resultPtr);
}

void RuxInitCompiledLocals(Rux_Interp *interp, CallFrame *framePtr, Namespace *nsPtr) {
    Proc *procPtr = framePtr->procedure;
    Rux_Obj *bodyPtr = procPtr->body;
    if (bodyPtr->typePtr != &ruxByteCodeType) {
        // RuxProcCompileProc must have succeeded for this body first, because the cache and the
        // resolver flags live in the compiled code.
        Rux_Panic("body object for proc attached to frame is not a byte code type");
    }
    ByteCode *codePtr = ProcBodyCode(bodyPtr);
    // A frame without compiled locals needs no names, so no cache is built or counted for it.
    if (framePtr->compiledLocalCount > 0) {
        if (codePtr->localCache == nullptr) {
            InitLocalCache(procPtr);
        }
        framePtr->localCache = codePtr->localCache;
        framePtr->localCache->refCount++;
    }
    // Starts at the first slot, so argument slots are cleared too; values have to be stored after
    // this call.
    InitResolvedLocals(RuxAsInterp(interp), framePtr, codePtr, framePtr->compiledLocals, nsPtr);
}

// The names are freed, but the prototypes hold only borrowed default values, so nothing is
// released for them. Entries of temporaries are null and are skipped.
void RuxFreeLocalCache(Rux_Interp *interp, LocalCache *cachePtr) {
    for (int i = 0; i < cachePtr->nameCount; i++) {
        Rux_Obj *namePtr = cachePtr->names[i];
        if (namePtr == nullptr) {
            continue;
        }
        // The names were entered in the interpreter's literal table and are released through it.
        // Once the interpreter is gone, only the plain reference is left to drop.
        if (interp != nullptr) {
            RuxReleaseLiteral(interp, namePtr);
        } else {
            Rux_DecrRefCount(namePtr);
        }
    }
    Rux_Free(reinterpret_cast<char *>(cachePtr));
}

// ------------------------------------------------------------------ apply

int RuxGetLambdaFromObj(Rux_Interp *interp, Rux_Obj *lambdaPtr, Proc **procPtrPtr,
                        Namespace **nsPtrPtr) {
    // A lambda parsed in another interpreter is parsed again here, since its Proc is tied to the
    // one that made it.
    if (lambdaPtr->typePtr != &lambdaType || ProcOf(lambdaPtr)->interp != interp) {
        if (SetLambdaFromAny(interp, lambdaPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    // Looked up on each call, because the namespace may have been deleted or created since the
    // lambda was parsed. The Proc handed back is borrowed: a caller that keeps it must add a
    // reference.
    if (LambdaNamespace(interp, static_cast<Rux_Obj *>(lambdaPtr->internalRep.twoPtrValue.ptr2),
                        nsPtrPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    *procPtrPtr = ProcOf(lambdaPtr);
    return RUX_OK;
}

int RuxNRApplyObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "lambdaExpr ?arg ...?");
        return RUX_ERROR;
    }

    Rux_Obj *lambdaPtr = objv[1];
    Proc *procPtr;
    Namespace *nsPtr;
    if (RuxGetLambdaFromObj(interp, lambdaPtr, &procPtr, &nsPtr) != RUX_OK) {
        return RUX_ERROR;
    }

    // Must last until the lambda returns, so it is released in ApplyNR2 and not at the end of this
    // function.
    auto *extraPtr = StackAlloc<ApplyExtraData>(interp);
    // Clears the command record alone; the other fields are set one by one before they are read.
    memset(static_cast<void *>(&extraPtr->command), 0, sizeof(Command));
    extraPtr->command.namespacePtr = nsPtr;
    extraPtr->command.stringProcData = &extraPtr->frameInfo;
    extraPtr->frameInfo.length = 1;
    extraPtr->frameInfo.fields[0].name = "lambda";
    extraPtr->frameInfo.fields[0].proc = nullptr;
    extraPtr->frameInfo.fields[0].clientData = nullptr;
    extraPtr->frameInfo.fields[0].value = lambdaPtr;
    // Saved before the next line overwrites it, so that nested calls of one lambda can unwind in
    // turn.
    extraPtr->outerCommand = procPtr->command;
    procPtr->command = &extraPtr->command;
    // The lambda value may lose its form while the call runs: hold its Proc.
    procPtr->refCount++;

    EnsembleRewrite &rewrite = iPtr->ensembleRewrite;
    // The outermost rewrite records the original words with 1 removed and 0 inserted. Inside an
    // ensemble call that is already being rewritten, only the inserted count is adjusted.
    extraPtr->isRootEnsemble = rewrite.sourceWords == nullptr;
    if (extraPtr->isRootEnsemble) {
        rewrite.sourceWords = objv;
        rewrite.removedCount = 1;
        rewrite.insertedCount = 0;
    } else {
        rewrite.insertedCount--;
    }

    if (PushProcCallFrame(procPtr, interp, objc, objv, true) != RUX_OK) {
        // ApplyNR2 is not queued yet, so the rewrite record and the Proc's command pointer are put
        // back here.
        if (extraPtr->isRootEnsemble) {
            RuxResetRewriteEnsemble(interp, 1);
        } else {
            rewrite.insertedCount++;
        }
        procPtr->command = extraPtr->outerCommand;
        procPtr->refCount--;
        RuxStackFree(interp, extraPtr);
        return RUX_ERROR;
    }
    // Queued before the core adds its own callback, so it runs after that one, when the procedure
    // call has ended and the record can go.
    Rux_NRAddCallback(interp, ApplyNR2, extraPtr, procPtr, nullptr, nullptr);
    // Two words, the command and the lambda, come before the first argument, against one for a
    // named procedure.
    return RuxNRInterpProcCore(interp, lambdaPtr, 2, MakeLambdaError);
}

RUX_NR_OBJ_PROC(Rux_ApplyObjCmd, RuxNRApplyObjCmd)

// ---------------------------------------------------------------- uplevel

int RuxNRUplevelObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc < 2) {
    usage:
        Rux_WrongNumArgs(interp, 1, objv, "?level? command ?arg ...?");
        return RUX_ERROR;
    }

    CallFrame *framePtr;
    int isLevel = RuxObjGetFrame(interp, objv[1], &framePtr);
    if (isLevel == -1) {
        return RUX_ERROR;
    }
    // isLevel is 1 when the first word was a level and 0 when it was not. "uplevel 1 foo bar"
    // leaves 2 script words starting at objv[2], "uplevel foo" leaves 1, and "uplevel 1" leaves
    // none and gets the usage message.
    int scriptWords = objc - 1 - isLevel;
    if (scriptWords == 0) {
        goto usage;
    }
    Rux_Obj *const *scriptv = objv + 1 + isLevel;
    // Tested before the variable frame is switched, so that a failure returns with the frame
    // untouched.
    if (scriptWords > 1 && RuxCheckConcatSize(interp, scriptWords, scriptv) != RUX_OK) {
        return RUX_ERROR;
    }

    CallFrame *savedVarFramePtr = iPtr->variableFrame;
    iPtr->variableFrame = framePtr;

    Rux_Obj *scriptPtr;
    CommandFrame *invoker = nullptr;
    int word = 0;
    if (scriptWords == 1) {
        // A single word is evaluated as the value it is, so its compiled form can be reused and
        // its source place passed on. Joined words make a new value with no place of their own,
        // and invoker stays null.
        scriptPtr = scriptv[0];
        RuxArgumentGet(interp, scriptPtr, &invoker, &word);
    } else {
        scriptPtr = Rux_ConcatObj(scriptWords, scriptv);
    }
    // Queued before the script, so that it runs after it and restores the frame saved above.
    Rux_NRAddCallback(interp, Uplevel_Callback, savedVarFramePtr, nullptr, nullptr, nullptr);
    return RuxNREvalObjEx(interp, scriptPtr, 0, invoker, word);
}

RUX_NR_OBJ_PROC(Rux_UplevelObjCmd, RuxNRUplevelObjCmd)

} // extern "C"
