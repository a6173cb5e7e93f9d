// mivoMethod.cpp - member functions and their bodies: creation, the later
// replacement of a body by ::mivo::body (whose argument list must agree with
// the one first declared), configuration bodies of public variables, and
// bodies still to be loaded by the auto-loader.
//
// A member function and its code are separate records, each preserved by
// its holders and freed when the last lets go: a body may be replaced while
// the old one still runs.
#include "mivoInt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kMethodFile = "generic/mivoMethod";

// Pairs the exact body text of a built-in member with the command that carries it out.
// IsBuiltinBody uses the first column to recognise a body, and MivoBuiltinCommand maps it to the
// second.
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
    {"@mivo-builtin-initoptions", "::mivo::builtin::mivo_initoptions"},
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

// Kept out of kBuiltins because such a body goes on after the prefix, so it is matched by its
// beginning and the rest is passed on as an argument.
constexpr const char kSetgetPrefix[] = "@mivo-builtin-setget";
// sizeof counts the terminating null, hence the subtraction: the array has 21 bytes and the prefix
// is 20 characters long. MivoBuiltinCommand adds this length to a pointer to reach the text after
// the prefix.
constexpr size_t kSetgetLength = sizeof kSetgetPrefix - 1;

// A body that matches here is run as a script member through a built-in command; other "@" bodies
// are looked up among the registered C procedures. The table needs an exact match, the setget
// prefix just a matching start.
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
// Matched against the member's name, not against its body text, and consulted by
// MivoCreateMemberFunc when the body starts with "@".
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
    // Its usage reads as two arguments, but the value is optional.
    {"setget", BuiltinKind::AnyArgs},
    {"mytypemethod", BuiltinKind::AnyArgsCommon},
    {"mytypevar", BuiltinKind::AnyArgsCommon},
    {"myproc", BuiltinKind::AnyArgsCommon},
    {"mivo_hull", BuiltinKind::Hull},
    {"info", BuiltinKind::Info},
};

// The returned object already carries one reference that belongs to the caller, who must store it
// in a record that drops it later or drop it directly, as NRBodyCmd does with its lookup key.
Rux_Obj *HeldString(const std::string &text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

// Puts a new code record in a slot, which may be empty. The record is preserved before it is
// marked for freeing, so that the slot's hold keeps it alive; the old record loses the slot's hold
// and lives on while a running call still preserves it, as Mivo_EvalMemberCode does.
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
    // A bare member name gives no class part, and an empty one is treated alike. The caller must
    // free the buffer on this path as well, because the parse has already used it.
    if (head == nullptr || head[0] == '\0') {
        Rux_AppendResult(interp, "missing class specifier for body declaration \"", token, "\"", nullptr);
        return nullptr;
    }
    return Mivo_FindClass(interp, head, 1);
}

// Handles a body given as class::func, an argument list and a body. It finds the member through
// the class's command lookup table and leaves parsing, the check of the argument list and the swap
// to Mivo_ChangeMemberFunc.
int NRBodyCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        Rux_AppendResult(interp, "wrong # args: should be \"", Rux_GetString(objv[0]),
                         " class::func arglist body\"", nullptr);
        return RUX_ERROR;
    }
    // The name in tail lies inside this buffer and is still used in the error message, so the
    // buffer is freed once, at the single exit below, whether or not a class was found.
    Rux_DString buffer;
    char *tail = nullptr;
    int result = RUX_ERROR;
    if (MivoClass *classPtr = ClassOfSpecifier(interp, Rux_GetString(objv[1]), &buffer, &tail)) {
        // resolveCmds is keyed by string objects rather than plain C strings, so the lookup needs
        // a temporary one. It can be dropped straight after the search, since the entry found does
        // not depend on it.
        Rux_Obj *keyPtr = HeldString(tail);
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(keyPtr));
        Rux_DecrRefCount(keyPtr);
        MivoMemberFunc *memberFuncPtr =
            hPtr == nullptr ? nullptr : static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr;
        // The table can resolve a name to a member that belongs to another class. Comparing
        // classPtr refuses those, so a body can be replaced just through the class that owns the
        // member.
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

// Gives a public variable the code held in its codePtr. The steps follow NRBodyCmd, but the name
// is looked up among variables, and a variable of another class or one that is not public is
// refused.
int NRConfigBodyCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "class::option body");
        return RUX_ERROR;
    }
    Rux_DString buffer;
    char *tail = nullptr;
    int result = RUX_ERROR;
    if (MivoClass *classPtr = ClassOfSpecifier(interp, Rux_GetString(objv[1]), &buffer, &tail)) {
        // Unlike resolveCmds, this table takes the plain C string as its key, so no temporary
        // object is needed.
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
            // The null argument list means that the code carries no argument specification. The
            // record is built in full before the slot is touched, so a body that is refused leaves
            // the previous one in place.
            if (Mivo_CreateMemberCode(interp, classPtr, nullptr, Rux_GetString(objv[2]), &codePtr) == RUX_OK) {
                InstallCode(&variablePtr->codePtr, codePtr);
                result = RUX_OK;
            }
        }
    }
    Rux_DStringFree(&buffer);
    return result;
}

} // namespace

