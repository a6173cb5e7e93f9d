// preserve.cpp - deferred freeing of records that running code may still use.
//
// Holders bracket their use with Rux_Preserve/Rux_Release; the owner calls
// Rux_EventuallyFree, and the last release does the freeing.  The table only
// holds blocks preserved right now, so it stays short and is searched
// linearly.  Blocks are always freed after the table's mutex is released, so
// a free procedure may preserve, release or eventually-free other blocks.
#include "base/baseInt.h"

namespace {

struct PreserveEntry {
    Rux_ClientData clientData;
    int refCount;
    int mustFree;
    Rux_FreeProc *freeProc;
};

PreserveEntry *refArray;
int spaceAvl;
int inUse;
Rux_Mutex preserveMutex;

// Must be called with preserveMutex held.
PreserveEntry *FindEntry(Rux_ClientData clientData) {
    for (int i = 0; i < inUse; i++) {
        if (refArray[i].clientData == clientData) {
            return &refArray[i];
        }
    }
    return nullptr;
}

void FreeBlock(Rux_ClientData clientData, Rux_FreeProc *freeProc) {
    if (freeProc == RUX_DYNAMIC) {
        Rux_Free(static_cast<char *>(clientData));
    } else if (freeProc != RUX_STATIC) {
        freeProc(clientData);
    }
}

} // namespace

extern "C" {

void Rux_Preserve(Rux_ClientData clientData) {
    Rux_MutexLock(&preserveMutex);
    PreserveEntry *entry = FindEntry(clientData);
    if (entry != nullptr) {
        entry->refCount++;
    } else {
        if (inUse == spaceAvl) {
            spaceAvl = spaceAvl ? 2 * spaceAvl : 2;
            refArray = reinterpret_cast<PreserveEntry *>(Rux_Realloc(
                reinterpret_cast<char *>(refArray),
                static_cast<unsigned>(spaceAvl * sizeof(PreserveEntry))));
        }
        refArray[inUse++] = PreserveEntry{clientData, 1, 0, nullptr};
    }
    Rux_MutexUnlock(&preserveMutex);
}

void Rux_Release(Rux_ClientData clientData) {
    Rux_MutexLock(&preserveMutex);
    PreserveEntry *entry = FindEntry(clientData);
    if (entry == nullptr) {
        Rux_MutexUnlock(&preserveMutex);
        Rux_Panic("Rux_Release couldn't find reference for %p", clientData);
    }
    if (--entry->refCount > 0) {
        Rux_MutexUnlock(&preserveMutex);
        return;
    }
    const int mustFree = entry->mustFree;
    Rux_FreeProc *const freeProc = entry->freeProc;
    PreserveEntry *last = &refArray[--inUse];
    if (entry != last) {
        *entry = *last;
    }
    Rux_MutexUnlock(&preserveMutex);
    if (mustFree) {
        FreeBlock(clientData, freeProc);
    }
}

void Rux_EventuallyFree(Rux_ClientData clientData, Rux_FreeProc *freeProc) {
    Rux_MutexLock(&preserveMutex);
    PreserveEntry *entry = FindEntry(clientData);
    if (entry != nullptr) {
        if (entry->mustFree) {
            Rux_MutexUnlock(&preserveMutex);
            Rux_Panic("Rux_EventuallyFree called twice for %p", clientData);
        }
        entry->mustFree = 1;
        entry->freeProc = freeProc;
        Rux_MutexUnlock(&preserveMutex);
        return;
    }
    Rux_MutexUnlock(&preserveMutex);
    FreeBlock(clientData, freeProc);
}

void RuxFinalizePreserve(void) {
    Rux_MutexLock(&preserveMutex);
    if (spaceAvl != 0) {
        Rux_Free(reinterpret_cast<char *>(refArray));
        refArray = nullptr;
        inUse = 0;
        spaceAvl = 0;
    }
    Rux_MutexUnlock(&preserveMutex);
}

// --------------------------------------------------------------- handles

RuxHandle RuxHandleCreate(void *ptr) {
    auto *handle = reinterpret_cast<RuxHandleStruct *>(
        Rux_Alloc(sizeof(RuxHandleStruct)));
    handle->ptr = ptr;
    handle->refCount = 0;
    return handle;
}

RuxHandle RuxHandlePreserve(RuxHandle handle) {
    handle->refCount++;
    return handle;
}

void RuxHandleRelease(RuxHandle handle) {
    if (--handle->refCount == 0 && handle->ptr == nullptr) {
        Rux_Free(reinterpret_cast<char *>(handle));
    }
}

void RuxHandleFree(RuxHandle handle) {
    handle->ptr = nullptr;
    if (handle->refCount == 0) {
        Rux_Free(reinterpret_cast<char *>(handle));
    }
}

} // extern "C"
