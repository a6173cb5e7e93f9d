// mivoBuiltin.cpp - the built-in methods of every class: their table, the
// commands of ::mivo::builtin that implement them, their installation into
// a class after its body was parsed, and the classic ones: isa, configure,
// cget and chain.
#include "mivoInt.h"

#include <cstring>
#include <string>

namespace {

constexpr const char *kBuiltinFile = "generic/mivoBuiltin";

int BiStandInCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const objv[]) {
    // Stands in for the built-ins of types, widgets and extended classes,
    // which come with those class kinds.
    Rux_AppendResult(interp, "built-in \"", Rux_GetString(objv[0]), "\" is not available yet", nullptr);
    return RUX_ERROR;
}

struct BiMethod {
    const char *name;
    const char *usage;
    const char *registration;
    Rux_ObjCmdProc *proc;
    int mask;
};

const BiMethod BiMethodList[] = {
    {"callinstance", "<instancename>", "@mivo-builtin-callinstance", BiStandInCmd, 30},
    {"getinstancevar", "<instancename>", "@mivo-builtin-getinstancevar", BiStandInCmd, 30},
    {"cget", "-option", "@mivo-builtin-cget", Mivo_BiCgetCmd, 31},
    {"configure", "?-option? ?value -option value...?", "@mivo-builtin-configure", Mivo_BiConfigureCmd, 31},
    {"installcomponent", "<componentName> using <classname> <winpath> ?-option value...?",
     "@mivo-builtin-installcomponent", BiStandInCmd, 4},
    {"destroy", "", "@mivo-builtin-destroy", BiStandInCmd, 30},
    {"mivo_hull", "", "@mivo-builtin-mivo_hull", BiStandInCmd, 12},
    {"info", "???", "@mivo-builtin-info", BiStandInCmd, 31},
    {"isa", "className", "@mivo-builtin-isa", Mivo_BiIsaCmd, 23},
    {"mymethod", "", "@mivo-builtin-mymethod", BiStandInCmd, 30},
    {"myvar", "", "@mivo-builtin-myvar", BiStandInCmd, 30},
    {"myproc", "", "@mivo-builtin-myproc", BiStandInCmd, 30},
    {"mytypemethod", "", "@mivo-builtin-mytypemethod", BiStandInCmd, 30},
    {"mytypevar", "", "@mivo-builtin-mytypevar", BiStandInCmd, 30},
    {"setget", "varName ?value?", "@mivo-builtin-setget", BiStandInCmd, 16},
    {"unknown", "", "@mivo-builtin-classunknown", BiStandInCmd, 30},
    {"keepcomponentoption", "componentName optionName ?optionName ...?", "@mivo-builtin-keepcomponentoption",
     BiStandInCmd, 16},
    {"setupcomponent", "componentName using widgetType widgetPath ?optionName value ...?",
     "@mivo-builtin-setupcomponent", BiStandInCmd, 16},
    {"createhull", "widgetType widgetPath ?-class className? ?optionName value ...?", "@mivo-builtin-createhull",
     BiStandInCmd, 16},
    {"mivo_initoptions", "?optionName value ...?", "@mivo-builtin-initoptions", BiStandInCmd, 16},
};
constexpr int BiMethodListLen = sizeof BiMethodList / sizeof BiMethodList[0];
static_assert(BiMethodListLen == 20);

int ObjectUnknownStandInCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Stands in for the unknown handler of objects: reports the bad option,
    // without forwarding to components or delegated methods.
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    Rux_HashEntry *hPtr =
        objc > 1 ? Rux_FindHashEntry(&infoPtr->objectNames, reinterpret_cast<const char *>(objv[1])) : nullptr;
    if (hPtr == nullptr) {
        Rux_AppendResult(interp, "INTERNAL ERROR in MivoBiObjectUnknownCmd",
                         "cannot get ioPtr from infoPtr->objectNames", nullptr);
        return RUX_ERROR;
    }
    auto *objectPtr = static_cast<MivoObject *>(Rux_GetHashValue(hPtr));
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "bad option \"", objc > 2 ? Rux_GetString(objv[2]) : "", "\": should be one of...",
                     nullptr);
    MivoReportObjectUsage(interp, objectPtr, nullptr);
    return RUX_ERROR;
}

