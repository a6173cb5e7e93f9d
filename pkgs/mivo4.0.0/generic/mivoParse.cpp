// mivoParse.cpp - the class-definition parser: ::mivo::class and its kin,
// the body commands a class body runs in ::mivo::parser, and the set-up of
// the extension's other top-level commands.
//
// A body is an ordinary script; each body command finds the class it
// defines on top of the class-definition stack, so a class defined from
// inside another's body gets its own commands' attention.  A body that
// fails at a known line takes its class with it; one that fails without a
// line leaves the class as far as it got.
#include "mivoInt.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kParserNs = "::mivo::parser";
constexpr const char *kVariablesNs = "::mivo::internal::variables";

struct ProtectionData {
    int level;
    MivoObjectInfo *infoPtr;
};

MivoClass *CurrentClass(MivoObjectInfo *infoPtr) {
    return static_cast<MivoClass *>(Mivo_PeekStack(&infoPtr->clsStack));
}

int NotWithinClass(Rux_Interp *interp, const char *command) {
    Rux_AppendResult(interp, "Error: ::mivo::parser::", command, " called from", " not within a class",
                     nullptr);
    return RUX_ERROR;
}

bool HasScopeSeparator(Rux_Obj *objPtr) { return std::strstr(Rux_GetString(objPtr), "::") != nullptr; }

const char *TextOrNull(int objc, Rux_Obj *const objv[], int index) {
    return index < objc ? Rux_GetString(objv[index]) : nullptr;
}

std::string ClassFullName(MivoClass *classPtr) { return Rux_GetString(classPtr->fullNamePtr); }

void FreeParserCommandData(Rux_ClientData clientData) { Rux_Free(static_cast<char *>(clientData)); }

int EvalWords(Rux_Interp *interp, const std::vector<Rux_Obj *> &words) {
    for (Rux_Obj *word : words) {
        Rux_IncrRefCount(word);
    }
    int result = Rux_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
    for (Rux_Obj *word : words) {
        Rux_DecrRefCount(word);
    }
    return result;
}

// The wrong-arguments messages of body commands name the command as the
// body called it.
int WrongArgs(Rux_Interp *interp, Rux_Obj *const objv[], const char *usage) {
    Rux_WrongNumArgs(interp, 1, objv, usage);
    return RUX_ERROR;
}

// The class a body command declares into, after its word count is checked;
// null with the message in the result.
MivoClass *BodyCommandClass(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                            int minWords, int maxWords, const char *usage, const char *command) {
    if (objc < minWords || objc > maxWords) {
        WrongArgs(interp, objv, usage);
        return nullptr;
    }
    MivoClass *classPtr = CurrentClass(static_cast<MivoObjectInfo *>(clientData));
    if (classPtr == nullptr) {
        NotWithinClass(interp, command);
    }
    return classPtr;
}

// The "-errorline" return option of the error just raised, when it has one.
bool ErrorLineOption(Rux_Interp *interp, int result, std::string *linePtr) {
    Rux_Obj *optionsPtr = Rux_GetReturnOptions(interp, result);
    Rux_IncrRefCount(optionsPtr);
    Rux_Obj *keyPtr = Rux_NewStringObj("-errorline", -1);
    Rux_IncrRefCount(keyPtr);
    Rux_Obj *valuePtr = nullptr;
    Rux_DictObjGet(nullptr, optionsPtr, keyPtr, &valuePtr);
    if (valuePtr != nullptr) {
        *linePtr = Rux_GetString(valuePtr);
    }
    Rux_DecrRefCount(keyPtr);
    Rux_DecrRefCount(optionsPtr);
    return valuePtr != nullptr;
}

