// mivoObject.cpp - objects of the extension's classes: their records, their
// creation with variables and constructors, their destruction with the
// destructor chain, the guards of the special variables, the usage report,
// and the dispatch of method calls onto the core object.
//
// An object is a core object of its class's core class; its record hangs on
// it as metadata and lives through preserve/release, so that a method that
// deletes its own object finds the record still there when it returns.
#include "mivoInt.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Creates, serves and destroys the records behind the extension's objects. MivoCreateObject fills
// a record, makes the core object, runs the constructors and then installs the delegations; a
// failure on the way unwinds through Cleanup or Abandon. Destruction starts from
// Mivo_DeleteObject, from the command's delete callback or from its trace, and these meet in
// Mivo_DestructObject, where flag bits stop a second run. Method calls pass from MivoObjectCmd
// through queued callbacks, while MivoMapMethodName resolves names and checks access. The tables
// in MivoObjectInfo are shared by all of this, and presence in them is the test for an object
// still in use.
constexpr const char *kVariablesNs = "::mivo::internal::variables";

// Object flags.
constexpr int kDeleteRequested = 0x1;
// Set on entry to Mivo_DestructObject, so that the delete trace, the delete callback and an
// explicit deletion run the destructor chain once between them. Only a failed Mivo_DeleteObject
// clears it again.
constexpr int kDestructStarted = 0x2;
constexpr int kCommandDestroyed = 0x4;
constexpr int kCommandDeleting = 0x8;
constexpr int kTraceDestructed = 0x10;
// Contains the kForgetCoreObject bit. After a failed destructor, ObjectRenamedTrace therefore
// clears oPtr, and Mivo_DestructObject then returns before running the chain when the command
// itself goes away.
constexpr int kDestructorFailed = 0x20 | 0x40;
constexpr int kForgetCoreObject = 0x20;
constexpr int kVarsNsPending = 0x80;

constexpr int kTypeLike = MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR;
constexpr int kSpecialVars = 0x7a0;

void MivoFreeObject(void *clientData);
void MivoDestroyObject(Rux_ClientData clientData);
void ObjectRenamedTrace(Rux_ClientData clientData, Rux_Interp *interp, const char *oldName,
                        const char *newName, int flags);

// The key is the record's address, so the answer depends on the table and not on the record's
// contents. Traces and name mapping use it to notice an object that has already been unregistered.
bool IsRegistered(MivoObjectInfo *infoPtr, MivoObject *objectPtr) {
    return Rux_FindHashEntry(&infoPtr->objects, reinterpret_cast<const char *>(objectPtr)) != nullptr;
}

// The objectCmds entry is found through accessCmd, so this has to run before accessCmd is cleared.
// If the token is already gone, that entry stays behind and MivoFreeObject has to look for it by
// value.
void Unregister(MivoObject *objectPtr) {
    MivoObjectInfo *infoPtr = objectPtr->infoPtr;
    if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->objects, reinterpret_cast<const char *>(objectPtr))) {
        Rux_DeleteHashEntry(hPtr);
    }
    if (objectPtr->accessCmd != nullptr) {
        if (Rux_HashEntry *hPtr =
                Rux_FindHashEntry(&infoPtr->objectCmds, reinterpret_cast<const char *>(objectPtr->accessCmd))) {
            Rux_DeleteHashEntry(hPtr);
        }
    }
}

// Needs accessCmd to be set. MivoCreateObject calls it before the constructors and again at the
// end; the second call finds the same keys and stores the same values, or puts the entries back if
// they were removed meanwhile.
void Register(MivoObject *objectPtr) {
    MivoObjectInfo *infoPtr = objectPtr->infoPtr;
    int isNew = 0;
    Rux_HashEntry *hPtr =
        Rux_CreateHashEntry(&infoPtr->objectCmds, reinterpret_cast<const char *>(objectPtr->accessCmd), &isNew);
    Rux_SetHashValue(hPtr, objectPtr);
    hPtr = Rux_CreateHashEntry(&infoPtr->objects, reinterpret_cast<const char *>(objectPtr), &isNew);
    Rux_SetHashValue(hPtr, objectPtr);
}

Rux_HashTable *NewNameTable() {
    auto *tablePtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
    Rux_InitObjHashTable(tablePtr);
    return tablePtr;
}

// Takes the address of the field so that it can be nulled after the table is freed. A null table
// is skipped, which lets both Cleanup and MivoFreeObject call it for constructedClasses. For
// destructedClasses the null also has a meaning: no destructor chain is running.
void FreeNameTable(Rux_HashTable **tablePtrPtr) {
    if (*tablePtrPtr != nullptr) {
        Rux_DeleteHashTable(*tablePtrPtr);
        Rux_Free(reinterpret_cast<char *>(*tablePtrPtr));
        *tablePtrPtr = nullptr;
    }
}

bool HasName(Rux_HashTable *tablePtr, Rux_Obj *namePtr) {
    return tablePtr != nullptr && Rux_FindHashEntry(tablePtr, reinterpret_cast<const char *>(namePtr)) != nullptr;
}

// Each class of the hierarchy has its own namespace below the object's, so equal variable names in
// two classes do not collide. Object foo and class ::Base give
// ::mivo::internal::variables::foo::Base.
std::string VarsNamespace(MivoObject *objectPtr, MivoClass *classPtr) {
    return std::string(Rux_GetString(objectPtr->varsNsNamePtr)) + Rux_GetString(classPtr->fullNamePtr);
}

// Asks the core for the name at each call, so the answer follows a rename of the command. It is
// empty once accessCmd has been cleared, which DropForwarding uses as its sign that there is
// nothing left to change.
std::string CommandFullName(Rux_Interp *interp, MivoObject *objectPtr) {
    if (objectPtr->accessCmd == nullptr) {
        return "";
    }
    Rux_Obj *namePtr = Rux_NewObj();
    Rux_IncrRefCount(namePtr);
    Rux_GetCommandFullName(interp, objectPtr->accessCmd, namePtr);
    std::string name = Rux_GetString(namePtr);
    Rux_DecrRefCount(namePtr);
    return name;
}

// Guards and supplies the special variables. A write is refused by returning a message, which the
// core reports as the error; a read first computes the current value and stores it in the
// variable, so that the reader sees a fresh one. This is why a renamed object still reads its
// right name from "this".
char *MivoTraceThisVar(Rux_ClientData clientData, Rux_Interp *interp, const char *name1, const char *,
                       int flags) {
    auto *objectPtr = static_cast<MivoObject *>(clientData);
    if (flags & RUX_VTRACE_WRITE) {
        static const char *const kFixed[][2] = {
            {"this", "variable \"this\" cannot be modified"},
            {"type", "variable \"type\" cannot be modified"},
            {"self", "variable \"self\" cannot be modified"},
            {"selfns", "variable \"selfns\" cannot be modified"},
        };
        for (const auto &row : kFixed) {
            if (std::strcmp(name1, row[0]) == 0) {
                return const_cast<char *>(row[1]);
            }
        }
        // Unlike the four fixed names, "win" can be written in a class that has MIVO_ECLASS set.
        if (std::strcmp(name1, "win") == 0 && !(objectPtr->classPtr->flags & MIVO_ECLASS)) {
            return const_cast<char *>("variable \"win\" cannot be modified");
        }
        return nullptr;
    }
    if (!(flags & RUX_VTRACE_READ)) {
        return nullptr;
    }
    std::string value;
    MivoClass *classPtr = objectPtr->classPtr;
    if (std::strcmp(name1, "this") == 0) {
        value = CommandFullName(interp, objectPtr);
    } else if (std::strcmp(name1, "type") == 0) {
        value = Rux_GetCurrentNamespace(interp)->fullName;
    } else if (std::strcmp(name1, "self") == 0) {
        const char *hull = nullptr;
        // For a widget or adaptor, "self" is the value of mivo_hull once that is set and the
        // object's given name until then. Other classes get the full name of the command.
        if (classPtr->flags & (MIVO_WIDGET | MIVO_WIDGETADAPTOR)) {
            hull = Rux_GetVar2(interp, "mivo_hull", nullptr, 0);
        }
        value = hull != nullptr && *hull != '\0'
                    ? hull
                    : (classPtr->flags & (MIVO_WIDGET | MIVO_WIDGETADAPTOR) ? Rux_GetString(objectPtr->namePtr)
                                                                            : CommandFullName(interp, objectPtr));
    } else if (std::strcmp(name1, "selfns") == 0) {
        value = VarsNamespace(objectPtr, classPtr);
    } else if (std::strcmp(name1, "win") == 0) {
        const char *full = Rux_GetString(objectPtr->fullNamePtr);
        // The leading colons are cut off because a window path does not carry them: "::.top.f" is
        // read as ".top.f".
        value = std::strncmp(full, "::", 2) == 0 ? full + 2 : full;
    } else if (classPtr->flags & MIVO_WIDGET) {
        // Any other special variable of a widget reads as the last part of the command's name, so
        // "::.top" gives ".top". In other classes the value stays empty.
        std::string full = CommandFullName(interp, objectPtr);
        size_t colon = full.rfind("::");
        value = colon == std::string::npos ? full : full.substr(colon + 2);
    }
    Rux_SetVar2(interp, name1, nullptr, value.c_str(), 0);
    return nullptr;
}

char *MivoTraceOptionVar(Rux_ClientData, Rux_Interp *, const char *, const char *, int) { return nullptr; }

// The hull is set once.  Whether that has happened is kept in the class's
// record of the variable, which the script library clears through
// checksetmivohull just before the one write it makes for an object.
char *MivoTraceMivoHullVar(Rux_ClientData clientData, Rux_Interp *, const char *, const char *, int flags) {
    auto *objectPtr = static_cast<MivoObject *>(clientData);
    // Once the object has left the tables, its accesses are let through without consulting the
    // class's record of the hull.
    if (!IsRegistered(objectPtr->infoPtr, objectPtr)) {
        return nullptr;
    }
    MivoVariable *variablePtr = MivoHullVariable(objectPtr->classPtr);
    if (variablePtr == nullptr) {
        return const_cast<char *>("INTERNAL ERROR cannot find mivo_hull variable in class definition!!");
    }
    if (flags & RUX_VTRACE_WRITE) {
        if (variablePtr->initted) {
            return const_cast<char *>("The mivo_hull component cannot be redefined");
        }
        variablePtr->initted = 1;
    }
    return nullptr;
}

// For failures after InitClassVariables has pushed its frame: it pops that frame and removes the
// object's whole variables namespace, including what earlier classes put there. It must not be
// used before the push. Cleanup looks for the same namespace afterwards and copes with not finding
// it.
int InitFailure(Rux_Interp *interp, MivoObject *objectPtr) {
    Mivo_PopCallFrame(interp);
    if (Rux_Namespace *nsPtr = Rux_FindNamespace(interp, Rux_GetString(objectPtr->varsNsNamePtr), nullptr, 0)) {
        Rux_DeleteNamespace(nsPtr);
    }
    return RUX_ERROR;
}

Rux_Namespace *FindOrCreateNamespace(Rux_Interp *interp, const std::string &name) {
    Rux_Namespace *nsPtr = Rux_FindNamespace(interp, name.c_str(), nullptr, 0);
    return nsPtr != nullptr ? nsPtr : Rux_CreateNamespace(interp, name.c_str(), nullptr, nullptr);
}

