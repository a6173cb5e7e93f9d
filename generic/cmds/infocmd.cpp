// infocmd.cpp - the info command: what a script can learn about the
// interpreter running it, its procedures, variables, commands and the
// evaluation in progress.
//
// Every subcommand only reads the interpreter's records, except two that
// change what they report: "info script" with a name and "info default",
// which stores a default into a variable.  Answers that belong to areas not
// linked in (loaded libraries, the host name, coroutines, child
// interpreters) are those of a program that has none of them.

#include "cmds/cmdsInt.h"

#include <cstring>

namespace {

int IsProcedureError(Rux_Interp *interp, const char *name) {
    return RuxRaise(interp, {"\"", name, "\" isn't a procedure"},
                    {"RUX", "LOOKUP", "PROCEDURE", name});
}

// The subcommands without arguments check for them here.
bool NoArguments(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return false;
    }
    return true;
}

// The procedure that the one word of "info args" or "info body" names; null,
// with the error left, when there is none.
Proc *NamedProc(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "procname");
        return nullptr;
    }
    const char *name = Rux_GetString(objv[1]);
    Proc *procPtr = RuxFindProc(interp, name);
    if (procPtr == nullptr) {
        IsProcedureError(interp, name);
    }
    return procPtr;
}

// Appends a command of table nsPtr: by its full name when the pattern named
// a namespace, else by its simple name.
void AppendCommandName(Rux_Interp *interp, Rux_Obj *listPtr, Rux_HashTable *tablePtr,
                       Rux_HashEntry *entryPtr, bool qualified) {
    Rux_Obj *namePtr;
    if (qualified) {
        namePtr = Rux_NewObj();
        Rux_GetCommandFullName(interp, static_cast<Rux_Command *>(Rux_GetHashValue(entryPtr)),
                               namePtr);
    } else {
        namePtr = Rux_NewStringObj(static_cast<const char *>(Rux_GetHashKey(tablePtr, entryPtr)),
                                   -1);
    }
    Rux_ListObjAppendElement(nullptr, listPtr, namePtr);
}

inline bool Matches(const char *name, const char *pattern) {
    return pattern == nullptr || Rux_StringMatch(name, pattern);
}

enum class Split { kError, kNoNamespace, kFound };

// The namespace and simple pattern of the optional pattern word of "info
// commands" and "info procs".
Split SplitPattern(Rux_Interp *interp, int objc, Rux_Obj *const objv[], Namespace **nsPtrPtr,
                   const char **simplePtr, bool *qualifiedPtr) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?pattern?");
        return Split::kError;
    }
    *nsPtrPtr = RuxCurrentNamespace(RuxAsInterp(interp));
    *simplePtr = nullptr;
    *qualifiedPtr = false;
    if (objc < 2) {
        return Split::kFound;
    }
    if (RuxCheckText(interp, objv[1]) != RUX_OK) {
        return Split::kError;
    }
    const char *pattern = Rux_GetString(objv[1]);
    Namespace *dummy1Ptr, *dummy2Ptr;
    RuxGetNamespaceForQualName(interp, pattern, nullptr, 0, nsPtrPtr, &dummy1Ptr, &dummy2Ptr,
                               simplePtr);
    if (*nsPtrPtr == nullptr) {
        return Split::kNoNamespace;
    }
    *qualifiedPtr = *simplePtr != pattern;
    return Split::kFound;
}

// Adds the matching names of one table that the set of names seen so far
// does not hold yet.
void AddUnseenNames(Rux_Obj *listPtr, Rux_HashTable *seenPtr, Rux_HashTable *tablePtr,
                    const char *pattern) {
    Rux_HashSearch search;
    for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(tablePtr, &search); entryPtr != nullptr;
         entryPtr = Rux_NextHashEntry(&search)) {
        const char *name = static_cast<const char *>(Rux_GetHashKey(tablePtr, entryPtr));
        int isNew;
        if (Matches(name, pattern) && (Rux_CreateHashEntry(seenPtr, name, &isNew), isNew)) {
            Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(name, -1));
        }
    }
}