extern "C" {

// Turns a registration string into the command to run. The object comes back without a reference
// taken, so the caller must take one before using it for long, as Mivo_CmdAliasProc does.
Rux_Obj *MivoBuiltinCommand(const char *registration) {
    for (const BuiltinRow &row : kBuiltins) {
        if (std::strcmp(registration, row.registration) == 0) {
            return Rux_NewStringObj(row.command, -1);
        }
    }
    // The text after the prefix becomes an argument. For "@mivo-builtin-setgetX" the pointer moves
    // on 20 characters to "X", and the result is "::mivo::builtin::setget X ", with a trailing
    // blank.
    if (std::strncmp(registration, kSetgetPrefix, kSetgetLength) == 0) {
        Rux_Obj *commandPtr = Rux_NewStringObj("::mivo::builtin::setget ", -1);
        Rux_AppendStringsToObj(commandPtr, registration + kSetgetLength, " ", nullptr);
        return commandPtr;
    }
    // A string that is not built in comes back unchanged and so keeps its leading "@".
    // Mivo_CmdAliasProc relies on that to tell a registered C procedure from a built-in command.
    return Rux_NewStringObj(registration, -1);
}

// Builds a code record from an optional argument list and an optional body. On success the caller
// gets a record that nobody has preserved yet: it must either preserve it and mark it for freeing,
// or delete it directly. On failure *codePtrPtr is not written and the partial record is already
// gone. namePtr and flags serve just the test for reserved argument names.
int MivoCreateMemberCode(Rux_Interp *interp, MivoClass *classPtr, const char *arglist, const char *body,
                         MivoMemberCode **codePtrPtr, Rux_Obj *namePtr, int flags) {
    auto *codePtr = reinterpret_cast<MivoMemberCode *>(Rux_Alloc(sizeof(MivoMemberCode)));
    // Mivo_DeleteMemberCode tests the object fields for null, so a zeroed record can be deleted at
    // whatever stage a later step fails.
    std::memset(codePtr, 0, sizeof(MivoMemberCode));
    if (arglist != nullptr) {
        Rux_Obj *usagePtr = nullptr;
        MivoArgList *listPtr = nullptr;
        int minArgs = 0;
        int maxArgs = 0;
        int result = MivoCreateArgList(interp, arglist, &minArgs, &maxArgs, &usagePtr, &listPtr, nullptr, nullptr);
        // The reference is taken before the result is examined, so that the failure path can
        // release the usage object in the same way as a finished record would.
        Rux_IncrRefCount(usagePtr);
        if (result != RUX_OK) {
            Rux_DecrRefCount(usagePtr);
            // Nothing has been attached to the record yet, so freeing its storage is enough here.
            // Once the fields below are filled in, failures must go through Mivo_DeleteMemberCode
            // instead.
            Rux_Free(reinterpret_cast<char *>(codePtr));
            return RUX_ERROR;
        }
        codePtr->minArgs = minArgs;
        codePtr->maxArgs = maxArgs;
        codePtr->argListPtr = listPtr;
        codePtr->usagePtr = usagePtr;
        codePtr->argsPtr = HeldString(arglist);
        // Types and widget adaptors reserve the names "type", "self" and "selfns". A common
        // procedure may still use them unless the class is at this moment defining a type method;
        // in that case allowed is true and the loop ends before its first pass.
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
        // Records that an argument list was given, even an empty one, which sets such code apart
        // from code made with a null arglist.
        codePtr->flags |= MIVO_ARG_SPEC;
    }
    // A null body means that the code is still to be loaded, and Mivo_GetMemberCode reacts to this
    // flag. An empty string is a different case: it is a real script body that does nothing.
    if (body == nullptr) {
        codePtr->bodyPtr = HeldString("");
        codePtr->flags |= MIVO_IMPLEMENT_NONE;
    } else {
        codePtr->bodyPtr = HeldString(body);
        if (body[0] == '@') {
            if (IsBuiltinBody(body)) {
                // A built-in counts as script code, so Mivo_EvalMemberCode sends it through the
                // core object command. The extra flag keeps Mivo_ChangeMemberFunc from making a
                // script method out of the "@" text.
                codePtr->flags |= MIVO_BUILTIN | MIVO_IMPLEMENT_RUX;
            } else {
                Rux_CmdProc *argProc = nullptr;
                Rux_ObjCmdProc *objProc = nullptr;
                Rux_ClientData clientData = nullptr;
                // The lookup happens when the body is defined, not when it is called, so the
                // procedure must be registered beforehand. The pointers are copied into the
                // record, and a later registration under that name does not alter code that
                // already exists.
                if (!Mivo_FindC(interp, body + 1, &argProc, &objProc, &clientData)) {
                    Rux_AppendResult(interp, "no registered C procedure with name \"", body + 1, "\"", nullptr);
                    Mivo_DeleteMemberCode(codePtr);
                    return RUX_ERROR;
                }
                // When a name has both styles, the object style wins. The pointer is stored under
                // one common type, and the flag set beside it is what tells Mivo_EvalMemberCode
                // which type to cast it back to, so the two must be set together.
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

// Serves both as the callback that frees a preserved record after its last release and as a direct
// cleanup for a record that was never preserved. Calling it on a record that still has holders
// would leave them with freed memory.
void Mivo_DeleteMemberCode(void *clientData) {
    auto *codePtr = static_cast<MivoMemberCode *>(clientData);
    if (codePtr == nullptr) {
        return;
    }
    MivoDeleteArgList(codePtr->argListPtr);
    // These fields stay null in code made without an argument list or abandoned before its body
    // was set.
    for (Rux_Obj *objPtr : {codePtr->usagePtr, codePtr->argsPtr, codePtr->bodyPtr}) {
        if (objPtr != nullptr) {
            Rux_DecrRefCount(objPtr);
        }
    }
    Rux_Free(reinterpret_cast<char *>(codePtr));
}

// Creates a member and its first code record and enters it in the class's function table. The
// table entry is made first, so that a duplicate name is noticed before anything is allocated, and
// its value is filled in last. The flags argument goes to the argument check and is not copied to
// the member; callers such as Mivo_CreateProc set the member's flags themselves.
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
        // The entry was created before the body was checked. Leaving it would make a corrected
        // second definition fail as "already defined".
        Rux_DeleteHashEntry(hPtr);
        return RUX_ERROR;
    }
    // This hold belongs to the member's codePtr field. InstallCode gives it up when the body is
    // replaced, and Mivo_DeleteMemberFunc when the member goes.
    Mivo_PreserveData(codePtr);
    Mivo_EventuallyFree(codePtr, Mivo_DeleteMemberCode);

    auto *memberFuncPtr = reinterpret_cast<MivoMemberFunc *>(Rux_Alloc(sizeof(MivoMemberFunc)));
    std::memset(memberFuncPtr, 0, sizeof(MivoMemberFunc));
    const char *name = Rux_GetString(namePtr);
    memberFuncPtr->classPtr = classPtr;
    memberFuncPtr->infoPtr = classPtr->infoPtr;
    // Takes the protection level in force while the class is being defined; members declared under
    // no explicit level become public.
    memberFuncPtr->protection = Mivo_Protection(interp, 0);
    if (memberFuncPtr->protection == MIVO_DEFAULT_PROTECT) {
        memberFuncPtr->protection = MIVO_PUBLIC;
    }
    memberFuncPtr->namePtr = HeldString(name);
    // For a class "::Shape" and a member "draw" this gives "::Shape::draw", the name used in error
    // messages, in usage text and for auto-loading.
    memberFuncPtr->fullNamePtr = HeldString(std::string(Rux_GetString(classPtr->fullNamePtr)) + "::" + name);
    if (arglist != nullptr) {
        memberFuncPtr->argsPtr = HeldString(arglist);
        memberFuncPtr->flags |= MIVO_ARG_SPEC;
    }
    memberFuncPtr->codePtr = codePtr;
    memberFuncPtr->declaringClassPtr = classPtr;
    // The list is parsed a second time so that the member owns a copy apart from the one in its
    // code. A later body replaces the code's copy, while this one stays as the declaration that
    // Mivo_ChangeMemberFunc compares against. The same string has just been parsed successfully,
    // which is why the result is not examined.
    if (codePtr->argListPtr != nullptr) {
        Rux_Obj *usagePtr = nullptr;
        MivoCreateArgList(interp, arglist, &memberFuncPtr->minArgs, &memberFuncPtr->maxArgs, &usagePtr,
                          &memberFuncPtr->argListPtr, memberFuncPtr, nullptr);
        Rux_IncrRefCount(usagePtr);
        memberFuncPtr->usagePtr = usagePtr;
    }
    // Applies to bodies starting with "@", whether built in or registered by the host. The
    // member's name decides what changes, so a member called "configure" with such a body is
    // marked built in whichever procedure the body names.
    if (body != nullptr && body[0] == '@') {
        for (const BuiltinMember &row : kBuiltinMembers) {
            if (std::strcmp(name, row.name) != 0) {
                continue;
            }
            codePtr->flags |= MIVO_BUILTIN;
            if (row.kind != BuiltinKind::Plain && row.kind != BuiltinKind::Info) {
                // A minimum of 0 means that the argument count test in MivoCheckCallMethod cannot
                // refuse the call, so the built-in command judges its own arguments.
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
    // Three names have a special role, and the class keeps a direct pointer to each. The flags
    // matter at call time: they select the object under construction, the recording of finished
    // classes and the wording of error traces.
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
    // The entry gets its value once the member is complete. The member is preserved before it is
    // marked for freeing, so this first hold keeps it alive, and Mivo_DeleteMemberFunc runs when
    // the last hold is released.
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

// Adds an ordinary method, which runs on an object. The MIVO_METHOD flag is set after creation and
// before MivoAddClassFunctionDictInfo, so that call sees the finished member. memberFuncPtrPtr may
// be null when the caller has no use for the member.
int MivoCreateMethod(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, const char *arglist,
                     const char *body, MivoMemberFunc **memberFuncPtrPtr) {
    // Full names are built by joining class and member with "::", so a separator inside the
    // member's own name would make them ambiguous.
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

// Adds a procedure that belongs to the class and needs no object. MIVO_COMMON is used twice:
// passed down, it relaxes the check on reserved argument names, and set on the member afterwards,
// it lets calls go ahead without an object context.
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

// Runs as the free callback once the last hold on the member is released. It takes the member out
// of its class if the class is still there, then gives up the code and the strings the member
// owns.
void Mivo_DeleteMemberFunc(void *clientData) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(clientData);
    MivoClass *classPtr = memberFuncPtr->classPtr;
    MivoObjectInfo *infoPtr = memberFuncPtr->infoPtr;
    // The member may outlive its class. The pointer is first looked up by value in the table of
    // known classes, and the class's flags are read just when it is found there; swapping the two
    // tests could read freed memory.
    if (Rux_FindHashEntry(&infoPtr->classes, reinterpret_cast<const char *>(classPtr)) != nullptr &&
        !(classPtr->flags & MIVO_CLASS_FREED)) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->functions,
                                                reinterpret_cast<const char *>(memberFuncPtr->namePtr));
        // The name may by now belong to another member. Comparing the stored value leaves a newer
        // entry of the same name alone.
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

// Returns 1 when a new argument list may stand in for the declared one. Names are not compared
// apart from "args": declared {a b} accepts {x y}. Defaults must agree when both lists have one,
// so {a {b 1}} refuses {a {b 2}}. A declared closing "args" takes whatever remains, so {a args}
// accepts {a b c} and also {a}.
int EquivArgLists(Rux_Interp *, MivoArgList *oldList, MivoArgList *newList) {
    if (oldList == nullptr) {
        // An empty new list can appear as a null pointer or as an entry without a name, and both
        // count as no arguments.
        return newList == nullptr || newList->namePtr == nullptr;
    }
    while (oldList != nullptr) {
        const char *oldName = oldList->namePtr != nullptr ? Rux_GetString(oldList->namePtr) : nullptr;
        // The new list has a nameless entry where the declaration still asks for a real argument,
        // so the lists differ. A declared "args" passes on to the tests below, since it can stand
        // for nothing.
        if (newList != nullptr && newList->namePtr == nullptr && oldName != nullptr &&
            std::strcmp(oldName, "args") != 0) {
            return 0;
        }
        // The new list has run out. What is left of the declaration may then be just "args"
        // without a default: declared {a b} against {a} stops here at "b" and returns 0.
        if (newList == nullptr) {
            if (oldList->defaultValuePtr != nullptr) {
                return 0;
            }
            return oldName == nullptr || std::strcmp(oldName, "args") == 0;
        }
        if (oldName == nullptr) {
            return newList->namePtr == nullptr;
        }
        // This applies to "args" in the last place alone; earlier in the list it is treated as an
        // ordinary argument.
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
    // The declaration has run out, so leftover new arguments mean a mismatch: declared {a} against
    // {a b} leaves "b" and returns 0.
    return newList == nullptr;
}

// Replaces the body of an existing member. The new code is built and compared with the declaration
// before anything is changed, so a failure at either step leaves the old body working.
int Mivo_ChangeMemberFunc(Rux_Interp *interp, MivoMemberFunc *memberFuncPtr, const char *arglist,
                          const char *body) {
    MivoClass *classPtr = memberFuncPtr->classPtr;
    MivoMemberCode *codePtr = nullptr;
    if (MivoCreateMemberCode(interp, classPtr, arglist, body, &codePtr, memberFuncPtr->namePtr, 0) != RUX_OK) {
        return RUX_ERROR;
    }
    // The comparison uses the list kept in the member, not the one in its current code, so
    // repeated replacements are all measured against the first declaration. A member declared
    // without an argument list accepts any.
    if ((memberFuncPtr->flags & MIVO_ARG_SPEC) && memberFuncPtr->argListPtr != nullptr &&
        !EquivArgLists(interp, memberFuncPtr->argListPtr, codePtr->argListPtr)) {
        const char *declared = memberFuncPtr->argsPtr != nullptr ? Rux_GetString(memberFuncPtr->argsPtr) : "";
        Rux_AppendResult(interp, "argument list changed for function \"", Rux_GetString(memberFuncPtr->fullNamePtr),
                         "\": should be \"", declared, "\"", nullptr);
        // This record has not been preserved, so it is deleted directly. After InstallCode it
        // would have to be released instead.
        Mivo_DeleteMemberCode(codePtr);
        return RUX_ERROR;
    }
    InstallCode(&memberFuncPtr->codePtr, codePtr);
    // Only plain script bodies need a core method. Native code is called directly by
    // Mivo_EvalMemberCode, and built-ins are carried out by their commands.
    if ((codePtr->flags & MIVO_IMPLEMENT_RUX) && !(codePtr->flags & MIVO_BUILTIN)) {
        Rux_Obj *argsPtr = codePtr->argsPtr != nullptr ? codePtr->argsPtr : classPtr->infoPtr->emptyValue;
        void *token = nullptr;
        // The core method gets the member as client data and is bracketed by MivoCheckCallMethod
        // and MivoAfterCallMethod, with MivoProcErrorProc adding to the error trace. These hooks
        // depend on one another: the first pushes the call context that the other two read.
        memberFuncPtr->methodPtr = Mivo_NewProcClassMethod(
            interp, classPtr->clsPtr, MivoCheckCallMethod, MivoAfterCallMethod, MivoProcErrorProc, memberFuncPtr,
            memberFuncPtr->namePtr, argsPtr, codePtr->bodyPtr, &token);
        if (memberFuncPtr->methodPtr != nullptr) {
            int isNew = 0;
            // Lets a core method be traced back to its member. NRExecProc uses this table to learn
            // which class a refused caller belongs to.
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

// Makes sure that a member has code before it runs. If the code is still to be loaded, the
// auto-loader is asked for the member's full name, and the script it runs is expected to replace
// the code through ::mivo::body.
int Mivo_GetMemberCode(Rux_Interp *interp, MivoMemberFunc *memberFuncPtr) {
    MIVO_ASSERT(memberFuncPtr->codePtr != nullptr, kMethodFile);
    const char *fullName = Rux_GetString(memberFuncPtr->fullNamePtr);
    if (memberFuncPtr->codePtr->flags & MIVO_IMPLEMENT_NONE) {
        int result = MivoAutoLoad(interp, fullName);
        if (result != RUX_OK) {
            char line[200];
            // The precision keeps at most 100 bytes of the name. The fixed text takes 36 more and
            // the terminator one, so 137 bytes fit in the 200 of the buffer.
            snprintf(line, sizeof line, "\n    (while autoloading code for \"%.100s\")", fullName);
            Rux_AddErrorInfo(interp, line);
            return result;
        }
        // Clears whatever the loading script left in the result, so that it does not mix with the
        // member's own result or with the message below.
        Rux_ResetResult(interp);
    }
    // codePtr is read again from the member because loading may have replaced the record; a
    // pointer saved before the load could be stale. If the flag is still there, the loader ran
    // without supplying a body.
    if (memberFuncPtr->codePtr->flags & MIVO_IMPLEMENT_NONE) {
        Rux_AppendResult(interp, "member function \"", fullName, "\" is not defined and cannot be autoloaded",
                         nullptr);
        return RUX_ERROR;
    }
    return RUX_OK;
}

// The work is done in NRBodyCmd, entered through the core's call helper for procedures of that
// kind. Mivo_ConfigBodyCmd, Mivo_ExecMethod and Mivo_ExecProc are built the same way.
int Mivo_BodyCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRBodyCmd, clientData, objc, objv);
}

int Mivo_ConfigBodyCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRConfigBodyCmd, clientData, objc, objv);
}

} // extern "C"

// ------------------------------------------------ method invocation hooks

namespace {

// Gives back the two holds that MivoCheckCallMethod takes on entry. A call refused there releases
// them at once, and a call that goes ahead keeps them until MivoAfterCallMethod.
void ReleaseCall(MivoMemberFunc *memberFuncPtr, MivoMemberCode *codePtr) {
    Mivo_ReleaseData(codePtr);
    Mivo_ReleaseData(memberFuncPtr);
}

bool IsBuiltinFunc(MivoMemberFunc *memberFuncPtr) {
    return memberFuncPtr->codePtr != nullptr && (memberFuncPtr->codePtr->flags & MIVO_BUILTIN);
}

// Finds the object record attached to the core object of a call. The result is null when the
// context has no object or the object has no such metadata, so callers must allow for null.
MivoObject *ObjectOfContext(MivoObjectInfo *infoPtr, Rux_ObjectContext contextPtr) {
    Rux_Object oPtr = Rux_ObjectContextObject(contextPtr);
    return oPtr == nullptr ? nullptr : static_cast<MivoObject *>(Rux_ObjectGetMetadata(oPtr, infoPtr->objectMetaType));
}

// Called when a context's use count has dropped to zero. A context stored in its object's cache
// stays there with count 0, ready for MivoCheckCallMethod to refill; an extra one made for an
// overlapping call is not the stored value and is freed.
void FreeContextUnlessCached(MivoCallContext *contextPtr) {
    MivoObject *objectPtr = contextPtr->objectPtr;
    if (objectPtr != nullptr) {
        Rux_HashEntry *hPtr =
            Rux_FindHashEntry(&objectPtr->contextCache, reinterpret_cast<const char *>(contextPtr->memberFuncPtr));
        if (hPtr != nullptr && Rux_GetHashValue(hPtr) == contextPtr) {
            return;
        }
    }
    Rux_Free(reinterpret_cast<char *>(contextPtr));
}

// Callback that runs a script body through the core. The order of the data slots (member, object,
// words) must match the Rux_NRAddCallback call in Mivo_EvalMemberCode, since the casts here cannot
// detect a mix-up.
int CallMivoObjectCmd(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(data[0]);
    auto *objectPtr = static_cast<MivoObject *>(data[1]);
    auto *wordsPtr = static_cast<Rux_Obj *>(data[2]);
    int objc = 0;
    Rux_Obj *const *objv = MivoWordsOf(wordsPtr, &objc);
    Rux_Object oPtr = nullptr;
    Rux_Class clsPtr = nullptr;
    if (objectPtr != nullptr) {
        oPtr = objectPtr->oPtr;
        // The core object and class are passed on just for constructors and destructors; for other
        // members both go as null.
        if (memberFuncPtr->flags & (MIVO_CONSTRUCTOR | MIVO_DESTRUCTOR)) {
            clsPtr = memberFuncPtr->classPtr->clsPtr;
        } else {
            oPtr = nullptr;
        }
    }
    int result = MivoObjectCmd(memberFuncPtr, interp, oPtr, clsPtr, objc, objv);
    if (result != RUX_OK && objectPtr != nullptr && objectPtr->constructorFailed == 0) {
        objectPtr->constructorFailed = 1;
    }
    // The words array points into this list, so the reference taken by HeldWords is dropped after
    // the call and not before.
    Rux_DecrRefCount(wordsPtr);
    return result;
}

// Callback queued by Mivo_EvalMemberCode ahead of a constructor's body. It builds the bases of the
// class that owns the constructor and then lets go of the held words.
int CallConstructBase(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(data[0]);
    auto *objectPtr = static_cast<MivoObject *>(data[1]);
    auto *wordsPtr = static_cast<Rux_Obj *>(data[2]);
    int objc = 0;
    Rux_Obj *const *objv = MivoWordsOf(wordsPtr, &objc);
    int result = Mivo_ConstructBase(interp, objectPtr, memberFuncPtr->classPtr, objc, objv);
    Rux_DecrRefCount(wordsPtr);
    return result;
}

int CallInvokeMethodIfExists(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *classPtr = static_cast<MivoClass *>(data[0]);
    auto *objectPtr = static_cast<MivoObject *>(data[1]);
    // Base constructors started from here get no arguments. With a count of 0,
    // Mivo_InvokeMethodIfExists also returns success at once for a base that has no constructor of
    // its own.
    return Mivo_InvokeMethodIfExists(interp, "constructor", classPtr, objectPtr, 0, nullptr) != RUX_OK ? RUX_ERROR
                                                                                                        : RUX_OK;
}

// Callback that runs the class's ___constructor_init on the object being built. If the object has
// lost its core object the call fails, yet the words are still released; any result other than
// RUX_OK is reported as RUX_ERROR.
int CallPublicObjectCmd(Rux_ClientData data[], Rux_Interp *interp, int) {
    auto *objectPtr = static_cast<MivoObject *>(data[0]);
    auto *classPtr = static_cast<MivoClass *>(data[1]);
    auto *wordsPtr = static_cast<Rux_Obj *>(data[2]);
    int objc = 0;
    Rux_Obj *const *objv = MivoWordsOf(wordsPtr, &objc);
    int result = objectPtr->oPtr == nullptr
                     ? RUX_ERROR
                     : Mivo_PublicObjectCmd(objectPtr->oPtr, interp, classPtr->clsPtr, objc, objv);
    Rux_DecrRefCount(wordsPtr);
    return result != RUX_OK ? RUX_ERROR : RUX_OK;
}

// The words of a member call as one held list, kept alive by the callback
// that uses them.
Rux_Obj *HeldWords(int objc, Rux_Obj *const objv[]) {
    Rux_Obj *wordsPtr = Rux_NewListObj(objc, objv);
    Rux_IncrRefCount(wordsPtr);
    return wordsPtr;
}

// Runs a method on the object of the current call context. Since the context comes from
// Mivo_GetContext, the command works just where a class namespace and an object are in force.
int NRExecMethod(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(clientData);
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (Mivo_GetContext(interp, &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objectPtr == nullptr) {
        Rux_AppendResult(interp, "cannot access object-specific info without an object context", nullptr);
        return RUX_ERROR;
    }
    // An unqualified name is dispatched on the object's own class, so "draw" called from base
    // class code reaches a derived class's version. A qualified call such as "Shape::draw" keeps
    // the member the command was made for.
    if (std::strstr(Rux_GetString(objv[0]), "::") == nullptr) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&objectPtr->classPtr->resolveCmds,
                                                reinterpret_cast<const char *>(memberFuncPtr->namePtr));
        if (hPtr != nullptr) {
            memberFuncPtr = static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr;
        }
    }
    // The body may delete or redefine its own class. This hold keeps the member's record valid
    // until the call has returned.
    Mivo_PreserveData(memberFuncPtr);
    int result = Mivo_EvalMemberCode(interp, memberFuncPtr, objectPtr, objc, objv);
    Mivo_ReleaseData(memberFuncPtr);
    return result;
}

// Runs a common procedure, which gets no object. Public ones may be called from anywhere, others
// if Mivo_CanAccessFunc allows the calling namespace.
int NRExecProc(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(clientData);
    if (memberFuncPtr->protection == MIVO_PUBLIC || Mivo_CanAccessFunc(memberFuncPtr, Rux_GetCurrentNamespace(interp))) {
        Mivo_PreserveData(memberFuncPtr);
        int result = Mivo_EvalMemberCode(interp, memberFuncPtr, nullptr, objc, objv);
        Mivo_ReleaseData(memberFuncPtr);
        return result;
    }
    // Access is refused at this point, and what follows just picks the message. A caller running
    // in a method of a class with another namespace is told that the command does not exist;
    // otherwise the message names the protection level.
    Rux_ObjectContext contextPtr = MivoFrameCallContext(interp);
    if (contextPtr != nullptr && memberFuncPtr->protection != MIVO_PUBLIC) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&memberFuncPtr->infoPtr->methodsByProc,
                                                reinterpret_cast<const char *>(Rux_ObjectContextMethod(contextPtr)));
        if (hPtr != nullptr &&
            static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr))->classPtr->nsPtr != memberFuncPtr->classPtr->nsPtr) {
            Rux_AppendResult(interp, "invalid command name \"", Rux_GetString(objv[0]), "\"", nullptr);
            return RUX_ERROR;
        }
    }
    Rux_AppendResult(interp, "can't access \"", Rux_GetString(memberFuncPtr->fullNamePtr), "\": ",
                     Mivo_ProtectionStr(memberFuncPtr->protection), " function", nullptr);
    return RUX_ERROR;
}

} // namespace

extern "C" {

// Runs before the body of a core method. It finds the object, checks that there is code and that
// enough arguments were given, then pushes the call context that Mivo_GetContext and the error
// hook read. When it goes ahead with a context, the holds and the pushed entry are left for
// MivoAfterCallMethod to undo. On a refusal it pushes nothing and releases its holds.
int MivoCheckCallMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext contextPtr,
                        Rux_CallFrame *framePtr, int *isFinished) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(clientData);
    MivoObjectInfo *infoPtr = memberFuncPtr->infoPtr;
    MivoMemberCode *codePtr = memberFuncPtr->codePtr;
    Mivo_PreserveData(memberFuncPtr);
    Mivo_PreserveData(codePtr);
    MivoObject *objectPtr = nullptr;
    if (memberFuncPtr->flags & MIVO_CONSTRUCTOR) {
        // During construction the object is taken from infoPtr->constructingObject instead of the
        // call context, so a constructor needs no context here.
        objectPtr = infoPtr->constructingObject;
    } else if (contextPtr == nullptr) {
        // Without a context, common and built-in members may still run. No call context is pushed
        // for them, which matches MivoAfterCallMethod: it pops nothing when it too is given no
        // context and the member is not a constructor.
        if ((memberFuncPtr->flags & MIVO_COMMON) || IsBuiltinFunc(memberFuncPtr)) {
            if (!infoPtr->useOldResolvers) {
                Mivo_SetCallFrameResolver(interp, memberFuncPtr->classPtr->resolvePtr);
            }
            if (isFinished != nullptr) {
                *isFinished = 0;
            }
            ReleaseCall(memberFuncPtr, codePtr);
            return RUX_OK;
        }
        Rux_AppendResult(interp, "MivoCheckCallMethod cannot get context object (NULL)", " for ",
                         Rux_GetString(memberFuncPtr->fullNamePtr), nullptr);
        ReleaseCall(memberFuncPtr, codePtr);
        return RUX_ERROR;
    } else {
        objectPtr = ObjectOfContext(infoPtr, contextPtr);
    }
    if (codePtr->flags & MIVO_IMPLEMENT_NONE) {
        Rux_AppendResult(interp, "member function \"", Rux_GetString(memberFuncPtr->fullNamePtr),
                         "\" is not defined and cannot be autoloaded", nullptr);
        if (isFinished != nullptr) {
            *isFinished = 1;
        }
        ReleaseCall(memberFuncPtr, codePtr);
        return RUX_ERROR;
    }
    // Prefers the frame handed in and falls back to the interpreter's current one. With neither,
    // the word count is 0 and given becomes -2, which fails the test below even for a member that
    // takes no arguments.
    auto *corePtr = framePtr != nullptr ? reinterpret_cast<CallFrame *>(framePtr)
                                        : reinterpret_cast<Interp *>(interp)->currentFrame;
    int wordCount = corePtr != nullptr ? corePtr->wordCount : 0;
    // Two leading words, the object and the method, are not arguments: "obj draw a b" has 4 words
    // and gives 2. A call through "next" has one leading word, so "next a b" has 3 words, giving
    // 1, and the increment brings it to 2.
    int given = wordCount - 2;
    if (wordCount > 0 && std::strcmp(Rux_GetString(corePtr->words[0]), "next") == 0) {
        given++;
    }
    // Just the lower limit is tested here. The message is built from the words actually typed, for
    // example "wrong # args: should be "obj draw x y"".
    if (given < memberFuncPtr->minArgs) {
        const char *first = wordCount > 0 ? Rux_GetString(corePtr->words[0]) : "";
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "wrong # args: should be \"", first, " ", Rux_GetString(memberFuncPtr->namePtr),
                         " ", memberFuncPtr->usagePtr != nullptr ? Rux_GetString(memberFuncPtr->usagePtr) : "",
                         "\"", nullptr);
        Rux_SetErrorCode(interp, "RUX", "WRONGARGS", nullptr);
        if (isFinished != nullptr) {
            *isFinished = 1;
        }
        ReleaseCall(memberFuncPtr, codePtr);
        return RUX_ERROR;
    }
    MivoCallContext *callPtr = nullptr;
    Rux_Namespace *currentPtr = Rux_GetCurrentNamespace(interp);
    int objectFlags = objectPtr != nullptr ? objectPtr->flags : 0;
    bool created = false;
    Rux_HashEntry *cachePtr = nullptr;
    if (objectPtr != nullptr) {
        int isNew = 0;
        // Each object keeps one reusable context per member. A new entry has no context yet;
        // created remembers this, so that the one allocated below is stored in it.
        cachePtr = Rux_CreateHashEntry(&objectPtr->contextCache, reinterpret_cast<const char *>(memberFuncPtr), &isNew);
        created = isNew != 0;
        if (!isNew) {
            auto *cachedPtr = static_cast<MivoCallContext *>(Rux_GetHashValue(cachePtr));
            // An idle cached context is refilled and used again. A busy one is shared if flags and
            // namespace are the same, as in plain recursion, and its count goes up. If they differ
            // it must stay as it is for the outer call, and a separate context is made below.
            if (cachedPtr->refCount == 0) {
                *cachedPtr = {objectFlags, currentPtr, objectPtr, memberFuncPtr, 1};
                callPtr = cachedPtr;
            } else if (cachedPtr->objectFlags == objectFlags && cachedPtr->nsPtr == currentPtr) {
                cachedPtr->refCount++;
                callPtr = cachedPtr;
            }
        }
    }
    if (callPtr == nullptr) {
        callPtr = reinterpret_cast<MivoCallContext *>(Rux_Alloc(sizeof(MivoCallContext)));
        *callPtr = {objectFlags, currentPtr, objectPtr, memberFuncPtr, 1};
        // Storing happens just for a fresh entry. A context made because the cached one was busy
        // stays out of the cache, and FreeContextUnlessCached frees it when its call ends.
        if (created) {
            Rux_SetHashValue(cachePtr, callPtr);
        }
    }
    // The stack tells which member and object are running. Each push made here needs its pop in
    // MivoAfterCallMethod, or later calls would see the wrong object.
    Mivo_PushStack(callPtr, &infoPtr->contextStack);
    if (objectPtr != nullptr) {
        // The object and its class are held separately for the length of the call, since the body
        // may delete either. MivoAfterCallMethod undoes the count and both holds.
        objectPtr->callRefCount++;
        Mivo_PreserveData(objectPtr);
        Mivo_PreserveData(objectPtr->classPtr);
        if (!infoPtr->useOldResolvers) {
            Mivo_SetCallFrameResolver(interp, objectPtr->resolvePtr);
        }
    }
    if (isFinished != nullptr) {
        *isFinished = 0;
    }
    return RUX_OK;
}

