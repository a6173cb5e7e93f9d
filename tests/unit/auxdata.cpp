// The aux-data records of compiled loops, dict update and jump tables: their
// registered names, deep copies and the lines a listing prints for them.
#include "bytecode/ruxCompile.h"
#include "codebuilder.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

using testsupport::NewDictUpdateInfo;
using testsupport::Text;

namespace {

// A record laid out as the compilers build it: one block for the record and
// its list pointers, one block per variable list.
ForeachInfo *NewForeachInfo(int firstDataTemp, int loopCounterTemp,
                            std::initializer_list<std::vector<int>> lists) {
    const auto count = static_cast<int>(lists.size());
    // listVars is the trailing array, so the block is its offset plus one pointer for each list;
    // sizeof the struct would not follow the number of lists. The caller releases the record
    // through ruxForeachInfoType.freeProc.
    auto *infoPtr = reinterpret_cast<ForeachInfo *>(Rux_Alloc(static_cast<unsigned>(
        offsetof(ForeachInfo, listVars) + static_cast<size_t>(count) * sizeof(ForeachVarList *))));
    infoPtr->listCount = count;
    infoPtr->firstDataTemp = firstDataTemp;
    infoPtr->loopCounterTemp = loopCounterTemp;
    int k = 0;
    for (const std::vector<int> &slots : lists) {
        // The same layout one level down: {1, 2, 3} needs the offset of varSlots plus room for
        // three ints.
        auto *listPtr = reinterpret_cast<ForeachVarList *>(Rux_Alloc(static_cast<unsigned>(
            offsetof(ForeachVarList, varSlots) + slots.size() * sizeof(int))));
        listPtr->varCount = static_cast<int>(slots.size());
        for (size_t j = 0; j < slots.size(); j++) {
            listPtr->varSlots[j] = slots[j];
        }
        infoPtr->listVars[k++] = listPtr;
    }
    return infoPtr;
}

// Builds a table from key to relative offset. The hash table lives inside the allocated record and
// must be initialised before the first entry goes in; freeProc releases both.
JumptableInfo *NewJumptableInfo(std::initializer_list<std::pair<const char *, int>> entries) {
    auto *infoPtr = reinterpret_cast<JumptableInfo *>(Rux_Alloc(sizeof(JumptableInfo)));
    Rux_InitHashTable(&infoPtr->hashTable, RUX_STRING_KEYS);
    for (const auto &[key, offset] : entries) {
        int isNew;
        // The offset is kept in the entry's own value. isNew is demanded by the call and not
        // looked at.
        RuxSetJumptableOffset(Rux_CreateHashEntry(&infoPtr->hashTable, key, &isNew), offset);
    }
    return infoPtr;
}

// Runs a type's printProc into a fresh value and returns the text. pcOffset is the pc of the
// instruction the record belongs to; it matters only for records that hold relative targets.
std::string Printed(const AuxDataType &type, Rux_ClientData record, unsigned int pcOffset = 0) {
    Rux_Obj *out = Rux_NewObj();
    // The reference is held across the call, so that the release below frees the value. The text
    // is copied out before that.
    Rux_IncrRefCount(out);
    type.printProc(record, out, nullptr, pcOffset);
    std::string text = Text(out);
    Rux_DecrRefCount(out);
    return text;
}

TEST(AuxDataTypes, AreRegisteredUnderTheirNames) {
    // Fills the table of names. No interpreter is created here that could have done it, so the
    // call has to come before the lookups.
    RuxInitAuxDataTypeTable();
    EXPECT_EQ(RuxGetAuxDataType("ForeachInfo"), &ruxForeachInfoType);
    EXPECT_EQ(RuxGetAuxDataType("DictUpdateInfo"), &ruxDictUpdateInfoType);
    EXPECT_EQ(RuxGetAuxDataType("JumptableInfo"), &ruxJumptableInfoType);
}

TEST(AuxDataTypes, ForeachInfoPrintsItsSlots) {
    // One list, so one data temporary, %v2. The loop counter is a separate field and is not
    // derived from it.
    ForeachInfo *one = NewForeachInfo(2, 3, {{0, 1}});
    EXPECT_EQ(Printed(ruxForeachInfoType, one), "data=[%v2], loop=%v3\n\t\t it%v2\t[%v0, %v1]");
    // Two lists take consecutive temporaries from firstDataTemp on, 4 and 5, and each list's line
    // names its own.
    ForeachInfo *two = NewForeachInfo(4, 6, {{0}, {1, 2, 3}});
    EXPECT_EQ(Printed(ruxForeachInfoType, two),
              "data=[%v4, %v5], loop=%v6\n\t\t it%v4\t[%v0],\n\t\t it%v5\t[%v1, %v2, %v3]");
    ruxForeachInfoType.freeProc(one);
    ruxForeachInfoType.freeProc(two);
}

TEST(AuxDataTypes, ForeachInfoCopiesAreIndependent) {
    ForeachInfo *original = NewForeachInfo(5, 7, {{0, 1}, {2}});
    auto *copy = static_cast<ForeachInfo *>(ruxForeachInfoType.dupProc(original));
    // Freed before the copy is read: a copy that shared a variable list with the original would
    // now point into released memory.
    ruxForeachInfoType.freeProc(original);
    ASSERT_EQ(copy->listCount, 2);
    EXPECT_EQ(copy->firstDataTemp, 5);
    EXPECT_EQ(copy->loopCounterTemp, 7);
    EXPECT_EQ(Printed(ruxForeachInfoType, copy),
              "data=[%v5, %v6], loop=%v7\n\t\t it%v5\t[%v0, %v1],\n\t\t it%v6\t[%v2]");
    ruxForeachInfoType.freeProc(copy);
}

TEST(AuxDataTypes, DictUpdateInfoPrintsAndCopiesItsSlots) {
    DictUpdateInfo *info = NewDictUpdateInfo({0, 7});
    EXPECT_EQ(Printed(ruxDictUpdateInfoType, info), "%v0, %v7");
    auto *copy = static_cast<DictUpdateInfo *>(ruxDictUpdateInfoType.dupProc(info));
    // As with the loop records, the original goes first, so the second print can rely only on the
    // copy's own slots.
    ruxDictUpdateInfoType.freeProc(info);
    EXPECT_EQ(Printed(ruxDictUpdateInfoType, copy), "%v0, %v7");
    ruxDictUpdateInfoType.freeProc(copy);
    // A slot number above 255 must be kept whole, and a single slot prints without a separator.
    DictUpdateInfo *single = NewDictUpdateInfo({300});
    EXPECT_EQ(Printed(ruxDictUpdateInfoType, single), "%v300");
    ruxDictUpdateInfoType.freeProc(single);
}

// Targets print as absolute offsets; the fourth, eighth, ... entry starts a
// new line after its separator.
TEST(AuxDataTypes, JumptableInfoPrintsFourTargetsToALine) {
    JumptableInfo *one = NewJumptableInfo({{"a", 9}});
    // The stored offset 9 is relative to the instruction at pc 2, and the listing shows their sum.
    EXPECT_EQ(Printed(ruxJumptableInfoType, one, 2), "\"a\"->pc 11");
    ruxJumptableInfoType.freeProc(one);

    JumptableInfo *many = NewJumptableInfo(
        {{"k0", 10}, {"k1", 11}, {"k2", 12}, {"k3", 13}, {"k4", 14}, {"k5", 15}, {"k6", -16},
         {"k7", 17}, {"k8", 18}});
    // The order of a hash table's entries is not fixed, so the checks below count separators and
    // look for single entries instead of comparing the whole text.
    const std::string text = Printed(ruxJumptableInfoType, many, 100);
    size_t newlines = 0;
    for (size_t at = text.find(", \n\t\t"); at != std::string::npos;
         at = text.find(", \n\t\t", at + 1)) {
        newlines++;
    }
    // The breaks stand before the entries numbered 3 and 7 counting from 0; the next would come
    // before 11, and there are only nine entries.
    EXPECT_EQ(newlines, 2u) << text;
    // A negative offset is a target before the instruction: 100 - 16 = 84.
    EXPECT_NE(text.find("\"k6\"->pc 84"), std::string::npos) << text;
    // Nine entries: eight separators, two of them with a line break.
    size_t separators = 0;
    // A separator with a line break also starts with a comma and a space, so this count includes
    // the two found above.
    for (size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", at + 1)) {
        separators++;
    }
    EXPECT_EQ(separators, 8u);
    // The break comes before the entry numbered 3 counting from 0: three
    // entries stand on the first line.
    const std::string firstLine = text.substr(0, text.find('\n'));
    // Each printed entry has one '>' in its arrow, and the keys have none, so the count gives the
    // number of entries.
    EXPECT_EQ(std::count(firstLine.begin(), firstLine.end(), '>'), 3) << text;

    auto *copy = static_cast<JumptableInfo *>(ruxJumptableInfoType.dupProc(many));
    ruxJumptableInfoType.freeProc(many);
    EXPECT_EQ(copy->hashTable.numEntries, 9);
    for (const auto &[key, offset] : {std::pair{"k0", 10}, {"k6", -16}, {"k8", 18}}) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&copy->hashTable, key);
        ASSERT_NE(hPtr, nullptr) << key;
        // The copy holds the relative offsets. Printing with a pcOffset of 100 must not have
        // changed the stored values.
        EXPECT_EQ(RuxJumptableOffset(hPtr), offset) << key;
    }
    ruxJumptableInfoType.freeProc(copy);
}

} // namespace