// The commands of a namespace visible under a pattern, as "info commands"
// reports them.
Rux_Obj *CommandNames(Rux_Interp *interp, Namespace *nsPtr, const char *simplePattern,
                      bool qualified) {
    Namespace *globalNsPtr = RuxAsInterp(interp)->globalNamespace;
    Rux_Obj *listPtr = Rux_NewObj();
    const bool addGlobals = !qualified && nsPtr != globalNsPtr;

    if (simplePattern != nullptr && RuxIsGlobFree(simplePattern)) {
        Rux_HashEntry *entryPtr = Rux_FindHashEntry(&nsPtr->commandTable, simplePattern);
        if (entryPtr != nullptr) {
            AppendCommandName(interp, listPtr, &nsPtr->commandTable, entryPtr, qualified);
        } else if (addGlobals) {
            for (int i = 0; i < nsPtr->commandPathLength && entryPtr == nullptr; i++) {
                Namespace *pathNsPtr = nsPtr->commandPath[i].namespacePtr;
                if (pathNsPtr != nullptr) {
                    entryPtr = Rux_FindHashEntry(&pathNsPtr->commandTable, simplePattern);
                }
            }
            if (entryPtr == nullptr) {
                entryPtr = Rux_FindHashEntry(&globalNsPtr->commandTable, simplePattern);
            }
            if (entryPtr != nullptr) {
                Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(simplePattern, -1));
            }
        }
        return listPtr;
    }

    Rux_HashSearch search;
    if (nsPtr->commandPathLength == 0 || qualified) {
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&nsPtr->commandTable, &search);
             entryPtr != nullptr; entryPtr = Rux_NextHashEntry(&search)) {
            if (Matches(static_cast<const char *>(Rux_GetHashKey(&nsPtr->commandTable, entryPtr)),
                        simplePattern)) {
                AppendCommandName(interp, listPtr, &nsPtr->commandTable, entryPtr, qualified);
            }
        }
        if (addGlobals) {
            for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(&globalNsPtr->commandTable, &search);
                 entryPtr != nullptr; entryPtr = Rux_NextHashEntry(&search)) {
                const char *name =
                    static_cast<const char *>(Rux_GetHashKey(&globalNsPtr->commandTable, entryPtr));
                if (Matches(name, simplePattern) &&
                    Rux_FindHashEntry(&nsPtr->commandTable, name) == nullptr) {
                    Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(name, -1));
                }
            }
        }
        return listPtr;
    }

    // A command path: each name counts once, where it is first seen.
    Rux_HashTable seen;
    Rux_InitHashTable(&seen, RUX_STRING_KEYS);
    AddUnseenNames(listPtr, &seen, &nsPtr->commandTable, simplePattern);
    bool foundGlobal = nsPtr == globalNsPtr;
    for (int i = 0; i < nsPtr->commandPathLength; i++) {
        Namespace *pathNsPtr = nsPtr->commandPath[i].namespacePtr;
        if (pathNsPtr != nullptr) {
            foundGlobal = foundGlobal || pathNsPtr == globalNsPtr;
            AddUnseenNames(listPtr, &seen, &pathNsPtr->commandTable, simplePattern);
        }
    }
    if (!foundGlobal) {
        AddUnseenNames(listPtr, &seen, &globalNsPtr->commandTable, simplePattern);
    }
    Rux_DeleteHashTable(&seen);
    return listPtr;
}

// ------------------------------------------------------------ subcommands

int InfoArgsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Proc *procPtr = NamedProc(interp, objc, objv);
    if (procPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *listPtr = Rux_NewObj();
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != nullptr;
         localPtr = localPtr->next) {
        if (localPtr->flags & VF_ARGUMENT) {
            Rux_ListObjAppendElement(nullptr, listPtr,
                                     Rux_NewStringObj(localPtr->name, localPtr->nameLength));
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int InfoBodyCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Proc *procPtr = NamedProc(interp, objc, objv);
    if (procPtr == nullptr) {
        return RUX_ERROR;
    }
    // A copy of the text: the body value keeps its compiled form private.
    int length;
    const char *body = Rux_GetStringFromObj(procPtr->body, &length);
    Rux_SetObjResult(interp, Rux_NewStringObj(body, length));
    return RUX_OK;
}

int InfoCmdCountCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!NoArguments(interp, objc, objv)) {
        return RUX_ERROR;
    }
    // The counter runs on modulo 2^32, and says so as a count, never below 0.
    Rux_SetObjResult(interp,
                     Rux_NewWideIntObj(static_cast<unsigned>(RuxAsInterp(interp)->commandCount)));
    return RUX_OK;
}

int InfoCommandsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Namespace *nsPtr;
    const char *simplePattern;
    bool qualified;
    switch (SplitPattern(interp, objc, objv, &nsPtr, &simplePattern, &qualified)) {
    case Split::kError:
        return RUX_ERROR;
    case Split::kNoNamespace:
        return RUX_OK;
    case Split::kFound:
        break;
    }
    Rux_SetObjResult(interp, CommandNames(interp, nsPtr, simplePattern, qualified));
    return RUX_OK;
}

int InfoCompleteCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "command");
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(RuxObjCommandComplete(objv[1]) ? 1 : 0));
    return RUX_OK;
}

int RuxInfoCoroutineCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!NoArguments(interp, objc, objv)) {
        return RUX_ERROR;
    }
    CoroutineRecord *corPtr = RuxAsInterp(interp)->execEnv->coroutine;
    Command *cmdPtr = corPtr != nullptr ? corPtr->command : nullptr;
    if (cmdPtr != nullptr && !(cmdPtr->flags & COMMAND_DELETED)) {
        Rux_Obj *namePtr = Rux_NewObj();
        Rux_GetCommandFullName(interp, cmdPtr, namePtr);
        Rux_SetObjResult(interp, namePtr);
    }
    return RUX_OK;
}

int InfoDefaultCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "procname arg varname");
        return RUX_ERROR;
    }
    const char *procName = Rux_GetString(objv[1]);
    const char *argName = Rux_GetString(objv[2]);
    Proc *procPtr = RuxFindProc(interp, procName);
    if (procPtr == nullptr) {
        return IsProcedureError(interp, procName);
    }
    for (CompiledLocal *localPtr = procPtr->firstLocal; localPtr != nullptr;
         localPtr = localPtr->next) {
        if ((localPtr->flags & VF_ARGUMENT) && strcmp(argName, localPtr->name) == 0) {
            Rux_Obj *valuePtr =
                localPtr->defaultValue != nullptr ? localPtr->defaultValue : Rux_NewObj();
            if (Rux_ObjSetVar2(interp, objv[3], nullptr, valuePtr, RUX_LEAVE_ERR_MSG) == nullptr) {
                return RUX_ERROR;
            }
            Rux_SetObjResult(interp, Rux_NewIntObj(localPtr->defaultValue != nullptr ? 1 : 0));
            return RUX_OK;
        }
    }
    return RuxRaise(interp,
                    {"procedure \"", procName, "\" doesn't have an argument \"", argName, "\""},
                    {"RUX", "LOOKUP", "ARGUMENT", argName});
}

// The interpreter a path of child names leads to.
Rux_Interp *FindInterp(Rux_Interp *interp, Rux_Obj *pathPtr) {
    return Rux_GetSlave(interp, Rux_GetString(pathPtr));
}

int InfoErrorStackCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?interp?");
        return RUX_ERROR;
    }
    Rux_Interp *targetPtr = objc == 2 ? FindInterp(interp, objv[1]) : interp;
    if (targetPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, RuxAsInterp(targetPtr)->errorStack);
    return RUX_OK;
}

int RuxInfoExistsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "varName");
        return RUX_ERROR;
    }
    Rux_Var *varPtr = RuxVarTraceExists(interp, Rux_GetString(objv[1]));
    Rux_SetObjResult(interp, Rux_NewIntObj(varPtr != nullptr ? 1 : 0));
    return RUX_OK;
}

int FrameLevelError(Rux_Interp *interp, Rux_Obj *levelPtr) {
    const char *level = Rux_GetString(levelPtr);
    return RuxRaise(interp, {"bad level \"", level, "\""},
                    {"RUX", "LOOKUP", "STACK_FRAME", level});
}

int InfoFrameCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?number?");
        return RUX_ERROR;
    }

    // Inside a coroutine its frames continue those of its caller for the
    // length of the call.
    CoroutineRecord *corPtr = iPtr->execEnv->coroutine;
    CommandFrame *callerFramePtr = corPtr != nullptr ? corPtr->caller.commandFrame : nullptr;
    CommandFrame *lastOwnPtr = nullptr;
    if (callerFramePtr != nullptr) {
        for (CommandFrame *framePtr = iPtr->commandFrame; framePtr != nullptr;
             framePtr = framePtr->next) {
            framePtr->level += callerFramePtr->level;
            lastOwnPtr = framePtr;
        }
        if (lastOwnPtr != nullptr) {
            lastOwnPtr->next = callerFramePtr;
        } else {
            iPtr->commandFrame = callerFramePtr;
        }
    }

    const int topLevel = iPtr->commandFrame != nullptr ? iPtr->commandFrame->level : 0;
    int code = RUX_OK;
    if (objc == 1) {
        Rux_SetObjResult(interp, Rux_NewIntObj(topLevel));
    } else {
        int level;
        code = Rux_GetIntFromObj(interp, objv[1], &level);
        if (code == RUX_OK) {
            CommandFrame *framePtr = iPtr->commandFrame;
            if (level > topLevel || level <= -topLevel) {
                framePtr = nullptr;
            } else {
                if (level > 0) {
                    level -= topLevel;
                }
                for (; level < 0 && framePtr != nullptr; level++) {
                    framePtr = framePtr->next;
                }
            }
            if (framePtr == nullptr) {
                code = FrameLevelError(interp, objv[1]);
            } else {
                Rux_SetObjResult(interp, RuxInfoFrame(interp, framePtr));
            }
        }
    }

    if (callerFramePtr != nullptr) {
        if (lastOwnPtr != nullptr) {
            for (CommandFrame *framePtr = iPtr->commandFrame; framePtr != callerFramePtr;
                 framePtr = framePtr->next) {
                framePtr->level -= callerFramePtr->level;
            }
            lastOwnPtr->next = nullptr;
            lastOwnPtr->level = 1;
        } else {
            iPtr->commandFrame = nullptr;
        }
    }
    return code;
}

int InfoFunctionsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?pattern?");
        return RUX_ERROR;
    }
    // The functions of ::rux::mathfunc, then those a rux::mathfunc child of
    // the current namespace adds, each name once.
    const char *pattern = objc == 2 ? Rux_GetString(objv[1]) : "*";
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_HashTable seen;
    Rux_InitHashTable(&seen, RUX_STRING_KEYS);
    Rux_DString qualified;
    Rux_DStringInit(&qualified);
    for (const char *prefix : {"::rux::mathfunc::", "rux::mathfunc::"}) {
        Rux_DStringSetLength(&qualified, 0);
        Rux_DStringAppend(&qualified, prefix, -1);
        Rux_DStringAppend(&qualified, pattern, -1);
        Namespace *nsPtr, *dummy1Ptr, *dummy2Ptr;
        const char *simplePattern;
        RuxGetNamespaceForQualName(interp, qualified.string, nullptr, 0, &nsPtr, &dummy1Ptr,
                                   &dummy2Ptr, &simplePattern);
        if (nsPtr == nullptr) {
            continue;
        }
        if (RuxIsGlobFree(simplePattern)) {
            int isNew;
            if (Rux_FindHashEntry(&nsPtr->commandTable, simplePattern) != nullptr &&
                (Rux_CreateHashEntry(&seen, simplePattern, &isNew), isNew)) {
                Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(simplePattern, -1));
            }
        } else {
            AddUnseenNames(listPtr, &seen, &nsPtr->commandTable, simplePattern);
        }
    }
    Rux_DStringFree(&qualified);
    Rux_DeleteHashTable(&seen);
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int InfoHostnameCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!NoArguments(interp, objc, objv)) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetHostName();
    if (name == nullptr || name[0] == '\0') {
        return RuxRaise(interp, {"unable to determine name of host"},
                        {"RUX", "OPERATION", "HOSTNAME", "UNKNOWN"});
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(name, -1));
    return RUX_OK;
}

int InfoLevelCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?number?");
        return RUX_ERROR;
    }
    CallFrame *varFramePtr = iPtr->variableFrame;
    if (objc == 1) {
        Rux_SetObjResult(interp, Rux_NewIntObj(varFramePtr->level));
        return RUX_OK;
    }
    int level;
    if (Rux_GetIntFromObj(interp, objv[1], &level) != RUX_OK) {
        return RUX_ERROR;
    }
    CallFrame *rootFramePtr = iPtr->rootFrame;
    CallFrame *framePtr = rootFramePtr;
    if (level > 0 || varFramePtr != rootFramePtr) {
        if (level <= 0) {
            level += varFramePtr->level;
        }
        for (framePtr = varFramePtr; framePtr != rootFramePtr;
             framePtr = framePtr->callerVariableFrame) {
            if (framePtr->level == level) {
                break;
            }
        }
    }
    if (framePtr == rootFramePtr) {
        const char *text = Rux_GetString(objv[1]);
        return RuxRaise(interp, {"bad level \"", text, "\""},
                        {"RUX", "LOOKUP", "STACK_LEVEL", text});
    }
    Rux_SetObjResult(interp, Rux_NewListObj(framePtr->wordCount, framePtr->words));
    return RUX_OK;
}

int InfoLibraryCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!NoArguments(interp, objc, objv)) {
        return RUX_ERROR;
    }
    Rux_Obj *valuePtr = Rux_GetVar2Ex(interp, "rux_library", nullptr, RUX_GLOBAL_ONLY);
    if (valuePtr == nullptr) {
        return RuxRaise(interp, {"no library has been specified for Rux"},
                        {"RUX", "LOOKUP", "VARIABLE", "rux_library"});
    }
    Rux_SetObjResult(interp, valuePtr);
    return RUX_OK;
}

int InfoLoadedCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?interp?");
        return RUX_ERROR;
    }
    return RuxGetLoadedPackages(interp, objc == 2 ? Rux_GetString(objv[1]) : nullptr);
}

int InfoNameOfExecutableCmd(Rux_ClientData, Rux_Interp *interp, int objc,
                            Rux_Obj *const objv[]) {
    if (!NoArguments(interp, objc, objv)) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetNameOfExecutable();
    Rux_SetObjResult(interp, Rux_NewStringObj(name != nullptr ? name : "", -1));
    return RUX_OK;
}

// A global the interpreter sets at creation, read with the variable layer's
// message should a script have removed it.
int GlobalValueResult(Rux_Interp *interp, int objc, Rux_Obj *const objv[], const char *name) {
    if (!NoArguments(interp, objc, objv)) {
        return RUX_ERROR;
    }
    Rux_Obj *valuePtr =
        Rux_GetVar2Ex(interp, name, nullptr, RUX_GLOBAL_ONLY | RUX_LEAVE_ERR_MSG);
    if (valuePtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, valuePtr);
    return RUX_OK;
}

int InfoPatchLevelCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return GlobalValueResult(interp, objc, objv, "rux_patchLevel");
}

int InfoProcsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Namespace *nsPtr;
    const char *simplePattern;
    bool qualified;
    const Split split = SplitPattern(interp, objc, objv, &nsPtr, &simplePattern, &qualified);
    if (split != Split::kFound) {
        return split == Split::kError ? RUX_ERROR : RUX_OK;
    }
    Rux_HashTable *tablePtr = &nsPtr->commandTable;
    Rux_Obj *listPtr = Rux_NewObj();
    // An imported procedure counts: RuxIsProc follows the import.
    auto isProc = [](Rux_HashEntry *entryPtr) {
        return RuxIsProc(static_cast<Command *>(Rux_GetHashValue(entryPtr))) != nullptr;
    };
    if (simplePattern != nullptr && RuxIsGlobFree(simplePattern)) {
        Rux_HashEntry *entryPtr = Rux_FindHashEntry(tablePtr, simplePattern);
        if (entryPtr != nullptr && isProc(entryPtr)) {
            AppendCommandName(interp, listPtr, tablePtr, entryPtr, qualified);
        }
    } else {
        Rux_HashSearch search;
        for (Rux_HashEntry *entryPtr = Rux_FirstHashEntry(tablePtr, &search); entryPtr != nullptr;
             entryPtr = Rux_NextHashEntry(&search)) {
            if (Matches(static_cast<const char *>(Rux_GetHashKey(tablePtr, entryPtr)),
                        simplePattern) &&
                isProc(entryPtr)) {
                AppendCommandName(interp, listPtr, tablePtr, entryPtr, qualified);
            }
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int InfoScriptCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc > 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?filename?");
        return RUX_ERROR;
    }
    if (objc == 2) {
        Rux_IncrRefCount(objv[1]);
        if (iPtr->scriptFile != nullptr) {
            Rux_DecrRefCount(iPtr->scriptFile);
        }
        iPtr->scriptFile = objv[1];
    }
    if (iPtr->scriptFile != nullptr) {
        Rux_SetObjResult(interp, iPtr->scriptFile);
    } else {
        Rux_ResetResult(interp);
    }
    return RUX_OK;
}

int InfoSharedlibCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (!NoArguments(interp, objc, objv)) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(".so", 3));
    return RUX_OK;
}

int InfoRuxVersionCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return GlobalValueResult(interp, objc, objv, "rux_version");
}

constexpr EnsembleMapEntry infoImplMap[] = {
    {"args", InfoArgsCmd, nullptr, nullptr, nullptr, 0},
    {"body", InfoBodyCmd, nullptr, nullptr, nullptr, 0},
    {"cmdcount", InfoCmdCountCmd, nullptr, nullptr, nullptr, 0},
    {"commands", InfoCommandsCmd, RuxCompileInfoCommandsCmd, nullptr, nullptr, 0},
    {"complete", InfoCompleteCmd, nullptr, nullptr, nullptr, 0},
    {"coroutine", RuxInfoCoroutineCmd, RuxCompileInfoCoroutineCmd, nullptr, nullptr, 0},
    {"default", InfoDefaultCmd, nullptr, nullptr, nullptr, 0},
    {"errorstack", InfoErrorStackCmd, nullptr, nullptr, nullptr, 0},
    {"exists", RuxInfoExistsCmd, RuxCompileInfoExistsCmd, nullptr, nullptr, 0},
    {"frame", InfoFrameCmd, nullptr, nullptr, nullptr, 0},
    {"functions", InfoFunctionsCmd, nullptr, nullptr, nullptr, 0},
    {"globals", RuxInfoGlobalsCmd, nullptr, nullptr, nullptr, 0},
    {"hostname", InfoHostnameCmd, nullptr, nullptr, nullptr, 0},
    {"level", InfoLevelCmd, RuxCompileInfoLevelCmd, nullptr, nullptr, 0},
    {"library", InfoLibraryCmd, nullptr, nullptr, nullptr, 0},
    {"loaded", InfoLoadedCmd, nullptr, nullptr, nullptr, 0},
    {"locals", RuxInfoLocalsCmd, nullptr, nullptr, nullptr, 0},
    {"nameofexecutable", InfoNameOfExecutableCmd, nullptr, nullptr, nullptr, 0},
    {"patchlevel", InfoPatchLevelCmd, nullptr, nullptr, nullptr, 0},
    {"procs", InfoProcsCmd, nullptr, nullptr, nullptr, 0},
    {"script", InfoScriptCmd, nullptr, nullptr, nullptr, 0},
    {"sharedlibextension", InfoSharedlibCmd, nullptr, nullptr, nullptr, 0},
    {"ruxversion", InfoRuxVersionCmd, nullptr, nullptr, nullptr, 0},
    {"vars", RuxInfoVarsCmd, nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// The names of the location kinds, by CommandFrame.kind.
constexpr const char *kLocationTypes[] = {"eval", "eval", "eval", "precompiled", "source", "proc"};

inline void AddPair(Rux_Obj *listPtr, const char *key, Rux_Obj *valuePtr) {
    Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(key, -1));
    Rux_ListObjAppendElement(nullptr, listPtr, valuePtr);
}

inline Rux_Obj *CommandText(const CommandFrame *framePtr) {
    return framePtr->commandText != nullptr
               ? Rux_NewStringObj(framePtr->commandText, framePtr->commandLength)
               : Rux_NewObj();
}

inline int FirstLine(const CommandFrame *framePtr) {
    return framePtr->lines != nullptr && framePtr->lineCount > 0 ? framePtr->lines[0] : 1;
}

} // namespace