int CheckAlreadyDefined(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr) {
    if (Rux_FindHashEntry(&classPtr->functions, reinterpret_cast<const char *>(namePtr)) != nullptr) {
        Rux_AppendResult(interp, "\"", Rux_GetString(namePtr), "\" already defined in class \"",
                         Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    return RUX_OK;
}

void EmptyBases(MivoClass *classPtr) {
    Mivo_ListElem *elemPtr = classPtr->bases.head;
    while (elemPtr != nullptr) {
        Mivo_ReleaseData(elemPtr->value);
        elemPtr = Mivo_DeleteListElem(elemPtr);
    }
    Rux_DeleteHashTable(&classPtr->heritage);
    Rux_InitHashTable(&classPtr->heritage, RUX_ONE_WORD_KEYS);
    int isNew = 0;
    Rux_CreateHashEntry(&classPtr->heritage, reinterpret_cast<const char *>(classPtr), &isNew);
}

// One line for every way the class reaches the repeated base, in the order
// a depth-first walk over the declared bases meets them.
std::string InheritancePaths(MivoClass *classPtr, MivoClass *repeatedPtr) {
    std::string lines;
    struct Step {
        MivoClass *classPtr;
        Mivo_ListElem *next;
    };
    std::vector<Step> path{{classPtr, classPtr->bases.head}};
    while (!path.empty()) {
        Step &top = path.back();
        if (top.next == nullptr) {
            path.pop_back();
            continue;
        }
        auto *basePtr = static_cast<MivoClass *>(top.next->value);
        top.next = top.next->next;
        if (basePtr == repeatedPtr) {
            lines += "\n  ";
            for (const Step &step : path) {
                lines += Rux_GetString(step.classPtr->namePtr);
                lines += "->";
            }
            lines += Rux_GetString(repeatedPtr->namePtr);
            continue;
        }
        path.push_back({basePtr, basePtr->bases.head});
    }
    return lines;
}

int InheritFailure(Rux_Interp *interp, MivoClass *classPtr) {
    Mivo_PopCallFrame(interp);
    EmptyBases(classPtr);
    return RUX_ERROR;
}

} // namespace

extern "C" {

int Mivo_ClassInheritCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc < 2) {
        return WrongArgs(interp, objv, "class ?class...?");
    }
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "inherit");
    }
    if (classPtr->bases.head != nullptr) {
        std::string names;
        for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
            names += Rux_GetString(static_cast<MivoClass *>(elemPtr->value)->namePtr);
            names += " ";
        }
        Rux_AppendResult(interp, "inheritance \"", names.c_str(), "\" already defined for class \"",
                         Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr->parent, 0);
    for (int i = 1; i < objc; i++) {
        const char *token = Rux_GetString(objv[i]);
        MivoClass *basePtr = Mivo_FindClass(interp, token, 1);
        if (basePtr == nullptr) {
            std::string saved = Rux_GetString(Rux_GetObjResult(interp));
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "cannot inherit from \"", token, "\"", nullptr);
            if (!saved.empty()) {
                Rux_AppendResult(interp, " (", saved.c_str(), ")", nullptr);
            }
            return InheritFailure(interp, classPtr);
        }
        if (basePtr == classPtr) {
            Rux_AppendResult(interp, "class \"", Rux_GetString(classPtr->namePtr), "\" cannot inherit from itself",
                             nullptr);
            return InheritFailure(interp, classPtr);
        }
        for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
            if (elemPtr->value == basePtr) {
                Rux_AppendResult(interp, "class \"", Rux_GetString(classPtr->fullNamePtr),
                                 "\" cannot inherit base class \"", Rux_GetString(basePtr->fullNamePtr),
                                 "\" more than once", nullptr);
                return InheritFailure(interp, classPtr);
            }
        }
        Mivo_AppendList(&classPtr->bases, basePtr);
        Mivo_PreserveData(basePtr);
    }
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    Mivo_AdvanceHierIter(&iter);
    MivoClass *repeatedPtr = nullptr;
    for (MivoClass *currentPtr = Mivo_AdvanceHierIter(&iter); currentPtr != nullptr;
         currentPtr = Mivo_AdvanceHierIter(&iter)) {
        int isNew = 0;
        Rux_CreateHashEntry(&classPtr->heritage, reinterpret_cast<const char *>(currentPtr), &isNew);
        if (!isNew) {
            repeatedPtr = currentPtr;
            break;
        }
    }
    Mivo_DeleteHierIter(&iter);
    if (repeatedPtr != nullptr) {
        std::string message = "class \"" + ClassFullName(classPtr) + "\" inherits base class \"" +
                              ClassFullName(repeatedPtr) + "\" more than once:" +
                              InheritancePaths(classPtr, repeatedPtr);
        Rux_AppendResult(interp, message.c_str(), nullptr);
        return InheritFailure(interp, classPtr);
    }
    for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
        Mivo_AppendList(&static_cast<MivoClass *>(elemPtr->value)->derived, classPtr);
        Mivo_PreserveData(classPtr);
    }
    Mivo_PopCallFrame(interp);
    // The superclass list is passed as words: a class's name is never code.
    std::vector<Rux_Obj *> words{Rux_NewStringObj("::oo::define", -1), classPtr->fullNamePtr,
                                 Rux_NewStringObj("superclass", -1)};
    for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
        words.push_back(static_cast<MivoClass *>(elemPtr->value)->fullNamePtr);
    }
    return EvalWords(interp, words);
}

int Mivo_ClassProtectionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *dataPtr = static_cast<ProtectionData *>(clientData);
    if (objc < 2) {
        return WrongArgs(interp, objv, "command ?arg arg...?");
    }
    int oldLevel = Mivo_Protection(interp, dataPtr->level);
    int result;
    if (objc == 2) {
        result = Rux_EvalObjEx(interp, objv[1], 0);
    } else {
        result = Mivo_EvalArgs(interp, objc - 1, objv + 1);
        if (result == RUX_ERROR) {
            Rux_ResetResult(interp);
            Rux_WrongNumArgs(interp, 1, objv, "command ?arg arg...? or wrong command name");
        }
    }
    if (result == RUX_BREAK) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "invoked \"break\" outside of a loop", nullptr);
        result = RUX_ERROR;
    } else if (result == RUX_CONTINUE) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "invoked \"continue\" outside of a loop", nullptr);
        result = RUX_ERROR;
    } else if (result != RUX_OK) {
        std::string errorLine;
        char line[400];
        if (ErrorLineOption(interp, result, &errorLine)) {
            snprintf(line, sizeof line, "\n    (%.100s body line %s)", Rux_GetString(objv[0]), errorLine.c_str());
        } else {
            snprintf(line, sizeof line, "\n    error while parsing class \"%.200s\"", Rux_GetString(objv[0]));
        }
        Rux_AddErrorInfo(interp, line);
    }
    Mivo_Protection(interp, oldLevel);
    return result;
}

