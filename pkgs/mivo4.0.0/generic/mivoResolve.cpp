// mivoResolve.cpp - the lookup tables of a class and the resolvers that
// answer the core's name look-ups inside class namespaces from them.
//
// Every name form of every member reachable from a class (m, Shape::m,
// Geo::Shape::m, ::Geo::Shape::m) is entered once, the class's own members
// first, so a look-up is one probe.  A resolver that cannot answer returns
// RUX_CONTINUE and the core's own rules apply.
#include "mivoInt.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kResolveFile = "generic/mivoResolve";
// Parent namespace of the per-object variables; ObjectVariable appends the object's name and, for
// "this", the class namespace.
constexpr const char *kVariablesNs = "::mivo::internal::variables";

// Mivo_ClassVarResolver seeks these names in the top call context only, while other names may be
// found in contexts further down the stack. The test is on the name as written, so Shape::this
// does not count as special.
constexpr const char *kSpecialNames[] = {"this", "self", "omq_option", "omq_interior",
                                         "omq_component"};

// What a compiled reference keeps: the variable and its class, preserved,
// so that a rebuild of the lookup tables never leaves it dangling.
struct CompiledRef {
    // The header must stay the first field: the core is handed its address, and FetchCompiledRef
    // and DeleteCompiledRef cast that address back to the whole record.
    Rux_CompiledVarResolution header;
    MivoVariable *variablePtr;
    MivoClass *classPtr;
};

MivoObjectInfo *InfoOf(Rux_Interp *interp) {
    return static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
}

// Classes are keyed by the address of their namespace. Null means either that the interpreter has
// no extension data or that the namespace belongs to no class; the resolvers answer both with
// RUX_CONTINUE.
MivoClass *ClassOfNamespace(MivoObjectInfo *infoPtr, Rux_Namespace *nsPtr) {
    if (infoPtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr));
    return hPtr == nullptr ? nullptr : static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
}

bool IsSpecialName(const char *name) {
    for (const char *special : kSpecialNames) {
        if (std::strcmp(name, special) == 0) {
            return true;
        }
    }
    return false;
}

// The forms of a member's name, shortest first, from its class's full
// namespace name: m, Shape::m, Geo::Shape::m, ::Geo::Shape::m.
std::vector<std::string> NameForms(const char *classFullName, const char *member) {
    // The class name is cut at each "::", and a single colon inside a part stays in it. For
    // ::Geo::Shape the parts are Geo and Shape; a name made of colons alone gives no parts, and
    // the forms are then just m and ::m.
    std::vector<std::string> parts;
    for (const char *p = classFullName; *p != '\0';) {
        while (*p == ':') {
            p++;
        }
        const char *start = p;
        while (*p != '\0' && !(p[0] == ':' && p[1] == ':')) {
            p++;
        }
        if (p > start) {
            parts.emplace_back(start, static_cast<size_t>(p - start));
        }
    }
    std::vector<std::string> forms{member};
    std::string qualified = member;
    // Parts are prepended from the innermost outwards: m becomes Shape::m at i = 1 and
    // Geo::Shape::m at i = 0. The decrement inside the test lets the unsigned index stop after 0
    // without wrapping into the body.
    for (size_t i = parts.size(); i-- > 0;) {
        qualified = parts[i] + "::" + qualified;
        forms.push_back(qualified);
    }
    forms.push_back("::" + qualified);
    return forms;
}

// The caller receives the key with one reference held and must drop it with Rux_DecrRefCount once
// the probe is done.
Rux_Obj *LookupKey(const char *name) {
    Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(keyPtr);
    return keyPtr;
}

// The record belongs to the class's table, so the pointer must not be kept across a rebuild;
// compiled references keep the variable itself for that reason.
MivoVarLookup *FindVarLookup(MivoClass *classPtr, const char *name) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveVars, name);
    return hPtr == nullptr ? nullptr : static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr));
}

Rux_Var *FindNamespaceVariable(Rux_Interp *interp, const std::string &name) {
    return Mivo_FindNamespaceVar(interp, name.c_str(), nullptr, 0);
}

