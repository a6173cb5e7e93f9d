// define.cpp - oo::define and oo::objdefine, their subcommands, and the slots.
//
// A definition runs in a definition frame: a call frame pushed in one of the
// two support namespaces, whose client data is the object being configured.
// Every subcommand and slot is an ordinary command of that namespace that
// finds its target through that frame, so a definition script is just a
// script evaluated with the support namespace current.  Class names given to
// a definition are resolved in the frame outside all definition frames, as
// the caller of oo::define sees them.
//
// Changes invalidate cached call chains through epochs: a change to one
// object moves that object's epoch; a change to a class moves the global
// change epoch only when something (a subclass, an instance, a class mixing
// it in) can have cached a chain through it.
#include "oo/ooInt.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view Text(Rux_Obj *objPtr) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    return {bytes, static_cast<size_t>(length)};
}

RuxOOFoundation *FoundationOf(Rux_Interp *interp) { return RuxAsInterp(interp)->objectFoundation; }

int MisuseAPI(Rux_Interp *interp) {
    return RuxRaise(interp, {"attempt to misuse API"}, {"RUX", "OO", "MONKEY_BUSINESS"});
}

// --------------------------------------------------------- definition frames

// Pushes the definition frame for oPtr in the support namespace nsPtr
// (null once a script deleted it).
int InitDefineContext(Rux_Interp *interp, Rux_Namespace *nsPtr, RuxOOObject *oPtr, int objc,
                      Rux_Obj *const objv[]) {
    if (nsPtr == nullptr) {
        return RuxRaise(interp, {"cannot process definitions; support namespace deleted"},
                        {"RUX", "OO", "MONKEY_BUSINESS"});
    }
    CallFrame *framePtr;
    int result = RuxPushStackFrame(interp, &framePtr, reinterpret_cast<Namespace *>(nsPtr),
                                   FRAME_IS_OO_DEFINE);
    if (result != RUX_OK) {
        return result;
    }
    framePtr->clientData = oPtr;
    framePtr->wordCount = objc;
    framePtr->words = objv;
    return RUX_OK;
}

// Resolves a class name as the code that called the outermost enclosing
// definition command sees it, not from inside the support namespace.
RuxOOClass *GetClassInOuterContext(Rux_Interp *interp, Rux_Obj *className, const char *errMsg) {
    Interp *iPtr = RuxAsInterp(interp);
    CallFrame *savedFramePtr = iPtr->variableFrame;
    while (iPtr->variableFrame != nullptr &&
           (iPtr->variableFrame->frameFlags & FRAME_IS_OO_DEFINE)) {
        if (iPtr->variableFrame->callerVariableFrame == nullptr) {
            Rux_Panic("getting outer context when already in global context");
        }
        iPtr->variableFrame = iPtr->variableFrame->callerVariableFrame;
    }
    RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, className);
    iPtr->variableFrame = savedFramePtr;
    if (oPtr == nullptr) {
        return nullptr;
    }
    if (oPtr->classPtr == nullptr) {
        std::string_view name = Text(className);
        RuxRaise(interp, {errMsg}, {"RUX", "LOOKUP", "CLASS", name});
        return nullptr;
    }
    return oPtr->classPtr;
}

// The line a failing definition script adds to the error information; the
// object may have been destroyed by the script, and then the name it had
// when the script started is shown.
void GenerateErrorInfo(Rux_Interp *interp, RuxOOObject *oPtr, Rux_Obj *savedNameObj,
                       const char *typeOfSubject) {
    Rux_Obj *nameObj = oPtr->command == nullptr ? savedNameObj : RuxOOObjectName(interp, oPtr);
    std::string_view name = Text(nameObj);
    constexpr int kLimit = 30;
    const int length = static_cast<int>(name.size());
    const int shown = RuxCutAtCharBoundary(name.data(), length, kLimit);
    std::string line = "\n    (in definition script for ";
    line += typeOfSubject;
    line += " \"";
    line.append(name.data(), static_cast<size_t>(shown));
    if (length > kLimit) {
        line += "...";
    }
    line += "\" line ";
    line += std::string_view(RuxDecimal(Rux_GetErrorLine(interp)));
    line += ")";
    Rux_AppendObjToErrorInfo(interp, Rux_NewStringObj(line.data(), static_cast<int>(line.size())));
}

// A subcommand word as a command of the support namespace: exact, or the
// only command of that namespace the word is a prefix of.
Rux_Command *FindCommand(Rux_Interp *interp, Rux_Obj *wordObj, Rux_Namespace *nsPtr) {
    std::string_view word = Text(wordObj);
    if (word.empty() || word.find("::") != std::string_view::npos) {
        return nullptr;
    }
    Rux_Command *command = Rux_FindCommand(interp, word.data(), nsPtr, RUX_NAMESPACE_ONLY);
    if (command != nullptr) {
        return command;
    }
    Rux_HashTable *tablePtr = &reinterpret_cast<Namespace *>(nsPtr)->commandTable;
    Rux_HashSearch search;
    Rux_Command *found = nullptr;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *key = static_cast<const char *>(Rux_GetHashKey(tablePtr, hPtr));
        if (std::strncmp(key, word.data(), word.size()) == 0) {
            if (found != nullptr) {
                return nullptr;
            }
            found = static_cast<Rux_Command *>(Rux_GetHashValue(hPtr));
        }
    }
    return found;
}

// The form "oo::define cls subcommand arg...": the subcommand runs with the
// words the caller wrote shown in its usage messages.
int DefineSubcommand(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int cmdIndex,
                     Rux_Namespace *nsPtr) {
    const int isRootRewrite = RuxInitRewriteEnsemble(interp, cmdIndex + 1, 1, objv);

    Rux_Command *command = FindCommand(interp, objv[cmdIndex], nsPtr);
    Rux_Obj *headObj;
    if (command != nullptr) {
        headObj = Rux_NewObj();
        Rux_GetCommandFullName(interp, command, headObj);
    } else {
        headObj = objv[cmdIndex];
    }
    Rux_Obj *listObj = Rux_NewListObj(1, &headObj);
    for (int i = cmdIndex + 1; i < objc; i++) {
        Rux_ListObjAppendElement(nullptr, listObj, objv[i]);
    }
    Rux_IncrRefCount(listObj);
    int numWords;
    Rux_Obj **words;
    Rux_ListObjGetElements(nullptr, listObj, &numWords, &words);
    int result = Rux_EvalObjv(interp, numWords, words, RUX_EVAL_INVOKE);
    Rux_DecrRefCount(listObj);
    RuxResetRewriteEnsemble(interp, isRootRewrite);
    return result;
}

