// evalcmds.cpp - eval, source, time, exit, rename, concat, format and
// encoding.
//
// eval and source run their script on the non-recursive engine; the others
// are plain procedures over calls of other layers.  Where such a layer is
// not part of the library yet (files) the command checks its words as it
// always will and then answers that the layer is not available.
#include "cmds/controlInt.h"
#include "interp/interpInt.h"

using namespace ruxcontrol;

namespace {

int EvalCmdErrMsg(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *objPtr = static_cast<Rux_Obj *>(data[0]);
    if (result == RUX_ERROR) {
        AddErrorLine(interp, "\n    (\"eval\" body line %d)", Rux_GetErrorLine(interp));
    }
    Rux_DecrRefCount(objPtr);
    return result;
}

int EncodingConvert(Rux_Interp *interp, bool from, int objc, Rux_Obj *const objv[]) {
    if (objc != 3 && objc != 4) {
        Rux_WrongNumArgs(interp, 2, objv, "?encoding? data");
        return RUX_ERROR;
    }
    Rux_Encoding encoding;
    Rux_Obj *dataObj;
    if (objc == 3) {
        encoding = Rux_GetEncoding(interp, nullptr);
        dataObj = objv[2];
    } else {
        if (Rux_GetEncodingFromObj(interp, objv[2], &encoding) != RUX_OK) {
            return RUX_ERROR;
        }
        dataObj = objv[3];
    }
    // Bytes are made from the text, which may be too long to make.
    if (!(from && RuxIsPureByteArray(dataObj)) &&
        RuxCheckRead(interp, dataObj, RuxRead::Text) != RUX_OK) {
        Rux_FreeEncoding(encoding);
        return RUX_ERROR;
    }
    Rux_DString ds;
    if (from) {
        int length;
        const unsigned char *bytes = Rux_GetByteArrayFromObj(dataObj, &length);
        Rux_ExternalToUtfDString(encoding, reinterpret_cast<const char *>(bytes), length, &ds);
        Rux_SetObjResult(interp, Rux_NewStringObj(Rux_DStringValue(&ds), Rux_DStringLength(&ds)));
    } else {
        int length;
        const char *text = Rux_GetStringFromObj(dataObj, &length);
        Rux_UtfToExternalDString(encoding, text, length, &ds);
        Rux_SetObjResult(interp,
                         Rux_NewByteArrayObj(reinterpret_cast<unsigned char *>(Rux_DStringValue(&ds)),
                                             Rux_DStringLength(&ds)));
    }
    Rux_DStringFree(&ds);
    Rux_FreeEncoding(encoding);
    return RUX_OK;
}

} // namespace

extern "C" {

// ------------------------------------------------------------------ eval

int RuxNREvalObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "arg ?arg ...?");
        return RUX_ERROR;
    }
    Rux_Obj *objPtr;
    CommandFrame *invoker = nullptr;
    int word = 0;
    if (objc == 2) {
        // A literal script word keeps the lines it was written on.
        objPtr = objv[1];
        invoker = CurrentFrame(interp);
        word = 1;
        RuxArgumentGet(interp, objPtr, &invoker, &word);
    } else {
        if (RuxCheckConcatSize(interp, objc - 1, objv + 1) != RUX_OK) {
            return RUX_ERROR;
        }
        objPtr = Rux_ConcatObj(objc - 1, objv + 1);
    }
    Rux_IncrRefCount(objPtr);
    Rux_NRAddCallback(interp, EvalCmdErrMsg, objPtr, nullptr, nullptr, nullptr);
    return RuxNREvalObjEx(interp, objPtr, 0, invoker, word);
}

RUX_NR_OBJ_PROC(Rux_EvalObjCmd, RuxNREvalObjCmd)

// ---------------------------------------------------------------- source

int RuxNRSourceObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2 && objc != 4) {
        Rux_WrongNumArgs(interp, 1, objv, "?-encoding name? fileName");
        return RUX_ERROR;
    }
    const char *encodingName = nullptr;
    if (objc == 4) {
        static const char *const options[] = {"-encoding", nullptr};
        int index;
        if (Rux_GetIndexFromObj(interp, objv[1], options, "option", RUX_EXACT, &index) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        encodingName = Rux_GetString(objv[2]);
    }
    return RuxNREvalFile(interp, objv[objc - 1], encodingName);
}

RUX_NR_OBJ_PROC(Rux_SourceObjCmd, RuxNRSourceObjCmd)

// ------------------------------------------------------------------ time