int Mivo_ClassConstructorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = BodyCommandClass(clientData, interp, objc, objv, 3, 4, "args ?init? body", "constructor");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *namePtr = objv[0];
    if (CheckAlreadyDefined(interp, classPtr, namePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *arglist = Rux_GetString(objv[1]);
    Rux_Obj *bodyPtr = objv[objc - 1];
    if (objc == 4) {
        if (classPtr->initCode != nullptr) {
            Rux_DecrRefCount(classPtr->initCode);
        }
        classPtr->initCode = objv[2];
        Rux_IncrRefCount(classPtr->initCode);
    }
    if (classPtr->initCode != nullptr) {
        Rux_Obj *initNamePtr = Rux_NewStringObj("___constructor_init", -1);
        Rux_IncrRefCount(initNamePtr);
        int result = Mivo_CreateMethod(interp, classPtr, initNamePtr, arglist, Rux_GetString(classPtr->initCode));
        Rux_DecrRefCount(initNamePtr);
        if (result != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return Mivo_CreateMethod(interp, classPtr, namePtr, arglist, Rux_GetString(bodyPtr));
}

int Mivo_ClassDestructorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = BodyCommandClass(clientData, interp, objc, objv, 2, 2, "body", "destructor");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    if (CheckAlreadyDefined(interp, classPtr, objv[0]) != RUX_OK) {
        return RUX_ERROR;
    }
    return Mivo_CreateMethod(interp, classPtr, objv[0], nullptr, Rux_GetString(objv[1]));
}

int Mivo_ClassMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = BodyCommandClass(clientData, interp, objc, objv, 2, 4, "name ?args? ?body?", "method");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(objv[1])) != nullptr) {
        Rux_AppendResult(interp, "method \"", Rux_GetString(objv[1]), "\" has been delegated", nullptr);
        return RUX_ERROR;
    }
    return Mivo_CreateMethod(interp, classPtr, objv[1], TextOrNull(objc, objv, 2), TextOrNull(objc, objv, 3));
}

// proc and typemethod differ only in the type-method flag, which the
// argument check of the member's code reads while the member is made.
int ProcOrTypeMethod(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                     const char *command, bool typeMethod) {
    MivoClass *classPtr = BodyCommandClass(infoPtr, interp, objc, objv, 2, 4, "name ?args? ?body?", command);
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[1]);
    if ((classPtr->flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) &&
        Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(objv[1])) != nullptr) {
        Rux_AppendResult(interp, "Error in \"typemethod ", name, "...\", \"", name, "\" has been delegated",
                         nullptr);
        return RUX_ERROR;
    }
    if (typeMethod) {
        infoPtr->functionFlags = MIVO_TYPE_METHOD;
    }
    int result = Mivo_CreateProc(interp, classPtr, objv[1], TextOrNull(objc, objv, 2), TextOrNull(objc, objv, 3));
    infoPtr->functionFlags = 0;
    if (result == RUX_OK && typeMethod) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->functions, reinterpret_cast<const char *>(objv[1]));
        static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr))->flags |= MIVO_TYPE_METHOD;
    }
    return result;
}

int Mivo_ClassProcCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ProcOrTypeMethod(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, "proc", false);
}

int Mivo_ClassTypeMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ProcOrTypeMethod(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, "typemethod", true);
}

bool IsArrayForm(int objc, Rux_Obj *const objv[]) {
    return objc > 2 && std::strcmp(Rux_GetString(objv[2]), "-array") == 0;
}

int Mivo_ClassVariableCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "variable");
    }
    int level = Mivo_Protection(interp, 0);
    bool arrayForm = false;
    if ((classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR)) && IsArrayForm(objc, objv)) {
        if (objc != 4) {
            return WrongArgs(interp, objv, "varname ?init|-array init?");
        }
        arrayForm = true;
    } else if (level == MIVO_PUBLIC) {
        if (objc < 2 || objc > 4) {
            return WrongArgs(interp, objv, "name ?init? ?config?");
        }
    } else if (objc < 2 || objc > 3) {
        return WrongArgs(interp, objv, "name ?init?");
    }
    if (HasScopeSeparator(objv[1])) {
        Rux_AppendResult(interp, "bad variable name \"", Rux_GetString(objv[1]), "\"", nullptr);
        return RUX_ERROR;
    }
    MivoVariable *variablePtr = nullptr;
    if (Mivo_CreateVariable(interp, classPtr, objv[1], arrayForm ? nullptr : TextOrNull(objc, objv, 2),
                            arrayForm ? nullptr : TextOrNull(objc, objv, 3), &variablePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR)) {
        variablePtr->flags |= MIVO_TYPE_VARIABLE;
    }
    if (arrayForm) {
        variablePtr->arrayInitPtr = objv[3];
        Rux_IncrRefCount(objv[3]);
    }
    classPtr->numVariables++;
    MivoAddClassVariableDictInfo(interp, classPtr, variablePtr);
    return RUX_OK;
}