// Runs after the body of a core method and undoes what MivoCheckCallMethod set up: the pushed
// context, the call count and the holds. The result passed in is returned unchanged unless a
// context that was needed is missing.
int MivoAfterCallMethod(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext contextPtr,
                        Rux_Namespace *, int result) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(clientData);
    MivoObjectInfo *infoPtr = memberFuncPtr->infoPtr;
    MivoCallContext *callPtr = nullptr;
    // Mirrors the entry hook, which pushes when there is a call context or the member is a
    // constructor. Popping in any other case would remove the context of an outer call.
    if (contextPtr != nullptr || (memberFuncPtr->flags & MIVO_CONSTRUCTOR)) {
        callPtr = static_cast<MivoCallContext *>(Mivo_PopStack(&infoPtr->contextStack));
    }
    if (callPtr == nullptr) {
        if (!(memberFuncPtr->flags & MIVO_COMMON) && !IsBuiltinFunc(memberFuncPtr)) {
            Rux_AppendResult(interp, "MivoAfterCallMethod cannot get context object (NULL)", " for ",
                             Rux_GetString(memberFuncPtr->fullNamePtr), nullptr);
            result = RUX_ERROR;
        }
        return result;
    }
    if (MivoObject *objectPtr = callPtr->objectPtr) {
        // Notes by name that this class's destructor has run on the object.
        if ((memberFuncPtr->flags & MIVO_DESTRUCTOR) && objectPtr->destructedClasses != nullptr) {
            int isNew = 0;
            Rux_CreateHashEntry(objectPtr->destructedClasses,
                                reinterpret_cast<const char *>(memberFuncPtr->classPtr->namePtr), &isNew);
        }
        // Notes by name that this class has been constructed. Mivo_ConstructBase looks here and
        // skips such a class, so a base reached along two paths is not built twice.
        if ((memberFuncPtr->flags & MIVO_CONSTRUCTOR) && objectPtr->constructedClasses != nullptr) {
            int isNew = 0;
            Rux_CreateHashEntry(objectPtr->constructedClasses,
                                reinterpret_cast<const char *>(memberFuncPtr->classPtr->namePtr), &isNew);
        }
        objectPtr->callRefCount--;
        if (objectPtr->flags & 0x80) {
            MivoDeleteObjectVariablesNamespace(interp, objectPtr);
        }
        if (--callPtr->refCount == 0) {
            FreeContextUnlessCached(callPtr);
        }
        // The class pointer is copied out first, because releasing the object may free the record
        // it is read from.
        MivoClass *classPtr = objectPtr->classPtr;
        Mivo_ReleaseData(objectPtr);
        Mivo_ReleaseData(classPtr);
    } else if (--callPtr->refCount == 0) {
        Rux_Free(reinterpret_cast<char *>(callPtr));
    }
    ReleaseCall(memberFuncPtr, memberFuncPtr->codePtr);
    return result;
}

