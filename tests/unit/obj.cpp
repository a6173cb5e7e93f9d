// obj.cpp - values: life cycle, string forms, duplication, the type registry,
// values as hash keys, iterative freeing and continuation-line records.
#include "base/baseInt.h"
#include "interp/interpInt.h"
#include "regex/regInt.h"
#include "ruxInt.h"


#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// ------------------------------------------------------------ test types

// "counted": owns nothing, counts its frees, dups and conversions.
int countedFrees = 0;
// The tests that read these counters set them to 0 first, because the counters are shared by the
// whole file and earlier tests leave counts behind.
int countedDups = 0;
int countedConversions = 0;
std::string stringSeenByDup;

void FreeCounted(Rux_Obj *) { countedFrees++; }
// Adds 1 to the source's number so that a duplicate made here can be told from a plain copy of the
// internal form: 7 becomes 8. It also sets the type on the duplicate itself.
void DupCounted(Rux_Obj *srcPtr, Rux_Obj *dupPtr) {
    countedDups++;
    stringSeenByDup = dupPtr->bytes == nullptr ? "<none>" : dupPtr->bytes;
    dupPtr->internalRep.longValue = srcPtr->internalRep.longValue + 1;
    dupPtr->typePtr = srcPtr->typePtr;
}
// Builds "n" plus the number, so 42 gives "n42" with length 3. The allocation has one byte more
// than the length, for the terminator that the string form must carry.
void UpdateCounted(Rux_Obj *objPtr) {
    std::string text = "n" + std::to_string(objPtr->internalRep.longValue);
    objPtr->bytes = Rux_Alloc(static_cast<unsigned>(text.size() + 1));
    memcpy(objPtr->bytes, text.c_str(), text.size() + 1);
    objPtr->length = static_cast<int>(text.size());
}
// Counts the attempt and then fails. The RUX_ERROR lets a test distinguish a real conversion from
// a request that was answered without calling this.
int SetCounted(Rux_Interp *, Rux_Obj *) {
    countedConversions++;
    return RUX_ERROR;
}
const Rux_ObjType kCountedType = {"counted", FreeCounted, DupCounted, UpdateCounted, SetCounted};

// "plain": no operations at all.
const Rux_ObjType kPlainType = {"plain", nullptr, nullptr, nullptr, nullptr};

// The null bytes pointer means "no string form yet", so the first request for text has to go
// through UpdateCounted. The value comes back with a reference count of 0; one Rux_DecrRefCount is
// enough to free it.
Rux_Obj *NewCounted(long value) {
    Rux_Obj *objPtr = Rux_NewObj();
    objPtr->bytes = nullptr;
    objPtr->typePtr = &kCountedType;
    objPtr->internalRep.longValue = value;
    return objPtr;
}

// An empty text keeps the shared empty string that Rux_NewObj put in place. Other texts get their
// own heap copy including the terminator, while length leaves the terminator out.
Rux_Obj *NewString(const char *text) {
    Rux_Obj *objPtr = Rux_NewObj();
    size_t len = strlen(text);
    if (len > 0) {
        objPtr->bytes = Rux_Alloc(static_cast<unsigned>(len + 1));
        memcpy(objPtr->bytes, text, len + 1);
        objPtr->length = static_cast<int>(len);
    }
    return objPtr;
}

// Collects the registered type names as a list and returns its string form, so names appear in
// registry order and a name with a space is braced. The text is copied into a std::string before
// the list is released, since the bytes belong to the list.
std::string AllTypeNames() {
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_IncrRefCount(listPtr);
    EXPECT_EQ(Rux_AppendAllObjTypes(nullptr, listPtr), RUX_OK);
    std::string names = Rux_GetString(listPtr);
    Rux_DecrRefCount(listPtr);
    return names;
}

// Both membership and order count, because tests compare the whole string. "array search" is in
// braces since it is a single list element containing a space.
constexpr const char *kStartupNames =
    "bytearray double end-offset int string list dict bytecode {array search} "
    "cmdName regexp procbody boolean";

// ------------------------------------------------------------- creating

TEST(Obj, NewValueIsAnUntypedEmptyString) {
    Rux_Obj *objPtr = Rux_NewObj();
    EXPECT_EQ(objPtr->refCount, 0);
    // Compares addresses, not text: a new value points at the one shared empty string and
    // allocates nothing for it.
    EXPECT_EQ(objPtr->bytes, ruxEmptyStringRep);
    EXPECT_EQ(ruxEmptyStringRep, &ruxEmptyString);
    EXPECT_EQ(objPtr->length, 0);
    EXPECT_EQ(objPtr->typePtr, nullptr);
    EXPECT_EQ(RuxObjBeingDeleted(objPtr), 0);
    // The references go 0, 1, 2, and only at 2 does the value count as shared. The first decrement
    // leaves 1, which is unshared, and the second frees the value.
    Rux_DbIncrRefCount(objPtr, __FILE__, __LINE__);
    Rux_DbIncrRefCount(objPtr, __FILE__, __LINE__);
    EXPECT_EQ(Rux_DbIsShared(objPtr, __FILE__, __LINE__), 1);
    Rux_DbDecrRefCount(objPtr, __FILE__, __LINE__);
    EXPECT_EQ(Rux_DbIsShared(objPtr, __FILE__, __LINE__), 0);
    Rux_DbDecrRefCount(objPtr, __FILE__, __LINE__);

    objPtr = Rux_DbNewObj(__FILE__, __LINE__);
    EXPECT_EQ(objPtr->bytes, ruxEmptyStringRep);
    Rux_DecrRefCount(objPtr);
}

