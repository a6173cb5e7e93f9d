// package.cpp - the package database of an interpreter: versions, the rules
// that compare them and match them against requirements, the choice of the
// version to load, and the package command.
//
// Versions are compared in an internal form in which every separator is a
// component of its own ("." is 0, "a" is -2, "b" is -1), so 8.6a2 reads as
// 8 0 6 -2 2 and an unstable version sorts below the release it leads to.
// A script that loads a package or the unknown handler may change the table
// while it runs, so every record is looked up again after an evaluation and
// the strings of ifneeded entries are freed only once no one holds them.
#include "ruxInt.h"

#include <cstring>

namespace {

struct PkgAvail {
    char *version; // as registered
    char *script;
    PkgAvail *nextPtr;
};

struct Package {
    char *version;            // the provided version, or null
    PkgAvail *availPtr;       // the loadable versions, in registration order
    Rux_ClientData clientData; // the provider's, or the version being loaded
};

char *CopyString(const char *text, size_t length) {
    char *copy = Rux_Alloc(static_cast<unsigned>(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char *CopyString(const char *text) { return CopyString(text, strlen(text)); }

// A script that is running may replace or forget its own entry.
void FreeLater(char *text) { Rux_EventuallyFree(text, RUX_DYNAMIC); }

Package *FindPackage(Rux_Interp *interp, const char *name) {
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&RuxAsInterp(interp)->packageTable, name, &isNew);
    if (!isNew) {
        return static_cast<Package *>(Rux_GetHashValue(hPtr));
    }
    auto *pkgPtr = reinterpret_cast<Package *>(Rux_Alloc(sizeof(Package)));
    pkgPtr->version = nullptr;
    pkgPtr->availPtr = nullptr;
    pkgPtr->clientData = nullptr;
    Rux_SetHashValue(hPtr, pkgPtr);
    return pkgPtr;
}

Package *LookupPackage(Rux_Interp *interp, const char *name) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&RuxAsInterp(interp)->packageTable, name);
    return hPtr == nullptr ? nullptr : static_cast<Package *>(Rux_GetHashValue(hPtr));
}

void FreePackage(Package *pkgPtr) {
    if (pkgPtr->version != nullptr) {
        Rux_Free(pkgPtr->version);
    }
    while (pkgPtr->availPtr != nullptr) {
        PkgAvail *availPtr = pkgPtr->availPtr;
        pkgPtr->availPtr = availPtr->nextPtr;
        FreeLater(availPtr->version);
        FreeLater(availPtr->script);
        Rux_Free(reinterpret_cast<char *>(availPtr));
    }
    Rux_Free(reinterpret_cast<char *>(pkgPtr));
}

bool IsSeparator(char c) { return c == '.' || c == 'a' || c == 'b'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks a version and converts it into the internal form, which the caller
// frees when it asked for it.  Without an interpreter a bad version only
// fails, leaving no message.
int CheckVersionAndConvert(Rux_Interp *interp, const char *string, char **internalPtr,
                           int *stablePtr) {
    const size_t length = strlen(string);
    if (!IsDigit(string[0])) {
        goto error;
    }
    {
        char *internal = Rux_Alloc(static_cast<unsigned>(4 + 4 * length));
        char *q = internal;
        bool unstable = false;
        char prev = string[0];
        *q++ = string[0];
        for (const char *p = string + 1; *p != '\0'; p++) {
            const char c = *p;
            if (!IsDigit(c)) {
                if (!IsSeparator(c) || (unstable && c != '.') ||
                    (prev == '.' && IsSeparator(c)) || (c == '.' && IsSeparator(prev))) {
                    Rux_Free(internal);
                    goto error;
                }
            }
            switch (c) {
            case '.':
                memcpy(q, " 0 ", 3);
                q += 3;
                break;
            case 'a':
                memcpy(q, " -2 ", 4);
                q += 4;
                unstable = true;
                break;
            case 'b':
                memcpy(q, " -1 ", 4);
                q += 4;
                unstable = true;
                break;
            default:
                *q++ = c;
                break;
            }
            prev = c;
        }
        *q = '\0';
        if (IsSeparator(prev)) {
            Rux_Free(internal);
            goto error;
        }
        if (internalPtr != nullptr) {
            *internalPtr = internal;
        } else {
            Rux_Free(internal);
        }
        if (stablePtr != nullptr) {
            *stablePtr = unstable ? 0 : 1;
        }
        return RUX_OK;
    }

error:
    return RuxRaise(interp, {"expected version number but got \"", string, "\""},
                    {"RUX", "VALUE", "VERSION"});
}

// -1, 0 or 1; *isMajorPtr says whether the first component decided it.
// Components may have any number of digits: the longer one is the greater.
int CompareVersions(const char *v1, const char *v2, int *isMajorPtr) {
    bool first = true;
    int result = 0;
    for (;;) {
        while (*v1 == '0') {
            v1++;
        }
        while (*v2 == '0') {
            v2++;
        }
        bool negative = false;
        if (*v1 == '-' || *v2 == '-') {
            if (*v1 != '-') {
                result = 1;
                break;
            }
            if (*v2 != '-') {
                result = -1;
                break;
            }
            v1++;
            v2++;
            negative = true;
        }
        size_t n1 = 0;
        while (v1[n1] != ' ' && v1[n1] != '\0') {
            n1++;
        }
        size_t n2 = 0;
        while (v2[n2] != ' ' && v2[n2] != '\0') {
            n2++;
        }
        if (n1 != n2) {
            result = n1 < n2 ? -1 : 1;
        } else {
            const int cmp = memcmp(v1, v2, n1);
            result = cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
        }
        if (negative) {
            result = -result;
        }
        if (result != 0) {
            break;
        }
        v1 += n1;
        v2 += n2;
        if (*v1 == ' ') {
            v1++;
        }
        if (*v2 == ' ') {
            v2++;
        }
        if (*v1 == '\0' && *v2 == '\0') {
            break;
        }
        first = false;
    }
    if (isMajorPtr != nullptr) {
        *isMajorPtr = (result != 0 && first) ? 1 : 0;
    }
    return result;
}

int CheckRequirement(Rux_Interp *interp, const char *string) {
    const char *dash = strchr(string, '-');
    if (dash == nullptr) {
        return CheckVersionAndConvert(interp, string, nullptr, nullptr);
    }
    if (strchr(dash + 1, '-') != nullptr) {
        return RuxRaise(interp, {"expected versionMin-versionMax but got \"", string, "\""},
                        {"RUX", "VALUE", "VERSIONRANGE"});
    }
    char *min = CopyString(string, static_cast<size_t>(dash - string));
    int code = CheckVersionAndConvert(interp, min, nullptr, nullptr);
    Rux_Free(min);
    if (code == RUX_OK && dash[1] != '\0') {
        code = CheckVersionAndConvert(interp, dash + 1, nullptr, nullptr);
    }
    return code;
}

// The internal form of a version with "a0" appended: the lowest version
// that still counts as that version.
char *Floor(const char *version) {
    char *internal;
    if (CheckVersionAndConvert(nullptr, version, &internal, nullptr) != RUX_OK) {
        return nullptr;
    }
    const size_t length = strlen(internal);
    char *floor = Rux_Alloc(static_cast<unsigned>(length + 4));
    memcpy(floor, internal, length);
    memcpy(floor + length, " -2", 4);
    Rux_Free(internal);
    return floor;
}

// Whether a candidate in internal form meets a requirement that has been
// checked already.
bool RequirementSatisfied(const char *candidate, const char *requirement) {
    const char *dash = strchr(requirement, '-');
    if (dash == nullptr) {
        char *floor = Floor(requirement);
        if (floor == nullptr) {
            return false;
        }
        int isMajor;
        const int cmp = CompareVersions(candidate, floor, &isMajor);
        Rux_Free(floor);
        return cmp == 0 || (cmp > 0 && !isMajor);
    }
    char *min = CopyString(requirement, static_cast<size_t>(dash - requirement));
    bool satisfied = false;
    if (dash[1] == '\0') {
        char *floor = Floor(min);
        satisfied = floor != nullptr && CompareVersions(candidate, floor, nullptr) >= 0;
        Rux_Free(floor);
    } else {
        char *minInternal;
        char *maxInternal;
        if (CheckVersionAndConvert(nullptr, min, &minInternal, nullptr) == RUX_OK) {
            if (CheckVersionAndConvert(nullptr, dash + 1, &maxInternal, nullptr) == RUX_OK) {
                if (CompareVersions(minInternal, maxInternal, nullptr) == 0) {
                    satisfied = CompareVersions(candidate, minInternal, nullptr) == 0;
                } else {
                    char *minFloor = Floor(min);
                    char *maxFloor = Floor(dash + 1);
                    satisfied = CompareVersions(minFloor, candidate, nullptr) <= 0 &&
                                CompareVersions(candidate, maxFloor, nullptr) < 0;
                    Rux_Free(minFloor);
                    Rux_Free(maxFloor);
                }
                Rux_Free(maxInternal);
            }
            Rux_Free(minInternal);
        }
    }
    Rux_Free(min);
    return satisfied;
}

bool SomeRequirementSatisfied(const char *candidate, int reqc, Rux_Obj *const reqv[]) {
    if (reqc == 0) {
        return true;
    }
    for (int i = 0; i < reqc; i++) {
        if (RequirementSatisfied(candidate, Rux_GetString(reqv[i]))) {
            return true;
        }
    }
    return false;
}

void AddRequirementsToResult(Rux_Interp *interp, int reqc, Rux_Obj *const reqv[]) {
    if (reqc == 0) {
        return;
    }
    Rux_Obj *resultPtr = Rux_DuplicateObj(Rux_GetObjResult(interp));
    for (int i = 0; i < reqc; i++) {
        int length;
        const char *req = Rux_GetStringFromObj(reqv[i], &length);
        const int half = length / 2;
        if (length % 2 == 1 && req[half] == '-' && strncmp(req, req + half + 1, half) == 0) {
            Rux_AppendToObj(resultPtr, " exactly ", -1);
            Rux_AppendToObj(resultPtr, req, half);
        } else {
            Rux_AppendToObj(resultPtr, " ", -1);
            Rux_AppendToObj(resultPtr, req, length);
        }
    }
    Rux_SetObjResult(interp, resultPtr);
}

// Picks the ifneeded entry to load: the greatest that meets the
// requirements, or under the stable preference the best stable one.
PkgAvail *SelectAvail(Rux_Interp *interp, Package *pkgPtr, int reqc, Rux_Obj *const reqv[]) {
    PkgAvail *bestPtr = nullptr;
    PkgAvail *bestStablePtr = nullptr;
    char *bestInternal = nullptr;
    for (PkgAvail *availPtr = pkgPtr->availPtr; availPtr != nullptr;
         availPtr = availPtr->nextPtr) {
        char *internal;
        int stable;
        if (CheckVersionAndConvert(nullptr, availPtr->version, &internal, &stable) != RUX_OK) {
            continue;
        }
        if ((bestPtr != nullptr && CompareVersions(internal, bestInternal, nullptr) <= 0) ||
            !SomeRequirementSatisfied(internal, reqc, reqv)) {
            Rux_Free(internal);
            continue;
        }
        if (bestInternal != nullptr) {
            Rux_Free(bestInternal);
        }
        bestInternal = internal;
        bestPtr = availPtr;
        if (stable) {
            bestStablePtr = availPtr;
        }
    }
    if (bestInternal != nullptr) {
        Rux_Free(bestInternal);
    }
    if (RuxAsInterp(interp)->packagePreference == 1 && bestStablePtr != nullptr) {
        return bestStablePtr;
    }
    return bestPtr;
}

// Runs the loading script of the chosen entry; the package then has to be
// provided at exactly that version.
int LoadChosen(Rux_Interp *interp, const char *name, PkgAvail *availPtr) {
    char *version = availPtr->version;
    char *script = availPtr->script;
    FindPackage(interp, name)->clientData = version;
    Rux_Preserve(script);
    Rux_Preserve(version);
    int code = Rux_EvalEx(interp, script, -1, RUX_EVAL_GLOBAL);
    Rux_Release(script);
    Package *pkgPtr = FindPackage(interp, name);
    if (code == RUX_OK) {
        Rux_ResetResult(interp);
        if (pkgPtr->version == nullptr) {
            code = RuxRaise(interp,
                            {"attempt to provide package ", name, " ", version,
                             " failed: no version of package ", name, " provided"},
                            {"RUX", "PACKAGE", "UNPROVIDED"});
        } else {
            char *providedInternal;
            char *chosenInternal;
            code = CheckVersionAndConvert(interp, pkgPtr->version, &providedInternal, nullptr);
            if (code == RUX_OK) {
                code = CheckVersionAndConvert(interp, version, &chosenInternal, nullptr);
                if (code == RUX_OK) {
                    if (CompareVersions(chosenInternal, providedInternal, nullptr) != 0) {
                        code = RuxRaise(interp,
                                        {"attempt to provide package ", name, " ", version,
                                         " failed: package ", name, " ", pkgPtr->version,
                                         " provided instead"},
                                        {"RUX", "PACKAGE", "WRONGPROVIDE"});
                    }
                    Rux_Free(chosenInternal);
                }
                Rux_Free(providedInternal);
            }
        }
    } else if (code != RUX_ERROR) {
        code = RuxRaise(interp,
                        {"attempt to provide package ", name, " ", version,
                         " failed: bad return code: ", RuxDecimal(code)},
                        {"RUX", "PACKAGE", "BADRESULT"});
    }
    if (code != RUX_OK) {
        Rux_AppendObjToErrorInfo(
            interp, Rux_ObjPrintf("\n    (\"package ifneeded %s %s\" script)", name, version));
        if (pkgPtr->version != nullptr) {
            Rux_Free(pkgPtr->version);
            pkgPtr->version = nullptr;
        }
        pkgPtr->clientData = nullptr;
    }
    Rux_Release(version);
    return code;
}

int RunUnknownHandler(Rux_Interp *interp, const char *name, int reqc, Rux_Obj *const reqv[]) {
    Rux_DString command;
    Rux_DStringInit(&command);
    Rux_DStringAppend(&command, RuxAsInterp(interp)->packageUnknownScript, -1);
    Rux_DStringAppendElement(&command, name);
    if (reqc == 0) {
        Rux_DStringAppend(&command, " 0-", -1);
    }
    for (int i = 0; i < reqc; i++) {
        Rux_DStringAppend(&command, " ", 1);
        Rux_DStringAppend(&command, Rux_GetString(reqv[i]), -1);
    }
    int code = Rux_EvalEx(interp, Rux_DStringValue(&command), Rux_DStringLength(&command),
                          RUX_EVAL_GLOBAL);
    Rux_DStringFree(&command);
    if (code != RUX_OK && code != RUX_ERROR) {
        code = RuxRaise(interp, {"bad return code: ", RuxDecimal(code)},
                        {"RUX", "PACKAGE", "BADRESULT"});
    }
    if (code == RUX_ERROR) {
        Rux_AddErrorInfo(interp, "\n    (\"package unknown\" script)");
        return RUX_ERROR;
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

const char *PkgRequireCore(Rux_Interp *interp, const char *name, int reqc,
                           Rux_Obj *const reqv[], Rux_ClientData *clientDataPtr) {
    for (int i = 0; i < reqc; i++) {
        if (CheckRequirement(interp, Rux_GetString(reqv[i])) != RUX_OK) {
            return nullptr;
        }
    }
    for (int pass = 1; pass <= 2; pass++) {
        Package *pkgPtr = FindPackage(interp, name);
        if (pkgPtr->version != nullptr) {
            break;
        }
        if (pkgPtr->clientData != nullptr) {
            RuxRaise(interp,
                     {"circular package dependency: attempt to provide ", name, " ",
                      static_cast<char *>(pkgPtr->clientData), " requires ", name},
                     {"RUX", "PACKAGE", "CIRCULARITY"});
            AddRequirementsToResult(interp, reqc, reqv);
            return nullptr;
        }
        PkgAvail *chosenPtr = SelectAvail(interp, pkgPtr, reqc, reqv);
        if (chosenPtr != nullptr) {
            if (LoadChosen(interp, name, chosenPtr) != RUX_OK) {
                return nullptr;
            }
            break;
        }
        if (pass == 1 && RuxAsInterp(interp)->packageUnknownScript != nullptr &&
            RunUnknownHandler(interp, name, reqc, reqv) != RUX_OK) {
            return nullptr;
        }
    }

    Package *pkgPtr = FindPackage(interp, name);
    if (pkgPtr->version == nullptr) {
        RuxRaise(interp, {"can't find package ", name}, {"RUX", "PACKAGE", "UNFOUND"});
        AddRequirementsToResult(interp, reqc, reqv);
        return nullptr;
    }
    if (reqc != 0) {
        // A version provided from C is stored unchecked; one that does not
        // parse meets no requirement.
        char *internal;
        bool satisfied = false;
        if (CheckVersionAndConvert(nullptr, pkgPtr->version, &internal, nullptr) == RUX_OK) {
            satisfied = SomeRequirementSatisfied(internal, reqc, reqv);
            Rux_Free(internal);
        }
        if (!satisfied) {
            RuxRaise(interp,
                     {"version conflict for package \"", name, "\": have ", pkgPtr->version,
                      ", need"},
                     {"RUX", "PACKAGE", "VERSIONCONFLICT"});
            AddRequirementsToResult(interp, reqc, reqv);
            return nullptr;
        }
    }
    if (clientDataPtr != nullptr) {
        *clientDataPtr = pkgPtr->clientData;
    }
    return pkgPtr->version;
}

void SetPresentError(Rux_Interp *interp, const char *name, const char *version) {
    if (version != nullptr) {
        RuxRaise(interp, {"package ", name, " ", version, " is not present"},
                 {"RUX", "LOOKUP", "PACKAGE", name});
    } else {
        RuxRaise(interp, {"package ", name, " is not present"}, {"RUX", "LOOKUP", "PACKAGE", name});
    }
}

// "require" and "present" of a package that is provided: the words after the
// subcommand are ?-exact? package ?requirement ...?.
int RequireWords(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (strcmp(Rux_GetString(objv[2]), "-exact") == 0) {
        if (objc != 5) {
            Rux_WrongNumArgs(interp, 2, objv, "?-exact? package ?requirement ...?");
            return RUX_ERROR;
        }
        const char *version = Rux_GetString(objv[4]);
        if (CheckVersionAndConvert(interp, version, nullptr, nullptr) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *reqPtr = Rux_ObjPrintf("%s-%s", version, version);
        Rux_IncrRefCount(reqPtr);
        const int code = Rux_PkgRequireProc(interp, Rux_GetString(objv[3]), 1, &reqPtr, nullptr);
        Rux_DecrRefCount(reqPtr);
        return code;
    }
    for (int i = 3; i < objc; i++) {
        if (CheckRequirement(interp, Rux_GetString(objv[i])) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return Rux_PkgRequireProc(interp, Rux_GetString(objv[2]), objc - 3, objv + 3, nullptr);
}

int PresentWords(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    const bool exact = strcmp(Rux_GetString(objv[2]), "-exact") == 0;
    if (exact && objc != 5) {
        Rux_WrongNumArgs(interp, 2, objv, "?-exact? package ?requirement ...?");
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[exact ? 3 : 2]);
    Package *pkgPtr = LookupPackage(interp, name);
    if (pkgPtr != nullptr && pkgPtr->version != nullptr) {
        return RequireWords(interp, objc, objv);
    }
    const char *version = nullptr;
    if (exact) {
        version = Rux_GetString(objv[4]);
        if (CheckVersionAndConvert(interp, version, nullptr, nullptr) != RUX_OK) {
            return RUX_ERROR;
        }
    } else {
        for (int i = 3; i < objc; i++) {
            if (CheckRequirement(interp, Rux_GetString(objv[i])) != RUX_OK) {
                return RUX_ERROR;
            }
        }
        if (objc > 3 && strchr(Rux_GetString(objv[3]), '-') == nullptr) {
            version = Rux_GetString(objv[3]);
        }
    }
    SetPresentError(interp, name, version);
    return RUX_ERROR;
}

int ForgetPackages(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_HashTable *tablePtr = &RuxAsInterp(interp)->packageTable;
    for (int i = 2; i < objc; i++) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, Rux_GetString(objv[i]));
        if (hPtr == nullptr) {
            continue;
        }
        auto *pkgPtr = static_cast<Package *>(Rux_GetHashValue(hPtr));
        Rux_DeleteHashEntry(hPtr);
        FreePackage(pkgPtr);
    }
    return RUX_OK;
}

int IfNeeded(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4 && objc != 5) {
        Rux_WrongNumArgs(interp, 2, objv, "package version ?script?");
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[2]);
    const char *version = Rux_GetString(objv[3]);
    char *internal;
    if (CheckVersionAndConvert(interp, version, &internal, nullptr) != RUX_OK) {
        return RUX_ERROR;
    }
    Package *pkgPtr = objc == 5 ? FindPackage(interp, name) : LookupPackage(interp, name);
    PkgAvail *foundPtr = nullptr;
    PkgAvail **tailPtr = pkgPtr != nullptr ? &pkgPtr->availPtr : nullptr;
    if (pkgPtr != nullptr) {
        for (PkgAvail *availPtr = pkgPtr->availPtr; availPtr != nullptr;
             availPtr = availPtr->nextPtr) {
            char *otherInternal;
            if (CheckVersionAndConvert(nullptr, availPtr->version, &otherInternal, nullptr) ==
                RUX_OK) {
                const int cmp = CompareVersions(internal, otherInternal, nullptr);
                Rux_Free(otherInternal);
                if (cmp == 0) {
                    foundPtr = availPtr;
                    break;
                }
            }
            tailPtr = &availPtr->nextPtr;
        }
    }
    Rux_Free(internal);
    if (objc == 4) {
        if (foundPtr != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj(foundPtr->script, -1));
        }
        return RUX_OK;
    }
    int length;
    const char *script = Rux_GetStringFromObj(objv[4], &length);
    if (foundPtr != nullptr) {
        FreeLater(foundPtr->script);
        foundPtr->script = CopyString(script, static_cast<size_t>(length));
        return RUX_OK;
    }
    auto *availPtr = reinterpret_cast<PkgAvail *>(Rux_Alloc(sizeof(PkgAvail)));
    availPtr->version = CopyString(version);
    availPtr->script = CopyString(script, static_cast<size_t>(length));
    availPtr->nextPtr = nullptr;
    *tailPtr = availPtr;
    return RUX_OK;
}

int Names(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 2, objv, nullptr);
        return RUX_ERROR;
    }
    Rux_HashTable *tablePtr = &RuxAsInterp(interp)->packageTable;
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *pkgPtr = static_cast<Package *>(Rux_GetHashValue(hPtr));
        if (pkgPtr->version != nullptr || pkgPtr->availPtr != nullptr) {
            Rux_ListObjAppendElement(
                nullptr, listPtr,
                Rux_NewStringObj(static_cast<const char *>(Rux_GetHashKey(tablePtr, hPtr)), -1));
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int Prefer(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const preferences[] = {"latest", "stable", nullptr};
    if (objc > 3) {
        Rux_WrongNumArgs(interp, 2, objv, "?latest|stable?");
        return RUX_ERROR;
    }
    Interp *iPtr = RuxAsInterp(interp);
    if (objc == 3) {
        int newPreference;
        if (Rux_GetIndexFromObj(interp, objv[2], preferences, "preference", 0, &newPreference) !=
            RUX_OK) {
            return RUX_ERROR;
        }
        if (newPreference < iPtr->packagePreference) {
            iPtr->packagePreference = newPreference;
        }
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(preferences[iPtr->packagePreference], -1));
    return RUX_OK;
}

int Provide(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3 && objc != 4) {
        Rux_WrongNumArgs(interp, 2, objv, "package ?version?");
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[2]);
    if (objc == 3) {
        Package *pkgPtr = LookupPackage(interp, name);
        if (pkgPtr != nullptr && pkgPtr->version != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj(pkgPtr->version, -1));
        }
        return RUX_OK;
    }
    const char *version = Rux_GetString(objv[3]);
    if (CheckVersionAndConvert(interp, version, nullptr, nullptr) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_PkgProvide(interp, name, version);
}

int Unknown(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Interp *iPtr = RuxAsInterp(interp);
    if (objc == 2) {
        if (iPtr->packageUnknownScript != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj(iPtr->packageUnknownScript, -1));
        }
        return RUX_OK;
    }
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 2, objv, "?command?");
        return RUX_ERROR;
    }
    if (iPtr->packageUnknownScript != nullptr) {
        Rux_Free(iPtr->packageUnknownScript);
        iPtr->packageUnknownScript = nullptr;
    }
    int length;
    const char *command = Rux_GetStringFromObj(objv[2], &length);
    if (length != 0) {
        iPtr->packageUnknownScript = CopyString(command, static_cast<size_t>(length));
    }
    return RUX_OK;
}