// The object variable of an instance variable along the call contexts:
// steps 4 and 5 of the variable resolver, shared with compiled references.
Rux_Var *ObjectVariable(Rux_Interp *interp, MivoObject *objectPtr, MivoVariable *variablePtr,
                        const char *name) {
    // The declared name picks the route here, whereas the name argument is the word as the caller
    // wrote it, which may be qualified.
    const char *simple = Rux_GetString(variablePtr->namePtr);
    if (std::strcmp(simple, "this") == 0 || std::strcmp(simple, "mivo_options") == 0) {
        // For an object named o1 and a variable declared in ::Geo::Shape, "this" is sought as
        // ::mivo::internal::variables::o1::Geo::Shape::this, and mivo_options as
        // ::mivo::internal::variables::o1::mivo_options. So there is one "this" for each class of
        // the object but a single options array.
        std::string varName = kVariablesNs;
        varName += "::";
        varName += Rux_GetString(objectPtr->namePtr);
        // Only "this" and "mivo_options" reach this point, so the first letter is enough to tell
        // them apart.
        if (simple[0] == 't') {
            MivoClass *classPtr = variablePtr->classPtr;
            varName += classPtr->nsPtr != nullptr ? classPtr->nsPtr->fullName
                                                  : Rux_GetCurrentNamespace(interp)->fullName;
        }
        varName += "::";
        varName += simple;
        if (Rux_Var *varPtr = FindNamespaceVariable(interp, varName)) {
            return varPtr;
        }
    }
    // An inherited body that says "this" gets the variable of the object's own class, not the one
    // of the class that declared the body.
    if (variablePtr->classPtr != objectPtr->classPtr && std::strcmp(name, "this") == 0) {
        if (MivoVarLookup *lookupPtr = FindVarLookup(objectPtr->classPtr, "this")) {
            variablePtr = lookupPtr->variablePtr;
        }
    }
    // Instance variables are keyed by the address of their definition, so equal names in a base
    // and a derived class stay apart.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&objectPtr->instanceVars, reinterpret_cast<const char *>(variablePtr));
    return hPtr == nullptr ? nullptr : static_cast<Rux_Var *>(Rux_GetHashValue(hPtr));
}

// The pointer serves only as a key and is not followed, so a context whose object has already gone
// can be tested before anything in the object is read.
bool IsLiveObject(MivoObjectInfo *infoPtr, MivoObject *objectPtr) {
    return objectPtr != nullptr &&
           Rux_FindHashEntry(&infoPtr->objects, reinterpret_cast<const char *>(objectPtr)) != nullptr;
}

// The value is held by the declaring class, so every class that inherits the common reaches the
// same variable. Null means it has no entry there yet.
Rux_Var *CommonVariable(MivoVariable *variablePtr) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&variablePtr->classPtr->classCommons,
                                            reinterpret_cast<const char *>(variablePtr));
    return hPtr == nullptr ? nullptr : static_cast<Rux_Var *>(Rux_GetHashValue(hPtr));
}

Rux_Var *FetchCompiledRef(Rux_Interp *interp, Rux_CompiledVarResolution *resPtr) {
    auto *refPtr = reinterpret_cast<CompiledRef *>(resPtr);
    MivoVariable *variablePtr = refPtr->variablePtr;
    // A common needs no object, so it is answered before the call context is looked at.
    if (variablePtr->flags & MIVO_COMMON) {
        return CommonVariable(variablePtr);
    }
    MivoObjectInfo *infoPtr = variablePtr->infoPtr;
    auto *contextPtr = static_cast<MivoCallContext *>(Mivo_PeekStack(&infoPtr->contextStack));
    // The top call context supplies the object; without one, the object under construction stands
    // in. The choice is made at each fetch, which lets one compiled body serve many objects.
    MivoObject *objectPtr = contextPtr != nullptr && contextPtr->objectPtr != nullptr
                                ? contextPtr->objectPtr
                                : infoPtr->constructingObject;
    if (objectPtr == nullptr) {
        return nullptr;
    }
    return ObjectVariable(interp, objectPtr, variablePtr, Rux_GetString(variablePtr->namePtr));
}