int MivoClassCommonCmd(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                       int protection, MivoVariable **variablePtrPtr) {
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "common");
    }
    bool arrayForm = false;
    if ((classPtr->flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) && IsArrayForm(objc, objv)) {
        if (objc != 4) {
            return WrongArgs(interp, objv, "varname ?init|-array init?");
        }
        arrayForm = true;
    } else if (objc < 2 || objc > 3) {
        return WrongArgs(interp, objv, "varname ?init?");
    }
    if (HasScopeSeparator(objv[1])) {
        Rux_AppendResult(interp, "bad variable name \"", Rux_GetString(objv[1]), "\"", nullptr);
        return RUX_ERROR;
    }
    const char *init = arrayForm ? nullptr : TextOrNull(objc, objv, 2);
    MivoVariable *variablePtr = nullptr;
    if (Mivo_CreateVariable(interp, classPtr, objv[1], init, nullptr, &variablePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (protection != 0) {
        variablePtr->protection = protection;
    }
    if (arrayForm) {
        variablePtr->arrayInitPtr = objv[3];
        Rux_IncrRefCount(objv[3]);
    }
    if (MivoInitClassCommon(interp, classPtr, variablePtr, init) != RUX_OK) {
        return RUX_ERROR;
    }
    MivoAddClassVariableDictInfo(interp, classPtr, variablePtr);
    *variablePtrPtr = variablePtr;
    return RUX_OK;
}

int Mivo_ClassCommonCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoVariable *variablePtr = nullptr;
    return MivoClassCommonCmd(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, 0, &variablePtr);
}

int Mivo_ClassTypeVariableCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoVariable *variablePtr = nullptr;
    if (MivoClassCommonCmd(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, MIVO_PUBLIC,
                           &variablePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    variablePtr->flags |= MIVO_TYPE_VAR;
    MivoAddClassVariableDictInfo(interp, variablePtr->classPtr, variablePtr);
    return RUX_OK;
}

} // extern "C"

