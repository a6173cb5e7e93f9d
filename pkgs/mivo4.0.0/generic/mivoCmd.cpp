// mivoCmd.cpp - the commands a script uses around classes and objects
// outside class bodies: each class's this, ::mivo::find, ::mivo::delete,
// ::mivo::scope, ::mivo::code and ::mivo::is, and the pass-through commands
// ::mivo::filter, ::mivo::forward and ::mivo::mixin, and the commands that
// define the extended class kinds.
#include "mivoInt.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Commands here work on three sources of state: the interpreter's call frame, the MivoObjectInfo
// tables and the class or object records found through them. Some run their work through the
// non-recursive engine, where a method call or a deletion is queued as a callback and its data
// must be kept alive until that callback has run. Others build a word list and evaluate it as a
// command, handing the work to ::oo::define or to the widget script library. Definition commands
// depend on clsStack, whose top is the class being defined. Object lookups fall back on
// constructingObject while an object is still being built.
constexpr const char *kVariablesNs = "::mivo::internal::variables";

// Passing 1 makes the message show just the command word before the usage text. The return value
// is a fixed RUX_ERROR, so callers can end with "return WrongArgs(...)".
int WrongArgs(Rux_Interp *interp, Rux_Obj *const objv[], const char *usage) {
    Rux_WrongNumArgs(interp, 1, objv, usage);
    return RUX_ERROR;
}

// Takes the vector by value, so the word array belongs to this call and stays in place until the
// evaluation returns, whatever the caller does with its own copy.
int EvalWords(Rux_Interp *interp, std::vector<Rux_Obj *> words) {
    return MivoEvalWordArray(interp, static_cast<int>(words.size()), words.data());
}

// ----------------------------------------------------------------- this

int CallThisMethod(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *classPtr = static_cast<MivoClass *>(data[0]);
    auto *wordsPtr = static_cast<Rux_Obj *>(data[1]);
    auto oPtr = static_cast<Rux_Object>(data[2]);
    int objc = 0;
    Rux_Obj *const *objv = MivoWordsOf(wordsPtr, &objc);
    int result = Mivo_PublicObjectCmd(oPtr, interp, classPtr->clsPtr, objc, objv);
    // Drops the reference NRThisCmd took. It has to come after the call, since objv points into
    // this list's storage.
    Rux_DecrRefCount(wordsPtr);
    return result;
}

// Handles "this" alone, as a query for the object itself, and "this method ?arg ...?". A method is
// tried first as a delegated function, then as an entry in the class's resolveCmds. An ordinary
// method is queued rather than called, so a method that calls "this" again does not nest C++
// frames here.
int NRThisCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *classPtr = static_cast<MivoClass *>(clientData);
    if (objc == 1) {
        return Mivo_SelfCmd(clientData, interp, objc, objv);
    }
    // The object is read from the frame now and carried along in the callback, because the current
    // frame may be another one by the time the callback runs.
    Rux_ObjectContext contextPtr = MivoFrameCallContext(interp);
    Rux_Object oPtr = contextPtr != nullptr ? Rux_ObjectContextObject(contextPtr) : nullptr;
    if (oPtr == nullptr) {
        Rux_AppendResult(interp, "this cannot be invoked without an object context", nullptr);
        return RUX_ERROR;
    }
    // The key is the word object itself, not its text, so both tables searched here must have been
    // set up for object keys. A miss is not yet an error: a delegated function may still answer to
    // the name.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(objv[1]));
    // Plain classes skip delegation. For the other kinds it is checked before the "no method"
    // error, so a delegated name needs no entry in resolveCmds.
    if (!(classPtr->flags & MIVO_CLASS)) {
        Rux_HashEntry *delegatePtr =
            Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(objv[1]));
        if (delegatePtr != nullptr) {
            auto *functionPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(delegatePtr));
            if (functionPtr->componentPtr != nullptr) {
                MivoVariable *variablePtr = functionPtr->componentPtr->variablePtr;
                // The component variable's value says where the call goes, and an unset variable
                // gives an empty word. With the value "::d", "this bark loud" is evaluated as
                // "this ::d bark loud": the method name is kept, because the copy starts at
                // objv[1].
                const char *value = Rux_GetVar2(interp, Rux_GetString(variablePtr->namePtr), nullptr, 0);
                std::vector<Rux_Obj *> words{Rux_NewStringObj("this", -1),
                                             Rux_NewStringObj(value != nullptr ? value : "", -1)};
                words.insert(words.end(), objv + 1, objv + objc);
                return EvalWords(interp, words);
            }
            if (functionPtr->usingPtr == nullptr) {
                Rux_AppendResult(interp, "delegate has not yet been implemented in", ": \"this\" method/command!",
                                 nullptr);
                return RUX_ERROR;
            }
            // Here the using text takes the place of both "this" and the method name, so copying
            // starts at objv[2]. It goes in as a single word and is not split.
            std::vector<Rux_Obj *> words{functionPtr->usingPtr};
            words.insert(words.end(), objv + 2, objv + objc);
            return EvalWords(interp, words);
        }
    }
    if (hPtr == nullptr) {
        Rux_AppendResult(interp, "class \"", classPtr->nsPtr->fullName, "\" has no method: \"",
                         Rux_GetString(objv[1]), "\"", nullptr);
        return RUX_ERROR;
    }
    // The words are copied into a list with its own reference because the caller's objv need not
    // outlive this function, while the callback runs after it returns. Word 0, "this", is kept so
    // that the method word stays at index 1.
    Rux_Obj *wordsPtr = Rux_NewListObj(objc, objv);
    Rux_IncrRefCount(wordsPtr);
    Rux_NRAddCallback(interp, CallThisMethod, classPtr, wordsPtr, oPtr, nullptr);
    return RUX_OK;
}