int Rux_TimeObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    int count = 1;
    if (objc == 3) {
        if (Rux_GetIntFromObj(interp, objv[2], &count) != RUX_OK) {
            return RUX_ERROR;
        }
    } else if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "command ?count?");
        return RUX_ERROR;
    }
    Rux_Obj *scriptObj = objv[1];
    Rux_Time start;
    Rux_Time stop;
    Rux_GetTime(&start);
    for (int i = count; i > 0; i--) {
        const int result = Rux_EvalObjEx(interp, scriptObj, 0);
        if (result != RUX_OK) {
            return result;
        }
    }
    Rux_GetTime(&stop);

    const double total = static_cast<double>(stop.sec - start.sec) * 1.0e6 +
                         static_cast<double>(stop.usec - start.usec);
    Rux_Obj *words[4];
    if (count > 1) {
        words[0] = Rux_NewDoubleObj(total / count);
    } else {
        words[0] = Rux_NewWideIntObj(count <= 0 ? 0 : static_cast<Rux_WideInt>(total));
    }
    words[1] = Rux_NewStringObj("microseconds", -1);
    words[2] = Rux_NewStringObj("per", -1);
    words[3] = Rux_NewStringObj("iteration", -1);
    Rux_SetObjResult(interp, Rux_NewListObj(4, words));
    return RUX_OK;
}

// ------------------------------------------------------------------ exit

int Rux_ExitObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1 && objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?returnCode?");
        return RUX_ERROR;
    }
    int value = 0;
    if (objc == 2 && Rux_GetIntFromObj(interp, objv[1], &value) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Exit(value);
}

// ---------------------------------------------------------------- rename

int Rux_RenameObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "oldName newName");
        return RUX_ERROR;
    }
    if (RuxCheckText(interp, objv[1]) != RUX_OK || RuxCheckText(interp, objv[2]) != RUX_OK) {
        return RUX_ERROR;
    }
    return RuxRenameCommand(interp, Rux_GetString(objv[1]), Rux_GetString(objv[2]));
}

// ---------------------------------------------------------------- concat

int Rux_ConcatObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        return RUX_OK;
    }
    // Lists join as lists, growing a first word that only this call holds.
    Rux_Obj *resultPtr = RuxConcatListWords(objc - 1, objv + 1);
    if (resultPtr == nullptr) {
        if (RuxCheckConcatSize(interp, objc - 1, objv + 1) != RUX_OK) {
            return RUX_ERROR;
        }
        resultPtr = Rux_ConcatObj(objc - 1, objv + 1);
    }
    RuxSetObjResultIn(RuxAsInterp(interp), resultPtr);
    return RUX_OK;
}

// ---------------------------------------------------------------- format

int Rux_FormatObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "formatString ?arg ...?");
        return RUX_ERROR;
    }
    Rux_Obj *resultPtr = Rux_Format(interp, Rux_GetString(objv[1]), objc - 2, objv + 2);
    if (resultPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// -------------------------------------------------------------- encoding

int EncodingDirsObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 3) {
        Rux_WrongNumArgs(interp, 2, objv, "?dirList?");
        return RUX_ERROR;
    }
    if (objc == 2) {
        Rux_SetObjResult(interp, Rux_GetEncodingSearchPath());
        return RUX_OK;
    }
    if (Rux_SetEncodingSearchPath(objv[2]) == RUX_ERROR) {
        return RuxRaise(interp, {"expected directory list but got \"", StringOf(objv[2]), "\""},
                        {"RUX", "OPERATION", "ENCODING", "BADPATH"});
    }
    Rux_SetObjResult(interp, objv[2]);
    return RUX_OK;
}

int Rux_EncodingObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                       Rux_Obj *const objv[]) {
    static const char *const optionStrings[] = {"convertfrom", "convertto", "dirs", "names",
                                                "system", nullptr};
    enum { ENC_CONVERTFROM, ENC_CONVERTTO, ENC_DIRS, ENC_NAMES, ENC_SYSTEM };

    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
        return RUX_ERROR;
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], optionStrings, "option", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    switch (index) {
    case ENC_CONVERTFROM:
    case ENC_CONVERTTO:
        return EncodingConvert(interp, index == ENC_CONVERTFROM, objc, objv);
    case ENC_DIRS:
        return EncodingDirsObjCmd(clientData, interp, objc, objv);
    case ENC_NAMES:
        if (objc > 2) {
            Rux_WrongNumArgs(interp, 2, objv, nullptr);
            return RUX_ERROR;
        }
        Rux_GetEncodingNames(interp);
        return RUX_OK;
    default:
        if (objc > 3) {
            Rux_WrongNumArgs(interp, 2, objv, "?encoding?");
            return RUX_ERROR;
        }
        if (objc == 2) {
            Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetEncodingName(nullptr), -1));
            return RUX_OK;
        }
        return Rux_SetSystemEncoding(interp, Rux_GetString(objv[2]));
    }
}

} // extern "C"