void DeleteCompiledRef(Rux_CompiledVarResolution *resPtr) {
    auto *refPtr = reinterpret_cast<CompiledRef *>(resPtr);
    // These releases pair with the two Mivo_PreserveData calls in Mivo_ClassCompiledVarResolver.
    // They come before the record is freed because both pointers are read from it.
    Mivo_ReleaseData(refPtr->variablePtr);
    Mivo_ReleaseData(refPtr->classPtr);
    Rux_Free(reinterpret_cast<char *>(refPtr));
}

// In classes of the type and widget kinds, these words skip the checks that would otherwise refuse
// a method called by its bare name. They are compared with the word as written, so a qualified
// form is not excepted.
constexpr const char *kTypeCommandExceptions[] = {
    "info", "mytypemethod", "myproc", "mymethod", "mytypevar", "myvar", "mivo_hull",
    "callinstance", "getinstancevar", "installcomponent",
};

} // namespace

extern "C" {

// Both tables must be initialised on entry and are unusable on return until they are initialised
// again, as Mivo_BuildVirtualTables does.
void MivoDeleteLookupTables(MivoClass *classPtr) {
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->resolveVars, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *lookupPtr = static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr));
        // One variable record is shared by all the name forms that point to it, and usage counts
        // those entries. A record entered as x, Shape::x, Geo::Shape::x and ::Geo::Shape::x is
        // freed when the fourth is visited.
        if (--lookupPtr->usage == 0) {
            Rux_Free(reinterpret_cast<char *>(lookupPtr));
        }
    }
    Rux_DeleteHashTable(&classPtr->resolveVars);
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->resolveCmds, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        // Command records are allocated one per entry and not shared, so they need no count.
        Rux_Free(static_cast<char *>(Rux_GetHashValue(hPtr)));
    }
    Rux_DeleteHashTable(&classPtr->resolveCmds);
}

// Enters the lookup under every name form of its variable in the class
// declaring it; a lookup no form took is freed.
static void EnterVarLookup(MivoClass *classPtr, MivoClass *declaringPtr, MivoVarLookup *lookupPtr) {
    for (const std::string &form :
         NameForms(Rux_GetString(declaringPtr->fullNamePtr), Rux_GetString(lookupPtr->variablePtr->namePtr))) {
        int isNew = 0;
        Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&classPtr->resolveVars, form.c_str(), &isNew);
        // A form already taken stays with its first holder. If a derived class and its base Shape
        // both declare x, plain x remains the derived one and the base variable is entered from
        // Shape::x on.
        if (!isNew) {
            continue;
        }
        Rux_SetHashValue(entryPtr, lookupPtr);
        lookupPtr->usage++;
        // Forms arrive shortest first, so the first one won is the least qualified name that still
        // reaches this variable. The string is the table's own key and lives only as long as the
        // entry.
        if (lookupPtr->leastQualName == nullptr) {
            lookupPtr->leastQualName = static_cast<const char *>(Rux_GetHashKey(&classPtr->resolveVars, entryPtr));
        }
    }
    if (lookupPtr->usage == 0) {
        Rux_Free(reinterpret_cast<char *>(lookupPtr));
    }
}

