// info.cpp - info object and info class: the questions scripts ask about one
// object or one class, as two ensembles that the info ensemble maps in.
//
// Every answer is read from the records as they stand; nothing here changes
// an object or a class, but for the call chains a question about calls
// builds (and caches) exactly as a call would.
#include "oo/ooInt.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace {

// ------------------------------------------------------------- helpers

// The class a word names; an object that is no class is an error here.
RuxOOClass *GetClassFromObj(Rux_Interp *interp, Rux_Obj *objPtr) {
    RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, objPtr);
    if (oPtr == nullptr) {
        return nullptr;
    }
    if (oPtr->classPtr == nullptr) {
        const char *name = Rux_GetString(objPtr);
        RuxRaise(interp, {"\"", name, "\" is not a class"}, {"RUX", "LOOKUP", "CLASS", name});
        return nullptr;
    }
    return oPtr->classPtr;
}

int UnknownMethod(Rux_Interp *interp, Rux_Obj *nameObj) {
    const char *name = Rux_GetString(nameObj);
    return RuxRaise(interp, {"unknown method \"", name, "\""}, {"RUX", "LOOKUP", "METHOD", name});
}

// The method a table holds under the name, or null (also without a table).
RuxOOMethod *FindMethod(Rux_HashTable *tablePtr, Rux_Obj *nameObj) {
    if (tablePtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, nameObj);
    return hPtr != nullptr ? static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr)) : nullptr;
}

// An error message with no error code of its own.
int PlainError(Rux_Interp *interp, const char *message) {
    Rux_SetObjResult(interp, Rux_NewStringObj(message, -1));
    return RUX_ERROR;
}

// The record a subcommand asks about, named by its first word: an object
// for info object, a class for info class.
template <bool kOfClass> using Subject = std::conditional_t<kOfClass, RuxOOClass, RuxOOObject>;

// The subject of a subcommand whose word count lies in [minWords, maxWords];
// null (with the error set) when the call cannot proceed.
template <bool kOfClass>
Subject<kOfClass> *GetSubject(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int minWords,
                              int maxWords, const char *usage) {
    if (objc < minWords || objc > maxWords) {
        RuxWrongArgs(interp, 1, objv, usage);
        return nullptr;
    }
    if constexpr (kOfClass) {
        return GetClassFromObj(interp, objv[1]);
    } else {
        return Rux_GetObjectFromObj(interp, objv[1]);
    }
}

Rux_HashTable *OwnMethods(RuxOOObject *oPtr) { return oPtr->methodsPtr; }
Rux_HashTable *OwnMethods(RuxOOClass *clsPtr) { return &clsPtr->classMethods; }

// The formal arguments of a procedure method as a definition shows them:
// {name} or {name default} for each, in order.
Rux_Obj *ArgumentSpecification(Proc *procPtr) {
    Rux_Obj *specPtr = Rux_NewObj();
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != nullptr;
         localPtr = localPtr->next) {
        if (!(localPtr->flags & VF_ARGUMENT)) {
            continue;
        }
        Rux_Obj *argPtr = Rux_NewListObj(0, nullptr);
        Rux_ListObjAppendElement(nullptr, argPtr,
                                 Rux_NewStringObj(localPtr->name, localPtr->nameLength));
        if (localPtr->defaultValue != nullptr) {
            Rux_ListObjAppendElement(nullptr, argPtr, localPtr->defaultValue);
        }
        Rux_ListObjAppendElement(nullptr, specPtr, argPtr);
    }
    return specPtr;
}

// The answer of definition, and of constructor: the argument specification
// and the body; null for a method of another kind.
Rux_Obj *Definition(RuxOOMethod *mPtr) {
    Proc *procPtr = RuxOOGetProcFromMethod(mPtr);
    if (procPtr == nullptr) {
        return nullptr;
    }
    Rux_Obj *pair[] = {ArgumentSpecification(procPtr), RuxOOGetMethodBody(mPtr)};
    return Rux_NewListObj(2, pair);
}

// definition and forward: a part of the method that only some kinds of
// method have.
int MethodPart(Rux_Interp *interp, Rux_HashTable *tablePtr, Rux_Obj *nameObj,
               Rux_Obj *(*partOf)(RuxOOMethod *mPtr), const char *missing) {
    RuxOOMethod *mPtr = FindMethod(tablePtr, nameObj);
    if (mPtr == nullptr) {
        return UnknownMethod(interp, nameObj);
    }
    Rux_Obj *partPtr = partOf(mPtr);
    if (partPtr == nullptr) {
        const char *name = Rux_GetString(nameObj);
        return RuxRaise(interp, {missing}, {"RUX", "LOOKUP", "METHOD", name});
    }
    Rux_SetObjResult(interp, partPtr);
    return RUX_OK;
}