TEST(Obj, DecrRefCountFreesAtOneAndAtZero) {
    // The count is set by hand to cover both starting points. From 1 the value loses its last
    // reference; from 0 it never had one, and a decrement must still free it. The other tests lean
    // on the second case to dispose of values they never referenced.
    for (int held : {1, 0}) {
        countedFrees = 0;
        Rux_Obj *objPtr = NewCounted(1);
        objPtr->refCount = held;
        Rux_DbDecrRefCount(objPtr, __FILE__, __LINE__);
        EXPECT_EQ(countedFrees, 1) << "held " << held;
    }
    countedFrees = 0;
    Rux_Obj *objPtr = NewCounted(1);
    Rux_IncrRefCount(objPtr);
    Rux_IncrRefCount(objPtr);
    Rux_DecrRefCount(objPtr);
    EXPECT_EQ(countedFrees, 0);
    Rux_DecrRefCount(objPtr);
    EXPECT_EQ(countedFrees, 1);
}

// --------------------------------------------------------------- strings

TEST(Obj, GetStringBuildsStringFormOnce) {
    Rux_Obj *objPtr = NewCounted(42);
    Rux_IncrRefCount(objPtr);
    // A length that cannot occur, so the check for 3 fails if the call does not write it.
    int length = -5;
    char *bytes = Rux_GetStringFromObj(objPtr, &length);
    EXPECT_STREQ(bytes, "n42");
    EXPECT_EQ(length, 3);
    // The same pointer coming back shows that the string was kept from the first call and not
    // built again. The length argument may be null when the caller does not need it.
    EXPECT_EQ(Rux_GetString(objPtr), bytes);
    EXPECT_EQ(Rux_GetStringFromObj(objPtr, nullptr), bytes);
    Rux_DecrRefCount(objPtr);
}

TEST(Obj, InvalidateStringRepKeepsSharedEmptyString) {
    Rux_Obj *objPtr = Rux_NewObj();
    // The empty string form is shared storage and not a heap block, so invalidating must just drop
    // the pointer. The check on ruxEmptyString confirms that the shared byte was left alone.
    Rux_InvalidateStringRep(objPtr);
    EXPECT_EQ(objPtr->bytes, nullptr);
    EXPECT_EQ(ruxEmptyString, '\0');
    // The value has neither text nor type at this point, so it gets a valid form back before it is
    // released.
    objPtr->bytes = ruxEmptyStringRep;
    Rux_DecrRefCount(objPtr);

    objPtr = NewString("text");
    Rux_InvalidateStringRep(objPtr);
    EXPECT_EQ(objPtr->bytes, nullptr);
    EXPECT_EQ(objPtr->length, 4); // left as it was
    Rux_DecrRefCount(objPtr);
}

// This and the next two functions each break one rule for a string form: it must exist, its length
// must not be negative, and the byte at bytes[length] must be the terminator.
void UpdateToNull(Rux_Obj *objPtr) { objPtr->bytes = nullptr; }
void UpdateNegative(Rux_Obj *objPtr) {
    objPtr->bytes = ruxEmptyStringRep;
    objPtr->length = -2;
}
// With length 2 the byte at index 2 should be the terminator but is 'c'. The block is four bytes
// long, so looking at that index stays inside it.
void UpdateUnterminated(Rux_Obj *objPtr) {
    objPtr->bytes = Rux_Alloc(4);
    memcpy(objPtr->bytes, "abcd", 4);
    objPtr->length = 2;
}

TEST(ObjDeathTest, GetStringOfTypeWithoutUpdatePanics) {
    Rux_Obj *objPtr = Rux_NewObj();
    objPtr->bytes = nullptr;
    objPtr->typePtr = &kPlainType;
    // The panic happens in a child process that gtest starts for the statement. Here the value is
    // unchanged, still without text, and must be repaired and released as usual.
    EXPECT_DEATH(Rux_GetString(objPtr), "UpdateStringProc should not be invoked for type plain");
    objPtr->bytes = ruxEmptyStringRep;
    Rux_DecrRefCount(objPtr);
}

TEST(ObjDeathTest, UpdateThatLeavesNoValidStringPanics) {
    Rux_UpdateStringProc *const kBroken[] = {UpdateToNull, UpdateNegative, UpdateUnterminated};
    for (Rux_UpdateStringProc *proc : kBroken) {
        const Rux_ObjType brokenType = {"broken", nullptr, nullptr, proc, nullptr};
        Rux_Obj *objPtr = Rux_NewObj();
        objPtr->bytes = nullptr;
        objPtr->typePtr = &brokenType;
        EXPECT_DEATH(Rux_GetString(objPtr),
                     "UpdateStringProc for type 'broken' failed to create a valid string rep");
        // The value is made an ordinary empty string again before its release, so nothing refers
        // to brokenType once this pass of the loop ends.
        objPtr->bytes = ruxEmptyStringRep;
        objPtr->typePtr = nullptr;
        Rux_DecrRefCount(objPtr);
    }
}

// ------------------------------------------------------------ duplication

TEST(Obj, DuplicateOfEmptyStringSharesTheEmptyRep) {
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_IncrRefCount(objPtr);
    Rux_Obj *dupPtr = Rux_DuplicateObj(objPtr);
    EXPECT_NE(dupPtr, objPtr);
    EXPECT_EQ(dupPtr->refCount, 0);
    // The duplicate of an empty string points at the same shared bytes, while a non-empty string
    // is copied to a block of its own.
    EXPECT_EQ(dupPtr->bytes, ruxEmptyStringRep);
    EXPECT_EQ(dupPtr->length, 0);
    EXPECT_EQ(dupPtr->typePtr, nullptr);
    Rux_DecrRefCount(dupPtr);
    Rux_DecrRefCount(objPtr);
}

