// mivoMethod.cpp - member functions and their bodies: creation, the later
// replacement of a body by ::mivo::body (whose argument list must agree with
// the one first declared), configuration bodies of public variables, and
// bodies still to be loaded by the auto-loader.
//
// A member function and its code are separate records, each preserved by
// its holders and freed when the last lets go: a body may be replaced while
// the old one still runs.
#include "mivoInt.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kMethodFile = "generic/mivoMethod";

struct BuiltinRow {
    const char *registration;
    const char *command;
};

// The registration strings a body may name, with the command a built-in
// member's core method runs.
constexpr BuiltinRow kBuiltins[] = {
    {"@mivo-builtin-cget", "::mivo::builtin::cget"},
    {"@mivo-builtin-configure", "::mivo::builtin::configure"},
    {"@mivo-builtin-info", "::mivo::builtin::Info"},
    {"@mivo-builtin-isa", "::mivo::builtin::isa"},
    {"@mivo-builtin-createhull", "::mivo::builtin::createhull"},
    {"@mivo-builtin-keepcomponentoption", "::mivo::builtin::keepcomponentoption"},
    {"@mivo-builtin-setupcomponent", "::mivo::builtin::setupcomponent"},
    {"@mivo-builtin-initoptions", "::mivo::builtin::initoptions"},
    {"@mivo-builtin-getinstancevar", "::mivo::builtin::getinstancevar"},
    {"@mivo-builtin-mytypemethod", "::mivo::builtin::mytypemethod"},
    {"@mivo-builtin-mymethod", "::mivo::builtin::mymethod"},
    {"@mivo-builtin-myvar", "::mivo::builtin::myvar"},
    {"@mivo-builtin-mytypevar", "::mivo::builtin::mytypevar"},
    {"@mivo-builtin-mivo_hull", "::mivo::builtin::mivo_hull"},
    {"@mivo-builtin-callinstance", "::mivo::builtin::callinstance"},
    {"@mivo-builtin-myproc", "::mivo::builtin::myproc"},
    {"@mivo-builtin-installhull", "::mivo::builtin::installhull"},
    {"@mivo-builtin-installcomponent", "::mivo::builtin::installcomponent"},
    {"@mivo-builtin-classunknown", "::mivo::builtin::classunknown"},
    {"@mivo-builtin-destroy", "::mivo::builtin::destroy"},
};

constexpr const char kSetgetPrefix[] = "@mivo-builtin-setget";
constexpr size_t kSetgetLength = sizeof kSetgetPrefix - 1;

bool IsBuiltinBody(const char *body) {
    for (const BuiltinRow &row : kBuiltins) {
        if (std::strcmp(body, row.registration) == 0) {
            return true;
        }
    }
    return std::strncmp(body, kSetgetPrefix, kSetgetLength) == 0;
}

// Members whose "@" body changes the member itself, not only its code.
enum class BuiltinKind { Plain, AnyArgs, AnyArgsCommon, Hull, Info };
struct BuiltinMember {
    const char *name;
    BuiltinKind kind;
};
constexpr BuiltinMember kBuiltinMembers[] = {
    {"cget", BuiltinKind::Plain},
    {"isa", BuiltinKind::Plain},
    {"configure", BuiltinKind::AnyArgs},
    {"createhull", BuiltinKind::AnyArgs},
    {"keepcomponentoption", BuiltinKind::AnyArgs},
    {"setupcomponent", BuiltinKind::AnyArgs},
    {"mivo_initoptions", BuiltinKind::AnyArgs},
    {"mymethod", BuiltinKind::AnyArgs},
    {"myvar", BuiltinKind::AnyArgs},
    {"callinstance", BuiltinKind::AnyArgs},
    {"getinstancevar", BuiltinKind::AnyArgs},
    {"installhull", BuiltinKind::AnyArgs},
    {"destroy", BuiltinKind::AnyArgs},
    {"installcomponent", BuiltinKind::AnyArgs},
    {"mytypemethod", BuiltinKind::AnyArgsCommon},
    {"mytypevar", BuiltinKind::AnyArgsCommon},
    {"myproc", BuiltinKind::AnyArgsCommon},
    {"mivo_hull", BuiltinKind::Hull},
    {"info", BuiltinKind::Info},
};

