// mivoHelpers.cpp - argument lists of member functions, protection names, and
// the small calls the class parser and the info commands share.
//
// An argument list is parsed once into a chain of nodes and, in the same
// pass, into the usage text that wrong-argument messages show.  A list
// written as "{}" gives one empty node, so "declared without arguments"
// stays distinct from "arguments never given".
#include "mivoInt.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The memory from Rux_Alloc is raw, so every field is set here. A null name or default tells
// MivoDeleteArgList that there is no reference to drop.
MivoArgList *NewArgNode() {
    auto *nodePtr = reinterpret_cast<MivoArgList *>(Rux_Alloc(sizeof(MivoArgList)));
    nodePtr->nextPtr = nullptr;
    nodePtr->namePtr = nullptr;
    nodePtr->defaultValuePtr = nullptr;
    return nodePtr;
}

// The object comes back with one reference already taken. The node that stores it owns that
// reference, and MivoDeleteArgList gives it up.
Rux_Obj *HeldString(const char *text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text, -1);
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

} // namespace

extern "C" {

// The outputs are set before parsing, so a failure leaves a null list. The usage object is handed
// out without a reference of its own; a caller that keeps it must take one. For "a {b 5} args" the
// minimum is 1, the maximum is -1 for no limit, and the usage is "a ?b? ?arg arg ...?".
int MivoCreateArgList(Rux_Interp *interp, const char *str, int *minArgsPtr, int *maxArgsPtr,
                      Rux_Obj **usagePtr, MivoArgList **listPtrPtr, MivoMemberFunc *,
                      const char *commandName) {
    *listPtrPtr = nullptr;
    *minArgsPtr = 0;
    *maxArgsPtr = 0;
    Rux_Obj *usage = Rux_NewStringObj("", -1);
    *usagePtr = usage;
    if (str == nullptr) {
        return RUX_OK;
    }
    int argc = 0;
    const char **argv = nullptr;
    if (Rux_SplitList(interp, str, &argc, &argv) != RUX_OK) {
        return RUX_ERROR;
    }
    if (argc == 0) {
        *listPtrPtr = NewArgNode();
        Rux_Free(reinterpret_cast<char *>(argv));
        return RUX_OK;
    }
    MivoArgList *firstPtr = nullptr;
    MivoArgList *lastPtr = nullptr;
    bool variadic = false;
    int result = RUX_OK;
    for (int i = 0; i < argc && result == RUX_OK; i++) {
        int fieldc = 0;
        const char **fieldv = nullptr;
        if (Rux_SplitList(interp, argv[i], &fieldc, &fieldv) != RUX_OK) {
            result = RUX_ERROR;
            break;
        }
        // The field count is tested first because an empty specifier has no fieldv[0] to read.
        if (fieldc == 0 || fieldv[0][0] == '\0') {
            if (commandName != nullptr) {
                Rux_AppendResult(interp, "procedure \"", commandName,
                                 "\" has argument with no name", nullptr);
            } else {
                std::string number = std::to_string(i);
                Rux_AppendResult(interp, "argument #", number.c_str(), " has no name", nullptr);
            }
            result = RUX_ERROR;
        } else if (fieldc > 2) {
            Rux_AppendResult(interp, "too many fields in argument specifier \"", argv[i], "\"",
                             nullptr);
            result = RUX_ERROR;
        } else if (std::strstr(fieldv[0], "::") != nullptr) {
            Rux_AppendResult(interp, "bad argument name \"", fieldv[0], "\"", nullptr);
            result = RUX_ERROR;
        } else {
            MivoArgList *nodePtr = NewArgNode();
            if (lastPtr == nullptr) {
                firstPtr = nodePtr;
            } else {
                lastPtr->nextPtr = nodePtr;
                Rux_AppendToObj(usage, " ", 1);
            }
            lastPtr = nodePtr;
            nodePtr->namePtr = HeldString(fieldv[0]);
            ++*maxArgsPtr;
            if (fieldc == 1) {
                // The word args collects the rest only as the last argument and without a default.
                // Anywhere else it is an ordinary required argument.
                if (i == argc - 1 && std::strcmp(fieldv[0], "args") == 0) {
                    variadic = true;
                    Rux_AppendToObj(usage, "?arg arg ...?", -1);
                } else {
                    // Each argument without a default raises the minimum, wherever it stands: "{a
                    // 1} b" gives a minimum of 1 and a maximum of 2.
                    ++*minArgsPtr;
                    Rux_AppendToObj(usage, fieldv[0], -1);
                }
            } else {
                nodePtr->defaultValuePtr = HeldString(fieldv[1]);
                Rux_AppendStringsToObj(usage, "?", fieldv[0], "?", nullptr);
            }
        }
        // The errors found after the split set result and still come through here, so their fields
        // are freed. Only a failed split leaves by break, with nothing to free.
        Rux_Free(reinterpret_cast<char *>(fieldv));
    }
    Rux_Free(reinterpret_cast<char *>(argv));
    if (result != RUX_OK) {
        // The nodes linked before the error go here, since the caller's list pointer is still null
        // and could not reach them.
        MivoDeleteArgList(firstPtr);
        return result;
    }
    if (variadic) {
        *maxArgsPtr = -1;
    }
    *listPtrPtr = firstPtr;
    return RUX_OK;
}

// The next pointer is read before the node is freed. A null list is accepted, which the error path
// above needs when its first argument is bad.
void MivoDeleteArgList(MivoArgList *listPtr) {
    while (listPtr != nullptr) {
        MivoArgList *nextPtr = listPtr->nextPtr;
        if (listPtr->namePtr != nullptr) {
            Rux_DecrRefCount(listPtr->namePtr);
        }
        if (listPtr->defaultValuePtr != nullptr) {
            Rux_DecrRefCount(listPtr->defaultValuePtr);
        }
        Rux_Free(reinterpret_cast<char *>(listPtr));
        listPtr = nextPtr;
    }
}

const char *Mivo_ProtectionStr(int level) {
    switch (level) {
    case MIVO_PUBLIC:
        return "public";
    case MIVO_PROTECTED:
        return "protected";
    case MIVO_PRIVATE:
        return "private";
    default:
        return "<bad-protection-code>";
    }
}

// The command's procedure is called directly, and no reference is taken on the caller's words, so
// the caller must hold them for the length of the call.
int Mivo_EvalArgs(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_Command *cmdPtr = Rux_GetCommandFromObj(interp, objv[0]);
    Rux_Obj *wordsPtr = nullptr;
    if (cmdPtr == nullptr) {
        cmdPtr = Rux_FindCommand(interp, "unknown", nullptr, RUX_GLOBAL_ONLY);
        if (cmdPtr == nullptr) {
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "invalid command name \"", Rux_GetString(objv[0]), "\"",
                             nullptr);
            return RUX_ERROR;
        }
        // The replacement words are "my", "unknown" and the whole original call, so "foo 1"
        // arrives as "my unknown foo 1" and objc goes from 2 to 4.
        wordsPtr = Mivo_CreateArgs(interp, "unknown", objc, objv);
        // objv points into this list from here on, so the list has to live until the procedure has
        // returned.
        Rux_IncrRefCount(wordsPtr);
        Rux_Obj **words = nullptr;
        Rux_ListObjGetElements(nullptr, wordsPtr, &objc, &words);
        objv = words;
    }
    // A failed lookup may have left a message; it must not show up in the result of the command
    // that does run.
    Rux_ResetResult(interp);
    Rux_CommandInfo info;
    int result = RUX_OK;
    if (Rux_GetCommandInfoFromToken(cmdPtr, &info)) {
        result = info.objectProc(info.objectProcData, interp, objc, objv);
    }
    if (wordsPtr != nullptr) {
        Rux_DecrRefCount(wordsPtr);
    }
    return result;
}

