// nscmd.cpp - the namespace command, and namespace names kept resolved in
// their values.
//
// A "nsName" value remembers the namespace it named and, for a relative
// name, the namespace it was resolved from: the cache holds only while that
// one is still current, since x means ::p::x in ::p and ::x at global level.
#include "interp/interpInt.h"

#include <cstring>

namespace {

// ------------------------------------------------------------- "nsName"

struct ResolvedNsName {
    // Released through RuxNsDecrRefCount when the last sharing value goes. Until then a torn-down
    // record cannot be freed, so its flags can still be read to find out that the cache is stale.
    Namespace *nsPtr;    // one reference of its count
    Namespace *refNsPtr; // null for a name starting with "::"
    // Counts the values that share this record and is separate from the namespace's own count.
    // Three copies of one value make this 3 while the namespace is held just once.
    int refCount;
};

void FreeNsNameInternalRep(Rux_Obj *objPtr);
void DupNsNameInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr);
int SetNsNameFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

// A value takes this type only after SetNsNameFromAny has asked for its text, so no procedure to
// rebuild the text from the namespace is supplied.
const Rux_ObjType nsNameType = {"nsName", FreeNsNameInternalRep, DupNsNameInternalRep, nullptr,
                                SetNsNameFromAny};

inline ResolvedNsName *NsNameRep(Rux_Obj *objPtr) {
    return static_cast<ResolvedNsName *>(objPtr->internalRep.twoPtrValue.ptr1);
}

// Drops one value's share. The last share gives back the namespace reference, which frees the
// namespace record if it was already torn down and nothing else holds it.
void FreeNsNameInternalRep(Rux_Obj *objPtr) {
    ResolvedNsName *resPtr = NsNameRep(objPtr);
    if (--resPtr->refCount <= 0) {
        RuxNsDecrRefCount(resPtr->nsPtr);
        Rux_Free(reinterpret_cast<char *>(resPtr));
    }
    // SetNsNameFromAny also calls this directly on a value that lives on, so the type must be
    // cleared here or the value would still point to a record that may be gone.
    objPtr->typePtr = nullptr;
}

// The copy shares the record instead of resolving again. The namespace's count stays as it is,
// because the record holds the one reference for all its sharers.
void DupNsNameInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    ResolvedNsName *resPtr = NsNameRep(srcPtr);
    resPtr->refCount++;
    copyPtr->internalRep.twoPtrValue.ptr1 = resPtr;
    copyPtr->typePtr = &nsNameType;
}

