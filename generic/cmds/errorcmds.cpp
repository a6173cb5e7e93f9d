// errorcmds.cpp - error, throw, return, catch and try.
//
// Raising works through the return options: each raising command builds an
// option list and lets the return machinery apply it, so a raised error and
// one rethrown from saved options are the same thing.  Catching runs the
// body on the non-recursive engine and handles its code in a callback; try
// carries the outcome it is handling (result and options) from step to step
// and keeps it reachable under "-during" when a handler or its finally
// script fails in turn.
#include "cmds/controlInt.h"

using namespace ruxcontrol;

namespace {

// The option names looked up or added here; a fresh key costs one value,
// and only outcomes that are being handled pay it.
Rux_Obj *NewKey(std::string_view name) {
    return Rux_NewStringObj(name.data(), static_cast<int>(name.size()));
}

// Option lists that begin "-code error -level 0".
Rux_Obj *ErrorOptions() {
    Rux_Obj *words[4] = {Rux_NewStringObj("-code", 5), Rux_NewStringObj("error", 5),
                         Rux_NewStringObj("-level", 6), Rux_NewIntObj(0)};
    return Rux_NewListObj(4, words);
}

// Appends the text (when given) to the error information and returns the
// options of the current outcome with the previous options under "-during",
// one reference held.  The caller's reference to the previous options is
// taken over.
Rux_Obj *During(Rux_Interp *interp, int resultCode, Rux_Obj *oldOptions, Rux_Obj *errorInfo) {
    if (errorInfo != nullptr) {
        Rux_AppendObjToErrorInfo(interp, errorInfo);
    }
    Rux_Obj *options = Rux_GetReturnOptions(interp, resultCode);
    Rux_IncrRefCount(options);
    // Held across the put: a key already there keeps its own value.
    Rux_Obj *keyPtr = NewKey("-during");
    Rux_IncrRefCount(keyPtr);
    Rux_DictObjPut(interp, options, keyPtr, oldOptions);
    Rux_DecrRefCount(keyPtr);
    Rux_DecrRefCount(oldOptions);
    return options;
}

// -------------------------------------------------------------- catch

int CatchObjCmdCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    const int objc = RuxPtrToInt(data[0]);
    auto *varNamePtr = static_cast<Rux_Obj *>(data[1]);
    auto *optionVarNamePtr = static_cast<Rux_Obj *>(data[2]);

    if (Unwinding(interp)) {
        AddErrorLine(interp, "\n    (\"catch\" body line %d)", Rux_GetErrorLine(interp));
        return RUX_ERROR;
    }
    if (objc >= 3) {
        // The caught outcome is over before the variables are set: a failing
        // set is an error of its own, logged as such, as in compiled code.
        Rux_Obj *resultPtr = Rux_GetObjResult(interp);
        Rux_IncrRefCount(resultPtr);
        Rux_Obj *options = nullptr;
        if (objc == 4) {
            options = Rux_GetReturnOptions(interp, result);
            Rux_IncrRefCount(options);
        }
        Rux_ResetResult(interp);
        const bool stored =
            Rux_ObjSetVar2(interp, varNamePtr, nullptr, resultPtr, RUX_LEAVE_ERR_MSG) != nullptr &&
            (options == nullptr || Rux_ObjSetVar2(interp, optionVarNamePtr, nullptr, options,
                                                  RUX_LEAVE_ERR_MSG) != nullptr);
        Rux_DecrRefCount(resultPtr);
        if (options != nullptr) {
            Rux_DecrRefCount(options);
        }
        if (!stored) {
            return RUX_ERROR;
        }
    }
    Rux_ResetResult(interp);
    Rux_SetObjResult(interp, Rux_NewIntObj(result));
    return RUX_OK;
}

// ---------------------------------------------------------------- try

// Positions in a handler description.
enum HandlerField { H_CLAUSE, H_CODE, H_PREFIX, H_VARS, H_SCRIPT, H_COUNT };

int TryPostHandler(Rux_ClientData data[], Rux_Interp *interp, int result);
int TryPostFinal(Rux_ClientData data[], Rux_Interp *interp, int result);