// Creates the variables of one class in that class's own namespace for the object. The pushed
// frame makes the plain names used below resolve there. Each variable takes one of several paths:
// the options array, a common variable, a special variable, the hull, or an ordinary variable with
// its initial value. The exits after the push pop the frame, either at the end or through
// InitFailure.
int InitClassVariables(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, bool *optionsDone) {
    Rux_Namespace *nsPtr = FindOrCreateNamespace(interp, VarsNamespace(objectPtr, classPtr));
    if (nsPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, nsPtr, 0);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->variables, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *variablePtr = static_cast<MivoVariable *>(Rux_GetHashValue(hPtr));
        const char *name = Rux_GetString(variablePtr->namePtr);
        // The options array is made once per object, by the first class that declares it. When
        // *optionsDone is already set, a further declaration is handled as an ordinary variable
        // below.
        if ((variablePtr->flags & MIVO_OPTIONS_VAR) && !*optionsDone) {
            *optionsDone = true;
            Rux_Namespace *optionsNs = FindOrCreateNamespace(interp, Rux_GetString(objectPtr->varsNsNamePtr));
            // The options array belongs directly to the object's namespace and not to the class's,
            // so the frame is pointed there for these calls. It is pointed back before the loop
            // goes on; otherwise the remaining variables of the class would be created in the
            // wrong namespace.
            Mivo_SetCallFrameNamespace(interp, optionsNs);
            Rux_SetVar2(interp, name, "", "", RUX_NAMESPACE_ONLY);
            Rux_TraceVar2(interp, name, nullptr, RUX_VTRACE_READ | RUX_VTRACE_WRITE, MivoTraceOptionVar,
                          objectPtr);
            Mivo_SetCallFrameNamespace(interp, nsPtr);
            continue;
        }
        if (variablePtr->flags & MIVO_COMPONENT_VAR) {
            Rux_HashEntry *compPtr = Rux_FindHashEntry(&variablePtr->classPtr->components,
                                                       reinterpret_cast<const char *>(variablePtr->namePtr));
            if (compPtr == nullptr) {
                Rux_AppendResult(interp, "cannot find component \"", name, "\" in class \"",
                                 Rux_GetString(variablePtr->classPtr->namePtr), nullptr);
                return InitFailure(interp, objectPtr);
            }
            int isNew = 0;
            Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&objectPtr->components,
                                                          reinterpret_cast<const char *>(variablePtr->namePtr), &isNew);
            // The first class to bring a component of this name keeps the entry. As the hierarchy
            // is walked from the most specific class, a derived class's component hides one of the
            // same name in a base.
            if (isNew) {
                Rux_SetHashValue(entryPtr, Rux_GetHashValue(compPtr));
            }
        }
        // The class's resolve table must already know each of its variables by full name when an
        // object is made. A missing entry means broken class data, so it ends in a panic and not
        // in a script error.
        if (Rux_FindHashEntry(&variablePtr->classPtr->resolveVars, Rux_GetString(variablePtr->fullNamePtr)) ==
            nullptr) {
            Rux_Panic("before Mivo_RegisterObjectVariable hPtr2 == NULL!\n");
        }
        int isNew = 0;
        // A common variable already exists in the class, so the object only records a pointer to
        // it and takes no hold. MivoFreeObject skips MIVO_COMMON entries for the same reason;
        // releasing them there would drop holds that the object never took.
        if (variablePtr->flags & MIVO_COMMON) {
            Rux_HashEntry *commonPtr =
                Rux_FindHashEntry(&classPtr->classCommons, reinterpret_cast<const char *>(variablePtr));
            if (commonPtr == nullptr) {
                return InitFailure(interp, objectPtr);
            }
            Rux_HashEntry *entryPtr =
                Rux_CreateHashEntry(&objectPtr->instanceVars, reinterpret_cast<const char *>(variablePtr), &isNew);
            Rux_SetHashValue(entryPtr, Rux_GetHashValue(commonPtr));
            continue;
        }
        Rux_Var *varPtr = Rux_NewNamespaceVar(interp, nsPtr, name);
        Rux_HashEntry *entryPtr =
            Rux_CreateHashEntry(&objectPtr->instanceVars, reinterpret_cast<const char *>(variablePtr), &isNew);
        // The hold that Rux_NewNamespaceVar took for its caller passes to the instanceVars entry.
        // When the entry existed, its old hold is dropped only now, after the new one was taken,
        // so the count does not reach zero even if both are the same variable.
        if (!isNew) {
            RuxLetGoVar(static_cast<Rux_Var *>(Rux_GetHashValue(entryPtr)));
        }
        Rux_SetHashValue(entryPtr, varPtr);
        // The trace's client data marks it as the extension's; nothing reads it.
        Rux_TraceVar2(interp, name, nullptr, RUX_VTRACE_UNSET, MivoTraceUnsetVar, variablePtr);
        if (variablePtr->flags & kSpecialVars) {
            // The value is set before the trace is added. In the other order MivoTraceThisVar
            // would refuse this write for names such as "this" or "type", and the object could not
            // be created.
            if (Rux_SetVar2(interp, name, nullptr, "", 0) == nullptr) {
                Rux_ResetResult(interp);
                Rux_AppendResult(interp, "INTERNAL ERROR cannot set", " variable \"", nsPtr->fullName, "::", name,
                                 "\"\n", nullptr);
                return InitFailure(interp, objectPtr);
            }
            Rux_TraceVar2(interp, name, nullptr, RUX_VTRACE_READ | RUX_VTRACE_WRITE, MivoTraceThisVar, objectPtr);
        } else if (variablePtr->flags & MIVO_HULL_VAR) {
            Rux_TraceVar2(interp, name, nullptr, RUX_VTRACE_READ | RUX_VTRACE_WRITE, MivoTraceMivoHullVar, objectPtr);
        } else {
            if (variablePtr->init != nullptr) {
                Rux_SetVar2(interp, name, nullptr, Rux_GetString(variablePtr->init), RUX_NAMESPACE_ONLY);
            }
            if (variablePtr->arrayInitPtr != nullptr) {
                int count = 0;
                Rux_Obj **elements = nullptr;
                std::string arrayName = std::string(nsPtr->fullName) + "::" + name;
                if (Rux_ListObjGetElements(nullptr, variablePtr->arrayInitPtr, &count, &elements) == RUX_OK) {
                    // The list holds keys and values in turn, and a last key without a value is
                    // ignored: five elements set two array entries. A value that does not parse as
                    // a list sets nothing and raises no error here.
                    for (int i = 0; i + 1 < count; i += 2) {
                        if (Rux_SetVar2(interp, arrayName.c_str(), Rux_GetString(elements[i]),
                                        Rux_GetString(elements[i + 1]), 0) == nullptr) {
                            Rux_ResetResult(interp);
                            Rux_AppendResult(interp, "cannot initialize variable \"", name, "\"", nullptr);
                            return InitFailure(interp, objectPtr);
                        }
                    }
                }
            }
        }
    }
    Mivo_PopCallFrame(interp);
    return RUX_OK;
}

int MivoInitObjectVariables(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr) {
    Rux_ResetResult(interp);
    // Lives outside the loop because it spans the classes: whichever class first brings the
    // options array marks it as done for the rest of the hierarchy.
    bool optionsDone = false;
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    int result = RUX_OK;
    // A class reached along two paths gets its variables once.
    Rux_HashTable visited;
    Rux_InitHashTable(&visited, RUX_ONE_WORD_KEYS);
    for (MivoClass *hPtr = Mivo_AdvanceHierIter(&iter); hPtr != nullptr; hPtr = Mivo_AdvanceHierIter(&iter)) {
        int isNew = 0;
        Rux_CreateHashEntry(&visited, reinterpret_cast<const char *>(hPtr), &isNew);
        if (!isNew) {
            continue;
        }
        result = InitClassVariables(interp, objectPtr, hPtr, &optionsDone);
        if (result != RUX_OK) {
            break;
        }
    }
    Rux_DeleteHashTable(&visited);
    Mivo_DeleteHierIter(&iter);
    return result;
}

// Every option of the hierarchy, the most specific first, with its default
// in the object's mivo_options; then the delegated options.
int MivoInitObjectOptions(Rux_Interp *interp, MivoObject *objectPtr) {
    std::string arrayName = std::string(Rux_GetString(objectPtr->varsNsNamePtr)) + "::mivo_options";
    FindOrCreateNamespace(interp, Rux_GetString(objectPtr->varsNsNamePtr));
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, objectPtr->classPtr);
    int result = RUX_OK;
    for (MivoClass *classPtr = Mivo_AdvanceHierIter(&iter); classPtr != nullptr && result == RUX_OK;
         classPtr = Mivo_AdvanceHierIter(&iter)) {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->options, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *optionPtr = static_cast<MivoOption *>(Rux_GetHashValue(hPtr));
            int isNew = 0;
            Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&objectPtr->options,
                                                          reinterpret_cast<const char *>(optionPtr->namePtr), &isNew);
            if (!isNew) {
                // A more specific class has already supplied this option, so its record and
                // default stand. If Derived and Base both define -color, only the default from
                // Derived reaches mivo_options.
                continue;
            }
            Rux_SetHashValue(entryPtr, optionPtr);
            if (optionPtr->defaultValuePtr != nullptr &&
                Rux_SetVar2(interp, arrayName.c_str(), Rux_GetString(optionPtr->namePtr),
                            Rux_GetString(optionPtr->defaultValuePtr), 0) == nullptr) {
                result = RUX_ERROR;
                // Leaves only the inner loop. The delegated options of this class are still
                // recorded, and the outer loop then ends on the error.
                break;
            }
        }
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->delegatedOptions, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *recordPtr = static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr));
            int isNew = 0;
            Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&objectPtr->delegatedOptions,
                                                          reinterpret_cast<const char *>(recordPtr->namePtr), &isNew);
            if (isNew) {
                // Every entry of an object's table holds its record, so one
                // the object made itself goes with the object.
                Mivo_PreserveData(recordPtr);
                Rux_SetHashValue(entryPtr, recordPtr);
            }
        }
    }
    Mivo_DeleteHierIter(&iter);
    return result;
}

// Entries already present are kept, so the most specific class wins and a repeated call adds only
// what is new; widgets and adaptors go through it twice during creation. The values still belong
// to the classes, and MivoFreeObject deletes the table without freeing them.
void MivoInitObjectMethodVariables(MivoObject *objectPtr) {
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, objectPtr->classPtr);
    for (MivoClass *classPtr = Mivo_AdvanceHierIter(&iter); classPtr != nullptr;
         classPtr = Mivo_AdvanceHierIter(&iter)) {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->methodVariables, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            int isNew = 0;
            Rux_HashEntry *entryPtr =
                Rux_CreateHashEntry(&objectPtr->methodVariables, Rux_GetHashKey(&classPtr->methodVariables, hPtr), &isNew);
            if (isNew) {
                Rux_SetHashValue(entryPtr, Rux_GetHashValue(hPtr));
            }
        }
    }
    Mivo_DeleteHierIter(&iter);
}

// Deletes the object's command, keeping the interpreter's result, code and
// error information as they were.
int DeleteCommandKeepingState(Rux_Interp *interp, MivoObject *objectPtr, int result) {
    Rux_InterpState state = Mivo_SaveInterpState(interp, result);
    if (objectPtr->accessCmd != nullptr) {
        Rux_Command *cmdPtr = objectPtr->accessCmd;
        Rux_DeleteCommandFromToken(interp, cmdPtr);
        objectPtr->accessCmd = nullptr;
    }
    return Mivo_RestoreInterpState(interp, state);
}

// Ends a failed creation. MivoCreateObject takes two holds on the record, one that the command
// will own and one for the creation itself. Before a command exists both are still there, and both
// are dropped here. Once a command has been made, its deletion has used up one, so Abandon and the
// constructor's failure path take a replacement before they call this.
int Cleanup(Rux_Interp *interp, MivoObject *objectPtr, MivoObject *savedConstructing, int result) {
    // Creations can nest, since a constructor may create other objects. Putting the saved value
    // back makes the outer object the one under construction again.
    objectPtr->infoPtr->constructingObject = savedConstructing;
    FreeNameTable(&objectPtr->constructedClasses);
    // Deleted directly and not through MivoDeleteObjectVariablesNamespace, so a call still counted
    // in callRefCount does not postpone it.
    if (Rux_Namespace *nsPtr = Rux_FindNamespace(interp, Rux_GetString(objectPtr->varsNsNamePtr), nullptr, 0)) {
        Rux_DeleteNamespace(nsPtr);
    }
    Mivo_ReleaseData(objectPtr);
    // This can be the last hold, in which case MivoFreeObject runs. The record is not touched
    // after it; only the result, which was passed by value, is returned.
    Mivo_ReleaseData(objectPtr);
    return result;
}

