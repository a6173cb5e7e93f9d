// switchcmd.cpp - switch and the obsolete case.
//
// A chosen switch body runs with a private copy of the caller's location:
// when the arms came as one braced word, the copy carries a line for each
// element of that word, so an error in a body reports the line it is on in
// the file rather than the line of the switch command.
#include "cmds/controlInt.h"

#include <cctype>
#include <strings.h>

using namespace ruxcontrol;

namespace {

enum SwitchMode { MODE_EXACT, MODE_GLOB, MODE_REGEXP };

// How much of the matched pattern an arm's error line quotes.
constexpr int kPatternShown = 50;

// Empties a -indexvar or -matchvar variable, when given; the empty value is
// made only then, since nothing else would free it.
bool EmptyMatchVar(Rux_Interp *interp, Rux_Obj *varNamePtr) {
    if (varNamePtr == nullptr) {
        return true;
    }
    return Rux_ObjSetVar2(interp, varNamePtr, nullptr, Rux_NewObj(), RUX_LEAVE_ERR_MSG) != nullptr;
}

// The -indexvar and -matchvar lists of a regexp match: the whole match, then
// each group; an unmatched group (or an empty match at the very start) gives
// -1 -1 and an empty string.
bool SetMatchVars(Rux_Interp *interp, Rux_RegExp regExpr, Rux_Obj *stringObj,
                  Rux_Obj *indexVarObj, Rux_Obj *matchVarObj) {
    Rux_RegExpInfo info;
    Rux_RegExpGetInfo(regExpr, &info);
    Rux_Obj *indices = indexVarObj != nullptr ? Rux_NewObj() : nullptr;
    Rux_Obj *matches = matchVarObj != nullptr ? Rux_NewObj() : nullptr;
    for (int j = 0; j <= info.nsubs; j++) {
        const long start = info.matches[j].start;
        const long end = info.matches[j].end;
        if (indices != nullptr) {
            Rux_Obj *pair[2];
            if (end > 0) {
                pair[0] = Rux_NewLongObj(start);
                pair[1] = Rux_NewLongObj(end - 1);
            } else {
                pair[0] = Rux_NewIntObj(-1);
                pair[1] = Rux_NewIntObj(-1);
            }
            Rux_ListObjAppendElement(nullptr, indices, Rux_NewListObj(2, pair));
        }
        if (matches != nullptr) {
            Rux_Obj *substring = start >= 0 ? Rux_GetRange(stringObj, (int)start, (int)end - 1)
                                            : Rux_NewObj();
            Rux_ListObjAppendElement(nullptr, matches, substring);
        }
    }
    if (indices != nullptr &&
        Rux_ObjSetVar2(interp, indexVarObj, nullptr, indices, RUX_LEAVE_ERR_MSG) == nullptr) {
        if (matches != nullptr) {
            // Never stored: nothing else would free it.
            Rux_IncrRefCount(matches);
            Rux_DecrRefCount(matches);
        }
        return false;
    }
    return matches == nullptr ||
           Rux_ObjSetVar2(interp, matchVarObj, nullptr, matches, RUX_LEAVE_ERR_MSG) != nullptr;
}

int SwitchPostProc(Rux_ClientData data[], Rux_Interp *interp, int result) {
    const bool splitObjs = data[0] != nullptr;
    auto *ctxPtr = static_cast<CommandFrame *>(data[1]);
    const bool completedHere = data[2] != nullptr;
    auto *patternObj = static_cast<Rux_Obj *>(data[3]);

    if (ctxPtr != nullptr && splitObjs) {
        Rux_Free(reinterpret_cast<char *>(ctxPtr->lines));
        if (completedHere && ctxPtr->kind == LOCATION_SOURCE && ctxPtr->path != nullptr) {
            Rux_DecrRefCount(ctxPtr->path);
        }
    }
    if (result == RUX_ERROR) {
        int length;
        const char *pattern = Rux_GetStringFromObj(patternObj, &length);
        const int shown = RuxCutAtCharBoundary(pattern, length, kPatternShown);
        AddErrorLine(interp, "\n    (\"%.*s%s\" arm line %d)", shown, pattern,
                           shown < length ? "..." : "", Rux_GetErrorLine(interp));
    }
    Rux_DecrRefCount(patternObj);
    if (ctxPtr != nullptr) {
        RuxStackFree(interp, ctxPtr);
    }
    return result;
}

} // namespace

