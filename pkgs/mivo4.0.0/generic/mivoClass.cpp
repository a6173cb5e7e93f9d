// mivoClass.cpp - class records: creation on the object system, look-up by
// name with auto-loading, the class command's object-creating form, and the
// teardown of a class with its derived classes and objects; the member
// records a class body declares, and the walk over a class's bases.
//
// A class dies by any of three doors: ::mivo::delete class, deletion of its
// command, or deletion of its namespace (which the ___this command reports).
// Each door sets its bit in flags, so whichever comes second finds the work
// done.  Walks over derived classes keep their own stacks: an inheritance
// chain is as deep as a script makes it.
#include "mivoInt.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kVariablesNs = "::mivo::internal::variables";

// Every interpreter's object system deletes namespaces with the same
// procedure; whichever thread makes the first class records it.
std::atomic<Rux_NamespaceDeleteProc *> ooNamespaceDeleteProc{nullptr};

bool IsKnownClass(MivoObjectInfo *infoPtr, MivoClass *classPtr) {
    return Rux_FindHashEntry(&infoPtr->classes, reinterpret_cast<const char *>(classPtr)) != nullptr;
}

Rux_Obj *NewHeldString(const std::string &text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

void ReleaseIfSet(Rux_Obj *objPtr) {
    if (objPtr != nullptr) {
        Rux_DecrRefCount(objPtr);
    }
}

// For the tables whose values are values, not records.
void ReleaseValuesAndDelete(Rux_HashTable *tablePtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        ReleaseIfSet(static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr)));
    }
    Rux_DeleteHashTable(tablePtr);
}

// Whether a base of the class holds the delegation under its name, which
// makes it the base's record, shared through the class's lookup tables.
bool DelegationOfABase(MivoClass *classPtr, MivoDelegatedFunction *recordPtr) {
    for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
        auto *basePtr = static_cast<MivoClass *>(elemPtr->value);
        Rux_HashEntry *hPtr =
            Rux_FindHashEntry(&basePtr->delegatedFunctions, reinterpret_cast<const char *>(recordPtr->namePtr));
        if (hPtr != nullptr && Rux_GetHashValue(hPtr) == recordPtr) {
            return true;
        }
    }
    return false;
}

void AddDeletingClassLine(Rux_Interp *interp, MivoClass *classPtr) {
    std::string line = "\n    (while deleting class \"";
    line += classPtr->nsPtr != nullptr ? classPtr->nsPtr->fullName : Rux_GetString(classPtr->fullNamePtr);
    line += "\")";
    Rux_AddErrorInfo(interp, line.c_str());
}

void DestroyClass(Rux_ClientData clientData);
void DestroyClass2(Rux_ClientData clientData);
void DestroyClassNamesp(MivoClass *classPtr);
void FreeClass(void *clientData);
void ClassRenamedTrace(Rux_ClientData clientData, Rux_Interp *interp, const char *oldName,
                       const char *newName, int flags);

// Deletes the first object of the class that the object table lists, again
// and again, as deleting one may make or delete others.
int DeleteClassObjects(Rux_Interp *interp, MivoClass *classPtr) {
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    for (;;) {
        if (!IsKnownClass(infoPtr, classPtr)) {
            return RUX_OK;
        }
        MivoObject *objectPtr = nullptr;
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->objects, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *candidate = static_cast<MivoObject *>(Rux_GetHashValue(hPtr));
            if (candidate->classPtr == classPtr) {
                objectPtr = candidate;
                break;
            }
        }
        if (objectPtr == nullptr) {
            return RUX_OK;
        }
        if (Mivo_DeleteObject(interp, objectPtr) != RUX_OK) {
            if (IsKnownClass(infoPtr, classPtr)) {
                AddDeletingClassLine(interp, classPtr);
            }
            return RUX_ERROR;
        }
    }
}

void DeleteClassNamespace(MivoClass *classPtr) {
    if (classPtr->nsPtr != nullptr && !(classPtr->flags & MIVO_CLASS_NS_TEARDOWN)) {
        Rux_DeleteNamespace(classPtr->nsPtr);
    }
}

// Every class that inherits from classPtr, however indirectly, deepest
// first: deleting them in this order leaves no class a derived one to
// delete in turn.  Each is preserved for the caller.
std::vector<MivoClass *> DerivedDeepestFirst(MivoClass *classPtr) {
    std::vector<MivoClass *> order;
    struct Pending {
        MivoClass *classPtr;
        bool expanded;
    };
    std::vector<Pending> stack;
    for (Mivo_ListElem *elemPtr = classPtr->derived.tail; elemPtr != nullptr; elemPtr = elemPtr->prev) {
        stack.push_back({static_cast<MivoClass *>(elemPtr->value), false});
    }
    while (!stack.empty()) {
        Pending &top = stack.back();
        if (top.expanded) {
            order.push_back(top.classPtr);
            Mivo_PreserveData(top.classPtr);
            stack.pop_back();
            continue;
        }
        top.expanded = true;
        MivoClass *current = top.classPtr;
        for (Mivo_ListElem *elemPtr = current->derived.tail; elemPtr != nullptr;
             elemPtr = elemPtr->prev) {
            stack.push_back({static_cast<MivoClass *>(elemPtr->value), false});
        }
    }
    return order;
}