// The list is returned with no reference taken, and its elements are held by the list alone. The
// caller takes a reference before using them.
Rux_Obj *Mivo_CreateArgs(Rux_Interp *interp, const char *string, int objc, Rux_Obj *const objv[]) {
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Rux_ListObjAppendElement(interp, listPtr, Rux_NewStringObj("my", -1));
    Rux_ListObjAppendElement(interp, listPtr, Rux_NewStringObj(string, -1));
    for (int i = 0; i < objc; i++) {
        Rux_ListObjAppendElement(interp, listPtr, objv[i]);
    }
    return listPtr;
}

// The first word is exchanged for two, so "info class" runs as "::info mivoinfo class". That works
// through the "mivoinfo" entry MivoHookInfoEnsemble puts into the core's mapping. The array needs
// objc + 1 slots.
int MivoEnsembleSubCmd(Rux_ClientData, Rux_Interp *interp, const char *, int objc,
                       Rux_Obj *const *objv, const char *) {
    Rux_Obj **words = reinterpret_cast<Rux_Obj **>(
        Rux_Alloc(static_cast<unsigned>(sizeof(Rux_Obj *) * (objc + 1))));
    words[0] = Rux_NewStringObj("::info", -1);
    words[1] = Rux_NewStringObj("mivoinfo", -1);
    Rux_IncrRefCount(words[0]);
    Rux_IncrRefCount(words[1]);
    for (int i = 1; i < objc; i++) {
        words[i + 1] = objv[i];
    }
    // One word was replaced by two, and this record lets error messages show what the script
    // wrote. It must be reset with the same isRoot after the call.
    int isRoot = Mivo_InitRewriteEnsemble(interp, 1, 2, objc, objv);
    int result = Rux_EvalObjv(interp, objc + 1, words, RUX_EVAL_INVOKE);
    Rux_DecrRefCount(words[0]);
    Rux_DecrRefCount(words[1]);
    Rux_Free(reinterpret_cast<char *>(words));
    Mivo_ResetRewriteEnsemble(interp, isRoot);
    return result;
}

Rux_Obj *MivoCapitalize(const char *str) {
    Rux_Obj *objPtr = Rux_NewStringObj("", 0);
    if (str[0] != '\0') {
        // The cast matters because toupper is undefined for a negative char. Only the first byte
        // changes: "button" gives "Button".
        char first = static_cast<char>(std::toupper(static_cast<unsigned char>(str[0])));
        Rux_AppendToObj(objPtr, &first, 1);
        Rux_AppendToObj(objPtr, str + 1, -1);
    }
    return objPtr;
}

// Its client record only marks the trace as the extension's; nothing reads it.
char *MivoTraceUnsetVar(Rux_ClientData, Rux_Interp *, const char *, const char *, int) {
    return nullptr;
}

// The array belongs to the list, so it is good only while the caller holds the list and leaves it
// unchanged.
Rux_Obj *const *MivoWordsOf(Rux_Obj *listPtr, int *objcPtr) {
    Rux_Obj **objv = nullptr;
    Rux_ListObjGetElements(nullptr, listPtr, objcPtr, &objv);
    return objv;
}

// Words made just for this call may come in without a reference. Taking one keeps them through the
// evaluation, and dropping it afterwards frees them.
int MivoEvalWordArray(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    for (int i = 0; i < objc; i++) {
        Rux_IncrRefCount(objv[i]);
    }
    int result = Rux_EvalObjv(interp, objc, objv, 0);
    for (int i = 0; i < objc; i++) {
        Rux_DecrRefCount(objv[i]);
    }
    return result;
}

} // extern "C"