// Ends a creation that failed after the command was made. Deleting the command gives up the
// command's hold, and the extra preserve makes up for it, so that the two releases in Cleanup
// still balance.
int Abandon(Rux_Interp *interp, MivoObject *objectPtr, MivoObject *savedConstructing, int result) {
    result = DeleteCommandKeepingState(interp, objectPtr, result);
    Mivo_PreserveData(objectPtr);
    return Cleanup(interp, objectPtr, savedConstructing, result);
}

// Runs the destructor of the class and then those of its bases, leaving out classes already named
// in destructedClasses; the bases of such a class are still visited. The first destructor to fail
// stops the walk, and the remaining ones do not run. Nothing happens once kTraceDestructed says
// that the delete trace has been through the chain.
int MivoDestructBase(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, int flags) {
    if (objectPtr->flags & kTraceDestructed) {
        return RUX_OK;
    }
    // The bases are walked with an explicit stack, most-specific first and
    // each class's bases in declared order, so deep hierarchies use no
    // machine stack.
    std::vector<MivoClass *> pending{classPtr};
    while (!pending.empty()) {
        MivoClass *current = pending.back();
        pending.pop_back();
        if (objectPtr->destructedClasses != nullptr && !HasName(objectPtr->destructedClasses, current->namePtr)) {
            if (Mivo_InvokeMethodIfExists(interp, "destructor", current, objectPtr, 0, nullptr) != RUX_OK) {
                return RUX_ERROR;
            }
        }
        std::vector<MivoClass *> bases;
        for (Mivo_ListElem *elemPtr = current->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
            bases.push_back(static_cast<MivoClass *>(elemPtr->value));
        }
        // Pushed in reverse because the stack gives back the last entry first. For bases A and B,
        // B goes in before A, so A and everything above it are handled before B.
        pending.insert(pending.end(), bases.rbegin(), bases.rend());
    }
    (void)flags;
    Rux_ResetResult(interp);
    return RUX_OK;
}

// Runs as a queued callback with the record in data[0] and the flags packed into the pointer
// data[1]. An error from an earlier step is passed on untouched. The hull window is destroyed only
// after the whole chain has succeeded, since the destructors may still use it.
int CallDestructBase(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *objectPtr = static_cast<MivoObject *>(data[0]);
    int flags = static_cast<int>(reinterpret_cast<intptr_t>(data[1]));
    if (result != RUX_OK) {
        return result;
    }
    result = MivoDestructBase(interp, objectPtr, objectPtr->classPtr, flags);
    if (result == RUX_OK && objectPtr->hullWindowPtr != nullptr) {
        Rux_Obj *words[2] = {Rux_NewStringObj("destroy", -1), objectPtr->hullWindowPtr};
        Rux_IncrRefCount(words[0]);
        // The window name gets its own reference because the destroy command runs scripts that
        // could drop the object's. The release below goes through the words array, so it matches
        // the value that was held.
        Rux_IncrRefCount(words[1]);
        result = Rux_EvalObjv(interp, 2, words, 0);
        Rux_DecrRefCount(words[0]);
        Rux_DecrRefCount(words[1]);
    }
    return result;
}

// Runs after CallDestructBase whatever its result, and hands that result on. Freeing
// destructedClasses marks the chain as finished, so a later attempt can start after a failure. The
// release pairs with the hold that Mivo_DestructObject took before queueing.
int FinalizeDeleteObject(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *objectPtr = static_cast<MivoObject *>(data[0]);
    MivoDeleteObjectVariablesNamespace(interp, objectPtr);
    if (result == RUX_OK) {
        Rux_ResetResult(interp);
    }
    FreeNameTable(&objectPtr->destructedClasses);
    Mivo_ReleaseData(objectPtr);
    return result;
}

// The delete callback of an object's command, which gives up the command's hold on the record.
// kCommandDestroyed makes a second call do nothing, as another release would drop a hold that
// belongs to someone else. Its address also serves as a mark: Mivo_IsObject recognises an object's
// command by finding this function in it.
void MivoDestroyObject(Rux_ClientData clientData) {
    auto *objectPtr = static_cast<MivoObject *>(clientData);
    if (objectPtr->flags & kCommandDestroyed) {
        return;
    }
    objectPtr->flags |= kCommandDestroyed;
    Rux_Interp *interp = objectPtr->interp;
    if (!(objectPtr->flags & kDestructStarted)) {
        Rux_InterpState state = Mivo_SaveInterpState(interp, RUX_OK);
        Mivo_DestructObject(interp, objectPtr, 0x2);
        Mivo_RestoreInterpState(interp, state);
    }
    // Unregister needs the token to find the objectCmds entry, so the field is cleared after it.
    if (objectPtr->accessCmd != nullptr) {
        Unregister(objectPtr);
        objectPtr->accessCmd = nullptr;
    }
    Mivo_ReleaseData(objectPtr);
}

void ObjectRenamedTrace(Rux_ClientData clientData, Rux_Interp *interp, const char *, const char *newName,
                        int) {
    auto *objectPtr = static_cast<MivoObject *>(clientData);
    // A real rename gives a new name and needs no work, because names are asked from the core when
    // wanted. Only a deletion goes on from here.
    if (newName != nullptr && *newName != '\0') {
        return;
    }
    if (objectPtr->flags & kTraceDestructed) {
        return;
    }
    // Tells Mivo_DeleteObject that the command is already on its way out, so that it does not
    // delete it a second time from inside a destructor or a later call.
    objectPtr->flags |= kCommandDeleting;
    if (objectPtr->flags & kForgetCoreObject) {
        objectPtr->oPtr = nullptr;
    }
    // The destructors may give up other holds on the record, and its flags are still written after
    // they return.
    Mivo_PreserveData(objectPtr);
    Rux_InterpState state = Mivo_SaveInterpState(interp, RUX_OK);
    Mivo_DestructObject(interp, objectPtr, 0x2);
    Mivo_RestoreInterpState(interp, state);
    objectPtr->flags |= kTraceDestructed;
    Mivo_ReleaseData(objectPtr);
}

void UntraceComponents(MivoObject *objectPtr);

// Runs when the last hold is gone. What the object owns is released entry by entry before the
// tables are deleted, because the loops need the tables to reach it. Values borrowed from the
// class, such as components, method variables and most options, are left alone.
void MivoFreeObject(void *clientData) {
    auto *objectPtr = static_cast<MivoObject *>(clientData);
    // Comes first because the component traces carry this record as their client data; one that
    // fired after the memory was freed would read it.
    UntraceComponents(objectPtr);
    Mivo_ReleaseData(objectPtr->classPtr);
    FreeNameTable(&objectPtr->constructedClasses);
    FreeNameTable(&objectPtr->destructedClasses);
    MivoDeleteObjectsDictInfo(objectPtr->interp, objectPtr);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&objectPtr->contextCache, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        Rux_Free(static_cast<char *>(Rux_GetHashValue(hPtr)));
    }
    Rux_DeleteHashTable(&objectPtr->contextCache);
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&objectPtr->instanceVars, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *variablePtr = reinterpret_cast<MivoVariable *>(Rux_GetHashKey(&objectPtr->instanceVars, hPtr));
        // Drops the hold that InitClassVariables placed in the entry. Common variables were
        // entered without one.
        if (!(variablePtr->flags & MIVO_COMMON)) {
            auto *varPtr = static_cast<Rux_Var *>(Rux_GetHashValue(hPtr));
            RuxLetGoVar(varPtr);
            RuxCleanupVar(varPtr, nullptr);
        }
    }
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&objectPtr->options, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *optionPtr = static_cast<MivoOption *>(Rux_GetHashValue(hPtr));
        // An option without a class was made for this object alone and is released with it. The
        // others belong to their class.
        if (optionPtr->classPtr == nullptr) {
            Mivo_ReleaseData(optionPtr);
        }
    }
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&objectPtr->delegatedOptions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        Mivo_ReleaseData(Rux_GetHashValue(hPtr));
    }
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&objectPtr->delegatedFunctions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        MivoDeleteDelegatedFunction(static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr)));
    }
    Rux_HashTable *tables[] = {&objectPtr->instanceVars, &objectPtr->options, &objectPtr->components,
                               &objectPtr->methodVariables, &objectPtr->delegatedOptions,
                               &objectPtr->delegatedFunctions};
    for (Rux_HashTable *tablePtr : tables) {
        Rux_DeleteHashTable(tablePtr);
    }
    MivoObjectInfo *infoPtr = objectPtr->infoPtr;
    // A command deleted after its token was cleared (a class tearing down
    // its objects) left the registration behind.
    if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->objects, reinterpret_cast<const char *>(objectPtr))) {
        Rux_DeleteHashEntry(hPtr);
        for (Rux_HashEntry *cmdPtr = Rux_FirstHashEntry(&infoPtr->objectCmds, &search); cmdPtr != nullptr;
             cmdPtr = Rux_NextHashEntry(&search)) {
            // The command token is no longer known here, so the entry is found by its value, with
            // a walk over the whole table.
            if (Rux_GetHashValue(cmdPtr) == objectPtr) {
                Rux_DeleteHashEntry(cmdPtr);
                break;
            }
        }
    }
    // instanceNames leads from the record to its generated name, and that name is the key in
    // instances. The name's reference is dropped last because the lookup in instances still needs
    // it.
    if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->instanceNames, reinterpret_cast<const char *>(objectPtr))) {
        auto *instancePtr = static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr));
        Rux_DeleteHashEntry(hPtr);
        if (Rux_HashEntry *namePtr = Rux_FindHashEntry(&infoPtr->instances, reinterpret_cast<const char *>(instancePtr))) {
            Rux_DeleteHashEntry(namePtr);
        }
        Rux_DecrRefCount(instancePtr);
    }
    if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->objectNames, reinterpret_cast<const char *>(objectPtr->namePtr))) {
        // A newer object may have taken the same name while this record was still held. The entry
        // is removed only if it still points to this record; otherwise the new object would lose
        // its registration.
        if (Rux_GetHashValue(hPtr) == objectPtr) {
            Rux_DeleteHashEntry(hPtr);
        }
    }
    Rux_Obj *values[] = {objectPtr->namePtr, objectPtr->fullNamePtr, objectPtr->tempNamePtr,
                         objectPtr->hullWindowPtr, objectPtr->varsNsNamePtr};
    for (Rux_Obj *valuePtr : values) {
        if (valuePtr != nullptr) {
            Rux_DecrRefCount(valuePtr);
        }
    }
    if (objectPtr->resolvePtr != nullptr) {
        Rux_Free(reinterpret_cast<char *>(objectPtr->resolvePtr->clientData));
        Rux_Free(reinterpret_cast<char *>(objectPtr->resolvePtr));
    }
    Rux_Free(reinterpret_cast<char *>(objectPtr));
}

// Returns the value with one reference that already belongs to the caller. MivoFreeObject drops it
// for the names stored in the record.
Rux_Obj *HeldValue(const std::string &text) {
    Rux_Obj *valuePtr = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
    Rux_IncrRefCount(valuePtr);
    return valuePtr;
}

// The namespace that holds the object's variable name1 as the class sees
// it; *knownPtr tells whether the class knows the name (mivo_options is
// always known).
Rux_Namespace *InstanceVarNamespace(Rux_Interp *interp, const char *name1, MivoObject *objectPtr,
                                    MivoClass *classPtr, bool *knownPtr) {
    // A null class means the object's own class. The resolve table is keyed by the name as
    // written, so which variable is meant depends on the class that asks.
    MivoClass *lookupClass = classPtr != nullptr ? classPtr : objectPtr->classPtr;
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&lookupClass->resolveVars, name1);
    MivoVariable *variablePtr =
        hPtr == nullptr ? nullptr : static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr))->variablePtr;
    std::string nsName;
    const bool options = std::strcmp(name1, "mivo_options") == 0 && (classPtr == nullptr || !(classPtr->flags & MIVO_CLASS));
    *knownPtr = options || variablePtr != nullptr;
    if (options) {
        nsName = Rux_GetString(objectPtr->varsNsNamePtr);
    } else if (variablePtr != nullptr && (variablePtr->flags & MIVO_COMMON)) {
        // A common variable is stored with its class and not with the object, and its protection
        // decides the prefix. A non-public one of class ::Foo is found in
        // ::mivo::internal::variables::Foo.
        nsName = variablePtr->protection == MIVO_PUBLIC ? "" : kVariablesNs;
        nsName += Rux_GetString(variablePtr->classPtr->fullNamePtr);
    } else {
        // Also reached for names the class does not know. The caller then gets a namespace to look
        // in, with *knownPtr false; MivoSetInstanceVar refuses such a name, while
        // MivoGetInstanceVar goes on and lets the core report it.
        nsName = VarsNamespace(objectPtr, lookupClass);
    }
    return Rux_FindNamespace(interp, nsName.c_str(), nullptr, 0);
}