namespace {

struct ParseCmdRow {
    const char *name;
    Rux_ObjCmdProc *proc;
};

// The body commands of options, components, delegation and the extended
// class kinds stand in with one procedure until those parts come.
const ParseCmdRow kParseCmds[] = {
    {"common", Mivo_ClassCommonCmd},
    {"component", MivoStandInCmd},
    {"constructor", Mivo_ClassConstructorCmd},
    {"destructor", Mivo_ClassDestructorCmd},
    {"filter", MivoStandInCmd},
    {"forward", MivoStandInCmd},
    {"handleClass", Mivo_HandleClass},
    {"hulltype", MivoStandInCmd},
    {"inherit", Mivo_ClassInheritCmd},
    {"method", Mivo_ClassMethodCmd},
    {"methodvariable", MivoStandInCmd},
    {"mixin", MivoStandInCmd},
    {"option", MivoStandInCmd},
    {"proc", Mivo_ClassProcCmd},
    {"typecomponent", MivoStandInCmd},
    {"typeconstructor", MivoStandInCmd},
    {"typemethod", Mivo_ClassTypeMethodCmd},
    {"typevariable", Mivo_ClassTypeVariableCmd},
    {"variable", Mivo_ClassVariableCmd},
    {"widgetclass", MivoStandInCmd},
};

struct ProtectionRow {
    const char *name;
    int level;
};
constexpr ProtectionRow kProtectionCmds[] = {
    {"private", MIVO_PRIVATE},
    {"protected", MIVO_PROTECTED},
    {"public", MIVO_PUBLIC},
};

struct PartRow {
    const char *ensemble;
    const char *part;
    const char *usage;
    bool withInfo;
};

// The parts of stubs and delegation stand in until those come.
const PartRow kEnsembleParts[] = {
    {"::mivo::find", "classes", "?pattern?", true},
    {"::mivo::find", "objects", "?-class className? ?-isa className? ?pattern?", true},
    {"::mivo::delete", "class", "name ?name...?", true},
    {"::mivo::delete", "object", "name ?name...?", true},
    {"::mivo::delete", "ensemble", "name ?name...?", true},
    {"::mivo::is", "class", "name", true},
    {"::mivo::is", "object", "?-class classname? name", true},
    {"::mivo::filter", "add", "objectOrClass filter ? ... ?", true},
    {"::mivo::filter", "delete", "objectOrClass filter ? ... ?", true},
    {"::mivo::forward", "add", "objectOrClass srcCommand targetCommand ? options ... ?", true},
    {"::mivo::forward", "delete", "objectOrClass targetCommand ? ... ?", true},
    {"::mivo::mixin", "add", "objectOrClass class ? class ... ?", true},
    {"::mivo::mixin", "delete", "objectOrClass class ? class ... ?", true},
    {"::mivo::import::stub", "create", "name", false},
    {"::mivo::import::stub", "exists", "name", false},
    {"::mivo::parser::delegate", "method", "name to targetName as scipt using script", true},
    {"::mivo::parser::delegate", "typemethod", "name to targetName as scipt using script", true},
    {"::mivo::parser::delegate", "option", "option to targetOption as script", true},
};

struct PartProcRow {
    const char *ensemble;
    const char *part;
    Rux_ObjCmdProc *proc;
};

const PartProcRow kPartProcs[] = {
    {"::mivo::find", "classes", Mivo_FindClassesCmd},
    {"::mivo::find", "objects", Mivo_FindObjectsCmd},
    {"::mivo::delete", "class", Mivo_DelClassCmd},
    {"::mivo::delete", "object", Mivo_DelObjectCmd},
    {"::mivo::delete", "ensemble", Mivo_EnsembleDeleteCmd},
    {"::mivo::is", "class", Mivo_IsClassCmd},
    {"::mivo::is", "object", Mivo_IsObjectCmd},
    {"::mivo::filter", "add", Mivo_FilterAddCmd},
    {"::mivo::filter", "delete", Mivo_FilterDeleteCmd},
    {"::mivo::forward", "add", Mivo_ForwardAddCmd},
    {"::mivo::forward", "delete", Mivo_ForwardDeleteCmd},
    {"::mivo::mixin", "add", Mivo_MixinAddCmd},
    {"::mivo::mixin", "delete", Mivo_MixinDeleteCmd},
};

Rux_ObjCmdProc *PartProc(const PartRow &row) {
    for (const PartProcRow &procRow : kPartProcs) {
        if (std::strcmp(row.ensemble, procRow.ensemble) == 0 && std::strcmp(row.part, procRow.part) == 0) {
            return procRow.proc;
        }
    }
    return MivoStandInCmd;
}

constexpr const char *kInfoCommands[] = {
    "::mivo::type", "::mivo::widget", "::mivo::widgetadaptor", "::mivo::nwidget",
    "::mivo::addoption", "::mivo::addobjectoption", "::mivo::adddelegatedoption",
    "::mivo::adddelegatedmethod", "::mivo::addcomponent", "::mivo::setcomponent",
    "::mivo::extendedclass",
};

int RegisterMemberFunctions(Rux_Interp *interp, MivoClass *classPtr) {
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    const bool typeLike = (classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR)) != 0;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->functions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *memberFuncPtr = static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr));
        MivoMemberCode *codePtr = memberFuncPtr->codePtr;
        Rux_Obj *argsPtr;
        Rux_Obj *bodyPtr;
        if (codePtr->flags & MIVO_BUILTIN) {
            if (memberFuncPtr->builtinArgsPtr == nullptr) {
                memberFuncPtr->builtinArgsPtr = Rux_NewStringObj("args", -1);
                Rux_IncrRefCount(memberFuncPtr->builtinArgsPtr);
            }
            argsPtr = memberFuncPtr->builtinArgsPtr;
            bodyPtr = Rux_NewStringObj("return [", -1);
            Rux_Obj *commandPtr = MivoBuiltinCommand(Rux_GetString(codePtr->bodyPtr));
            Rux_IncrRefCount(commandPtr);
            Rux_AppendObjToObj(bodyPtr, commandPtr);
            Rux_DecrRefCount(commandPtr);
            Rux_AppendToObj(bodyPtr, " {*}$args]", -1);
        } else {
            argsPtr = codePtr->argsPtr != nullptr ? codePtr->argsPtr : infoPtr->emptyValue;
            bodyPtr = codePtr->bodyPtr;
        }
        Rux_IncrRefCount(bodyPtr);
        void *token = nullptr;
        memberFuncPtr->methodPtr =
            Mivo_NewProcClassMethod(interp, classPtr->clsPtr, MivoCheckCallMethod, MivoAfterCallMethod,
                                    MivoProcErrorProc, memberFuncPtr, memberFuncPtr->namePtr, argsPtr, bodyPtr, &token);
        if (memberFuncPtr->methodPtr == nullptr) {
            Rux_DecrRefCount(bodyPtr);
            return RUX_ERROR;
        }
        int isNew = 0;
        Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&infoPtr->methodsByProc,
                                                      reinterpret_cast<const char *>(memberFuncPtr->methodPtr), &isNew);
        if (isNew) {
            Rux_SetHashValue(entryPtr, memberFuncPtr);
        }
        if (typeLike) {
            if (codePtr->argsPtr == nullptr) {
                codePtr->argsPtr = infoPtr->emptyValue;
                Rux_IncrRefCount(codePtr->argsPtr);
                if (!(codePtr->flags & MIVO_BUILTIN)) {
                    argsPtr = codePtr->argsPtr;
                }
            }
            Rux_Method methodPtr =
                Mivo_NewProcMethod(interp, classPtr->oPtr, MivoCheckCallMethod, MivoAfterCallMethod,
                                   MivoProcErrorProc, memberFuncPtr, memberFuncPtr->namePtr, argsPtr, bodyPtr, &token);
            if (methodPtr != nullptr) {
                memberFuncPtr->methodPtr = methodPtr;
            }
        }
        Rux_DecrRefCount(bodyPtr);
        Rux_ObjCmdProc *proc = (memberFuncPtr->flags & MIVO_COMMON) ? Mivo_ExecProc : Mivo_ExecMethod;
        memberFuncPtr->accessCmd = Rux_CreateObjCommand(interp, Rux_GetString(memberFuncPtr->fullNamePtr), proc,
                                                        memberFuncPtr, Mivo_ReleaseData);
    }
    return RUX_OK;
}

int SetTypeCommons(Rux_Interp *interp, MivoClass *classPtr) {
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr, 0);
    Rux_HashSearch search;
    int result = RUX_OK;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->variables, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *variablePtr = static_cast<MivoVariable *>(Rux_GetHashValue(hPtr));
        if (!(variablePtr->flags & MIVO_COMMON) || variablePtr->init == nullptr) {
            continue;
        }
        if (Rux_SetVar2(interp, Rux_GetString(variablePtr->namePtr), nullptr, Rux_GetString(variablePtr->init),
                        RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG) == nullptr) {
            result = RUX_ERROR;
            break;
        }
    }
    Mivo_PopCallFrame(interp);
    return result;
}