// Looks the name up afresh and caches the result in the value. It fails without leaving a message,
// so that callers can treat an unknown name as an answer (exists), a reason to create (eval) or an
// error (RuxGetNamespaceFromObj).
int SetNsNameFromAny(Rux_Interp *interp, Rux_Obj *objPtr) {
    // A value that cannot have text names no namespace; it keeps its form.
    if (interp == nullptr || RuxCheckText(nullptr, objPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objPtr);
    Namespace *nsPtr = nullptr;
    Namespace *altNsPtr;
    Namespace *actualCxtPtr;
    const char *dummy;
    RuxGetNamespaceForQualName(interp, name, nullptr, RUX_FIND_ONLY_NS, &nsPtr, &altNsPtr,
                               &actualCxtPtr, &dummy);
    // A namespace being deleted counts as not found, even while frames still run in it.
    if (nsPtr == nullptr || (nsPtr->flags & NS_DYING)) {
        // The failed look-up proves a cached namespace stale.
        if (objPtr->typePtr == &nsNameType) {
            FreeNsNameInternalRep(objPtr);
        }
        return RUX_ERROR;
    }
    nsPtr->refCount++;
    auto *resPtr = reinterpret_cast<ResolvedNsName *>(Rux_Alloc(sizeof(ResolvedNsName)));
    resPtr->nsPtr = nsPtr;
    resPtr->refNsPtr =
        (name[0] == ':' && name[1] == ':') ? nullptr : RuxCurrentNamespace(RuxAsInterp(interp));
    resPtr->refCount = 1;
    // The old form is dropped only here, after every failure return, so a value of another type
    // that names no namespace keeps its form. The name text is read before this point, to tell an
    // absolute name from a relative one.
    RuxFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = resPtr;
    objPtr->typePtr = &nsNameType;
    return RUX_OK;
}

// Answers from the cache when it still holds, else resolves again. On failure *nsPtrPtr is left
// untouched and no message is set. The namespace comes back without a reference of its own: a
// caller that needs it longer than the value keeps its form must take one.
int GetNamespaceFromObj(Rux_Interp *interp, Rux_Obj *objPtr, Namespace **nsPtrPtr) {
    if (objPtr->typePtr == &nsNameType) {
        ResolvedNsName *resPtr = NsNameRep(objPtr);
        Namespace *nsPtr = resPtr->nsPtr;
        Namespace *refNsPtr = resPtr->refNsPtr;
        // NS_DYING is enough to rule out dead records too: deletion sets it before NS_DEAD and
        // clears it only when the global namespace of a live interpreter was merely emptied. The
        // interpreter is compared because a value may have been resolved in another one, where the
        // same name means another namespace.
        if (!(nsPtr->flags & NS_DYING) && nsPtr->interp == interp &&
            (refNsPtr == nullptr ||
             (refNsPtr->interp == interp &&
              refNsPtr == RuxCurrentNamespace(RuxAsInterp(interp))))) {
            *nsPtrPtr = nsPtr;
            return RUX_OK;
        }
    }
    if (SetNsNameFromAny(interp, objPtr) == RUX_OK) {
        *nsPtrPtr = NsNameRep(objPtr)->nsPtr;
        return RUX_OK;
    }
    return RUX_ERROR;
}

// ------------------------------------------------------------- helpers

// "::" for the global namespace, else its full name: how namespaces are shown.
inline const char *ShownName(Namespace *nsPtr) { return nsPtr->fullName; }

inline Namespace *CurrentNs(Rux_Interp *interp) {
    return RuxCurrentNamespace(RuxAsInterp(interp));
}

// The namespace named by an optional word, or the current one.
int NamespaceArg(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int index,
                 Namespace **nsPtrPtr) {
    // The index is counted with the subcommand word as 0. For "namespace parent" objc is 1, so
    // index 1 is absent and the current namespace is used; "namespace parent ::p" has objc 2 and
    // resolves ::p.
    if (objc > index) {
        return RuxGetNamespaceFromObj(interp, objv[index], nsPtrPtr);
    }
    *nsPtrPtr = CurrentNs(interp);
    return RUX_OK;
}

// ------------------------------------------------------------- subcommands

int NamespaceChildrenCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 3) {
        Rux_WrongNumArgs(interp, 1, objv, "?name? ?pattern?");
        return RUX_ERROR;
    }
    Namespace *nsPtr = nullptr;
    if (NamespaceArg(interp, objc, objv, 1, &nsPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Interp *iPtr = RuxAsInterp(interp);
    Rux_DString pattern;
    Rux_DStringInit(&pattern);
    const char *patternText = nullptr;
    if (objc == 3) {
        const char *given = Rux_GetString(objv[2]);
        // Children are matched by full name, so a relative pattern is first put under the
        // namespace: c* in ::p becomes ::p::c*. The global namespace's full name is already "::",
        // and adding it would give ::::c*, which matches nothing; there the pattern becomes just
        // ::c*. A pattern that starts with "::" is used as given.
        if (!(given[0] == ':' && given[1] == ':')) {
            if (nsPtr != iPtr->globalNamespace) {
                Rux_DStringAppend(&pattern, nsPtr->fullName, -1);
            }
            Rux_DStringAppend(&pattern, "::", 2);
        }
        Rux_DStringAppend(&pattern, given, -1);
        patternText = Rux_DStringValue(&pattern);
    }

    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    // Without glob characters at most one child can have the full name asked for, so plain
    // comparison is enough and the walk stops at the first hit.
    bool exact = patternText != nullptr && RuxIsGlobFree(patternText);
    Rux_HashSearch search;
    for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&nsPtr->childTable, &search);
         entryPtr != nullptr; entryPtr = Rux_NextHashEntry(&search)) {
        auto *childPtr = static_cast<Namespace *>(Rux_GetHashValue(entryPtr));
        if (patternText == nullptr ||
            (exact ? strcmp(childPtr->fullName, patternText) == 0
                   : Rux_StringMatch(childPtr->fullName, patternText))) {
            Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(childPtr->fullName, -1));
            if (exact) {
                break;
            }
        }
    }
    // patternText points into this buffer, so it can be freed only after the walk.
    Rux_DStringFree(&pattern);
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int NamespaceCodeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "arg");
        return RUX_ERROR;
    }
    int length;
    const char *arg = Rux_GetStringFromObj(objv[1], &length);
    // Already wrapped: wrapping again would only nest the same scope.
    static constexpr char kWrapped[] = "::namespace inscope ";
    // The prefix is 20 characters long, so a length above 20 means that something follows it. The
    // test on the first character spares most scripts the longer comparison.
    if (*arg == ':' && length > 20 && strncmp(arg, kWrapped, sizeof kWrapped - 1) == 0) {
        Rux_SetObjResult(interp, objv[1]);
        return RUX_OK;
    }
    // Building a list, not joined text, keeps the script one word whatever it contains: in ::p the
    // script {puts $x} gives ::namespace inscope ::p {puts $x}. The leading "::" makes the command
    // resolve the same way wherever the result is later run.
    Rux_Obj *words[4] = {Rux_NewStringObj("::namespace", -1), Rux_NewStringObj("inscope", -1),
                         Rux_NewStringObj(ShownName(CurrentNs(interp)), -1), objv[1]};
    Rux_SetObjResult(interp, Rux_NewListObj(4, words));
    return RUX_OK;
}

int NamespaceCurrentCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(ShownName(CurrentNs(interp)), -1));
    return RUX_OK;
}

int NamespaceDeleteCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Every name is checked before any is deleted, so a typo deletes nothing.
    for (int i = 1; i < objc; i++) {
        if (RuxCheckText(interp, objv[i]) != RUX_OK) {
            return RUX_ERROR;
        }
        const char *name = Rux_GetString(objv[i]);
        Rux_Namespace *nsPtr = Rux_FindNamespace(interp, name, nullptr, 0);
        // A namespace that is already being torn down is reported as unknown, though its name may
        // still be found.
        if (nsPtr == nullptr || (reinterpret_cast<Namespace *>(nsPtr)->flags & NS_KILLED)) {
            return RuxRaise(interp, {"unknown namespace \"", name, "\" in namespace delete command"},
                            {"RUX", "LOOKUP", "NAMESPACE", name});
        }
    }
    for (int i = 1; i < objc; i++) {
        // Each name is looked up again, since an earlier deletion may have taken this one with it.
        // With "namespace delete a a::b" both names pass the check, deleting a removes a::b as
        // well, and the second look-up then finds nothing and is skipped. The same holds for a
        // name given twice.
        Rux_Namespace *nsPtr = Rux_FindNamespace(interp, Rux_GetString(objv[i]), nullptr, 0);
        if (nsPtr != nullptr) {
            Rux_DeleteNamespace(nsPtr);
        }
    }
    return RUX_OK;
}