// Step 7: runs the finally script, or applies the outcome.  Takes over the
// caller's references to the result and the options.
int TryFinish(Rux_Interp *interp, Rux_Obj *const objv[], int finallyIndex, Rux_Obj *resultObj,
              Rux_Obj *options) {
    if (finallyIndex != 0) {
        Rux_NRAddCallback(interp, TryPostFinal, resultObj, options, objv[0], nullptr);
        return RuxNREvalObjEx(interp, objv[finallyIndex], 0, CurrentFrame(interp), finallyIndex);
    }
    const int code = Rux_SetReturnOptions(interp, options);
    Rux_DecrRefCount(options);
    Rux_SetObjResult(interp, resultObj);
    Rux_DecrRefCount(resultObj);
    return code;
}

// Whether a trap prefix matches the error code of the outcome, element by
// element and exactly.
bool PrefixMatches(Rux_Obj *prefixObj, Rux_Obj *options) {
    int prefixCount;
    Rux_Obj **prefixv;
    Rux_ListObjGetElements(nullptr, prefixObj, &prefixCount, &prefixv);
    if (prefixCount == 0) {
        return true;
    }
    Rux_Obj *keyPtr = NewKey("-errorcode");
    Rux_IncrRefCount(keyPtr);
    Rux_Obj *errorCodeObj = nullptr;
    Rux_DictObjGet(nullptr, options, keyPtr, &errorCodeObj);
    Rux_DecrRefCount(keyPtr);
    int codeCount = 0;
    Rux_Obj **codev = nullptr;
    if (errorCodeObj == nullptr ||
        Rux_ListObjGetElements(nullptr, errorCodeObj, &codeCount, &codev) != RUX_OK ||
        prefixCount > codeCount) {
        return false;
    }
    for (int j = 0; j < prefixCount; j++) {
        if (StringOf(prefixv[j]) != StringOf(codev[j])) {
            return false;
        }
    }
    return true;
}

int TryPostBody(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *handlersObj = static_cast<Rux_Obj *>(data[0]);
    const int finallyIndex = RuxPtrToInt(data[1]);
    auto *const *objv = static_cast<Rux_Obj *const *>(data[2]);

    auto bodyLine = [&]() {
        AddErrorLine(interp, "\n    (\"%s\" body line %d)", Rux_GetString(objv[0]),
                           Rux_GetErrorLine(interp));
    };
    if (Unwinding(interp)) {
        bodyLine();
        if (handlersObj != nullptr) {
            Rux_DecrRefCount(handlersObj);
        }
        return RUX_ERROR;
    }
    if (result == RUX_ERROR) {
        bodyLine();
    }
    Rux_Obj *resultObj = Rux_GetObjResult(interp);
    Rux_IncrRefCount(resultObj);
    Rux_Obj *options = Rux_GetReturnOptions(interp, result);
    Rux_IncrRefCount(options);
    Rux_ResetResult(interp);

    if (handlersObj != nullptr) {
        int handlerCount;
        Rux_Obj **handlers;
        Rux_ListObjGetElements(nullptr, handlersObj, &handlerCount, &handlers);
        bool found = false;
        for (int k = 0; k < handlerCount; k++) {
            int fieldCount;
            Rux_Obj **info;
            Rux_ListObjGetElements(nullptr, handlers[k], &fieldCount, &info);
            if (!found) {
                int code;
                Rux_GetIntFromObj(nullptr, info[H_CODE], &code);
                if (code != result ||
                    (code == RUX_ERROR && !PrefixMatches(info[H_PREFIX], options))) {
                    continue;
                }
                found = true;
            }
            // A matching clause whose script is "-" falls through to the
            // next clause with a script, whatever that one catches.
            if (IsWord(info[H_SCRIPT], "-")) {
                continue;
            }

            Rux_ResetResult(interp);
            int varCount;
            Rux_Obj **varNames;
            Rux_ListObjGetElements(nullptr, info[H_VARS], &varCount, &varNames);
            if ((varCount >= 1 && Rux_ObjSetVar2(interp, varNames[0], nullptr, resultObj,
                                                 RUX_LEAVE_ERR_MSG) == nullptr) ||
                (varCount >= 2 && Rux_ObjSetVar2(interp, varNames[1], nullptr, options,
                                                 RUX_LEAVE_ERR_MSG) == nullptr)) {
                // The failed set is the outcome now, with the one it was
                // handling kept under -during.
                Rux_DecrRefCount(resultObj);
                Rux_DecrRefCount(handlersObj);
                options = During(interp, RUX_ERROR, options, nullptr);
                resultObj = Rux_GetObjResult(interp);
                Rux_IncrRefCount(resultObj);
                return TryFinish(interp, objv, finallyIndex, resultObj, options);
            }
            Rux_DecrRefCount(resultObj);
            // The clause word and the script are words of the command: they
            // outlive the descriptions.
            Rux_Obj *clauseObj = info[H_CLAUSE];
            Rux_Obj *scriptObj = info[H_SCRIPT];
            Rux_DecrRefCount(handlersObj);
            Rux_NRAddCallback(interp, TryPostHandler, const_cast<Rux_Obj **>(objv), options,
                              clauseObj, RuxIntToPtr(finallyIndex));
            return RuxNREvalObjEx(interp, scriptObj, 0, CurrentFrame(interp), 4 * k + 5);
        }
        Rux_DecrRefCount(handlersObj);
    }
    return TryFinish(interp, objv, finallyIndex, resultObj, options);
}