MivoObject *ObjectOfCoreObject(MivoObjectInfo *infoPtr, Rux_Object oPtr) {
    return oPtr == nullptr ? nullptr
                           : static_cast<MivoObject *>(Rux_ObjectGetMetadata(oPtr, infoPtr->objectMetaType));
}

// ------------------------------------------------------------- dispatch

int CallPublicObjectCmd(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *words = static_cast<Rux_Obj *>(data[2]);
    int objc = 0;
    Rux_Obj *const *objv = MivoWordsOf(words, &objc);
    int result = Mivo_PublicObjectCmd(data[0], interp, static_cast<Rux_Class>(data[1]), objc, objv);
    return result;
}

// Queued before CallPublicObjectCmd and therefore run after it, so the word list outlives the
// call. It passes the call's result through unchanged.
int DropWords(Rux_ClientData data[], Rux_Interp *, int result) {
    Rux_DecrRefCount(static_cast<Rux_Obj *>(data[0]));
    return result;
}

// Looks for a class in three steps: by simple name through the hierarchy of classPtr, then by the
// end of the namespace name of its direct bases, then in the table of all classes. With a null
// classPtr only the last step is made. Going through the hierarchy first lets a base win over an
// unrelated class of the same name.
MivoClass *GetClassFromClassName(MivoObjectInfo *infoPtr, const char *name, MivoClass *classPtr) {
    if (classPtr != nullptr) {
        std::vector<MivoClass *> pending{classPtr};
        while (!pending.empty()) {
            MivoClass *current = pending.back();
            pending.pop_back();
            if (std::strcmp(Rux_GetString(current->namePtr), name) == 0) {
                return current;
            }
            std::vector<MivoClass *> bases;
            for (Mivo_ListElem *elemPtr = current->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
                bases.push_back(static_cast<MivoClass *>(elemPtr->value));
            }
            pending.insert(pending.end(), bases.rbegin(), bases.rend());
        }
        size_t length = std::strlen(name);
        for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
            auto *basePtr = static_cast<MivoClass *>(elemPtr->value);
            const char *full = basePtr->nsPtr != nullptr ? basePtr->nsPtr->fullName : "";
            size_t fullLength = std::strlen(full);
            // Compares the tail of the full name, so a partly qualified name is found too. For
            // "::a::Base" with nine characters and "a::Base" with seven, the comparison starts at
            // offset two.
            if (fullLength >= length && std::strcmp(full + fullLength - length, name) == 0) {
                return basePtr;
            }
        }
    }
    Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(keyPtr);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->nameClasses, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    return hPtr == nullptr ? nullptr : static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
}

// The table is keyed by value objects compared by their text, so a temporary key is enough for the
// lookup. Returns null for a name the class cannot resolve.
MivoMemberFunc *LookupCmd(MivoClass *classPtr, const char *name) {
    Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(keyPtr);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    return hPtr == nullptr ? nullptr : static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr;
}

} // namespace

extern "C" {

// While a call on the object is counted in callRefCount, only a flag is set and the namespace
// stays, since the running method may still use its variables. With no call counted, the flag is
// cleared and the namespace is deleted; one that is already gone is not an error.
void MivoDeleteObjectVariablesNamespace(Rux_Interp *interp, MivoObject *objectPtr) {
    if (objectPtr->callRefCount > 0) {
        objectPtr->flags |= kVarsNsPending;
        return;
    }
    objectPtr->flags &= ~kVarsNsPending;
    if (Rux_Namespace *nsPtr = Rux_FindNamespace(interp, Rux_GetString(objectPtr->varsNsNamePtr), nullptr, 0)) {
        Rux_DeleteNamespace(nsPtr);
    }
}

// ------------------------------------------------------------- creation

int MivoCreateObject(Rux_Interp *interp, const char *name, MivoClass *classPtr, int objc, Rux_Obj *const objv[]) {
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    if (classPtr->flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) {
        Rux_CommandInfo info;
        // Only a command that has MivoDestroyObject as its delete callback, and so belongs to an
        // object of the extension, is moved out of the way. Any other command of that name is left
        // alone here.
        if (Rux_GetCommandInfo(interp, name, &info) && info.deleteProc == MivoDestroyObject) {
            Mivo_RenameCommand(interp, name, "");
        }
    }
    auto *objectPtr = reinterpret_cast<MivoObject *>(Rux_Alloc(sizeof(MivoObject)));
    // Later code relies on the zeroes: null pointers mark what has not been made yet, and
    // MivoFreeObject and FreeNameTable skip them.
    std::memset(objectPtr, 0, sizeof(MivoObject));
    objectPtr->classPtr = classPtr;
    objectPtr->interp = interp;
    objectPtr->infoPtr = infoPtr;
    // The record points into the class's data, so the class is held for as long as the record
    // lives. MivoFreeObject gives the hold back.
    Mivo_PreserveData(classPtr);
    objectPtr->constructedClasses = NewNameTable();
    Mivo_PreserveData(objectPtr);

    objectPtr->namePtr = HeldValue(name);
    if (std::strncmp(name, "::", 2) == 0) {
        objectPtr->fullNamePtr = HeldValue(name);
    } else {
        Rux_Namespace *currentPtr = Rux_GetCurrentNamespace(interp);
        // The global namespace is itself called "::", so joining it in the usual way would give
        // "::::foo". Name foo becomes "::foo" there and "::app::foo" when the current namespace is
        // ::app.
        std::string full = currentPtr == Rux_GetGlobalNamespace(interp) ? std::string("::") + name
                                                                        : std::string(currentPtr->fullName) + "::" + name;
        objectPtr->fullNamePtr = HeldValue(full);
    }
    objectPtr->varsNsNamePtr = HeldValue(std::string(kVariablesNs) + "::" + name);
    Rux_InitHashTable(&objectPtr->instanceVars, RUX_ONE_WORD_KEYS);
    Rux_InitObjHashTable(&objectPtr->options);
    Rux_InitObjHashTable(&objectPtr->components);
    Rux_InitObjHashTable(&objectPtr->methodVariables);
    Rux_InitObjHashTable(&objectPtr->delegatedOptions);
    Rux_InitObjHashTable(&objectPtr->delegatedFunctions);
    Rux_InitHashTable(&objectPtr->contextCache, RUX_ONE_WORD_KEYS);
    Mivo_PreserveData(objectPtr);
    // Arms MivoFreeObject to run once both holds are released. It comes after the tables are
    // initialised because MivoFreeObject walks them, even when the very next step fails.
    Mivo_EventuallyFree(objectPtr, MivoFreeObject);

    MivoObject *savedConstructing = infoPtr->constructingObject;
    if (MivoInitObjectVariables(interp, objectPtr, classPtr) != RUX_OK) {
        return Cleanup(interp, objectPtr, savedConstructing, RUX_ERROR);
    }
    if (!(classPtr->flags & MIVO_CLASS)) {
        if (MivoInitObjectOptions(interp, objectPtr) != RUX_OK) {
            Rux_AppendResult(interp, "error in MivoInitObjectOptions", nullptr);
            return Cleanup(interp, objectPtr, savedConstructing, RUX_ERROR);
        }
        MivoInitObjectMethodVariables(objectPtr);
    }
    // Set before the hull and the constructors run. MivoObjectCmd falls back on it when a call has
    // no method context, and GetConstructorVar reads the new object's variables through it.
    infoPtr->constructingObject = objectPtr;
    // A widget's hull comes first, made by the script library; an adaptor
    // is built under a name of its own, since its hull has the object's.
    if (classPtr->flags & MIVO_WIDGET) {
        int hullResult = MivoWidgetInstallHull(interp, objectPtr, objc, objv);
        if (hullResult != RUX_OK) {
            return Cleanup(interp, objectPtr, savedConstructing, hullResult);
        }
    }
    if (classPtr->flags & (MIVO_WIDGET | MIVO_WIDGETADAPTOR)) {
        MivoInitObjectMethodVariables(objectPtr);
    }
    const char *commandName =
        (classPtr->flags & MIVO_WIDGETADAPTOR) ? Rux_GetString(MivoWidgetAdaptorTempName(interp, objectPtr)) : name;

    Rux_Namespace *classNs = classPtr->nsPtr;
    Rux_Object oPtr = Rux_NewObjectInstance(interp, classPtr->clsPtr, commandName,
                                            classNs != nullptr ? classNs->fullName : nullptr, -1, nullptr, 0);
    if (oPtr == nullptr) {
        return Cleanup(interp, objectPtr, savedConstructing, RUX_ERROR);
    }
    objectPtr->oPtr = oPtr;
    Rux_ObjectSetMethodNameMapper(oPtr, MivoMapMethodName);
    objectPtr->accessCmd = Rux_GetObjectCommand(oPtr);
    Rux_CommandInfo info;
    Rux_GetCommandInfoFromToken(objectPtr->accessCmd, &info);
    // From here on, deleting the command by any route ends in MivoDestroyObject, which gives up
    // the command's hold. Before this point there is no command to own that hold, so earlier
    // failures go straight to Cleanup.
    info.deleteProc = MivoDestroyObject;
    info.deleteData = objectPtr;
    Rux_SetCommandInfoFromToken(objectPtr->accessCmd, &info);

    objectPtr->resolvePtr = reinterpret_cast<MivoResolveInfo *>(Rux_Alloc(sizeof(MivoResolveInfo)));
    objectPtr->resolvePtr->varProcPtr = Mivo_VarAliasProc;
    objectPtr->resolvePtr->cmdProcPtr = Mivo_CmdAliasProc;
    objectPtr->resolvePtr->clientData = reinterpret_cast<MivoResolvedInfo *>(Rux_Alloc(sizeof(MivoResolvedInfo)));
    *objectPtr->resolvePtr->clientData = {2, nullptr, objectPtr};

    Rux_TraceCommand(interp, Rux_GetString(objectPtr->namePtr), RUX_TRACE_RENAME | RUX_TRACE_DELETE,
                     ObjectRenamedTrace, objectPtr);
    // Lets ObjectOfCoreObject get from the core object back to this record, which name mapping
    // needs for each call.
    Rux_ObjectSetMetadata(oPtr, infoPtr->objectMetaType, objectPtr);
    // Must come before the constructors: MivoMapMethodName takes an unregistered object for a
    // class, so a method called from a constructor would not be resolved against the object.
    Register(objectPtr);
    int isNew = 0;
    Rux_HashEntry *hPtr =
        Rux_CreateHashEntry(&infoPtr->objectNames, reinterpret_cast<const char *>(objectPtr->namePtr), &isNew);
    Rux_SetHashValue(hPtr, objectPtr);
    char instanceName[40];
    // The counter gives each object a name of its own that does not depend on the command's name.
    // A counter of 7 makes MivoInst7 and is left at 8.
    snprintf(instanceName, sizeof instanceName, "MivoInst%d", infoPtr->instanceCounter++);
    Rux_Obj *instancePtr = Rux_NewStringObj(instanceName, -1);
    Rux_IncrRefCount(instancePtr);
    hPtr = Rux_CreateHashEntry(&infoPtr->instances, reinterpret_cast<const char *>(instancePtr), &isNew);
    Rux_SetHashValue(hPtr, objectPtr);
    hPtr = Rux_CreateHashEntry(&infoPtr->instanceNames, reinterpret_cast<const char *>(objectPtr), &isNew);
    if (isNew) {
        // This reference belongs to the instanceNames entry and is dropped in MivoFreeObject. The
        // local one goes a few lines further down.
        Rux_IncrRefCount(instancePtr);
        Rux_SetHashValue(hPtr, instancePtr);
    }
    Rux_DecrRefCount(instancePtr);

    // Zero means that no failure has been reported yet. A nonzero value after the call turns even
    // a successful result into an error, and -1 afterwards marks that the constructor phase is
    // over.
    objectPtr->constructorFailed = 0;
    int result = Mivo_InvokeMethodIfExists(interp, "constructor", classPtr, objectPtr, objc, objv);
    if (objectPtr->constructorFailed != 0) {
        result = RUX_ERROR;
    }
    objectPtr->constructorFailed = -1;
    if (result != RUX_OK) {
        // A failed constructor can leave entries of unfinished constructors behind. The whole
        // stack is emptied so that the next creation does not find them.
        while (Mivo_PopStack(&infoPtr->constructorStack) != nullptr) {
        }
        // Deleting the command may run destructors, and their results would hide the constructor's
        // error from the caller.
        Rux_InterpState state = Mivo_SaveInterpState(interp, result);
        MivoDeleteObjectVariablesNamespace(interp, objectPtr);
        if (objectPtr->accessCmd != nullptr) {
            Rux_Command *cmdPtr = objectPtr->accessCmd;
            Rux_DeleteCommandFromToken(interp, cmdPtr);
            objectPtr->accessCmd = nullptr;
        }
        result = Mivo_RestoreInterpState(interp, state);
        // Replaces the hold that went with the command, so that Cleanup can release two as it does
        // for the earlier failures.
        Mivo_PreserveData(objectPtr);
        return Cleanup(interp, objectPtr, savedConstructing, result);
    }
    Rux_ResetResult(interp);
    // Without a constructor of its own the class has nothing that would start those of its bases,
    // so they are run from here.
    if (MivoFindFunction(classPtr, "constructor") == nullptr) {
        result = Mivo_ConstructBase(interp, objectPtr, classPtr, objc, objv);
    }
    if (result != RUX_OK) {
        return Abandon(interp, objectPtr, savedConstructing, result);
    }
    std::string adaptorResult;
    if ((classPtr->flags & MIVO_WIDGETADAPTOR) && objectPtr->accessCmd != nullptr) {
        // The adaptor was created under a temporary name while its hull held the real one. It
        // takes over the real name only after the constructors have run; an object that deleted
        // itself meanwhile has no accessCmd and is skipped.
        if (Mivo_RenameCommand(interp, Rux_GetString(objectPtr->tempNamePtr), name) != RUX_OK) {
            return Abandon(interp, objectPtr, savedConstructing, RUX_ERROR);
        }
        Rux_DecrRefCount(objectPtr->tempNamePtr);
        objectPtr->tempNamePtr = nullptr;
        // The first trace was placed by name while the adaptor's command was still called by its
        // temporary name, so the command is traced now under its final one.
        Rux_TraceCommand(interp, name, RUX_TRACE_RENAME | RUX_TRACE_DELETE, ObjectRenamedTrace, objectPtr);
        if (MivoWidgetAdaptorInitOptions(interp, objectPtr) != RUX_OK) {
            return Abandon(interp, objectPtr, savedConstructing, RUX_ERROR);
        }
        // Keeps what initialising the options left as the result, because the steps below
        // overwrite it. The command's name is appended to it at the end.
        adaptorResult = Rux_GetStringResult(interp);
    }
    if (classPtr->flags & kTypeLike) {
        result = MivoCheckForInitializedComponents(interp, classPtr, objectPtr);
        if (result != RUX_OK) {
            return Abandon(interp, objectPtr, savedConstructing, result);
        }
    }
    if (objectPtr->accessCmd != nullptr && !(classPtr->flags & MIVO_CLASS)) {
        // Done after the constructors because a delegation forwards to the value its component
        // holds, and that value is usually set by a constructor. A component that is still empty
        // gets its forwarding later, from the write trace.
        result = MivoDelegationInstall(interp, objectPtr, classPtr);
        if (result != RUX_OK) {
            return Abandon(interp, objectPtr, savedConstructing, result);
        }
    }
    if (objectPtr->accessCmd != nullptr) {
        Register(objectPtr);
        Rux_Obj *unknownName = Rux_NewStringObj("unknown", -1);
        Rux_Obj *unknownArgs = Rux_NewStringObj("args", -1);
        // The object's name goes in as one word of a list, so that no name
        // runs as code.
        Rux_Obj *bodyWords = Rux_NewListObj(0, nullptr);
        Rux_ListObjAppendElement(nullptr, bodyWords, Rux_NewStringObj("::mivo::builtin::objectunknown", -1));
        Rux_ListObjAppendElement(nullptr, bodyWords, objectPtr->namePtr);
        // For object foo the body reads: uplevel 1 [list {*}::mivo::builtin::objectunknown foo
        // {*}$args]. An object called "my obj" arrives as {my obj} and stays one word. The uplevel
        // makes the handler run in the frame of the caller.
        Rux_Obj *unknownBody = Rux_NewStringObj("uplevel 1 [list {*}", -1);
        Rux_AppendObjToObj(unknownBody, bodyWords);
        Rux_AppendToObj(unknownBody, " {*}$args]", -1);
        Rux_Obj *held[] = {unknownName, unknownArgs, bodyWords, unknownBody};
        for (Rux_Obj *valuePtr : held) {
            Rux_IncrRefCount(valuePtr);
        }
        void *token = nullptr;
        Mivo_NewProcMethod(interp, oPtr, nullptr, nullptr, MivoProcErrorProc, objectPtr, unknownName, unknownArgs,
                           unknownBody, &token);
        for (Rux_Obj *valuePtr : held) {
            Rux_DecrRefCount(valuePtr);
        }
        if (classPtr->flags & MIVO_WIDGETADAPTOR) {
            std::string full = CommandFullName(interp, objectPtr);
            size_t colon = full.rfind("::");
            adaptorResult += colon == std::string::npos ? full : full.substr(colon + 2);
            Rux_SetObjResult(interp, Rux_NewStringObj(adaptorResult.data(), static_cast<int>(adaptorResult.size())));
        }
    }
    infoPtr->constructingObject = savedConstructing;
    FreeNameTable(&objectPtr->constructedClasses);
    MivoAddObjectsDictInfo(interp, objectPtr);
    // Gives up the creation's hold and leaves the command's. If the object was deleted during its
    // own construction, this is the release that can free the record, so nothing reads it
    // afterwards.
    Mivo_ReleaseData(objectPtr);
    return result;
}

// ----------------------------------------------------------- destruction

int Mivo_DestructObject(Rux_Interp *interp, MivoObject *objectPtr, int flags) {
    if (objectPtr->flags & kDestructStarted) {
        return RUX_OK;
    }
    objectPtr->flags |= kDestructStarted;
    if (objectPtr->destructedClasses != nullptr) {
        if (flags & 0x2) {
            return RUX_OK;
        }
        Rux_AppendResult(interp, "can't delete an object while it is being destructed", nullptr);
        return RUX_ERROR;
    }
    if (objectPtr->oPtr == nullptr) {
        return RUX_OK;
    }
    objectPtr->destructedClasses = NewNameTable();
    // Marks the present top of the callback queue, so that the run below executes just the two
    // callbacks added here and not those of an outer call.
    void *rootPtr = Mivo_GetCurrentCallbackPtr(interp);
    Mivo_PreserveData(objectPtr);
    // Callbacks run last in, first out: CallDestructBase, queued second, runs first, and
    // FinalizeDeleteObject then tidies up whatever its result was.
    Rux_NRAddCallback(interp, FinalizeDeleteObject, objectPtr, nullptr, nullptr, nullptr);
    Rux_NRAddCallback(interp, CallDestructBase, objectPtr, reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(flags)),
                      nullptr, nullptr);
    return Mivo_NRRunCallbacks(interp, rootPtr);
}