// The shared body of oo::define, oo::objdefine and define's self, once the
// target is known: a script, or a subcommand with its words.
int RunDefinition(Rux_Interp *interp, RuxOOObject *oPtr, Rux_Namespace *nsPtr, int objc,
                  Rux_Obj *const objv[], int scriptIndex, const char *typeOfSubject) {
    int result = InitDefineContext(interp, nsPtr, oPtr, objc, objv);
    if (result != RUX_OK) {
        return result;
    }
    // The script may destroy the object; its record must outlive the script.
    oPtr->refCount++;
    if (objc == scriptIndex + 1) {
        Rux_Obj *savedNameObj = RuxOOObjectName(interp, oPtr);
        Rux_IncrRefCount(savedNameObj);
        // The script's own word of the defining command locates its lines
        // in their source, for self's scripts as for the others.
        result = RuxEvalObjEx(interp, objv[scriptIndex], 0, RuxAsInterp(interp)->commandFrame,
                              scriptIndex);
        if (result == RUX_ERROR) {
            GenerateErrorInfo(interp, oPtr, savedNameObj, typeOfSubject);
        }
        Rux_DecrRefCount(savedNameObj);
    } else {
        result = DefineSubcommand(interp, objc, objv, scriptIndex, nsPtr);
    }
    RuxOODelObjectRef(oPtr);
    RuxPopStackFrame(interp);
    return result;
}

// -------------------------------------------------------- method tables

// The method table an export, unexport, rename or delete works on.
Rux_HashTable *MethodTable(RuxOOObject *oPtr, bool onClass) {
    return onClass ? &oPtr->classPtr->classMethods : oPtr->methodsPtr;
}

int RenameDeleteMethod(Rux_Interp *interp, RuxOOObject *oPtr, bool onClass, Rux_Obj *fromPtr,
                       Rux_Obj *toPtr) {
    Rux_HashTable *tablePtr = MethodTable(oPtr, onClass);
    Rux_HashEntry *hPtr = tablePtr != nullptr ? Rux_FindHashEntry(tablePtr, fromPtr) : nullptr;
    if (hPtr == nullptr) {
        std::string_view name = Text(fromPtr);
        return RuxRaise(interp, {"method ", name, " does not exist"},
                        {"RUX", "LOOKUP", "METHOD", name});
    }
    auto *mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
    if (toPtr != nullptr) {
        int isNew;
        Rux_HashEntry *newHPtr = Rux_CreateHashEntry(tablePtr, toPtr, &isNew);
        if (newHPtr == hPtr) {
            return RuxRaise(interp, {"cannot rename method to itself"},
                            {"RUX", "OO", "RENAME_TO_SELF"});
        }
        if (!isNew) {
            std::string_view name = Text(toPtr);
            return RuxRaise(interp, {"method called ", name, " already exists"},
                            {"RUX", "OO", "RENAME_OVER"});
        }
        Rux_IncrRefCount(toPtr);
        if (mPtr->namePtr != nullptr) {
            Rux_DecrRefCount(mPtr->namePtr);
        }
        mPtr->namePtr = toPtr;
        Rux_SetHashValue(newHPtr, mPtr);
        Rux_DeleteHashEntry(hPtr);
        return RUX_OK;
    }
    RuxOODelMethodRef(mPtr);
    Rux_DeleteHashEntry(hPtr);
    if (!onClass) {
        RuxOORecomputeClassCacheFlag(oPtr);
    }
    return RUX_OK;
}

// ------------------------------------------------------------ subcommands

constexpr int kAnyWords = INT_MAX;

// The target of a subcommand whose word count lies in [minWords, maxWords]:
// the object being defined, which must be a class unless the subcommand
// works on objects too.  Null (with the error set) when the call cannot
// proceed.
RuxOOObject *SubcommandTarget(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int minWords,
                              int maxWords, const char *usage, bool needClass) {
    if (objc < minWords || objc > maxWords) {
        Rux_WrongNumArgs(interp, 1, objv, usage);
        return nullptr;
    }
    RuxOOObject *oPtr = RuxOOGetDefineCmdContext(interp);
    if (oPtr == nullptr) {
        return nullptr;
    }
    if (needClass && oPtr->classPtr == nullptr) {
        MisuseAPI(interp);
        return nullptr;
    }
    return oPtr;
}

// A change at one level of definitions: the object's own chains, or every
// chain that can pass through the class.
void MethodsChanged(Rux_Interp *interp, RuxOOObject *oPtr, bool isInstance) {
    if (isInstance) {
        oPtr->epoch++;
    } else {
        RuxOOBumpGlobalEpoch(interp, oPtr->classPtr);
    }
}

// Sets (export) or clears (unexport) the public bit of each name at this
// level, making visibility-only records for names without a method here.
int ChangeVisibility(Rux_Interp *interp, bool isInstance, int objc, Rux_Obj *const objv[],
                     bool exporting) {
    RuxOOObject *oPtr =
        SubcommandTarget(interp, objc, objv, 2, kAnyWords, "name ?name ...?", !isInstance);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    bool changed = false;
    for (int i = 1; i < objc; i++) {
        Rux_HashTable *tablePtr;
        if (isInstance) {
            if (oPtr->methodsPtr == nullptr) {
                oPtr->methodsPtr =
                    reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
                Rux_InitObjHashTable(oPtr->methodsPtr);
                oPtr->flags &= ~OBJ_CLASS_CACHE;
            }
            tablePtr = oPtr->methodsPtr;
        } else {
            tablePtr = &oPtr->classPtr->classMethods;
        }
        int isNew;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(tablePtr, objv[i], &isNew);
        RuxOOMethod *mPtr;
        if (isNew) {
            mPtr = RuxOONewMethodRecord(objv[i]);
            Rux_SetHashValue(hPtr, mPtr);
            // A table left empty by earlier deletions lets the object share
            // its class's chains again; a record of its own ends that, or
            // the class's chains would ignore this object's visibility.
            if (isInstance) {
                oPtr->flags &= ~OBJ_CLASS_CACHE;
            }
        } else {
            mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
        }
        if (exporting) {
            if (isNew || !(mPtr->flags & PUBLIC_METHOD)) {
                mPtr->flags |= PUBLIC_METHOD;
                changed = true;
            }
        } else if (isNew || (mPtr->flags & PUBLIC_METHOD)) {
            mPtr->flags &= ~PUBLIC_METHOD;
            changed = true;
        }
    }
    if (changed) {
        MethodsChanged(interp, oPtr, isInstance);
    }
    return RUX_OK;
}

// Method names that begin with a lower-case letter are exported.
int VisibilityOf(Rux_Obj *nameObj) {
    std::string_view name = Text(nameObj);
    return !name.empty() && name[0] >= 'a' && name[0] <= 'z' ? PUBLIC_METHOD : 0;
}

int DefineConstructorObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Reached through oo::objdefine of a plain object there is no class to
    // give a constructor to.
    RuxOOObject *oPtr = SubcommandTarget(interp, objc, objv, 3, 3, "arguments body", true);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    RuxOOClass *clsPtr = oPtr->classPtr;
    Rux_Method method = nullptr;
    if (!Text(objv[2]).empty()) {
        method = RuxOONewProcMethod(interp, clsPtr, PUBLIC_METHOD, nullptr, objv[1], objv[2],
                                    nullptr);
        if (method == nullptr) {
            return RUX_ERROR;
        }
    }
    Rux_ClassSetConstructor(interp, clsPtr, method);
    return RUX_OK;
}

int DefineDestructorObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr = SubcommandTarget(interp, objc, objv, 2, 2, "body", true);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    RuxOOClass *clsPtr = oPtr->classPtr;
    Rux_Method method = nullptr;
    if (!Text(objv[1]).empty()) {
        method = RuxOONewProcMethod(interp, clsPtr, PUBLIC_METHOD, nullptr, nullptr, objv[1],
                                    nullptr);
        if (method == nullptr) {
            return RUX_ERROR;
        }
    }
    Rux_ClassSetDestructor(interp, clsPtr, method);
    return RUX_OK;
}

int DefineMethodObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                       Rux_Obj *const objv[]) {
    const bool isInstance = RuxPtrToInt(clientData) != 0;
    RuxOOObject *oPtr = SubcommandTarget(interp, objc, objv, 4, 4, "name args body", !isInstance);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    const int flags = VisibilityOf(objv[1]);
    Rux_Method method =
        isInstance
            ? RuxOONewProcInstanceMethod(interp, oPtr, flags, objv[1], objv[2], objv[3], nullptr)
            : RuxOONewProcMethod(interp, oPtr->classPtr, flags, objv[1], objv[2], objv[3],
                                 nullptr);
    return method == nullptr ? RUX_ERROR : RUX_OK;
}

int DefineForwardObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                        Rux_Obj *const objv[]) {
    const bool isInstance = RuxPtrToInt(clientData) != 0;
    RuxOOObject *oPtr = SubcommandTarget(interp, objc, objv, 3, kAnyWords,
                                         "name cmdName ?arg ...?", !isInstance);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    const int flags = VisibilityOf(objv[1]);
    Rux_Obj *prefixObj = Rux_NewListObj(objc - 2, objv + 2);
    Rux_IncrRefCount(prefixObj);
    Rux_Method method =
        isInstance ? RuxOONewForwardInstanceMethod(interp, oPtr, flags, objv[1], prefixObj)
                   : RuxOONewForwardMethod(interp, oPtr->classPtr, flags, objv[1], prefixObj);
    Rux_DecrRefCount(prefixObj);
    return method == nullptr ? RUX_ERROR : RUX_OK;
}

int DefineDeleteMethodObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                             Rux_Obj *const objv[]) {
    const bool isInstance = RuxPtrToInt(clientData) != 0;
    RuxOOObject *oPtr =
        SubcommandTarget(interp, objc, objv, 2, kAnyWords, "name ?name ...?", !isInstance);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    int result = RUX_OK;
    int deleted = 0;
    for (int i = 1; i < objc && result == RUX_OK; i++) {
        result = RenameDeleteMethod(interp, oPtr, !isInstance, objv[i], nullptr);
        deleted += result == RUX_OK;
    }
    // Names deleted before a failing one are gone for good, and a cached
    // chain may still point at their freed records: invalidate either way.
    // A class without users still has the chains introspection cached for
    // it, so a class-level deletion always moves the change epoch.
    if (deleted > 0) {
        if (isInstance) {
            oPtr->epoch++;
        } else {
            RuxOOBumpGlobalEpoch(interp, nullptr);
        }
    }
    return result;
}

int DefineRenameMethodObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                             Rux_Obj *const objv[]) {
    const bool isInstance = RuxPtrToInt(clientData) != 0;
    RuxOOObject *oPtr = SubcommandTarget(interp, objc, objv, 3, 3, "oldName newName", !isInstance);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    if (RenameDeleteMethod(interp, oPtr, !isInstance, objv[1], objv[2]) != RUX_OK) {
        return RUX_ERROR;
    }
    MethodsChanged(interp, oPtr, isInstance);
    return RUX_OK;
}

int DefineExportObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                       Rux_Obj *const objv[]) {
    return ChangeVisibility(interp, RuxPtrToInt(clientData) != 0, objc, objv, true);
}

int DefineUnexportObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                         Rux_Obj *const objv[]) {
    return ChangeVisibility(interp, RuxPtrToInt(clientData) != 0, objc, objv, false);
}

// "self" inside oo::define: the class as an object, defined through the
// object-level subcommands.
int DefineSelfObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr =
        SubcommandTarget(interp, objc, objv, 2, kAnyWords, "arg ?arg ...?", false);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    return RunDefinition(interp, oPtr, FoundationOf(interp)->objdefineNamespace, objc, objv, 1,
                         "class object");
}

int DefineClassObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr = RuxOOGetDefineCmdContext(interp);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    if (oPtr->flags & OBJ_ROOT_OBJECT) {
        return RuxRaise(interp, {"may not modify the class of the root object class"},
                        {"RUX", "OO", "MONKEY_BUSINESS"});
    }
    if (oPtr->flags & OBJ_ROOT_CLASS) {
        return RuxRaise(interp, {"may not modify the class of the class of classes"},
                        {"RUX", "OO", "MONKEY_BUSINESS"});
    }
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "className");
        return RUX_ERROR;
    }
    RuxOOClass *clsPtr =
        GetClassInOuterContext(interp, objv[1], "the class of an object must be a class");
    if (clsPtr == nullptr) {
        return RUX_ERROR;
    }
    const bool wasClass = oPtr->classPtr != nullptr;
    const bool willBeClass = RuxOOIsReachable(FoundationOf(interp)->classClass, clsPtr) != 0;
    if (wasClass != willBeClass) {
        return RuxRaise(interp,
                        {"may not change a ", wasClass ? "" : "non-", "class object into a ",
                         willBeClass ? "" : "non-", "class object"},
                        {"RUX", "OO", "TRANSMUTATION"});
    }
    if (clsPtr != oPtr->selfClass) {
        // A class lists the object once when it is the object's class, and
        // otherwise once for each time it is among the object's mixins (the
        // mixin lists leave the object's own class out).  Both classes are
        // brought to that count, so that destroying the object later takes
        // every entry: the old class keeps it as often as it is mixed in,
        // the new one drops its mixin entries for the one of its class.
        RuxOOClass *oldPtr = oPtr->selfClass;
        int oldAsMixin = 0;
        int newAsMixin = 0;
        for (int i = 0; i < oPtr->mixins.num; i++) {
            oldAsMixin += oPtr->mixins.list[i] == oldPtr;
            newAsMixin += oPtr->mixins.list[i] == clsPtr;
        }
        RuxOORemoveFromInstances(oPtr, oldPtr);
        for (int i = 0; i < newAsMixin; i++) {
            RuxOORemoveFromInstances(oPtr, clsPtr);
        }
        oPtr->selfClass = clsPtr;
        for (int i = 0; i < oldAsMixin; i++) {
            RuxOOAddToInstances(oPtr, oldPtr);
        }
        RuxOOAddToInstances(oPtr, clsPtr);
        if (oPtr->classPtr != nullptr) {
            RuxOOBumpGlobalEpoch(interp, oPtr->classPtr);
        } else {
            oPtr->epoch++;
        }
    }
    return RUX_OK;
}

