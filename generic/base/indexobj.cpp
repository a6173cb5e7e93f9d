// indexobj.cpp - subcommand and option words looked up in static name tables,
// and the helpers commands share for reporting and parsing their arguments.
//
// A word that has been matched keeps the table, the row stride and the row in
// its internal form (the "index" type), so a literal subcommand word in a
// procedure body is looked up once and then costs a pointer comparison.
#include "base/baseInt.h"

#include <cstdint>
#include <cstdio>

namespace {

// ------------------------------------------------------------ the index type

struct IndexCache {
    const void *tablePtr; // the table the word was matched against
    int offset;           // the table's row stride in bytes
    int index;            // the matched row
};

void FreeIndex(Rux_Obj *objPtr);
void DupIndex(Rux_Obj *srcPtr, Rux_Obj *dupPtr);
void UpdateStringOfIndex(Rux_Obj *objPtr);
int SetIndexFromAny(Rux_Interp *interp, Rux_Obj *objPtr);

// Not registered by name: only a lookup knows which table a word belongs to.
const Rux_ObjType indexType = {"index", FreeIndex, DupIndex, UpdateStringOfIndex,
                               SetIndexFromAny};

inline IndexCache *CacheOf(Rux_Obj *objPtr) {
    return static_cast<IndexCache *>(objPtr->internalRep.twoPtrValue.ptr1);
}

// Every table row starts with a pointer to its name; a null name ends it.
inline const char *RowName(const void *tablePtr, int offset, int row) {
    const char *rowPtr = static_cast<const char *>(tablePtr) + static_cast<ptrdiff_t>(offset) * row;
    return *reinterpret_cast<const char *const *>(rowPtr);
}

inline const char *CachedName(Rux_Obj *objPtr) {
    const IndexCache *cache = CacheOf(objPtr);
    return RowName(cache->tablePtr, cache->offset, cache->index);
}

void FreeIndex(Rux_Obj *objPtr) {
    Rux_Free(reinterpret_cast<char *>(CacheOf(objPtr)));
    objPtr->typePtr = nullptr;
}

void DupIndex(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    IndexCache *copy = reinterpret_cast<IndexCache *>(Rux_Alloc(sizeof(IndexCache)));
    *copy = *CacheOf(srcPtr);
    dupPtr->internalRep.twoPtrValue.ptr1 = copy;
    dupPtr->typePtr = &indexType;
}

// An abbreviated word regains its full name when its text is regenerated.
void UpdateStringOfIndex(Rux_Obj *objPtr) {
    const char *name = CachedName(objPtr);
    size_t length = strlen(name);
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
    memcpy(objPtr->bytes, name, length + 1);
    objPtr->length = static_cast<int>(length);
}

int SetIndexFromAny(Rux_Interp *interp, Rux_Obj *) {
    if (interp != nullptr) {
        Rux_SetObjResult(interp, Rux_NewStringObj(
            "can't convert value to index except via Rux_GetIndexFromObj API", -1));
    }
    return RUX_ERROR;
}

// A cached match answers only for the same table and stride.  An exact lookup
// must not accept a word that was cached as an abbreviation, so it also needs
// the word's text to be the full name.
inline bool CacheAnswers(Rux_Obj *objPtr, const void *tablePtr, int offset, int flags,
                         int *indexPtr) {
    if (objPtr->typePtr != &indexType) {
        return false;
    }
    const IndexCache *cache = CacheOf(objPtr);
    if (cache->tablePtr != tablePtr || cache->offset != offset) {
        return false;
    }
    if ((flags & RUX_EXACT) && strcmp(Rux_GetString(objPtr), CachedName(objPtr)) != 0) {
        return false;
    }
    *indexPtr = cache->index;
    return true;
}

// --------------------------------------------------------------- messages

// A Rux_DString freed when the scope ends.
class DStringGuard {
  public:
    DStringGuard() { Rux_DStringInit(&ds_); }
    ~DStringGuard() { Rux_DStringFree(&ds_); }
    DStringGuard(const DStringGuard &) = delete;
    DStringGuard &operator=(const DStringGuard &) = delete;

