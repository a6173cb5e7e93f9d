// lsortcmd.cpp - lsort and lsearch.
//
// lsort is a bottom-up merge sort over linked items: each item's key (its
// string, integer, double or the value itself) is taken once as the item is
// added, and the chains of sorted runs are kept in 30 slots, slot k holding a
// run of 2^k items, so nothing recurses and the items are one block taken
// from the evaluation stack.  The merge is stable; with -unique the last of
// each run of equal items is kept.
//
// lsearch shares the -index walk and the dictionary order; its sorted search
// halves the range and never stops early on an equal item, so it finds the
// first (or, with -bisect, the last) of equal items in log2(n) comparisons.
#include "ruxInt.h"

#include <strings.h>

#include <cstring>

namespace {

enum SortMode {
    SORTMODE_ASCII = 0,
    SORTMODE_INTEGER = 1,
    SORTMODE_REAL = 2,
    SORTMODE_COMMAND = 3,
    SORTMODE_DICTIONARY = 4,
    SORTMODE_ASCII_NC = 8,
};

// The end marker of -index values: end reads as -2 and end-k as -2-k, so a
// value below -1 counts from the last element of whatever list it meets.
constexpr int SORTIDX_NONE = -1;
constexpr int SORTIDX_END = -2;

// Pending runs of the merge sort: enough for any list a record can hold.
constexpr int NUM_LISTS = 30;

struct SortInfo {
    int isIncreasing = 1;
    int sortMode = SORTMODE_ASCII;
    Rux_Obj *compareCmdPtr = nullptr; // the -command prefix and two key slots, held
    int *indexv = nullptr;            // the -index values: singleIndex or a stack block
    int indexc = 0;
    int singleIndex = 0;
    int unique = 0;
    int numElements = 0;              // items left after -unique drops the equal ones
    Rux_Interp *interp = nullptr;
    int resultCode = RUX_OK;          // the first error met while comparing
};

struct SortElement {
    union {
        const char *strValuePtr;
        long wideValue;
        double doubleValue;
        Rux_Obj *objValuePtr;
    } collationKey;
    union {
        Rux_Obj *elementObjPtr;
        int index;
    } payload;
    SortElement *nextPtr;
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int ArgumentMissing(Rux_Interp *interp, const char *message) {
    return RuxRaise(interp, {message}, {"RUX", "ARGUMENT", "MISSING"});
}

void FreeIndices(SortInfo *infoPtr) {
    if (infoPtr->indexv != nullptr && infoPtr->indexv != &infoPtr->singleIndex) {
        RuxStackFree(infoPtr->interp, infoPtr->indexv);
    }
    infoPtr->indexv = nullptr;
    infoPtr->indexc = 0;
}

// Reads the value of -index: a list of indices, the last -index given
// replacing any earlier one.
int ReadIndexOption(Rux_Interp *interp, Rux_Obj *valuePtr, SortInfo *infoPtr) {
    int indexc;
    Rux_Obj **indexObjs;
    if (Rux_ListObjGetElements(interp, valuePtr, &indexc, &indexObjs) != RUX_OK) {
        return RUX_ERROR;
    }
    FreeIndices(infoPtr);
    if (indexc == 0) {
        return RUX_OK;
    }
    infoPtr->indexv = indexc == 1 ? &infoPtr->singleIndex
                                  : static_cast<int *>(RuxStackAlloc(
                                        interp, static_cast<int>(sizeof(int)) * indexc));
    infoPtr->indexc = indexc;
    for (int j = 0; j < indexc; j++) {
        if (RuxGetIntForIndex(interp, indexObjs[j], SORTIDX_END, &infoPtr->indexv[j]) != RUX_OK) {
            Rux_AppendObjToErrorInfo(
                interp, Rux_ObjPrintf("\n    (-index option item number %d)", j));
            FreeIndices(infoPtr);
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

// The element reached by the -index walk, or null with resultCode set.
Rux_Obj *SelectObjFromSublist(Rux_Obj *objPtr, SortInfo *infoPtr) {
    for (int i = 0; i < infoPtr->indexc; i++) {
        int listLen;
        if (Rux_ListObjLength(infoPtr->interp, objPtr, &listLen) != RUX_OK) {
            infoPtr->resultCode = RUX_ERROR;
            return nullptr;
        }
        int index = infoPtr->indexv[i];
        if (index < SORTIDX_NONE) {
            index = listLen + index + 1;
        }
        Rux_Obj *currentObj;
        if (Rux_ListObjIndex(infoPtr->interp, objPtr, index, &currentObj) != RUX_OK) {
            infoPtr->resultCode = RUX_ERROR;
            return nullptr;
        }
        if (currentObj == nullptr) {
            infoPtr->resultCode = RUX_ERROR;
            // The message quotes the sublist, whose text may be too long.
            if (RuxCheckRead(infoPtr->interp, objPtr, RuxRead::Text) != RUX_OK) {
                return nullptr;
            }
            RuxRaise(infoPtr->interp,
                     {"element ", RuxDecimal(index), " missing from sublist \"",
                      Rux_GetString(objPtr), "\""},
                     {"RUX", "OPERATION", "LSORT", "INDEXFAILED"});
            infoPtr->resultCode = RUX_ERROR;
            return nullptr;
        }
        objPtr = currentObj;
    }
    return objPtr;
}

// What an item is ordered or matched by: itself, or what -index reaches in
// it (resultCode is set when the walk fails).
inline Rux_Obj *ItemKey(Rux_Obj *objPtr, SortInfo *infoPtr) {
    return infoPtr->indexc > 0 ? SelectObjFromSublist(objPtr, infoPtr) : objPtr;
}

// Dictionary order: case is ignored but breaks ties, and runs of digits
// compare as numbers, leading zeros breaking ties.
int DictionaryCompare(const char *left, const char *right) {
    int secondaryDiff = 0;
    int diff;
    for (;;) {
        if (IsDigit(*right) && IsDigit(*left)) {
            int zeros = 0;
            while (*right == '0' && IsDigit(right[1])) {
                right++;
                zeros--;
            }
            while (*left == '0' && IsDigit(left[1])) {
                left++;
                zeros++;
            }
            if (secondaryDiff == 0) {
                secondaryDiff = zeros;
            }
            // The longer run of digits is the larger number; of equally long
            // ones, the first differing digit decides.
            diff = 0;
            for (;;) {
                if (diff == 0) {
                    diff = static_cast<unsigned char>(*left) - static_cast<unsigned char>(*right);
                }
                right++;
                left++;
                if (!IsDigit(*right)) {
                    if (IsDigit(*left)) {
                        return 1;
                    }
                    if (diff != 0) {
                        return diff;
                    }
                    break;
                }
                if (!IsDigit(*left)) {
                    return -1;
                }
            }
            continue;
        }
        if (*left == '\0' || *right == '\0') {
            diff = static_cast<unsigned char>(*left) - static_cast<unsigned char>(*right);
            break;
        }
        Rux_UniChar uniLeft, uniRight;
        left += RuxUtfToUniChar(left, &uniLeft);
        right += RuxUtfToUniChar(right, &uniRight);
        int uniLeftLower = Rux_UniCharToLower(uniLeft);
        int uniRightLower = Rux_UniCharToLower(uniRight);
        if (uniLeftLower != uniRightLower) {
            return uniLeftLower - uniRightLower;
        }
        if (secondaryDiff == 0) {
            if (Rux_UniCharIsUpper(uniLeft) && Rux_UniCharIsLower(uniRight)) {
                secondaryDiff = -1;
            } else if (Rux_UniCharIsUpper(uniRight) && Rux_UniCharIsLower(uniLeft)) {
                secondaryDiff = 1;
            }
        }
    }
    return diff == 0 ? secondaryDiff : diff;
}

template <typename T> int CompareNumbers(T a, T b) { return (a >= b) - (a <= b); }

int SortCompare(SortElement *leftPtr, SortElement *rightPtr, SortInfo *infoPtr) {
    int order = 0;
    switch (infoPtr->sortMode) {
    case SORTMODE_ASCII:
        order = strcmp(leftPtr->collationKey.strValuePtr, rightPtr->collationKey.strValuePtr);
        break;
    case SORTMODE_ASCII_NC:
        order = strcasecmp(leftPtr->collationKey.strValuePtr, rightPtr->collationKey.strValuePtr);
        break;
    case SORTMODE_DICTIONARY:
        order = DictionaryCompare(leftPtr->collationKey.strValuePtr,
                                  rightPtr->collationKey.strValuePtr);
        break;
    case SORTMODE_INTEGER:
        order = CompareNumbers(leftPtr->collationKey.wideValue, rightPtr->collationKey.wideValue);
        break;
    case SORTMODE_REAL:
        // A NaN compares equal to everything.
        order =
            CompareNumbers(leftPtr->collationKey.doubleValue, rightPtr->collationKey.doubleValue);
        break;
    default: {
        // Once a comparison has failed the rest are skipped: the sort only
        // runs on to release what it holds.
        if (infoPtr->resultCode != RUX_OK) {
            return 0;
        }
        int objc;
        Rux_Obj **objv;
        Rux_ListObjGetElements(nullptr, infoPtr->compareCmdPtr, &objc, &objv);
        Rux_Obj *const keys[2] = {leftPtr->collationKey.objValuePtr,
                                  rightPtr->collationKey.objValuePtr};
        for (int k = 0; k < 2; k++) {
            Rux_Obj *&slot = objv[objc - 2 + k];
            Rux_IncrRefCount(keys[k]);
            Rux_DecrRefCount(slot);
            slot = keys[k];
        }
        Rux_Interp *interp = infoPtr->interp;
        int code = Rux_EvalObjv(interp, objc, objv, 0);
        if (code != RUX_OK) {
            Rux_AddErrorInfo(interp, "\n    (-compare command)");
            infoPtr->resultCode = code;
            return 0;
        }
        if (Rux_GetIntFromObj(nullptr, Rux_GetObjResult(interp), &order) != RUX_OK) {
            Rux_ResetResult(interp);
            RuxRaise(interp, {"-compare command returned non-integer result"},
                     {"RUX", "OPERATION", "LSORT", "COMPARISONFAILED"});
            infoPtr->resultCode = RUX_ERROR;
            return 0;
        }
        break;
    }
    }
    return infoPtr->isIncreasing ? order : -order;
}

// Merges two sorted chains; the left one holds the items that came first.
SortElement *MergeLists(SortElement *leftPtr, SortElement *rightPtr, SortInfo *infoPtr) {
    if (leftPtr == nullptr) {
        return rightPtr;
    }
    if (rightPtr == nullptr) {
        return leftPtr;
    }
    SortElement *tailPtr;
    int cmp = SortCompare(leftPtr, rightPtr, infoPtr);
    if (cmp > 0 || (cmp == 0 && infoPtr->unique)) {
        if (cmp == 0) {
            infoPtr->numElements--;
            leftPtr = leftPtr->nextPtr;
        }
        tailPtr = rightPtr;
        rightPtr = rightPtr->nextPtr;
    } else {
        tailPtr = leftPtr;
        leftPtr = leftPtr->nextPtr;
    }
    SortElement *headPtr = tailPtr;
    if (!infoPtr->unique) {
        while (leftPtr != nullptr && rightPtr != nullptr) {
            if (SortCompare(leftPtr, rightPtr, infoPtr) <= 0) {
                tailPtr->nextPtr = leftPtr;
                tailPtr = leftPtr;
                leftPtr = leftPtr->nextPtr;
            } else {
                tailPtr->nextPtr = rightPtr;
                tailPtr = rightPtr;
                rightPtr = rightPtr->nextPtr;
            }
        }
    } else {
        while (leftPtr != nullptr && rightPtr != nullptr) {
            cmp = SortCompare(leftPtr, rightPtr, infoPtr);
            if (cmp >= 0) {
                if (cmp == 0) {
                    infoPtr->numElements--;
                    leftPtr = leftPtr->nextPtr;
                }
                tailPtr->nextPtr = rightPtr;
                tailPtr = rightPtr;
                rightPtr = rightPtr->nextPtr;
            } else {
                tailPtr->nextPtr = leftPtr;
                tailPtr = leftPtr;
                leftPtr = leftPtr->nextPtr;
            }
        }
    }
    tailPtr->nextPtr = leftPtr != nullptr ? leftPtr : rightPtr;
    return headPtr;
}

// What lsort holds while it runs, released on every way out.
struct SortResources {
    SortInfo *infoPtr;
    Rux_Obj *listCopyPtr = nullptr;
    SortElement *elementArray = nullptr;
    int heldKeys = 0; // leading items whose command-mode key is held

    explicit SortResources(SortInfo *info) : infoPtr(info) {}
    SortResources(const SortResources &) = delete;
    SortResources &operator=(const SortResources &) = delete;
    ~SortResources() {
        if (elementArray != nullptr) {
            for (int i = 0; i < heldKeys; i++) {
                Rux_DecrRefCount(elementArray[i].collationKey.objValuePtr);
            }
            RuxStackFree(infoPtr->interp, elementArray);
        }
        FreeIndices(infoPtr);
        if (infoPtr->compareCmdPtr != nullptr) {
            Rux_DecrRefCount(infoPtr->compareCmdPtr);
        }
        if (listCopyPtr != nullptr) {
            Rux_DecrRefCount(listCopyPtr);
        }
    }
};

const char *const sortSwitches[] = {
    "-ascii", "-command", "-decreasing", "-dictionary", "-increasing", "-index",
    "-indices", "-integer", "-nocase", "-real", "-stride", "-unique", nullptr,
};
enum SortSwitch {
    LSORT_ASCII, LSORT_COMMAND, LSORT_DECREASING, LSORT_DICTIONARY, LSORT_INCREASING,
    LSORT_INDEX, LSORT_INDICES, LSORT_INTEGER, LSORT_NOCASE, LSORT_REAL, LSORT_STRIDE,
    LSORT_UNIQUE,
};

const char *const searchOptions[] = {
    "-all", "-ascii", "-bisect", "-decreasing", "-dictionary", "-exact", "-glob",
    "-increasing", "-index", "-inline", "-integer", "-nocase", "-not", "-real",
    "-regexp", "-sorted", "-start", "-subindices", nullptr,
};
enum SearchOption {
    LSEARCH_ALL, LSEARCH_ASCII, LSEARCH_BISECT, LSEARCH_DECREASING, LSEARCH_DICTIONARY,
    LSEARCH_EXACT, LSEARCH_GLOB, LSEARCH_INCREASING, LSEARCH_INDEX, LSEARCH_INLINE,
    LSEARCH_INTEGER, LSEARCH_NOCASE, LSEARCH_NOT, LSEARCH_REAL, LSEARCH_REGEXP,
    LSEARCH_SORTED, LSEARCH_START, LSEARCH_SUBINDICES,
};

enum MatchMode { MATCH_EXACT, MATCH_GLOB, MATCH_REGEXP, MATCH_SORTED };
enum DataType { DATA_ASCII, DATA_DICTIONARY, DATA_INTEGER, DATA_REAL };


// A list of an index followed by the -index values, as -subindices reports.
Rux_Obj *SubindexList(int index, const SortInfo &info) {
    Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
    Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewIntObj(index));
    for (int j = 0; j < info.indexc; j++) {
        Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewIntObj(info.indexv[j]));
    }
    return listPtr;
}

// What lsearch holds while it runs.
struct SearchResources {
    SortInfo *infoPtr;
    Rux_Obj *startPtr = nullptr;
    Rux_Obj *listPtr = nullptr; // the -all result under construction

    explicit SearchResources(SortInfo *info) : infoPtr(info) {}
    SearchResources(const SearchResources &) = delete;
    SearchResources &operator=(const SearchResources &) = delete;
    ~SearchResources() {
        FreeIndices(infoPtr);
        if (startPtr != nullptr) {
            Rux_DecrRefCount(startPtr);
        }
        if (listPtr != nullptr) {
            Rux_DecrRefCount(listPtr);
        }
    }
};

} // namespace

extern "C" {

int Rux_LsortObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "?-option value ...? list");
        return RUX_ERROR;
    }
    SortInfo sortInfo{.interp = interp};
    SortResources held(&sortInfo);