void UnlinkFromBases(MivoClass *classPtr) {
    for (Mivo_ListElem *baseElem = classPtr->bases.head; baseElem != nullptr; baseElem = baseElem->next) {
        auto *basePtr = static_cast<MivoClass *>(baseElem->value);
        Mivo_ListElem *elemPtr = basePtr->derived.head;
        while (elemPtr != nullptr) {
            if (elemPtr->value == classPtr) {
                elemPtr = Mivo_DeleteListElem(elemPtr);
                classPtr->flags |= MIVO_CLASS_UNLINKED;
                Mivo_ReleaseData(classPtr);
            } else {
                elemPtr = elemPtr->next;
            }
        }
    }
}

void DestroyClassNamesp(MivoClass *classPtr) {
    if (classPtr->flags & MIVO_CLASS_NS_TEARDOWN) {
        return;
    }
    classPtr->flags |= MIVO_CLASS_NS_TEARDOWN;
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    std::vector<MivoClass *> derived = DerivedDeepestFirst(classPtr);
    for (MivoClass *derivedPtr : derived) {
        DeleteClassNamespace(derivedPtr);
    }
    for (MivoClass *derivedPtr : derived) {
        Mivo_ReleaseData(derivedPtr);
    }
    for (;;) {
        MivoObject *objectPtr = nullptr;
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->objects, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *candidate = static_cast<MivoObject *>(Rux_GetHashValue(hPtr));
            if (candidate->classPtr == classPtr && candidate->accessCmd != nullptr &&
                !(candidate->flags & 0x2)) {
                objectPtr = candidate;
                break;
            }
        }
        if (objectPtr == nullptr) {
            break;
        }
        Mivo_PreserveData(objectPtr);
        Rux_Command *cmdPtr = objectPtr->accessCmd;
        objectPtr->accessCmd = nullptr;
        Rux_DeleteCommandFromToken(classPtr->interp, cmdPtr);
        Mivo_ReleaseData(objectPtr);
    }
    UnlinkFromBases(classPtr);
    classPtr->flags |= MIVO_CLASS_NS_TORN_DOWN;
    if (classPtr->accessCmd != nullptr) {
        Rux_CommandInfo info;
        Rux_Command *cmdPtr = classPtr->accessCmd;
        if (Rux_GetCommandInfoFromToken(cmdPtr, &info)) {
            classPtr->accessCmd = nullptr;
            if (info.deleteProc != nullptr) {
                Rux_DeleteCommandFromToken(classPtr->interp, cmdPtr);
            }
        }
    }
    Mivo_ReleaseData(classPtr);
}

void DestroyClass(Rux_ClientData clientData) {
    auto *classPtr = static_cast<MivoClass *>(clientData);
    if (classPtr->flags & MIVO_CLASS_NO_ACCESS_CMD) {
        return;
    }
    classPtr->flags |= MIVO_CLASS_NO_ACCESS_CMD;
    if (!(classPtr->flags & MIVO_CLASS_NS_TEARDOWN)) {
        classPtr->accessCmd = nullptr;
        DeleteClassNamespace(classPtr);
    }
    Mivo_ReleaseData(classPtr);
}

// The ___this command holds the record: its namespace may outlive the
// class command, whose deletion lets go of the record's other holds.
void DestroyClass2(Rux_ClientData clientData) {
    auto *classPtr = static_cast<MivoClass *>(clientData);
    DestroyClassNamesp(classPtr);
    Mivo_ReleaseData(classPtr);
}

void ClassRenamedTrace(Rux_ClientData clientData, Rux_Interp *interp, const char *, const char *newName,
                       int) {
    auto *classPtr = static_cast<MivoClass *>(clientData);
    if (newName != nullptr || !IsKnownClass(classPtr->infoPtr, classPtr) ||
        (classPtr->flags & MIVO_CLASS_DELETE_TRACED)) {
        return;
    }
    classPtr->flags |= MIVO_CLASS_DELETE_TRACED;
    Mivo_PreserveData(classPtr);
    std::string varsNs = kVariablesNs;
    varsNs += Rux_GetString(classPtr->fullNamePtr);
    if (Rux_Namespace *nsPtr = Rux_FindNamespace(interp, varsNs.c_str(), nullptr, 0)) {
        Rux_DeleteNamespace(nsPtr);
    }
    if (!(classPtr->flags & MIVO_CLASS_NS_TEARDOWN)) {
        DestroyClassNamesp(classPtr);
    }
    Mivo_ReleaseData(classPtr);
}

// Entries are gathered first: releasing a record may take its own entry out
// of the table being walked.
std::vector<Rux_ClientData> TableValues(Rux_HashTable *tablePtr) {
    std::vector<Rux_ClientData> values;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        values.push_back(Rux_GetHashValue(hPtr));
    }
    return values;
}

void ReleaseAllAndDelete(Rux_HashTable *tablePtr) {
    for (Rux_ClientData value : TableValues(tablePtr)) {
        Mivo_ReleaseData(value);
    }
    Rux_DeleteHashTable(tablePtr);
}