// Deletes an object on request and reports a failing destructor, in which case the object keeps
// its command and stays registered. The hold taken here keeps the record alive over the deletion
// of the command. On success both accessCmd and oPtr are cleared, so whoever still holds the
// record can see that the object is gone.
int Mivo_DeleteObject(Rux_Interp *interp, MivoObject *objectPtr) {
    objectPtr->flags |= kDeleteRequested;
    Mivo_PreserveData(objectPtr);
    if (Mivo_DestructObject(interp, objectPtr, 0) != RUX_OK) {
        Mivo_ReleaseData(objectPtr);
        objectPtr->flags |= kDestructorFailed;
        // A later deletion runs the chain again, and may be asked for.
        objectPtr->flags &= ~kDestructStarted;
        objectPtr->destructorHasBeenCalled = 0;
        return RUX_ERROR;
    }
    // Comes before accessCmd is cleared, since the command's table entry is found through it.
    Unregister(objectPtr);
    if (objectPtr->accessCmd != nullptr && !(objectPtr->flags & kCommandDeleting)) {
        Rux_Command *cmdPtr = objectPtr->accessCmd;
        Rux_CommandInfo info;
        if (Rux_GetCommandInfoFromToken(cmdPtr, &info)) {
            // The destructors have already run, so the command's deletion only has to give up its
            // hold. With MivoDestroyObject still in place the teardown would be entered again.
            info.deleteProc = Mivo_ReleaseData;
            Rux_SetCommandInfoFromToken(cmdPtr, &info);
        }
        // Cleared before the deletion, so that code called from it does not find a token to a
        // command that is going away.
        objectPtr->accessCmd = nullptr;
        Rux_DeleteCommandFromToken(interp, cmdPtr);
    }
    objectPtr->accessCmd = nullptr;
    objectPtr->oPtr = nullptr;
    Mivo_ReleaseData(objectPtr);
    return RUX_OK;
}

// --------------------------------------------------------------- look-ups

int Mivo_FindObject(Rux_Interp *interp, const char *name, MivoObject **rObjPtr) {
    Rux_Namespace *nsPtr = nullptr;
    char *cmdName = nullptr;
    if (Mivo_DecodeScopedCommand(interp, name, &nsPtr, &cmdName) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Command *cmdPtr = Rux_FindCommand(interp, cmdName, nsPtr, 0);
    *rObjPtr = nullptr;
    if (cmdPtr != nullptr && Mivo_IsObject(cmdPtr)) {
        // For an imported command the record hangs on the original, so that one is asked for its
        // deleteData.
        Rux_Command *originalPtr = _Rux_GetOriginalCommand(cmdPtr);
        Rux_CommandInfo info;
        Rux_GetCommandInfoFromToken(originalPtr != nullptr ? originalPtr : cmdPtr, &info);
        *rObjPtr = static_cast<MivoObject *>(info.deleteData);
    }
    Rux_Free(cmdName);
    return RUX_OK;
}

// A command counts as an object's if its delete callback, or that of the command it was imported
// from, is MivoDestroyObject. Once Mivo_DeleteObject has replaced the callback, the command no
// longer counts.
int Mivo_IsObject(Rux_Command *cmdPtr) {
    Rux_CommandInfo info;
    if (Rux_GetCommandInfoFromToken(cmdPtr, &info) && info.deleteProc == MivoDestroyObject) {
        return 1;
    }
    Rux_Command *originalPtr = _Rux_GetOriginalCommand(cmdPtr);
    return originalPtr != nullptr && Rux_GetCommandInfoFromToken(originalPtr, &info) &&
           info.deleteProc == MivoDestroyObject;
}

// Looks the class up by address in the heritage table of the object's class, which costs one
// lookup however deep the hierarchy is. A null object is an instance of nothing.
int Mivo_ObjectIsa(MivoObject *objectPtr, MivoClass *classPtr) {
    return objectPtr != nullptr &&
           Rux_FindHashEntry(&objectPtr->classPtr->heritage, reinterpret_cast<const char *>(classPtr)) != nullptr;
}

// The namespace holding an instance variable of the object, or null with a
// message when there is no object to ask.
static Rux_Namespace *ObjectVarNamespace(Rux_Interp *interp, const char *name1, MivoObject *objectPtr,
                                         MivoClass *classPtr, bool *knownPtr) {
    if (objectPtr == nullptr) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "cannot access object-specific info without an object context", nullptr);
        return nullptr;
    }
    return InstanceVarNamespace(interp, name1, objectPtr, classPtr, knownPtr);
}