// A script may delete the class while its body or type constructor runs;
// then nothing of the definition may touch its core class again.
bool ClassGone(MivoClass *classPtr) {
    return (classPtr->flags & (MIVO_CLASS_NS_TEARDOWN | MIVO_CLASS_IS_DELETED)) != 0;
}

int ClassGoneError(Rux_Interp *interp, const char *name) {
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "class \"", name, "\" was deleted while it was being defined", nullptr);
    return RUX_ERROR;
}

} // namespace

extern "C" {

// Stands in for the component records: a class gets no component yet.
int MivoCreateComponent(Rux_Interp *, MivoClass *, Rux_Obj *, int, MivoComponent **componentPtrPtr) {
    *componentPtrPtr = nullptr;
    return RUX_OK;
}

int MivoStandInCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // Stands in for the commands whose parts of the extension come later.
    Rux_AppendResult(interp, "this command is not available yet", nullptr);
    return RUX_ERROR;
}

int MivoInitClassCommon(Rux_Interp *interp, MivoClass *classPtr, MivoVariable *variablePtr, const char *initStr) {
    variablePtr->flags |= MIVO_COMMON;
    classPtr->numCommons++;
    std::string storage;
    if (variablePtr->protection != MIVO_PUBLIC) {
        storage = kVariablesNs;
    }
    storage += Rux_GetString(classPtr->fullNamePtr);
    Rux_Namespace *nsPtr = Rux_FindNamespace(interp, storage.c_str(), nullptr, 0);
    if (nsPtr == nullptr) {
        Rux_AppendResult(interp, "MIVO: cannot find common variables namespace", " for class \"",
                         Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(variablePtr->namePtr);
    Rux_Var *varPtr = Rux_NewNamespaceVar(interp, nsPtr, name);
    int isNew = 0;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&classPtr->classCommons, reinterpret_cast<const char *>(variablePtr), &isNew);
    if (isNew) {
        Rux_SetHashValue(hPtr, varPtr);
    } else {
        RuxLetGoVar(varPtr);
    }
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, nsPtr, 0);
    // The trace's client data marks it as the extension's; nothing reads it.
    Rux_TraceVar2(interp, name, nullptr, RUX_VTRACE_UNSET, MivoTraceUnsetVar, variablePtr);
    Mivo_PopCallFrame(interp);
    Mivo_BuildVirtualTables(classPtr);
    std::string qualified = storage + "::" + name;
    if (initStr != nullptr &&
        Rux_SetVar2(interp, qualified.c_str(), nullptr, initStr, RUX_NAMESPACE_ONLY) == nullptr) {
        Rux_AppendResult(interp, "cannot initialize common variable \"", name, "\"", nullptr);
        return RUX_ERROR;
    }
    if (variablePtr->arrayInitPtr != nullptr) {
        int count = 0;
        Rux_Obj **elements = nullptr;
        bool failed = Rux_ListObjGetElements(nullptr, variablePtr->arrayInitPtr, &count, &elements) != RUX_OK ||
                      count % 2 != 0;
        for (int i = 0; !failed && i < count; i += 2) {
            failed = Rux_SetVar2(interp, qualified.c_str(), Rux_GetString(elements[i]),
                                 Rux_GetString(elements[i + 1]), RUX_NAMESPACE_ONLY) == nullptr;
        }
        if (failed) {
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "cannot initialize common variable \"", name, "\"", nullptr);
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

int MivoCheckForInitializedComponents(Rux_Interp *interp, MivoClass *classPtr, MivoObject *objectPtr) {
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr, 0);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->delegatedFunctions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *recordPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
        if (objectPtr == nullptr) {
            if (!(recordPtr->flags & MIVO_TYPE_METHOD)) {
                objectPtr = infoPtr->constructingObject;
                continue;
            }
        }
        MivoComponent *componentPtr = recordPtr->componentPtr;
        if (componentPtr == nullptr) {
            continue;
        }
        MivoVariable *variablePtr = componentPtr->variablePtr;
        std::string varName;
        if (variablePtr->flags & MIVO_COMMON) {
            varName = std::string(kVariablesNs) + Rux_GetString(variablePtr->classPtr->fullNamePtr) + "::" +
                      Rux_GetString(variablePtr->namePtr);
        } else if (objectPtr != nullptr) {
            varName = std::string(Rux_GetString(objectPtr->varsNsNamePtr)) + Rux_GetString(variablePtr->fullNamePtr);
        }
        const char *value = varName.empty() ? nullptr : Rux_GetVar2(interp, varName.c_str(), nullptr, 0);
        const bool hullAllowed = (classPtr->flags & MIVO_WIDGETADAPTOR) &&
                                 std::strcmp(Rux_GetString(componentPtr->namePtr), "mivo_hull") == 0;
        if ((value == nullptr || value[0] == '\0') && !hullAllowed) {
            Mivo_PopCallFrame(interp);
            Rux_ResetResult(interp);
            const bool typeMethod = (recordPtr->flags & MIVO_TYPE_METHOD) != 0;
            std::string message = Rux_GetString(classPtr->fullNamePtr);
            if (objectPtr != nullptr) {
                message += " ";
                message += Rux_GetString(objectPtr->fullNamePtr);
            }
            message += " delegates ";
            message += typeMethod ? "type" : "";
            message += "method \"";
            message += Rux_GetString(recordPtr->namePtr);
            message += "\" to undefined ";
            message += typeMethod ? "type" : "";
            message += "component \"";
            message += Rux_GetString(componentPtr->namePtr);
            message += "\"";
            Rux_AppendResult(interp, message.c_str(), nullptr);
            return RUX_ERROR;
        }
    }
    Mivo_PopCallFrame(interp);
    return RUX_OK;
}