// ------------------------------------------------------------------ find

bool IsWanted(Rux_Command *cmdPtr, bool classes) {
    return classes ? Mivo_IsClass(cmdPtr) != 0 : Mivo_IsObject(cmdPtr) != 0;
}

// Lists classes or objects namespace by namespace: the current one first,
// then the global one and every namespace below each visited one, with an
// explicit queue so that nesting uses no machine stack.
int FindCommands(Rux_Interp *interp, MivoObjectInfo *infoPtr, bool classes, const char *pattern,
                 MivoClass *exactClass, MivoClass *isaClass) {
    Rux_Namespace *currentPtr = Rux_GetCurrentNamespace(interp);
    // The current namespace is queued first so that its commands are listed first and under their
    // short names. If it is also the global one it appears twice here, and the check in the loop
    // drops the second entry.
    std::vector<Rux_Namespace *> pending{currentPtr, Rux_GetGlobalNamespace(interp)};
    Rux_HashTable seen;
    Rux_InitHashTable(&seen, RUX_ONE_WORD_KEYS);
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    const bool qualifiedPattern = pattern != nullptr && std::strstr(pattern, "::") != nullptr;
    size_t next = 0;
    while (next < pending.size()) {
        Rux_Namespace *nsPtr = pending[next++];
        // The current namespace is met again as a child on the way down from the global one. Since
        // next has already been advanced, it is 1 on the very first visit and larger on later
        // ones. Skipping here also keeps its children from being queued a second time.
        if (next > 1 && nsPtr == currentPtr) {
            continue;
        }
        Rux_HashTable *commandsPtr = Mivo_GetNamespaceCommandTable(nsPtr);
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(commandsPtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *cmdPtr = static_cast<Rux_Command *>(Rux_GetHashValue(hPtr));
            if (!IsWanted(cmdPtr, classes)) {
                continue;
            }
            // An imported command is traced to the command it was imported from, which is used for
            // the name, the duplicate check and the class test. Without an original, the command
            // stands for itself.
            Rux_Command *originalPtr = _Rux_GetOriginalCommand(cmdPtr);
            Rux_Command *realPtr = originalPtr != nullptr ? originalPtr : cmdPtr;
            std::string name;
            // Short names are used just for commands that live in the current namespace, and then
            // only if the pattern has no "::". From inside ::a, the object ::a::x is listed as
            // "x", but the pattern "::a::*" makes it "::a::x" so that the match can succeed.
            if (qualifiedPattern || nsPtr != currentPtr || originalPtr != nullptr) {
                Rux_Obj *namePtr = Rux_NewObj();
                Rux_IncrRefCount(namePtr);
                Rux_GetCommandFullName(interp, realPtr, namePtr);
                name = Rux_GetString(namePtr);
                Rux_DecrRefCount(namePtr);
            } else {
                name = Rux_GetCommandName(interp, cmdPtr);
            }
            int isNew = 0;
            // Keyed by the real command's address, so an object imported into several namespaces
            // is listed once. The entry is made before the pattern and class tests, so a command
            // rejected by those tests is not tried again through another import.
            Rux_HashEntry *seenPtr = Rux_CreateHashEntry(&seen, reinterpret_cast<const char *>(realPtr), &isNew);
            (void)seenPtr;
            if (!isNew) {
                continue;
            }
            if (pattern != nullptr && !Rux_StringMatch(name.c_str(), pattern)) {
                continue;
            }
            if (!classes && (exactClass != nullptr || isaClass != nullptr)) {
                MivoObject *objectPtr = MivoObjectOfCommand(infoPtr, realPtr);
                if (objectPtr == nullptr || (exactClass != nullptr && objectPtr->classPtr != exactClass) ||
                    (isaClass != nullptr && !Mivo_ObjectIsa(objectPtr, isaClass))) {
                    continue;
                }
            }
            Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(name.data(), static_cast<int>(name.size())));
        }
        Rux_HashTable *childrenPtr = Mivo_GetNamespaceChildTable(nsPtr);
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(childrenPtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            // Children go to the back of the queue, which gives a breadth-first order: the global
            // namespace is visited before the current one's children.
            pending.push_back(static_cast<Rux_Namespace *>(Rux_GetHashValue(hPtr)));
        }
    }
    Rux_DeleteHashTable(&seen);
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// ---------------------------------------------------------------- delete