// The report of a public variable: its option name, its initial value and
// its current value in the object.
Rux_Obj *MivoReportPublicOpt(Rux_Interp *interp, MivoVariable *variablePtr, MivoObject *objectPtr) {
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Rux_HashEntry *hPtr =
        Rux_FindHashEntry(&objectPtr->classPtr->resolveVars, Rux_GetString(variablePtr->fullNamePtr));
    MIVO_ASSERT(hPtr != 0L, kBuiltinFile);
    auto *lookupPtr = static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr));
    Rux_Obj *optionPtr = Rux_NewStringObj("-", -1);
    Rux_AppendToObj(optionPtr, lookupPtr->leastQualName, -1);
    Rux_ListObjAppendElement(nullptr, listPtr, optionPtr);
    Rux_ListObjAppendElement(nullptr, listPtr,
                             variablePtr->init != nullptr ? variablePtr->init : Rux_NewStringObj("<undefined>", -1));
    const char *value = Mivo_GetInstanceVar(interp, Rux_GetString(variablePtr->namePtr), objectPtr,
                                            variablePtr->classPtr);
    Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(value != nullptr ? value : "<undefined>", -1));
    Rux_ResetResult(interp);
    return listPtr;
}

MivoVariable *PublicVariable(MivoClass *classPtr, const char *name) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveVars, name);
    if (hPtr == nullptr) {
        return nullptr;
    }
    MivoVariable *variablePtr = static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr))->variablePtr;
    return variablePtr != nullptr && variablePtr->protection == MIVO_PUBLIC ? variablePtr : nullptr;
}

int ConfigureUsage(Rux_Interp *interp) {
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "improper usage: should be ", "\"object configure ?-option? ?value -option value...?\"",
                     nullptr);
    return RUX_ERROR;
}

int UnknownOption(Rux_Interp *interp, Rux_Obj *wordPtr) {
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "unknown option \"", Rux_GetString(wordPtr), "\"", nullptr);
    return RUX_ERROR;
}

void AddConfigErrorLine(Rux_Interp *interp, MivoVariable *variablePtr) {
    char line[200];
    snprintf(line, sizeof line, "\n    (error in configuration of public variable \"%.100s\")",
             Rux_GetString(variablePtr->fullNamePtr));
    Rux_AddErrorInfo(interp, line);
}

int ConfigurePairs(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, int objc, Rux_Obj *const objv[]) {
    MivoObjectInfo *infoPtr = objectPtr->infoPtr;
    for (int i = 1; i < objc; i += 2) {
        if (i + 1 >= objc) {
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "need option value pair", nullptr);
            return RUX_ERROR;
        }
        const char *word = Rux_GetString(objv[i]);
        MivoVariable *variablePtr = nullptr;
        if (word[0] == '-') {
            variablePtr = PublicVariable(classPtr, word + 1);
            if (variablePtr == nullptr) {
                variablePtr = PublicVariable(classPtr, word);
            }
        }
        if (variablePtr == nullptr) {
            return UnknownOption(interp, objv[i]);
        }
        std::string storage = std::string(Rux_GetString(objectPtr->varsNsNamePtr)) +
                              Rux_GetString(variablePtr->classPtr->fullNamePtr) + "::" +
                              Rux_GetString(variablePtr->namePtr);
        const char *old = Rux_GetVar2(interp, storage.c_str(), nullptr, 0);
        std::string saved = old != nullptr ? old : "";
        if (Rux_SetVar2(interp, storage.c_str(), nullptr, Rux_GetString(objv[i + 1]), RUX_LEAVE_ERR_MSG) == nullptr) {
            AddConfigErrorLine(interp, variablePtr);
            return RUX_ERROR;
        }
        MivoMemberCode *codePtr = variablePtr->codePtr;
        if (codePtr == nullptr || (codePtr->flags & MIVO_IMPLEMENT_NONE)) {
            continue;
        }
        if (!infoPtr->useOldResolvers) {
            Mivo_SetCallFrameResolver(interp, objectPtr->resolvePtr);
        }
        Rux_Namespace *savedNs = Rux_GetCurrentNamespace(interp);
        Mivo_SetCallFrameNamespace(interp, variablePtr->classPtr->nsPtr);
        Mivo_PreserveData(codePtr);
        int result = Rux_EvalObjEx(interp, codePtr->bodyPtr, 0);
        Mivo_ReleaseData(codePtr);
        Mivo_SetCallFrameNamespace(interp, savedNs);
        if (result != RUX_OK) {
            AddConfigErrorLine(interp, variablePtr);
            Rux_SetVar2(interp, storage.c_str(), nullptr, saved.c_str(), 0);
            return result;
        }
        Rux_ResetResult(interp);
    }
    return RUX_OK;
}

int NRBiChainCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "cannot chain functions outside of a class context", nullptr);
        return RUX_ERROR;
    }
    int frameObjc = Mivo_GetCallFrameObjc(interp);
    Rux_Obj *const *frameObjv = Mivo_GetCallFrameObjv(interp);
    if (frameObjv == nullptr || frameObjc == 0) {
        return RUX_OK;
    }
    // A method's frame has the object's command as its first word and the
    // method as its second, whether or not chain is given arguments.
    int index = MivoFrameCallContext(interp) != nullptr && frameObjc > 1 ? 1 : 0;
    Rux_DString buffer;
    char *head = nullptr;
    char *tail = nullptr;
    std::string running = Rux_GetString(frameObjv[index]);
    Mivo_ParseNamespPath(running.c_str(), &buffer, &head, &tail);
    std::string name = std::strcmp(tail, "___constructor_init") == 0 ? "constructor" : tail;
    Rux_DStringFree(&buffer);

    Mivo_HierIter iter;
    MivoClass *classPtr = nullptr;
    if (objectPtr != nullptr) {
        Mivo_InitHierIter(&iter, objectPtr->classPtr);
        do {
            classPtr = Mivo_AdvanceHierIter(&iter);
        } while (classPtr != nullptr && classPtr != contextClass);
    } else {
        Mivo_InitHierIter(&iter, contextClass);
        Mivo_AdvanceHierIter(&iter);
    }
    int result = RUX_OK;
    while ((classPtr = Mivo_AdvanceHierIter(&iter)) != nullptr) {
        MivoMemberFunc *memberFuncPtr = MivoFindFunction(classPtr, name.c_str());
        if (memberFuncPtr == nullptr) {
            continue;
        }
        Rux_Obj *wordsPtr = Mivo_CreateArgs(interp, Rux_GetString(memberFuncPtr->fullNamePtr), objc - 1, objv + 1);
        Rux_IncrRefCount(wordsPtr);
        Rux_ListObjReplace(nullptr, wordsPtr, 0, 1, 0, nullptr);
        int count = 0;
        Rux_Obj **words = nullptr;
        Rux_ListObjGetElements(nullptr, wordsPtr, &count, &words);
        MivoObject *usedPtr =
            (memberFuncPtr->flags & MIVO_CONSTRUCTOR) ? memberFuncPtr->infoPtr->constructingObject : objectPtr;
        Mivo_PreserveData(memberFuncPtr);
        result = Mivo_EvalMemberCode(interp, memberFuncPtr, usedPtr, count, words);
        Mivo_ReleaseData(memberFuncPtr);
        Rux_DecrRefCount(wordsPtr);
        break;
    }
    Mivo_DeleteHierIter(&iter);
    return result;
}

} // namespace

extern "C" {

int Mivo_BiInit(Rux_Interp *interp, MivoObjectInfo *infoPtr) {
    if (Rux_FindNamespace(interp, "::mivo::builtin", nullptr, 0) == nullptr &&
        Rux_CreateNamespace(interp, "::mivo::builtin", nullptr, nullptr) == nullptr) {
        return RUX_ERROR;
    }
    for (const BiMethod &row : BiMethodList) {
        // The info command comes with the extension's info ensemble; until
        // then the classes' imports leave a body's info the core's.
        if (std::strcmp(row.name, "info") == 0) {
            continue;
        }
        Rux_DString buffer;
        Rux_DStringInit(&buffer);
        Rux_DStringAppend(&buffer, "::mivo::builtin::", -1);
        Rux_DStringAppend(&buffer, row.name, -1);
        Rux_CreateObjCommand(interp, Rux_DStringValue(&buffer), row.proc, infoPtr, nullptr);
        Rux_DStringFree(&buffer);
    }
    Rux_CreateObjCommand(interp, "::mivo::builtin::chain", Mivo_BiChainCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::builtin::objectunknown", ObjectUnknownStandInCmd, infoPtr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::builtin::classunknown", BiStandInCmd, infoPtr, nullptr);
    Rux_Namespace *nsPtr = Rux_FindNamespace(interp, "::mivo::builtin", nullptr, RUX_LEAVE_ERR_MSG);
    if (nsPtr == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_Export(interp, nsPtr, "*", 1) != RUX_OK) {
        return RUX_ERROR;
    }
    // The info ensemble's hooks ("mivoinfo" and "vars") come with the
    // extension's info commands.
    return RUX_OK;
}

int Mivo_InstallBiMethods(Rux_Interp *interp, MivoClass *classPtr) {
    Rux_Obj *scratchPtr = Rux_NewObj();
    Rux_IncrRefCount(scratchPtr);
    int result = RUX_OK;
    for (const BiMethod &row : BiMethodList) {
        // The methods whose commands stand in come with their class kinds
        // and with the info ensemble: until then a body's info is the core's
        // and a type's unknown words go to the root class.
        if (row.proc == BiStandInCmd) {
            continue;
        }
        Rux_SetStringObj(scratchPtr, row.name, -1);
        bool defined = false;
        Mivo_HierIter iter;
        Mivo_InitHierIter(&iter, classPtr);
        for (MivoClass *hPtr = Mivo_AdvanceHierIter(&iter); hPtr != nullptr && !defined;
             hPtr = Mivo_AdvanceHierIter(&iter)) {
            defined = Rux_FindHashEntry(&hPtr->functions, reinterpret_cast<const char *>(scratchPtr)) != nullptr;
        }
        Mivo_DeleteHierIter(&iter);
        if (defined || !(classPtr->flags & row.mask)) {
            continue;
        }
        Rux_Obj *namePtr = Rux_NewStringObj(row.name, -1);
        Rux_IncrRefCount(namePtr);
        result = Mivo_CreateMethod(interp, classPtr, namePtr, row.usage, row.registration);
        Rux_DecrRefCount(namePtr);
        if (result != RUX_OK) {
            break;
        }
    }
    Rux_DecrRefCount(scratchPtr);
    return result;
}

int Mivo_BiIsaCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr) {
        Rux_AppendResult(interp, "improper usage: should be \"object isa className\"", nullptr);
        return RUX_ERROR;
    }
    if (objc != 2) {
        Rux_AppendResult(interp, "wrong # args: should be \"object ", Rux_GetString(objv[0]), " className\"",
                         nullptr);
        return RUX_ERROR;
    }
    MivoClass *classPtr = Mivo_FindClass(interp, Rux_GetString(objv[1]), 1);
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(Mivo_ObjectIsa(objectPtr, classPtr) ? 1 : 0));
    return RUX_OK;
}

