// lsortcmd.cpp - lsort and lsearch.
//
// lsort is a bottom-up merge sort over an array of items: each item's key
// (its string, integer, double or the value itself) is read once, and the
// sorted runs wait in 30 slots, slot k holding a run of 2^k items, so nothing
// recurses and the items are one block, taken from the evaluation stack
// unless it outgrows the stack's int count of bytes.  The merge is stable;
// with -unique the last of each run of equal items is kept.
// Each key type has its own comparison compiled into the merge loop.
//
// lsearch shares the -index walk and the dictionary order; its sorted search
// halves the range and never stops early on an equal item, so it finds the
// first (or, with -bisect, the last) of equal items in log2(n) comparisons.
#include "ruxInt.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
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

// An item to sort: its key and its number in the list (the number of its
// group, with -stride), from which the result is built.
struct SortItem {
    union {
        const char *strValuePtr;
        long wideValue;
        double doubleValue;
        Rux_Obj *objValuePtr;
    } collationKey;
    int position;
};

// A sorted run of count items from items[start]; no items is a free slot.
struct SortRun {
    int start = 0;
    int count = 0;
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

// The orders of pre-read keys, one type for each key and direction, so that
// each is compiled into its own merge loop.  An order gives the sign of left
// against right (inverted for -decreasing); After tells whether right goes
// first.  Numbers held in the item are merged without a branch on the
// outcome; keys that are read through a pointer are better served by the
// branch, which lets the next keys be fetched before the comparison is done.
template <typename Field, bool Increasing> struct NumberKeys {
    static constexpr bool kInline = true;
    static auto Key(const SortItem &item) { return Field::Key(item); }
    int operator()(const SortItem &left, const SortItem &right) const {
        return Increasing ? CompareNumbers(Key(left), Key(right))
                          : -CompareNumbers(Key(left), Key(right));
    }
    bool After(const SortItem &left, const SortItem &right) const {
        return Increasing ? Key(left) > Key(right) : Key(left) < Key(right);
    }
};
struct WideField {
    static long Key(const SortItem &item) { return item.collationKey.wideValue; }
};
// A NaN compares equal to everything, and so goes after nothing.
struct DoubleField {
    static double Key(const SortItem &item) { return item.collationKey.doubleValue; }
};
template <bool Increasing> using IntegerKeys = NumberKeys<WideField, Increasing>;
template <bool Increasing> using RealKeys = NumberKeys<DoubleField, Increasing>;

int AsciiOrder(const char *left, const char *right) { return strcmp(left, right); }
int NocaseOrder(const char *left, const char *right) { return strcasecmp(left, right); }

template <int (*Order)(const char *, const char *), bool Increasing> struct TextKeys {
    static constexpr bool kInline = false;
    int operator()(const SortItem &left, const SortItem &right) const {
        int order = Order(left.collationKey.strValuePtr, right.collationKey.strValuePtr);
        return Increasing ? order : -order;
    }
    bool After(const SortItem &left, const SortItem &right) const {
        return (*this)(left, right) > 0;
    }
};

// The order a -command script gives two keys.
struct CommandOrder {
    static constexpr bool kInline = false;
    SortInfo *infoPtr;

    bool After(const SortItem &left, const SortItem &right) const {
        return (*this)(left, right) > 0;
    }