int CallDeleteObject(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *objectPtr = static_cast<MivoObject *>(data[0]);
    if (objectPtr->destructorHasBeenCalled) {
        Rux_AppendResult(interp, "can't delete an object while it is being ", "destructed", nullptr);
        result = RUX_ERROR;
    } else if (result == RUX_OK) {
        result = Mivo_DeleteObject(interp, objectPtr);
    }
    Mivo_ReleaseData(objectPtr);
    return result;
}

// Deletes the named objects from left to right and stops at the first failure. Objects deleted
// before that stay deleted, so in "a nosuch b" a is gone and b is untouched.
int NRDelObjectCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    for (int i = 1; i < objc; i++) {
        const char *name = Rux_GetString(objv[i]);
        MivoObject *objectPtr = nullptr;
        if (Mivo_FindObject(interp, name, &objectPtr) != RUX_OK) {
            return RUX_ERROR;
        }
        if (objectPtr == nullptr) {
            Rux_AppendResult(interp, "object \"", name, "\" not found", nullptr);
            return RUX_ERROR;
        }
        // Keeps the record's memory valid through the deletion, because CallDeleteObject still
        // holds the pointer after Mivo_DeleteObject returns.
        Mivo_PreserveData(objectPtr);
        // Marks the current top of the callback stack, so that the run below stops there and
        // leaves the caller's callbacks alone. Each deletion is thus finished before the next name
        // is looked up, and a name that vanished meanwhile is reported as not found.
        void *rootPtr = Mivo_GetCurrentCallbackPtr(interp);
        Rux_NRAddCallback(interp, CallDeleteObject, objectPtr, nullptr, nullptr, nullptr);
        if (Mivo_NRRunCallbacks(interp, rootPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

// Works in two passes. The first looks up each name and fails before anything is deleted, so one
// misspelt class leaves the others intact.
int NRDelClassCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    for (int i = 1; i < objc; i++) {
        if (Mivo_FindClass(interp, Rux_GetString(objv[i]), 1) == nullptr) {
            return RUX_ERROR;
        }
    }
    for (int i = 1; i < objc; i++) {
        MivoClass *classPtr = Mivo_FindClass(interp, Rux_GetString(objv[i]), 0);
        // A class that passed the first pass can be gone by now, for instance when the same name
        // is given twice. That counts as done, not as an error.
        if (classPtr == nullptr) {
            continue;
        }
        // Clears whatever text the lookup or an earlier deletion left, so that an error message
        // from this deletion stands alone.
        Rux_ResetResult(interp);
        if (Mivo_DeleteClass(interp, classPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

// ------------------------------------------------------------- scope/code

MivoObject *ScopeObject(MivoObjectInfo *infoPtr, Rux_Interp *interp) {
    if (Rux_ObjectContext contextPtr = MivoFrameCallContext(interp)) {
        if (Rux_Object oPtr = Rux_ObjectContextObject(contextPtr)) {
            if (auto *objectPtr = static_cast<MivoObject *>(Rux_ObjectGetMetadata(oPtr, infoPtr->objectMetaType))) {
                return objectPtr;
            }
        }
    }
    return infoPtr->constructingObject;
}

} // namespace

extern "C" {

// NRThisCmd reports RUX_OK after merely queuing the method, so it must be entered through
// Rux_NRCallObjProc, which runs the queued callback and returns the method's real status.
int Mivo_ThisCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRThisCmd, clientData, objc, objv);
}

int Mivo_FindClassesCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        return WrongArgs(interp, objv, "?pattern?");
    }
    return FindCommands(interp, static_cast<MivoObjectInfo *>(clientData), true,
                        objc == 2 ? Rux_GetString(objv[1]) : nullptr, nullptr, nullptr);
}

// Options and the pattern may come in either order, but only one pattern is accepted. If an option
// is repeated, the last class given wins.
int Mivo_FindObjectsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    const char *pattern = nullptr;
    MivoClass *exactClass = nullptr;
    MivoClass *isaClass = nullptr;
    for (int i = 1; i < objc; i++) {
        const char *word = Rux_GetString(objv[i]);
        // The last word is taken as the pattern even if it starts with a dash, because no value
        // could follow it. "-class" alone therefore looks for objects named "-class". This also
        // guarantees that objv[++i] below stays in range.
        if (word[0] != '-' || i == objc - 1) {
            if (pattern != nullptr) {
                return WrongArgs(interp, objv, "?-class className? ?-isa className? ?pattern?");
            }
            pattern = word;
        } else if (std::strcmp(word, "-class") == 0 || std::strcmp(word, "-isa") == 0) {
            MivoClass *classPtr = Mivo_FindClass(interp, Rux_GetString(objv[++i]), 1);
            if (classPtr == nullptr) {
                return RUX_ERROR;
            }
            (word[1] == 'c' ? exactClass : isaClass) = classPtr;
        } else {
            return WrongArgs(interp, objv, "?-class className? ?-isa className? ?pattern?");
        }
    }
    return FindCommands(interp, static_cast<MivoObjectInfo *>(clientData), false, pattern, exactClass, isaClass);
}

int Mivo_DelClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRDelClassCmd, clientData, objc, objv);
}