// Entry hook for procedures, which need no object: it pushes no context and takes no holds, and
// just lets names resolve through the class. Unlike MivoCheckCallMethod it writes isFinished
// without a test, so the caller must pass a real pointer.
int MivoCheckCallProc(Rux_ClientData clientData, Rux_Interp *interp, Rux_ObjectContext, Rux_CallFrame *,
                      int *isFinished) {
    auto *memberFuncPtr = static_cast<MivoMemberFunc *>(clientData);
    if (!memberFuncPtr->infoPtr->useOldResolvers) {
        Mivo_SetCallFrameResolver(interp, memberFuncPtr->classPtr->resolvePtr);
    }
    *isFinished = 0;
    return RUX_OK;
}

// Passes the result through unchanged and adds nothing to the trace; that is the work of
// MivoProcErrorProc.
int Mivo_ReportFuncErrors(Rux_Interp *, int, int, int result) { return result; }

// Runs a member's body whatever its kind. The order is fixed: load the code if needed, build the
// base classes if this is a constructor, then call the native procedure or the script method.
int Mivo_EvalMemberCode(Rux_Interp *interp, MivoMemberFunc *memberFuncPtr, MivoObject *objectPtr, int objc,
                        Rux_Obj *const objv[]) {
    int result = Mivo_GetMemberCode(interp, memberFuncPtr);
    if (result != RUX_OK) {
        return result;
    }
    // Read after Mivo_GetMemberCode, which may have swapped the record by auto-loading. The hold
    // then keeps this body alive even if it replaces itself while running.
    MivoMemberCode *codePtr = memberFuncPtr->codePtr;
    Mivo_PreserveData(codePtr);
    // A non-null constructedClasses table marks an object still under construction, so bases are
    // built just then. They come before the constructor's own body, which can therefore rely on
    // them.
    if ((memberFuncPtr->flags & MIVO_CONSTRUCTOR) && objectPtr != nullptr && objectPtr->constructedClasses != nullptr) {
        // Remembers the top of the callback queue. Mivo_NRRunCallbacks is given this mark so that
        // it runs what was queued after it, and the callback's result is available here before the
        // code goes on.
        void *rootPtr = Mivo_GetCurrentCallbackPtr(interp);
        Rux_NRAddCallback(interp, CallConstructBase, memberFuncPtr, objectPtr, HeldWords(objc, objv), nullptr);
        result = Mivo_NRRunCallbacks(interp, rootPtr);
        if (result != RUX_OK) {
            Mivo_ReleaseData(codePtr);
            return result;
        }
    }
    if ((memberFuncPtr->flags & MIVO_DESTRUCTOR) && objectPtr != nullptr) {
        // Set before the body runs, so the destructor counts as called even if its body fails.
        objectPtr->destructorHasBeenCalled = 1;
    }
    if (codePtr->flags & (MIVO_IMPLEMENT_OBJCMD | MIVO_IMPLEMENT_ARGCMD)) {
        // A native procedure gets no frame of its own from a script method, so the current frame
        // is pointed at the class's namespace to give it the right surroundings.
        Mivo_SetCallFrameNamespace(interp, memberFuncPtr->classPtr->nsPtr);
        if (codePtr->flags & MIVO_IMPLEMENT_OBJCMD) {
            auto *proc = reinterpret_cast<Rux_ObjCmdProc *>(codePtr->nativeProc);
            result = proc(codePtr->nativeClientData, interp, objc, objv);
        } else {
            // The argument style expects C strings. One extra slot leaves a null after the last
            // word: objc of 3 gives four slots, with argv[3] null. The strings still belong to
            // objv and must not be kept beyond the call.
            std::vector<const char *> argv(static_cast<size_t>(objc) + 1, nullptr);
            for (int i = 0; i < objc; i++) {
                argv[static_cast<size_t>(i)] = Rux_GetString(objv[i]);
            }
            auto *proc = reinterpret_cast<Rux_CmdProc *>(codePtr->nativeProc);
            result = proc(codePtr->nativeClientData, interp, objc, argv.data());
        }
    } else if (codePtr->flags & MIVO_IMPLEMENT_RUX) {
        if (objectPtr != nullptr) {
            // The script may delete the object. The hold lasts past Mivo_NRRunCallbacks because
            // CallMivoObjectCmd still writes to the object after the body has failed.
            Mivo_PreserveData(objectPtr);
        }
        void *rootPtr = Mivo_GetCurrentCallbackPtr(interp);
        Rux_NRAddCallback(interp, CallMivoObjectCmd, memberFuncPtr, objectPtr, HeldWords(objc, objv), nullptr);
        result = Mivo_NRRunCallbacks(interp, rootPtr);
        if (objectPtr != nullptr) {
            Mivo_ReleaseData(objectPtr);
        }
    } else {
        result = RUX_OK;
    }
    Mivo_ReleaseData(codePtr);
    return result;
}