// Reads the variable as the given class sees it, by entering the namespace where it lives. The
// returned text belongs to the variable, so it must be used or copied before the variable changes.
// Null can mean a missing namespace or an unreadable variable.
const char *MivoGetInstanceVar(Rux_Interp *interp, const char *name1, const char *name2, MivoObject *objectPtr,
                               MivoClass *classPtr) {
    bool known = false;
    Rux_Namespace *nsPtr = ObjectVarNamespace(interp, name1, objectPtr, classPtr, &known);
    if (nsPtr == nullptr) {
        return nullptr;
    }
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, nsPtr, 0);
    const char *value = Rux_GetVar2(interp, name1, name2, RUX_LEAVE_ERR_MSG);
    Mivo_PopCallFrame(interp);
    return value;
}

const char *Mivo_GetInstanceVar(Rux_Interp *interp, const char *name, MivoObject *objectPtr, MivoClass *classPtr) {
    return MivoGetInstanceVar(interp, name, nullptr, objectPtr, classPtr);
}

// Appends one usage line for each method the caller may use, in alphabetical order, to the result
// already in place, normally a "bad option" message. A null callerNsPtr turns the access check
// off, so non-public methods are listed too.
void MivoReportObjectUsage(Rux_Interp *interp, MivoObject *objectPtr, Rux_Namespace *callerNsPtr) {
    MivoClass *classPtr = objectPtr->classPtr;
    std::vector<std::pair<std::string, MivoMemberFunc *>> functions;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->resolveCmds, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *keyPtr = reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(&classPtr->resolveCmds, hPtr));
        const char *name = Rux_GetString(keyPtr);
        // The resolve table can hold a method under qualified names as well; only its simple name
        // is of interest here.
        if (std::strstr(name, "::") != nullptr) {
            continue;
        }
        MivoMemberFunc *memberFuncPtr = static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr;
        if (memberFuncPtr->flags & (MIVO_COMMON | MIVO_CONSTRUCTOR | MIVO_DESTRUCTOR)) {
            continue;
        }
        if (memberFuncPtr->protection != MIVO_PUBLIC && callerNsPtr != nullptr &&
            !Mivo_CanAccessFunc(memberFuncPtr, callerNsPtr)) {
            continue;
        }
        if (MivoMemberCode *codePtr = memberFuncPtr->codePtr) {
            if (codePtr->flags & MIVO_BUILTIN) {
                const char *body = Rux_GetString(codePtr->bodyPtr);
                if (std::strcmp(body, "@mivo-builtin-info") == 0) {
                    continue;
                }
                // Compares the first 20 characters, the length of the prefix, so every built-in
                // whose body starts that way is covered. These are listed only for a class with
                // MIVO_ECLASS set.
                if (std::strncmp(body, "@mivo-builtin-setget", 20) == 0 && !(classPtr->flags & MIVO_ECLASS)) {
                    continue;
                }
                if (std::strcmp(body, "@mivo-builtin-installcomponent") == 0 &&
                    !(classPtr->flags & (MIVO_WIDGET | MIVO_WIDGETADAPTOR))) {
                    continue;
                }
            }
        }
        std::string simple = Rux_GetString(memberFuncPtr->namePtr);
        bool present = false;
        // Different table entries can lead to methods of the same simple name, and only the first
        // one found is listed.
        for (const auto &entry : functions) {
            present = present || entry.first == simple;
        }
        if (!present) {
            functions.emplace_back(simple, memberFuncPtr);
        }
    }
    std::sort(functions.begin(), functions.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    Rux_Obj *resultPtr = Rux_GetObjResult(interp);
    if (Rux_IsShared(resultPtr)) {
        // A shared value must not be changed in place, so a copy takes the additions and is set as
        // the new result.
        resultPtr = Rux_DuplicateObj(resultPtr);
    }
    for (const auto &entry : functions) {
        Rux_AppendToObj(resultPtr, "\n  ", -1);
        Mivo_GetMemberFuncUsage(entry.second, objectPtr, resultPtr);
    }
    Rux_SetObjResult(interp, resultPtr);
}

// -------------------------------------------------------------- dispatch

int MivoObjectCmd(MivoMemberFunc *memberFuncPtr, Rux_Interp *interp, Rux_Object oPtr, Rux_Class clsPtr, int objc,
                  Rux_Obj *const objv[]) {
    MivoObjectInfo *infoPtr = memberFuncPtr->infoPtr;
    // Recorded before oPtr is filled in below, because the handling of the name depends on what
    // the caller passed.
    const bool hadNone = oPtr == nullptr && clsPtr == nullptr;
    bool builtin = memberFuncPtr->codePtr != nullptr && (memberFuncPtr->codePtr->flags & MIVO_BUILTIN);
    if (oPtr == nullptr) {
        if ((memberFuncPtr->flags & MIVO_COMMON) && !builtin) {
            return Mivo_InvokeProcedureMethod(memberFuncPtr->methodPtr, interp, objc, objv);
        }
        auto *contextPtr = static_cast<Rux_ObjectContext>(Mivo_GetCallFrameClientData(interp));
        if (contextPtr == nullptr) {
            if (builtin) {
                return Mivo_InvokeProcedureMethod(memberFuncPtr->methodPtr, interp, objc, objv);
            }
            if (infoPtr->constructingObject == nullptr) {
                Rux_AppendResult(interp, "MivoObjectCmd cannot get context object (NULL)", nullptr);
                return RUX_ERROR;
            }
            oPtr = infoPtr->constructingObject->oPtr;
        } else {
            oPtr = Rux_ObjectContextObject(contextPtr);
        }
    }
    std::string methodName;
    bool haveName = false;
    if (objc > 0) {
        Rux_DString buffer;
        char *head = nullptr;
        char *tail = nullptr;
        Mivo_ParseNamespPath(Rux_GetString(objv[0]), &buffer, &head, &tail);
        if (head != nullptr) {
            // Copied into a string because head and tail point into the buffer, which is freed
            // before the name is used.
            methodName = tail;
            haveName = true;
            const char *className = std::strncmp(head, "::", 2) == 0 ? head + 2 : head;
            MivoClass *ownPtr = memberFuncPtr->classPtr;
            bool matched = false;
            for (Mivo_ListElem *elemPtr = ownPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
                auto *basePtr = static_cast<MivoClass *>(elemPtr->value);
                if (std::strcmp(Rux_GetString(basePtr->namePtr), className) == 0) {
                    // A qualified call such as Base::show starts the method search at that base,
                    // which is how an overriding method reaches the version it overrides. Only
                    // direct bases are compared here, by simple name.
                    clsPtr = basePtr->clsPtr;
                    matched = true;
                    break;
                }
            }
            if (!matched && ownPtr->bases.head == nullptr &&
                std::strcmp(Rux_GetString(ownPtr->namePtr), className) == 0) {
                clsPtr = ownPtr->clsPtr;
                matched = true;
            }
            if (!matched && hadNone) {
                // The qualifier names neither a direct base nor the class itself. The full name is
                // kept, so that MivoMapMethodName can look for the class in the whole hierarchy
                // and beyond.
                methodName = Rux_GetString(objv[0]);
            }
        } else if (hadNone) {
            methodName = Rux_GetString(objv[0]);
            haveName = true;
        }
        Rux_DStringFree(&buffer);
    }
    Rux_Obj *wordsPtr;
    if (haveName) {
        wordsPtr = Mivo_CreateArgs(interp, methodName.c_str(), objc - 1, objv + 1);
    } else {
        wordsPtr = Rux_NewListObj(objc, objv);
    }
    Rux_IncrRefCount(wordsPtr);
    void *rootPtr = Mivo_GetCurrentCallbackPtr(interp);
    // The word list is released by a callback queued beneath the call, so it stays valid however
    // long the call runs and is dropped on failure as well.
    Rux_NRAddCallback(interp, DropWords, wordsPtr, nullptr, nullptr, nullptr);
    Rux_NRAddCallback(interp, CallPublicObjectCmd, oPtr, clsPtr, wordsPtr, nullptr);
    return Mivo_NRRunCallbacks(interp, rootPtr);
}

// Resolves a method name for the core before a method is called. It may set the class where the
// search starts, and it strips a class qualifier from methodObj in place. RUX_OK with *startClsPtr
// null means that the name is unknown here and is left to the core; RUX_ERROR means that the call
// is refused, with a message in the result.
int MivoMapMethodName(Rux_Interp *interp, Rux_Object oPtr, Rux_Class *startClsPtr, Rux_Obj *methodObj) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    MivoObject *objectPtr = ObjectOfCoreObject(infoPtr, oPtr);
    MivoClass *classPtr = nullptr;
    char address[64];
    // An object that is not registered is taken for a class, since a class is a core object too
    // and carries its record under classMetaType. In both cases the class must still be in the
    // table of classes before it is used.
    if (objectPtr != nullptr && IsRegistered(infoPtr, objectPtr)) {
        classPtr = objectPtr->classPtr;
        if (Rux_FindHashEntry(&infoPtr->classes, reinterpret_cast<const char *>(classPtr)) == nullptr) {
            snprintf(address, sizeof address, "%p", static_cast<void *>(classPtr));
            Rux_AppendResult(interp, "context class has vanished 2", address, nullptr);
            return RUX_ERROR;
        }
    } else {
        classPtr = static_cast<MivoClass *>(Rux_ObjectGetMetadata(oPtr, infoPtr->classMetaType));
        if (classPtr == nullptr || Rux_FindHashEntry(&infoPtr->classes, reinterpret_cast<const char *>(classPtr)) == nullptr) {
            snprintf(address, sizeof address, "%p", static_cast<void *>(classPtr));
            Rux_AppendResult(interp, "context class has vanished 1", address, nullptr);
            return RUX_ERROR;
        }
        objectPtr = nullptr;
    }
    std::string name = Rux_GetString(methodObj);
    size_t colon = name.rfind("::");
    // "Base::show" has its last separator at 4 and splits into Base and show. A name like "::show"
    // has it at 0, so there is no class part and the name stays whole. If the class is not found,
    // the qualified name is looked up as it stands.
    if (colon != std::string::npos && colon > 0) {
        std::string classPart = name.substr(0, colon);
        if (MivoClass *foundPtr = GetClassFromClassName(infoPtr, classPart.c_str(), classPtr)) {
            *startClsPtr = foundPtr->clsPtr;
            name = name.substr(colon + 2);
            Rux_SetStringObj(methodObj, name.data(), static_cast<int>(name.size()));
        }
    }
    MivoMemberFunc *memberFuncPtr = LookupCmd(classPtr, name.c_str());
    // Not an error yet: the core goes on to the object's "unknown" method, where delegation by "*"
    // and the final message are handled.
    if (memberFuncPtr == nullptr) {
        *startClsPtr = nullptr;
        return RUX_OK;
    }
    Rux_Namespace *currentPtr = Rux_GetCurrentNamespace(interp);
    if (!Mivo_CanAccessFunc(memberFuncPtr, currentPtr) && name != "info") {
        auto *contextPtr = static_cast<Rux_ObjectContext>(Mivo_GetCallFrameClientData(interp));
        if (contextPtr != nullptr && memberFuncPtr->protection != MIVO_PUBLIC) {
            Rux_Method methodPtr = Rux_ObjectContextMethod(contextPtr);
            Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->methodsByProc, reinterpret_cast<const char *>(methodPtr));
            if (hPtr != nullptr) {
                auto *callerPtr = static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr));
                // A caller that is a method of another class is told that the command does not
                // exist. Other callers get "bad option" with the list of the methods they may use.
                if (callerPtr->classPtr->nsPtr != memberFuncPtr->classPtr->nsPtr) {
                    Rux_AppendResult(interp, "invalid command name \"", name.c_str(), "\"", nullptr);
                    return RUX_ERROR;
                }
            }
        }
        Rux_AppendResult(interp, "bad option \"", name.c_str(), "\": should be one of...", nullptr);
        if (objectPtr != nullptr) {
            MivoReportObjectUsage(interp, objectPtr, currentPtr);
        }
        return RUX_ERROR;
    }
    return RUX_OK;
}