int Mivo_DelObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRDelObjectCmd, clientData, objc, objv);
}

// Turns a variable name into a full name that is usable from outside the current scope. In a class
// namespace the name must be one that class resolves; elsewhere it must be a variable of the
// current namespace. Names that start with "::" come back unchanged, index included, without a
// check that they exist.
int Mivo_ScopeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return WrongArgs(interp, objv, "varname");
    }
    std::string name = Rux_GetString(objv[1]);
    if (name.compare(0, 2, "::") == 0) {
        Rux_SetObjResult(interp, objv[1]);
        return RUX_OK;
    }
    std::string index;
    // Lookups need the bare variable name, so an array index is cut off here and put back on the
    // result. "arr(x)" becomes "arr" and "(x)". A name ending in ")" without any "(" is left
    // whole.
    if (!name.empty() && name.back() == ')') {
        size_t open = name.rfind('(');
        if (open != std::string::npos) {
            index = name.substr(open);
            name.erase(open);
        }
    }
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    Rux_Namespace *nsPtr = Rux_GetCurrentNamespace(interp);
    Rux_HashEntry *classEntry =
        infoPtr != nullptr ? Rux_FindHashEntry(&infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr))
                           : nullptr;
    if (classEntry != nullptr) {
        auto *classPtr = static_cast<MivoClass *>(Rux_GetHashValue(classEntry));
        // Unlike resolveCmds, this table is searched by the text of the name.
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveVars, name.c_str());
        if (hPtr == nullptr) {
            Rux_AppendResult(interp, "variable \"", name.c_str(), "\" not found in class \"",
                             Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
            return RUX_ERROR;
        }
        MivoVariable *variablePtr = static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr))->variablePtr;
        std::string result;
        // Common variables belong to the class, so no object is needed. A public one keeps its own
        // full name; any other lies below the internal namespace, so ::Foo::count becomes
        // ::mivo::internal::variables::Foo::count.
        if (variablePtr->flags & MIVO_COMMON) {
            result = variablePtr->protection == MIVO_PUBLIC ? "" : kVariablesNs;
            result += Rux_GetString(variablePtr->fullNamePtr);
            result += index;
            Rux_SetObjResult(interp, Rux_NewStringObj(result.data(), static_cast<int>(result.size())));
            return RUX_OK;
        }
        MivoObject *objectPtr = ScopeObject(infoPtr, interp);
        if (objectPtr == nullptr) {
            Rux_AppendResult(interp, "can't scope variable \"", name.c_str(), "\": missing object context\"", nullptr);
            return RUX_ERROR;
        }
        // Instance variables are stored per object, with the object's name between the internal
        // namespace and the variable's full name. For an object named f0 and the variable ::Foo::x
        // this gives ::mivo::internal::variables::f0::Foo::x.
        result = std::string(kVariablesNs) + "::" + Rux_GetString(objectPtr->namePtr);
        // In an extended class the option array sits directly under the object's namespace,
        // without a class part, so it needs a path of its own.
        if ((classPtr->flags & MIVO_ECLASS) && name == "mivo_options") {
            result += "::mivo_options";
        } else {
            result += Rux_GetString(variablePtr->fullNamePtr);
        }
        result += index;
        // The name is returned as a one-element list, so that an object name or index containing
        // spaces is quoted and still reads as one word when put into a script.
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(result.data(), static_cast<int>(result.size())));
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    // RUX_NAMESPACE_ONLY keeps the search from falling back to the global namespace, so a global
    // variable of the same name is not returned by mistake.
    Rux_Var *varPtr = Mivo_FindNamespaceVar(interp, name.c_str(), nullptr, RUX_NAMESPACE_ONLY);
    if (varPtr == nullptr) {
        Rux_AppendResult(interp, "variable \"", name.c_str(), "\" not found in namespace \"", nsPtr->fullName, "\"",
                         nullptr);
        return RUX_ERROR;
    }
    Rux_Obj *resultPtr = Rux_NewObj();
    Mivo_GetVariableFullName(interp, varPtr, resultPtr);
    Rux_AppendToObj(resultPtr, index.data(), static_cast<int>(index.size()));
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// Wraps a command so that it can run later in the namespace it was written for. "code -namespace
// ::a foo 1 2" gives "namespace inscope ::a {foo 1 2}". Without -namespace the current namespace
// is used. A command that itself starts with a dash has to be preceded by "--".
int Mivo_CodeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    constexpr const char *kUsage = "?-namespace name? command ?arg arg...?";
    Rux_Namespace *nsPtr = Rux_GetCurrentNamespace(interp);
    int pos = 1;
    for (; pos < objc; pos++) {
        const char *word = Rux_GetString(objv[pos]);
        if (word[0] != '-') {
            break;
        }
        if (std::strcmp(word, "--") == 0) {
            pos++;
            break;
        }
        if (std::strcmp(word, "-namespace") != 0) {
            Rux_AppendResult(interp, "bad option \"", word, "\": should be -namespace or --", nullptr);
            return RUX_ERROR;
        }
        if (pos + 1 >= objc) {
            return WrongArgs(interp, objv, kUsage);
        }
        nsPtr = Rux_FindNamespace(interp, Rux_GetString(objv[++pos]), nullptr, RUX_LEAVE_ERR_MSG);
        if (nsPtr == nullptr) {
            return RUX_ERROR;
        }
    }
    if (pos >= objc) {
        return WrongArgs(interp, objv, kUsage);
    }
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj("namespace", -1));
    Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj("inscope", -1));
    Rux_ListObjAppendElement(nullptr, listPtr,
                             Rux_NewStringObj(nsPtr == Rux_GetGlobalNamespace(interp) ? "::" : nsPtr->fullName, -1));
    // A single word goes in as it stands, since it may already be a whole script; several words
    // are first joined into a list, so that their boundaries survive.
    Rux_ListObjAppendElement(nullptr, listPtr, objc - pos == 1 ? objv[pos] : Rux_NewListObj(objc - pos, objv + pos));
    // The result is a plain string copied from the list. The list itself still has no owner, so
    // the reference pair below exists to free it.
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetString(listPtr), -1));
    Rux_IncrRefCount(listPtr);
    Rux_DecrRefCount(listPtr);
    return RUX_OK;
}