void FreeClass(void *clientData) {
    auto *classPtr = static_cast<MivoClass *>(clientData);
    if (classPtr->flags & MIVO_CLASS_FREED) {
        return;
    }
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    MivoDeleteClassesDictInfo(classPtr->interp, classPtr);
    classPtr->flags |= MIVO_CLASS_FREED;

    for (Mivo_ListElem *elemPtr = classPtr->derived.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
        Mivo_ReleaseData(elemPtr->value);
    }
    Mivo_DeleteList(&classPtr->derived);

    Rux_HashSearch search;
    MivoDeleteLookupTables(classPtr);
    ReleaseAllAndDelete(&classPtr->options);

    // A function whose command was never made (the body failed before the
    // functions were registered) still holds the preservation that the
    // command would have released.
    for (Rux_ClientData value : TableValues(&classPtr->functions)) {
        auto *memberFuncPtr = static_cast<MivoMemberFunc *>(value);
        if (memberFuncPtr->accessCmd == nullptr) {
            Mivo_ReleaseData(memberFuncPtr);
        }
    }
    Rux_DeleteHashTable(&classPtr->functions);

    ReleaseAllAndDelete(&classPtr->delegatedOptions);
    // A record is the class's own, whichever class holds its component,
    // unless the lookup tables took it from a base, which frees it itself.
    // The bases are still whole here: this class holds each of them.
    for (Rux_ClientData value : TableValues(&classPtr->delegatedFunctions)) {
        auto *recordPtr = static_cast<MivoDelegatedFunction *>(value);
        if (!DelegationOfABase(classPtr, recordPtr)) {
            MivoDeleteDelegatedFunction(recordPtr);
        }
    }
    Rux_DeleteHashTable(&classPtr->delegatedFunctions);
    for (Rux_ClientData component : TableValues(&classPtr->components)) {
        MivoDeleteComponent(static_cast<MivoComponent *>(component));
    }
    Rux_DeleteHashTable(&classPtr->components);

    for (Rux_ClientData value : TableValues(&classPtr->methodVariables)) {
        auto *recordPtr = static_cast<MivoMethodVariable *>(value);
        ReleaseIfSet(recordPtr->namePtr);
        ReleaseIfSet(recordPtr->fullNamePtr);
        ReleaseIfSet(recordPtr->defaultValuePtr);
        ReleaseIfSet(recordPtr->callbackPtr);
        Rux_Free(reinterpret_cast<char *>(recordPtr));
    }
    Rux_DeleteHashTable(&classPtr->methodVariables);

    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->classCommons, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *varPtr = static_cast<Rux_Var *>(Rux_GetHashValue(hPtr));
        RuxLetGoVar(varPtr);
        RuxCleanupVar(varPtr, nullptr);
    }
    Rux_DeleteHashTable(&classPtr->classCommons);
    Rux_DeleteHashTable(&classPtr->contextCache);

    ReleaseAllAndDelete(&classPtr->variables);

    for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
        Mivo_ReleaseData(elemPtr->value);
    }
    Mivo_DeleteList(&classPtr->bases);
    Rux_DeleteHashTable(&classPtr->heritage);

    if (classPtr->fullNamePtr != nullptr) {
        if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->nameClasses,
                                                    reinterpret_cast<const char *>(classPtr->fullNamePtr))) {
            if (Rux_GetHashValue(hPtr) == classPtr) {
                Rux_DeleteHashEntry(hPtr);
            }
        }
    }
    if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses,
                                                reinterpret_cast<const char *>(classPtr->nsPtr))) {
        if (Rux_GetHashValue(hPtr) == classPtr) {
            Rux_DeleteHashEntry(hPtr);
        }
    }
    if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->classes, reinterpret_cast<const char *>(classPtr))) {
        Rux_DeleteHashEntry(hPtr);
    }
    ReleaseIfSet(classPtr->windowClassPtr);
    ReleaseIfSet(classPtr->hullTypePtr);
    ReleaseIfSet(classPtr->typeConstructor);
    ReleaseIfSet(classPtr->initCode);
    Mivo_ReleaseData(infoPtr);
    ReleaseIfSet(classPtr->namePtr);
    ReleaseIfSet(classPtr->fullNamePtr);
    std::vector<Rux_HashEntry *> stale;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->namespaceClasses, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        if (Rux_GetHashValue(hPtr) == classPtr) {
            stale.push_back(hPtr);
        }
    }
    for (Rux_HashEntry *hPtr : stale) {
        Rux_DeleteHashEntry(hPtr);
    }
    Rux_Free(reinterpret_cast<char *>(classPtr->resolvePtr->clientData));
    Rux_Free(reinterpret_cast<char *>(classPtr->resolvePtr));
    Rux_Free(reinterpret_cast<char *>(classPtr));
}

int MakeImplicitVariable(Rux_Interp *interp, MivoClass *classPtr, const char *name, int flags) {
    Rux_Obj *namePtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(namePtr);
    int oldLevel = Mivo_Protection(interp, MIVO_PROTECTED);
    MivoVariable *variablePtr = nullptr;
    int result = Mivo_CreateVariable(interp, classPtr, namePtr, nullptr, nullptr, &variablePtr);
    Mivo_Protection(interp, oldLevel);
    Rux_DecrRefCount(namePtr);
    if (result == RUX_OK) {
        variablePtr->flags |= flags;
    }
    return result;
}