    Rux_Obj *cmdPtr = nullptr;
    bool indices = false, nocase = false, group = false;
    int groupSize = 1;
    for (int i = 1; i < objc - 1; i++) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], sortSwitches, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        switch (static_cast<SortSwitch>(index)) {
        case LSORT_ASCII:
            sortInfo.sortMode = SORTMODE_ASCII;
            break;
        case LSORT_COMMAND:
            if (i == objc - 2) {
                return ArgumentMissing(
                    interp, "\"-command\" option must be followed by comparison command");
            }
            sortInfo.sortMode = SORTMODE_COMMAND;
            cmdPtr = objv[++i];
            break;
        case LSORT_DECREASING:
            sortInfo.isIncreasing = 0;
            break;
        case LSORT_DICTIONARY:
            sortInfo.sortMode = SORTMODE_DICTIONARY;
            break;
        case LSORT_INCREASING:
            sortInfo.isIncreasing = 1;
            break;
        case LSORT_INDEX:
            if (i == objc - 2) {
                return ArgumentMissing(interp, "\"-index\" option must be followed by list index");
            }
            if (ReadIndexOption(interp, objv[++i], &sortInfo) != RUX_OK) {
                return RUX_ERROR;
            }
            break;
        case LSORT_INDICES:
            indices = true;
            break;
        case LSORT_INTEGER:
            sortInfo.sortMode = SORTMODE_INTEGER;
            break;
        case LSORT_NOCASE:
            nocase = true;
            break;
        case LSORT_REAL:
            sortInfo.sortMode = SORTMODE_REAL;
            break;
        case LSORT_STRIDE:
            if (i == objc - 2) {
                return ArgumentMissing(interp,
                                       "\"-stride\" option must be followed by stride length");
            }
            if (Rux_GetIntFromObj(interp, objv[++i], &groupSize) != RUX_OK) {
                return RUX_ERROR;
            }
            if (groupSize < 2) {
                return RuxRaise(interp, {"stride length must be at least 2"},
                                {"RUX", "OPERATION", "LSORT", "BADSTRIDE"});
            }
            group = true;
            break;
        case LSORT_UNIQUE:
            sortInfo.unique = 1;
            break;
        }
    }
    if (nocase && sortInfo.sortMode == SORTMODE_ASCII) {
        sortInfo.sortMode = SORTMODE_ASCII_NC;
    }

    Rux_Obj *listObj = objv[objc - 1];
    if (sortInfo.sortMode == SORTMODE_COMMAND) {
        // The comparison script must not be able to change the list under
        // the sort, nor the command prefix it is handed.
        listObj = RuxListObjCopy(interp, listObj);
        if (listObj == nullptr) {
            return RUX_ERROR;
        }
        Rux_IncrRefCount(listObj);
        held.listCopyPtr = listObj;

        Rux_Obj *newCommandPtr = Rux_DuplicateObj(cmdPtr);
        Rux_IncrRefCount(newCommandPtr);
        Rux_Obj *emptyPtr = Rux_NewObj();
        Rux_IncrRefCount(emptyPtr);
        int code = Rux_ListObjAppendElement(interp, newCommandPtr, emptyPtr);
        Rux_DecrRefCount(emptyPtr);
        if (code != RUX_OK) {
            Rux_DecrRefCount(newCommandPtr);
            return RUX_ERROR;
        }
        Rux_ListObjAppendElement(interp, newCommandPtr, Rux_NewObj());
        sortInfo.compareCmdPtr = newCommandPtr;
    }

    int length;
    Rux_Obj **listObjPtrs;
    if (Rux_ListObjGetElements(interp, listObj, &length, &listObjPtrs) != RUX_OK) {
        return RUX_ERROR;
    }
    if (length <= 0) {
        return RUX_OK;
    }

    int groupOffset = 0;
    if (group) {
        if (length % groupSize != 0) {
            return RuxRaise(interp, {"list size must be a multiple of the stride length"},
                            {"RUX", "OPERATION", "LSORT", "BADSTRIDE"});
        }
        length /= groupSize;
        if (sortInfo.indexc > 0) {
            // The leading index picks the member of each group; the others
            // walk into that member.
            groupOffset = sortInfo.indexv[0];
            if (groupOffset <= SORTIDX_END) {
                groupOffset += groupSize + 1;
            }
            if (groupOffset < 0 || groupOffset >= groupSize) {
                return RuxRaise(interp,
                                {"when used with \"-stride\", the leading \"-index\" value must "
                                 "be within the group"},
                                {"RUX", "OPERATION", "LSORT", "BADINDEX"});
            }
            sortInfo.indexc--;
            if (sortInfo.indexc == 0) {
                FreeIndices(&sortInfo);
            } else {
                memmove(sortInfo.indexv, sortInfo.indexv + 1,
                        sizeof(int) * static_cast<size_t>(sortInfo.indexc));
            }
        }
    }

    // A key reached through -index belongs to the element's list form, which
    // a comparison script could shimmer away: command mode holds each one.
    const bool holdKeys = sortInfo.sortMode == SORTMODE_COMMAND && sortInfo.indexc > 0;
    sortInfo.numElements = length;
    auto *elementArray = static_cast<SortElement *>(
        RuxStackAlloc(interp, static_cast<int>(sizeof(SortElement)) * length));
    held.elementArray = elementArray;
    SortElement *subList[NUM_LISTS + 1] = {};

    for (int i = 0; i < length; i++) {
        int idx = groupSize * i + groupOffset;
        Rux_Obj *indexPtr = ItemKey(listObjPtrs[idx], &sortInfo);
        if (sortInfo.resultCode != RUX_OK) {
            return sortInfo.resultCode;
        }
        SortElement *elementPtr = &elementArray[i];
        switch (sortInfo.sortMode) {
        case SORTMODE_ASCII:
        case SORTMODE_ASCII_NC:
        case SORTMODE_DICTIONARY:
            if (RuxCheckRead(interp, indexPtr, RuxRead::Text) != RUX_OK) {
                return RUX_ERROR;
            }
            elementPtr->collationKey.strValuePtr = Rux_GetString(indexPtr);
            break;
        case SORTMODE_INTEGER:
            if (Rux_GetLongFromObj(interp, indexPtr, &elementPtr->collationKey.wideValue) !=
                RUX_OK) {
                return RUX_ERROR;
            }
            break;
        case SORTMODE_REAL:
            if (Rux_GetDoubleFromObj(interp, indexPtr, &elementPtr->collationKey.doubleValue) !=
                RUX_OK) {
                return RUX_ERROR;
            }
            break;
        default:
            elementPtr->collationKey.objValuePtr = indexPtr;
            if (holdKeys) {
                Rux_IncrRefCount(indexPtr);
                held.heldKeys = i + 1;
            }
            break;
        }
        if (indices || group) {
            elementPtr->payload.index = idx - groupOffset;
        } else {
            elementPtr->payload.elementObjPtr = listObjPtrs[idx];
        }

        // Merge the new item up through the occupied slots.
        elementPtr->nextPtr = nullptr;
        int j;
        for (j = 0; subList[j] != nullptr; j++) {
            elementPtr = MergeLists(subList[j], elementPtr, &sortInfo);
            subList[j] = nullptr;
        }
        if (j >= NUM_LISTS) {
            j = NUM_LISTS - 1;
        }
        subList[j] = elementPtr;
    }

    SortElement *elementPtr = subList[0];
    for (int j = 1; j < NUM_LISTS; j++) {
        elementPtr = MergeLists(subList[j], elementPtr, &sortInfo);
    }
    if (sortInfo.resultCode != RUX_OK) {
        return sortInfo.resultCode;
    }

    Rux_Obj *resultPtr = Rux_NewListObj(sortInfo.numElements * groupSize, nullptr);
    ListRecord *resultRepPtr = ListRepPtr(resultPtr);
    Rux_Obj **newArray = resultRepPtr->elements;
    int count = 0;
    for (; elementPtr != nullptr; elementPtr = elementPtr->nextPtr) {
        if (group) {
            int idx = elementPtr->payload.index;
            for (int j = 0; j < groupSize; j++) {
                Rux_Obj *objPtr = indices ? Rux_NewIntObj(idx + j) : listObjPtrs[idx + j];
                newArray[count++] = objPtr;
                Rux_IncrRefCount(objPtr);
            }
        } else {
            Rux_Obj *objPtr = indices ? Rux_NewIntObj(elementPtr->payload.index)
                                      : elementPtr->payload.elementObjPtr;
            newArray[count++] = objPtr;
            Rux_IncrRefCount(objPtr);
        }
    }
    resultRepPtr->elemCount = count;
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