int Mivo_ExecMethod(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRExecMethod, clientData, objc, objv);
}

int Mivo_ExecProc(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return Rux_NRCallObjProc(interp, NRExecProc, clientData, objc, objv);
}

// Tells a command which class and object it is running for. Both outputs are written on success
// alone, and the object may be null then, so callers that need one must test it, as NRExecMethod
// does.
int Mivo_GetContext(Rux_Interp *interp, MivoClass **classPtrPtr, MivoObject **objectPtrPtr) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    Rux_Namespace *nsPtr = Rux_GetCurrentNamespace(interp);
    if (infoPtr == nullptr || !Mivo_IsClassNamespace(nsPtr)) {
        Rux_AppendResult(interp, "namespace \"", nsPtr->fullName, "\" is not a class namespace", nullptr);
        return RUX_ERROR;
    }
    auto *callPtr = static_cast<MivoCallContext *>(Mivo_PeekStack(&infoPtr->contextStack));
    MivoClass *classPtr = nullptr;
    // The member on top of the context stack decides the class. This may differ from the class of
    // the current namespace, which is consulted just when no call is active.
    if (callPtr != nullptr) {
        classPtr = callPtr->memberFuncPtr->classPtr;
    } else if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr))) {
        classPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    }
    if (classPtr == nullptr) {
        Rux_AppendResult(interp, "namespace \"", nsPtr->fullName, "\" is not a class namespace", nullptr);
        return RUX_ERROR;
    }
    MivoObject *objectPtr = nullptr;
    if (callPtr != nullptr) {
        objectPtr = callPtr->objectPtr;
        // A running call without an object falls back on the object under construction, if there
        // is one. With no call on the stack the object stays null.
        if (objectPtr == nullptr && classPtr->nsPtr != nullptr) {
            objectPtr = infoPtr->constructingObject;
        }
    }
    *classPtrPtr = classPtr;
    *objectPtrPtr = objectPtr;
    return RUX_OK;
}