// Rebuilds both tables from the class and its bases. Records from before the call are freed, so no
// MivoVarLookup or MivoCmdLookup pointer may be held across it. The delegated functions are not
// cleared, only added to.
void Mivo_BuildVirtualTables(MivoClass *classPtr) {
    Rux_HashSearch search;
    MivoDeleteLookupTables(classPtr);
    Rux_InitHashTable(&classPtr->resolveVars, RUX_STRING_KEYS);
    // Slots 0 and 1 are set aside for "this" and the options array, so other variables are
    // numbered from 2.
    classPtr->numInstanceVars = 2;

    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    for (MivoClass *currentPtr = Mivo_AdvanceHierIter(&iter); currentPtr != nullptr;
         currentPtr = Mivo_AdvanceHierIter(&iter)) {
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&currentPtr->variables, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *variablePtr = static_cast<MivoVariable *>(Rux_GetHashValue(hPtr));
            auto *lookupPtr = reinterpret_cast<MivoVarLookup *>(Rux_Alloc(sizeof(MivoVarLookup)));
            lookupPtr->variablePtr = variablePtr;
            lookupPtr->usage = 0;
            // A base class's private variable is entered all the same, marked inaccessible. It
            // therefore still occupies its names, and the resolvers can tell a forbidden variable
            // from an unknown one.
            lookupPtr->accessible = variablePtr->protection != MIVO_PRIVATE || variablePtr->classPtr == classPtr;
            lookupPtr->leastQualName = nullptr;
            // Each class in the hierarchy may bring its own "this" or options variable; they share
            // the fixed slot instead of using up new numbers.
            if (variablePtr->flags & MIVO_THIS_VAR) {
                lookupPtr->varNum = 0;
            } else if (variablePtr->flags & MIVO_OPTIONS_VAR) {
                lookupPtr->varNum = 1;
            } else {
                lookupPtr->varNum = classPtr->numInstanceVars++;
            }
            EnterVarLookup(classPtr, currentPtr, lookupPtr);
        }
    }
    Mivo_DeleteHierIter(&iter);

    Rux_InitObjHashTable(&classPtr->resolveCmds);
    Mivo_InitHierIter(&iter, classPtr);
    for (MivoClass *currentPtr = Mivo_AdvanceHierIter(&iter); currentPtr != nullptr;
         currentPtr = Mivo_AdvanceHierIter(&iter)) {
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&currentPtr->functions, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            auto *memberFuncPtr = static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr));
            for (const std::string &form :
                 NameForms(Rux_GetString(currentPtr->fullNamePtr), Rux_GetString(memberFuncPtr->namePtr))) {
                Rux_Obj *keyPtr = LookupKey(form.c_str());
                int isNew = 0;
                Rux_HashEntry *entryPtr =
                    Rux_CreateHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(keyPtr), &isNew);
                // The first function to claim a form keeps it, so an override in the derived class
                // answers to the plain name while the base version is still reached through its
                // qualified forms.
                if (isNew) {
                    auto *lookupPtr = reinterpret_cast<MivoCmdLookup *>(Rux_Alloc(sizeof(MivoCmdLookup)));
                    lookupPtr->memberFuncPtr = memberFuncPtr;
                    Rux_SetHashValue(entryPtr, lookupPtr);
                }
                // This drops only the reference taken by LookupKey; it is needed whether or not
                // the entry was new.
                Rux_DecrRefCount(keyPtr);
            }
        }
    }
    Mivo_DeleteHierIter(&iter);

    // Delegations of the bases are merged into the class's own table, where an existing entry
    // wins. On the first step the table walked is the one written to, but all its names are
    // already present, so nothing is inserted during that walk.
    Mivo_InitHierIter(&iter, classPtr);
    for (MivoClass *currentPtr = Mivo_AdvanceHierIter(&iter); currentPtr != nullptr;
         currentPtr = Mivo_AdvanceHierIter(&iter)) {
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&currentPtr->delegatedFunctions, &search);
             hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
            auto *recordPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
            int isNew = 0;
            Rux_HashEntry *entryPtr = Rux_CreateHashEntry(
                &classPtr->delegatedFunctions, reinterpret_cast<const char *>(recordPtr->namePtr), &isNew);
            if (isNew) {
                Rux_SetHashValue(entryPtr, recordPtr);
            }
        }
    }
    Mivo_DeleteHierIter(&iter);
}

// The two counts are of name forms, not members: a single variable of ::Geo::Shape accounts for
// four entries. The return value is the number of slots, including the two fixed ones.
int MivoLookupCounts(MivoClass *classPtr, int *numVars, int *numCmds) {
    *numVars = classPtr->resolveVars.numEntries;
    *numCmds = classPtr->resolveCmds.numEntries;
    return classPtr->numInstanceVars;
}