int Rux_LsearchObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "?-option value ...? list pattern");
        return RUX_ERROR;
    }
    SortInfo sortInfo{.interp = interp};
    SearchResources held(&sortInfo);

    MatchMode mode = MATCH_GLOB;
    DataType dataType = DATA_ASCII;
    bool isIncreasing = true, allMatches = false, inlineReturn = false, negatedMatch = false;
    bool returnSubindices = false, nocase = false, bisect = false;
    for (int i = 1; i < objc - 2; i++) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], searchOptions, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        switch (static_cast<SearchOption>(index)) {
        case LSEARCH_ALL:
            allMatches = true;
            break;
        case LSEARCH_ASCII:
            dataType = DATA_ASCII;
            break;
        case LSEARCH_BISECT:
            mode = MATCH_SORTED;
            bisect = true;
            break;
        case LSEARCH_DECREASING:
            isIncreasing = false;
            break;
        case LSEARCH_DICTIONARY:
            dataType = DATA_DICTIONARY;
            break;
        case LSEARCH_EXACT:
            mode = MATCH_EXACT;
            break;
        case LSEARCH_GLOB:
            mode = MATCH_GLOB;
            break;
        case LSEARCH_INCREASING:
            isIncreasing = true;
            break;
        case LSEARCH_INDEX:
            if (i > objc - 4) {
                return ArgumentMissing(interp, "\"-index\" option must be followed by list index");
            }
            if (ReadIndexOption(interp, objv[++i], &sortInfo) != RUX_OK) {
                return RUX_ERROR;
            }
            break;
        case LSEARCH_INLINE:
            inlineReturn = true;
            break;
        case LSEARCH_INTEGER:
            dataType = DATA_INTEGER;
            break;
        case LSEARCH_NOCASE:
            nocase = true;
            break;
        case LSEARCH_NOT:
            negatedMatch = true;
            break;
        case LSEARCH_REAL:
            dataType = DATA_REAL;
            break;
        case LSEARCH_REGEXP:
            mode = MATCH_REGEXP;
            break;
        case LSEARCH_SORTED:
            mode = MATCH_SORTED;
            break;
        case LSEARCH_START:
            if (i > objc - 4) {
                return ArgumentMissing(interp, "missing starting index");
            }
            i++;
            if (held.startPtr != nullptr) {
                Rux_DecrRefCount(held.startPtr);
            }
            // Read from a duplicate when it is the list word itself, so the
            // index reader cannot take away the list's form.
            held.startPtr = objv[i] == objv[objc - 2] ? Rux_DuplicateObj(objv[i]) : objv[i];
            Rux_IncrRefCount(held.startPtr);
            break;
        case LSEARCH_SUBINDICES:
            returnSubindices = true;
            break;
        }
    }

    if (returnSubindices && sortInfo.indexc == 0) {
        return RuxRaise(interp, {"-subindices cannot be used without -index option"},
                        {"RUX", "OPERATION", "LSEARCH", "BAD_OPTION_MIX"});
    }
    if (bisect && (allMatches || negatedMatch)) {
        return RuxRaise(interp, {"-bisect is not compatible with -all or -not"},
                        {"RUX", "OPERATION", "LSEARCH", "BAD_OPTION_MIX"});
    }

    Rux_RegExp regexp = nullptr;
    if (mode == MATCH_REGEXP) {
        // Compiled without subexpression reporting first; the failing case
        // is compiled again with the interpreter for its message.
        int flags = RUX_REG_ADVANCED | (nocase ? RUX_REG_ICASE : 0);
        regexp = Rux_GetRegExpFromObj(nullptr, objv[objc - 1], flags | RUX_REG_NOSUB);
        if (regexp == nullptr) {
            regexp = Rux_GetRegExpFromObj(interp, objv[objc - 1], flags);
            if (regexp == nullptr) {
                return RUX_ERROR;
            }
        }
    }

    int listc;
    Rux_Obj **listv;
    if (Rux_ListObjGetElements(interp, objv[objc - 2], &listc, &listv) != RUX_OK) {
        return RUX_ERROR;
    }
    int offset = 0;
    if (held.startPtr != nullptr) {
        if (RuxGetIntForIndex(interp, held.startPtr, listc - 1, &offset) != RUX_OK) {
            return RUX_ERROR;
        }
        if (offset < 0) {
            offset = 0;
        }
        if (offset > listc - 1) {
            if (!allMatches && !inlineReturn) {
                Rux_SetObjResult(interp, Rux_NewIntObj(-1));
            }
            return RUX_OK;
        }
    }

    // Numbers are read from the pattern once; the pattern may be the list
    // word, so the elements are fetched again afterwards.
    Rux_Obj *patObj = objv[objc - 1];
    const char *patternBytes = nullptr;
    int patternLength = 0;
    long patWide = 0;
    double patDouble = 0.0;
    if ((mode == MATCH_EXACT || mode == MATCH_SORTED) &&
        (dataType == DATA_INTEGER || dataType == DATA_REAL)) {
        int code = dataType == DATA_INTEGER ? Rux_GetLongFromObj(interp, patObj, &patWide)
                                            : Rux_GetDoubleFromObj(interp, patObj, &patDouble);
        if (code != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_ListObjGetElements(nullptr, objv[objc - 2], &listc, &listv);
    } else {
        if (RuxCheckRead(interp, patObj, RuxRead::Text) != RUX_OK) {
            return RUX_ERROR;
        }
        patternBytes = Rux_GetStringFromObj(patObj, &patternLength);
    }
    // The modes other than numbers read each element's text.
    const bool readsText = mode == MATCH_GLOB || dataType == DATA_ASCII ||
                           dataType == DATA_DICTIONARY;

    int index = -1;
    if (mode == MATCH_SORTED && !allMatches && !negatedMatch) {
        int lower = offset - 1;
        int upper = listc;
        while (lower + 1 != upper) {
            int i = (lower + upper) / 2;
            Rux_Obj *itemPtr = ItemKey(listv[i], &sortInfo);
            if (sortInfo.resultCode != RUX_OK) {
                return sortInfo.resultCode;
            }
            if (readsText && RuxCheckRead(interp, itemPtr, RuxRead::Text) != RUX_OK) {
                return RUX_ERROR;
            }
            int match = 0;
            switch (dataType) {
            case DATA_ASCII: {
                const char *bytes = Rux_GetString(itemPtr);
                match = nocase ? strcasecmp(patternBytes, bytes) : strcmp(patternBytes, bytes);
                break;
            }
            case DATA_DICTIONARY:
                match = DictionaryCompare(patternBytes, Rux_GetString(itemPtr));
                break;
            case DATA_INTEGER: {
                // Whole 64-bit words, as lsort -integer orders them.
                long objWide;
                if (Rux_GetLongFromObj(interp, itemPtr, &objWide) != RUX_OK) {
                    return RUX_ERROR;
                }
                match = CompareNumbers(patWide, objWide);
                break;
            }
            case DATA_REAL: {
                double objDouble;
                if (Rux_GetDoubleFromObj(interp, itemPtr, &objDouble) != RUX_OK) {
                    return RUX_ERROR;
                }
                match = CompareNumbers(patDouble, objDouble);
                break;
            }
            }
            if (match == 0) {
                index = i;
                if (bisect) {
                    lower = i;
                } else {
                    upper = i;
                }
            } else if ((match > 0) == isIncreasing) {
                lower = i;
            } else {
                upper = i;
            }
        }
        if (bisect && index < 0) {
            index = lower;
        }
    } else {
        if (allMatches) {
            held.listPtr = Rux_NewListObj(0, nullptr);
            Rux_IncrRefCount(held.listPtr);
        }
        for (int i = offset; i < listc; i++) {
            Rux_Obj *itemPtr = ItemKey(listv[i], &sortInfo);
            if (sortInfo.resultCode != RUX_OK) {
                return sortInfo.resultCode;
            }
            if (readsText && mode != MATCH_REGEXP &&
                RuxCheckRead(interp, itemPtr, RuxRead::Text) != RUX_OK) {
                return RUX_ERROR;
            }
            bool match = false;
            switch (mode) {
            case MATCH_SORTED:
            case MATCH_EXACT:
                switch (dataType) {
                case DATA_ASCII: {
                    int elemLength;
                    const char *bytes = Rux_GetStringFromObj(itemPtr, &elemLength);
                    if (elemLength == patternLength) {
                        match = nocase ? strcasecmp(bytes, patternBytes) == 0
                                       : memcmp(bytes, patternBytes,
                                                static_cast<size_t>(patternLength)) == 0;
                    }
                    break;
                }
                case DATA_DICTIONARY:
                    match = DictionaryCompare(Rux_GetString(itemPtr), patternBytes) == 0;
                    break;
                case DATA_INTEGER: {
                    long objWide;
                    if (Rux_GetLongFromObj(interp, itemPtr, &objWide) != RUX_OK) {
                        return RUX_ERROR;
                    }
                    match = objWide == patWide;
                    break;
                }
                case DATA_REAL: {
                    double objDouble;
                    if (Rux_GetDoubleFromObj(interp, itemPtr, &objDouble) != RUX_OK) {
                        return RUX_ERROR;
                    }
                    match = objDouble == patDouble;
                    break;
                }
                }
                break;
            case MATCH_GLOB:
                match = Rux_StringCaseMatch(Rux_GetString(itemPtr), patternBytes, nocase) != 0;
                break;
            case MATCH_REGEXP: {
                int code = Rux_RegExpExecObj(interp, regexp, itemPtr, 0, 0, 0);
                if (code < 0) {
                    return RUX_ERROR;
                }
                match = code != 0;
                break;
            }
            }
            if (match == negatedMatch) {
                continue;
            }
            if (!allMatches) {
                index = i;
                break;
            }
            Rux_Obj *foundPtr;
            if (inlineReturn) {
                foundPtr = returnSubindices ? itemPtr : listv[i];
            } else if (returnSubindices) {
                foundPtr = SubindexList(i, sortInfo);
            } else {
                foundPtr = Rux_NewIntObj(i);
            }
            Rux_ListObjAppendElement(nullptr, held.listPtr, foundPtr);
        }
    }

    if (allMatches) {
        Rux_SetObjResult(interp, held.listPtr);
    } else if (!inlineReturn) {
        Rux_SetObjResult(interp, returnSubindices ? SubindexList(index, sortInfo)
                                                  : Rux_NewIntObj(index));
    } else if (index >= 0) {
        Rux_SetObjResult(interp, listv[index]);
    }
    return RUX_OK;
}

} // extern "C"