    int operator()(const SortItem &left, const SortItem &right) const {
        // Once a comparison has failed the rest are skipped: the sort only
        // runs on to release what it holds.
        if (infoPtr->resultCode != RUX_OK) {
            return 0;
        }
        int objc;
        Rux_Obj **objv;
        Rux_ListObjGetElements(nullptr, infoPtr->compareCmdPtr, &objc, &objv);
        Rux_Obj *const keys[2] = {left.collationKey.objValuePtr, right.collationKey.objValuePtr};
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
        int order;
        if (Rux_GetIntFromObj(nullptr, Rux_GetObjResult(interp), &order) != RUX_OK) {
            Rux_ResetResult(interp);
            RuxRaise(interp, {"-compare command returned non-integer result"},
                     {"RUX", "OPERATION", "LSORT", "COMPARISONFAILED"});
            infoPtr->resultCode = RUX_ERROR;
            return 0;
        }
        return infoPtr->isIncreasing ? order : -order;
    }
};

// The pending runs of the merge sort.  Items are added in list order and
// merged up through the occupied slots, the run waiting in a slot always the
// left one; the runs in higher slots hold earlier items, so every merge joins
// two neighbouring stretches of the array and leaves its result where the
// left one begins (-unique may leave a gap after it).
template <typename Order, bool Unique> class RunMerger {
  public:
    RunMerger(SortItem *items, SortItem *scratch, Order order)
        : items_(items), scratch_(scratch), order_(order) {}

    void Add(int i) {
        SortRun run{i, 1};
        int j;
        for (j = 0; pending_[j].count != 0; j++) {
            run = Merge(pending_[j], run);
            pending_[j] = SortRun{};
        }
        if (j >= NUM_LISTS) {
            j = NUM_LISTS - 1;
        }
        pending_[j] = run;
    }

    SortRun Finish() {
        SortRun run = pending_[0];
        for (int j = 1; j < NUM_LISTS; j++) {
            run = Merge(pending_[j], run);
        }
        return run;
    }

    int Dropped() const { return dropped_; }

  private:
    SortRun Merge(SortRun left, SortRun right) {
        if (left.count == 0) {
            return right;
        }
        if (right.count == 0) {
            return left;
        }
        // The shorter run is copied out to the scratch block (which holds
        // half the items).  When that is the right one, the left one is first
        // moved up against the right one's end, so that the result, written
        // from the left one's start, never overtakes what is still to be read.
        SortItem *const base = items_ + left.start;
        SortItem *out = base;
        const SortItem *l, *lEnd, *r, *rEnd;
        const auto leftCount = static_cast<size_t>(left.count);
        const auto rightCount = static_cast<size_t>(right.count);
        if (leftCount <= rightCount) {
            memcpy(scratch_, base, leftCount * sizeof(SortItem));
            l = scratch_;
            r = items_ + right.start;
        } else {
            memcpy(scratch_, items_ + right.start, rightCount * sizeof(SortItem));
            SortItem *moved = items_ + right.start + right.count - left.count;
            memmove(moved, base, leftCount * sizeof(SortItem));
            l = moved;
            r = scratch_;
        }
        lEnd = l + leftCount;
        rEnd = r + rightCount;
        while (l != lEnd && r != rEnd) {
            if constexpr (Unique) {
                int order = order_(*l, *r);
                if (order < 0) {
                    *out++ = *l++;
                } else {
                    if (order == 0) {
                        l++;
                        dropped_++;
                    }
                    *out++ = *r++;
                }
            } else if constexpr (Order::kInline) {
                const auto takeRight = static_cast<size_t>(order_.After(*l, *r));
                *out++ = takeRight ? *r : *l;
                r += takeRight;
                l += 1 - takeRight;
            } else if (order_.After(*l, *r)) {
                *out++ = *r++;
            } else {
                *out++ = *l++;
            }
        }
        auto moveRest = [&out](const SortItem *rest, const SortItem *restEnd) {
            const auto restCount = static_cast<size_t>(restEnd - rest);
            if (restCount != 0 && rest != out) {
                memmove(out, rest, restCount * sizeof(SortItem));
            }
            out += restCount;
        };
        moveRest(l, lEnd);
        moveRest(r, rEnd);
        return SortRun{left.start, static_cast<int>(out - base)};
    }

    SortItem *items_;
    SortItem *scratch_;
    Order order_;
    int dropped_ = 0;
    SortRun pending_[NUM_LISTS + 1] = {};
};

// Sorts the items 0 to count-1, calling prepare(i) (RUX_OK or the code to
// end with) just before item i joins the merge.
template <typename Order, bool Unique, typename Prepare>
int MergeItems(SortItem *items, SortItem *scratch, int count, Order order, SortInfo *infoPtr,
               Prepare prepare, SortRun *sortedPtr) {
    RunMerger<Order, Unique> merger(items, scratch, order);
    for (int i = 0; i < count; i++) {
        int code = prepare(i);
        if (code != RUX_OK) {
            return code;
        }
        merger.Add(i);
    }
    *sortedPtr = merger.Finish();
    infoPtr->numElements -= merger.Dropped();
    return RUX_OK;
}

template <typename Order, typename Prepare>
int SortItems(SortItem *items, SortItem *scratch, int count, Order order, SortInfo *infoPtr,
              Prepare prepare, SortRun *sortedPtr) {
    return infoPtr->unique
               ? MergeItems<Order, true>(items, scratch, count, order, infoPtr, prepare, sortedPtr)
               : MergeItems<Order, false>(items, scratch, count, order, infoPtr, prepare,
                                          sortedPtr);
}

// Sorts items whose keys are all read, in the order Keys<true> gives or,
// for -decreasing, Keys<false>.
template <template <bool> class Keys>
void SortKeys(SortItem *items, SortItem *scratch, int count, SortInfo *infoPtr,
              SortRun *sortedPtr) {
    auto ready = [](int) { return RUX_OK; };
    if (infoPtr->isIncreasing) {
        SortItems(items, scratch, count, Keys<true>{}, infoPtr, ready, sortedPtr);
    } else {
        SortItems(items, scratch, count, Keys<false>{}, infoPtr, ready, sortedPtr);
    }
}

template <bool Increasing> using AsciiKeys = TextKeys<AsciiOrder, Increasing>;
template <bool Increasing> using NocaseKeys = TextKeys<NocaseOrder, Increasing>;
template <bool Increasing> using DictionaryKeys = TextKeys<DictionaryCompare, Increasing>;

// A block whose size grows with the list.  One whose bytes an int counts
// comes from the evaluation stack; a larger one, which 2^27 items reach, from
// the system, a refusal ending the process as the core's allocator does.
class ListBlock {
  public:
    ListBlock() = default;
    ListBlock(const ListBlock &) = delete;
    ListBlock &operator=(const ListBlock &) = delete;