TEST(Obj, DuplicateWithoutStringFormStaysWithout) {
    Rux_Obj *objPtr = Rux_NewObj();
    objPtr->bytes = nullptr;
    objPtr->typePtr = &kPlainType;
    // kPlainType has no duplication operation, so the two words of the internal form must be
    // carried over as they are. The addresses serve just as recognisable values; with no free
    // operation on the type, nothing tries to release them.
    objPtr->internalRep.twoPtrValue.ptr1 = &countedFrees;
    objPtr->internalRep.twoPtrValue.ptr2 = &countedDups;
    Rux_Obj *dupPtr = Rux_DuplicateObj(objPtr);
    EXPECT_EQ(dupPtr->bytes, nullptr);
    EXPECT_EQ(dupPtr->typePtr, &kPlainType);
    EXPECT_EQ(dupPtr->internalRep.twoPtrValue.ptr1, &countedFrees);
    EXPECT_EQ(dupPtr->internalRep.twoPtrValue.ptr2, &countedDups);
    Rux_DecrRefCount(dupPtr);
    Rux_DecrRefCount(objPtr);
}

TEST(Obj, DuplicateCopiesStringBeforeTypeDup) {
    countedDups = 0;
    Rux_Obj *objPtr = NewCounted(7);
    // Called for its effect: it creates the text "n7", so there is a string form to copy.
    Rux_GetString(objPtr);
    Rux_Obj *dupPtr = Rux_DuplicateObj(objPtr);
    EXPECT_EQ(countedDups, 1);
    // The type's duplication already saw "n7", so the string was copied first. The duplicate ends
    // up with the number 8 beside the text "n7", which shows that its text was copied from the
    // source and not built from its own number.
    EXPECT_EQ(stringSeenByDup, "n7");
    EXPECT_NE(dupPtr->bytes, objPtr->bytes);
    EXPECT_STREQ(dupPtr->bytes, "n7");
    EXPECT_EQ(dupPtr->length, 2);
    EXPECT_EQ(dupPtr->internalRep.longValue, 8);
    Rux_DecrRefCount(dupPtr);
    Rux_DecrRefCount(objPtr);
}

TEST(Obj, SetDuplicateReplacesBothForms) {
    countedFrees = 0;
    Rux_Obj *targetPtr = NewCounted(3);
    Rux_GetString(targetPtr);
    Rux_IncrRefCount(targetPtr);
    Rux_Obj *srcPtr = NewString("source");
    Rux_IncrRefCount(srcPtr);
    RuxSetDuplicateObj(targetPtr, srcPtr);
    // The target's old internal form is freed once, and since the source is an untyped string the
    // target becomes untyped too. The differing bytes pointers mean both values can be released
    // independently.
    EXPECT_EQ(countedFrees, 1);
    EXPECT_EQ(targetPtr->typePtr, nullptr);
    EXPECT_STREQ(targetPtr->bytes, "source");
    EXPECT_NE(targetPtr->bytes, srcPtr->bytes);
    EXPECT_EQ(targetPtr->length, 6);
    // Duplicating a value onto itself keeps it intact.
    RuxSetDuplicateObj(targetPtr, targetPtr);
    EXPECT_STREQ(targetPtr->bytes, "source");
    Rux_DecrRefCount(targetPtr);
    Rux_DecrRefCount(srcPtr);
}

TEST(ObjDeathTest, SetDuplicateOfSharedTargetPanics) {
    Rux_Obj *targetPtr = Rux_NewObj();
    // A count set by hand is enough to make the value look shared. It goes back to 1 afterwards so
    // that a single decrement frees the value.
    targetPtr->refCount = 2;
    Rux_Obj *srcPtr = Rux_NewObj();
    EXPECT_DEATH(RuxSetDuplicateObj(targetPtr, srcPtr),
                 "RuxSetDuplicateObj called with shared object");
    targetPtr->refCount = 1;
    Rux_DecrRefCount(targetPtr);
    Rux_DecrRefCount(srcPtr);
}

// ---------------------------------------------------------------- types

TEST(ObjTypes, StartupRegistersThirteenTypesInOrder) {
    // Emptying the registry first makes the result independent of types that other tests
    // registered.
    RuxFinalizeObjects();
    RuxInitObjSubsystem();
    RuxInitObjSubsystem(); // a second start-up keeps the same registry
    EXPECT_EQ(AllTypeNames(), kStartupNames);
}

TEST(ObjTypes, RegistrySetsItselfUpOnFirstUse) {
    // Each round empties the registry and then enters through a different call: lookup, listing
    // and registering. Each has to bring in the start-up types by itself. In the last round
    // "plain" comes after them, so the start-up types were added before the new one.
    RuxFinalizeObjects();
    EXPECT_EQ(Rux_GetObjType("int"), &ruxIntType);
    RuxFinalizeObjects();
    EXPECT_EQ(AllTypeNames(), kStartupNames);
    RuxFinalizeObjects();
    Rux_RegisterObjType(&kPlainType);
    EXPECT_EQ(AllTypeNames(), std::string(kStartupNames) + " plain");
    // Starting up explicitly when the registry is already filled must not throw away "plain".
    RuxInitObjSubsystem();
    EXPECT_EQ(Rux_GetObjType("plain"), &kPlainType);
}