// ------------------------------------------------------- stored lists

// The callers' arrays may be the very lists being replaced (an extension
// setting an object's filters to what they are), so the new contents go
// into a fresh array before the old one is given up.
template <typename Entry> Entry *CopyOfList(int count, Entry const *entries) {
    if (count == 0) {
        return nullptr;
    }
    auto *copy = reinterpret_cast<Entry *>(
        Rux_Alloc(static_cast<unsigned>(sizeof(Entry) * static_cast<unsigned>(count))));
    std::memcpy(copy, entries, sizeof(Entry) * static_cast<size_t>(count));
    return copy;
}

// A list of name values, one reference each.
void ReplaceNames(int *numPtr, Rux_Obj ***listPtr, int count, Rux_Obj *const *names) {
    Rux_Obj **fresh = CopyOfList(count, names);
    for (int i = 0; i < count; i++) {
        Rux_IncrRefCount(fresh[i]);
    }
    for (int i = 0; i < *numPtr; i++) {
        Rux_DecrRefCount((*listPtr)[i]);
    }
    if (*listPtr != nullptr) {
        Rux_Free(reinterpret_cast<char *>(*listPtr));
    }
    *listPtr = fresh;
    *numPtr = count;
}

void ReplaceClasses(int *numPtr, RuxOOClass ***listPtr, int count, RuxOOClass *const *classes) {
    RuxOOClass **fresh = CopyOfList(count, classes);
    if (*listPtr != nullptr) {
        Rux_Free(reinterpret_cast<char *>(*listPtr));
    }
    *listPtr = fresh;
    *numPtr = count;
}

// ------------------------------------------------------- reachability

// Whether startPtr reaches targetPtr through superclasses and mixins, the
// question every superclass and mixin definition asks to refuse a cycle.
// Asked upwards from startPtr it costs the depth of the hierarchy above,
// which made building a deep hierarchy quadratic; asked downwards, through
// the classes that list the target as superclass or mixin, it costs
// nothing for the usual target, a class nothing derives from yet.  The
// downward lists lack one edge (oo::class is not among oo::object's
// subclasses), so a walk that meets oo::object asks upwards instead.
bool Reaches(Rux_Interp *interp, RuxOOClass *startPtr, RuxOOClass *targetPtr) {
    RuxOOClass *objectClass = FoundationOf(interp)->objectClass;
    if (startPtr == targetPtr) {
        return true;
    }
    if (targetPtr == objectClass) {
        return RuxOOIsReachable(targetPtr, startPtr) != 0;
    }
    if (targetPtr->subclasses.num == 0 && targetPtr->mixinSubs.num == 0) {
        return false;
    }
    Rux_HashTable seen;
    Rux_InitHashTable(&seen, RUX_ONE_WORD_KEYS);
    int room = 16;
    int depth = 0;
    auto **pending = reinterpret_cast<RuxOOClass **>(
        Rux_Alloc(static_cast<unsigned>(sizeof(RuxOOClass *) * room)));
    pending[depth++] = targetPtr;
    int isNew;
    Rux_CreateHashEntry(&seen, targetPtr, &isNew);
    enum { kSearching, kFound, kAskUpwards } outcome = kSearching;
    while (depth > 0 && outcome == kSearching) {
        RuxOOClass *clsPtr = pending[--depth];
        for (int list = 0; list < 2 && outcome == kSearching; list++) {
            const int count = list == 0 ? clsPtr->subclasses.num : clsPtr->mixinSubs.num;
            RuxOOClass **entries = list == 0 ? clsPtr->subclasses.list : clsPtr->mixinSubs.list;
            for (int i = 0; i < count && outcome == kSearching; i++) {
                RuxOOClass *subPtr = entries[i];
                if (subPtr == nullptr) {
                    continue;
                }
                if (subPtr == startPtr) {
                    outcome = kFound;
                } else if (subPtr == objectClass) {
                    outcome = kAskUpwards;
                } else {
                    Rux_CreateHashEntry(&seen, subPtr, &isNew);
                    if (isNew) {
                        if (depth == room) {
                            room *= 2;
                            pending = reinterpret_cast<RuxOOClass **>(
                                Rux_Realloc(reinterpret_cast<char *>(pending),
                                            static_cast<unsigned>(sizeof(RuxOOClass *) * room)));
                        }
                        pending[depth++] = subPtr;
                    }
                }
            }
        }
    }
    Rux_Free(reinterpret_cast<char *>(pending));
    Rux_DeleteHashTable(&seen);
    if (outcome == kAskUpwards) {
        return RuxOOIsReachable(targetPtr, startPtr) != 0;
    }
    return outcome == kFound;
}

// ------------------------------------------------------------------ slots

// The context of a native slot method: the definition's target, with the
// word count checked in between so that a usage error wins over a missing
// context.  Null (with the error set) when the call cannot proceed.
RuxOOObject *SlotContext(Rux_Interp *interp, Rux_ObjectContext context, int objc,
                         Rux_Obj *const *objv, bool isSetter, const char *usage, bool needClass) {
    RuxOOObject *oPtr = RuxOOGetDefineCmdContext(interp);
    const int skip = Rux_ObjectContextSkippedArgs(context);
    if (objc != skip + (isSetter ? 1 : 0)) {
        Rux_WrongNumArgs(interp, skip, objv, isSetter ? usage : nullptr);
        return nullptr;
    }
    if (oPtr == nullptr) {
        return nullptr;
    }
    if (needClass && oPtr->classPtr == nullptr) {
        MisuseAPI(interp);
        return nullptr;
    }
    return oPtr;
}