int MakeImplicitVariables(Rux_Interp *interp, MivoClass *classPtr) {
    int kind = classPtr->flags;
    struct Row {
        const char *name;
        int flags;
        bool wanted;
    };
    const bool typeLike = (kind & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR)) != 0;
    const bool widgetLike = (kind & (MIVO_WIDGET | MIVO_WIDGETADAPTOR)) != 0;
    const Row rows[] = {
        {"type", MIVO_THIS_VAR, (kind & MIVO_TYPE) != 0},
        {"win", MIVO_WIN_VAR, (kind & MIVO_ECLASS) != 0},
        {"self", MIVO_SELF_VAR, typeLike},
        {"selfns", MIVO_SELFNS_VAR, typeLike},
        {"win", MIVO_WIN_VAR, typeLike},
        {"this", MIVO_THIS_VAR, true},
        {"mivo_options", MIVO_OPTIONS_VAR, typeLike || (kind & MIVO_ECLASS) != 0},
        {"thiswin", MIVO_THIS_VAR, widgetLike},
    };
    for (const Row &row : rows) {
        if (row.wanted && MakeImplicitVariable(interp, classPtr, row.name, row.flags) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    if (widgetLike) {
        Rux_Obj *hullPtr = Rux_NewStringObj("mivo_hull", -1);
        Rux_IncrRefCount(hullPtr);
        MivoComponent *componentPtr = nullptr;
        int result = MivoCreateComponent(interp, classPtr, hullPtr, MIVO_HULL_VAR, &componentPtr);
        Rux_DecrRefCount(hullPtr);
        if (result != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

int CreateObjectForHandle(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, int objc,
                          Rux_Obj *const objv[]) {
    Mivo_PreserveData(classPtr);
    int result = MivoCreateObject(interp, Rux_GetString(namePtr), classPtr, objc, objv);
    if (result == RUX_OK) {
        if (!(classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR))) {
            Rux_SetObjResult(interp, namePtr);
        }
    } else {
        Rux_Obj *optionsPtr = Rux_NewStringObj("-level 2", -1);
        Rux_IncrRefCount(optionsPtr);
        int code = Rux_SetReturnOptions(interp, optionsPtr);
        Rux_DecrRefCount(optionsPtr);
        // The kinds whose class command answers through its own unknown
        // method keep the error: no caller rethrows it a level up.
        if (!(classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR))) {
            result = code;
        }
    }
    Mivo_ReleaseData(classPtr);
    return result;
}

} // namespace

extern "C" {

void MivoDeleteClassMetadata(Rux_ClientData) {}

int MivoAutoLoad(Rux_Interp *interp, const char *name) {
    Rux_Obj *words[2] = {Rux_NewStringObj("::auto_load", -1), Rux_NewStringObj(name, -1)};
    Rux_IncrRefCount(words[0]);
    Rux_IncrRefCount(words[1]);
    int result = Rux_EvalObjv(interp, 2, words, 0);
    Rux_DecrRefCount(words[0]);
    Rux_DecrRefCount(words[1]);
    return result;
}

int Mivo_IsClassNamespace(Rux_Namespace *nsPtr) {
    Rux_NamespaceDeleteProc *deleteProc = ooNamespaceDeleteProc.load(std::memory_order_relaxed);
    return nsPtr != nullptr && deleteProc != nullptr && nsPtr->deleteProc == deleteProc;
}

int Mivo_IsClass(Rux_Command *cmdPtr) {
    Rux_CommandInfo info;
    if (Rux_GetCommandInfoFromToken(cmdPtr, &info) && info.deleteProc == DestroyClass) {
        return 1;
    }
    Rux_Command *originalPtr = _Rux_GetOriginalCommand(cmdPtr);
    return originalPtr != nullptr && Rux_GetCommandInfoFromToken(originalPtr, &info) &&
           info.deleteProc == DestroyClass;
}

Rux_Namespace *Mivo_FindClassNamespace(Rux_Interp *interp, const char *path) {
    Rux_Namespace *nsPtr = Rux_FindNamespace(interp, path, nullptr, 0);
    if (nsPtr != nullptr) {
        return nsPtr;
    }
    Rux_Namespace *currentPtr = Rux_GetCurrentNamespace(interp);
    if (currentPtr == Rux_GetGlobalNamespace(interp) || std::strncmp(path, "::", 2) == 0) {
        return nullptr;
    }
    if (std::strcmp(currentPtr->name, path) == 0) {
        return currentPtr;
    }
    std::string global = "::";
    global += path;
    return Rux_FindNamespace(interp, global.c_str(), nullptr, 0);
}

MivoClass *Mivo_FindClass(Rux_Interp *interp, const char *path, int autoload) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    Rux_Namespace *nsPtr = Mivo_FindClassNamespace(interp, path);
    if (Mivo_IsClassNamespace(nsPtr)) {
        auto *classPtr = static_cast<MivoClass *>(Rux_ObjectGetMetadata(
            static_cast<Rux_Object>(nsPtr->clientData), infoPtr->classMetaType));
        if (classPtr != nullptr) {
            return classPtr;
        }
    }
    if (autoload) {
        char line[300];
        snprintf(line, sizeof line, "\n    (while attempting to autoload class \"%.200s\")", path);
        if (MivoAutoLoad(interp, path) != RUX_OK) {
            Rux_AddErrorInfo(interp, line);
            return nullptr;
        }
        Rux_ResetResult(interp);
        nsPtr = Mivo_FindClassNamespace(interp, path);
        if (Mivo_IsClassNamespace(nsPtr)) {
            if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses,
                                                        reinterpret_cast<const char *>(nsPtr))) {
                return static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
            }
            Rux_AddErrorInfo(interp, line);
            return nullptr;
        }
    }
    Rux_AppendResult(interp, "class \"", path, "\" not found in context \"",
                     Rux_GetCurrentNamespace(interp)->fullName, "\"", nullptr);
    return nullptr;
}