extern "C" {

int RuxNRSwitchObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-exact",  "-glob",   "-indexvar", "-matchvar",
                                          "-nocase", "-regexp", "--",        nullptr};
    enum { OPT_EXACT, OPT_GLOB, OPT_INDEXV, OPT_MATCHV, OPT_NOCASE, OPT_REGEXP, OPT_LAST };

    int mode = MODE_EXACT;
    int modeOption = -1;
    bool noCase = false;
    Rux_Obj *indexVarObj = nullptr;
    Rux_Obj *matchVarObj = nullptr;

    int i;
    for (i = 1; i < objc - 2; i++) {
        // The string to match may come here, and its text be too long.
        if (RuxCheckRead(interp, objv[i], RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        if (Rux_GetString(objv[i])[0] != '-') {
            break;
        }
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        switch (index) {
        case OPT_EXACT:
        case OPT_GLOB:
        case OPT_REGEXP:
            if (modeOption >= 0) {
                return RuxRaise(interp,
                                {"bad option \"", StringOf(objv[i]), "\": ", options[modeOption],
                                 " option already found"},
                                {"RUX", "OPERATION", "SWITCH", "DOUBLEOPT"});
            }
            modeOption = index;
            mode = index == OPT_EXACT ? MODE_EXACT : index == OPT_GLOB ? MODE_GLOB : MODE_REGEXP;
            break;
        case OPT_INDEXV:
        case OPT_MATCHV:
            if (i >= objc - 3) {
                return RuxRaise(interp,
                                {"missing variable name argument to ", options[index], " option"},
                                {"RUX", "OPERATION", "SWITCH", "NOVAR"});
            }
            (index == OPT_INDEXV ? indexVarObj : matchVarObj) = objv[++i];
            break;
        case OPT_NOCASE:
            noCase = true;
            break;
        default:
            i++;
            goto finishedOptions;
        }
    }

finishedOptions:
    if (objc - i < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?-switch ...? string ?pattern body ...? ?default body?");
        return RUX_ERROR;
    }
    for (auto [varObj, name] : {std::pair{indexVarObj, "-indexvar"}, {matchVarObj, "-matchvar"}}) {
        if (varObj != nullptr && mode != MODE_REGEXP) {
            return RuxRaise(interp, {name, " option requires -regexp option"},
                            {"RUX", "OPERATION", "SWITCH", "MODERESTRICTION"});
        }
    }

    Rux_Obj *stringObj = objv[i];
    const int bodyWordBase = i + 1;
    int armCount = objc - bodyWordBase;
    Rux_Obj *const *arms = objv + bodyWordBase;
    Rux_Obj *armList = nullptr;
    const bool splitObjs = armCount == 1;
    if (splitObjs) {
        // A private copy keeps the elements alive whatever a variable trace
        // does to the word's value while the patterns are tried.
        armList = RuxListObjCopy(interp, objv[bodyWordBase]);
        if (armList == nullptr) {
            return RUX_ERROR;
        }
        Rux_IncrRefCount(armList);
        Rux_Obj **elements;
        Rux_ListObjGetElements(nullptr, armList, &armCount, &elements);
        arms = elements;
        if (armCount == 0) {
            Rux_DecrRefCount(armList);
            Rux_WrongNumArgs(interp, 1, objv,
                             "?-switch ...? string {?pattern body ...? ?default body?}");
            return RUX_ERROR;
        }
    }

    auto fail = [&]() {
        if (armList != nullptr) {
            Rux_DecrRefCount(armList);
        }
        return RUX_ERROR;
    };

    // The string and every pattern are read as text.
    if (RuxCheckRead(interp, stringObj, RuxRead::Text) != RUX_OK) {
        return fail();
    }
    for (int k = 0; k < armCount; k += 2) {
        if (RuxCheckRead(interp, arms[k], RuxRead::Text) != RUX_OK) {
            return fail();
        }
    }

    if (armCount % 2 != 0) {
        Rux_ResetResult(interp);
        bool comment = false;
        if (splitObjs) {
            for (int k = 0; k < armCount; k += 2) {
                if (Rux_GetString(arms[k])[0] == '#') {
                    comment = true;
                    break;
                }
            }
        }
        if (comment) {
            RuxRaise(interp,
                     {"extra switch pattern with no body, this may be due to a comment "
                      "incorrectly placed outside of a switch body - see the \"switch\" "
                      "documentation"},
                     {"RUX", "OPERATION", "SWITCH", "BADARM", "COMMENT?"});
        } else {
            RuxRaise(interp, {"extra switch pattern with no body"},
                     {"RUX", "OPERATION", "SWITCH", "BADARM"});
        }
        return fail();
    }
    if (IsWord(arms[armCount - 1], "-")) {
        RuxRaise(interp, {"no body specified for pattern \"", StringOf(arms[armCount - 2]), "\""},
                 {"RUX", "OPERATION", "SWITCH", "BADARM", "FALLTHROUGH"});
        return fail();
    }

    const std::string_view string = StringOf(stringObj);
    int k;
    for (k = 0; k < armCount; k += 2) {
        const std::string_view pattern = StringOf(arms[k]);
        if (k == armCount - 2 && pattern == "default") {
            if (!EmptyMatchVar(interp, indexVarObj) || !EmptyMatchVar(interp, matchVarObj)) {
                return fail();
            }
            break;
        }
        bool matched = false;
        switch (mode) {
        case MODE_EXACT:
            matched = noCase ? strcasecmp(string.data(), pattern.data()) == 0 : string == pattern;
            break;
        case MODE_GLOB:
            matched = Rux_StringCaseMatch(string.data(), pattern.data(), noCase) != 0;
            break;
        default: {
            Rux_RegExp regExpr = Rux_GetRegExpFromObj(
                interp, arms[k], RUX_REG_ADVANCED | (noCase ? RUX_REG_ICASE : 0));
            if (regExpr == nullptr) {
                return fail();
            }
            const bool wantRanges = indexVarObj != nullptr || matchVarObj != nullptr;
            const int code = Rux_RegExpExecObj(interp, regExpr, stringObj, 0, wantRanges ? -1 : 0, 0);
            if (code < 0) {
                return fail();
            }
            matched = code != 0;
            if (matched && wantRanges && !SetMatchVars(interp, regExpr, stringObj, indexVarObj, matchVarObj)) {
                return fail();
            }
            break;
        }
        }
        if (matched) {
            break;
        }
    }
    if (k >= armCount) {
        if (armList != nullptr) {
            Rux_DecrRefCount(armList);
        }
        return RUX_OK;
    }

    int j = k + 1;
    while (j < armCount && IsWord(arms[j], "-")) {
        j += 2;
    }
    if (j >= armCount) {
        Rux_Panic("fall-out when searching for body to match pattern");
    }

    CommandFrame *framePtr = CurrentFrame(interp);
    CommandFrame *ctxPtr = nullptr;
    bool completedHere = false;
    if (framePtr != nullptr) {
        ctxPtr = static_cast<CommandFrame *>(RuxStackAlloc(interp, sizeof(CommandFrame)));
        *ctxPtr = *framePtr;
        if (splitObjs) {
            if (ctxPtr->kind == LOCATION_BYTECODE) {
                RuxGetSrcInfoForPc(ctxPtr);
                completedHere = true;
            }
            const int listLine = ctxPtr->kind == LOCATION_SOURCE && bodyWordBase < ctxPtr->lineCount
                                     ? ctxPtr->lines[bodyWordBase]
                                     : -1;
            ctxPtr->lines = reinterpret_cast<int *>(
                Rux_Alloc(static_cast<unsigned>(sizeof(int)) * static_cast<unsigned>(armCount)));
            ctxPtr->lineCount = armCount;
            if (listLine >= 0) {
                RuxListLines(objv[bodyWordBase], listLine, armCount, ctxPtr->lines, arms);
            } else {
                for (int n = 0; n < armCount; n++) {
                    ctxPtr->lines[n] = -1;
                }
            }
        }
    }

    Rux_Obj *patternObj = arms[k];
    Rux_IncrRefCount(patternObj);
    Rux_Obj *bodyObj = arms[j];
    Rux_IncrRefCount(bodyObj);
    if (armList != nullptr) {
        Rux_DecrRefCount(armList);
    }
    Rux_NRAddCallback(interp, SwitchPostProc, splitObjs ? RuxIntToPtr(1) : nullptr, ctxPtr,
                      completedHere ? RuxIntToPtr(1) : nullptr, patternObj);
    const int code =
        RuxNREvalObjEx(interp, bodyObj, 0, ctxPtr, splitObjs ? j : bodyWordBase + j);
    Rux_DecrRefCount(bodyObj);
    return code;
}

RUX_NR_OBJ_PROC(Rux_SwitchObjCmd, RuxNRSwitchObjCmd)

int Rux_CaseObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "string ?in? ?pattern body ...? ?default body?");
        return RUX_ERROR;
    }
    const char *string = Rux_GetString(objv[1]);
    int first = IsWord(objv[2], "in") ? 3 : 2;
    int caseObjc = objc - first;
    Rux_Obj *const *caseObjv = objv + first;
    Rux_Obj *armList = nullptr;
    if (caseObjc == 1) {
        armList = RuxListObjCopy(interp, caseObjv[0]);
        if (armList == nullptr) {
            return RUX_ERROR;
        }
        Rux_IncrRefCount(armList);
        Rux_Obj **elements;
        Rux_ListObjGetElements(nullptr, armList, &caseObjc, &elements);
        caseObjv = elements;
    }
    auto release = [&]() {
        if (armList != nullptr) {
            Rux_DecrRefCount(armList);
        }
    };

    int body = -1;
    for (int i = 0; i < caseObjc; i += 2) {
        if (i == caseObjc - 1) {
            Rux_ResetResult(interp);
            RuxSetResultPieces(interp, {"extra case pattern with no body"});
            release();
            return RUX_ERROR;
        }
        const std::string_view pattern = StringOf(caseObjv[i]);
        bool simple = true;
        for (char c : pattern) {
            if (isspace(static_cast<unsigned char>(c)) || c == '\\') {
                simple = false;
                break;
            }
        }
        if (simple) {
            if (pattern == "default") {
                body = i + 1;
            }
            if (Rux_StringMatch(string, pattern.data())) {
                body = i + 1;
                break;
            }
            continue;
        }

        int patObjc;
        const char **patObjv;
        if (Rux_SplitList(interp, pattern.data(), &patObjc, &patObjv) != RUX_OK) {
            release();
            return RUX_ERROR;
        }
        bool matched = false;
        for (int j = 0; j < patObjc; j++) {
            if (Rux_StringMatch(string, patObjv[j])) {
                matched = true;
                break;
            }
        }
        Rux_Free(reinterpret_cast<char *>(patObjv));
        if (matched) {
            body = i + 1;
            break;
        }
    }

    int result = RUX_OK;
    if (body != -1) {
        Rux_Obj *armObj = caseObjv[body - 1];
        Rux_IncrRefCount(armObj);
        result = Rux_EvalObjEx(interp, caseObjv[body], 0);
        if (result == RUX_ERROR) {
            int length;
            const char *arm = Rux_GetStringFromObj(armObj, &length);
            AddErrorLine(interp, "\n    (\"%.*s\" arm line %d)",
                               RuxCutAtCharBoundary(arm, length, kPatternShown), arm,
                               Rux_GetErrorLine(interp));
        }
        Rux_DecrRefCount(armObj);
    }
    release();
    return result;
}

} // extern "C"