TEST(ObjTypes, LookupFindsOnlyRegisteredNames) {
    struct Case { const char *name; const Rux_ObjType *type; };
    const Case kCases[] = {
        {"bignum", nullptr},           {"booleanString", nullptr}, {"boolean", &oldBooleanType},
        {"array search", &ruxArraySearchType}, {"bytearray", &ruxByteArrayType},
        {"regexp", &ruxRegexpType},    {"procbody", &ruxProcBodyType}, {"Int", nullptr},
    };
    // "Int" is not found although "int" is, so lookup distinguishes case. "boolean" gives
    // oldBooleanType, while "booleanString" is not registered under its own name.
    for (const Case &c : kCases) {
        EXPECT_EQ(Rux_GetObjType(c.name), c.type) << c.name;
    }
    EXPECT_STREQ(oldBooleanType.name, "boolean");
    EXPECT_STREQ(ruxEndOffsetType.name, "end-offset");
}

TEST(ObjTypes, SecondTypeOfSameNameReplacesFirst) {
    RuxFinalizeObjects();
    // These types live on the stack and the registry keeps their addresses, which is why the test
    // must empty the registry before it returns. That also leaves just the start-up types for
    // later tests that compare the full list of names.
    const Rux_ObjType first = {"twin", nullptr, nullptr, nullptr, nullptr};
    const Rux_ObjType second = {"twin", nullptr, nullptr, nullptr, nullptr};
    Rux_RegisterObjType(&first);
    EXPECT_EQ(Rux_GetObjType("twin"), &first);
    Rux_RegisterObjType(&second);
    EXPECT_EQ(Rux_GetObjType("twin"), &second);
    // The name appears once, so the second registration took the place of the first and did not
    // add another entry.
    EXPECT_EQ(AllTypeNames(), std::string(kStartupNames) + " twin");
    RuxFinalizeObjects();
}

TEST(ObjTypes, AppendAllObjTypesExtendsExistingElements) {
    // The plain string is read as a list of two elements, "first" and "second one", and the type
    // names are added behind them. The string form is then rebuilt, so the length must have moved
    // on from the original 18.
    Rux_Obj *listPtr = NewString("first {second one}");
    EXPECT_EQ(Rux_AppendAllObjTypes(nullptr, listPtr), RUX_OK);
    EXPECT_EQ(std::string(Rux_GetString(listPtr)),
              std::string("first {second one} ") + kStartupNames);
    EXPECT_EQ(listPtr->length, static_cast<int>(strlen(listPtr->bytes)));
    Rux_DecrRefCount(listPtr);

    countedFrees = 0;
    // A value of another type becomes a list by way of its text: "n5" is built, parsed as one
    // element, and the old internal form is freed once.
    listPtr = NewCounted(5);
    EXPECT_EQ(Rux_AppendAllObjTypes(nullptr, listPtr), RUX_OK);
    EXPECT_EQ(countedFrees, 1);
    EXPECT_EQ(listPtr->typePtr, &ruxListType);
    EXPECT_EQ(std::string(Rux_GetString(listPtr)), std::string("n5 ") + kStartupNames);
    Rux_DecrRefCount(listPtr);
}

TEST(ObjTypes, AppendAllObjTypesRefusesWhatIsNotAList) {
    Rux_Interp *interp = Rux_CreateInterp();
    // The open brace has no partner, so the text cannot be parsed as a list. The call reports this
    // through the interpreter's result and error code, and leaves the value's text as it was.
    Rux_Obj *objPtr = NewString("a {b");
    EXPECT_EQ(Rux_AppendAllObjTypes(interp, objPtr), RUX_ERROR);
    EXPECT_STREQ(Rux_GetStringResult(interp), "unmatched open brace in list");
    EXPECT_STREQ(Rux_GetString(reinterpret_cast<Interp *>(interp)->errorCode),
                 "RUX VALUE LIST BRACE");
    EXPECT_STREQ(Rux_GetString(objPtr), "a {b");
    Rux_DecrRefCount(objPtr);
    Rux_DeleteInterp(interp);
}

TEST(ObjTypesDeathTest, AppendAllObjTypesToSharedValuePanics) {
    Rux_Obj *listPtr = Rux_NewObj();
    listPtr->refCount = 2;
    EXPECT_DEATH(Rux_AppendAllObjTypes(nullptr, listPtr),
                 "Rux_AppendAllObjTypes called with shared object");
    listPtr->refCount = 1;
    Rux_DecrRefCount(listPtr);
}

TEST(ObjTypes, ConvertToOwnTypeIsImmediate) {
    countedConversions = 0;
    Rux_Obj *objPtr = NewCounted(1);
    // SetCounted would return RUX_ERROR, so RUX_OK together with a count of 0 proves that asking
    // for the type a value already has does not run the conversion.
    EXPECT_EQ(Rux_ConvertToType(nullptr, objPtr, &kCountedType), RUX_OK);
    EXPECT_EQ(countedConversions, 0);
    Rux_Obj *strPtr = NewString("x");
    EXPECT_EQ(Rux_ConvertToType(nullptr, strPtr, &kCountedType), RUX_ERROR);
    EXPECT_EQ(countedConversions, 1);
    Rux_DecrRefCount(strPtr);
    Rux_DecrRefCount(objPtr);
}

TEST(ObjTypesDeathTest, ConvertToTypeWithoutSetFromAnyPanics) {
    Rux_Obj *objPtr = NewString("x");
    EXPECT_DEATH(Rux_ConvertToType(nullptr, objPtr, &kPlainType),
                 "may not convert object to type plain");
    Rux_DecrRefCount(objPtr);
}

// ------------------------------------------------------- values as keys