int Mivo_ClassCmdResolver(Rux_Interp *interp, const char *name, Rux_Namespace *nsPtr, int,
                          Rux_Command **rPtr) {
    // "this" is left to the core before any table is probed, so a member function of that name is
    // not reached by its bare name through this resolver.
    if (std::strcmp(name, "this") == 0) {
        return RUX_CONTINUE;
    }
    MivoObjectInfo *infoPtr = InfoOf(interp);
    MivoClass *classPtr = ClassOfNamespace(infoPtr, nsPtr);
    if (classPtr == nullptr) {
        return RUX_CONTINUE;
    }
    Rux_Obj *keyPtr = LookupKey(name);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(keyPtr));
    // In a class with this flag, a delegated name that has no function of its own is routed to the
    // class's "unknown" function, if there is one. From here on the entry is that function's,
    // while name is still the word as called.
    if (hPtr == nullptr && (classPtr->flags & MIVO_ECLASS) &&
        Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(keyPtr)) != nullptr) {
        Rux_Obj *unknownPtr = LookupKey("unknown");
        hPtr = Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(unknownPtr));
        Rux_DecrRefCount(unknownPtr);
    }
    Rux_DecrRefCount(keyPtr);
    if (hPtr == nullptr) {
        // A body that names a registered native procedure runs the at-sign
        // word as a command: it reaches the procedure through callCCommand,
        // which takes the name from that word.
        if (name[0] == '@') {
            *rPtr = Rux_FindCommand(interp, "::mivo::methodset::callCCommand", nullptr, 0);
            return *rPtr != nullptr ? RUX_OK : RUX_CONTINUE;
        }
        return RUX_CONTINUE;
    }
    // A body's info runs in the body's own frame, so that the core's
    // subcommands it hands on see the body's variables.
    if (std::strcmp(name, "info") == 0) {
        if (Rux_Command *cmdPtr = Rux_FindCommand(interp, "::mivo::builtin::info", nullptr, 0)) {
            *rPtr = cmdPtr;
            return RUX_OK;
        }
    }
    MivoMemberFunc *memberFuncPtr = static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr;
    // In these kinds of class a bare member name is mostly refused. A type method is always an
    // error; a function that is not common is looked up again from the caller's namespace, unless
    // options are being handled.
    if (classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR)) {
        bool excepted = false;
        for (const char *word : kTypeCommandExceptions) {
            excepted = excepted || std::strcmp(name, word) == 0;
        }
        if (!excepted) {
            if (memberFuncPtr->flags & MIVO_TYPE_METHOD) {
                // Returning an error, not RUX_CONTINUE, keeps the core from going on to find some
                // other command of the same name.
                Rux_AppendResult(interp, "invalid command name \"", name, "\"", nullptr);
                return RUX_ERROR;
            }
            if (!(memberFuncPtr->flags & MIVO_COMMON) && !infoPtr->inOptionHandling) {
                Rux_Namespace *callerNs = Mivo_GetUplevelNamespace(interp, 1);
                // The search moves to the caller only when its namespace differs from this
                // class's; within the same namespace the call goes straight to the error below.
                if (callerNs != nullptr && callerNs != nsPtr) {
                    if (Rux_Command *cmdPtr = Rux_FindCommand(interp, name, callerNs, 0)) {
                        *rPtr = cmdPtr;
                        return RUX_OK;
                    }
                }
                Rux_AppendResult(interp, "invalid command name \"", name, "\"", nullptr);
                return RUX_ERROR;
            }
        }
    }
    // A member whose command is not made yet (its class body still runs) is
    // left to the core.
    if (memberFuncPtr->accessCmd == nullptr) {
        return RUX_CONTINUE;
    }
    *rPtr = memberFuncPtr->accessCmd;
    return RUX_OK;
}