int Mivo_CreateClass(Rux_Interp *interp, const char *path, MivoObjectInfo *infoPtr,
                     MivoClass **rPtr) {
    *rPtr = nullptr;
    if (path[0] == '\0') {
        Rux_AppendResult(interp, "invalid class name \"\"", nullptr);
        return RUX_ERROR;
    }
    Rux_Namespace *existingNs = Rux_FindNamespace(interp, path, nullptr, 0);
    if (existingNs != nullptr && Mivo_IsClassNamespace(existingNs)) {
        Rux_AppendResult(interp, "class \"", path, "\" already exists", nullptr);
        return RUX_ERROR;
    }
    Rux_Command *existingCmd = Rux_FindCommand(interp, path, nullptr, RUX_NAMESPACE_ONLY);
    if (existingCmd != nullptr && !Mivo_IsStub(existingCmd)) {
        Rux_AppendResult(interp, "command \"", path, "\" already exists", nullptr);
        if (std::strstr(path, "::") == nullptr) {
            Rux_AppendResult(interp, " in namespace \"", Rux_GetCurrentNamespace(interp)->fullName,
                             "\"", nullptr);
        }
        return RUX_ERROR;
    }
    Rux_DString buffer;
    char *head = nullptr;
    char *tail = nullptr;
    Mivo_ParseNamespPath(path, &buffer, &head, &tail);
    // An empty last part would name the namespace that holds the class.
    if (tail[0] == '\0' || std::strchr(tail, '.') != nullptr) {
        Rux_AppendResult(interp, "bad class name \"", tail, "\"", nullptr);
        Rux_DStringFree(&buffer);
        return RUX_ERROR;
    }
    Rux_DStringFree(&buffer);
    // The class takes the place of the auto-load stub that stood for it: the
    // object system makes no object under the name of a command.
    if (existingCmd != nullptr) {
        Rux_DeleteCommandFromToken(interp, existingCmd);
    }

    auto *classPtr = reinterpret_cast<MivoClass *>(Rux_Alloc(sizeof(MivoClass)));
    std::memset(classPtr, 0, sizeof(MivoClass));
    classPtr->interp = interp;
    classPtr->infoPtr = infoPtr;
    Mivo_PreserveData(infoPtr);
    Rux_InitObjHashTable(&classPtr->variables);
    Rux_InitObjHashTable(&classPtr->functions);
    Rux_InitObjHashTable(&classPtr->options);
    Rux_InitObjHashTable(&classPtr->components);
    Rux_InitObjHashTable(&classPtr->delegatedOptions);
    Rux_InitObjHashTable(&classPtr->delegatedFunctions);
    Rux_InitObjHashTable(&classPtr->methodVariables);
    Rux_InitObjHashTable(&classPtr->resolveCmds);
    classPtr->numInstanceVars = 0;
    Rux_InitHashTable(&classPtr->classCommons, RUX_ONE_WORD_KEYS);
    Rux_InitHashTable(&classPtr->resolveVars, RUX_STRING_KEYS);
    Rux_InitHashTable(&classPtr->contextCache, RUX_ONE_WORD_KEYS);
    Mivo_InitList(&classPtr->bases);
    Mivo_InitList(&classPtr->derived);
    classPtr->resolvePtr = reinterpret_cast<MivoResolveInfo *>(Rux_Alloc(sizeof(MivoResolveInfo)));
    classPtr->resolvePtr->varProcPtr = Mivo_VarAliasProc;
    classPtr->resolvePtr->cmdProcPtr = Mivo_CmdAliasProc;
    auto *resolvedPtr = reinterpret_cast<MivoResolvedInfo *>(Rux_Alloc(sizeof(MivoResolvedInfo)));
    resolvedPtr->kind = 1;
    resolvedPtr->classPtr = classPtr;
    resolvedPtr->objectPtr = nullptr;
    classPtr->resolvePtr->clientData = resolvedPtr;
    classPtr->flags = infoPtr->currClassFlags;
    Rux_InitHashTable(&classPtr->heritage, RUX_ONE_WORD_KEYS);
    int isNew = 0;
    Rux_CreateHashEntry(&classPtr->heritage, reinterpret_cast<const char *>(classPtr), &isNew);
    Mivo_PreserveData(classPtr);

    std::string fullName;
    if (!(path[0] == ':' || (path[0] != '\0' && path[1] == ':'))) {
        Rux_Namespace *currentPtr = Rux_GetCurrentNamespace(interp);
        if (currentPtr != Rux_GetGlobalNamespace(interp)) {
            fullName = currentPtr->fullName;
        }
        fullName += "::";
    }
    fullName += path;

    if (existingNs != nullptr) {
        if (Rux_Command *cmdPtr = Rux_FindCommand(interp, fullName.c_str(), nullptr, 0)) {
            Rux_DeleteCommandFromToken(interp, cmdPtr);
        }
    }

    Rux_Object oPtr = Rux_NewObjectInstance(interp, infoPtr->clazzClass, path, path, 0, nullptr, 0);
    if (oPtr == nullptr) {
        Rux_AppendResult(interp, "MIVO: cannot create Rux_NewObjectInstance for class \"",
                         fullName.c_str(), "\"", nullptr);
        return RUX_ERROR;
    }
    classPtr->oPtr = oPtr;
    classPtr->clsPtr = Rux_GetObjectAsClass(oPtr);
    Rux_ObjectSetMetadata(oPtr, infoPtr->classMetaType, classPtr);
    Rux_ObjectSetMethodNameMapper(oPtr, MivoMapMethodName);
    Rux_Command *accessCmd = Rux_GetObjectCommand(oPtr);
    Rux_CommandInfo cmdInfo;
    Rux_GetCommandInfoFromToken(accessCmd, &cmdInfo);
    cmdInfo.deleteProc = DestroyClass;
    cmdInfo.deleteData = classPtr;
    Rux_SetCommandInfoFromToken(accessCmd, &cmdInfo);

    Rux_Namespace *nsPtr = Rux_FindNamespace(interp, fullName.c_str(), nullptr, 0);
    Rux_Namespace *objectNsPtr = Rux_GetObjectNamespace(oPtr);
    if (ooNamespaceDeleteProc.load(std::memory_order_relaxed) == nullptr) {
        ooNamespaceDeleteProc.store(objectNsPtr->deleteProc, std::memory_order_relaxed);
    }
    Mivo_EventuallyFree(classPtr, FreeClass);
    // A name the object system could not give the object's namespace (one
    // naming the global namespace, or a namespace that exists) leaves the
    // object in a namespace of its own choosing: no class can live there.
    if (nsPtr == nullptr || nsPtr != objectNsPtr || !Mivo_IsClassNamespace(nsPtr)) {
        Rux_AppendResult(interp, "MIVO: cannot create/get class namespace for class \"",
                         fullName.c_str(), "\"", nullptr);
        Rux_DeleteCommandFromToken(interp, accessCmd);
        return RUX_ERROR;
    }
    if (infoPtr->useOldResolvers) {
        Mivo_SetNamespaceResolvers(nsPtr, Mivo_ClassCmdResolver, Mivo_ClassVarResolver,
                                   Mivo_ClassCompiledVarResolver);
    } else {
        _Rux_SetNamespaceResolver(nsPtr, classPtr->resolvePtr);
    }
    classPtr->nsPtr = nsPtr;
    classPtr->namePtr = NewHeldString(nsPtr->name);
    classPtr->fullNamePtr = NewHeldString(nsPtr->fullName);
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&infoPtr->nameClasses,
                                              reinterpret_cast<const char *>(classPtr->fullNamePtr), &isNew);
    Rux_SetHashValue(hPtr, classPtr);
    hPtr = Rux_CreateHashEntry(&infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr), &isNew);
    Rux_SetHashValue(hPtr, classPtr);
    hPtr = Rux_CreateHashEntry(&infoPtr->classes, reinterpret_cast<const char *>(classPtr), &isNew);
    Rux_SetHashValue(hPtr, classPtr);

    std::string varsNs = kVariablesNs;
    varsNs += nsPtr->fullName;
    if (Rux_FindNamespace(interp, varsNs.c_str(), nullptr, 0) == nullptr &&
        Rux_CreateNamespace(interp, varsNs.c_str(), nullptr, nullptr) == nullptr) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "MIVO: cannot create variables namespace \"", varsNs.c_str(), "\"",
                         nullptr);
        return RUX_ERROR;
    }

    std::string thisName = std::string(nsPtr->fullName) + "::this";
    Rux_CreateObjCommand(interp, thisName.c_str(), Mivo_ThisCmd, classPtr, nullptr);
    thisName = std::string(nsPtr->fullName) + "::___this";
    Mivo_PreserveData(classPtr);
    classPtr->thisCmd = Rux_CreateObjCommand(interp, thisName.c_str(), Mivo_ThisCmd, classPtr,
                                             DestroyClass2);

    if (MakeImplicitVariables(interp, classPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Mivo_PreserveData(classPtr);
    classPtr->accessCmd = accessCmd;
    Rux_TraceCommand(interp, nsPtr->fullName, RUX_TRACE_RENAME | RUX_TRACE_DELETE, ClassRenamedTrace,
                     classPtr);
    *rPtr = classPtr;
    return RUX_OK;
}

int Mivo_DeleteClass(Rux_Interp *interp, MivoClass *classPtr) {
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    if (!IsKnownClass(infoPtr, classPtr) || (classPtr->flags & MIVO_CLASS_IS_DELETED)) {
        return RUX_OK;
    }
    // Each frame deletes its derived classes, one after the other, then its
    // objects and its namespace; the explicit stack stands for recursion.
    struct Frame {
        MivoClass *classPtr;
        std::vector<MivoClass *> derived;
        size_t next;
    };
    std::vector<Frame> frames;
    auto pushFrame = [&frames](MivoClass *ptr) {
        ptr->flags |= MIVO_CLASS_IS_DELETED;
        Mivo_PreserveData(ptr);
        Frame frame{ptr, {}, 0};
        for (Mivo_ListElem *elemPtr = ptr->derived.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
            auto *derivedPtr = static_cast<MivoClass *>(elemPtr->value);
            Mivo_PreserveData(derivedPtr);
            frame.derived.push_back(derivedPtr);
        }
        frames.push_back(std::move(frame));
    };
    auto popFrame = [&frames]() {
        Frame &frame = frames.back();
        for (size_t i = frame.next; i < frame.derived.size(); i++) {
            Mivo_ReleaseData(frame.derived[i]);
        }
        Mivo_ReleaseData(frame.classPtr);
        frames.pop_back();
    };
    pushFrame(classPtr);
    while (!frames.empty()) {
        Frame &frame = frames.back();
        if (frame.next < frame.derived.size()) {
            MivoClass *derivedPtr = frame.derived[frame.next++];
            bool wanted = IsKnownClass(infoPtr, derivedPtr) && !(derivedPtr->flags & MIVO_CLASS_IS_DELETED);
            if (wanted) {
                pushFrame(derivedPtr);
            }
            Mivo_ReleaseData(derivedPtr);
            continue;
        }
        MivoClass *currentPtr = frame.classPtr;
        if (DeleteClassObjects(interp, currentPtr) != RUX_OK) {
            // Each level that was deleting a derived class names it.
            for (size_t i = frames.size(); i-- > 1;) {
                AddDeletingClassLine(interp, frames[i].classPtr);
            }
            while (!frames.empty()) {
                popFrame();
            }
            return RUX_ERROR;
        }
        DeleteClassNamespace(currentPtr);
        popFrame();
    }
    return RUX_OK;
}

int Mivo_HandleClass(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    Rux_ResetResult(interp);
    if (objc < 4) {
        return RUX_OK;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->nameClasses, reinterpret_cast<const char *>(objv[2]));
    if (hPtr == nullptr) {
        Rux_AppendResult(interp, "no such class: \"", Rux_GetString(objv[1]), "\"", nullptr);
        return RUX_ERROR;
    }
    auto *classPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    const char *token = Rux_GetString(objv[3]);
    if (std::strcmp(token, "::") == 0 && objc > 4) {
        Rux_AppendResult(interp, "syntax \"class :: proc\" is an anachronism\n",
                         "Mivo no longer supports this syntax.\n",
                         "Instead, remove the spaces from your procedure invocations:\n", "  ",
                         Rux_GetString(objv[1]), "::", Rux_GetString(objv[4]), " ?args?", nullptr);
        return RUX_ERROR;
    }
    Rux_Obj *namePtr;
    if (const char *start = std::strstr(token, "#auto")) {
        std::string prefix(token, static_cast<size_t>(start - token));
        std::string suffix = start + 5;
        std::string candidate;
        Rux_CommandInfo info;
        do {
            char generated[256];
            snprintf(generated, sizeof generated, "%.200s%d", Rux_GetString(classPtr->namePtr),
                     classPtr->unique++);
            generated[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(generated[0])));
            candidate = prefix + generated + suffix;
        } while (Rux_GetCommandInfo(interp, candidate.c_str(), &info));
        namePtr = Rux_NewStringObj(candidate.data(), static_cast<int>(candidate.size()));
    } else {
        namePtr = objv[3];
    }
    Rux_IncrRefCount(namePtr);
    int result = CreateObjectForHandle(interp, classPtr, namePtr, objc - 4, objv + 4);
    Rux_DecrRefCount(namePtr);
    return result;
}