// Appends a usage line to objPtr. It takes the form "::Shape::count args" for a common procedure,
// "::Shape s1 args" for a constructor, "s1 draw args" for a method of a known object, and
// "<object> draw args" when there is none.
void Mivo_GetMemberFuncUsage(MivoMemberFunc *memberFuncPtr, MivoObject *objectPtr, Rux_Obj *objPtr) {
    if (memberFuncPtr->flags & MIVO_COMMON) {
        Rux_AppendObjToObj(objPtr, memberFuncPtr->fullNamePtr);
    } else if ((memberFuncPtr->flags & MIVO_CONSTRUCTOR) && objectPtr != nullptr &&
               objectPtr->constructedClasses != nullptr) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&objectPtr->classPtr->resolveCmds,
                                                reinterpret_cast<const char *>(memberFuncPtr->namePtr));
        // The class command form fits just the constructor that the object's own class resolves
        // to. A base class's constructor was not called by the user in that form, so it is shown
        // by its full name.
        if (hPtr != nullptr && static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr == memberFuncPtr &&
            memberFuncPtr->classPtr->accessCmd != nullptr) {
            Rux_Obj *namePtr = Rux_NewObj();
            Rux_IncrRefCount(namePtr);
            Rux_GetCommandFullName(memberFuncPtr->infoPtr->interp, memberFuncPtr->classPtr->accessCmd, namePtr);
            Rux_AppendStringsToObj(objPtr, Rux_GetString(namePtr), " ", Rux_GetString(objectPtr->namePtr), nullptr);
            Rux_DecrRefCount(namePtr);
        } else {
            Rux_AppendObjToObj(objPtr, memberFuncPtr->fullNamePtr);
        }
    } else if (objectPtr != nullptr && objectPtr->accessCmd != nullptr) {
        Rux_Obj *namePtr = Rux_NewObj();
        Rux_IncrRefCount(namePtr);
        Rux_GetCommandName(objectPtr->interp, objectPtr->accessCmd) != nullptr
            ? Rux_SetStringObj(namePtr, Rux_GetCommandName(objectPtr->interp, objectPtr->accessCmd), -1)
            : (void)0;
        Rux_AppendStringsToObj(objPtr, Rux_GetString(namePtr), " ", Rux_GetString(memberFuncPtr->namePtr), nullptr);
        Rux_DecrRefCount(namePtr);
    } else {
        Rux_AppendStringsToObj(objPtr, "<object> ", Rux_GetString(memberFuncPtr->namePtr), nullptr);
    }
    // The usage of the current code comes first, so after a body has been replaced its argument
    // names are the ones shown.
    Rux_Obj *usagePtr = nullptr;
    if (memberFuncPtr->codePtr != nullptr) {
        usagePtr = memberFuncPtr->codePtr->usagePtr;
    } else if (memberFuncPtr->argListPtr != nullptr) {
        usagePtr = memberFuncPtr->usagePtr;
    }
    if (usagePtr != nullptr && Rux_GetCharLength(usagePtr) > 0) {
        Rux_AppendStringsToObj(objPtr, " ", Rux_GetString(usagePtr), nullptr);
    }
}