// The record a slot's list lives on.
template <bool kOfClass> auto *Holder(RuxOOObject *oPtr) {
    if constexpr (kOfClass) {
        return oPtr->classPtr;
    } else {
        return oPtr;
    }
}

// Resolves mixin names as classes of the outer context; a class being
// defined (selfPtr) may not mix in anything it can reach.  The classes land
// in an evaluation-stack array the caller frees.
int ResolveMixins(Rux_Interp *interp, int count, Rux_Obj *const *names, RuxOOClass *selfPtr,
                  RuxOOClass ***classesPtr) {
    RuxOOClass **classes = nullptr;
    if (count > 0) {
        classes = static_cast<RuxOOClass **>(
            RuxStackAlloc(interp, static_cast<int>(sizeof(RuxOOClass *)) * count));
    }
    for (int i = 0; i < count; i++) {
        classes[i] = GetClassInOuterContext(interp, names[i], "may only mix in classes");
        if (classes[i] == nullptr ||
            (selfPtr != nullptr && Reaches(interp, classes[i], selfPtr))) {
            if (classes[i] != nullptr) {
                RuxRaise(interp, {"may not mix a class into itself"}, {"RUX", "OO", "SELF_MIXIN"});
            }
            RuxStackFree(interp, classes);
            return RUX_ERROR;
        }
    }
    *classesPtr = classes;
    return RUX_OK;
}

// Replaces a declared-variable list with the names given, each kept
// once at its first position; nothing changes when a name is unusable.
int SetDeclaredVariables(Rux_Interp *interp, int count, Rux_Obj *const *names, int *numPtr,
                         Rux_Obj ***listPtr) {
    for (int i = 0; i < count; i++) {
        std::string_view name = Text(names[i]);
        const char *why = nullptr;
        if (name.find("::") != std::string_view::npos) {
            why = "contain namespace separators";
        } else if (Rux_StringMatch(name.data(), "*(*)")) {
            why = "refer to an array element";
        }
        if (why != nullptr) {
            return RuxRaise(interp,
                            {"invalid declared variable name \"", name, "\": must not ", why},
                            {"RUX", "OO", "BAD_DECLVAR"});
        }
    }

    // References on the new names first: they may be the old ones.
    for (int i = 0; i < count; i++) {
        Rux_IncrRefCount(names[i]);
    }
    for (int i = 0; i < *numPtr; i++) {
        Rux_DecrRefCount((*listPtr)[i]);
    }
    if (count == 0) {
        if (*listPtr != nullptr) {
            Rux_Free(reinterpret_cast<char *>(*listPtr));
        }
        *listPtr = nullptr;
        *numPtr = 0;
        return RUX_OK;
    }
    const unsigned bytes = static_cast<unsigned>(sizeof(Rux_Obj *) * count);
    Rux_Obj **stored = *listPtr == nullptr
                           ? reinterpret_cast<Rux_Obj **>(Rux_Alloc(bytes))
                           : reinterpret_cast<Rux_Obj **>(
                                 Rux_Realloc(reinterpret_cast<char *>(*listPtr), bytes));
    Rux_HashTable seen;
    Rux_InitObjHashTable(&seen);
    int kept = 0;
    for (int i = 0; i < count; i++) {
        int isNew;
        Rux_CreateHashEntry(&seen, names[i], &isNew);
        if (isNew) {
            stored[kept++] = names[i];
        } else {
            Rux_DecrRefCount(names[i]);
        }
    }
    Rux_DeleteHashTable(&seen);
    if (kept < count) {
        stored = reinterpret_cast<Rux_Obj **>(Rux_Realloc(
            reinterpret_cast<char *>(stored), static_cast<unsigned>(sizeof(Rux_Obj *) * kept)));
    }
    *listPtr = stored;
    *numPtr = kept;
    return RUX_OK;
}

// The kinds of slot: the list each reads, on the class record for
// oo::define and on the object record for oo::objdefine, what may refuse a
// new value before it is read as a list, and how it sets that list.
struct SlotKind {
    static bool Refused(Rux_Interp *, RuxOOObject *) { return false; }
};

struct FilterSlot : RuxOOFilterList, SlotKind {
    static constexpr const char *kUsage = "filterList";
    template <bool kOfClass>
    static int Set(Rux_Interp *interp, RuxOOObject *oPtr, int count, Rux_Obj *const *names) {
        if constexpr (kOfClass) {
            RuxOOClassSetFilters(interp, oPtr->classPtr, count, names);
        } else {
            RuxOOObjectSetFilters(oPtr, count, names);
        }
        return RUX_OK;
    }
};