TEST(ObjHashKeys, KeysMatchByTextAndHoldAReference) {
    EXPECT_EQ(ruxObjHashKeyType.version, 1);
    EXPECT_EQ(ruxObjHashKeyType.flags, 0);
    Rux_HashTable table;
    Rux_InitObjHashTable(&table);
    EXPECT_EQ(table.keyType, RUX_CUSTOM_PTR_KEYS);
    EXPECT_EQ(table.typePtr, &ruxObjHashKeyType);

    Rux_Obj *key1 = NewString("ab");
    Rux_IncrRefCount(key1);
    Rux_Obj *key2 = NewCounted(12); // text "n12", built when hashed
    Rux_IncrRefCount(key2);
    // The codes of 'a' and 'b' are 97 and 98, and 97 * 9 + 98 = 971. This fits a hash that starts
    // at 0 and for each byte multiplies by 9 and adds the byte, which also gives 0 for the empty
    // string.
    EXPECT_EQ(RuxHashObjKey(&table, key1), 971u);
    Rux_Obj *empty = Rux_NewObj();
    EXPECT_EQ(RuxHashObjKey(&table, empty), 0u);

    int isNew;
    Rux_HashEntry *h1 = Rux_CreateHashEntry(&table, key1, &isNew);
    EXPECT_EQ(isNew, 1);
    // The second reference belongs to the table, which keeps its key value alive while the entry
    // exists.
    EXPECT_EQ(key1->refCount, 2);
    EXPECT_EQ(Rux_GetHashValue(h1), nullptr);
    EXPECT_EQ(Rux_GetHashKey(&table, h1), key1);
    Rux_CreateHashEntry(&table, key2, &isNew);
    Rux_CreateHashEntry(&table, empty, &isNew);
    EXPECT_EQ(isNew, 1);

    // A different value with equal text finds the same entry. As the entry keeps its first key,
    // the table takes no reference to this one and its count stays 0.
    Rux_Obj *sameText = NewString("ab");
    EXPECT_EQ(Rux_FindHashEntry(&table, sameText), h1);
    EXPECT_EQ(Rux_CreateHashEntry(&table, sameText, &isNew), h1);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(sameText->refCount, 0);
    Rux_Obj *other = NewString("n12");
    EXPECT_NE(Rux_FindHashEntry(&table, other), nullptr);
    // Equal leading bytes are not enough: "a" must not match "ab".
    Rux_Obj *prefix = NewString("a");
    EXPECT_EQ(Rux_FindHashEntry(&table, prefix), nullptr);
    EXPECT_EQ(RuxCompareObjKeys(key1, h1), 1);
    EXPECT_EQ(RuxCompareObjKeys(prefix, h1), 0);

    Rux_DeleteHashEntry(h1);
    EXPECT_EQ(key1->refCount, 1);
    countedFrees = 0;
    // The entry's reference keeps key2 alive past this point, and deleting the table frees it. The
    // same happens to empty, whose sole reference is the table's, so neither value is released in
    // the loop below.
    Rux_DecrRefCount(key2); // the table now holds the last reference
    EXPECT_EQ(countedFrees, 0);
    Rux_DeleteHashTable(&table);
    EXPECT_EQ(countedFrees, 1);

    for (Rux_Obj *objPtr : {key1, sameText, other, prefix}) {
        Rux_DecrRefCount(objPtr);
    }
}

// -------------------------------------------------------- iterative free

// "chain": the internal form holds one child value.
long chainFrees = 0;
bool sawBeingDeleted = false;

// Releasing the child from inside the free operation is what makes the frees nest: if the child is
// a chain link too, its own free operation becomes due while this one is still running.
void FreeChain(Rux_Obj *objPtr) {
    chainFrees++;
    if (RuxObjBeingDeleted(objPtr)) {
        sawBeingDeleted = true;
    }
    auto *childPtr = static_cast<Rux_Obj *>(objPtr->internalRep.twoPtrValue.ptr1);
    if (childPtr != nullptr) {
        Rux_DecrRefCount(childPtr);
    }
}
const Rux_ObjType kChainType = {"chain", FreeChain, nullptr, nullptr, nullptr};

// The link takes a reference to its child, which FreeChain gives back. A fresh child can therefore
// be passed in directly and ends up owned by its parent. The link itself starts at 0 references.
Rux_Obj *NewChainLink(Rux_Obj *childPtr) {
    Rux_Obj *objPtr = Rux_NewObj();
    objPtr->bytes = nullptr;
    objPtr->typePtr = &kChainType;
    objPtr->internalRep.twoPtrValue.ptr1 = childPtr;
    if (childPtr != nullptr) {
        Rux_IncrRefCount(childPtr);
    }
    return objPtr;
}

// The test thread asks for a stack of 256 * 1024 = 262144 bytes, about a quarter of a byte for
// each level. Freeing by recursion, with a stack frame per level, could not fit.
constexpr long kDepth = 1000000;

long deepFrees;

void *FreeDeepChain(void *) {
    Rux_Obj *topPtr = nullptr;
    // Builds from the innermost link outwards, so after the loop topPtr is the outermost one and
    // holds the whole chain through a single reference.
    for (long i = 0; i < kDepth; i++) {
        topPtr = NewChainLink(topPtr);
    }
    Rux_IncrRefCount(topPtr);
    chainFrees = 0;
    sawBeingDeleted = false;
    Rux_DecrRefCount(topPtr);
    // Taken directly after the outermost release, so frees put off until later would be missing
    // from the number.
    deepFrees = chainFrees;
    // Gives back the thread's data blocks, as every library thread does.
    Rux_FinalizeThread();
    return nullptr;
}