// ---------------------------------------------------------- member records

int Mivo_CreateVariable(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, const char *init,
                        const char *config, MivoVariable **variablePtrPtr) {
    int isNew = 0;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&classPtr->variables, reinterpret_cast<const char *>(namePtr),
                                              &isNew);
    if (!isNew) {
        Rux_AppendResult(interp, "variable name \"", Rux_GetString(namePtr), "\" already defined in class \"",
                         Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    MivoMemberCode *codePtr = nullptr;
    if (config != nullptr) {
        if (MivoCreateMemberCode(interp, classPtr, nullptr, config, &codePtr, nullptr, 0) != RUX_OK) {
            Rux_DeleteHashEntry(hPtr);
            return RUX_ERROR;
        }
        Mivo_PreserveData(codePtr);
        Mivo_EventuallyFree(codePtr, Mivo_DeleteMemberCode);
    }
    auto *variablePtr = reinterpret_cast<MivoVariable *>(Rux_Alloc(sizeof(MivoVariable)));
    std::memset(variablePtr, 0, sizeof(MivoVariable));
    variablePtr->classPtr = classPtr;
    variablePtr->infoPtr = classPtr->infoPtr;
    variablePtr->protection = Mivo_Protection(interp, 0);
    if (variablePtr->protection == MIVO_DEFAULT_PROTECT) {
        variablePtr->protection = MIVO_PROTECTED;
    }
    variablePtr->namePtr = namePtr;
    Rux_IncrRefCount(namePtr);
    variablePtr->codePtr = codePtr;
    variablePtr->fullNamePtr =
        NewHeldString(std::string(Rux_GetString(classPtr->fullNamePtr)) + "::" + Rux_GetString(namePtr));
    if (init != nullptr) {
        variablePtr->init = NewHeldString(init);
    }
    Rux_SetHashValue(hPtr, variablePtr);
    Mivo_PreserveData(variablePtr);
    Mivo_EventuallyFree(variablePtr, Mivo_DeleteVariable);
    *variablePtrPtr = variablePtr;
    return RUX_OK;
}

int Mivo_CreateOption(Rux_Interp *interp, MivoClass *classPtr, MivoOption *optionPtr) {
    int isNew = 0;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&classPtr->options,
                                              reinterpret_cast<const char *>(optionPtr->namePtr), &isNew);
    if (!isNew) {
        Rux_AppendResult(interp, "option name \"", Rux_GetString(optionPtr->namePtr),
                         "\" already defined in class \"", Rux_GetString(classPtr->fullNamePtr), "\"",
                         nullptr);
        return RUX_ERROR;
    }
    classPtr->numOptions++;
    optionPtr->classPtr = classPtr;
    optionPtr->codePtr = nullptr;
    optionPtr->fullNamePtr = NewHeldString(std::string(Rux_GetString(classPtr->fullNamePtr)) + "::" +
                                           Rux_GetString(optionPtr->namePtr));
    Rux_SetHashValue(hPtr, optionPtr);
    Mivo_PreserveData(optionPtr);
    Mivo_EventuallyFree(optionPtr, MivoDeleteOption);
    return RUX_OK;
}