struct MixinSlot : RuxOOMixinList, SlotKind {
    static constexpr const char *kUsage = "mixinList";
    template <bool kOfClass>
    static int Set(Rux_Interp *interp, RuxOOObject *oPtr, int count, Rux_Obj *const *names) {
        RuxOOClass **classes;
        if (ResolveMixins(interp, count, names, kOfClass ? oPtr->classPtr : nullptr, &classes) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        if constexpr (kOfClass) {
            RuxOOClassSetMixins(interp, oPtr->classPtr, count, classes);
        } else {
            RuxOOObjectSetMixins(oPtr, count, classes);
        }
        if (classes != nullptr) {
            RuxStackFree(interp, classes);
        }
        return RUX_OK;
    }
};

struct SuperclassSlot : RuxOOSuperclassList {
    static constexpr const char *kUsage = "superclassList";
    static bool Refused(Rux_Interp *interp, RuxOOObject *oPtr) {
        if (oPtr->flags & OBJ_ROOT_OBJECT) {
            RuxRaise(interp, {"may not modify the superclass of the root object"},
                     {"RUX", "OO", "MONKEY_BUSINESS"});
            return true;
        }
        return false;
    }
    template <bool kOfClass>
    static int Set(Rux_Interp *interp, RuxOOObject *oPtr, int count, Rux_Obj *const *names) {
        RuxOOClass *clsPtr = oPtr->classPtr;
        RuxOOClass **supers = nullptr;
        if (count > 0) {
            supers = reinterpret_cast<RuxOOClass **>(
                Rux_Alloc(static_cast<unsigned>(sizeof(RuxOOClass *) * count)));
        }
        for (int i = 0; i < count; i++) {
            supers[i] =
                GetClassInOuterContext(interp, names[i], "only a class can be a superclass");
            int failed = supers[i] == nullptr;
            for (int j = 0; !failed && j < i; j++) {
                if (supers[j] == supers[i]) {
                    RuxRaise(interp, {"class should only be a direct superclass once"},
                             {"RUX", "OO", "REPETITIOUS"});
                    failed = 1;
                }
            }
            if (!failed && Reaches(interp, supers[i], clsPtr)) {
                RuxRaise(interp, {"attempt to form circular dependency graph"},
                         {"RUX", "OO", "CIRCULARITY"});
                failed = 1;
            }
            if (failed) {
                Rux_Free(reinterpret_cast<char *>(supers));
                return RUX_ERROR;
            }
        }
        for (int i = 0; i < clsPtr->superclasses.num; i++) {
            RuxOORemoveFromSubclasses(clsPtr, clsPtr->superclasses.list[i]);
        }
        if (clsPtr->superclasses.list != nullptr) {
            Rux_Free(reinterpret_cast<char *>(clsPtr->superclasses.list));
        }
        clsPtr->superclasses.list = supers;
        clsPtr->superclasses.num = count;
        for (int i = 0; i < count; i++) {
            RuxOOAddToSubclasses(clsPtr, supers[i]);
        }
        RuxOOBumpGlobalEpoch(interp, clsPtr);
        return RUX_OK;
    }
};

struct VariableSlot : RuxOOVariableList, SlotKind {
    static constexpr const char *kUsage = "variableList";
    template <bool kOfClass>
    static int Set(Rux_Interp *interp, RuxOOObject *oPtr, int count, Rux_Obj *const *names) {
        auto &list = Holder<kOfClass>(oPtr)->variables;
        return SetDeclaredVariables(interp, count, names, &list.num, &list.list);
    }
};

template <bool kOfClass, typename Slot>
int SlotGet(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
            Rux_Obj *const *objv) {
    RuxOOObject *oPtr = SlotContext(interp, context, objc, objv, false, nullptr, kOfClass);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    auto &list = Slot::Of(Holder<kOfClass>(oPtr));
    Rux_SetObjResult(interp, RuxOONameList(interp, list.num, list.list));
    return RUX_OK;
}

template <bool kOfClass, typename Slot>
int SlotSet(Rux_ClientData, Rux_Interp *interp, Rux_ObjectContext context, int objc,
            Rux_Obj *const *objv) {
    RuxOOObject *oPtr = SlotContext(interp, context, objc, objv, true, Slot::kUsage, kOfClass);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    if (Slot::Refused(interp, oPtr)) {
        return RUX_ERROR;
    }
    int count;
    Rux_Obj **names;
    if (Rux_ListObjGetElements(interp, objv[objc - 1], &count, &names) != RUX_OK) {
        return RUX_ERROR;
    }
    return Slot::template Set<kOfClass>(interp, oPtr, count, names);
}

struct SlotEntry {
    const char *name;
    Rux_MethodType getterType;
    Rux_MethodType setterType;
};

#define SLOT_TYPE(text, proc) {RUX_OO_METHOD_VERSION_CURRENT, text, proc, nullptr, nullptr}
// One slot: its command in the support namespace and its native pair.
#define SLOT(space, name, ofClass, Kind)                                                          \
    {"::oo::" space "::" name,                                                                    \
     SLOT_TYPE("core method: " space "::" name " Getter", (SlotGet<ofClass, Kind>)),              \
     SLOT_TYPE("core method: " space "::" name " Setter", (SlotSet<ofClass, Kind>))}

const SlotEntry kSlots[] = {
    SLOT("define", "filter", true, FilterSlot),
    SLOT("define", "mixin", true, MixinSlot),
    SLOT("define", "superclass", true, SuperclassSlot),
    SLOT("define", "variable", true, VariableSlot),
    SLOT("objdefine", "filter", false, FilterSlot),
    SLOT("objdefine", "mixin", false, MixinSlot),
    SLOT("objdefine", "variable", false, VariableSlot),
    {nullptr, {}, {}},
};

#undef SLOT
#undef SLOT_TYPE

// A new constructor or destructor: the chain cached for the old one goes.
void ReplaceLifecycleMethod(Rux_Interp *interp, RuxOOClass *clsPtr, RuxOOMethod **methodPtr,
                            RuxOOCallChain **chainPtr, Rux_Method method) {
    if (method == *methodPtr) {
        return;
    }
    RuxOODelMethodRef(*methodPtr);
    *methodPtr = method;
    if (*chainPtr != nullptr) {
        RuxOODeleteChain(*chainPtr);
        *chainPtr = nullptr;
    }
    RuxOOBumpGlobalEpoch(interp, clsPtr);
}

// The object an oo::define or oo::objdefine call configures, once it has
// its words.
RuxOOObject *DefinitionTarget(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                              const char *usage) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, usage);
        return nullptr;
    }
    return Rux_GetObjectFromObj(interp, objv[1]);
}

} // namespace