int TryPostHandler(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *const *objv = static_cast<Rux_Obj *const *>(data[0]);
    auto *options = static_cast<Rux_Obj *>(data[1]);
    auto *clauseObj = static_cast<Rux_Obj *>(data[2]);
    const int finallyIndex = RuxPtrToInt(data[3]);

    auto handlerLine = [&]() {
        return Rux_ObjPrintf("\n    (\"%s ... %s\" handler line %d)", Rux_GetString(objv[0]),
                             Rux_GetString(clauseObj), Rux_GetErrorLine(interp));
    };
    if (Unwinding(interp)) {
        options = During(interp, result, options, handlerLine());
        Rux_DecrRefCount(options);
        return RUX_ERROR;
    }
    Rux_Obj *resultObj = Rux_GetObjResult(interp);
    Rux_IncrRefCount(resultObj);
    if (result == RUX_ERROR) {
        options = During(interp, result, options, handlerLine());
    } else {
        Rux_DecrRefCount(options);
        options = Rux_GetReturnOptions(interp, result);
        Rux_IncrRefCount(options);
    }
    return TryFinish(interp, objv, finallyIndex, resultObj, options);
}

int TryPostFinal(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *resultObj = static_cast<Rux_Obj *>(data[0]);
    auto *options = static_cast<Rux_Obj *>(data[1]);
    auto *cmdObj = static_cast<Rux_Obj *>(data[2]);

    if (result == RUX_OK) {
        return TryFinish(interp, nullptr, 0, resultObj, options);
    }
    // The finally script's own outcome replaces the one it was run after.
    Rux_DecrRefCount(resultObj);
    if (result == RUX_ERROR) {
        options = During(interp, result, options,
                         Rux_ObjPrintf("\n    (\"%s ... finally\" body line %d)",
                                       Rux_GetString(cmdObj), Rux_GetErrorLine(interp)));
    } else {
        Rux_DecrRefCount(options);
        options = Rux_GetReturnOptions(interp, result);
        Rux_IncrRefCount(options);
    }
    Rux_Obj *finallyResult = Rux_GetObjResult(interp);
    Rux_IncrRefCount(finallyResult);
    return TryFinish(interp, nullptr, 0, finallyResult, options);
}