// Answers 1 or 0. An unknown name is a plain 0, while a scoped command that cannot be decoded is
// an error.
int Mivo_IsClassCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return WrongArgs(interp, objv, "commandname");
    }
    Rux_Namespace *nsPtr = nullptr;
    char *cmdName = nullptr;
    if (Mivo_DecodeScopedCommand(interp, Rux_GetString(objv[1]), &nsPtr, &cmdName) != RUX_OK) {
        return RUX_ERROR;
    }
    int found = 0;
    if (nsPtr != nullptr) {
        // Mivo_FindClass takes no namespace argument, so a frame for the decoded namespace is
        // pushed to make the name resolve there. It must be popped before returning, or the caller
        // would go on in the wrong namespace.
        Rux_CallFrame frame;
        Mivo_PushCallFrame(interp, &frame, nsPtr, 0);
        found = Mivo_FindClass(interp, cmdName, 0) != nullptr;
        Mivo_PopCallFrame(interp);
    } else {
        found = Mivo_FindClass(interp, cmdName, 0) != nullptr;
    }
    // The decoded name is a buffer this function has to free, and it is needed until the lookup is
    // over. The reset then removes any message a failed lookup left, because a 0 answer is not an
    // error.
    Rux_Free(cmdName);
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, Rux_NewIntObj(found));
    return RUX_OK;
}

