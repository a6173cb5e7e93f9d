// mivoStubInit.cpp - the class extension's function tables, which packages
// Mivo and mivo hand out as their client data.
//
// A slot's number is part of the interface to other extensions: the
// functions not built yet keep their slots as nulls.
#include "mivoInt.h"

namespace {

template <typename F> MivoStubFunc *Slot(F *function) { return reinterpret_cast<MivoStubFunc *>(function); }

struct IntSlot {
    int slot;
    MivoStubFunc *function;
};

const IntSlot kIntSlots[] = {
    {0, Slot(Mivo_IsClassNamespace)},
    {1, Slot(Mivo_IsClass)},
    {2, Slot(Mivo_FindClass)},
    {3, Slot(Mivo_FindObject)},
    {4, Slot(Mivo_IsObject)},
    {5, Slot(Mivo_ObjectIsa)},
    {6, Slot(Mivo_Protection)},
    {7, Slot(Mivo_ProtectionStr)},
    {8, Slot(Mivo_CanAccess)},
    {9, Slot(Mivo_CanAccessFunc)},
    {11, Slot(Mivo_ParseNamespPath)},
    {12, Slot(Mivo_DecodeScopedCommand)},
    {13, Slot(Mivo_EvalArgs)},
    {14, Slot(Mivo_CreateArgs)},
    {17, Slot(Mivo_GetContext)},
    {18, Slot(Mivo_InitHierIter)},
    {19, Slot(Mivo_DeleteHierIter)},
    {20, Slot(Mivo_AdvanceHierIter)},
    {21, Slot(Mivo_FindClassesCmd)},
    {22, Slot(Mivo_FindObjectsCmd)},
    {24, Slot(Mivo_DelClassCmd)},
    {25, Slot(Mivo_DelObjectCmd)},
    {26, Slot(Mivo_ScopeCmd)},
    {27, Slot(Mivo_CodeCmd)},
    {31, Slot(Mivo_CreateClass)},
    {32, Slot(Mivo_DeleteClass)},
    {33, Slot(Mivo_FindClassNamespace)},
    {34, Slot(Mivo_HandleClass)},
    {38, Slot(Mivo_BuildVirtualTables)},
    {39, Slot(Mivo_CreateVariable)},
    {40, Slot(Mivo_DeleteVariable)},
    {41, Slot(Mivo_GetCommonVar)},
    {45, Slot(Mivo_DeleteObject)},
    {46, Slot(Mivo_DestructObject)},
    {48, Slot(Mivo_GetInstanceVar)},
    {50, Slot(Mivo_BodyCmd)},
    {51, Slot(Mivo_ConfigBodyCmd)},
    {52, Slot(Mivo_CreateMethod)},
    {53, Slot(Mivo_CreateProc)},
    {54, Slot(Mivo_CreateMemberFunc)},
    {55, Slot(Mivo_ChangeMemberFunc)},
    {56, Slot(Mivo_DeleteMemberFunc)},
    {57, Slot(Mivo_CreateMemberCode)},
    {58, Slot(Mivo_DeleteMemberCode)},
    {59, Slot(Mivo_GetMemberCode)},
    {61, Slot(Mivo_EvalMemberCode)},
    {67, Slot(Mivo_GetMemberFuncUsage)},
    {68, Slot(Mivo_ExecMethod)},
    {69, Slot(Mivo_ExecProc)},
    {71, Slot(Mivo_ConstructBase)},
    {72, Slot(Mivo_InvokeMethodIfExists)},
    {74, Slot(Mivo_ReportFuncErrors)},
    {75, Slot(Mivo_ParseInit)},
    {76, Slot(Mivo_ClassCmd)},
    {77, Slot(Mivo_ClassInheritCmd)},
    {78, Slot(Mivo_ClassProtectionCmd)},
    {79, Slot(Mivo_ClassConstructorCmd)},
    {80, Slot(Mivo_ClassDestructorCmd)},
    {81, Slot(Mivo_ClassMethodCmd)},
    {82, Slot(Mivo_ClassProcCmd)},
    {83, Slot(Mivo_ClassVariableCmd)},
    {84, Slot(Mivo_ClassCommonCmd)},
    {85, Slot(Mivo_ParseVarResolver)},
    {86, Slot(Mivo_BiInit)},
    {87, Slot(Mivo_InstallBiMethods)},
    {88, Slot(Mivo_BiIsaCmd)},
    {89, Slot(Mivo_BiConfigureCmd)},
    {90, Slot(Mivo_BiCgetCmd)},
    {91, Slot(Mivo_BiChainCmd)},
    {100, Slot(Mivo_EnsembleInit)},
    {101, Slot(Mivo_CreateEnsemble)},
    {102, Slot(Mivo_AddEnsemblePart)},
    {103, Slot(Mivo_GetEnsemblePart)},
    {104, Slot(Mivo_IsEnsemble)},
    {105, Slot(Mivo_GetEnsembleUsage)},
    {106, Slot(Mivo_GetEnsembleUsageForObj)},
    {109, Slot(Mivo_EnsembleErrorCmd)},
    {115, Slot(Mivo_Assert)},
    {116, Slot(Mivo_IsObjectCmd)},
    {117, Slot(Mivo_IsClassCmd)},
    {140, Slot(Mivo_FilterAddCmd)},
    {141, Slot(Mivo_FilterDeleteCmd)},
    {142, Slot(Mivo_ForwardAddCmd)},
    {143, Slot(Mivo_ForwardDeleteCmd)},
    {144, Slot(Mivo_MixinAddCmd)},
    {145, Slot(Mivo_MixinDeleteCmd)},
    {153, Slot(Mivo_CanAccess2)},
    {160, Slot(Mivo_SetCallFrameResolver)},
    {161, Slot(MivoEnsembleSubCmd)},
    {162, Slot(Mivo_GetUplevelNamespace)},
    {163, Slot(Mivo_GetCallFrameClientData)},
    {165, Slot(Mivo_SetCallFrameNamespace)},
    {166, Slot(Mivo_GetCallFrameObjc)},
    {167, Slot(Mivo_GetCallFrameObjv)},
    {173, Slot(Mivo_RenameCommand)},
    {174, Slot(Mivo_PushCallFrame)},
    {175, Slot(Mivo_PopCallFrame)},
    {176, Slot(Mivo_GetUplevelCallFrame)},
    {177, Slot(Mivo_ActivateCallFrame)},
};

MivoIntStubs MakeIntStubs() {
    MivoIntStubs table{};
    table.magic = RUX_STUB_MAGIC;
    table.epoch = MIVO_STUBS_EPOCH;
    table.revision = MIVO_STUBS_REVISION;
    for (const IntSlot &row : kIntSlots) {
        table.slots[row.slot] = row.function;
    }
    return table;
}

const MivoStubHooks mivoStubHooks = {&mivoIntStubs};

} // namespace