TEST(ObjFree, MillionDeepNestingFreesOnSmallStack) {
    Rux_ThreadId thread;
    ASSERT_EQ(Rux_CreateThread(&thread, FreeDeepChain, nullptr, 256 * 1024,
                               RUX_THREAD_JOINABLE),
              RUX_OK);
    int status = -1;
    // The globals written by the thread are read only after the join, so no lock is needed.
    ASSERT_EQ(Rux_JoinThread(thread, &status), RUX_OK);
    // Every level was freed before the outermost free returned.
    EXPECT_EQ(deepFrees, kDepth);
    EXPECT_TRUE(sawBeingDeleted);
}

TEST(ObjFree, ValuesWithoutFreeOperationGoAtOnceInsideNestedFree) {
    // The leaf has no type and so no free operation. Only the two links are counted, which gives
    // 2.
    Rux_Obj *leafPtr = NewString("leaf");
    Rux_Obj *topPtr = NewChainLink(NewChainLink(leafPtr));
    Rux_Obj *lonePtr = NewChainLink(nullptr);
    chainFrees = 0;
    Rux_DecrRefCount(topPtr);
    EXPECT_EQ(chainFrees, 2);
    // A separate release after the nested one must run its free operation straight away, taking
    // the count from 2 to 3. It would stay at 2 if the nested free had left the library still
    // deferring.
    Rux_DecrRefCount(lonePtr);
    EXPECT_EQ(chainFrees, 3);
}

// A list whose fresh elements die with it: leaves go with the list, each
// once however often it occurs; an element with a free operation, or a
// leaf past the first 64, sends the whole list the long way, which frees
// the same.  Elements held elsewhere survive either way.
TEST(ObjFree, ListOfDyingElementsFreesEachOnce) {
    struct Case {
        const char *name;
        bool counted;
        int padding;
    };
    const Case kCases[] = {{"leaves", false, 0}, {"counted", true, 0}, {"past64", false, 70}};
    for (const Case &c : kCases) {
        Rux_Obj *twice = NewString("twice");
        Rux_Obj *held = NewString("held");
        Rux_IncrRefCount(held);
        // The list has five elements to start with, six in the "counted" case and 5 + 70 = 75 in
        // "past64", beyond the 64 mentioned above. Apart from held, the elements have no reference
        // except the list's.
        std::vector<Rux_Obj *> elements = {twice, Rux_NewWideIntObj(7), held, twice, Rux_NewObj()};
        if (c.counted) {
            elements.push_back(NewCounted(1));
        }
        for (int i = 0; i < c.padding; i++) {
            elements.push_back(NewString("pad"));
        }
        Rux_Obj *listPtr = Rux_NewListObj(static_cast<int>(elements.size()), elements.data());
        Rux_IncrRefCount(listPtr);
        // The list takes one reference per occurrence, so the value listed twice has 2. It must be
        // freed when the second goes, not at the first.
        EXPECT_EQ(twice->refCount, 2) << c.name;
        countedFrees = 0;
        Rux_DecrRefCount(listPtr);
        EXPECT_EQ(countedFrees, c.counted ? 1 : 0) << c.name;
        // The list's reference is gone and the test's own remains. The other elements died with
        // the list and must not be touched after this.
        EXPECT_EQ(held->refCount, 1) << c.name;
        EXPECT_STREQ(Rux_GetString(held), "held") << c.name;
        Rux_DecrRefCount(held);
    }
}

// ------------------------------------------------ continuation-line records

struct ContLineFixture : ::testing::Test {
    // Clears the records of this thread after each test of the fixture, so that the next test can
    // count table entries from zero.
    void TearDown() override { RuxThreadFinalizeContLines(nullptr); }
};

// Runs up to and including index count, because the array has one more slot than count says: the
// closing -1. A record with count 3 therefore gives four numbers.
std::vector<int> Offsets(const ContLineLoc *clLocPtr) {
    std::vector<int> result;
    for (int i = 0; i <= clLocPtr->count; i++) {
        result.push_back(clLocPtr->offsets[i]);
    }
    return result;
}

// Values that lost their text before they go (an integer now, the kind
// whose free takes the short way) still drop their records, and values
// without records beside them are unaffected, however many there are.
TEST_F(ContLineFixture, EveryFreeDropsItsRecord) {
    constexpr int kValues = 5000;
    std::vector<Rux_Obj *> recorded, plain;
    int loc[1] = {2};
    for (int i = 0; i < kValues; i++) {
        Rux_Obj *objPtr = NewString("a\\\nb");
        Rux_IncrRefCount(objPtr);
        RuxContinuationsEnter(objPtr, 1, loc);
        recorded.push_back(objPtr);
        Rux_Obj *otherPtr = NewString("other");
        Rux_IncrRefCount(otherPtr);
        plain.push_back(otherPtr);
    }
    EXPECT_EQ(RuxGetContLineTable()->numEntries, kValues);
    // Releasing the 5000 values without a record must neither find nor remove one that belongs to
    // another value, so the table still has all its entries afterwards.
    for (Rux_Obj *otherPtr : plain) {
        EXPECT_EQ(RuxContinuationsGet(otherPtr), nullptr);
        Rux_DecrRefCount(otherPtr);
    }
    EXPECT_EQ(RuxGetContLineTable()->numEntries, kValues);
    for (int i = 0; i < kValues; i++) {
        ASSERT_NE(RuxContinuationsGet(recorded[i]), nullptr);
        // Half of the values are turned into integers and lose their text; the other half are
        // freed as strings. The records of both kinds must go, which brings the table down to 0.
        if (i % 2 == 0) {
            Rux_SetLongObj(recorded[i], i);
            ASSERT_EQ(recorded[i]->bytes, nullptr);
        }
        Rux_DecrRefCount(recorded[i]);
    }
    EXPECT_EQ(RuxGetContLineTable()->numEntries, 0);
}