// Answers 1 or 0 like the class test, but an unknown class after -class is an error. The command
// to test is the last word in both accepted forms, hence objv[objc - 1].
int Mivo_IsObjectCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc != 2 && objc != 4) {
        return WrongArgs(interp, objv, "?-class classname? commandname");
    }
    MivoClass *classPtr = nullptr;
    if (objc == 4) {
        if (std::strcmp(Rux_GetString(objv[1]), "-class") != 0) {
            return WrongArgs(interp, objv, "?-class classname? commandname");
        }
        classPtr = Mivo_FindClass(interp, Rux_GetString(objv[2]), 0);
        if (classPtr == nullptr) {
            return RUX_ERROR;
        }
    }
    Rux_Namespace *nsPtr = nullptr;
    char *cmdName = nullptr;
    if (Mivo_DecodeScopedCommand(interp, Rux_GetString(objv[objc - 1]), &nsPtr, &cmdName) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Command *cmdPtr = Rux_FindCommand(interp, cmdName, nsPtr, 0);
    Rux_Free(cmdName);
    int found = 0;
    if (cmdPtr != nullptr && Mivo_IsObject(cmdPtr)) {
        found = 1;
        if (classPtr != nullptr) {
            // The object record belongs to the original command, so an import is traced back
            // first. If that command has no record, the object under construction is tested
            // instead, which lets a constructor ask about its own object.
            Rux_Command *originalPtr = _Rux_GetOriginalCommand(cmdPtr);
            MivoObject *objectPtr = MivoObjectOfCommand(infoPtr, originalPtr != nullptr ? originalPtr : cmdPtr);
            if (objectPtr == nullptr) {
                objectPtr = infoPtr->constructingObject;
            }
            found = Mivo_ObjectIsa(objectPtr, classPtr) ? 1 : 0;
        }
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(found));
    return RUX_OK;
}

// ------------------------------------------------------ pass-through commands

int Mivo_FilterAddCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        return WrongArgs(interp, objv, "<className> <filterName> ?<filterName> ...?");
    }
    std::vector<Rux_Obj *> words{Rux_NewStringObj("::oo::define", -1), objv[1], Rux_NewStringObj("filter", -1)};
    words.insert(words.end(), objv + 2, objv + objc);
    return EvalWords(interp, words);
}

