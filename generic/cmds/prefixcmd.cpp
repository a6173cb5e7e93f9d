// prefixcmd.cpp - ::rux::prefix, which looks words up in a table given as a
// list the way commands look up their subcommands in C tables.
#include "base/baseInt.h"

namespace {

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The words of the table that begin with the string, in table order.
int PrefixAllObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "table string");
        return RUX_ERROR;
    }
    int tableObjc;
    Rux_Obj **tableObjv;
    if (Rux_ListObjGetElements(interp, objv[1], &tableObjc, &tableObjv) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    const char *string = Rux_GetStringFromObj(objv[2], &length);
    Rux_Obj *resultPtr = Rux_NewListObj(0, nullptr);
    for (int t = 0; t < tableObjc; t++) {
        int elemLength;
        const char *elemString = Rux_GetStringFromObj(tableObjv[t], &elemLength);
        if (elemLength >= length &&
            memcmp(elemString, string, static_cast<size_t>(length)) == 0) {
            Rux_ListObjAppendElement(nullptr, resultPtr, tableObjv[t]);
        }
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// The longest common prefix of the words that begin with the string.  The
// answer never ends inside a multi-byte character: where two words first
// differ in a character's trailing bytes, the whole character is dropped.
int PrefixLongestObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "table string");
        return RUX_ERROR;
    }
    int tableObjc;
    Rux_Obj **tableObjv;
    if (Rux_ListObjGetElements(interp, objv[1], &tableObjc, &tableObjv) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    const char *string = Rux_GetStringFromObj(objv[2], &length);

    Rux_Obj *firstPtr = nullptr;
    const char *resultString = "";
    int resultLength = 0;
    int firstLength = 0;
    for (int t = 0; t < tableObjc; t++) {
        int elemLength;
        const char *elemString = Rux_GetStringFromObj(tableObjv[t], &elemLength);
        if (elemLength < length || memcmp(elemString, string, static_cast<size_t>(length)) != 0) {
            continue;
        }
        if (firstPtr == nullptr) {
            firstPtr = tableObjv[t];
            resultString = elemString;
            resultLength = firstLength = elemLength;
            continue;
        }
        int shorter = elemLength < resultLength ? elemLength : resultLength;
        int same = length;
        while (same < shorter && resultString[same] == elemString[same]) {
            same++;
        }
        if (same < resultLength && IsContinuationByte(resultString[same])) {
            same = static_cast<int>(Rux_UtfPrev(resultString + same + 1, resultString) -
                                    resultString);
        }
        resultLength = same;
    }

    // A single word, or words that all equal the first, answer with that word.
    if (firstPtr != nullptr && resultLength == firstLength) {
        Rux_SetObjResult(interp, firstPtr);
    } else {
        Rux_SetObjResult(interp, Rux_NewStringObj(resultString, resultLength));
    }
    return RUX_OK;
}

// The word of the table that the string names exactly or as a unique
// abbreviation, looked up as subcommand words are looked up in C tables.
int PrefixMatchObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const matchOptions[] = {"-error", "-exact", "-message", nullptr};
    enum { PRFMATCH_ERROR, PRFMATCH_EXACT, PRFMATCH_MESSAGE };

    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "?options? table string");
        return RUX_ERROR;
    }

    int flags = 0;
    const char *message = "option";
    Rux_Obj *errorPtr = nullptr;
    int errorLength = 0;
    // The last two words are always the table and the string, even when
    // they look like options.
    for (int i = 1; i < objc - 2; i++) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], matchOptions, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        if (index == PRFMATCH_EXACT) {
            flags |= RUX_EXACT;
            continue;
        }
        if (i > objc - 4) {
            return RuxRaise(interp,
                            {index == PRFMATCH_MESSAGE ? "missing value for -message"
                                                       : "missing value for -error"},
                            {"RUX", "OPERATION", "NOARG"});
        }
        i++;
        if (index == PRFMATCH_MESSAGE) {
            message = Rux_GetString(objv[i]);
            continue;
        }
        if (Rux_ListObjLength(interp, objv[i], &errorLength) != RUX_OK) {
            return RUX_ERROR;
        }
        if (errorLength % 2) {
            return RuxRaise(interp, {"error options must have an even number of elements"},
                            {"RUX", "VALUE", "DICTIONARY"});
        }
        errorPtr = objv[i];
    }

    Rux_Obj *tablePtr = objv[objc - 2];
    int tableLength;
    if (Rux_ListObjLength(interp, tablePtr, &tableLength) != RUX_OK) {
        return RUX_ERROR;
    }

    int index;
    int result = GetIndexFromObjList(interp, objv[objc - 1], tablePtr, message, flags, &index);
    if (result != RUX_OK) {
        if (errorPtr == nullptr) {
            return result;
        }
        if (errorLength == 0) {
            Rux_ResetResult(interp);
            return RUX_OK;
        }
        // The lookup's message stays the result; the caller's options say how
        // the failure is reported.
        Rux_Obj *optionsPtr = Rux_DuplicateObj(errorPtr);
        Rux_ListObjAppendElement(nullptr, optionsPtr, Rux_NewStringObj("-code", 5));
        Rux_ListObjAppendElement(nullptr, optionsPtr, Rux_NewIntObj(result));
        return Rux_SetReturnOptions(interp, optionsPtr);
    }

    Rux_Obj *resultPtr;
    if (Rux_ListObjIndex(interp, tablePtr, index, &resultPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

constexpr EnsembleMapEntry prefixImplMap[] = {
    {"all", PrefixAllObjCmd, nullptr, nullptr, nullptr, 0},
    {"longest", PrefixLongestObjCmd, nullptr, nullptr, nullptr, 0},
    {"match", PrefixMatchObjCmd, nullptr, nullptr, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

} // namespace

extern "C" Rux_Command *RuxInitPrefixCmd(Rux_Interp *interp) {
    Rux_Command *prefixCmd = RuxMakeEnsemble(interp, "::rux::prefix", prefixImplMap);
    // Exported so that `namespace import ::rux::prefix` works like any other
    // command of the namespace.
    Rux_Namespace *ruxNsPtr = Rux_FindNamespace(interp, "::rux", nullptr, 0);
    if (ruxNsPtr == nullptr || Rux_Export(interp, ruxNsPtr, "prefix", 0) != RUX_OK) {
        Rux_Panic("can't export ::rux::prefix");
    }
    return prefixCmd;
}