int Mivo_CreateMethodVariable(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                              Rux_Obj *defaultPtr, Rux_Obj *callbackPtr, MivoMethodVariable **recordPtrPtr) {
    int isNew = 0;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&classPtr->methodVariables,
                                              reinterpret_cast<const char *>(namePtr), &isNew);
    if (!isNew) {
        Rux_AppendResult(interp, "methdovariable name \"", Rux_GetString(namePtr),
                         "\" already defined in class \"", Rux_GetString(classPtr->fullNamePtr), "\"",
                         nullptr);
        return RUX_ERROR;
    }
    auto *recordPtr = reinterpret_cast<MivoMethodVariable *>(Rux_Alloc(sizeof(MivoMethodVariable)));
    std::memset(recordPtr, 0, sizeof(MivoMethodVariable));
    recordPtr->classPtr = classPtr;
    recordPtr->protection = Mivo_Protection(interp, 0);
    if (recordPtr->protection == MIVO_DEFAULT_PROTECT) {
        recordPtr->protection = MIVO_PROTECTED;
    }
    recordPtr->namePtr = namePtr;
    Rux_IncrRefCount(namePtr);
    recordPtr->fullNamePtr =
        NewHeldString(std::string(Rux_GetString(classPtr->fullNamePtr)) + "::" + Rux_GetString(namePtr));
    if (defaultPtr != nullptr) {
        recordPtr->defaultValuePtr = defaultPtr;
        Rux_IncrRefCount(defaultPtr);
    }
    if (callbackPtr != nullptr) {
        recordPtr->callbackPtr = callbackPtr;
        Rux_IncrRefCount(callbackPtr);
    }
    Rux_SetHashValue(hPtr, recordPtr);
    *recordPtrPtr = recordPtr;
    return RUX_OK;
}