int Mivo_FilterDeleteCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_AppendResult(interp, "::mivo::filter delete command not yet implemented", nullptr);
    return RUX_ERROR;
}

int Mivo_ForwardAddCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc < 3) {
        return WrongArgs(interp, objv, "<forwardName> <targetName> ?<arg> ...?");
    }
    // While a class is being defined it is on top of clsStack and receives the forward.
    auto *classPtr = static_cast<MivoClass *>(Mivo_PeekStack(&infoPtr->clsStack));
    if (classPtr == nullptr) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->nameClasses, reinterpret_cast<const char *>(objv[1]));
        if (hPtr == nullptr) {
            Rux_AppendResult(interp, "class: \"", Rux_GetString(objv[1]), "\" not found", nullptr);
            return RUX_ERROR;
        }
        classPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    }
    // The target and its fixed arguments form the prefix that replaces the forward's name in a
    // call: "say puts hello" makes "say" run "puts hello". The reference held around the creation
    // keeps the list valid during that call.
    Rux_Obj *prefixPtr = Rux_NewListObj(objc - 2, objv + 2);
    Rux_IncrRefCount(prefixPtr);
    Rux_Method methodPtr = Mivo_NewForwardClassMethod(interp, classPtr->clsPtr, 1, objv[1], prefixPtr);
    Rux_DecrRefCount(prefixPtr);
    return methodPtr == nullptr ? RUX_ERROR : RUX_OK;
}

int Mivo_ForwardDeleteCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_AppendResult(interp, "::mivo::forward delete command not yet implemented", nullptr);
    return RUX_ERROR;
}

// Same rewriting as for filters: "Foo M1 M2" becomes "::oo::define Foo mixin M1 M2".
int Mivo_MixinAddCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        return WrongArgs(interp, objv, "<className> <mixinName> ?<mixinName> ...?");
    }
    std::vector<Rux_Obj *> words{Rux_NewStringObj("::oo::define", -1), objv[1], Rux_NewStringObj("mixin", -1)};
    words.insert(words.end(), objv + 2, objv + objc);
    return EvalWords(interp, words);
}

int Mivo_MixinDeleteCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    Rux_AppendResult(interp, "::mivo::mixin delete command not yet implemented", nullptr);
    return RUX_ERROR;
}

// ------------------------------------------------------ extended kinds

int Mivo_TypeClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = nullptr;
    if (MivoClassBaseCmd(clientData, interp, MIVO_TYPE, objc, objv, &classPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // Unexported, "create" reaches the type's unknown handler, which makes
    // an object of the type just as for "T t".
    std::string script = std::string("oo::objdefine ") + classPtr->nsPtr->fullName + " unexport create";
    int result = Rux_EvalEx(interp, script.c_str(), -1, 0);
    // Replaces what the script left as its result, so that a successful definition returns the
    // type's full name.
    Rux_SetObjResult(interp, Rux_NewStringObj(classPtr->nsPtr->fullName, -1));
    return result;
}

int Mivo_ExtendedClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return MivoClassBaseCmd(clientData, interp, MIVO_ECLASS, objc, objv, nullptr);
}

int Mivo_NWidgetCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return MivoClassBaseCmd(clientData, interp, MIVO_ECLASS | 0x20, objc, objv, nullptr);
}

// Adds an option to a class that already exists, by name and outside its body. The class and the
// protection word are checked before clsStack is touched, so the early error returns leave the
// stack as it was.
int Mivo_AddOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc < 4) {
        return WrongArgs(interp, objv, "className protection option optionName ...");
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->nameClasses, reinterpret_cast<const char *>(objv[1]));
    if (hPtr == nullptr) {
        Rux_AppendResult(interp, "class \"", Rux_GetString(objv[1]), "\" not found", nullptr);
        return RUX_ERROR;
    }
    const char *protection = Rux_GetString(objv[2]);
    if (std::strcmp(protection, "public") != 0 && std::strcmp(protection, "protected") != 0 &&
        std::strcmp(protection, "private") != 0) {
        Rux_AppendResult(interp, "bad protection \"", protection, "\"", nullptr);
        return RUX_ERROR;
    }
    auto *classPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    // Puts the class where code in a class body would find it, on top of clsStack. Push and pop
    // must stay paired around this one call, with the status saved in between, or later
    // definitions would go to this class.
    Mivo_PushStack(classPtr, &infoPtr->clsStack);
    // The first two words are dropped, so the protection word stands where the command name would
    // be and the option's own words follow from index 1.
    int result = Mivo_ClassOptionCmd(infoPtr, interp, objc - 2, objv + 2);
    Mivo_PopStack(&infoPtr->clsStack);
    // Stands in for installing the class's delegated options in its
    // existing objects: those keep the options they were made with.
    return result;
}