int Mivo_ClassVarResolver(Rux_Interp *interp, const char *name, Rux_Namespace *nsPtr, int flags,
                          Rux_Var **rPtr) {
    MIVO_ASSERT(Mivo_IsClassNamespace(nsPtr), kResolveFile);
    if (flags & RUX_GLOBAL_ONLY) {
        return RUX_CONTINUE;
    }
    // A formal argument of the running body hides a class variable of the same name. Qualified
    // names cannot be arguments, so they skip the test.
    if (std::strstr(name, "::") == nullptr && Mivo_IsCallFrameArgument(interp, name)) {
        return RUX_CONTINUE;
    }
    MivoObjectInfo *infoPtr = InfoOf(interp);
    MivoClass *classPtr = ClassOfNamespace(infoPtr, nsPtr);
    if (classPtr == nullptr) {
        return RUX_CONTINUE;
    }
    MivoVarLookup *lookupPtr = FindVarLookup(classPtr, name);
    // An inaccessible variable is treated like an unknown one here, with no message; the core then
    // applies its own rules. Mivo_ParseVarResolver reports it instead.
    if (lookupPtr == nullptr || !lookupPtr->accessible) {
        return RUX_CONTINUE;
    }
    MivoVariable *variablePtr = lookupPtr->variablePtr;
    if (variablePtr->flags & MIVO_COMMON) {
        Rux_Var *varPtr = CommonVariable(variablePtr);
        if (varPtr == nullptr) {
            return RUX_CONTINUE;
        }
        *rPtr = varPtr;
        return RUX_OK;
    }
    const bool special = IsSpecialName(name);
    MivoObject *objectPtr = nullptr;
    Rux_Var *varPtr = nullptr;
    Mivo_Stack *stackPtr = &infoPtr->contextStack;
    // Contexts are walked from the newest to the oldest until one holds an object that has the
    // wanted variable. Contexts without an object, or whose object is no longer registered, are
    // passed over.
    for (int i = stackPtr->len - 1; i >= 0; i--) {
        if (special && i < stackPtr->len - 1) {
            break;
        }
        auto *contextPtr = static_cast<MivoCallContext *>(Mivo_GetStackValue(stackPtr, i));
        if (contextPtr == nullptr || !IsLiveObject(infoPtr, contextPtr->objectPtr)) {
            continue;
        }
        objectPtr = contextPtr->objectPtr;
        MivoVariable *wanted = variablePtr;
        // The same replacement as in ObjectVariable: "this" means the variable of the object's own
        // class, even inside a body inherited from a base.
        if (objectPtr->classPtr != variablePtr->classPtr && std::strcmp(name, "this") == 0) {
            if (MivoVarLookup *thisPtr = FindVarLookup(objectPtr->classPtr, "this")) {
                wanted = thisPtr->variablePtr;
            }
        }
        Rux_HashEntry *hPtr =
            Rux_FindHashEntry(&objectPtr->instanceVars, reinterpret_cast<const char *>(wanted));
        if (hPtr != nullptr) {
            varPtr = static_cast<Rux_Var *>(Rux_GetHashValue(hPtr));
            break;
        }
        // "self" must not fall through to an object further down, so the search ends at the first
        // live one.
        if (std::strcmp(name, "self") == 0) {
            break;
        }
    }
    // With no live object on the stack there is nothing an instance variable could belong to.
    if (objectPtr == nullptr) {
        return RUX_CONTINUE;
    }
    const char *simple = Rux_GetString(variablePtr->namePtr);
    // For these two the variable in the internal namespace takes precedence over the one the walk
    // found. ObjectVariable falls back on the instance table itself, and if that fails too, the
    // walk's result is used.
    if (std::strcmp(simple, "this") == 0 || std::strcmp(simple, "mivo_options") == 0) {
        if (Rux_Var *nsVarPtr = ObjectVariable(interp, objectPtr, variablePtr, name)) {
            *rPtr = nsVarPtr;
            return RUX_OK;
        }
    }
    if (varPtr == nullptr) {
        return RUX_CONTINUE;
    }
    *rPtr = varPtr;
    return RUX_OK;
}