int Mivo_BiConfigureCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr) {
        return ConfigureUsage(interp);
    }
    MivoClass *classPtr = objectPtr->classPtr;
    // The extended configure of the other class kinds comes with them; their
    // public variables are configured as a plain class's meanwhile.
    int result = RUX_OK;
    if (objc == 1) {
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Mivo_HierIter iter;
        Mivo_InitHierIter(&iter, classPtr);
        for (MivoClass *hPtr = Mivo_AdvanceHierIter(&iter); hPtr != nullptr; hPtr = Mivo_AdvanceHierIter(&iter)) {
            Rux_HashSearch search;
            for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&hPtr->variables, &search); entryPtr != nullptr;
                 entryPtr = Rux_NextHashEntry(&search)) {
                auto *variablePtr = static_cast<MivoVariable *>(Rux_GetHashValue(entryPtr));
                if (variablePtr->protection == MIVO_PUBLIC) {
                    Rux_ListObjAppendElement(nullptr, listPtr, MivoReportPublicOpt(interp, variablePtr, objectPtr));
                }
            }
        }
        Mivo_DeleteHierIter(&iter);
        Rux_SetObjResult(interp, listPtr);
    } else if (objc == 2) {
        const char *word = Rux_GetString(objv[1]);
        if (word[0] != '-') {
            result = ConfigureUsage(interp);
        } else if (MivoVariable *variablePtr = PublicVariable(classPtr, word + 1)) {
            Rux_SetObjResult(interp, MivoReportPublicOpt(interp, variablePtr, objectPtr));
        } else {
            result = UnknownOption(interp, objv[1]);
        }
    } else {
        result = ConfigurePairs(interp, objectPtr, classPtr, objc, objv);
    }
    MivoObjectInfo *infoPtr = objectPtr->infoPtr;
    if (infoPtr->unparsedObjc > 0) {
        Rux_Free(reinterpret_cast<char *>(infoPtr->unparsedObjv));
        infoPtr->unparsedObjc = 0;
        infoPtr->unparsedObjv = nullptr;
    }
    return result;
}

int Mivo_BiCgetCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &contextClass, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr || objc != 2) {
        Rux_AppendResult(interp, "improper usage: should be \"object cget -option\"", nullptr);
        return RUX_ERROR;
    }
    const char *word = Rux_GetString(objv[1]);
    MivoVariable *variablePtr = word[0] != '\0' ? PublicVariable(objectPtr->classPtr, word + 1) : nullptr;
    if (variablePtr == nullptr) {
        return UnknownOption(interp, objv[1]);
    }
    const char *value = Mivo_GetInstanceVar(interp, Rux_GetString(variablePtr->namePtr), objectPtr,
                                            variablePtr->classPtr);
    Rux_SetObjResult(interp, Rux_NewStringObj(value != nullptr ? value : "<undefined>", -1));
    return RUX_OK;
}

int Mivo_BiChainCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRBiChainCmd, clientData, objc, objv);
}

} // extern "C"