// Resolves a command name inside a class namespace. Null means that the name is not resolved here.
// "info" is tried first, then the class's members, then "@" names.
Rux_Command *Mivo_CmdAliasProc(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *name, Rux_ClientData clientData) {
    auto *resolvedPtr = static_cast<MivoResolvedInfo *>(clientData);
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    if (resolvedPtr == nullptr || infoPtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr));
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *classPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(keyPtr);
    hPtr = Rux_FindHashEntry(&classPtr->resolveCmds, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    // A body's info runs in the body's own frame, so that the core's
    // subcommands it hands on see the body's variables.
    if (std::strcmp(name, "info") == 0) {
        return Rux_FindCommand(interp, "::mivo::builtin::info", nullptr, 0);
    }
    if (hPtr != nullptr) {
        return static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr->accessCmd;
    }
    if (name[0] == '@') {
        // A built-in registration becomes its command's name. Any other "@" name comes back with
        // its "@" and is sent to the shared command for registered C procedures.
        Rux_Obj *commandPtr = MivoBuiltinCommand(name);
        Rux_IncrRefCount(commandPtr);
        const char *command = Rux_GetString(commandPtr);
        Rux_Command *cmdPtr = Rux_FindCommand(
            interp, command[0] == '@' ? "::mivo::methodset::callCCommand" : command, nullptr, 0);
        // command points into this object's string, so the object is released after the search has
        // used it.
        Rux_DecrRefCount(commandPtr);
        return cmdPtr;
    }
    return nullptr;
}

// Resolves a variable name to its storage in two steps: the class's table turns the name into a
// variable definition, and the definition then serves as the key to the storage itself.
Rux_Var *Mivo_VarAliasProc(Rux_Interp *interp, Rux_Namespace *nsPtr, const char *name, Rux_ClientData clientData) {
    auto *resolvedPtr = static_cast<MivoResolvedInfo *>(clientData);
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    if (resolvedPtr == nullptr || infoPtr == nullptr) {
        return nullptr;
    }
    MivoClass *classPtr = resolvedPtr->kind == 2 && resolvedPtr->objectPtr != nullptr
                              ? resolvedPtr->objectPtr->classPtr
                              : resolvedPtr->classPtr;
    // The class that owns the current namespace overrides the one chosen above. Code of a base
    // class therefore sees names as the base does, even when the object belongs to a derived
    // class.
    if (Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr))) {
        classPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    }
    if (classPtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveVars, name);
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *lookupPtr = static_cast<MivoVarLookup *>(Rux_GetHashValue(hPtr));
    // The name is known to the class but may not be used from it, so it is treated like an unknown
    // one.
    if (!lookupPtr->accessible) {
        return nullptr;
    }
    MivoVariable *variablePtr = lookupPtr->variablePtr;
    // With an object, the storage is looked up among that object's variables; without one, among
    // the common variables of the class that defined it. Both tables are keyed by the definition's
    // address, so equal names in two classes stay apart.
    if (resolvedPtr->objectPtr != nullptr) {
        hPtr = Rux_FindHashEntry(&resolvedPtr->objectPtr->instanceVars, reinterpret_cast<const char *>(variablePtr));
    } else {
        hPtr = Rux_FindHashEntry(&variablePtr->classPtr->classCommons, reinterpret_cast<const char *>(variablePtr));
    }
    return hPtr == nullptr ? nullptr : static_cast<Rux_Var *>(Rux_GetHashValue(hPtr));
}

// ------------------------------------------------- construction chain

int Mivo_InvokeMethodIfExists(Rux_Interp *interp, const char *name, MivoClass *classPtr, MivoObject *objectPtr,
                              int objc, Rux_Obj *const objv[]) {
    // The class has this function itself. It is run with the name and arguments packed in a held
    // list, which must outlive the call because elements points into it.
    if (MivoMemberFunc *memberFuncPtr = MivoFindFunction(classPtr, name)) {
        if (objectPtr->oPtr == nullptr) {
            return RUX_ERROR;
        }
        Rux_Obj *listPtr = Mivo_CreateArgs(interp, name, objc, objv);
        Rux_IncrRefCount(listPtr);
        int count = 0;
        Rux_Obj **elements = nullptr;
        Rux_ListObjGetElements(nullptr, listPtr, &count, &elements);
        MivoMemberCode *codePtr = memberFuncPtr->codePtr;
        Mivo_PreserveData(codePtr);
        int result = Mivo_EvalMemberCode(interp, memberFuncPtr, objectPtr, count, elements);
        Mivo_ReleaseData(codePtr);
        Rux_DecrRefCount(listPtr);
        return result;
    }
    // The function does not exist, which is normally a success. The exception is a constructor
    // call with arguments on one of these four kinds of class: the arguments are then taken as
    // option settings.
    if (!(classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR | MIVO_ECLASS)) ||
        std::strcmp(name, "constructor") != 0 || objc == 0) {
        return RUX_OK;
    }
    Rux_Obj *starPtr = Rux_NewStringObj("*", -1);
    Rux_IncrRefCount(starPtr);
    // An entry for "*" means that unknown options are delegated as well, so arguments are
    // acceptable even when the class declares no options itself.
    const bool delegatesAll =
        Rux_FindHashEntry(&classPtr->delegatedOptions, reinterpret_cast<const char *>(starPtr)) != nullptr;
    Rux_DecrRefCount(starPtr);
    if (classPtr->options.numEntries == 0 && !delegatesAll) {
        Rux_AppendResult(interp, "type \"", Rux_GetString(classPtr->namePtr), "\" has no options, but constructor has",
                         " option arguments", nullptr);
        return RUX_ERROR;
    }
    // The arguments are turned into a configure call: "-width 10" becomes "my configure -width
    // 10".
    std::vector<Rux_Obj *> words{Rux_NewStringObj("my", -1), Rux_NewStringObj("configure", -1)};
    words.insert(words.end(), objv, objv + objc);
    for (Rux_Obj *wordPtr : words) {
        // The two new words start without a reference. Holding all of them keeps them valid
        // through the evaluation, and the loop below releases each one again.
        Rux_IncrRefCount(wordPtr);
    }
    Rux_CallFrame frame;
    // The call is evaluated in a frame of the class's namespace, so that "my" is looked up there.
    // The frame is popped before the result is returned, on success and on failure alike.
    Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr, 0);
    int result = Rux_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
    Mivo_PopCallFrame(interp);
    for (Rux_Obj *wordPtr : words) {
        Rux_DecrRefCount(wordPtr);
    }
    return result;
}