// Reports a method that nothing could handle, and so it returns an error in all cases. objv[1]
// names the object and objv[3] the word to complain about; with fewer words the message leaves it
// empty. The usage list is added only if the name still leads to an object, and it is not filtered
// by access.
int MivoObjectUnknownCommand(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    MivoObject *objectPtr = nullptr;
    if (objc > 1) {
        Rux_CommandInfo info;
        if (Rux_GetCommandInfo(interp, Rux_GetString(objv[1]), &info)) {
            objectPtr = ObjectOfCoreObject(infoPtr, static_cast<Rux_Object>(info.objectProcData));
        }
    }
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "bad option \"", objc > 3 ? Rux_GetString(objv[3]) : "", "\": should be one of...",
                     nullptr);
    if (objectPtr != nullptr) {
        MivoReportObjectUsage(interp, objectPtr, nullptr);
    }
    return RUX_ERROR;
}

// Finds the object by its command token, without going through names. Null means that the command
// is no object's or that the object has been unregistered.
MivoObject *MivoObjectOfCommand(MivoObjectInfo *infoPtr, Rux_Command *cmdPtr) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->objectCmds, reinterpret_cast<const char *>(cmdPtr));
    return hPtr == nullptr ? nullptr : static_cast<MivoObject *>(Rux_GetHashValue(hPtr));
}

} // extern "C"

// ------------------------------------------------ delegation at creation
//
// A delegated method becomes a forwarding method whose target is the
// component's value followed by the words of "as" or of the expanded "using"
// pattern.  A component that all objects of the class share forwards from
// the class; one that each object holds forwards from the object.

namespace {

bool IsCommonComponent(MivoComponent *componentPtr) {
    return (componentPtr->variablePtr->flags & MIVO_COMMON) != 0;
}

// Turns a null, which stands for an unset variable, into an empty string; building a std::string
// from a null pointer would be undefined.
std::string TextOf(const char *text) { return text != nullptr ? text : ""; }

// The value of a variable of the object under construction, read through
// the class's variable table.
const char *GetConstructorVar(Rux_Interp *interp, MivoClass *classPtr, const char *name) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveVars, name);
    MivoVariable *variablePtr =
        hPtr == nullptr ? nullptr : static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr))->variablePtr;
    if (variablePtr == nullptr) {
        return nullptr;
    }
    std::string varName;
    if (variablePtr->flags & MIVO_COMMON) {
        varName = std::string(kVariablesNs) + classPtr->nsPtr->fullName + "::" + name;
    } else {
        MivoObject *constructingPtr = classPtr->infoPtr->constructingObject;
        if (constructingPtr == nullptr) {
            return nullptr;
        }
        varName = std::string(Rux_GetString(constructingPtr->varsNsNamePtr)) +
                  Rux_GetString(variablePtr->classPtr->fullNamePtr) + "::" + name;
    }
    return Rux_GetVar2(interp, varName.c_str(), nullptr, 0);
}

void AppendWord(Rux_Obj *listPtr, const std::string &word) {
    Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(word.data(), static_cast<int>(word.size())));
}

// The replacement of one %-sequence of a "using" pattern; false, with the
// message in the result, for a sequence that has none.
bool Substitute(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, MivoDelegatedFunction *recordPtr,
                const char *name, const std::string &word, Rux_Obj *listPtr) {
    const bool isType = (classPtr->flags & MIVO_TYPE) != 0;
    const char key = word[1];
    switch (key) {
    case '%':
        AppendWord(listPtr, "%");
        return true;
    case 'c':
        if (recordPtr->componentPtr == nullptr) {
            // Without a component there is nothing to put in, so the sequence stays in the command
            // as it is.
            AppendWord(listPtr, word);
        } else if (objectPtr != nullptr && !IsCommonComponent(recordPtr->componentPtr)) {
            // The common storage the pattern names has no value for a
            // component that each object holds: the object's own is meant.
            Rux_Obj *varNamePtr = MivoComponentVarName(objectPtr, recordPtr->componentPtr);
            Rux_IncrRefCount(varNamePtr);
            AppendWord(listPtr, TextOf(Rux_GetVar2(interp, Rux_GetString(varNamePtr), nullptr, 0)));
            Rux_DecrRefCount(varNamePtr);
        } else {
            std::string varName = std::string(kVariablesNs) + classPtr->nsPtr->fullName + "::" +
                                  Rux_GetString(recordPtr->componentPtr->namePtr);
            AppendWord(listPtr, TextOf(Rux_GetVar2(interp, varName.c_str(), nullptr, 0)));
        }
        return true;
    case 'm':
    case 'M':
    case 'j':
        AppendWord(listPtr, name);
        return true;
    case 'n':
        AppendWord(listPtr, isType ? word : std::string(classPtr->nsPtr->name));
        return true;
    case 's':
        AppendWord(listPtr, isType ? word : objectPtr != nullptr ? Rux_GetString(objectPtr->namePtr) : "");
        return true;
    case 't':
        AppendWord(listPtr, classPtr->nsPtr->fullName);
        return true;
    case 'w':
        AppendWord(listPtr, isType ? word : "");
        return true;
    case ':':
        if (classPtr->flags & MIVO_ECLASS) {
            const char *varName = word.c_str() + 2;
            const char *value = nullptr;
            // While an object is being constructed its variables are read through
            // constructingObject, since the delegations are installed in that phase. Later the
            // object itself is asked, and the message of a failed read is dropped because an unset
            // variable counts as empty.
            if (classPtr->infoPtr->constructingObject != nullptr) {
                value = GetConstructorVar(interp, classPtr, varName);
            } else if (objectPtr != nullptr) {
                value = MivoGetInstanceVar(interp, varName, nullptr, objectPtr, classPtr);
                Rux_ResetResult(interp);
            }
            AppendWord(listPtr, TextOf(value));
            return true;
        }
        // For other classes "%:" is no sequence, so it ends in the same error as an unknown
        // letter.
        break;
    default:
        break;
    }
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "there is no %%", std::string(1, key).c_str(), " substitution", nullptr);
    return false;
}

// A pattern may name the object, a component may be the object's own, and
// a delegation may have been added to the object alone: each of these
// forwards from the object rather than from the class.
bool ForwardsFromObject(MivoObject *objectPtr, MivoDelegatedFunction *recordPtr) {
    if (recordPtr->usingPtr != nullptr ||
        (recordPtr->componentPtr != nullptr && !IsCommonComponent(recordPtr->componentPtr))) {
        return true;
    }
    Rux_HashEntry *hPtr =
        Rux_FindHashEntry(&objectPtr->delegatedFunctions, reinterpret_cast<const char *>(recordPtr->namePtr));
    // An equal name is not enough: the object's table must hold this very record. A class's
    // delegation of the same name is still installed in the class.
    return hPtr != nullptr && Rux_GetHashValue(hPtr) == recordPtr;
}

// "*" has no single name to forward, and type methods are not installed through objects.
bool InstallsForwarding(MivoDelegatedFunction *recordPtr) {
    return std::strcmp(Rux_GetString(recordPtr->namePtr), "*") != 0 && !(recordPtr->flags & MIVO_TYPE_METHOD);
}

// An emptied component forwards nothing: its calls go back to the unknown
// handler, which reports it as not initialised.
void DropForwarding(Rux_Interp *interp, MivoObject *objectPtr, MivoDelegatedFunction *recordPtr) {
    // Uses the same test as MivoDelegateFunction, so the method is removed from the place where it
    // was installed, be it the object or the class.
    const bool perObject = ForwardsFromObject(objectPtr, recordPtr);
    std::string owner = perObject ? CommandFullName(interp, objectPtr) : Rux_GetString(objectPtr->classPtr->fullNamePtr);
    if (owner.empty()) {
        return;
    }
    Rux_Obj *words[4] = {Rux_NewStringObj(perObject ? "::oo::objdefine" : "::oo::define", -1),
                         Rux_NewStringObj(owner.data(), static_cast<int>(owner.size())),
                         Rux_NewStringObj("deletemethod", -1), recordPtr->namePtr};
    // The forwarding may not exist, for instance if the component was empty from the start.
    // Restoring the state discards the error this gives, and the script that wrote the component
    // does not notice.
    Rux_InterpState state = Mivo_SaveInterpState(interp, RUX_OK);
    MivoEvalWordArray(interp, 4, words);
    Mivo_RestoreInterpState(interp, state);
}

// Any write of a component re-forwards the delegations of every component
// from the values they hold now: the written name may be an alias, so it
// does not tell which component changed.
char *MivoTraceComponentVar(Rux_ClientData clientData, Rux_Interp *interp, const char *, const char *, int flags) {
    auto *objectPtr = static_cast<MivoObject *>(clientData);
    if (!IsRegistered(objectPtr->infoPtr, objectPtr) || !(flags & RUX_VTRACE_WRITE) || objectPtr->componentTraceOff) {
        return nullptr;
    }
    MivoClass *classPtr = objectPtr->classPtr;
    // The records are collected first: dropping a forwarding runs a script.
    std::vector<MivoDelegatedFunction *> records;
    for (Rux_HashTable *tablePtr : {&classPtr->delegatedFunctions, &objectPtr->delegatedFunctions}) {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *recordPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
            if (recordPtr->componentPtr != nullptr && InstallsForwarding(recordPtr)) {
                records.push_back(recordPtr);
            }
        }
    }
    // Re-forwarding can run scripts that delete the object or its class. The holds keep both
    // records readable, and the test at the top of each round ends the loop once either is gone.
    Mivo_PreserveData(objectPtr);
    Mivo_PreserveData(classPtr);
    objectPtr->componentTraceOff = 1;
    for (MivoDelegatedFunction *recordPtr : records) {
        if (!IsRegistered(objectPtr->infoPtr, objectPtr) || (classPtr->flags & MIVO_CLASS_IS_DELETED)) {
            break;
        }
        Rux_Obj *varNamePtr = MivoComponentVarName(objectPtr, recordPtr->componentPtr);
        Rux_IncrRefCount(varNamePtr);
        // Takes a copy of the value, because the variable may change while the forwarding is being
        // replaced. An unset component becomes empty text and is treated like an emptied one.
        Rux_Obj *valuePtr = Rux_NewStringObj(TextOf(Rux_GetVar2(interp, Rux_GetString(varNamePtr), nullptr, 0)).c_str(), -1);
        Rux_IncrRefCount(valuePtr);
        Rux_DecrRefCount(varNamePtr);
        Rux_InterpState state = Mivo_SaveInterpState(interp, RUX_OK);
        // A "using" pattern makes its own target and may not depend on the component, so it is
        // expanded again even when the component is empty.
        if (Rux_GetString(valuePtr)[0] == '\0' && recordPtr->usingPtr == nullptr) {
            DropForwarding(interp, objectPtr, recordPtr);
        } else {
            MivoDelegateFunction(interp, objectPtr, classPtr, valuePtr, recordPtr);
        }
        Mivo_RestoreInterpState(interp, state);
        Rux_DecrRefCount(valuePtr);
    }
    objectPtr->componentTraceOff = 0;
    Mivo_ReleaseData(classPtr);
    Mivo_ReleaseData(objectPtr);
    return nullptr;
}

// Every component of the object but the hull re-forwards when written.
void TraceComponents(Rux_Interp *interp, MivoObject *objectPtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&objectPtr->components, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        MivoTraceComponent(interp, objectPtr, static_cast<MivoComponent *>(Rux_GetHashValue(hPtr)));
    }
}