// Runs when the script of eval or inscope ends, whatever its result, and undoes PushNsFrame.
// data[0] is the namespace and data[1] the subcommand word for the error trace.
int NsEval_Callback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *nsPtr = static_cast<Namespace *>(data[0]);
    if (result == RUX_ERROR) {
        const char *name = nsPtr->fullName;
        int length = static_cast<int>(strlen(name));
        // Long names are shortened in the trace: a name of 250 bytes shows its first 200 followed
        // by "...".
        bool cut = length > 200;
        Rux_Obj *linePtr = Rux_ObjPrintf("\n    (in namespace %s \"%.*s%s\" script line %d)",
                                         static_cast<const char *>(data[1]), cut ? 200 : length,
                                         name, cut ? "..." : "", Rux_GetErrorLine(interp));
        Rux_IncrRefCount(linePtr);
        Rux_AppendObjToErrorInfo(interp, linePtr);
        Rux_DecrRefCount(linePtr);
    }
    // The pop comes after the last use of nsPtr. If the script deleted its own namespace, this may
    // be the last frame in it, and popping that frame finishes the deletion and can free the
    // record with its name.
    RuxPopStackFrame(interp);
    return result;
}

// Pushes the namespace frame of eval and inscope: its words are those the
// user typed when an ensemble rewrote the command.
void PushNsFrame(Rux_Interp *interp, Namespace *nsPtr, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *framePtr;
    // The result needs no test, because Rux_PushCallFrame has no failing path. The flag 0 marks
    // this as a frame that is not a procedure's.
    RuxPushStackFrame(interp, &framePtr, nsPtr, 0);
    EnsembleRewrite &rewrite = iPtr->ensembleRewrite;
    if (rewrite.sourceWords != nullptr) {
        // The count is turned back into that of the typed command. If "namespace eval p body"
        // reaches the subcommand as 3 words, with 2 removed and 1 inserted, then 3 + 2 - 1 gives
        // the 4 words typed. The frame only points to the words, so they must outlive it.
        framePtr->wordCount = objc + rewrite.removedCount - rewrite.insertedCount;
        framePtr->words = rewrite.sourceWords;
    } else {
        framePtr->wordCount = objc;
        framePtr->words = objv;
    }
}

int NRNamespaceEvalCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "name arg ?arg...?");
        return RUX_ERROR;
    }
    // Checked before anything is created or pushed, so an oversized script leaves no new namespace
    // and no frame behind.
    if (objc > 3 && RuxCheckConcatSize(interp, objc - 2, objv + 2) != RUX_OK) {
        return RUX_ERROR;
    }
    Namespace *nsPtr = nullptr;
    // A failed look-up has two causes that look alike here. RuxCheckText separates a value without
    // text, which is an error, from a name not yet known, which creates the namespace.
    if (GetNamespaceFromObj(interp, objv[1], &nsPtr) != RUX_OK) {
        if (RuxCheckText(interp, objv[1]) != RUX_OK) {
            return RUX_ERROR;
        }
        nsPtr = reinterpret_cast<Namespace *>(
            Rux_CreateNamespace(interp, Rux_GetString(objv[1]), nullptr, nullptr));
        if (nsPtr == nullptr) {
            return RUX_ERROR;
        }
    }
    PushNsFrame(interp, nsPtr, objc, objv);

    Rux_Obj *scriptPtr;
    CommandFrame *invoker = nullptr;
    int word = 0;
    // A single script is evaluated as the very value passed in, and RuxArgumentGet may fill in the
    // invoking frame and word that go with it. Joined words form a new script with no such place,
    // so invoker stays null and word 0.
    if (objc == 3) {
        scriptPtr = objv[2];
        RuxArgumentGet(interp, scriptPtr, &invoker, &word);
    } else {
        scriptPtr = Rux_ConcatObj(objc - 2, objv + 2);
    }
    // Must be queued after the push and before the evaluation, since the callback pops exactly the
    // frame pushed above.
    Rux_NRAddCallback(interp, NsEval_Callback, nsPtr, const_cast<char *>("eval"), nullptr,
                      nullptr);
    return RuxNREvalObjEx(interp, scriptPtr, 0, invoker, word);
}

// Defines the plain entry point that namespaceImplMap lists beside the NR procedure.
RUX_NR_OBJ_PROC(NamespaceEvalCmd, NRNamespaceEvalCmd)

int NamespaceExistsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "name");
        return RUX_ERROR;
    }
    Namespace *nsPtr = nullptr;
    // GetNamespaceFromObj is used, not RuxGetNamespaceFromObj, because an unknown name is a normal
    // answer here and must not raise an error.
    Rux_SetObjResult(interp,
                     Rux_NewBooleanObj(GetNamespaceFromObj(interp, objv[1], &nsPtr) == RUX_OK));
    return RUX_OK;
}

int NamespaceExportCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc == 1) {
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Rux_AppendExportList(interp, nullptr, listPtr);
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    int first = 1;
    int reset = 0;
    if (strcmp(Rux_GetString(objv[1]), "-clear") == 0) {
        reset = 1;
        first = 2;
    }
    for (int i = first; i < objc; i++) {
        if (Rux_Export(interp, nullptr, Rux_GetString(objv[i]), reset) != RUX_OK) {
            return RUX_ERROR;
        }
        // Only the first pattern may clear the old list. In "namespace export -clear a* b*" a
        // second reset would throw away a* when b* is added.
        reset = 0;
    }
    return RUX_OK;
}

int NamespaceForgetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Patterns are handled in order and the first failure stops the loop; those already handled
    // stay forgotten.
    for (int i = 1; i < objc; i++) {
        if (Rux_ForgetImport(interp, nullptr, Rux_GetString(objv[i])) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

int NamespaceImportCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc == 1) {
        Namespace *nsPtr = CurrentNs(interp);
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Rux_HashSearch search;
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&nsPtr->commandTable, &search);
             entryPtr != nullptr; entryPtr = Rux_NextHashEntry(&search)) {
            auto *cmdPtr = static_cast<Command *>(Rux_GetHashValue(entryPtr));
            // Commands without an original were defined in this namespace itself and are left out.
            // The names listed are the table keys, without qualifiers.
            if (RuxGetOriginalCommand(cmdPtr) != nullptr) {
                const char *name =
                    static_cast<const char *>(Rux_GetHashKey(&nsPtr->commandTable, entryPtr));
                Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(name, -1));
            }
        }
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    int first = 1;
    int allowOverwrite = 0;
    if (strcmp(Rux_GetString(objv[1]), "-force") == 0) {
        allowOverwrite = 1;
        first = 2;
    }
    for (int i = first; i < objc; i++) {
        if (Rux_Import(interp, nullptr, Rux_GetString(objv[i]), allowOverwrite) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

int NRNamespaceInscopeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "name arg ?arg...?");
        return RUX_ERROR;
    }
    Namespace *nsPtr = nullptr;
    // Unlike eval, an unknown namespace is an error here and is not created.
    if (RuxGetNamespaceFromObj(interp, objv[1], &nsPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *scriptPtr;
    if (objc == 3) {
        scriptPtr = objv[2];
    } else {
        // The extra words become properly quoted arguments of the script.
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        // With the script {set x} and the extra word {a b}, the list reads {{a b}} and the joined
        // script is: set x {a b}. Plain joining, as eval does it, would give: set x a b, with one
        // argument too many.
        for (int i = 3; i < objc; i++) {
            if (Rux_ListObjAppendElement(interp, listPtr, objv[i]) != RUX_OK) {
                Rux_DecrRefCount(listPtr);
                return RUX_ERROR;
            }
        }
        Rux_Obj *parts[2] = {objv[2], listPtr};
        if (RuxCheckConcatSize(interp, 2, parts) != RUX_OK) {
            Rux_DecrRefCount(listPtr);
            return RUX_ERROR;
        }
        scriptPtr = Rux_ConcatObj(2, parts);
        Rux_DecrRefCount(listPtr);
    }
    // The frame is pushed only once nothing before the evaluation can fail, so the error returns
    // above have no frame to pop.
    PushNsFrame(interp, nsPtr, objc, objv);
    Rux_NRAddCallback(interp, NsEval_Callback, nsPtr, const_cast<char *>("inscope"), nullptr,
                      nullptr);
    return RuxNREvalObjEx(interp, scriptPtr, 0, nullptr, 0);
}

RUX_NR_OBJ_PROC(NamespaceInscopeCmd, NRNamespaceInscopeCmd)

int NamespaceOriginCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "name");
        return RUX_ERROR;
    }
    Rux_Command *cmd = Rux_GetCommandFromObj(interp, objv[1]);
    if (cmd == nullptr) {
        const char *name = Rux_GetString(objv[1]);
        return RuxRaise(interp, {"invalid command name \"", name, "\""},
                        {"RUX", "LOOKUP", "COMMAND", name});
    }
    // Null means that the command is not an import, and then it is its own origin.
    Command *originalPtr = RuxGetOriginalCommand(cmd);
    Rux_Obj *namePtr = Rux_NewObj();
    Rux_GetCommandFullName(interp, originalPtr != nullptr ? originalPtr : cmd, namePtr);
    Rux_SetObjResult(interp, namePtr);
    return RUX_OK;
}

int NamespaceParentCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?name?");
        return RUX_ERROR;
    }
    Namespace *nsPtr = nullptr;
    if (NamespaceArg(interp, objc, objv, 1, &nsPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // Besides the global namespace, one that was deleted while frames still run in it has no
    // parent, because deletion detaches it at once. Both give an empty result.
    if (nsPtr->parent != nullptr) {
        Rux_SetObjResult(interp, Rux_NewStringObj(nsPtr->parent->fullName, -1));
    } else {
        Rux_ResetResult(interp);
    }
    return RUX_OK;
}

int NamespacePathCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?pathList?");
        return RUX_ERROR;
    }
    Namespace *nsPtr = CurrentNs(interp);
    if (objc == 1) {
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        for (int i = 0; i < nsPtr->commandPathLength; i++) {
            Namespace *pathNsPtr = nsPtr->commandPath[i].namespacePtr;
            // Tearing down a namespace clears its entry in the paths that name it but does not
            // shorten them, so empty slots can turn up here and are skipped.
            if (pathNsPtr != nullptr) {
                Rux_ListObjAppendElement(nullptr, listPtr,
                                         Rux_NewStringObj(pathNsPtr->fullName, -1));
            }
        }
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    int count;
    Rux_Obj **elements;
    if (Rux_ListObjGetElements(interp, objv[1], &count, &elements) != RUX_OK) {
        return RUX_ERROR;
    }
    // The list value may lose its form while its elements are resolved.
    Rux_Obj *listPtr = objv[1];
    Rux_IncrRefCount(listPtr);
    Namespace **pathAry = nullptr;
    int result = RUX_OK;
    if (count > 0) {
        pathAry = reinterpret_cast<Namespace **>(
            Rux_Alloc(static_cast<unsigned>(sizeof(Namespace *) * static_cast<size_t>(count))));
        for (int i = 0; i < count; i++) {
            if (RuxGetNamespaceFromObj(interp, elements[i], &pathAry[i]) != RUX_OK) {
                result = RUX_ERROR;
                break;
            }
        }
    }
    // The path is replaced only when every name was resolved; one unknown name leaves the old path
    // as it was. An empty list passes a count of 0 and a null array, which clears the path as
    // teardown does.
    if (result == RUX_OK) {
        RuxSetNsPath(nsPtr, count, pathAry);
    }
    if (pathAry != nullptr) {
        Rux_Free(reinterpret_cast<char *>(pathAry));
    }
    Rux_DecrRefCount(listPtr);
    return result;
}

// The text before the last "::", without the colons of a longer separator.
int NamespaceQualifiersCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "string");
        return RUX_ERROR;
    }
    int length;
    const char *name = Rux_GetStringFromObj(objv[1], &length);
    int end = 0;
    // Searches from the end for two colons in a row. In "a:::b" they are found at index 3 and 2,
    // so end starts at 2, and the inner loop moves it to 1, leaving "a". For "::x" end becomes 0
    // and the result is empty, as it is for text with no separator.
    for (int i = length - 1; i > 0; i--) {
        if (name[i] == ':' && name[i - 1] == ':') {
            end = i - 1;
            while (end > 0 && name[end - 1] == ':') {
                end--;
            }
            break;
        }
    }
    int resultLength = end;
    Rux_SetObjResult(interp, Rux_NewStringObj(name, resultLength));
    return RUX_OK;
}

int NamespaceTailCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "string");
        return RUX_ERROR;
    }
    int length;
    const char *name = Rux_GetStringFromObj(objv[1], &length);
    const char *p = name + length;
    // In "a::b" p stops on the second colon, offset 2, and steps to 3, leaving the 1 character
    // "b". "a::" steps to the end and gives an empty tail. Without a separator p reaches the start
    // and the whole text is the tail.
    while (--p > name) {
        if (*p == ':' && p[-1] == ':') {
            p++;
            break;
        }
    }
    if (p < name) {
        p = name;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(p, length - static_cast<int>(p - name)));
    return RUX_OK;
}

int NamespaceUnknownCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?script?");
        return RUX_ERROR;
    }
    if (objc == 1) {
        Rux_Obj *handlerPtr = Rux_GetNamespaceUnknownHandler(interp, nullptr);
        if (handlerPtr != nullptr) {
            Rux_SetObjResult(interp, handlerPtr);
        } else {
            Rux_ResetResult(interp);
        }
        return RUX_OK;
    }
    if (Rux_SetNamespaceUnknownHandler(interp, nullptr, objv[1]) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, objv[1]);
    return RUX_OK;
}

int NamespaceUpvarCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The subcommand word and the namespace make two, and variables come in pairs, so a valid
    // count is even; the namespace alone is accepted and links nothing.
    if (objc < 2 || (objc & 1)) {
        Rux_WrongNumArgs(interp, 1, objv, "ns ?otherVar myVar ...?");
        return RUX_ERROR;
    }
    Namespace *nsPtr = nullptr;
    if (RuxGetNamespaceFromObj(interp, objv[1], &nsPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    CallFrame *framePtr = RuxAsInterp(interp)->variableFrame;
    for (int i = 2; i < objc; i += 2) {
        Namespace *savedNsPtr = framePtr->namespacePtr;
        // The frame is made to look as if it ran in the other namespace just for this look-up, so
        // a relative otherVar is found there. It is put back before the result is tested, so that
        // a failure cannot leave the frame in the wrong namespace, and before the link is made,
        // since myVar belongs to the caller's own context.
        framePtr->namespacePtr = nsPtr;
        Rux_Var *arrayPtr;
        Rux_Var *otherPtr = RuxObjLookupVarEx(interp, objv[i], nullptr,
                                              RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG, "access",
                                              1, 1, &arrayPtr);
        framePtr->namespacePtr = savedNsPtr;
        if (otherPtr == nullptr) {
            return RUX_ERROR;
        }
        if (RuxPtrMakeUpvar(interp, otherPtr, Rux_GetString(objv[i + 1]), 0, -1) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

int NamespaceWhichCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The index found becomes lookVariable, so the order matters: 0 must be -command, which is
    // also the default, and 1 -variable.
    static const char *const opts[] = {"-command", "-variable", nullptr};
    int lookVariable = 0;
    if (objc < 2 || objc > 3) {
    usage:
        Rux_WrongNumArgs(interp, 1, objv, "?-command? ?-variable? name");
        return RUX_ERROR;
    }
    if (objc == 3) {
        if (Rux_GetIndexFromObj(interp, objv[1], opts, "option", 0, &lookVariable) != RUX_OK) {
            // The message about a bad option is dropped in favour of the usage message.
            Rux_ResetResult(interp);
            goto usage;
        }
    }
    // The last word is the name in both forms. With only one word after the subcommand it is never
    // taken as an option, even if it reads -command.
    Rux_Obj *namePtr = objv[objc - 1];
    Rux_Obj *resultPtr = Rux_NewObj();
    if (lookVariable) {
        Rux_Var *varPtr = Rux_FindNamespaceVar(interp, Rux_GetString(namePtr), nullptr, 0);
        if (varPtr != nullptr) {
            Rux_GetVariableFullName(interp, varPtr, resultPtr);
        }
    } else {
        Rux_Command *cmd = Rux_GetCommandFromObj(interp, namePtr);
        if (cmd != nullptr) {
            Rux_GetCommandFullName(interp, cmd, resultPtr);
        }
    }
    // A name that is not found gives an empty result, not an error.
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// RuxMakeEnsemble receives no length, so the row of null pointers must stay last and new
// subcommands go above it. Only eval and inscope run scripts through the NR procedures and so fill
// that column too.
constexpr EnsembleMapEntry namespaceImplMap[] = {
    {"children", NamespaceChildrenCmd, nullptr, nullptr, nullptr, 0},
    {"code", NamespaceCodeCmd, RuxCompileNamespaceCodeCmd, nullptr, nullptr, 0},
    {"current", NamespaceCurrentCmd, RuxCompileNamespaceCurrentCmd, nullptr, nullptr, 0},
    {"delete", NamespaceDeleteCmd, nullptr, nullptr, nullptr, 0},
    {"ensemble", RuxNamespaceEnsembleCmd, nullptr, nullptr, nullptr, 0},
    {"eval", NamespaceEvalCmd, nullptr, NRNamespaceEvalCmd, nullptr, 0},
    {"exists", NamespaceExistsCmd, nullptr, nullptr, nullptr, 0},
    {"export", NamespaceExportCmd, nullptr, nullptr, nullptr, 0},
    {"forget", NamespaceForgetCmd, nullptr, nullptr, nullptr, 0},
    {"import", NamespaceImportCmd, nullptr, nullptr, nullptr, 0},
    {"inscope", NamespaceInscopeCmd, nullptr, NRNamespaceInscopeCmd, nullptr, 0},
    {"origin", NamespaceOriginCmd, nullptr, nullptr, nullptr, 0},
    {"parent", NamespaceParentCmd, nullptr, nullptr, nullptr, 0},
    {"path", NamespacePathCmd, nullptr, nullptr, nullptr, 0},
    {"qualifiers", NamespaceQualifiersCmd, RuxCompileNamespaceQualifiersCmd, nullptr, nullptr, 0},
    {"tail", NamespaceTailCmd, RuxCompileNamespaceTailCmd, nullptr, nullptr, 0},
    {"unknown", NamespaceUnknownCmd, nullptr, nullptr, nullptr, 0},
    {"upvar", NamespaceUpvarCmd, RuxCompileNamespaceUpvarCmd, nullptr, nullptr, 0},
    {"which", NamespaceWhichCmd, RuxCompileNamespaceWhichCmd, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

} // namespace

extern "C" {

// The look-up for callers that need the namespace to exist: same cache as GetNamespaceFromObj, but
// failure leaves a message and an error code. A value without text is reported as such before its
// name is used.
int RuxGetNamespaceFromObj(Rux_Interp *interp, Rux_Obj *objPtr, Namespace **nsPtrPtr) {
    if (GetNamespaceFromObj(interp, objPtr, nsPtrPtr) == RUX_OK) {
        return RUX_OK;
    }
    if (RuxCheckText(interp, objPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objPtr);
    if (name[0] == ':' && name[1] == ':') {
        return RuxRaise(interp, {"namespace \"", name, "\" not found"},
                        {"RUX", "LOOKUP", "NAMESPACE", name});
    }
    // A relative name depends on where it was looked up, so the message names the current
    // namespace too: namespace "x" not found in "::p".
    return RuxRaise(interp,
                    {"namespace \"", name, "\" not found in \"", ShownName(CurrentNs(interp)), "\""},
                    {"RUX", "LOOKUP", "NAMESPACE", name});
}

Rux_Command *RuxInitNamespaceCmd(Rux_Interp *interp) {
    return RuxMakeEnsemble(interp, "namespace", namespaceImplMap);
}

} // extern "C"