extern "C" {

Rux_Obj *RuxInfoFrame(Rux_Interp *interp, CommandFrame *framePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *listPtr = Rux_NewObj();
    switch (framePtr->kind) {
    case LOCATION_EVAL:
        AddPair(listPtr, "type", Rux_NewStringObj(kLocationTypes[LOCATION_EVAL], -1));
        AddPair(listPtr, "line", Rux_NewIntObj(FirstLine(framePtr)));
        AddPair(listPtr, "cmd", CommandText(framePtr));
        break;
    case LOCATION_EVAL_LIST:
        AddPair(listPtr, "type", Rux_NewStringObj(kLocationTypes[LOCATION_EVAL_LIST], -1));
        AddPair(listPtr, "line", Rux_NewIntObj(1));
        AddPair(listPtr, "cmd", Rux_DuplicateObj(framePtr->listValue));
        break;
    case LOCATION_BYTECODE: {
        // The running code knows its command and lines only from the pc; the
        // frame itself stays as the engine left it.
        CommandFrame copy = *framePtr;
        RuxGetSrcInfoForPc(&copy);
        AddPair(listPtr, "type", Rux_NewStringObj(kLocationTypes[copy.kind], -1));
        if (copy.lines != nullptr && copy.lineCount > 0) {
            AddPair(listPtr, "line", Rux_NewIntObj(copy.lines[0]));
        }
        if (copy.kind == LOCATION_SOURCE && copy.path != nullptr) {
            AddPair(listPtr, "file", copy.path);
            Rux_DecrRefCount(copy.path);
        }
        AddPair(listPtr, "cmd", CommandText(&copy));
        break;
    }
    case LOCATION_PREBYTECODE:
        AddPair(listPtr, "type", Rux_NewStringObj(kLocationTypes[LOCATION_PREBYTECODE], -1));
        break;
    case LOCATION_SOURCE:
        AddPair(listPtr, "type", Rux_NewStringObj(kLocationTypes[LOCATION_SOURCE], -1));
        AddPair(listPtr, "line", Rux_NewIntObj(FirstLine(framePtr)));
        AddPair(listPtr, "file", framePtr->path != nullptr ? framePtr->path : Rux_NewObj());
        AddPair(listPtr, "cmd", CommandText(framePtr));
        break;
    default:
        Rux_Panic("RUX_LOCATION_PROC found in standard frame");
    }

    CallFrame *callFramePtr = framePtr->callFrame;
    if (callFramePtr != nullptr && (callFramePtr->frameFlags & FRAME_IS_PROC) &&
        callFramePtr->procedure != nullptr && callFramePtr->procedure->command != nullptr) {
        Command *cmdPtr = callFramePtr->procedure->command;
        if (cmdPtr->entry != nullptr) {
            Rux_Obj *namePtr = Rux_NewObj();
            Rux_GetCommandFullName(interp, cmdPtr, namePtr);
            AddPair(listPtr, "proc", namePtr);
        } else if (cmdPtr->stringProcData != nullptr) {
            auto *infoPtr = static_cast<ExtraFrameInfo *>(cmdPtr->stringProcData);
            for (int i = 0; i < infoPtr->length; i++) {
                const ExtraFrameField &field = infoPtr->fields[i];
                AddPair(listPtr, field.name,
                        field.proc != nullptr ? field.proc(field.clientData) : field.value);
            }
        }
    }
    if (callFramePtr != nullptr) {
        for (CallFrame *idxPtr = iPtr->variableFrame; idxPtr != nullptr;
             idxPtr = idxPtr->callerVariableFrame) {
            if (idxPtr == callFramePtr) {
                AddPair(listPtr, "level",
                        Rux_NewIntObj(iPtr->variableFrame->level - callFramePtr->level));
                break;
            }
        }
    }
    return listPtr;
}

Rux_Command *RuxInitInfoCmd(Rux_Interp *interp) {
    return RuxMakeEnsemble(interp, "info", infoImplMap);
}

} // extern "C"