int MethodDefinition(Rux_Interp *interp, Rux_HashTable *tablePtr, Rux_Obj *nameObj) {
    return MethodPart(interp, tablePtr, nameObj, Definition,
                      "definition not available for this kind of method");
}

int MethodForward(Rux_Interp *interp, Rux_HashTable *tablePtr, Rux_Obj *nameObj) {
    return MethodPart(interp, tablePtr, nameObj, RuxOOGetFwdFromMethod,
                      "prefix argument list not available for this kind of method");
}

// A visibility-only record is a name without a method at this level.
int MethodType(Rux_Interp *interp, Rux_HashTable *tablePtr, Rux_Obj *nameObj) {
    RuxOOMethod *mPtr = FindMethod(tablePtr, nameObj);
    if (mPtr == nullptr || mPtr->typePtr == nullptr) {
        return UnknownMethod(interp, nameObj);
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(mPtr->typePtr->name, -1));
    return RUX_OK;
}

// The options of methods, applied in order; the visibility filter is in the
// numbering of the call flags, public to start with.
int MethodOptions(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                  const char *const options[], bool *allPtr, int *filterPtr) {
    enum Option { ALL, LOCAL_PRIVATE, PRIVATE };
    *allPtr = false;
    *filterPtr = PUBLIC_METHOD;
    for (int i = 2; i < objc; i++) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        switch (static_cast<Option>(index)) {
        case ALL:
            *allPtr = true;
            break;
        case LOCAL_PRIVATE:
            *filterPtr = PRIVATE_METHOD;
            break;
        case PRIVATE:
            *filterPtr = 0;
            break;
        }
    }
    return RUX_OK;
}

// The entries of one method table with a method (not only a visibility)
// whose flags hold every bit of the filter, in table order.
Rux_Obj *LocalMethodNames(Rux_HashTable *tablePtr, int filter) {
    Rux_Obj *listPtr = Rux_NewObj();
    if (tablePtr == nullptr) {
        return listPtr;
    }
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *mPtr = static_cast<RuxOOMethod *>(Rux_GetHashValue(hPtr));
        if (mPtr->typePtr != nullptr && (mPtr->flags & filter) == filter) {
            Rux_ListObjAppendElement(nullptr, listPtr,
                                     static_cast<Rux_Obj *>(Rux_GetHashKey(tablePtr, hPtr)));
        }
    }
    return listPtr;
}

Rux_Obj *SortedNames(int count, const char **names) {
    Rux_Obj *listPtr = Rux_NewObj();
    for (int i = 0; i < count; i++) {
        Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(names[i], -1));
    }
    if (count > 0) {
        Rux_Free(reinterpret_cast<char *>(names));
    }
    return listPtr;
}

// The pattern of a question with an optional one as its third word.
const char *OptionalPattern(int objc, Rux_Obj *const objv[]) {
    return objc == 3 ? Rux_GetString(objv[2]) : nullptr;
}

// Adds a name to an answer when it matches the pattern (every name does
// without one).
void AppendMatching(Rux_Obj *listPtr, Rux_Obj *namePtr, const char *pattern) {
    if (pattern == nullptr || Rux_StringMatch(Rux_GetString(namePtr), pattern)) {
        Rux_ListObjAppendElement(nullptr, listPtr, namePtr);
    }
}

RuxOOObject *AsObject(RuxOOObject *oPtr) { return oPtr; }
RuxOOObject *AsObject(RuxOOClass *clsPtr) { return clsPtr->thisPtr; }

// The matching names of a list of objects or classes; lists may hold null
// entries while their class is being torn down.
template <typename Record>
void AppendMatchingNames(Rux_Interp *interp, Rux_Obj *listPtr, int count, Record *const *records,
                         const char *pattern) {
    for (int i = 0; i < count; i++) {
        if (records[i] != nullptr) {
            AppendMatching(listPtr, RuxOOObjectName(interp, AsObject(records[i])), pattern);
        }
    }
}

// definition, forward and methodtype: a question about a method of the
// subject's own table.
using MethodQuestion = int(Rux_Interp *interp, Rux_HashTable *tablePtr, Rux_Obj *nameObj);

template <bool kOfClass, MethodQuestion *Answer>
int MethodQuestionCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *subject = GetSubject<kOfClass>(interp, objc, objv, 3, 3,
                                         kOfClass ? "className methodName" : "objName methodName");
    if (subject == nullptr) {
        return RUX_ERROR;
    }
    return Answer(interp, OwnMethods(subject), objv[2]);
}

