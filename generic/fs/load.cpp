// load.cpp - shared libraries loaded through the file system that owns
// their path.
//
// A file system that can hand the dynamic loader a real file loads in place
// (natively, straight from the path).  Any other gets its library copied into
// a private native directory first; the copy is loaded and deleted at once
// where the system keeps a loaded file alive without its name, and otherwise
// stays until the library is unloaded, behind a diverting handle that
// remembers it.
#include "fs/fsInt.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

void *DivertFindSymbol(Rux_Interp *interp, Rux_LoadHandle loadHandle, const char *symbol) {
    auto *divertPtr = static_cast<FsDivertLoad *>(loadHandle->clientData);
    return Rux_FindSymbol(interp, divertPtr->loadHandle, symbol);
}

// Removes the private directory a copy lay in, once the copy is gone.
void RemoveCopyDir(Rux_Obj *copyPtr, Rux_FSRemoveDirectoryProc *removeProc) {
    Rux_Obj *dirPtr = RuxPathPart(nullptr, copyPtr, RUX_PATH_DIRNAME);
    Rux_Obj *tailPtr = RuxPathPart(nullptr, dirPtr, RUX_PATH_TAIL);
    if (removeProc != nullptr && RuxIsLibraryCopyDir(Rux_GetString(tailPtr))) {
        removeProc(dirPtr, 0, nullptr);
    }
    Rux_DecrRefCount(tailPtr);
    Rux_DecrRefCount(dirPtr);
}

// Deletes a copy made for loading, and the private directory it lies in.
int DeleteCopy(Rux_Obj *copyPtr) {
    int result = Rux_FSDeleteFile(copyPtr);
    // A directory still holding the copy is not removed.
    RemoveCopyDir(copyPtr, Rux_FSRemoveDirectory);
    return result;
}

// The copy of a diverting record: through its file system, or natively.
void DeleteDivertedCopy(FsDivertLoad *divertPtr) {
    if (divertPtr->divertedFile != nullptr) {
        divertPtr->divertedFilesystem->deleteFileProc(divertPtr->divertedFile);
        RemoveCopyDir(divertPtr->divertedFile, divertPtr->divertedFilesystem->removeDirectoryProc);
        Rux_DecrRefCount(divertPtr->divertedFile);
    } else if (divertPtr->divertedFileNativeRep != nullptr) {
        RuxpDeleteFile(divertPtr->divertedFileNativeRep);
        RuxpRemoveTempLibraryDir(divertPtr->divertedFileNativeRep);
        Rux_Free(divertPtr->divertedFileNativeRep);
    }
}

void DivertUnloadFile(Rux_LoadHandle loadHandle) {
    auto *divertPtr = static_cast<FsDivertLoad *>(loadHandle->clientData);
    // The copy cannot go while the loader still holds it open.
    RuxpUnloadFile(divertPtr->loadHandle);
    DeleteDivertedCopy(divertPtr);
    Rux_Free(reinterpret_cast<char *>(divertPtr));
    Rux_Free(reinterpret_cast<char *>(loadHandle));
}