Rux_Obj *HeldString(const std::string &text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

void InstallCode(MivoMemberCode **slotPtr, MivoMemberCode *codePtr) {
    Mivo_PreserveData(codePtr);
    Mivo_EventuallyFree(codePtr, Mivo_DeleteMemberCode);
    if (*slotPtr != nullptr) {
        Mivo_ReleaseData(*slotPtr);
    }
    *slotPtr = codePtr;
}

// The class of a class::member word, auto-loaded when need be; null with
// the message in the result.  The member's name is left in *tailPtr,
// inside buffer.
MivoClass *ClassOfSpecifier(Rux_Interp *interp, const char *token, Rux_DString *buffer, char **tailPtr) {
    char *head = nullptr;
    Mivo_ParseNamespPath(token, buffer, &head, tailPtr);
    if (head == nullptr || head[0] == '\0') {
        Rux_AppendResult(interp, "missing class specifier for body declaration \"", token, "\"", nullptr);
        return nullptr;
    }
    return Mivo_FindClass(interp, head, 1);
}

int NRBodyCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        Rux_AppendResult(interp, "wrong # args: should be \"", Rux_GetString(objv[0]),
                         " class::func arglist body\"", nullptr);
        return RUX_ERROR;
    }
    Rux_DString buffer;
    char *tail = nullptr;
    int result = RUX_ERROR;
    if (MivoClass *classPtr = ClassOfSpecifier(interp, Rux_GetString(objv[1]), &buffer, &tail)) {
        Rux_Obj *keyPtr = HeldString(tail);
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(keyPtr));
        Rux_DecrRefCount(keyPtr);
        MivoMemberFunc *memberFuncPtr =
            hPtr == nullptr ? nullptr : static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr;
        if (memberFuncPtr == nullptr || memberFuncPtr->classPtr != classPtr) {
            Rux_AppendResult(interp, "function \"", tail, "\" is not defined in class \"",
                             Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        } else {
            result = Mivo_ChangeMemberFunc(interp, memberFuncPtr, Rux_GetString(objv[2]),
                                           Rux_GetString(objv[3]));
        }
    }
    Rux_DStringFree(&buffer);
    return result;
}

int NRConfigBodyCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "class::option body");
        return RUX_ERROR;
    }
    Rux_DString buffer;
    char *tail = nullptr;
    int result = RUX_ERROR;
    if (MivoClass *classPtr = ClassOfSpecifier(interp, Rux_GetString(objv[1]), &buffer, &tail)) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveVars, tail);
        MivoVariable *variablePtr =
            hPtr == nullptr ? nullptr : static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr))->variablePtr;
        if (variablePtr == nullptr || variablePtr->classPtr != classPtr) {
            Rux_AppendResult(interp, "option \"", tail, "\" is not defined in class \"",
                             Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        } else if (variablePtr->protection != MIVO_PUBLIC) {
            Rux_AppendResult(interp, "option \"", Rux_GetString(variablePtr->fullNamePtr),
                             "\" is not a public configuration option", nullptr);
        } else {
            MivoMemberCode *codePtr = nullptr;
            if (Mivo_CreateMemberCode(interp, classPtr, nullptr, Rux_GetString(objv[2]), &codePtr) == RUX_OK) {
                InstallCode(&variablePtr->codePtr, codePtr);
                result = RUX_OK;
            }
        }
    }
    Rux_DStringFree(&buffer);
    return result;
}