const char *Mivo_GetCommonVar(Rux_Interp *interp, const char *name, MivoClass *classPtr) {
    const char *simple = name;
    for (const char *p = name; *p != '\0'; p++) {
        if (p[0] == ':' && p[1] == ':') {
            simple = p + 2;
        }
    }
    Rux_Obj *keyPtr = Rux_NewStringObj(simple, -1);
    Rux_IncrRefCount(keyPtr);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->variables, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *variablePtr = static_cast<MivoVariable *>(Rux_GetHashValue(hPtr));
    std::string varName;
    if (variablePtr->protection != MIVO_PUBLIC) {
        varName = kVariablesNs;
    }
    varName += name;
    return Rux_GetVar2(interp, varName.c_str(), nullptr, 0);
}

void Mivo_InitHierIter(Mivo_HierIter *iter, MivoClass *classPtr) {
    Mivo_InitStack(&iter->stack);
    Mivo_PushStack(classPtr, &iter->stack);
    iter->current = classPtr;
}

MivoClass *Mivo_AdvanceHierIter(Mivo_HierIter *iter) {
    iter->current = static_cast<MivoClass *>(Mivo_PopStack(&iter->stack));
    if (iter->current != nullptr) {
        for (Mivo_ListElem *elemPtr = iter->current->bases.tail; elemPtr != nullptr; elemPtr = elemPtr->prev) {
            Mivo_PushStack(elemPtr->value, &iter->stack);
        }
    }
    return iter->current;
}

void Mivo_DeleteHierIter(Mivo_HierIter *iter) {
    Mivo_DeleteStack(&iter->stack);
    iter->current = nullptr;
}

void Mivo_DeleteVariable(void *clientData) {
    auto *variablePtr = static_cast<MivoVariable *>(clientData);
    MivoClass *classPtr = variablePtr->classPtr;
    if (IsKnownClass(variablePtr->infoPtr, classPtr) && !(classPtr->flags & MIVO_CLASS_FREED)) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->variables,
                                                reinterpret_cast<const char *>(variablePtr->namePtr));
        if (hPtr != nullptr && Rux_GetHashValue(hPtr) == variablePtr) {
            Rux_DeleteHashEntry(hPtr);
        }
    }
    if (variablePtr->codePtr != nullptr) {
        Mivo_ReleaseData(variablePtr->codePtr);
    }
    ReleaseIfSet(variablePtr->namePtr);
    ReleaseIfSet(variablePtr->fullNamePtr);
    ReleaseIfSet(variablePtr->init);
    ReleaseIfSet(variablePtr->arrayInitPtr);
    Rux_Free(reinterpret_cast<char *>(variablePtr));
}

void MivoDeleteOption(void *clientData) {
    auto *optionPtr = static_cast<MivoOption *>(clientData);
    Rux_Obj *values[] = {optionPtr->namePtr,          optionPtr->fullNamePtr,
                         optionPtr->resourceNamePtr,  optionPtr->classNamePtr,
                         optionPtr->defaultValuePtr,  optionPtr->cgetMethodPtr,
                         optionPtr->cgetMethodVarPtr, optionPtr->configureMethodPtr,
                         optionPtr->configureMethodVarPtr, optionPtr->validateMethodPtr,
                         optionPtr->validateMethodVarPtr};
    for (Rux_Obj *objPtr : values) {
        ReleaseIfSet(objPtr);
    }
    Mivo_ReleaseData(optionPtr->codePtr);
    Mivo_ReleaseData(optionPtr->delegatedOptionPtr);
    Rux_Free(reinterpret_cast<char *>(optionPtr));
}

void MivoDeleteComponent(MivoComponent *componentPtr) {
    ReleaseIfSet(componentPtr->namePtr);
    ReleaseValuesAndDelete(&componentPtr->keptOptions);
    Rux_Free(reinterpret_cast<char *>(componentPtr));
}

void MivoDeleteDelegatedOption(void *clientData) {
    auto *recordPtr = static_cast<MivoDelegatedOption *>(clientData);
    ReleaseIfSet(recordPtr->namePtr);
    ReleaseIfSet(recordPtr->resourceNamePtr);
    ReleaseIfSet(recordPtr->classNamePtr);
    ReleaseIfSet(recordPtr->asPtr);
    ReleaseValuesAndDelete(&recordPtr->exceptions);
    Rux_Free(reinterpret_cast<char *>(recordPtr));
}

void MivoDeleteDelegatedFunction(MivoDelegatedFunction *recordPtr) {
    ReleaseIfSet(recordPtr->namePtr);
    ReleaseIfSet(recordPtr->asPtr);
    ReleaseIfSet(recordPtr->usingPtr);
    ReleaseValuesAndDelete(&recordPtr->exceptions);
    Rux_Free(reinterpret_cast<char *>(recordPtr));
}

} // extern "C"