// Looks up every symbol of symv into procPtrs; the first one missing unloads
// the library again, so that a failed load never leaves it behind.
int FindSymbols(Rux_Interp *interp, Rux_LoadHandle *handlePtr, const char *const symv[],
                void *procPtrs) {
    if (symv == nullptr) {
        return RUX_OK;
    }
    auto *procs = static_cast<void **>(procPtrs);
    for (int i = 0; symv[i] != nullptr; i++) {
        procs[i] = Rux_FindSymbol(interp, *handlePtr, symv[i]);
        if (procs[i] == nullptr) {
            RuxpUnloadFile(*handlePtr);
            *handlePtr = nullptr;
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

} // namespace

extern "C" {

void RuxpUnloadFile(Rux_LoadHandle loadHandle) {
    if (loadHandle->unloadFileProc != nullptr) {
        loadHandle->unloadFileProc(loadHandle);
    }
}

int Rux_LoadFile(Rux_Interp *interp, Rux_Obj *pathPtr, const char *const symv[], int flags,
                 void *procPtrs, Rux_LoadHandle *handlePtr) {
    if (flags & RUX_LOAD_SEARCH) {
        // No file system owns a name meant for the loader's search: asking
        // one would resolve it against the current directory.
        Rux_FSUnloadFileProc *unloadProc = nullptr;
        if (RuxpDlopen(interp, pathPtr, handlePtr, &unloadProc, flags) != RUX_OK) {
            return RUX_ERROR;
        }
        if (interp != nullptr) {
            Rux_ResetResult(interp);
        }
        return FindSymbols(interp, handlePtr, symv, procPtrs);
    }
    const Rux_Filesystem *fsPtr = Rux_FSGetFileSystemForPath(pathPtr);
    if (fsPtr == nullptr) {
        Rux_SetErrno(ENOENT);
        return RUX_ERROR;
    }

    if (fsPtr->loadFileProc != nullptr) {
        Rux_FSUnloadFileProc *unloadProc = nullptr;
        int result = fsPtr->loadFileProc(interp, pathPtr, handlePtr, &unloadProc, flags);
        if (result == RUX_OK) {
            if (*handlePtr == nullptr) {
                return RUX_ERROR;
            }
            if (interp != nullptr) {
                Rux_ResetResult(interp);
            }
            return FindSymbols(interp, handlePtr, symv, procPtrs);
        }
        if (Rux_GetErrno() != EXDEV) {
            return result;
        }
    }

    // The file system cannot hand the loader a file: load a native copy.
    if (Rux_FSAccess(pathPtr, R_OK) != 0) {
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp,
                               {"couldn't load library \"", Rux_GetString(pathPtr), "\": ", message});
        }
        return RUX_ERROR;
    }
    Rux_Obj *copyPtr = RuxpTempFileNameForLibrary(interp, pathPtr);
    if (copyPtr == nullptr) {
        return RUX_ERROR;
    }
    const Rux_Filesystem *copyFsPtr = Rux_FSGetFileSystemForPath(copyPtr);
    if (copyFsPtr == nullptr || copyFsPtr == fsPtr) {
        DeleteCopy(copyPtr);
        Rux_DecrRefCount(copyPtr);
        if (interp != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj("couldn't load from current filesystem", -1));
        }
        return RUX_ERROR;
    }
    if (RuxCrossFilesystemCopy(interp, pathPtr, copyPtr) != RUX_OK) {
        DeleteCopy(copyPtr);
        Rux_DecrRefCount(copyPtr);
        return RUX_ERROR;
    }
    int index;
    if (RuxFSFileAttrIndex(copyPtr, "-permissions", &index) == RUX_OK) {
        Rux_Obj *perm = Rux_NewStringObj("0700", -1);
        Rux_IncrRefCount(perm);
        Rux_FSFileAttrsSet(nullptr, index, copyPtr, perm);
        Rux_DecrRefCount(perm);
    }

    if (interp != nullptr) {
        Rux_ResetResult(interp);
    }
    Rux_LoadHandle newHandle = nullptr;
    int result = Rux_LoadFile(interp, copyPtr, symv, flags, procPtrs, &newHandle);
    if (result != RUX_OK) {
        DeleteCopy(copyPtr);
        Rux_DecrRefCount(copyPtr);
        return result;
    }

    if (DeleteCopy(copyPtr) == 0) {
        // The system keeps the mapping alive without the name.
        Rux_DecrRefCount(copyPtr);
        *handlePtr = newHandle;
        return RUX_OK;
    }

    auto *divertPtr = static_cast<FsDivertLoad *>(static_cast<void *>(Rux_Alloc(sizeof(FsDivertLoad))));
    divertPtr->loadHandle = newHandle;
    divertPtr->unloadProcPtr = nullptr;
    if (copyFsPtr == &ruxNativeFilesystem) {
        const char *native = Rux_FSGetNativePath(copyPtr);
        size_t length = native != nullptr ? strlen(native) : 0;
        divertPtr->divertedFileNativeRep = Rux_Alloc(static_cast<unsigned>(length) + 1);
        memcpy(divertPtr->divertedFileNativeRep, native != nullptr ? native : "", length + 1);
        divertPtr->divertedFile = nullptr;
        divertPtr->divertedFilesystem = nullptr;
        Rux_DecrRefCount(copyPtr);
    } else {
        divertPtr->divertedFile = copyPtr;
        divertPtr->divertedFilesystem = copyFsPtr;
        divertPtr->divertedFileNativeRep = nullptr;
    }
    auto *divertHandle = static_cast<Rux_LoadHandle>(static_cast<void *>(Rux_Alloc(sizeof(Rux_LoadHandle_))));
    divertHandle->clientData = divertPtr;
    divertHandle->findSymbolProc = DivertFindSymbol;
    divertHandle->unloadFileProc = DivertUnloadFile;
    *handlePtr = divertHandle;
    if (interp != nullptr) {
        Rux_ResetResult(interp);
    }
    return RUX_OK;
}

int Rux_FSLoadFile(Rux_Interp *interp, Rux_Obj *pathPtr, const char *sym1, const char *sym2,
                   Rux_PackageInitProc **proc1Ptr, Rux_PackageInitProc **proc2Ptr,
                   Rux_LoadHandle *handlePtr, Rux_FSUnloadFileProc **) {
    const char *symbols[3] = {sym1, sym2, nullptr};
    void *procs[2] = {nullptr, nullptr};
    // A missing first name ends the list early, as a caller of the older form
    // that passes one symbol expects.
    int result = Rux_LoadFile(interp, pathPtr, symbols, 0, procs, handlePtr);
    if (result == RUX_OK) {
        *proc1Ptr = reinterpret_cast<Rux_PackageInitProc *>(procs[0]);
        *proc2Ptr = reinterpret_cast<Rux_PackageInitProc *>(procs[1]);
    } else {
        *proc1Ptr = nullptr;
        *proc2Ptr = nullptr;
    }
    return result;
}

void *Rux_FindSymbol(Rux_Interp *interp, Rux_LoadHandle loadHandle, const char *symbol) {
    return loadHandle->findSymbolProc(interp, loadHandle, symbol);
}

int Rux_FSUnloadFile(Rux_Interp *interp, Rux_LoadHandle loadHandle) {
    if (loadHandle->unloadFileProc == nullptr) {
        if (interp != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj("cannot unload: filesystem does not support unloading", -1));
        }
        return RUX_ERROR;
    }
    RuxpUnloadFile(loadHandle);
    return RUX_OK;
}

void RuxFSUnloadTempFile(FsDivertLoad *divertPtr) {
    if (divertPtr == nullptr) {
        return;
    }
    if (divertPtr->unloadProcPtr != nullptr) {
        divertPtr->unloadProcPtr(divertPtr->loadHandle);
    }
    DeleteDivertedCopy(divertPtr);
    Rux_Free(reinterpret_cast<char *>(divertPtr));
}

} // extern "C"