// Removes the traces recorded by MivoTraceComponent, using the same names they were set with. It
// must run while the record still exists, since the record is the client data that identifies
// them. The list is released even when the traces themselves are skipped.
void UntraceComponents(MivoObject *objectPtr) {
    if (objectPtr->componentTraces == nullptr) {
        return;
    }
    int count = 0;
    Rux_Obj **names = nullptr;
    Rux_ListObjGetElements(nullptr, objectPtr->componentTraces, &count, &names);
    // An interpreter going away frees its variables and their traces with
    // them; the traces watch writes only, so none is called then.
    if (Rux_InterpDeleted(objectPtr->interp)) {
        count = 0;
    }
    for (int i = 0; i < count; i++) {
        Rux_UntraceVar2(objectPtr->interp, Rux_GetString(names[i]), nullptr, RUX_VTRACE_WRITE, MivoTraceComponentVar,
                        objectPtr);
    }
    Rux_DecrRefCount(objectPtr->componentTraces);
    objectPtr->componentTraces = nullptr;
}

} // namespace

extern "C" {

// Searches only the variables declared by this class and not those of its bases.
// MivoTraceMivoHullVar reports a null as an internal error.
MivoVariable *MivoHullVariable(MivoClass *classPtr) {
    Rux_Obj *keyPtr = Rux_NewStringObj("mivo_hull", -1);
    Rux_IncrRefCount(keyPtr);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->variables, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    return hPtr != nullptr ? static_cast<MivoVariable *>(Rux_GetHashValue(hPtr)) : nullptr;
}

// Gives the full name of the variable behind a component, built from the class that declares it,
// so an inherited component is found in its base's namespace. For comp of ::Base in object foo
// that is ::mivo::internal::variables::foo::Base::comp, and without the foo part when it is
// common. The value comes back without a reference, and the caller must take one.
Rux_Obj *MivoComponentVarName(MivoObject *objectPtr, MivoComponent *componentPtr) {
    MivoVariable *variablePtr = componentPtr->variablePtr;
    std::string varName;
    if (variablePtr->flags & MIVO_COMMON) {
        varName = std::string(kVariablesNs) + Rux_GetString(variablePtr->classPtr->fullNamePtr) + "::" +
                  Rux_GetString(componentPtr->namePtr);
    } else {
        varName = std::string(Rux_GetString(objectPtr->varsNsNamePtr)) + Rux_GetString(variablePtr->fullNamePtr);
    }
    return Rux_NewStringObj(varName.data(), static_cast<int>(varName.size()));
}

// Appends the words that follow the target of a delegation. "as" takes precedence over "using",
// and with neither the method's own name is used. On failure the list may already hold some of the
// words, so the caller should discard it.
int MivoExpandDelegateAs(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr,
                         MivoDelegatedFunction *recordPtr, const char *name, Rux_Obj *listPtr) {
    if (recordPtr->asPtr != nullptr) {
        int count = 0;
        Rux_Obj **elements = nullptr;
        if (Rux_ListObjGetElements(interp, recordPtr->asPtr, &count, &elements) != RUX_OK) {
            return RUX_ERROR;
        }
        for (int i = 0; i < count; i++) {
            Rux_ListObjAppendElement(nullptr, listPtr, elements[i]);
        }
        return RUX_OK;
    }
    if (recordPtr->usingPtr == nullptr) {
        Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(name, -1));
        return RUX_OK;
    }
    // The pattern's words are separated by blanks; a word is a %-sequence
    // only when it is one as a whole, and any other word stands as written.
    const std::string pattern = Rux_GetString(recordPtr->usingPtr);
    size_t pos = 0;
    while (pos < pattern.size()) {
        if (pattern[pos] == ' ') {
            pos++;
            continue;
        }
        size_t end = pattern.find(' ', pos);
        if (end == std::string::npos) {
            end = pattern.size();
        }
        std::string word = pattern.substr(pos, end - pos);
        pos = end;
        // "%c" and "%:color" are sequences. "%" alone is too short and "%cx" too long, so both are
        // taken literally. With component value ::eng, the pattern "%c do %m" for method run
        // becomes ::eng do run.
        const bool sequence = word.size() >= 2 && word[0] == '%' && (word.size() == 2 || word[1] == ':');
        if (!sequence) {
            AppendWord(listPtr, word);
        } else if (!Substitute(interp, objectPtr, classPtr, recordPtr, name, word, listPtr)) {
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

// Installs one delegated method as a forwarding method of the object or the class. With component
// value ::eng and "as" words "engine start", a call is forwarded to ::eng engine start. An empty
// component without a pattern counts as success, because its forwarding can be installed once the
// component is written.
int MivoDelegateFunction(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, Rux_Obj *valuePtr,
                         MivoDelegatedFunction *recordPtr) {
    if ((valuePtr == nullptr || Rux_GetString(valuePtr)[0] == '\0') && recordPtr->usingPtr == nullptr) {
        // Nothing to forward to yet (the component is unset or empty): the
        // call reaches the unknown handler, which reports the component as
        // not initialised.
        return RUX_OK;
    }
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Rux_IncrRefCount(listPtr);
    // With a "using" pattern the component's value is not put in front, since the pattern names
    // the target itself, usually through %c.
    if (valuePtr != nullptr && recordPtr->usingPtr == nullptr) {
        Rux_ListObjAppendElement(nullptr, listPtr, valuePtr);
    }
    int result = MivoExpandDelegateAs(interp, objectPtr, classPtr, recordPtr, Rux_GetString(recordPtr->namePtr),
                                      listPtr);
    if (result == RUX_OK) {
        Rux_Method methodPtr = nullptr;
        if (valuePtr != nullptr || recordPtr->usingPtr != nullptr) {
            methodPtr = ForwardsFromObject(objectPtr, recordPtr)
                            ? Mivo_NewForwardObjectMethod(interp, objectPtr->oPtr, 1, recordPtr->namePtr, listPtr)
                            : Mivo_NewForwardClassMethod(interp, classPtr->clsPtr, 1, recordPtr->namePtr, listPtr);
        }
        result = methodPtr != nullptr ? RUX_OK : RUX_ERROR;
    }
    Rux_DecrRefCount(listPtr);
    return result;
}

// Connects each option of the class with the record of its delegation. A record named "*" is
// linked to all options of the class but its exceptions; any other record only to the option of
// the same name, and its optionPtr is null if the class has none.
int MivoDelegatedOptionsInstall(Rux_Interp *, MivoClass *classPtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->delegatedOptions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *recordPtr = static_cast<MivoDelegatedOption *>(Rux_GetHashValue(hPtr));
        auto link = [recordPtr](MivoOption *optionPtr) {
            if (optionPtr->delegatedOptionPtr != recordPtr) {
                // The new record is held before the old one is released, and a link that already
                // exists is skipped. Repeating this for each new object of the class therefore
                // adds no holds.
                Mivo_PreserveData(recordPtr);
                Mivo_ReleaseData(optionPtr->delegatedOptionPtr);
                optionPtr->delegatedOptionPtr = recordPtr;
            }
        };
        if (Rux_GetString(recordPtr->namePtr)[0] == '*') {
            Rux_HashSearch optionSearch;
            for (Rux_HashEntry *oPtr = Rux_FirstHashEntry(&classPtr->options, &optionSearch); oPtr != nullptr;
                 oPtr = Rux_NextHashEntry(&optionSearch)) {
                auto *optionPtr = static_cast<MivoOption *>(Rux_GetHashValue(oPtr));
                if (Rux_FindHashEntry(&recordPtr->exceptions, reinterpret_cast<const char *>(optionPtr->namePtr)) ==
                    nullptr) {
                    link(optionPtr);
                }
            }
            continue;
        }
        Rux_HashEntry *oPtr = Rux_FindHashEntry(&classPtr->options, reinterpret_cast<const char *>(recordPtr->namePtr));
        recordPtr->optionPtr = oPtr != nullptr ? static_cast<MivoOption *>(Rux_GetHashValue(oPtr)) : nullptr;
        if (recordPtr->optionPtr != nullptr) {
            link(recordPtr->optionPtr);
        }
    }
    return RUX_OK;
}

// Installs the delegated methods of a new object from the present values of its components, and
// then starts watching those components. The first failure ends the loop, and the components are
// then left without traces.
int MivoDelegationInstall(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr) {
    objectPtr->componentTraceOff = 1;
    int result = RUX_OK;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->delegatedFunctions, &search);
         hPtr != nullptr && result == RUX_OK; hPtr = Rux_NextHashEntry(&search)) {
        auto *recordPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
        // "*" serves every name the class lacks through the unknown handler,
        // which caches the names it forwarded.
        if (!InstallsForwarding(recordPtr)) {
            continue;
        }
        Rux_Obj *valuePtr = nullptr;
        if (recordPtr->componentPtr != nullptr) {
            Rux_Obj *varNamePtr = MivoComponentVarName(objectPtr, recordPtr->componentPtr);
            Rux_IncrRefCount(varNamePtr);
            // An unset component leaves valuePtr null. MivoDelegateFunction accepts that, so a
            // constructor does not have to fill in every component.
            if (const char *value = Rux_GetVar2(interp, Rux_GetString(varNamePtr), nullptr, 0)) {
                valuePtr = Rux_NewStringObj(value, -1);
                Rux_IncrRefCount(valuePtr);
            }
            Rux_DecrRefCount(varNamePtr);
        }
        result = MivoDelegateFunction(interp, objectPtr, classPtr, valuePtr, recordPtr);
        if (valuePtr != nullptr) {
            Rux_DecrRefCount(valuePtr);
        }
    }
    objectPtr->componentTraceOff = 0;
    if (result != RUX_OK) {
        return result;
    }
    // Traces are set after the first installation, so that reading the components and building the
    // forwardings does not trigger them.
    TraceComponents(interp, objectPtr);
    return MivoDelegatedOptionsInstall(interp, classPtr);
}

const char *MivoSetInstanceVar(Rux_Interp *interp, const char *name1, const char *name2, const char *value,
                               MivoObject *objectPtr, MivoClass *classPtr) {
    bool known = false;
    Rux_Namespace *nsPtr = ObjectVarNamespace(interp, name1, objectPtr, classPtr, &known);
    // Unlike reading, writing needs a name the class knows, because setting an unknown one would
    // create a stray variable in the namespace. No message is left for an unknown name; the caller
    // sees only the null.
    if (nsPtr == nullptr || !known) {
        return nullptr;
    }
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, nsPtr, 0);
    const char *result = Rux_SetVar2(interp, name1, name2, value, RUX_LEAVE_ERR_MSG);
    Mivo_PopCallFrame(interp);
    return result;
}

void MivoTraceComponent(Rux_Interp *interp, MivoObject *objectPtr, MivoComponent *componentPtr) {
    // The hull is written once and has a guard of its own in MivoTraceMivoHullVar, so there are no
    // later writes to follow.
    if (componentPtr->variablePtr->flags & MIVO_HULL_VAR) {
        return;
    }
    Rux_Obj *varNamePtr = MivoComponentVarName(objectPtr, componentPtr);
    Rux_IncrRefCount(varNamePtr);
    int count = 0;
    Rux_Obj **names = nullptr;
    if (objectPtr->componentTraces != nullptr) {
        Rux_ListObjGetElements(nullptr, objectPtr->componentTraces, &count, &names);
    }
    for (int i = 0; i < count; i++) {
        // A variable is traced once per object, however often its component is passed in. A second
        // trace would run the whole re-forwarding twice for each write.
        if (std::strcmp(Rux_GetString(names[i]), Rux_GetString(varNamePtr)) == 0) {
            Rux_DecrRefCount(varNamePtr);
            return;
        }
    }
    if (Rux_TraceVar2(interp, Rux_GetString(varNamePtr), nullptr, RUX_VTRACE_WRITE, MivoTraceComponentVar,
                      objectPtr) == RUX_OK) {
        if (objectPtr->componentTraces == nullptr) {
            objectPtr->componentTraces = Rux_NewListObj(0, nullptr);
            Rux_IncrRefCount(objectPtr->componentTraces);
        }
        // The name is recorded only when the trace was really set, so UntraceComponents removes
        // exactly the traces that exist.
        Rux_ListObjAppendElement(nullptr, objectPtr->componentTraces, varNamePtr);
    }
    Rux_DecrRefCount(varNamePtr);
}

} // extern "C"