    template <typename T> T *Take(Rux_Interp *interp, int count) {
        const size_t bytes = sizeof(T) * static_cast<size_t>(count);
        if (bytes <= INT_MAX) {
            ptr_ = RuxStackAlloc(interp, static_cast<int>(bytes));
        } else {
            ptr_ = malloc(bytes);
            if (ptr_ == nullptr) {
                Rux_Panic("unable to alloc %llu bytes", static_cast<unsigned long long>(bytes));
            }
            fromSystem_ = true;
        }
        return static_cast<T *>(ptr_);
    }

    // Blocks from the stack go back newest first.
    void Release(Rux_Interp *interp) {
        if (ptr_ == nullptr) {
            return;
        }
        if (fromSystem_) {
            free(ptr_);
        } else {
            RuxStackFree(interp, ptr_);
        }
        ptr_ = nullptr;
    }

  private:
    void *ptr_ = nullptr;
    bool fromSystem_ = false;
};

// What lsort holds while it runs, released on every way out.
struct SortResources {
    SortInfo *infoPtr;
    Rux_Obj *listCopyPtr = nullptr;
    ListBlock items;
    ListBlock scratch;
    ListBlock keyBlock;
    Rux_Obj **keyObjs = nullptr; // the command-mode keys held, heldKeys of them
    int heldKeys = 0;