// filters, mixins, superclasses and variables: one of the subject's lists.
template <bool kOfClass, typename List>
int ListQuestionCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *subject =
        GetSubject<kOfClass>(interp, objc, objv, 2, 2, kOfClass ? "className" : "objName");
    if (subject == nullptr) {
        return RUX_ERROR;
    }
    auto &list = List::Of(subject);
    Rux_SetObjResult(interp, RuxOONameList(interp, list.num, list.list));
    return RUX_OK;
}

template <bool kOfClass>
int MethodsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-all", "-localprivate", "-private", nullptr};
    auto *subject = GetSubject<kOfClass>(
        interp, objc, objv, 2, INT_MAX,
        kOfClass ? "className ?-option value ...?" : "objName ?-option value ...?");
    if (subject == nullptr) {
        return RUX_ERROR;
    }
    bool all;
    int filter;
    if (MethodOptions(interp, objc, objv, options, &all, &filter) != RUX_OK) {
        return RUX_ERROR;
    }
    if (all) {
        const char **names = nullptr;
        int count;
        if constexpr (kOfClass) {
            count = RuxOOGetSortedClassMethodList(subject, filter, &names);
        } else {
            count = RuxOOGetSortedMethodList(subject, filter, &names);
        }
        Rux_SetObjResult(interp, SortedNames(count, names));
    } else {
        Rux_SetObjResult(interp, LocalMethodNames(OwnMethods(subject), filter));
    }
    return RUX_OK;
}

// --------------------------------------------------------- info object

int InfoObjectCallCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr = GetSubject<false>(interp, objc, objv, 3, 3, "objName methodName");
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    RuxOOCallContext *contextPtr = RuxOOGetCallContext(oPtr, objv[2], CALL_PUBLIC, nullptr);
    if (contextPtr == nullptr) {
        return PlainError(interp, "cannot construct any call chain");
    }
    Rux_SetObjResult(interp, RuxOORenderCallChain(interp, contextPtr->callPtr));
    RuxOODeleteContext(contextPtr);
    return RUX_OK;
}

// With a class: whether it is reached from one of the object's mixins or
// from its class, that is whether the object is of that kind at all.
int InfoObjectClassCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr = GetSubject<false>(interp, objc, objv, 2, 3, "objName ?className?");
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    if (objc == 2) {
        Rux_SetObjResult(interp, RuxOOObjectName(interp, oPtr->selfClass->thisPtr));
        return RUX_OK;
    }
    RuxOOClass *clsPtr = GetClassFromObj(interp, objv[2]);
    if (clsPtr == nullptr) {
        return RUX_ERROR;
    }
    bool found = false;
    for (int i = 0; i < oPtr->mixins.num && !found; i++) {
        found = oPtr->mixins.list[i] != nullptr && RuxOOIsReachable(clsPtr, oPtr->mixins.list[i]);
    }
    if (!found) {
        found = RuxOOIsReachable(clsPtr, oPtr->selfClass) != 0;
    }
    Rux_SetObjResult(interp, Rux_NewBooleanObj(found));
    return RUX_OK;
}

// Only the object category tolerates a word that names no object (and any
// further words): it is the question whether there is one.
int InfoObjectIsACmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const categories[] = {"class", "metaclass", "mixin", "object", "typeof",
                                             nullptr};
    enum Category { CLASS, METACLASS, MIXIN, OBJECT, TYPEOF };
    if (objc < 3) {
        return RuxWrongArgs(interp, 1, objv, "category objName ?arg ...?");
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], categories, "category", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    const auto category = static_cast<Category>(index);
    if (category == OBJECT) {
        const bool isObject = Rux_GetObjectFromObj(interp, objv[2]) != nullptr;
        Rux_ResetResult(interp);
        Rux_SetObjResult(interp, Rux_NewBooleanObj(isObject));
        return RUX_OK;
    }
    RuxOOObject *oPtr = Rux_GetObjectFromObj(interp, objv[2]);
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    bool answer = false;
    switch (category) {
    case CLASS:
        if (objc != 3) {
            return RuxWrongArgs(interp, 2, objv, "objName");
        }
        answer = oPtr->classPtr != nullptr;
        break;
    case METACLASS:
        if (objc != 3) {
            return RuxWrongArgs(interp, 2, objv, "objName");
        }
        answer = oPtr->classPtr != nullptr &&
                 RuxOOIsReachable(oPtr->foundation->classClass, oPtr->classPtr);
        break;
    case MIXIN:
    case TYPEOF: {
        if (objc != 4) {
            return RuxWrongArgs(interp, 2, objv, "objName className");
        }
        RuxOOObject *otherPtr = Rux_GetObjectFromObj(interp, objv[3]);
        if (otherPtr == nullptr) {
            return RUX_ERROR;
        }
        RuxOOClass *clsPtr = otherPtr->classPtr;
        if (clsPtr == nullptr) {
            return RuxRaise(interp,
                            {category == MIXIN ? "non-classes cannot be mixins"
                                               : "non-classes cannot be types"},
                            {"RUX", "OO", "NONCLASS"});
        }
        if (category == MIXIN) {
            for (int i = 0; i < oPtr->mixins.num && !answer; i++) {
                answer = oPtr->mixins.list[i] == clsPtr;
            }
        } else {
            answer = RuxOOIsReachable(clsPtr, oPtr->selfClass) != 0;
        }
        break;
    }
    case OBJECT:
        break;
    }
    Rux_SetObjResult(interp, Rux_NewBooleanObj(answer));
    return RUX_OK;
}

int InfoObjectNsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr = GetSubject<false>(interp, objc, objv, 2, 2, "objName");
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(oPtr->namespacePtr->fullName, -1));
    return RUX_OK;
}

// The namespace variables of the object that hold something now: a
// declared variable never set is not among them.
int InfoObjectVarsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOObject *oPtr = GetSubject<false>(interp, objc, objv, 2, 3, "objName ?pattern?");
    if (oPtr == nullptr) {
        return RUX_ERROR;
    }
    const char *pattern = OptionalPattern(objc, objv);
    auto *nsPtr = reinterpret_cast<Namespace *>(oPtr->namespacePtr);
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_HashSearch search;
    for (Rux_Var *varPtr = VarHashFirstVar(&nsPtr->varTable, &search); varPtr != nullptr;
         varPtr = VarHashNextVar(&search)) {
        if (RuxIsVarUndefined(varPtr) || !(varPtr->flags & VF_DECLARED)) {
            continue;
        }
        AppendMatching(listPtr, RuxVarHashGetKey(varPtr), pattern);
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// ---------------------------------------------------------- info class

int InfoClassCallCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOClass *clsPtr = GetSubject<true>(interp, objc, objv, 3, 3, "className methodName");
    if (clsPtr == nullptr) {
        return RUX_ERROR;
    }
    RuxOOCallChain *callPtr = RuxOOGetStereotypeCallChain(clsPtr, objv[2], CALL_PUBLIC);
    if (callPtr == nullptr) {
        return PlainError(interp, "cannot construct any call chain");
    }
    Rux_SetObjResult(interp, RuxOORenderCallChain(interp, callPtr));
    RuxOODeleteChain(callPtr);
    return RUX_OK;
}

// Constructors and destructors of another kind than procedure methods have
// no definition to show; that is about the method's type, not its name.
int MethodTypeError(Rux_Interp *interp) {
    return RuxRaise(interp, {"definition not available for this kind of method"},
                    {"RUX", "OO", "METHOD_TYPE"});
}