// Stands in for member calls by name, which need call contexts.
int MemberCommandStandIn(Rux_ClientData clientData, Rux_Interp *interp) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(clientData);
    Rux_AppendResult(interp, "member function \"", Rux_GetString(memberFuncPtr->fullNamePtr),
                     "\" cannot be called by name yet", nullptr);
    return RUX_ERROR;
}

} // namespace

extern "C" {

Rux_Obj *MivoBuiltinCommand(const char *registration) {
    for (const BuiltinRow &row : kBuiltins) {
        if (std::strcmp(registration, row.registration) == 0) {
            return Rux_NewStringObj(row.command, -1);
        }
    }
    if (std::strncmp(registration, kSetgetPrefix, kSetgetLength) == 0) {
        Rux_Obj *commandPtr = Rux_NewStringObj("::mivo::builtin::setget ", -1);
        Rux_AppendStringsToObj(commandPtr, registration + kSetgetLength, " ", nullptr);
        return commandPtr;
    }
    return Rux_NewStringObj(registration, -1);
}

int MivoCreateMemberCode(Rux_Interp *interp, MivoClass *classPtr, const char *arglist, const char *body,
                         MivoMemberCode **codePtrPtr, Rux_Obj *namePtr, int flags) {
    auto *codePtr = reinterpret_cast<MivoMemberCode *>(Rux_Alloc(sizeof(MivoMemberCode)));
    std::memset(codePtr, 0, sizeof(MivoMemberCode));
    if (arglist != nullptr) {
        Rux_Obj *usagePtr = nullptr;
        MivoArgList *listPtr = nullptr;
        int minArgs = 0;
        int maxArgs = 0;
        int result = MivoCreateArgList(interp, arglist, &minArgs, &maxArgs, &usagePtr, &listPtr, nullptr, nullptr);
        Rux_IncrRefCount(usagePtr);
        if (result != RUX_OK) {
            Rux_DecrRefCount(usagePtr);
            Rux_Free(reinterpret_cast<char *>(codePtr));
            return RUX_ERROR;
        }
        codePtr->minArgs = minArgs;
        codePtr->maxArgs = maxArgs;
        codePtr->argListPtr = listPtr;
        codePtr->usagePtr = usagePtr;
        codePtr->argsPtr = HeldString(arglist);
        if (classPtr->flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) {
            MivoObjectInfo *infoPtr = classPtr->infoPtr;
            const bool allowed = (flags & MIVO_COMMON) && !(infoPtr->functionFlags & MIVO_TYPE_METHOD);
            for (MivoArgList *argPtr = listPtr; argPtr != nullptr && !allowed; argPtr = argPtr->nextPtr) {
                const char *argName = argPtr->namePtr != nullptr ? Rux_GetString(argPtr->namePtr) : "";
                for (const char *reserved : {"type", "self", "selfns"}) {
                    if (std::strcmp(argName, reserved) != 0) {
                        continue;
                    }
                    const char *memberName = namePtr != nullptr ? Rux_GetString(namePtr) : "??";
                    const char *kind = (infoPtr->functionFlags & MIVO_TYPE_METHOD) ? "typemethod "
                                       : std::strcmp(memberName, "constructor") == 0 ? ""
                                                                                      : "method ";
                    Rux_AppendResult(interp, kind, memberName, "'s arglist may not contain \"", reserved,
                                     "\" explicitly", nullptr);
                    Mivo_DeleteMemberCode(codePtr);
                    return RUX_ERROR;
                }
            }
        }
        codePtr->flags |= MIVO_ARG_SPEC;
    }
    if (body == nullptr) {
        codePtr->bodyPtr = HeldString("");
        codePtr->flags |= MIVO_IMPLEMENT_NONE;
    } else {
        codePtr->bodyPtr = HeldString(body);
        if (body[0] == '@') {
            if (IsBuiltinBody(body)) {
                codePtr->flags |= MIVO_BUILTIN | MIVO_IMPLEMENT_RUX;
            } else {
                Rux_CmdProc *argProc = nullptr;
                Rux_ObjCmdProc *objProc = nullptr;
                Rux_ClientData clientData = nullptr;
                if (!Mivo_FindC(interp, body + 1, &argProc, &objProc, &clientData)) {
                    Rux_AppendResult(interp, "no registered C procedure with name \"", body + 1, "\"", nullptr);
                    Mivo_DeleteMemberCode(codePtr);
                    return RUX_ERROR;
                }
                if (objProc != nullptr) {
                    codePtr->flags |= MIVO_IMPLEMENT_OBJCMD;
                    codePtr->nativeProc = reinterpret_cast<MivoStubFunc *>(objProc);
                } else {
                    codePtr->flags |= MIVO_IMPLEMENT_ARGCMD;
                    codePtr->nativeProc = reinterpret_cast<MivoStubFunc *>(argProc);
                }
                codePtr->nativeClientData = clientData;
            }
        } else {
            codePtr->flags |= MIVO_IMPLEMENT_RUX;
        }
    }
    *codePtrPtr = codePtr;
    return RUX_OK;
}

int Mivo_CreateMemberCode(Rux_Interp *interp, MivoClass *classPtr, const char *arglist, const char *body,
                          MivoMemberCode **codePtrPtr) {
    return MivoCreateMemberCode(interp, classPtr, arglist, body, codePtrPtr, nullptr, 0);
}

void Mivo_DeleteMemberCode(void *clientData) {
    auto *codePtr = static_cast<MivoMemberCode *>(clientData);
    if (codePtr == nullptr) {
        return;
    }
    MivoDeleteArgList(codePtr->argListPtr);
    for (Rux_Obj *objPtr : {codePtr->usagePtr, codePtr->argsPtr, codePtr->bodyPtr}) {
        if (objPtr != nullptr) {
            Rux_DecrRefCount(objPtr);
        }
    }
    Rux_Free(reinterpret_cast<char *>(codePtr));
}

int MivoCreateMemberFunc(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, const char *arglist,
                         const char *body, MivoMemberFunc **memberFuncPtrPtr, int flags) {
    int isNew = 0;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&classPtr->functions, reinterpret_cast<const char *>(namePtr),
                                              &isNew);
    if (!isNew) {
        Rux_AppendResult(interp, "\"", Rux_GetString(namePtr), "\" already defined in class \"",
                         Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    MivoMemberCode *codePtr = nullptr;
    if (MivoCreateMemberCode(interp, classPtr, arglist, body, &codePtr, namePtr, flags) != RUX_OK) {
        Rux_DeleteHashEntry(hPtr);
        return RUX_ERROR;
    }
    Mivo_PreserveData(codePtr);
    Mivo_EventuallyFree(codePtr, Mivo_DeleteMemberCode);

    auto *memberFuncPtr = reinterpret_cast<MivoMemberFunc *>(Rux_Alloc(sizeof(MivoMemberFunc)));
    std::memset(memberFuncPtr, 0, sizeof(MivoMemberFunc));
    const char *name = Rux_GetString(namePtr);
    memberFuncPtr->classPtr = classPtr;
    memberFuncPtr->infoPtr = classPtr->infoPtr;
    memberFuncPtr->protection = Mivo_Protection(interp, 0);
    if (memberFuncPtr->protection == MIVO_DEFAULT_PROTECT) {
        memberFuncPtr->protection = MIVO_PUBLIC;
    }
    memberFuncPtr->namePtr = HeldString(name);
    memberFuncPtr->fullNamePtr = HeldString(std::string(Rux_GetString(classPtr->fullNamePtr)) + "::" + name);
    if (arglist != nullptr) {
        memberFuncPtr->argsPtr = HeldString(arglist);
        memberFuncPtr->flags |= MIVO_ARG_SPEC;
    }
    memberFuncPtr->codePtr = codePtr;
    memberFuncPtr->declaringClassPtr = classPtr;
    if (codePtr->argListPtr != nullptr) {
        Rux_Obj *usagePtr = nullptr;
        MivoCreateArgList(interp, arglist, &memberFuncPtr->minArgs, &memberFuncPtr->maxArgs, &usagePtr,
                          &memberFuncPtr->argListPtr, memberFuncPtr, nullptr);
        Rux_IncrRefCount(usagePtr);
        memberFuncPtr->usagePtr = usagePtr;
    }
    if (body != nullptr && body[0] == '@') {
        for (const BuiltinMember &row : kBuiltinMembers) {
            if (std::strcmp(name, row.name) != 0) {
                continue;
            }
            codePtr->flags |= MIVO_BUILTIN;
            if (row.kind != BuiltinKind::Plain && row.kind != BuiltinKind::Info) {
                memberFuncPtr->minArgs = 0;
                memberFuncPtr->maxArgs = -1;
            }
            if (row.kind == BuiltinKind::AnyArgsCommon || row.kind == BuiltinKind::Info) {
                memberFuncPtr->flags |= MIVO_COMMON;
            }
            if (row.kind == BuiltinKind::Hull) {
                memberFuncPtr->flags |= MIVO_MIVO_HULL;
            }
        }
    }
    if (std::strcmp(name, "___constructor_init") == 0) {
        memberFuncPtr->flags |= MIVO_CONINIT;
        classPtr->constructorInit = memberFuncPtr;
    } else if (std::strcmp(name, "constructor") == 0) {
        memberFuncPtr->flags |= MIVO_CONSTRUCTOR;
        classPtr->constructor = memberFuncPtr;
    } else if (std::strcmp(name, "destructor") == 0) {
        memberFuncPtr->flags |= MIVO_DESTRUCTOR;
        classPtr->destructor = memberFuncPtr;
    }
    Rux_SetHashValue(hPtr, memberFuncPtr);
    Mivo_PreserveData(memberFuncPtr);
    Mivo_EventuallyFree(memberFuncPtr, Mivo_DeleteMemberFunc);
    *memberFuncPtrPtr = memberFuncPtr;
    return RUX_OK;
}

int Mivo_CreateMemberFunc(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, const char *arglist,
                          const char *body, MivoMemberFunc **memberFuncPtrPtr) {
    return MivoCreateMemberFunc(interp, classPtr, namePtr, arglist, body, memberFuncPtrPtr, 0);
}

int MivoCreateMethod(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, const char *arglist,
                     const char *body, MivoMemberFunc **memberFuncPtrPtr) {
    if (std::strstr(Rux_GetString(namePtr), "::") != nullptr) {
        Rux_AppendResult(interp, "bad method name \"", Rux_GetString(namePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    MivoMemberFunc *memberFuncPtr = nullptr;
    if (MivoCreateMemberFunc(interp, classPtr, namePtr, arglist, body, &memberFuncPtr, 0) != RUX_OK) {
        return RUX_ERROR;
    }
    memberFuncPtr->flags |= MIVO_METHOD;
    if (memberFuncPtrPtr != nullptr) {
        *memberFuncPtrPtr = memberFuncPtr;
    }
    MivoAddClassFunctionDictInfo(interp, classPtr, memberFuncPtr);
    return RUX_OK;
}

int Mivo_CreateMethod(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, const char *arglist,
                      const char *body) {
    return MivoCreateMethod(interp, classPtr, namePtr, arglist, body, nullptr);
}

int Mivo_CreateProc(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, const char *arglist,
                    const char *body) {
    if (std::strstr(Rux_GetString(namePtr), "::") != nullptr) {
        Rux_AppendResult(interp, "bad proc name \"", Rux_GetString(namePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    MivoMemberFunc *memberFuncPtr = nullptr;
    if (MivoCreateMemberFunc(interp, classPtr, namePtr, arglist, body, &memberFuncPtr, MIVO_COMMON) != RUX_OK) {
        return RUX_ERROR;
    }
    memberFuncPtr->flags |= MIVO_COMMON;
    return RUX_OK;
}

void Mivo_DeleteMemberFunc(void *clientData) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(clientData);
    MivoClass *classPtr = memberFuncPtr->classPtr;
    MivoObjectInfo *infoPtr = memberFuncPtr->infoPtr;
    if (Rux_FindHashEntry(&infoPtr->classes, reinterpret_cast<const char *>(classPtr)) != nullptr &&
        !(classPtr->flags & MIVO_CLASS_FREED)) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->functions,
                                                reinterpret_cast<const char *>(memberFuncPtr->namePtr));
        if (hPtr != nullptr && Rux_GetHashValue(hPtr) == memberFuncPtr) {
            Rux_DeleteHashEntry(hPtr);
        }
    }
    Mivo_ReleaseData(memberFuncPtr->codePtr);
    for (Rux_Obj *objPtr : {memberFuncPtr->namePtr, memberFuncPtr->fullNamePtr, memberFuncPtr->usagePtr,
                            memberFuncPtr->argsPtr, memberFuncPtr->builtinArgsPtr}) {
        if (objPtr != nullptr) {
            Rux_DecrRefCount(objPtr);
        }
    }
    MivoDeleteArgList(memberFuncPtr->argListPtr);
    Rux_Free(reinterpret_cast<char *>(memberFuncPtr));
}

int EquivArgLists(Rux_Interp *, MivoArgList *oldList, MivoArgList *newList) {
    if (oldList == nullptr) {
        return newList == nullptr || newList->namePtr == nullptr;
    }
    while (oldList != nullptr) {
        const char *oldName = oldList->namePtr != nullptr ? Rux_GetString(oldList->namePtr) : nullptr;
        if (newList != nullptr && newList->namePtr == nullptr && oldName != nullptr &&
            std::strcmp(oldName, "args") != 0) {
            return 0;
        }
        if (newList == nullptr) {
            if (oldList->defaultValuePtr != nullptr) {
                return 0;
            }
            return oldName == nullptr || std::strcmp(oldName, "args") == 0;
        }
        if (oldName == nullptr) {
            return newList->namePtr == nullptr;
        }
        if (oldList->nextPtr == nullptr && std::strcmp(oldName, "args") == 0) {
            return 1;
        }
        if (oldList->defaultValuePtr != nullptr && newList->defaultValuePtr != nullptr &&
            std::strcmp(Rux_GetString(oldList->defaultValuePtr), Rux_GetString(newList->defaultValuePtr)) != 0) {
            return 0;
        }
        oldList = oldList->nextPtr;
        newList = newList->nextPtr;
    }
    return newList == nullptr;
}

int Mivo_ChangeMemberFunc(Rux_Interp *interp, MivoMemberFunc *memberFuncPtr, const char *arglist,
                          const char *body) {
    MivoClass *classPtr = memberFuncPtr->classPtr;
    MivoMemberCode *codePtr = nullptr;
    if (MivoCreateMemberCode(interp, classPtr, arglist, body, &codePtr, memberFuncPtr->namePtr, 0) != RUX_OK) {
        return RUX_ERROR;
    }
    if ((memberFuncPtr->flags & MIVO_ARG_SPEC) && memberFuncPtr->argListPtr != nullptr &&
        !EquivArgLists(interp, memberFuncPtr->argListPtr, codePtr->argListPtr)) {
        const char *declared = memberFuncPtr->argsPtr != nullptr ? Rux_GetString(memberFuncPtr->argsPtr) : "";
        Rux_AppendResult(interp, "argument list changed for function \"", Rux_GetString(memberFuncPtr->fullNamePtr),
                         "\": should be \"", declared, "\"", nullptr);
        Mivo_DeleteMemberCode(codePtr);
        return RUX_ERROR;
    }
    InstallCode(&memberFuncPtr->codePtr, codePtr);
    if ((codePtr->flags & MIVO_IMPLEMENT_RUX) && !(codePtr->flags & MIVO_BUILTIN)) {
        Rux_Obj *argsPtr = codePtr->argsPtr != nullptr ? codePtr->argsPtr : classPtr->infoPtr->emptyValue;
        void *token = nullptr;
        memberFuncPtr->methodPtr = Mivo_NewProcClassMethod(
            interp, classPtr->clsPtr, MivoCheckCallMethod, MivoAfterCallMethod, MivoProcErrorProc, memberFuncPtr,
            memberFuncPtr->namePtr, argsPtr, codePtr->bodyPtr, &token);
        if (memberFuncPtr->methodPtr != nullptr) {
            int isNew = 0;
            Rux_HashEntry *hPtr = Rux_CreateHashEntry(&classPtr->infoPtr->methodsByProc,
                                                      reinterpret_cast<const char *>(memberFuncPtr->methodPtr), &isNew);
            if (isNew) {
                Rux_SetHashValue(hPtr, memberFuncPtr);
            }
        }
    }
    MivoAddClassFunctionDictInfo(interp, classPtr, memberFuncPtr);
    return RUX_OK;
}

int Mivo_GetMemberCode(Rux_Interp *interp, MivoMemberFunc *memberFuncPtr) {
    MIVO_ASSERT(memberFuncPtr->codePtr != nullptr, kMethodFile);
    const char *fullName = Rux_GetString(memberFuncPtr->fullNamePtr);
    if (memberFuncPtr->codePtr->flags & MIVO_IMPLEMENT_NONE) {
        int result = MivoAutoLoad(interp, fullName);
        if (result != RUX_OK) {
            char line[200];
            snprintf(line, sizeof line, "\n    (while autoloading code for \"%.100s\")", fullName);
            Rux_AddErrorInfo(interp, line);
            return result;
        }
        Rux_ResetResult(interp);
    }
    if (memberFuncPtr->codePtr->flags & MIVO_IMPLEMENT_NONE) {
        Rux_AppendResult(interp, "member function \"", fullName, "\" is not defined and cannot be autoloaded",
                         nullptr);
        return RUX_ERROR;
    }
    return RUX_OK;
}

int Mivo_BodyCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRBodyCmd, clientData, objc, objv);
}

int Mivo_ConfigBodyCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRConfigBodyCmd, clientData, objc, objv);
}

// ------------------------------------------------ method invocation hooks

// Stands in for the call-context bookkeeping: the body runs, but no context
// names an object yet.
int MivoCheckCallMethod(Rux_ClientData, Rux_Interp *, Rux_ObjectContext, Rux_CallFrame *, int *isFinished) {
    if (isFinished != nullptr) {
        *isFinished = 0;
    }
    return RUX_OK;
}

// Stands in for the call-context bookkeeping: nothing was pushed to pop.
int MivoAfterCallMethod(Rux_ClientData, Rux_Interp *, Rux_ObjectContext, Rux_Namespace *, int result) {
    return result;
}

// Stands in for the method error report: only the plain method line.
void MivoProcErrorProc(Rux_Interp *interp, Rux_Obj *procNameObj) {
    Rux_AppendObjToErrorInfo(interp, Rux_ObjPrintf("\n    (method \"%.200s\" line %d)",
                                                   Rux_GetString(procNameObj), Rux_GetErrorLine(interp)));
}

int Mivo_ExecMethod(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    return MemberCommandStandIn(clientData, interp);
}

int Mivo_ExecProc(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    return MemberCommandStandIn(clientData, interp);
}

// Stand in for the call-frame resolvers, which this core never asks.
Rux_Var *Mivo_VarAliasProc(Rux_Interp *, Rux_Namespace *, const char *, Rux_ClientData) { return nullptr; }
Rux_Command *Mivo_CmdAliasProc(Rux_Interp *, Rux_Namespace *, const char *, Rux_ClientData) { return nullptr; }

} // extern "C"