    explicit SortResources(SortInfo *info) : infoPtr(info) {}
    SortResources(const SortResources &) = delete;
    SortResources &operator=(const SortResources &) = delete;
    ~SortResources() {
        for (int i = 0; i < heldKeys; i++) {
            Rux_DecrRefCount(keyObjs[i]);
        }
        keyBlock.Release(infoPtr->interp);
        scratch.Release(infoPtr->interp);
        items.Release(infoPtr->interp);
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
    auto *items = held.items.Take<SortItem>(interp, length);
    auto *scratch = held.scratch.Take<SortItem>(interp, length / 2 + 1);
    if (holdKeys) {
        held.keyObjs = held.keyBlock.Take<Rux_Obj *>(interp, length);
    }

    SortRun sorted;
    if (sortInfo.sortMode == SORTMODE_COMMAND) {
        // Each key is selected just before its item joins the merge, so a
        // failed comparison ends the sort before any later item is looked at.
        auto prepare = [&](int i) {
            Rux_Obj *keyPtr = ItemKey(listObjPtrs[groupSize * i + groupOffset], &sortInfo);
            if (sortInfo.resultCode != RUX_OK) {
                return sortInfo.resultCode;
            }
            items[i].collationKey.objValuePtr = keyPtr;
            items[i].position = i;
            if (holdKeys) {
                Rux_IncrRefCount(keyPtr);
                held.keyObjs[i] = keyPtr;
                held.heldKeys = i + 1;
            }
            return RUX_OK;
        };
        int code = SortItems(items, scratch, length, CommandOrder{&sortInfo}, &sortInfo, prepare,
                             &sorted);
        if (code != RUX_OK) {
            return code;
        }
    } else {
        for (int i = 0; i < length; i++) {
            Rux_Obj *keyPtr = ItemKey(listObjPtrs[groupSize * i + groupOffset], &sortInfo);
            if (sortInfo.resultCode != RUX_OK) {
                return sortInfo.resultCode;
            }
            SortItem *itemPtr = &items[i];
            itemPtr->position = i;
            switch (sortInfo.sortMode) {
            case SORTMODE_INTEGER:
                if (keyPtr->typePtr == &ruxIntType) {
                    itemPtr->collationKey.wideValue = keyPtr->internalRep.longValue;
                } else if (Rux_GetLongFromObj(interp, keyPtr, &itemPtr->collationKey.wideValue) !=
                           RUX_OK) {
                    return RUX_ERROR;
                }
                break;
            case SORTMODE_REAL:
                if (Rux_GetDoubleFromObj(interp, keyPtr, &itemPtr->collationKey.doubleValue) !=
                    RUX_OK) {
                    return RUX_ERROR;
                }
                break;
            default:
                if (RuxCheckRead(interp, keyPtr, RuxRead::Text) != RUX_OK) {
                    return RUX_ERROR;
                }
                itemPtr->collationKey.strValuePtr = Rux_GetString(keyPtr);
                break;
            }
        }
        switch (sortInfo.sortMode) {
        case SORTMODE_INTEGER:
            SortKeys<IntegerKeys>(items, scratch, length, &sortInfo, &sorted);
            break;
        case SORTMODE_REAL:
            SortKeys<RealKeys>(items, scratch, length, &sortInfo, &sorted);
            break;
        case SORTMODE_ASCII_NC:
            SortKeys<NocaseKeys>(items, scratch, length, &sortInfo, &sorted);
            break;
        case SORTMODE_DICTIONARY:
            SortKeys<DictionaryKeys>(items, scratch, length, &sortInfo, &sorted);
            break;
        default:
            SortKeys<AsciiKeys>(items, scratch, length, &sortInfo, &sorted);
            break;
        }
    }
    if (sortInfo.resultCode != RUX_OK) {
        return sortInfo.resultCode;
    }

    Rux_Obj *resultPtr = Rux_NewListObj(sortInfo.numElements * groupSize, nullptr);
    ListRecord *resultRepPtr = ListRepPtr(resultPtr);
    Rux_Obj **newArray = resultRepPtr->elements;
    int count = 0;
    const SortItem *itemPtr = items + sorted.start;
    for (int k = 0; k < sorted.count; k++) {
        int position = itemPtr[k].position;
        if (group) {
            int idx = groupSize * position;
            for (int j = 0; j < groupSize; j++) {
                Rux_Obj *objPtr = indices ? Rux_NewIntObj(idx + j) : listObjPtrs[idx + j];
                newArray[count++] = objPtr;
                Rux_IncrRefCount(objPtr);
            }
        } else {
            Rux_Obj *objPtr = indices ? Rux_NewIntObj(position) : listObjPtrs[position];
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