int VCompare(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        Rux_WrongNumArgs(interp, 2, objv, "version1 version2");
        return RUX_ERROR;
    }
    char *first;
    if (CheckVersionAndConvert(interp, Rux_GetString(objv[2]), &first, nullptr) != RUX_OK) {
        return RUX_ERROR;
    }
    char *second;
    if (CheckVersionAndConvert(interp, Rux_GetString(objv[3]), &second, nullptr) != RUX_OK) {
        Rux_Free(first);
        return RUX_ERROR;
    }
    const int result = CompareVersions(first, second, nullptr);
    Rux_Free(first);
    Rux_Free(second);
    Rux_SetObjResult(interp, Rux_NewIntObj(result));
    return RUX_OK;
}

int Versions(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 2, objv, "package");
        return RUX_ERROR;
    }
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Package *pkgPtr = LookupPackage(interp, Rux_GetString(objv[2]));
    if (pkgPtr != nullptr) {
        for (PkgAvail *availPtr = pkgPtr->availPtr; availPtr != nullptr;
             availPtr = availPtr->nextPtr) {
            Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(availPtr->version, -1));
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

int VSatisfies(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 4) {
        Rux_WrongNumArgs(interp, 2, objv, "version ?requirement ...?");
        return RUX_ERROR;
    }
    char *internal;
    if (CheckVersionAndConvert(interp, Rux_GetString(objv[2]), &internal, nullptr) != RUX_OK) {
        return RUX_ERROR;
    }
    for (int i = 3; i < objc; i++) {
        if (CheckRequirement(interp, Rux_GetString(objv[i])) != RUX_OK) {
            Rux_Free(internal);
            return RUX_ERROR;
        }
    }
    const bool satisfied = SomeRequirementSatisfied(internal, objc - 3, objv + 3);
    Rux_Free(internal);
    Rux_SetObjResult(interp, Rux_NewIntObj(satisfied ? 1 : 0));
    return RUX_OK;
}

} // namespace