int Mivo_ClassCompiledVarResolver(Rux_Interp *interp, const char *name, int length, Rux_Namespace *nsPtr,
                                  Rux_CompiledVarResolution **rPtr) {
    MIVO_ASSERT(Mivo_IsClassNamespace(nsPtr), kResolveFile);
    MivoClass *classPtr = ClassOfNamespace(InfoOf(interp), nsPtr);
    if (classPtr == nullptr) {
        return RUX_CONTINUE;
    }
    // The name comes with a length, so it is copied to get the terminated string that the table
    // probe needs.
    std::string text(name, static_cast<size_t>(length));
    MivoVarLookup *lookupPtr = FindVarLookup(classPtr, text.c_str());
    if (lookupPtr == nullptr || !lookupPtr->accessible) {
        return RUX_CONTINUE;
    }
    // Nothing is bound to an object here: the record only remembers the definition, and
    // FetchCompiledRef finds the actual variable at run time.
    auto *refPtr = reinterpret_cast<CompiledRef *>(Rux_Alloc(sizeof(CompiledRef)));
    refPtr->header.fetchProc = FetchCompiledRef;
    refPtr->header.deleteProc = DeleteCompiledRef;
    refPtr->variablePtr = lookupPtr->variablePtr;
    // The class kept is the one declaring the variable, which may be a base of the class being
    // compiled. CommonVariable reads that class's table, so it has to outlive the reference as
    // well.
    refPtr->classPtr = lookupPtr->variablePtr->classPtr;
    Mivo_PreserveData(refPtr->variablePtr);
    Mivo_PreserveData(refPtr->classPtr);
    *rPtr = &refPtr->header;
    return RUX_OK;
}

int Mivo_ParseVarResolver(Rux_Interp *interp, const char *name, Rux_Namespace *nsPtr, int,
                          Rux_Var **rPtr) {
    // The namespace must be one whose client data is the extension's info record; the class is
    // taken from the top of the class stack, not from the namespace.
    auto *infoPtr = static_cast<MivoObjectInfo *>(nsPtr->clientData);
    auto *classPtr = static_cast<MivoClass *>(Mivo_PeekStack(&infoPtr->clsStack));
    if (classPtr == nullptr) {
        return RUX_CONTINUE;
    }
    MivoVarLookup *lookupPtr = FindVarLookup(classPtr, name);
    // Only commons can be answered at this point, since an instance variable needs an object;
    // those names go back to the core.
    if (lookupPtr == nullptr || !(lookupPtr->variablePtr->flags & MIVO_COMMON)) {
        return RUX_CONTINUE;
    }
    if (!lookupPtr->accessible) {
        Rux_AppendResult(interp, "can't access \"", name, "\": ",
                         Mivo_ProtectionStr(lookupPtr->variablePtr->protection), " variable", nullptr);
        return RUX_ERROR;
    }
    Rux_Var *varPtr = CommonVariable(lookupPtr->variablePtr);
    if (varPtr == nullptr) {
        return RUX_CONTINUE;
    }
    *rPtr = varPtr;
    return RUX_OK;
}

void MivoSetParserResolver(Rux_Namespace *nsPtr) {
    // Only plain variable look-ups are hooked; commands and compiled variables in this namespace
    // get no resolver.
    Mivo_SetNamespaceResolvers(nsPtr, nullptr, Mivo_ParseVarResolver, nullptr);
}

// A component added to one object after its class was built gets the
// lookups the class's own variables got, with the next instance slot.
void MivoAddVarLookup(MivoClass *classPtr, MivoVariable *variablePtr) {
    auto *lookupPtr = reinterpret_cast<MivoVarLookup *>(Rux_Alloc(sizeof(MivoVarLookup)));
    lookupPtr->variablePtr = variablePtr;
    lookupPtr->usage = 0;
    lookupPtr->accessible = variablePtr->protection != MIVO_PRIVATE || variablePtr->classPtr == classPtr;
    lookupPtr->leastQualName = nullptr;
    lookupPtr->varNum = classPtr->numInstanceVars++;
    // The forms are built from the declaring class, and any form already in use keeps its holder.
    // If none is free, EnterVarLookup frees the record, so lookupPtr must not be used after this
    // call.
    EnterVarLookup(classPtr, variablePtr->classPtr, lookupPtr);
}

} // extern "C"