TEST_F(ContLineFixture, EnterGetReplaceAndCopy) {
    Rux_Obj *objPtr = NewString("some script text");
    Rux_IncrRefCount(objPtr);
    EXPECT_EQ(RuxContinuationsGet(objPtr), nullptr);
    int loc[3] = {1, 5, 9};
    ContLineLoc *clLocPtr = RuxContinuationsEnter(objPtr, 3, loc);
    EXPECT_EQ(clLocPtr->count, 3);
    EXPECT_EQ(Offsets(clLocPtr), (std::vector<int>{1, 5, 9, -1}));
    EXPECT_EQ(RuxContinuationsGet(objPtr), clLocPtr);

    int loc2[1] = {4};
    // A second record for the same value replaces the first, so the table still has one entry. The
    // pointer from the first call is overwritten here and not used again.
    clLocPtr = RuxContinuationsEnter(objPtr, 1, loc2);
    EXPECT_EQ(Offsets(RuxContinuationsGet(objPtr)), (std::vector<int>{4, -1}));
    EXPECT_EQ(RuxGetContLineTable()->numEntries, 1);

    // Re-entering a value's own record must copy before the old one goes.
    RuxContinuationsEnter(objPtr, clLocPtr->count, clLocPtr->offsets);
    EXPECT_EQ(Offsets(RuxContinuationsGet(objPtr)), (std::vector<int>{4, -1}));
    RuxContinuationsCopy(objPtr, objPtr);
    EXPECT_EQ(Offsets(RuxContinuationsGet(objPtr)), (std::vector<int>{4, -1}));

    Rux_Obj *copyPtr = NewString("copy");
    Rux_IncrRefCount(copyPtr);
    RuxContinuationsCopy(copyPtr, objPtr);
    ContLineLoc *copied = RuxContinuationsGet(copyPtr);
    ASSERT_NE(copied, nullptr);
    // The copy must be a record of its own, since each value drops its record when it is freed.
    EXPECT_NE(copied, RuxContinuationsGet(objPtr));
    EXPECT_EQ(Offsets(copied), (std::vector<int>{4, -1}));
    Rux_Obj *barePtr = NewString("bare");
    Rux_Obj *plainPtr = NewString("plain");
    RuxContinuationsCopy(barePtr, plainPtr); // origin without a record
    EXPECT_EQ(RuxContinuationsGet(barePtr), nullptr);
    Rux_DecrRefCount(plainPtr);
    // The entries are those of objPtr and copyPtr. Copying from a value without a record created
    // nothing for barePtr.
    EXPECT_EQ(RuxGetContLineTable()->numEntries, 2);

    Rux_DecrRefCount(copyPtr);
    EXPECT_EQ(RuxGetContLineTable()->numEntries, 1);
    Rux_DecrRefCount(objPtr);
    EXPECT_EQ(RuxGetContLineTable()->numEntries, 0);
    Rux_DecrRefCount(barePtr);
}

TEST_F(ContLineFixture, EnterWithNoOffsetsHoldsOnlyTheTerminator) {
    Rux_Obj *objPtr = NewString("x");
    // With a count of 0 there are no offsets to read, so a null array is accepted. The result is a
    // real record and not a missing one.
    ContLineLoc *clLocPtr = RuxContinuationsEnter(objPtr, 0, nullptr);
    EXPECT_EQ(Offsets(clLocPtr), (std::vector<int>{-1}));
    Rux_DecrRefCount(objPtr);
}

TEST_F(ContLineFixture, DerivedRecordsTakeOffsetsInsideTheValue) {
    struct Case {
        int start;
        std::vector<int> clNext;
        std::vector<int> expected; // empty: no record
    };
    // The value is 10 bytes long, so offsets below start + 10 belong to it.
    const Case kCases[] = {
        {10, {12, 15, 19, 20, 25, -1}, {2, 5, 9, -1}},
        {10, {10, -1}, {0, -1}},
        {10, {20, 21, -1}, {}},
        {0, {-1}, {}},
        {10, {12, 30, 14, -1}, {2, -1}}, // stops at the first offset outside
    };
    // In the first case, start 10 and length 10 cover offsets 10 to 19. So 12, 15 and 19 become 2,
    // 5 and 9, and 20 ends the scan. In the last case 30 ends it, and 14 is not reached although
    // it lies inside. When the first offset is already outside, no record is made.
    for (const Case &c : kCases) {
        Rux_Obj *objPtr = NewString("0123456789");
        // The function takes a pointer to modifiable ints, while the case table is const.
        std::vector<int> clNext = c.clNext;
        RuxContinuationsEnterDerived(objPtr, c.start, clNext.data());
        ContLineLoc *clLocPtr = RuxContinuationsGet(objPtr);
        if (c.expected.empty()) {
            EXPECT_EQ(clLocPtr, nullptr);
        } else {
            ASSERT_NE(clLocPtr, nullptr);
            EXPECT_EQ(Offsets(clLocPtr), c.expected);
        }
        Rux_DecrRefCount(objPtr);
    }
}

TEST(ContLineDeathTest, DerivedOffsetBeforeScriptPanics) {
    Rux_Obj *objPtr = NewString("0123456789");
    // The value starts at 10, so offset 5 would become -5. Offsets before the start are a caller's
    // error and cause a panic; the 12 behind it would have been acceptable.
    int clNext[] = {5, 12, -1};
    EXPECT_DEATH(RuxContinuationsEnterDerived(objPtr, 10, clNext),
                 "Derived ICL data for object using offsets from before the script");
    Rux_DecrRefCount(objPtr);
}