// constructor and destructor: the class's own one as its definition shows
// it, and nothing for a class without one.
template <RuxOOMethod *RuxOOClass::*kMethod, Rux_Obj *(*PartOf)(RuxOOMethod *mPtr)>
int LifecycleCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOClass *clsPtr = GetSubject<true>(interp, objc, objv, 2, 2, "className");
    if (clsPtr == nullptr) {
        return RUX_ERROR;
    }
    RuxOOMethod *mPtr = clsPtr->*kMethod;
    if (mPtr == nullptr) {
        return RUX_OK;
    }
    Rux_Obj *resultPtr = PartOf(mPtr);
    if (resultPtr == nullptr) {
        return MethodTypeError(interp);
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

constexpr Rux_ObjCmdProc *InfoClassConstrCmd =
    LifecycleCmd<&RuxOOClass::constructorPtr, Definition>;
constexpr Rux_ObjCmdProc *InfoClassDestrCmd =
    LifecycleCmd<&RuxOOClass::destructorPtr, RuxOOGetMethodBody>;

int InfoClassInstancesCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOClass *clsPtr = GetSubject<true>(interp, objc, objv, 2, 3, "className ?pattern?");
    if (clsPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *listPtr = Rux_NewObj();
    AppendMatchingNames(interp, listPtr, clsPtr->instances.num, clsPtr->instances.list,
                        OptionalPattern(objc, objv));
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// The classes that derive from this one, then those that mix it in.
int InfoClassSubsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    RuxOOClass *clsPtr = GetSubject<true>(interp, objc, objv, 2, 3, "className ?pattern?");
    if (clsPtr == nullptr) {
        return RUX_ERROR;
    }
    const char *pattern = OptionalPattern(objc, objv);
    Rux_Obj *listPtr = Rux_NewObj();
    AppendMatchingNames(interp, listPtr, clsPtr->subclasses.num, clsPtr->subclasses.list, pattern);
    AppendMatchingNames(interp, listPtr, clsPtr->mixinSubs.num, clsPtr->mixinSubs.list, pattern);
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// ------------------------------------------------------- the ensembles

constexpr EnsembleMapEntry infoObjectCmds[] = {
    {"call", InfoObjectCallCmd, nullptr, nullptr, nullptr, 0},
    {"class", InfoObjectClassCmd, RuxCompileInfoObjectClassCmd, nullptr, nullptr, 0},
    {"definition", (MethodQuestionCmd<false, MethodDefinition>), nullptr, nullptr, nullptr, 0},
    {"filters", (ListQuestionCmd<false, RuxOOFilterList>), nullptr, nullptr, nullptr, 0},
    {"forward", (MethodQuestionCmd<false, MethodForward>), nullptr, nullptr, nullptr, 0},
    {"isa", InfoObjectIsACmd, RuxCompileInfoObjectIsACmd, nullptr, nullptr, 0},
    {"methods", MethodsCmd<false>, nullptr, nullptr, nullptr, 0},
    {"methodtype", (MethodQuestionCmd<false, MethodType>), nullptr, nullptr, nullptr, 0},
    {"mixins", (ListQuestionCmd<false, RuxOOMixinList>), nullptr, nullptr, nullptr, 0},
    {"namespace", InfoObjectNsCmd, RuxCompileInfoObjectNamespaceCmd, nullptr, nullptr, 0},
    {"variables", (ListQuestionCmd<false, RuxOOVariableList>), nullptr, nullptr, nullptr, 0},
    {"vars", InfoObjectVarsCmd, nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

constexpr EnsembleMapEntry infoClassCmds[] = {
    {"call", InfoClassCallCmd, nullptr, nullptr, nullptr, 0},
    {"constructor", InfoClassConstrCmd, nullptr, nullptr, nullptr, 0},
    {"definition", (MethodQuestionCmd<true, MethodDefinition>), nullptr, nullptr, nullptr, 0},
    {"destructor", InfoClassDestrCmd, nullptr, nullptr, nullptr, 0},
    {"filters", (ListQuestionCmd<true, RuxOOFilterList>), nullptr, nullptr, nullptr, 0},
    {"forward", (MethodQuestionCmd<true, MethodForward>), nullptr, nullptr, nullptr, 0},
    {"instances", InfoClassInstancesCmd, nullptr, nullptr, nullptr, 0},
    {"methods", MethodsCmd<true>, nullptr, nullptr, nullptr, 0},
    {"methodtype", (MethodQuestionCmd<true, MethodType>), nullptr, nullptr, nullptr, 0},
    {"mixins", (ListQuestionCmd<true, RuxOOMixinList>), nullptr, nullptr, nullptr, 0},
    {"subclasses", InfoClassSubsCmd, nullptr, nullptr, nullptr, 0},
    {"superclasses", (ListQuestionCmd<true, RuxOOSuperclassList>), nullptr, nullptr, nullptr, 0},
    {"variables", (ListQuestionCmd<true, RuxOOVariableList>), nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

} // namespace

Rux_Obj *RuxOONameList(Rux_Interp *interp, int count, RuxOOClass *const *classes) {
    Rux_Obj *listPtr = Rux_NewObj();
    for (int i = 0; i < count; i++) {
        if (classes[i] != nullptr) {
            Rux_ListObjAppendElement(nullptr, listPtr,
                                     RuxOOObjectName(interp, classes[i]->thisPtr));
        }
    }
    return listPtr;
}

extern "C" {

// info gains its object and class subcommands only when it is the built-in
// ensemble, found at start-up by its global name with a mapping to extend.
void RuxOOInitInfo(Rux_Interp *interp) {
    RuxMakeEnsemble(interp, "::oo::InfoObject", infoObjectCmds);
    RuxMakeEnsemble(interp, "::oo::InfoClass", infoClassCmds);

    Rux_Command *infoCmd = Rux_FindCommand(interp, "info", nullptr, RUX_GLOBAL_ONLY);
    if (infoCmd == nullptr || !Rux_IsEnsemble(infoCmd)) {
        return;
    }
    static const char *const added[] = {"object", "::oo::InfoObject", "class",
                                        "::oo::InfoClass", nullptr};
    RuxAddEnsembleMapping(interp, infoCmd, added);
}

} // extern "C"
