// mivoLinkage.cpp - native procedures that a host registers by name, for
// method bodies written as "@" and that name.
//
// Each interpreter keeps its own registry, made by the first registration:
// a lookup never makes one, so an interpreter that registers nothing never
// carries the table.  One name may carry a procedure of each style.
#include "mivoInt.h"

#include <cstring>

namespace {

// Registration and lookup both reach the table through this one string, so a change here moves
// both together. A second literal elsewhere would split the registry in two.
constexpr const char *kRegistryKey = "mivo_RegC";

// One row serves a name in both styles. The client data and delete procedure belong to the row
// rather than to a style, so the pair given by the latest successful registration is what
// Mivo_FindC hands out for either procedure.
struct RegisteredProc {
    Rux_CmdProc *argProc;
    Rux_ObjCmdProc *objProc;
    Rux_ClientData clientData;
    Rux_CmdDeleteProc *deleteProc;
};

// Passed to Rux_SetAssocData as the delete callback of the registry, so it receives the table as
// its client data. Each row's delete procedure runs before the row is freed, because the procedure
// and its argument are read from that row.
void MivoFreeC(Rux_ClientData clientData, Rux_Interp *) {
    auto *tablePtr = static_cast<Rux_HashTable *>(clientData);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *rowPtr = static_cast<RegisteredProc *>(Rux_GetHashValue(hPtr));
        if (rowPtr->deleteProc != nullptr) {
            rowPtr->deleteProc(rowPtr->clientData);
        }
        Rux_Free(reinterpret_cast<char *>(rowPtr));
    }
    // The rows hang off the entries as plain values and were freed in the loop above. The table's
    // own storage came from Rux_Alloc and goes last.
    Rux_DeleteHashTable(tablePtr);
    Rux_Free(reinterpret_cast<char *>(tablePtr));
}

// Registration comes through here because it may create the table; Mivo_FindC asks for the
// associated data itself so that a lookup leaves an empty interpreter as it was.
Rux_HashTable *MivoGetRegisteredProcs(Rux_Interp *interp) {
    auto *tablePtr = static_cast<Rux_HashTable *>(Rux_GetAssocData(interp, kRegistryKey, nullptr));
    if (tablePtr == nullptr) {
        tablePtr = reinterpret_cast<Rux_HashTable *>(Rux_Alloc(sizeof(Rux_HashTable)));
        Rux_InitHashTable(tablePtr, RUX_STRING_KEYS);
        Rux_SetAssocData(interp, kRegistryKey, MivoFreeC, tablePtr);
    }
    return tablePtr;
}

// The two registration calls differ only in which field of the row they
// fill; the other field of a row they make stays null.
int Register(Rux_Interp *interp, const char *name, void *proc, bool objStyle,
             Rux_ClientData clientData, Rux_CmdDeleteProc *deleteProc) {
    // Tested before the table is touched, so a refused null procedure neither creates the registry
    // nor leaves an empty row behind.
    if (proc == nullptr) {
        Rux_AppendResult(interp, "initialization error: null pointer for ", "C procedure \"", name, "\"",
                         nullptr);
        return RUX_ERROR;
    }
    int isNew = 0;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(MivoGetRegisteredProcs(interp), name, &isNew);
    RegisteredProc *rowPtr = nullptr;
    if (isNew) {
        rowPtr = reinterpret_cast<RegisteredProc *>(Rux_Alloc(sizeof(RegisteredProc)));
        // The allocation is raw memory. Zeroing it makes the other style's field null, which the
        // conflict test and Mivo_FindC both read as "not registered".
        std::memset(rowPtr, 0, sizeof(RegisteredProc));
        Rux_SetHashValue(hPtr, rowPtr);
    } else {
        rowPtr = static_cast<RegisteredProc *>(Rux_GetHashValue(hPtr));
        // A conflict is judged within one style: a name holding an argument-style procedure still
        // accepts an object-style one. Registering the same procedure again is accepted and
        // refreshes the client data, while a different one is refused with the row unchanged.
        void *current = objStyle ? reinterpret_cast<void *>(rowPtr->objProc)
                                 : reinterpret_cast<void *>(rowPtr->argProc);
        if (current != nullptr && current != proc) {
            Rux_AppendResult(interp, "initialization error: C procedure ", "with name \"", name,
                             "\" already defined", nullptr);
            return RUX_ERROR;
        }
        // The earlier client data is given up through its own delete procedure before both fields
        // are overwritten below; after that the row no longer knows them.
        if (rowPtr->deleteProc != nullptr) {
            rowPtr->deleteProc(rowPtr->clientData);
        }
    }
    if (objStyle) {
        rowPtr->objProc = reinterpret_cast<Rux_ObjCmdProc *>(proc);
    } else {
        rowPtr->argProc = reinterpret_cast<Rux_CmdProc *>(proc);
    }
    rowPtr->clientData = clientData;
    rowPtr->deleteProc = deleteProc;
    return RUX_OK;
}

} // namespace

extern "C" {

int Mivo_RegisterC(Rux_Interp *interp, const char *name, Rux_CmdProc *proc, Rux_ClientData clientData,
                   Rux_CmdDeleteProc *deleteProc) {
    return Register(interp, name, reinterpret_cast<void *>(proc), false, clientData, deleteProc);
}

int Mivo_RegisterObjC(Rux_Interp *interp, const char *name, Rux_ObjCmdProc *proc, Rux_ClientData clientData,
                      Rux_CmdDeleteProc *deleteProc) {
    return Register(interp, name, reinterpret_cast<void *>(proc), true, clientData, deleteProc);
}

// The three outputs are cleared first, so they are null whenever 0 is returned. On success at
// least one procedure pointer is set, and both are when the name was registered in both styles;
// the caller chooses between them.
int Mivo_FindC(Rux_Interp *interp, const char *name, Rux_CmdProc **argProcPtr, Rux_ObjCmdProc **objProcPtr,
               Rux_ClientData *cDataPtr) {
    *argProcPtr = nullptr;
    *objProcPtr = nullptr;
    *cDataPtr = nullptr;
    if (interp == nullptr) {
        return 0;
    }
    auto *tablePtr = static_cast<Rux_HashTable *>(Rux_GetAssocData(interp, kRegistryKey, nullptr));
    if (tablePtr == nullptr) {
        return 0;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, name);
    if (hPtr == nullptr) {
        return 0;
    }
    auto *rowPtr = static_cast<RegisteredProc *>(Rux_GetHashValue(hPtr));
    *argProcPtr = rowPtr->argProc;
    *objProcPtr = rowPtr->objProc;
    *cDataPtr = rowPtr->clientData;
    return rowPtr->argProc != nullptr || rowPtr->objProc != nullptr;
}

} // extern "C"