extern "C" {

int Rux_PkgProvideEx(Rux_Interp *interp, const char *name, const char *version,
                     Rux_ClientData clientData) {
    Package *pkgPtr = FindPackage(interp, name);
    if (pkgPtr->version == nullptr) {
        pkgPtr->version = CopyString(version);
        pkgPtr->clientData = clientData;
        return RUX_OK;
    }
    char *oldInternal;
    if (CheckVersionAndConvert(interp, pkgPtr->version, &oldInternal, nullptr) != RUX_OK) {
        return RUX_ERROR;
    }
    char *newInternal;
    if (CheckVersionAndConvert(interp, version, &newInternal, nullptr) != RUX_OK) {
        Rux_Free(oldInternal);
        return RUX_ERROR;
    }
    const int cmp = CompareVersions(oldInternal, newInternal, nullptr);
    Rux_Free(oldInternal);
    Rux_Free(newInternal);
    if (cmp != 0) {
        return RuxRaise(interp,
                        {"conflicting versions provided for package \"", name, "\": ",
                         pkgPtr->version, ", then ", version},
                        {"RUX", "PACKAGE", "VERSIONCONFLICT"});
    }
    if (clientData != nullptr) {
        pkgPtr->clientData = clientData;
    }
    return RUX_OK;
}

int Rux_PkgProvide(Rux_Interp *interp, const char *name, const char *version) {
    return Rux_PkgProvideEx(interp, name, version, nullptr);
}

const char *Rux_PkgRequireEx(Rux_Interp *interp, const char *name, const char *version,
                             int exact, void *clientDataPtr) {
    // An extension linked statically into a program that never set the
    // library up finds the shared empty string unset.
    if (ruxEmptyStringRep == nullptr) {
        ruxEmptyStringRep = &ruxEmptyString;
        RuxRaise(interp,
                 {"Cannot load package \"", name,
                  "\" in standalone executable: This package is not compiled with stub support"},
                 {"RUX", "PACKAGE", "UNSTUBBED"});
        return nullptr;
    }
    auto *outPtr = static_cast<Rux_ClientData *>(clientDataPtr);
    if (version == nullptr) {
        return PkgRequireCore(interp, name, 0, nullptr, outPtr);
    }
    Rux_Obj *reqPtr;
    if (exact) {
        if (CheckVersionAndConvert(interp, version, nullptr, nullptr) != RUX_OK) {
            return nullptr;
        }
        reqPtr = Rux_ObjPrintf("%s-%s", version, version);
    } else {
        reqPtr = Rux_NewStringObj(version, -1);
    }
    Rux_IncrRefCount(reqPtr);
    const char *result = PkgRequireCore(interp, name, 1, &reqPtr, outPtr);
    Rux_DecrRefCount(reqPtr);
    return result;
}

const char *Rux_PkgRequire(Rux_Interp *interp, const char *name, const char *version,
                           int exact) {
    return Rux_PkgRequireEx(interp, name, version, exact, nullptr);
}

int Rux_PkgRequireProc(Rux_Interp *interp, const char *name, int reqc, Rux_Obj *const reqv[],
                       void *clientDataPtr) {
    const char *version =
        PkgRequireCore(interp, name, reqc, reqv, static_cast<Rux_ClientData *>(clientDataPtr));
    if (version == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(version, -1));
    return RUX_OK;
}

const char *Rux_PkgPresentEx(Rux_Interp *interp, const char *name, const char *version,
                             int exact, void *clientDataPtr) {
    Package *pkgPtr = LookupPackage(interp, name);
    if (pkgPtr != nullptr && pkgPtr->version != nullptr) {
        const char *result = Rux_PkgRequireEx(interp, name, version, exact, clientDataPtr);
        if (result == nullptr) {
            Rux_SetErrorCode(interp, "RUX", "LOOKUP", "PACKAGE", name,
                             static_cast<char *>(nullptr));
        }
        return result;
    }
    SetPresentError(interp, name, version);
    return nullptr;
}

const char *Rux_PkgPresent(Rux_Interp *interp, const char *name, const char *version,
                           int exact) {
    return Rux_PkgPresentEx(interp, name, version, exact, nullptr);
}

const char *Rux_PkgInitStubsCheck(Rux_Interp *interp, const char *version, int exact) {
    const char *actual = Rux_PkgPresent(interp, "Rux", version, 0);
    if (exact && actual != nullptr) {
        int count = 0;
        for (const char *p = version; *p != '\0'; p++) {
            if (!IsDigit(*p)) {
                count++;
            }
        }
        if (count == 1) {
            if (strncmp(version, actual, strlen(version)) != 0) {
                Rux_PkgPresent(interp, "Rux", version, 1);
                return nullptr;
            }
        } else {
            return Rux_PkgPresent(interp, "Rux", version, 1);
        }
    }
    return actual;
}

int Rux_PackageObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const pkgOptions[] = {"forget",   "ifneeded", "names",    "prefer",
                                             "present",  "provide",  "require",  "unknown",
                                             "vcompare", "versions", "vsatisfies", nullptr};
    enum {
        PKG_FORGET, PKG_IFNEEDED, PKG_NAMES, PKG_PREFER, PKG_PRESENT, PKG_PROVIDE,
        PKG_REQUIRE, PKG_UNKNOWN, PKG_VCOMPARE, PKG_VERSIONS, PKG_VSATISFIES
    };
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
        return RUX_ERROR;
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], pkgOptions, "option", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    switch (index) {
    case PKG_FORGET:
        return ForgetPackages(interp, objc, objv);
    case PKG_IFNEEDED:
        return IfNeeded(interp, objc, objv);
    case PKG_NAMES:
        return Names(interp, objc, objv);
    case PKG_PREFER:
        return Prefer(interp, objc, objv);
    case PKG_PRESENT:
    case PKG_REQUIRE:
        if (objc < 3) {
            Rux_WrongNumArgs(interp, 2, objv, "?-exact? package ?requirement ...?");
            return RUX_ERROR;
        }
        return index == PKG_PRESENT ? PresentWords(interp, objc, objv)
                                    : RequireWords(interp, objc, objv);
    case PKG_PROVIDE:
        return Provide(interp, objc, objv);
    case PKG_UNKNOWN:
        return Unknown(interp, objc, objv);
    case PKG_VCOMPARE:
        return VCompare(interp, objc, objv);
    case PKG_VERSIONS:
        return Versions(interp, objc, objv);
    case PKG_VSATISFIES:
        return VSatisfies(interp, objc, objv);
    default:
        Rux_Panic("Rux_PackageObjCmd: bad option index to pkgOptions");
    }
    return RUX_ERROR;
}

} // extern "C"

void RuxFreePackageInfo(Rux_Interp *interp) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&iPtr->packageTable, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        FreePackage(static_cast<Package *>(Rux_GetHashValue(hPtr)));
    }
    Rux_DeleteHashTable(&iPtr->packageTable);
    if (iPtr->packageUnknownScript != nullptr) {
        Rux_Free(iPtr->packageUnknownScript);
        iPtr->packageUnknownScript = nullptr;
    }
}