    DStringGuard &operator<<(const char *text) {
        Rux_DStringAppend(&ds_, text, -1);
        return *this;
    }
    DStringGuard &Append(const char *bytes, int length) {
        Rux_DStringAppend(&ds_, bytes, length);
        return *this;
    }
    Rux_DString *get() { return &ds_; }
    int length() const { return ds_.length; }
    Rux_Obj *NewObj() const { return Rux_NewStringObj(ds_.string, ds_.length); }

  private:
    Rux_DString ds_;
};

// The choices of a failed lookup: rows with empty names are no choices, so
// they are left out wherever they stand.
void AppendChoices(DStringGuard &message, const void *tablePtr, int offset) {
    int first = -1;
    int last = -1;
    for (int row = 0; RowName(tablePtr, offset, row) != nullptr; row++) {
        if (*RowName(tablePtr, offset, row) != '\0') {
            if (first < 0) {
                first = row;
            }
            last = row;
        }
    }
    if (first < 0) {
        message << "\": no valid options";
        return;
    }
    message << "\": must be " << RowName(tablePtr, offset, first);
    int written = 0;
    for (int row = first + 1; row < last; row++) {
        const char *name = RowName(tablePtr, offset, row);
        if (*name != '\0') {
            message << ", " << name;
            written++;
        }
    }
    if (last != first) {
        message << (written > 0 ? ", or " : " or ") << RowName(tablePtr, offset, last);
    }
}

// ------------------------------------------------------ argument tables

void SetResult(Rux_Interp *interp, DStringGuard &message) {
    if (interp != nullptr) {
        Rux_SetObjResult(interp, message.NewObj());
    }
}

// The usage text of an option table, put in the result by a help row.
void PrintUsage(Rux_Interp *interp, const Rux_ArgvInfo *argTable) {
    size_t width = 4;
    for (const Rux_ArgvInfo *infoPtr = argTable; infoPtr->type != RUX_ARGV_END; infoPtr++) {
        if (infoPtr->optionName != nullptr && strlen(infoPtr->optionName) > width) {
            width = strlen(infoPtr->optionName);
        }
    }
    DStringGuard usage;
    usage << "Command-specific options:";
    char number[64];
    for (const Rux_ArgvInfo *infoPtr = argTable; infoPtr->type != RUX_ARGV_END; infoPtr++) {
        const char *help = infoPtr->helpText != nullptr ? infoPtr->helpText : "";
        if (infoPtr->type == RUX_ARGV_HELP && infoPtr->optionName == nullptr) {
            usage << "\n" << help;
            continue;
        }
        const char *name = infoPtr->optionName != nullptr ? infoPtr->optionName : "";
        usage << "\n " << name << ":";
        for (size_t pad = strlen(name); pad < width + 1; pad++) {
            usage.Append(" ", 1);
        }
        usage << help;
        if (infoPtr->dstPtr == nullptr) {
            continue;
        }
        switch (infoPtr->type) {
        case RUX_ARGV_INT:
            snprintf(number, sizeof(number), "\n\t\tDefault value: %d",
                     *static_cast<const int *>(infoPtr->dstPtr));
            usage << number;
            break;
        case RUX_ARGV_FLOAT:
            snprintf(number, sizeof(number), "\n\t\tDefault value: %g",
                     *static_cast<const double *>(infoPtr->dstPtr));
            usage << number;
            break;
        case RUX_ARGV_STRING: {
            const char *current = *static_cast<const char *const *>(infoPtr->dstPtr);
            if (current != nullptr) {
                usage << "\n\t\tDefault value: \"" << current << "\"";
            }
            break;
        }
        default:
            break;
        }
    }
    SetResult(interp, usage);
}

// Whether a table name begins with the first length bytes of a key. A key may
// hold a NUL, where strncmp would stop and report a match with a shorter name,
// and the caller would then read past that name's end.
bool NameStartsWith(const char *name, const char *key, int length) {
    size_t count = static_cast<size_t>(length);
    return strnlen(name, count) == count && memcmp(name, key, count) == 0;
}

// Finds the row an argument names: its exact option name, or the one name
// it abbreviates.  A row is only considered when the second characters agree,
// which rejects almost every row without a string comparison.
enum class Match { Found, None, Ambiguous };

Match FindOption(const Rux_ArgvInfo *argTable, const char *arg, int length,
                 const Rux_ArgvInfo **rowPtr) {
    char second = length > 0 ? arg[1] : '\0';
    const Rux_ArgvInfo *abbreviated = nullptr;
    int numAbbrev = 0;
    for (const Rux_ArgvInfo *infoPtr = argTable; infoPtr->type != RUX_ARGV_END; infoPtr++) {
        const char *name = infoPtr->optionName;
        if (name == nullptr) {
            continue;
        }
        char nameSecond = name[0] != '\0' ? name[1] : '\0';
        if (nameSecond != second || !NameStartsWith(name, arg, length)) {
            continue;
        }
        if (name[length] == '\0') {
            *rowPtr = infoPtr;
            return Match::Found;
        }
        abbreviated = infoPtr;
        numAbbrev++;
    }
    if (numAbbrev == 1) {
        *rowPtr = abbreviated;
        return Match::Found;
    }
    return numAbbrev == 0 ? Match::None : Match::Ambiguous;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- lookups

int Rux_GetIndexFromObj(Rux_Interp *interp, Rux_Obj *objPtr, const char *const *tablePtr,
                        const char *msg, int flags, int *indexPtr) {
    if (CacheAnswers(objPtr, tablePtr, static_cast<int>(sizeof(char *)), flags, indexPtr)) {
        return RUX_OK;
    }
    return Rux_GetIndexFromObjStruct(interp, objPtr, tablePtr, static_cast<int>(sizeof(char *)),
                                     msg, flags, indexPtr);
}

int Rux_GetIndexFromObjStruct(Rux_Interp *interp, Rux_Obj *objPtr, const void *tablePtr,
                              int offset, const char *msg, int flags, int *indexPtr) {
    if (CacheAnswers(objPtr, tablePtr, offset, flags, indexPtr)) {
        return RUX_OK;
    }

    // No name is too long to be text; the error says why this one has none.
    if (RuxCheckRead(interp, objPtr, RuxRead::Text) != RUX_OK) {
        return RUX_ERROR;
    }
    int length;
    const char *key = Rux_GetStringFromObj(objPtr, &length);
    int index = -1;
    int numAbbrev = 0;
    bool exact = false;
    for (int row = 0;; row++) {
        const char *name = RowName(tablePtr, offset, row);
        if (name == nullptr) {
            break;
        }
        if (!NameStartsWith(name, key, length)) {
            continue;
        }
        index = row;
        if (name[length] == '\0') {
            exact = true;
            break;
        }
        numAbbrev++;
    }

    if (!exact && ((flags & RUX_EXACT) || length == 0 || numAbbrev != 1)) {
        if (interp != nullptr) {
            if (msg == nullptr) {
                msg = "";
            }
            DStringGuard message;
            message << ((numAbbrev > 1 && !(flags & RUX_EXACT)) ? "ambiguous " : "bad ");
            message << msg << " \"";
            message.Append(key, length);
            AppendChoices(message, tablePtr, offset);
            // The word may be the result itself, so its text is used up
            // before the result is replaced.
            Rux_SetErrorCode(interp, "RUX", "LOOKUP", "INDEX", msg, key, nullptr);
            Rux_SetObjResult(interp, message.NewObj());
        }
        return RUX_ERROR;
    }

    IndexCache *cache;
    if (objPtr->typePtr == &indexType) {
        cache = CacheOf(objPtr);
    } else {
        RuxFreeIntRep(objPtr);
        cache = reinterpret_cast<IndexCache *>(Rux_Alloc(sizeof(IndexCache)));
        objPtr->internalRep.twoPtrValue.ptr1 = cache;
        objPtr->typePtr = &indexType;
    }
    cache->tablePtr = tablePtr;
    cache->offset = offset;
    cache->index = index;
    *indexPtr = index;
    return RUX_OK;
}

int GetIndexFromObjList(Rux_Interp *interp, Rux_Obj *objPtr, Rux_Obj *tableObjPtr,
                        const char *msg, int flags, int *indexPtr) {
    int objc;
    Rux_Obj **objv;
    if (Rux_ListObjGetElements(interp, tableObjPtr, &objc, &objv) != RUX_OK) {
        return RUX_ERROR;
    }
    for (int i = 0; i < objc; i++) {
        if (objv[i] == objPtr) {
            *indexPtr = i;
            return RUX_OK;
        }
    }

    const char **names =
        reinterpret_cast<const char **>(Rux_Alloc(static_cast<unsigned>(objc + 1) * sizeof(char *)));
    for (int i = 0; i < objc; i++) {
        names[i] = Rux_GetString(objv[i]);
    }
    names[objc] = nullptr;
    int result = Rux_GetIndexFromObjStruct(interp, objPtr, names, static_cast<int>(sizeof(char *)),
                                           msg, flags, indexPtr);
    // A cache stored by the lookup would point into the array freed below.
    RuxFreeIntRep(objPtr);
    Rux_Free(reinterpret_cast<char *>(names));
    return result;
}

// ---------------------------------------------------------- usage messages

const char *RuxGetIndexName(Rux_Obj *objPtr) {
    return objPtr->typePtr == &indexType ? CachedName(objPtr) : nullptr;
}

// ------------------------------------------------------- argument tables

int Rux_ParseArgsObjv(Rux_Interp *interp, const Rux_ArgvInfo *argTable, int *objcPtr,
                      Rux_Obj *const *objv, Rux_Obj ***remObjv) {
    int objc = *objcPtr;
    Rux_Obj **leftovers = nullptr;
    int numLeft = 0;
    if (remObjv != nullptr) {
        leftovers = reinterpret_cast<Rux_Obj **>(
            Rux_Alloc(static_cast<unsigned>(objc + 1) * sizeof(Rux_Obj *)));
        leftovers[numLeft++] = objv[0];
    }
    auto fail = [&](DStringGuard *message) {
        if (message != nullptr) {
            SetResult(interp, *message);
        }
        if (leftovers != nullptr) {
            Rux_Free(reinterpret_cast<char *>(leftovers));
        }
        return RUX_ERROR;
    };

    int srcIndex = 1;
    while (srcIndex < objc) {
        Rux_Obj *curArg = objv[srcIndex++];
        int length;
        const char *arg = Rux_GetStringFromObj(curArg, &length);
        const Rux_ArgvInfo *infoPtr = nullptr;
        Match match = FindOption(argTable, arg, length, &infoPtr);
        if (match == Match::Ambiguous) {
            DStringGuard message;
            message << "ambiguous option \"" << arg << "\"";
            return fail(&message);
        }
        if (match == Match::None) {
            if (remObjv == nullptr) {
                DStringGuard message;
                message << "unrecognized argument \"" << arg << "\"";
                return fail(&message);
            }
            leftovers[numLeft++] = curArg;
            continue;
        }

        int remaining = objc - srcIndex;
        switch (infoPtr->type) {
        case RUX_ARGV_CONSTANT:
            *static_cast<int *>(infoPtr->dstPtr) = RuxPtrToInt(infoPtr->srcPtr);
            break;
        case RUX_ARGV_INT:
        case RUX_ARGV_FLOAT: {
            if (remaining == 0) {
                DStringGuard message;
                message << "\"" << arg << "\" option requires an additional argument";
                return fail(&message);
            }
            Rux_Obj *valuePtr = objv[srcIndex++];
            bool isInt = infoPtr->type == RUX_ARGV_INT;
            int code = isInt ? Rux_GetIntFromObj(nullptr, valuePtr, static_cast<int *>(infoPtr->dstPtr))
                             : Rux_GetDoubleFromObj(nullptr, valuePtr,
                                                    static_cast<double *>(infoPtr->dstPtr));
            if (code != RUX_OK) {
                DStringGuard message;
                message << (isInt ? "expected integer argument for \""
                                  : "expected floating-point argument for \"")
                        << infoPtr->optionName << "\" but got \"" << Rux_GetString(valuePtr)
                        << "\"";
                return fail(&message);
            }
            break;
        }
        case RUX_ARGV_STRING:
            if (remaining == 0) {
                DStringGuard message;
                message << "\"" << arg << "\" option requires an additional argument";
                return fail(&message);
            }
            *static_cast<const char **>(infoPtr->dstPtr) = Rux_GetString(objv[srcIndex++]);
            break;
        case RUX_ARGV_REST:
            if (infoPtr->dstPtr != nullptr) {
                *static_cast<int *>(infoPtr->dstPtr) = srcIndex;
            }
            goto argsDone;
        case RUX_ARGV_FUNC: {
            auto *proc = reinterpret_cast<Rux_ArgvFuncProc *>(infoPtr->srcPtr);
            Rux_Obj *nextPtr = remaining > 0 ? objv[srcIndex] : nullptr;
            if (proc(infoPtr->clientData, nextPtr, infoPtr->dstPtr) && nextPtr != nullptr) {
                srcIndex++;
            }
            break;
        }
        case RUX_ARGV_GENFUNC: {
            auto *proc = reinterpret_cast<Rux_ArgvGenFuncProc *>(infoPtr->srcPtr);
            int left = proc(infoPtr->clientData, interp, remaining, objv + srcIndex,
                            infoPtr->dstPtr);
            if (left < 0) {
                return fail(nullptr);
            }
            // A handler cannot give back more words than it was handed.
            if (left < remaining) {
                srcIndex += remaining - left;
            }
            break;
        }
        case RUX_ARGV_HELP:
            PrintUsage(interp, argTable);
            return fail(nullptr);
        default: {
            char text[64];
            snprintf(text, sizeof(text), "bad argument type %d in Rux_ArgvInfo", infoPtr->type);
            DStringGuard message;
            message << text;
            return fail(&message);
        }
        }
    }

argsDone:
    if (remObjv != nullptr) {
        while (srcIndex < objc) {
            leftovers[numLeft++] = objv[srcIndex++];
        }
        leftovers[numLeft] = nullptr;
        *objcPtr = numLeft;
        *remObjv = reinterpret_cast<Rux_Obj **>(Rux_Realloc(
            reinterpret_cast<char *>(leftovers), static_cast<unsigned>(numLeft + 1) * sizeof(Rux_Obj *)));
    }
    return RUX_OK;
}

// ------------------------------------------------------ completion codes

int RuxGetCompletionCodeFromObj(Rux_Interp *interp, Rux_Obj *valuePtr, int *codePtr) {
    static const char *const returnCodes[] = {"ok", "error", "return", "break", "continue",
                                              nullptr};
    // A word already matched as a code name is tried as one first, so that
    // reading it as an integer does not throw its cache away.
    if (valuePtr->typePtr == &indexType) {
        if (Rux_GetIndexFromObj(nullptr, valuePtr, returnCodes, nullptr, RUX_EXACT, codePtr) ==
                RUX_OK ||
            Rux_GetIntFromObj(nullptr, valuePtr, codePtr) == RUX_OK) {
            return RUX_OK;
        }
    } else if (Rux_GetIntFromObj(nullptr, valuePtr, codePtr) == RUX_OK ||
               Rux_GetIndexFromObj(nullptr, valuePtr, returnCodes, nullptr, RUX_EXACT,
                                   codePtr) == RUX_OK) {
        return RUX_OK;
    }
    if (interp == nullptr) {
        return RUX_ERROR;
    }
    return RuxRaise(interp,
                    {"bad completion code \"", Rux_GetString(valuePtr),
                     "\": must be ok, error, return, break, continue, or an integer"},
                    {"RUX", "RESULT", "ILLEGAL_CODE"});
}

} // extern "C"