// Appends the description of one on or trap clause to *handlersPtr.
void AddHandler(Rux_Obj **handlersPtr, Rux_Obj *clauseObj, int code, Rux_Obj *prefixObj,
                Rux_Obj *varsObj, Rux_Obj *scriptObj) {
    Rux_Obj *info[H_COUNT] = {clauseObj, Rux_NewIntObj(code),
                              prefixObj != nullptr ? prefixObj : Rux_NewObj(), varsObj, scriptObj};
    if (*handlersPtr == nullptr) {
        *handlersPtr = Rux_NewListObj(0, nullptr);
        Rux_IncrRefCount(*handlersPtr);
    }
    Rux_ListObjAppendElement(nullptr, *handlersPtr, Rux_NewListObj(H_COUNT, info));
}

int TryError(Rux_Interp *interp, Rux_Obj *handlersObj,
             std::initializer_list<std::string_view> message,
             std::initializer_list<std::string_view> code) {
    if (handlersObj != nullptr) {
        Rux_DecrRefCount(handlersObj);
    }
    return RuxRaise(interp, message, code);
}

} // namespace

extern "C" {

// ------------------------------------------------------ raising commands

int Rux_ErrorObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || objc > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "message ?errorInfo? ?errorCode?");
        return RUX_ERROR;
    }
    Rux_Obj *options = ErrorOptions();
    if (objc >= 3) {
        Rux_ListObjAppendElement(nullptr, options, Rux_NewStringObj("-errorinfo", -1));
        Rux_ListObjAppendElement(nullptr, options, objv[2]);
    }
    if (objc == 4) {
        Rux_ListObjAppendElement(nullptr, options, NewKey("-errorcode"));
        Rux_ListObjAppendElement(nullptr, options, objv[3]);
    }
    Rux_SetObjResult(interp, objv[1]);
    return Rux_SetReturnOptions(interp, options);
}

int Rux_ThrowObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "type message");
        return RUX_ERROR;
    }
    int length;
    if (Rux_ListObjLength(interp, objv[1], &length) != RUX_OK) {
        return RUX_ERROR;
    }
    // A refused type is raised like any thrown error, so that its options
    // read the same as those of compiled code refusing it.
    Rux_Obj *options = ErrorOptions();
    Rux_ListObjAppendElement(nullptr, options, NewKey("-errorcode"));
    if (length < 1) {
        Rux_Obj *code[4] = {Rux_NewStringObj("RUX", 3), Rux_NewStringObj("OPERATION", 9),
                            Rux_NewStringObj("THROW", 5), Rux_NewStringObj("BADEXCEPTION", 12)};
        Rux_ListObjAppendElement(nullptr, options, Rux_NewListObj(4, code));
        Rux_SetObjResult(interp, Rux_NewStringObj("type must be non-empty list", -1));
        return Rux_SetReturnOptions(interp, options);
    }
    Rux_ListObjAppendElement(nullptr, options, objv[1]);
    Rux_SetObjResult(interp, objv[2]);
    return Rux_SetReturnOptions(interp, options);
}

int Rux_ReturnObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // An even word count means the last word is the result.
    const int explicitResult = (objc % 2) == 0;
    const int optionWords = objc - 1 - explicitResult;
    if (optionWords == 0) {
        const int code = RuxProcessPlainReturn(interp);
        if (explicitResult) {
            Rux_SetObjResult(interp, objv[1]);
        }
        return code;
    }
    Rux_Obj *returnOpts;
    int code;
    int level;
    if (RuxMergeReturnOptions(interp, optionWords, objv + 1, &returnOpts, &code, &level) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    Rux_IncrRefCount(returnOpts);
    code = RuxProcessReturn(interp, code, level, returnOpts);
    Rux_DecrRefCount(returnOpts);
    if (explicitResult) {
        Rux_SetObjResult(interp, objv[objc - 1]);
    }
    return code;
}

// ------------------------------------------------------ catching commands

int RuxNRCatchObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2 || objc > 4) {
        Rux_WrongNumArgs(interp, 1, objv, "script ?resultVarName? ?optionVarName?");
        return RUX_ERROR;
    }
    Rux_NRAddCallback(interp, CatchObjCmdCallback, RuxIntToPtr(objc), objc >= 3 ? objv[2] : nullptr,
                      objc == 4 ? objv[3] : nullptr, nullptr);
    return RuxNREvalObjEx(interp, objv[1], 0, CurrentFrame(interp), 1);
}

int RuxNRTryObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const handlerNames[] = {"finally", "on", "trap", nullptr};
    enum { TRY_FINALLY, TRY_ON, TRY_TRAP };

    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "body ?handler ...? ?finally script?");
        return RUX_ERROR;
    }
    Rux_Obj *handlersObj = nullptr;
    Rux_Obj *lastScript = nullptr;
    int finallyIndex = 0;
    for (int i = 2; i < objc; i++) {
        int type;
        if (Rux_GetIndexFromObj(interp, objv[i], handlerNames, "handler type", 0, &type) !=
            RUX_OK) {
            if (handlersObj != nullptr) {
                Rux_DecrRefCount(handlersObj);
            }
            return RUX_ERROR;
        }
        int code;
        Rux_Obj *prefixObj = nullptr;
        switch (type) {
        case TRY_FINALLY:
            if (i < objc - 2) {
                return TryError(interp, handlersObj, {"finally clause must be last"},
                                {"RUX", "OPERATION", "TRY", "FINALLY", "NONTERMINAL"});
            }
            if (i == objc - 1) {
                return TryError(interp, handlersObj,
                                {"wrong # args to finally clause: must be \"... finally script\""},
                                {"RUX", "OPERATION", "TRY", "FINALLY", "ARGUMENT"});
            }
            finallyIndex = ++i;
            continue;
        case TRY_ON:
            if (i > objc - 4) {
                return TryError(
                    interp, handlersObj,
                    {"wrong # args to on clause: must be \"... on code variableList script\""},
                    {"RUX", "OPERATION", "TRY", "ON", "ARGUMENT"});
            }
            if (RuxGetCompletionCodeFromObj(interp, objv[i + 1], &code) != RUX_OK) {
                if (handlersObj != nullptr) {
                    Rux_DecrRefCount(handlersObj);
                }
                return RUX_ERROR;
            }
            break;
        default: {
            if (i > objc - 4) {
                return TryError(interp, handlersObj,
                                {"wrong # args to trap clause: must be \"... trap pattern "
                                 "variableList script\""},
                                {"RUX", "OPERATION", "TRY", "TRAP", "ARGUMENT"});
            }
            code = RUX_ERROR;
            int length;
            if (Rux_ListObjLength(nullptr, objv[i + 1], &length) != RUX_OK) {
                return TryError(interp, handlersObj,
                                {"bad prefix '", StringOf(objv[i + 1]), "': must be a list"},
                                {"RUX", "OPERATION", "TRY", "TRAP", "EXNFORMAT"});
            }
            prefixObj = objv[i + 1];
            break;
        }
        }
        int varCount;
        if (Rux_ListObjLength(interp, objv[i + 2], &varCount) != RUX_OK) {
            if (handlersObj != nullptr) {
                Rux_DecrRefCount(handlersObj);
            }
            return RUX_ERROR;
        }
        AddHandler(&handlersObj, objv[i], code, prefixObj, objv[i + 2], objv[i + 3]);
        lastScript = objv[i + 3];
        i += 3;
    }
    if (lastScript != nullptr && IsWord(lastScript, "-")) {
        return TryError(interp, handlersObj,
                        {"last non-finally clause must not have a body of \"-\""},
                        {"RUX", "OPERATION", "TRY", "BADFALLTHROUGH"});
    }
    Rux_NRAddCallback(interp, TryPostBody, handlersObj, RuxIntToPtr(finallyIndex),
                      const_cast<Rux_Obj **>(objv), RuxIntToPtr(objc));
    return RuxNREvalObjEx(interp, objv[1], 0, CurrentFrame(interp), 1);
}

RUX_NR_OBJ_PROC(Rux_CatchObjCmd, RuxNRCatchObjCmd)

RUX_NR_OBJ_PROC(Rux_TryObjCmd, RuxNRTryObjCmd)

} // extern "C"
