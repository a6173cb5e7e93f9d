// auxdata.cpp - the aux-data records compiled loops, dict update and jump
// tables hand to the code that runs them: copying one when its bytecode is
// copied, freeing it with the bytecode, and the line a listing prints for it.
//
// A listing shows a local slot as %v and its number, the form the operands
// of local-slot instructions take.
#include "compilers.h"

namespace {

Rux_ClientData DupForeachInfo(Rux_ClientData clientData) {
    const auto *srcPtr = static_cast<const ForeachInfo *>(clientData);
    const int lists = srcPtr->listCount;
    auto *infoPtr = reinterpret_cast<ForeachInfo *>(Rux_Alloc(static_cast<unsigned>(
        offsetof(ForeachInfo, listVars) + static_cast<size_t>(lists) * sizeof(ForeachVarList *))));
    infoPtr->listCount = lists;
    infoPtr->firstDataTemp = srcPtr->firstDataTemp;
    infoPtr->loopCounterTemp = srcPtr->loopCounterTemp;
    for (int k = 0; k < lists; k++) {
        const ForeachVarList *srcListPtr = srcPtr->listVars[k];
        const size_t bytes = offsetof(ForeachVarList, varSlots) +
                             static_cast<size_t>(srcListPtr->varCount) * sizeof(int);
        auto *listPtr = reinterpret_cast<ForeachVarList *>(Rux_Alloc(static_cast<unsigned>(bytes)));
        memcpy(listPtr, srcListPtr, bytes);
        infoPtr->listVars[k] = listPtr;
    }
    return infoPtr;
}

void FreeForeachInfo(Rux_ClientData clientData) {
    auto *infoPtr = static_cast<ForeachInfo *>(clientData);
    for (int k = 0; k < infoPtr->listCount; k++) {
        Rux_Free(reinterpret_cast<char *>(infoPtr->listVars[k]));
    }
    Rux_Free(reinterpret_cast<char *>(infoPtr));
}

void PrintForeachInfo(Rux_ClientData clientData, Rux_Obj *appendObj, ByteCode *, unsigned int) {
    const auto *infoPtr = static_cast<const ForeachInfo *>(clientData);
    Rux_AppendToObj(appendObj, "data=[", -1);
    for (int k = 0; k < infoPtr->listCount; k++) {
        if (k > 0) {
            Rux_AppendToObj(appendObj, ", ", -1);
        }
        Rux_AppendPrintfToObj(appendObj, "%%v%u", static_cast<unsigned>(infoPtr->firstDataTemp + k));
    }
    Rux_AppendPrintfToObj(appendObj, "], loop=%%v%u", static_cast<unsigned>(infoPtr->loopCounterTemp));
    for (int k = 0; k < infoPtr->listCount; k++) {
        if (k > 0) {
            Rux_AppendToObj(appendObj, ",", -1);
        }
        Rux_AppendPrintfToObj(appendObj, "\n\t\t it%%v%u\t[",
                              static_cast<unsigned>(infoPtr->firstDataTemp + k));
        const ForeachVarList *listPtr = infoPtr->listVars[k];
        for (int j = 0; j < listPtr->varCount; j++) {
            if (j > 0) {
                Rux_AppendToObj(appendObj, ", ", -1);
            }
            Rux_AppendPrintfToObj(appendObj, "%%v%u", static_cast<unsigned>(listPtr->varSlots[j]));
        }
        Rux_AppendToObj(appendObj, "]", -1);
    }
}

size_t DictUpdateInfoBytes(int length) {
    return offsetof(DictUpdateInfo, varIndices) + static_cast<size_t>(length) * sizeof(int);
}

Rux_ClientData DupDictUpdateInfo(Rux_ClientData clientData) {
    const auto *srcPtr = static_cast<const DictUpdateInfo *>(clientData);
    const size_t bytes = DictUpdateInfoBytes(srcPtr->length);
    auto *infoPtr = reinterpret_cast<DictUpdateInfo *>(Rux_Alloc(static_cast<unsigned>(bytes)));
    memcpy(infoPtr, srcPtr, bytes);
    return infoPtr;
}

void FreeDictUpdateInfo(Rux_ClientData clientData) {
    Rux_Free(static_cast<char *>(clientData));
}

void PrintDictUpdateInfo(Rux_ClientData clientData, Rux_Obj *appendObj, ByteCode *, unsigned int) {
    const auto *infoPtr = static_cast<const DictUpdateInfo *>(clientData);
    for (int i = 0; i < infoPtr->length; i++) {
        if (i > 0) {
            Rux_AppendToObj(appendObj, ", ", -1);
        }
        Rux_AppendPrintfToObj(appendObj, "%%v%u", static_cast<unsigned>(infoPtr->varIndices[i]));
    }
}

Rux_ClientData DupJumptableInfo(Rux_ClientData clientData) {
    auto *srcPtr = static_cast<JumptableInfo *>(clientData);
    auto *infoPtr = reinterpret_cast<JumptableInfo *>(Rux_Alloc(sizeof(JumptableInfo)));
    Rux_InitHashTable(&infoPtr->hashTable, RUX_STRING_KEYS);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&srcPtr->hashTable, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        int isNew;
        Rux_HashEntry *copyPtr = Rux_CreateHashEntry(
            &infoPtr->hashTable, static_cast<const char *>(Rux_GetHashKey(&srcPtr->hashTable, hPtr)),
            &isNew);
        RuxSetJumptableOffset(copyPtr, RuxJumptableOffset(hPtr));
    }
    return infoPtr;
}

void FreeJumptableInfo(Rux_ClientData clientData) {
    auto *infoPtr = static_cast<JumptableInfo *>(clientData);
    Rux_DeleteHashTable(&infoPtr->hashTable);
    Rux_Free(reinterpret_cast<char *>(infoPtr));
}

// Four targets to a line, the later lines indented under the first.
void PrintJumptableInfo(Rux_ClientData clientData, Rux_Obj *appendObj, ByteCode *,
                        unsigned int pcOffset) {
    auto *infoPtr = static_cast<JumptableInfo *>(clientData);
    Rux_HashSearch search;
    int i = 0;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->hashTable, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search), i++) {
        if (i > 0) {
            Rux_AppendToObj(appendObj, ", ", -1);
            if ((i + 1) % 4 == 0) {
                Rux_AppendToObj(appendObj, "\n\t\t", -1);
            }
        }
        Rux_AppendPrintfToObj(appendObj, "\"%s\"->pc %d",
                              static_cast<const char *>(Rux_GetHashKey(&infoPtr->hashTable, hPtr)),
                              static_cast<int>(pcOffset) + RuxJumptableOffset(hPtr));
    }
}

} // namespace

extern "C" {

const AuxDataType ruxForeachInfoType = {"ForeachInfo", DupForeachInfo, FreeForeachInfo,
                                        PrintForeachInfo};
const AuxDataType ruxLmapInfoType = {"ForeachInfo", DupForeachInfo, FreeForeachInfo,
                                     PrintForeachInfo};
const AuxDataType ruxDictUpdateInfoType = {"DictUpdateInfo", DupDictUpdateInfo,
                                           FreeDictUpdateInfo, PrintDictUpdateInfo};
const AuxDataType ruxJumptableInfoType = {"JumptableInfo", DupJumptableInfo, FreeJumptableInfo,
                                          PrintJumptableInfo};

} // extern "C"