int MivoClassBaseCmd(Rux_ClientData clientData, Rux_Interp *interp, int flags, int objc, Rux_Obj *const objv[],
                     MivoClass **classPtrPtr) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (classPtrPtr != nullptr) {
        *classPtrPtr = nullptr;
    }
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "name { definition }");
        return RUX_ERROR;
    }
    const char *className = Rux_GetString(objv[1]);
    char line[400];
    Rux_Namespace *parserNs = Rux_FindNamespace(interp, kParserNs, nullptr, RUX_LEAVE_ERR_MSG);
    if (parserNs == nullptr) {
        snprintf(line, sizeof line, "\n    (while parsing class definition for \"%.100s\")", className);
        Rux_AddErrorInfo(interp, line);
        return RUX_ERROR;
    }
    infoPtr->currClassFlags = flags;
    MivoClass *classPtr = nullptr;
    int result = Mivo_CreateClass(interp, className, infoPtr, &classPtr);
    infoPtr->currClassFlags = 0;
    if (result != RUX_OK) {
        return RUX_ERROR;
    }
    classPtr->flags = flags;
    Mivo_PreserveData(classPtr);
    if (Rux_Import(interp, classPtr->nsPtr, "::mivo::builtin::*", 1) != RUX_OK) {
        snprintf(line, sizeof line, "\n    (while installing built-in commands for class \"%.100s\")", className);
        Rux_AddErrorInfo(interp, line);
        Rux_DeleteNamespace(classPtr->nsPtr);
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }

    Mivo_PushStack(classPtr, &infoPtr->clsStack);
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, parserNs, 0);
    Mivo_SetCallFrameResolver(interp, classPtr->resolvePtr);
    result = Rux_EvalObjEx(interp, objv[2], 0);
    Mivo_PopCallFrame(interp);
    Mivo_PopStack(&infoPtr->clsStack);

    if (result != RUX_OK) {
        std::string errorLine;
        const bool haveLine = ErrorLineOption(interp, result, &errorLine);
        std::string text;
        if (haveLine) {
            snprintf(line, sizeof line, "\n    (class \"%.200s\" body line %s)", className, errorLine.c_str());
            text = line;
        } else {
            snprintf(line, sizeof line, "\n    error while parsing class \"%.200s\" body ", className);
            text = line;
            text += Rux_GetString(objv[2]);
        }
        Rux_AddErrorInfo(interp, text.c_str());
        if (haveLine) {
            classPtr->flags |= MIVO_CLASS_BODY_FAILED;
            if (!ClassGone(classPtr)) {
                Rux_DeleteNamespace(classPtr->nsPtr);
            }
        }
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }
    if (ClassGone(classPtr)) {
        Mivo_ReleaseData(classPtr);
        return ClassGoneError(interp, className);
    }
    if (Mivo_InstallBiMethods(interp, classPtr) != RUX_OK) {
        Rux_DeleteNamespace(classPtr->nsPtr);
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }
    Mivo_BuildVirtualTables(classPtr);
    if (RegisterMemberFunctions(interp, classPtr) != RUX_OK ||
        ((flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) && SetTypeCommons(interp, classPtr) != RUX_OK)) {
        Rux_DeleteNamespace(classPtr->nsPtr);
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }
    if (classPtr->typeConstructor != nullptr) {
        Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr, 0);
        result = Rux_EvalObjEx(interp, classPtr->typeConstructor, RUX_EVAL_DIRECT);
        Mivo_PopCallFrame(interp);
        if (result != RUX_OK || ClassGone(classPtr)) {
            if (!ClassGone(classPtr)) {
                Rux_DeleteNamespace(classPtr->nsPtr);
            }
            Mivo_ReleaseData(classPtr);
            return RUX_ERROR;
        }
    }
    if ((flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) &&
        MivoCheckForInitializedComponents(interp, classPtr, nullptr) != RUX_OK) {
        Rux_DeleteNamespace(classPtr->nsPtr);
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }
    Rux_ResetResult(interp);
    if (classPtrPtr != nullptr) {
        *classPtrPtr = classPtr;
    }
    MivoAddClassesDictInfo(interp, classPtr);
    Mivo_ReleaseData(classPtr);
    return RUX_OK;
}

int Mivo_ClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return MivoClassBaseCmd(clientData, interp, MIVO_CLASS, objc, objv, nullptr);
}

int MivoGenericClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc != 4) {
        Rux_AppendResult(interp, "usage: genericclass <classtype> <classname> ", "<body>", nullptr);
        return RUX_ERROR;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->classTypes, reinterpret_cast<const char *>(objv[1]));
    if (hPtr == nullptr) {
        Rux_AppendResult(interp, "genericclass bad classtype \"", Rux_GetString(objv[1]), "\"", nullptr);
        return RUX_ERROR;
    }
    int bit = static_cast<int>(reinterpret_cast<intptr_t>(Rux_GetHashValue(hPtr)));
    MivoClass *classPtr = nullptr;
    if (MivoClassBaseCmd(clientData, interp, bit, objc - 1, objv + 1, &classPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (bit & MIVO_WIDGETADAPTOR) {
        Rux_Obj *hullPtr = Rux_NewStringObj("mivo_hull", -1);
        Rux_IncrRefCount(hullPtr);
        MivoComponent *componentPtr = nullptr;
        int result = MivoCreateComponent(interp, classPtr, hullPtr, MIVO_COMMON, &componentPtr);
        Rux_DecrRefCount(hullPtr);
        if (result != RUX_OK) {
            return RUX_ERROR;
        }
        classPtr->numVariables++;
        Mivo_BuildVirtualTables(classPtr);
    }
    Rux_SetObjResult(interp, classPtr->fullNamePtr);
    return RUX_OK;
}

void MivoDelObjectInfo(void *clientData) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    Rux_HashSearch search;
    std::vector<MivoObject *> objects;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->objects, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        objects.push_back(static_cast<MivoObject *>(Rux_GetHashValue(hPtr)));
    }
    for (MivoObject *objectPtr : objects) {
        if (objectPtr->accessCmd != nullptr) {
            Rux_DeleteCommandFromToken(infoPtr->interp, objectPtr->accessCmd);
        }
    }
    Rux_HashTable *tables[] = {&infoPtr->objects, &infoPtr->objectCmds, &infoPtr->objectNames,
                               &infoPtr->classes, &infoPtr->nameClasses, &infoPtr->namespaceClasses,
                               &infoPtr->methodsByProc};
    for (Rux_HashTable *tablePtr : tables) {
        Rux_DeleteHashTable(tablePtr);
    }
    // The metadata types are the last: the objects and classes that carry
    // them are gone.
    Rux_HashSearch instanceSearch;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->instanceNames, &instanceSearch); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&instanceSearch)) {
        Rux_DecrRefCount(static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr)));
    }
    Rux_DeleteHashTable(&infoPtr->instanceNames);
    Rux_DeleteHashTable(&infoPtr->instances);
    Rux_Free(reinterpret_cast<char *>(infoPtr->classMetaType));
    Rux_Free(reinterpret_cast<char *>(infoPtr->objectMetaType));
    Rux_Free(reinterpret_cast<char *>(infoPtr));
}

int Mivo_ParseInit(Rux_Interp *interp, MivoObjectInfo *infoPtr) {
    // Registered first, so that the record is freed by it however far the
    // set-up gets.
    Mivo_EventuallyFree(infoPtr, MivoDelObjectInfo);
    Rux_Namespace *parserNs = Rux_CreateNamespace(interp, kParserNs, infoPtr, Mivo_ReleaseData);
    if (parserNs == nullptr) {
        Rux_AppendResult(interp, " (cannot initialize mivo parser)", nullptr);
        return RUX_ERROR;
    }
    Mivo_PreserveData(infoPtr);
    for (const ParseCmdRow &row : kParseCmds) {
        std::string name = std::string(kParserNs) + "::" + row.name;
        Rux_CreateObjCommand(interp, name.c_str(), row.proc, infoPtr, nullptr);
    }
    for (const ProtectionRow &row : kProtectionCmds) {
        std::string name = std::string(kParserNs) + "::" + row.name;
        auto *dataPtr = reinterpret_cast<ProtectionData *>(Rux_Alloc(sizeof(ProtectionData)));
        dataPtr->level = row.level;
        dataPtr->infoPtr = infoPtr;
        Rux_CreateObjCommand(interp, name.c_str(), Mivo_ClassProtectionCmd, dataPtr, FreeParserCommandData);
    }
    if (infoPtr->useOldResolvers) {
        MivoSetParserResolver(parserNs);
    }
    Mivo_PreserveData(infoPtr);
    Rux_CreateObjCommand(interp, "::mivo::class", Mivo_ClassCmd, infoPtr, Mivo_ReleaseData);
    Rux_CreateObjCommand(interp, "::mivo::body", Mivo_BodyCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::configbody", Mivo_ConfigBodyCmd, nullptr, nullptr);

    std::string ensemble;
    for (const PartRow &row : kEnsembleParts) {
        if (ensemble != row.ensemble) {
            ensemble = row.ensemble;
            if (Mivo_CreateEnsemble(interp, row.ensemble) != RUX_OK) {
                return RUX_ERROR;
            }
        }
        Rux_ClientData partData = row.withInfo ? infoPtr : nullptr;
        if (row.withInfo) {
            Mivo_PreserveData(infoPtr);
        }
        if (Mivo_AddEnsemblePart(interp, row.ensemble, row.part, row.usage, PartProc(row), partData,
                                 row.withInfo ? Mivo_ReleaseData : nullptr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_CreateObjCommand(interp, "::mivo::code", Mivo_CodeCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::scope", Mivo_ScopeCmd, nullptr, nullptr);
    for (const char *name : kInfoCommands) {
        Mivo_PreserveData(infoPtr);
        Rux_CreateObjCommand(interp, name, MivoStandInCmd, infoPtr, Mivo_ReleaseData);
    }
    Mivo_PreserveData(infoPtr);
    Rux_CreateObjCommand(interp, "::mivo::internal::commands::genericclass", MivoGenericClassCmd, infoPtr,
                         Mivo_ReleaseData);
    return RUX_OK;
}

} // extern "C"