// Checks, from inside the freeing of its parent, that a released child has
// already lost its record although its internal form is still pending.
Rux_Obj *watchedChild = nullptr;
bool childRecordGoneEarly = false;
void FreeWatchingParent(Rux_Obj *objPtr) {
    // The child is released first and looked at afterwards. That works because a free nested in
    // another is put off: the child's memory remains until this function has returned, and
    // RuxObjBeingDeleted reports it as on its way out.
    Rux_DecrRefCount(static_cast<Rux_Obj *>(objPtr->internalRep.twoPtrValue.ptr1));
    childRecordGoneEarly = RuxContinuationsGet(watchedChild) == nullptr &&
                           RuxObjBeingDeleted(watchedChild);
}
const Rux_ObjType kWatchingType = {"watching", FreeWatchingParent, nullptr, nullptr, nullptr};

TEST_F(ContLineFixture, NestedFreeDropsRecordAtOnce) {
    Rux_Obj *childPtr = NewChainLink(nullptr);
    int loc[2] = {0, 3};
    RuxContinuationsEnter(childPtr, 2, loc);
    Rux_Obj *parentPtr = NewChainLink(childPtr);
    // Both types keep the child in ptr1, so swapping the type changes just the free operation.
    // FreeChain then runs for the child alone, which is why the count below is 1.
    parentPtr->typePtr = &kWatchingType;
    watchedChild = childPtr;
    childRecordGoneEarly = false;
    chainFrees = 0;
    Rux_DecrRefCount(parentPtr);
    EXPECT_TRUE(childRecordGoneEarly);
    EXPECT_EQ(chainFrees, 1); // the child's internal form was freed afterwards
    EXPECT_EQ(RuxGetContLineTable()->numEntries, 0);
}

TEST_F(ContLineFixture, ThreadFinalizeFreesEveryRecord) {
    Rux_Obj *a = NewString("a");
    Rux_Obj *b = NewString("b");
    int loc[1] = {0};
    RuxContinuationsEnter(a, 1, loc);
    RuxContinuationsEnter(b, 1, loc);
    // Used only up to the finalize call. Afterwards the table is asked for anew.
    Rux_HashTable *before = RuxGetContLineTable();
    EXPECT_EQ(before->numEntries, 2);
    RuxThreadFinalizeContLines(nullptr);
    EXPECT_EQ(RuxContinuationsGet(a), nullptr);
    EXPECT_EQ(RuxContinuationsGet(b), nullptr);
    RuxThreadFinalizeContLines(nullptr); // nothing left: harmless
    EXPECT_EQ(RuxGetContLineTable()->numEntries, 0);
    // Finalizing removed the records but not the values, which still have to be released here.
    Rux_DecrRefCount(a);
    Rux_DecrRefCount(b);
}

} // namespace

// The introspection command shows type, sharing and a cut string form.
TEST(ObjRepresentation, DescribesPureStringsAndCutsLongText) {
    Rux_Interp *interp = Rux_CreateInterp();
    struct Case {
        const char *script;
        const char *prefix;
        const char *suffix;
    };
    const Case cases[] = {
        {"::rux::unsupported::representation abcdefghijklmnopqrst",
         "value is a pure string with a refcount of ",
         ", string representation \"abcdefghijklm...\""},
        {"::rux::unsupported::representation abcdefghijklmnop",
         "value is a pure string with a refcount of ",
         ", string representation \"abcdefghijklmnop\""},
    };
    // The first argument has 20 characters and is shown as its first 13 plus "...", 16 in total.
    // The second has exactly 16 and is shown whole, so the cut starts above 16.
    for (const Case &c : cases) {
        ASSERT_EQ(Rux_Eval(interp, c.script), RUX_OK) << c.script;
        std::string text = Rux_GetString(Rux_GetObjResult(interp));
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The count and the addresses in the middle vary from run to run, so just the
        // fixed parts are compared.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        // The size is checked first because the subtraction is unsigned and would wrap around if
        // the text were shorter than the suffix.
        EXPECT_TRUE(text.size() >= strlen(c.suffix) &&
                    text.compare(text.size() - strlen(c.suffix), std::string::npos, c.suffix) == 0)
            << text;
        EXPECT_NE(text.find("object pointer at 0x"), std::string::npos) << text;
    }
    EXPECT_EQ(Rux_Eval(interp, "::rux::unsupported::representation"), RUX_ERROR);
    EXPECT_STREQ(Rux_GetString(Rux_GetObjResult(interp)),
                 "wrong # args: should be \"::rux::unsupported::representation value\"");
    Rux_DeleteInterp(interp);
}

TEST(ObjRepresentation, TypedValueShowsItsInternalWords) {
    Rux_Interp *interp = Rux_CreateInterp();
    // The number is passed as a value and not written in a script, where it would arrive as text.
    // This way it is an int with no string form when the command looks at it.
    Rux_Obj *cmd[2] = {Rux_NewStringObj("::rux::unsupported::representation", -1),
                       Rux_NewLongObj(42)};
    // The test holds a reference to each word for the whole call, so the words are still there to
    // be released after the evaluation.
    for (Rux_Obj *o : cmd) Rux_IncrRefCount(o);
    ASSERT_EQ(Rux_EvalObjv(interp, 2, cmd, 0), RUX_OK);
    std::string text = Rux_GetString(Rux_GetObjResult(interp));
    EXPECT_EQ(text.rfind("value is a int with a refcount of ", 0), 0u) << text;
    EXPECT_NE(text.find(", internal representation 0x"), std::string::npos) << text;
    EXPECT_NE(text.find(", no string representation"), std::string::npos) << text;
    for (Rux_Obj *o : cmd) Rux_DecrRefCount(o);
    Rux_DeleteInterp(interp);
}