extern "C" {

const MivoIntStubs mivoIntStubs = MakeIntStubs();

// Slots 2 to 4 are the registry of native procedures.
const MivoStubs mivoStubs = {
    RUX_STUB_MAGIC,
    MIVO_STUBS_EPOCH,
    MIVO_STUBS_REVISION,
    &mivoStubHooks,
    {
        nullptr, nullptr, nullptr, nullptr, nullptr,
        Slot(Mivo_InitStack), Slot(Mivo_DeleteStack), Slot(Mivo_PushStack), Slot(Mivo_PopStack),
        Slot(Mivo_PeekStack), Slot(Mivo_GetStackValue), Slot(Mivo_InitList), Slot(Mivo_DeleteList),
        Slot(Mivo_CreateListElem), Slot(Mivo_DeleteListElem), Slot(Mivo_InsertList),
        Slot(Mivo_InsertListElem), Slot(Mivo_AppendList), Slot(Mivo_AppendListElem),
        Slot(Mivo_SetListValue), Slot(Mivo_EventuallyFree), Slot(Mivo_PreserveData),
        Slot(Mivo_ReleaseData), Slot(Mivo_SaveInterpState), Slot(Mivo_RestoreInterpState),
        Slot(Mivo_DiscardInterpState),
    },
};

} // extern "C"