extern "C" {

const DefineCmdEntry ruxOODefineCmds[] = {
    {"constructor", DefineConstructorObjCmd, 0},
    {"deletemethod", DefineDeleteMethodObjCmd, 0},
    {"destructor", DefineDestructorObjCmd, 0},
    {"export", DefineExportObjCmd, 0},
    {"forward", DefineForwardObjCmd, 0},
    {"method", DefineMethodObjCmd, 0},
    {"renamemethod", DefineRenameMethodObjCmd, 0},
    {"self", DefineSelfObjCmd, 0},
    {"unexport", DefineUnexportObjCmd, 0},
    {nullptr, nullptr, 0},
};

const DefineCmdEntry ruxOOObjdefCmds[] = {
    {"class", DefineClassObjCmd, 1},
    {"deletemethod", DefineDeleteMethodObjCmd, 1},
    {"export", DefineExportObjCmd, 1},
    {"forward", DefineForwardObjCmd, 1},
    {"method", DefineMethodObjCmd, 1},
    {"renamemethod", DefineRenameMethodObjCmd, 1},
    {"unexport", DefineUnexportObjCmd, 1},
    {nullptr, nullptr, 0},
};

// The script-level operations of slots.  Get and Set are replaced on each
// slot object by its native pair; every operation calls them one level up,
// in the definition frame, so that they find the definition's target.  Each
// row is the words of one command, in the order of a definition script of
// ::oo::Slot followed by the default operations of three slot objects; run
// as words, they spare every new interpreter compiling that script.
const char *const ruxOOSlotCommands[][7] = {
    {"::oo::define", "::oo::Slot", "method", "Get", "", "error unimplemented"},
    {"::oo::define", "::oo::Slot", "method", "Set", "list", "error unimplemented"},
    {"::oo::define", "::oo::Slot", "method", "-set", "args",
     "uplevel 1 [list [namespace which my] Set $args]"},
    {"::oo::define", "::oo::Slot", "method", "-append", "args",
     "\n"
     "        set current [uplevel 1 [list [namespace which my] Get]]\n"
     "        uplevel 1 [list [namespace which my] Set [list {*}$current {*}$args]]\n"
     "    "},
    {"::oo::define", "::oo::Slot", "method", "-clear", "",
     "uplevel 1 [list [namespace which my] Set {}]"},
    {"::oo::define", "::oo::Slot", "forward", "--default-operation", "my", "-append"},
    {"::oo::define", "::oo::Slot", "method", "unknown", "args",
     "\n"
     "        set def --default-operation\n"
     "        if {[llength $args] == 0} {\n"
     "            return [uplevel 1 [list [namespace which my] $def]]\n"
     "        } elseif {![string match -* [lindex $args 0]]} {\n"
     "            return [uplevel 1 [list [namespace which my] $def {*}$args]]\n"
     "        }\n"
     "        next {*}$args\n"
     "    "},
    {"::oo::define", "::oo::Slot", "export", "-set", "-append", "-clear"},
    {"::oo::define", "::oo::Slot", "unexport", "unknown", "destroy"},
    {"::oo::objdefine", "::oo::define::superclass", "forward", "--default-operation", "my",
     "-set"},
    {"::oo::objdefine", "::oo::define::mixin", "forward", "--default-operation", "my", "-set"},
    {"::oo::objdefine", "::oo::objdefine::mixin", "forward", "--default-operation", "my",
     "-set"},
    {nullptr},
};

Rux_Object RuxOOGetDefineCmdContext(Rux_Interp *interp) {
    CallFrame *framePtr = RuxAsInterp(interp)->variableFrame;
    if (framePtr == nullptr || !(framePtr->frameFlags & FRAME_IS_OO_DEFINE)) {
        RuxRaise(interp,
                 {"this command may only be called from within the context of an ::oo::define or "
                  "::oo::objdefine command"},
                 {"RUX", "OO", "MONKEY_BUSINESS"});
        return nullptr;
    }
    auto *oPtr = static_cast<RuxOOObject *>(framePtr->clientData);
    if (oPtr->command == nullptr) {
        RuxRaise(interp, {"this command cannot be called when the object has been deleted"},
                 {"RUX", "OO", "MONKEY_BUSINESS"});
        return nullptr;
    }
    return oPtr;
}

void RuxOOBumpGlobalEpoch(Rux_Interp *interp, RuxOOClass *classPtr) {
    if (classPtr == nullptr || classPtr->subclasses.num > 0 || classPtr->instances.num > 0 ||
        classPtr->mixinSubs.num > 0) {
        RuxOOFoundation *fPtr =
            interp != nullptr ? FoundationOf(interp) : classPtr->thisPtr->foundation;
        fPtr->epoch++;
        return;
    }
    // Nothing can have cached a chain through this class, but its own object
    // may have: through its mixins the class's methods reach its chains.
    if (classPtr->thisPtr->mixins.num > 0) {
        classPtr->thisPtr->epoch++;
    }
}

void RuxOORecomputeClassCacheFlag(RuxOOObject *oPtr) {
    if ((oPtr->methodsPtr == nullptr || oPtr->methodsPtr->numEntries == 0) &&
        oPtr->mixins.num == 0 && oPtr->filters.num == 0) {
        oPtr->flags |= OBJ_CLASS_CACHE;
    } else {
        oPtr->flags &= ~OBJ_CLASS_CACHE;
    }
}

void RuxOOObjectSetFilters(RuxOOObject *oPtr, int numFilters, Rux_Obj *const *filters) {
    ReplaceNames(&oPtr->filters.num, &oPtr->filters.list, numFilters, filters);
    if (numFilters > 0) {
        oPtr->flags &= ~OBJ_CLASS_CACHE;
    } else {
        RuxOORecomputeClassCacheFlag(oPtr);
    }
    oPtr->epoch++;
}

void RuxOOClassSetFilters(Rux_Interp *interp, RuxOOClass *classPtr, int numFilters,
                          Rux_Obj *const *filters) {
    ReplaceNames(&classPtr->filters.num, &classPtr->filters.list, numFilters, filters);
    RuxOOBumpGlobalEpoch(interp, classPtr);
}

void RuxOOObjectSetMixins(RuxOOObject *oPtr, int numMixins, RuxOOClass *const *mixins) {
    // The object stays among its own class's instances even when that class
    // was (or becomes) one of its mixins as well.
    for (int i = 0; i < oPtr->mixins.num; i++) {
        if (oPtr->mixins.list[i] != oPtr->selfClass) {
            RuxOORemoveFromInstances(oPtr, oPtr->mixins.list[i]);
        }
    }
    ReplaceClasses(&oPtr->mixins.num, &oPtr->mixins.list, numMixins, mixins);
    if (numMixins == 0) {
        RuxOORecomputeClassCacheFlag(oPtr);
    } else {
        oPtr->flags &= ~OBJ_CLASS_CACHE;
        for (int i = 0; i < numMixins; i++) {
            if (oPtr->mixins.list[i] != oPtr->selfClass) {
                RuxOOAddToInstances(oPtr, oPtr->mixins.list[i]);
            }
        }
    }
    oPtr->epoch++;
}

void RuxOOClassSetMixins(Rux_Interp *interp, RuxOOClass *classPtr, int numMixins,
                         RuxOOClass *const *mixins) {
    for (int i = 0; i < classPtr->mixins.num; i++) {
        RuxOORemoveFromMixinSubs(classPtr, classPtr->mixins.list[i]);
    }
    ReplaceClasses(&classPtr->mixins.num, &classPtr->mixins.list, numMixins, mixins);
    for (int i = 0; i < numMixins; i++) {
        RuxOOAddToMixinSubs(classPtr, classPtr->mixins.list[i]);
    }
    RuxOOBumpGlobalEpoch(interp, classPtr);
}

int RuxOODefineMixinObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                           Rux_Obj *const objv[]) {
    const bool isInstance = RuxPtrToInt(clientData) != 0;
    RuxOOObject *oPtr = RuxOOGetDefineCmdContext(interp);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    if (!isInstance && oPtr->classPtr == nullptr) {
        return MisuseAPI(interp);
    }
    const int count = objc - 1;
    RuxOOClass **classes;
    if (ResolveMixins(interp, count, objv + 1, isInstance ? nullptr : oPtr->classPtr, &classes) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    if (isInstance) {
        RuxOOObjectSetMixins(oPtr, count, classes);
    } else {
        RuxOOClassSetMixins(interp, oPtr->classPtr, count, classes);
    }
    if (classes != nullptr) {
        RuxStackFree(interp, classes);
    }
    return RUX_OK;
}

void Rux_ClassSetConstructor(Rux_Interp *interp, Rux_Class clazz, Rux_Method method) {
    ReplaceLifecycleMethod(interp, clazz, &clazz->constructorPtr, &clazz->constructorChainPtr,
                           method);
}

void Rux_ClassSetDestructor(Rux_Interp *interp, Rux_Class clazz, Rux_Method method) {
    ReplaceLifecycleMethod(interp, clazz, &clazz->destructorPtr, &clazz->destructorChainPtr,
                           method);
}

int RuxOODefineObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr = DefinitionTarget(interp, objc, objv, "className arg ?arg ...?");
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    if (oPtr->classPtr == nullptr) {
        std::string_view name = Text(objv[1]);
        return RuxRaise(interp, {name, " does not refer to a class"},
                        {"RUX", "LOOKUP", "CLASS", name});
    }
    return RunDefinition(interp, oPtr, FoundationOf(interp)->defineNamespace, objc, objv, 2,
                         "class");
}

int RuxOOObjDefObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr = DefinitionTarget(interp, objc, objv, "objectName arg ?arg ...?");
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    return RunDefinition(interp, oPtr, FoundationOf(interp)->objdefineNamespace, objc, objv, 2,
                         "object");
}

int RuxOOUnknownDefinition(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        return RuxRaise(interp, {"bad call of unknown handler"}, {"RUX", "OO", "BAD_UNKNOWN"});
    }
    if (RuxOOGetDefineCmdContext(interp) == nullptr) {
        return RUX_ERROR;
    }
    std::string_view word = Text(objv[1]);
    if (!word.empty()) {
        Namespace *nsPtr = RuxCurrentNamespace(RuxAsInterp(interp));
        Rux_HashTable *tablePtr = &nsPtr->commandTable;
        Rux_HashSearch search;
        const char *match = nullptr;
        int matches = 0;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *key = static_cast<const char *>(Rux_GetHashKey(tablePtr, hPtr));
            if (std::strncmp(key, word.data(), word.size()) == 0) {
                match = key;
                matches++;
            }
        }
        if (matches == 1) {
            auto **words = static_cast<Rux_Obj **>(
                RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_Obj *)) * (objc - 1)));
            words[0] = Rux_NewStringObj(match, -1);
            Rux_IncrRefCount(words[0]);
            for (int i = 2; i < objc; i++) {
                words[i - 1] = objv[i];
            }
            int result = Rux_EvalObjv(interp, objc - 1, words, 0);
            Rux_DecrRefCount(words[0]);
            RuxStackFree(interp, words);
            return result;
        }
    }
    return RuxRaise(interp, {"invalid command name \"", word, "\""},
                    {"RUX", "LOOKUP", "COMMAND", word});
}

int RuxOODefineSlots(RuxOOFoundation *fPtr) {
    Rux_Interp *interp = fPtr->interp;
    Rux_Obj *getName = Rux_NewStringObj("Get", -1);
    Rux_Obj *setName = Rux_NewStringObj("Set", -1);
    Rux_IncrRefCount(getName);
    Rux_IncrRefCount(setName);
    int result = RUX_OK;
    RuxOOObject *slotObject =
        Rux_NewObjectInstance(interp, fPtr->classClass, "::oo::Slot", nullptr, -1, nullptr, 0);
    if (slotObject == nullptr || slotObject->classPtr == nullptr) {
        if (slotObject != nullptr) {
            RuxRaise(interp, {"the slot class ::oo::Slot is not a class"},
                     {"RUX", "OO", "MONKEY_BUSINESS"});
        }
        result = RUX_ERROR;
    } else {
        for (const SlotEntry *slotPtr = kSlots; slotPtr->name != nullptr; slotPtr++) {
            RuxOOObject *slot = Rux_NewObjectInstance(interp, slotObject->classPtr, slotPtr->name,
                                                      nullptr, -1, nullptr, 0);
            if (slot == nullptr) {
                continue;
            }
            Rux_NewInstanceMethod(interp, slot, getName, 0, &slotPtr->getterType, nullptr);
            Rux_NewInstanceMethod(interp, slot, setName, 0, &slotPtr->setterType, nullptr);
        }
    }
    Rux_DecrRefCount(getName);
    Rux_DecrRefCount(setName);
    return result;
}

int RuxOORunSlotCommands(Rux_Interp *interp) {
    RuxOOFoundation *fPtr = FoundationOf(interp);
    int result = RUX_OK;
    // Rows with the same definition command and target share one
    // definition frame, in which each subcommand is run by its full name,
    // as a definition script would run it.
    for (int first = 0; result == RUX_OK && ruxOOSlotCommands[first][0] != nullptr;) {
        const char *const *head = ruxOOSlotCommands[first];
        int last = first + 1;
        while (ruxOOSlotCommands[last][0] != nullptr &&
               std::strcmp(ruxOOSlotCommands[last][0], head[0]) == 0 &&
               std::strcmp(ruxOOSlotCommands[last][1], head[1]) == 0) {
            last++;
        }
        const bool onClass = std::strcmp(head[0], "::oo::define") == 0;
        Rux_Obj *headv[2] = {Rux_NewStringObj(head[0], -1), Rux_NewStringObj(head[1], -1)};
        for (Rux_Obj *objPtr : headv) {
            Rux_IncrRefCount(objPtr);
        }
        RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, headv[1]);
        if (oPtr == nullptr || (onClass && oPtr->classPtr == nullptr)) {
            result = RUX_ERROR;
        } else {
            result = InitDefineContext(
                interp, onClass ? fPtr->defineNamespace : fPtr->objdefineNamespace, oPtr, 2,
                headv);
        }
        if (result == RUX_OK) {
            oPtr->refCount++;
            for (int row = first; result == RUX_OK && row < last; row++) {
                const char *const *words = ruxOOSlotCommands[row];
                Rux_Obj *objv[5];
                int objc = 0;
                objv[objc++] = Rux_NewStringObj(
                    (std::string(head[0]) + "::" + words[2]).c_str(), -1);
                for (int i = 3; i < 7 && words[i] != nullptr; i++) {
                    objv[objc++] = Rux_NewStringObj(words[i], -1);
                }
                for (int i = 0; i < objc; i++) {
                    Rux_IncrRefCount(objv[i]);
                }
                result = Rux_EvalObjv(interp, objc, objv, RUX_EVAL_INVOKE);
                for (int i = 0; i < objc; i++) {
                    Rux_DecrRefCount(objv[i]);
                }
            }
            RuxOODelObjectRef(oPtr);
            RuxPopStackFrame(interp);
        }
        for (Rux_Obj *objPtr : headv) {
            Rux_DecrRefCount(objPtr);
        }
        first = last;
    }
    return result;
}

} // extern "C"