// Constructs the bases of one class for an object, after running that class's own init code. It
// works with Mivo_EvalMemberCode: a base with a constructor builds its own bases there, and one
// without is handled by recursion here.
int Mivo_ConstructBase(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr, int objc,
                       Rux_Obj *const objv[]) {
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    // MivoProcErrorProc walks this stack to name the levels of construction that were under way
    // when an error occurred.
    Mivo_PushStack(classPtr, &infoPtr->constructorStack);
    if (classPtr->initCode != nullptr && infoPtr->constructingObject != nullptr) {
        // Drops the words that name the call and keeps the arguments: "my constructor a b" skips 2
        // and "constructor a b" skips 1, both leaving "a b". The minimum keeps the count from
        // going below zero when no words were passed.
        int skip = objc > 0 && std::strcmp(Rux_GetString(objv[0]), "my") == 0 ? 2 : 1;
        skip = std::min(skip, objc);
        Rux_Obj *wordsPtr = Mivo_CreateArgs(interp, "___constructor_init", objc - skip, objv + skip);
        Rux_IncrRefCount(wordsPtr);
        void *rootPtr = Mivo_GetCurrentCallbackPtr(interp);
        Rux_NRAddCallback(interp, CallPublicObjectCmd, infoPtr->constructingObject, classPtr, wordsPtr, nullptr);
        int result = Mivo_NRRunCallbacks(interp, rootPtr);
        if (result != RUX_OK) {
            return result;
        }
    }
    std::vector<MivoClass *> bases;
    for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
        bases.push_back(static_cast<MivoClass *>(elemPtr->value));
    }
    // Bases are built from last to first: for bases A and B, B is constructed before A. The list
    // is copied to a vector because its elements are followed through next alone.
    for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
        MivoClass *basePtr = *it;
        // A base already recorded as constructed is passed over, for example one shared by two
        // parents.
        if (objectPtr->constructedClasses != nullptr &&
            Rux_FindHashEntry(objectPtr->constructedClasses, reinterpret_cast<const char *>(basePtr->namePtr)) !=
                nullptr) {
            continue;
        }
        void *rootPtr = Mivo_GetCurrentCallbackPtr(interp);
        Rux_NRAddCallback(interp, CallInvokeMethodIfExists, basePtr, objectPtr, nullptr, nullptr);
        if (Mivo_NRRunCallbacks(interp, rootPtr) != RUX_OK) {
            return RUX_ERROR;
        }
        // A base without its own constructor would end the chain, since its constructor call does
        // nothing. The recursion makes sure that the classes above it are still constructed, and
        // it passes on the same words.
        if (MivoFindFunction(basePtr, "constructor") == nullptr &&
            Mivo_ConstructBase(interp, objectPtr, basePtr, objc, objv) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Mivo_PopStack(&infoPtr->constructorStack);
    return RUX_OK;
}

// Adds lines to the error trace that say which member failed, on which object and at which body
// line. It peeks at the context stack and leaves the entry for MivoAfterCallMethod to pop.
void MivoProcErrorProc(Rux_Interp *interp, Rux_Obj *) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    if (infoPtr == nullptr) {
        return;
    }
    auto *callPtr = static_cast<MivoCallContext *>(Mivo_PeekStack(&infoPtr->contextStack));
    if (callPtr == nullptr) {
        return;
    }
    MivoMemberFunc *memberFuncPtr = callPtr->memberFuncPtr;
    MivoObject *objectPtr = callPtr->objectPtr;
    const bool script = memberFuncPtr->codePtr != nullptr && (memberFuncPtr->codePtr->flags & MIVO_IMPLEMENT_RUX);
    Rux_Namespace *upPtr = Mivo_GetUplevelNamespace(interp, 1);
    std::string objectName = objectPtr != nullptr ? Rux_GetString(objectPtr->fullNamePtr) : "";
    // The name of the object's access command is preferred to the stored full name, so the trace
    // shows the object by the command's present name.
    if (objectPtr != nullptr && objectPtr->accessCmd != nullptr) {
        Rux_Obj *namePtr = Rux_NewObj();
        Rux_IncrRefCount(namePtr);
        Rux_GetCommandFullName(interp, objectPtr->accessCmd, namePtr);
        objectName = Rux_GetString(namePtr);
        Rux_DecrRefCount(namePtr);
    }
    std::vector<std::string> heads;
    if (memberFuncPtr->flags & MIVO_CONSTRUCTOR) {
        MivoClass *levelPtr = memberFuncPtr->classPtr;
        int position = infoPtr->constructorStack.len - 1;
        // Gives one line for each level of construction, starting at the failing constructor and
        // going down the stack from its top, until the caller's namespace is reached. With two
        // entries position goes 1, 0, -1, so at most three lines are made.
        while (levelPtr != nullptr && levelPtr->nsPtr != nullptr && levelPtr->nsPtr != upPtr) {
            heads.push_back(std::string("while constructing object \"") + objectName + "\" in " +
                            levelPtr->nsPtr->fullName + "::constructor" + (script ? " (" : ""));
            if (position < 0) {
                break;
            }
            levelPtr = static_cast<MivoClass *>(Mivo_GetStackValue(&infoPtr->constructorStack, position--));
        }
    } else if (memberFuncPtr->flags & MIVO_CONINIT) {
        heads.push_back(std::string("while constructing object \"") + objectName + "\" in " +
                        Rux_GetString(memberFuncPtr->classPtr->fullNamePtr) + "::constructor" + (script ? " (" : ""));
    } else if (memberFuncPtr->flags & MIVO_DESTRUCTOR) {
        if (objectPtr != nullptr) {
            objectPtr->flags = 0;
        }
        heads.push_back(std::string("while deleting object \"") + objectName + "\" in " +
                        Rux_GetString(memberFuncPtr->fullNamePtr) + (script ? " (" : ""));
    } else {
        std::string head = "(";
        // The object is named just while it is still in the table of known objects. For a common
        // procedure, or an object that is gone, the line starts directly with "procedure" or
        // "method".
        if (objectPtr != nullptr && objectPtr->accessCmd != nullptr &&
            Rux_FindHashEntry(&infoPtr->objects, reinterpret_cast<const char *>(objectPtr)) != nullptr) {
            head += "object \"" + objectName + "\" ";
        }
        head += (memberFuncPtr->flags & MIVO_COMMON) ? "procedure" : "method";
        head += std::string(" \"") + Rux_GetString(memberFuncPtr->fullNamePtr) + "\" ";
        heads.push_back(head);
    }
    for (const std::string &head : heads) {
        std::string line = "\n    " + head;
        if (script) {
            Rux_Obj *optionsPtr = Rux_GetReturnOptions(interp, RUX_ERROR);
            Rux_IncrRefCount(optionsPtr);
            Rux_Obj *keyPtr = Rux_NewStringObj("-errorline", -1);
            Rux_IncrRefCount(keyPtr);
            Rux_Obj *valuePtr = nullptr;
            int lineNumber = 0;
            bool ok = Rux_DictObjGet(nullptr, optionsPtr, keyPtr, &valuePtr) == RUX_OK && valuePtr != nullptr &&
                      Rux_GetIntFromObj(nullptr, valuePtr, &lineNumber) == RUX_OK;
            Rux_DecrRefCount(keyPtr);
            // The value found belongs to the dictionary, so its number is read before the options
            // are released.
            Rux_DecrRefCount(optionsPtr);
            // Without a line number no further lines are added, and the trace stays as it is.
            if (!ok) {
                return;
            }
            line += "body line " + std::to_string(lineNumber) + ")";
        } else {
            line += ")";
        }
        Rux_AddErrorInfo(interp, line.c_str());
    }
}

// Looks in the class's own function table and not in its bases. Mivo_ConstructBase depends on that
// to notice a base that lacks a constructor. Keys match by content, so a temporary string object
// is enough for the search.
MivoMemberFunc *MivoFindFunction(MivoClass *classPtr, const char *name) {
    Rux_Obj *keyPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(keyPtr);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->functions, reinterpret_cast<const char *>(keyPtr));
    Rux_DecrRefCount(keyPtr);
    return hPtr == nullptr ? nullptr : static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr));
}

} // extern "C"