// Stand-ins for the function-table slots, until their commands come.
int Mivo_AddComponentCmd(Rux_ClientData cd, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) { return MivoStandInCmd(cd, interp, objc, objv); }

} // extern "C"

// ------------------------------------------------------ widgets
//
// The widget commands and the hull of a widget come from the script
// library: the native commands load it and call again, and creation hands
// the library the words it fixes.

namespace {

// Loads the library and evaluates the same words again. This ends only because the script is
// expected to put its own commands in place of the native ones; if it left them, the second call
// would come straight back here. A load failure is returned before the words are tried again.
int WidgetRedispatch(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (MivoLoadWidgetScript(interp, "mivoWidget.rux", &infoPtr->widgetScriptLoaded) != RUX_OK) {
        return RUX_ERROR;
    }
    return MivoEvalWordArray(interp, objc, objv);
}

// The hull command takes its words by position, so a missing value must become an empty word;
// leaving it out would shift the words after it.
Rux_Obj *TextOrEmpty(Rux_Obj *valuePtr) { return valuePtr != nullptr ? valuePtr : Rux_NewObj(); }

} // namespace

extern "C" {

int Mivo_WidgetCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return WidgetRedispatch(clientData, interp, objc, objv);
}

int Mivo_WidgetAdaptorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return WidgetRedispatch(clientData, interp, objc, objv);
}

// The library command gets the object, class, window class and hull type first, in that fixed
// order, and then the caller's own words unchanged.
int MivoWidgetInstallHull(Rux_Interp *interp, MivoObject *objectPtr, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = objectPtr->classPtr;
    std::vector<Rux_Obj *> words{Rux_NewStringObj("::mivo::internal::commands::hullandoptionsinstall", -1),
                                 objectPtr->namePtr, classPtr->namePtr, TextOrEmpty(classPtr->windowClassPtr),
                                 TextOrEmpty(classPtr->hullTypePtr)};
    words.insert(words.end(), objv, objv + objc);
    return EvalWords(interp, words);
}

// The adaptor is built under a name of its own and takes its name at the
// end: until then the name is the hull's, which the constructor installs.
Rux_Obj *MivoWidgetAdaptorTempName(Rux_Interp *interp, MivoObject *objectPtr) {
    MivoClass *classPtr = objectPtr->classPtr;
    char buffer[240];
    Rux_CommandInfo info;
    do {
        // The name is cut at 200 characters. With the underscore, at most 11 characters for the
        // number and the closing null this stays within the 240 bytes, so the number, which makes
        // the name unique, is not cut off.
        snprintf(buffer, sizeof buffer, "%.200s_%d", Rux_GetString(objectPtr->namePtr), classPtr->unique++);
        buffer[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(buffer[0])));
    } while (Rux_GetCommandInfo(interp, buffer, &info));
    objectPtr->tempNamePtr = Rux_NewStringObj(buffer, -1);
    // The object holds this reference through tempNamePtr. The returned pointer is the same one,
    // without a reference of its own for the caller.
    Rux_IncrRefCount(objectPtr->tempNamePtr);
    return objectPtr->tempNamePtr;
}

// The words go in as a list, so that no object or class name runs as code.
int MivoWidgetAdaptorInitOptions(Rux_Interp *interp, MivoObject *objectPtr) {
    return EvalWords(interp, {Rux_NewStringObj("::mivo::internal::commands::widgetinitobjectoptions", -1),
                              objectPtr->varsNsNamePtr, objectPtr->namePtr, objectPtr->classPtr->fullNamePtr});
}

} // extern "C"
