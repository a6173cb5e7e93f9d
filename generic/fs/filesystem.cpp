// filesystem.cpp - the registry of file systems, dispatch of every file
// operation to the file system that owns its path, and the current
// directory.
//
// The registered tables form one process list, newest first, with the
// native file system always last.  Each thread walks a private copy of it,
// refreshed when the process epoch has moved on and no walk of the thread is
// in progress, so a file system's operation may look up other paths without
// the list changing under it.  Path values remember their owner with the
// epoch it was found at; any change of the registry makes them ask again.
#include "fs/fsInt.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

// Used both for the process list and for the threads' copies. prevPtr is kept up only in the
// process list, where unregistering needs it; it is null in the copies, which are walked forward
// only.
struct FilesystemRecord {
    Rux_ClientData clientData;
    const Rux_Filesystem *fsPtr;
    FilesystemRecord *nextPtr;
    FilesystemRecord *prevPtr;
};

// A thread's private view of the registry and of the current directory. The code tests these
// fields before it has set them, so it counts on the thread storage starting out zeroed.
struct FsThreadData {
    int initialized;
    // The value of the process counter cwdPathEpoch at which the directory below was copied; a
    // difference means another thread has changed directory since.
    int cwdPathEpoch;
    // The registry epoch at which filesystemList was copied.
    int filesystemEpoch;
    Rux_Obj *cwdPathPtr;
    // Native form of the directory, owned by this thread; null when the directory has none, which
    // is what RuxFSCwdIsNative tests.
    Rux_ClientData cwdClientData;
    FilesystemRecord *filesystemList;
    // Number of walks in progress, nested ones included. While it is above zero
    // FsGetFirstFilesystem does not replace an existing list.
    int claims;
};

// Static storage, not from Rux_Alloc: it closes the process list and must not be handed to
// Rux_Free. The copies in the threads' lists are allocated and are freed like the others.
FilesystemRecord nativeFilesystemRecord = {nullptr, &ruxNativeFilesystem, nullptr, nullptr};
FilesystemRecord *filesystemList = &nativeFilesystemRecord;
// Read without the mutex by every validity check of a path value.
std::atomic<int> theFilesystemEpoch{1};
// Guards the process list and is held wherever the epoch is raised, so a list copied under it
// matches the epoch read with it.
Rux_Mutex filesystemMutex;

// The process-wide current directory, its native form and its change counter, all guarded by
// cwdMutex. Threads copy the text instead of sharing this object, so its reference count is
// touched only under the mutex.
Rux_Obj *cwdPathPtr = nullptr;
Rux_ClientData cwdClientData = nullptr;
int cwdPathEpoch = 0;
Rux_Mutex cwdMutex;
// The system encoding the cached native directory was read in, one reference
// held; set under cwdMutex.  Once the system encoding is another, the same
// native bytes name the directory differently.
std::atomic<Rux_Encoding> cwdEncoding{nullptr};

Rux_ThreadDataKey fsDataKey;

inline FsThreadData *ThreadData() {
    return static_cast<FsThreadData *>(Rux_GetThreadData(&fsDataKey, sizeof(FsThreadData)));
}

// The cache's native representations are plain strings, whoever made them.
inline Rux_ClientData CopyNative(Rux_ClientData clientData) {
    return clientData == nullptr ? nullptr : ruxNativeFilesystem.dupInternalRepProc(clientData);
}

// Accepts null, so callers can release a slot without first asking whether it holds anything.
inline void FreeNative(Rux_ClientData clientData) {
    if (clientData != nullptr) {
        ruxNativeFilesystem.freeInternalRepProc(clientData);
    }
}

// Frees a thread's copied list. The process list must not come here, since it ends in the static
// native record.
void FreeList(FilesystemRecord *recPtr) {
    while (recPtr != nullptr) {
        FilesystemRecord *nextPtr = recPtr->nextPtr;
        Rux_Free(reinterpret_cast<char *>(recPtr));
        recPtr = nextPtr;
    }
}

// Releases what the thread has cached. Each field is cleared as well, so if the thread still uses
// paths afterwards the caches are rebuilt, and the cleared flag lets the handler be registered
// again.
void FsThrExitProc(Rux_ClientData clientData) {
    FsThreadData *tsdPtr = static_cast<FsThreadData *>(clientData);
    if (tsdPtr->cwdPathPtr != nullptr) {
        Rux_DecrRefCount(tsdPtr->cwdPathPtr);
        tsdPtr->cwdPathPtr = nullptr;
    }
    FreeNative(tsdPtr->cwdClientData);
    tsdPtr->cwdClientData = nullptr;
    FreeList(tsdPtr->filesystemList);
    tsdPtr->filesystemList = nullptr;
    tsdPtr->initialized = 0;
}

void EnsureExitHandler(FsThreadData *tsdPtr) {
    if (!tsdPtr->initialized) {
        tsdPtr->initialized = 1;
        Rux_CreateThreadExitHandler(FsThrExitProc, tsdPtr);
    }
}

// Replaces the thread's list with a fresh copy of the process list. It may run only when no walk
// holds the old records, which FsGetFirstFilesystem sees to; a thread that has no list yet has
// nothing to lose.
void FsRecacheFilesystemList(FsThreadData *tsdPtr) {
    FilesystemRecord *toFree = tsdPtr->filesystemList;
    FilesystemRecord *list = nullptr;
    // tailPtr points at the link to fill next, so the copies keep the order of the original,
    // newest first and native last.
    FilesystemRecord **tailPtr = &list;
    {
        RuxMutexGuard guard(&filesystemMutex);
        for (FilesystemRecord *recPtr = filesystemList; recPtr != nullptr;
             recPtr = recPtr->nextPtr) {
            FilesystemRecord *copyPtr =
                reinterpret_cast<FilesystemRecord *>(Rux_Alloc(sizeof(FilesystemRecord)));
            *copyPtr = FilesystemRecord{recPtr->clientData, recPtr->fsPtr, nullptr, nullptr};
            *tailPtr = copyPtr;
            tailPtr = &copyPtr->nextPtr;
        }
        // Read while the mutex is still held. Read after it, the number could belong to a later
        // registration that the copy lacks, and the stale list would then pass for current.
        tsdPtr->filesystemEpoch = theFilesystemEpoch.load(std::memory_order_relaxed);
    }
    FreeList(toFree);
    tsdPtr->filesystemList = list;
    EnsureExitHandler(tsdPtr);
}

// Builds the list if there is none, even inside a walk; an existing but outdated list is replaced
// only when no walk is in progress. A nested walk therefore sees the same list as the outer one,
// even if the registry has just changed.
FilesystemRecord *FsGetFirstFilesystem(FsThreadData *tsdPtr) {
    if (tsdPtr->filesystemList == nullptr ||
        (tsdPtr->claims == 0 &&
         tsdPtr->filesystemEpoch != theFilesystemEpoch.load(std::memory_order_relaxed))) {
        FsRecacheFilesystemList(tsdPtr);
    }
    return tsdPtr->filesystemList;
}

// A walk of the thread's list: while one lasts, the list is not replaced.
class ListClaim {
  public:
    // The list is fetched before the claim is counted; the other way round the claim itself would
    // prevent the refresh. tsdPtr_ has to be declared before first_, because members are
    // initialised in that order and the second uses the first.
    ListClaim() : tsdPtr_(ThreadData()), first_(FsGetFirstFilesystem(tsdPtr_)) {
        tsdPtr_->claims++;
    }
    // Runs on every way out of the scope, so an early return from a walk cannot leave the list
    // pinned.
    ~ListClaim() { tsdPtr_->claims--; }
    // A copy would drop the claim twice and allow a refresh under a walk still running.
    ListClaim(const ListClaim &) = delete;
    ListClaim &operator=(const ListClaim &) = delete;
    FilesystemRecord *First() const { return first_; }

  private:
    FsThreadData *tsdPtr_;
    FilesystemRecord *first_;
};

// Records a new current directory for the process and for this thread; a null cwdObj forgets it.
// The thread's slot takes over clientData, which the caller must not free afterwards, while the
// process slot gets a duplicate. The caller keeps its reference to cwdObj, and that value must
// live through the call, since its bytes are read again after the old cached values are released.
void FsUpdateCwd(Rux_Obj *cwdObj, Rux_ClientData clientData) {
    FsThreadData *tsdPtr = ThreadData();
    int length = 0;
    const char *bytes = cwdObj != nullptr ? Rux_GetStringFromObj(cwdObj, &length) : nullptr;
    // The encoding matters only for a directory with a native form, so none is recorded for other
    // file systems.
    Rux_Encoding encoding =
        cwdObj != nullptr && clientData != nullptr ? Rux_GetEncoding(nullptr, nullptr) : nullptr;
    {
        RuxMutexGuard guard(&cwdMutex);
        // The exchange stores the new encoding and hands back the previous one, whose reference is
        // dropped below, outside the mutex.
        encoding = cwdEncoding.exchange(encoding, std::memory_order_acq_rel);
        if (cwdPathPtr != nullptr) {
            Rux_DecrRefCount(cwdPathPtr);
        }
        FreeNative(cwdClientData);
        if (cwdObj == nullptr) {
            cwdPathPtr = nullptr;
            cwdClientData = nullptr;
        } else {
            cwdPathPtr = Rux_NewStringObj(bytes, length);
            Rux_IncrRefCount(cwdPathPtr);
            cwdClientData = CopyNative(clientData);
        }
        // Raising the counter makes the other threads' copies stale. This thread takes the new
        // number at once, because its own copy is brought up to date just below.
        cwdPathEpoch++;
        tsdPtr->cwdPathEpoch = cwdPathEpoch;
    }
    Rux_FreeEncoding(encoding);
    if (tsdPtr->cwdPathPtr != nullptr) {
        Rux_DecrRefCount(tsdPtr->cwdPathPtr);
    }
    FreeNative(tsdPtr->cwdClientData);
    if (cwdObj == nullptr) {
        tsdPtr->cwdPathPtr = nullptr;
        tsdPtr->cwdClientData = nullptr;
    } else {
        tsdPtr->cwdPathPtr = Rux_NewStringObj(bytes, length);
        Rux_IncrRefCount(tsdPtr->cwdPathPtr);
        tsdPtr->cwdClientData = clientData;
    }
    EnsureExitHandler(tsdPtr);
}

// Compares lengths first and then bytes, so a null byte inside a value does not end the comparison
// early.
inline bool SameString(Rux_Obj *a, Rux_Obj *b) {
    int aLength, bLength;
    const char *aBytes = Rux_GetStringFromObj(a, &aLength);
    const char *bBytes = Rux_GetStringFromObj(b, &bLength);
    return aLength == bLength && memcmp(aBytes, bBytes, static_cast<size_t>(aLength)) == 0;
}

void LeaveCwdError(Rux_Interp *interp) {
    if (interp != nullptr) {
        const char *message = Rux_PosixError(interp);
        RuxSetResultPieces(interp, {"error getting working directory name: ", message});
    }
}

// What a file system answers when asked for its current directory.
enum class CwdReply {
    Failed,    // a version-2 file system could not tell; the error is left in interp
    Unchanged, // a version-2 file system answered the form it was handed
    Answered,
};

struct CwdAnswer {
    Rux_Obj *pathPtr;   // the directory, one reference held; null when none was given
    Rux_ClientData cd;  // a version-2 file system's own form of it, else null
};

// A version-2 file system is handed lastCd, the form it answered before, so
// that it can say nothing has changed without making a path.
CwdReply AskCwd(Rux_Interp *interp, const Rux_Filesystem *fsPtr, Rux_ClientData lastCd,
                CwdAnswer *answerPtr) {
    *answerPtr = CwdAnswer{nullptr, nullptr};
    if (fsPtr->version == RUX_FILESYSTEM_VERSION_1) {
        // Version 1 returns the path itself, with a reference that passes to the answer. Null
        // still counts as answered, so callers also have to look at pathPtr.
        answerPtr->pathPtr = fsPtr->getCwdProc(interp);
        return CwdReply::Answered;
    }
    // Both versions share one slot in the table, declared with the version-1 signature; the
    // version field tells which type the function really has, and calling through the wrong one
    // would be undefined.
    Rux_FSGetCwdProc2 *proc2 = reinterpret_cast<Rux_FSGetCwdProc2 *>(fsPtr->getCwdProc);
    Rux_ClientData cd = proc2(lastCd);
    // Null is tested before the comparison with lastCd. On a first question lastCd is null too,
    // and a failure would otherwise look like "unchanged".
    if (cd == nullptr) {
        LeaveCwdError(interp);
        return CwdReply::Failed;
    }
    if (cd == lastCd) {
        return CwdReply::Unchanged;
    }
    // The new form now belongs to the answer: the caller must either store it with FsUpdateCwd or
    // free it.
    answerPtr->cd = cd;
    if (fsPtr->internalToNormalizedProc != nullptr) {
        answerPtr->pathPtr = fsPtr->internalToNormalizedProc(cd);
        if (answerPtr->pathPtr != nullptr) {
            // The conversion hands back a path without a reference, so one is taken here. That way
            // the answer carries exactly one under both versions.
            Rux_IncrRefCount(answerPtr->pathPtr);
        }
    }
    return CwdReply::Answered;
}

// Asks each file system but the native one for its mount points under pathPtr that match pattern.
// Returns null when there was none to ask, otherwise a list, perhaps empty, with one reference
// that the caller drops.
Rux_Obj *FsListMounts(Rux_Obj *pathPtr, const char *pattern) {
    static Rux_GlobTypeData mountsOnly = {RUX_GLOB_TYPE_MOUNT, 0, nullptr, nullptr};
    Rux_Obj *resultPtr = nullptr;
    ListClaim claim;
    for (FilesystemRecord *recPtr = claim.First(); recPtr != nullptr; recPtr = recPtr->nextPtr) {
        const Rux_Filesystem *fsPtr = recPtr->fsPtr;
        if (fsPtr == &ruxNativeFilesystem || fsPtr->matchInDirectoryProc == nullptr) {
            continue;
        }
        if (resultPtr == nullptr) {
            resultPtr = Rux_NewObj();
            // The list is passed to outside procedures, so it gets its reference before the first
            // of them can take one and drop it.
            Rux_IncrRefCount(resultPtr);
        }
        fsPtr->matchInDirectoryProc(nullptr, resultPtr, pathPtr, pattern, &mountsOnly);
    }
    return resultPtr;
}

// Corrects a directory listing for mount points, which the owner of the directory may not know of.
// If directories are wanted, or no types are given, missing mounts are added; if not, mounts that
// the owner listed are taken out.
void FsAddMountsToGlobResult(Rux_Obj *resultPtr, Rux_Obj *pathPtr, const char *pattern,
                             Rux_GlobTypeData *types) {
    Rux_Obj *mounts = FsListMounts(pathPtr, pattern);
    if (mounts == nullptr) {
        return;
    }
    bool dir = types == nullptr || (types->type & RUX_GLOB_TYPE_DIR);
    int mountCount;
    Rux_Obj **mountv;
    if (Rux_ListObjGetElements(nullptr, mounts, &mountCount, &mountv) != RUX_OK) {
        Rux_DecrRefCount(mounts);
        return;
    }
    int gLength;
    Rux_ListObjLength(nullptr, resultPtr, &gLength);
    for (int i = 0; i < mountCount; i++) {
        Rux_Obj *mElt = mountv[i];
        bool found = false;
        for (int j = 0; j < gLength; j++) {
            Rux_Obj *gElt;
            Rux_ListObjIndex(nullptr, resultPtr, j, &gElt);
            if (Rux_FSEqualPaths(mElt, gElt)) {
                found = true;
                if (!dir) {
                    Rux_ListObjReplace(nullptr, resultPtr, j, 1, 0, nullptr);
                    // The list just became one shorter. The inner loop is left at once, so the
                    // shifted indexes are not used.
                    gLength--;
                }
                break;
            }
        }
        if (found || !dir) {
            continue;
        }
        // Mounts are full paths but the result must be spelled like pathPtr, so the directory part
        // is cut off by length. For /srv and the mount /srv/zip the length is 4 and skip is 5,
        // leaving "zip".
        Rux_Obj *norm = Rux_FSGetNormalizedPath(nullptr, pathPtr);
        if (norm == nullptr) {
            continue;
        }
        int normLength, mountLength;
        const char *normBytes = Rux_GetStringFromObj(norm, &normLength);
        const char *mountBytes = Rux_GetStringFromObj(mElt, &mountLength);
        // A directory that ends in a slash, such as "/", already includes the separator: its
        // length 1 drops to 0 and skip becomes 1, so "/zip" still leaves "zip".
        if (normLength > 0 && normBytes[normLength - 1] == '/') {
            normLength--;
        }
        int skip = normLength + 1;
        // A mount shorter than the directory plus separator has no tail, and going on would pass a
        // negative length.
        if (skip > mountLength) {
            continue;
        }
        Rux_ListObjAppendElement(nullptr, resultPtr,
                                 RuxNewFSPathObj(pathPtr, mountBytes + skip, mountLength - skip));
        // Counting the new entry lets the following mounts be compared with it, so a mount
        // reported twice is added once.
        gLength++;
    }
    Rux_DecrRefCount(mounts);
}

inline const Rux_Filesystem *Owner(Rux_Obj *pathPtr) {
    return Rux_FSGetFileSystemForPath(pathPtr);
}

// Rename, copy and directory copy run only within one file system.
template <typename Proc>
int SameFilesystemOp(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr, Proc Rux_Filesystem::*slot,
                     Rux_Obj **errorPtr) {
    // slot selects the operation in the table. It runs only if both paths have the same owner and
    // that owner provides it.
    const Rux_Filesystem *fsPtr = Owner(srcPathPtr);
    int retVal = -1;
    if (fsPtr != nullptr && fsPtr == Owner(destPathPtr) && fsPtr->*slot != nullptr) {
        // The directory copy takes an extra argument. With "if constexpr" the branch that does not
        // fit the procedure type is not compiled; an ordinary "if" would fail to build for either
        // type.
        if constexpr (std::is_same_v<Proc, Rux_FSCopyDirectoryProc *>) {
            retVal = (fsPtr->*slot)(srcPathPtr, destPathPtr, errorPtr);
        } else {
            retVal = (fsPtr->*slot)(srcPathPtr, destPathPtr);
        }
    }
    // A -1 from the operation itself ends here as well, so after any -1 the error number reads
    // EXDEV, whatever the operation had set.
    if (retVal == -1) {
        errno = EXDEV;
    }
    return retVal;
}

} // namespace

extern "C" {

// Puts the table at the head of the list, so it is asked about paths before those registered
// earlier. There is no check for duplicates: registering a table twice makes two records, each
// needing its own Rux_FSUnregister. The table is kept by pointer and must outlive its
// registration.
int Rux_FSRegister(Rux_ClientData clientData, const Rux_Filesystem *fsPtr) {
    if (fsPtr == nullptr) {
        return RUX_ERROR;
    }
    FilesystemRecord *newRecPtr =
        reinterpret_cast<FilesystemRecord *>(Rux_Alloc(sizeof(FilesystemRecord)));
    RuxMutexGuard guard(&filesystemMutex);
    *newRecPtr = FilesystemRecord{clientData, fsPtr, filesystemList, nullptr};
    // The list is empty after RuxFinalizeFilesystem, and there is then no head to link back from.
    if (filesystemList != nullptr) {
        filesystemList->prevPtr = newRecPtr;
    }
    filesystemList = newRecPtr;
    // Raised under the mutex together with the list change, so FsRecacheFilesystemList cannot pair
    // the new list with the old number.
    theFilesystemEpoch++;
    return RUX_OK;
}

// Removes the newest record for the table. The loop ends before the native record, so the native
// file system cannot be removed and asking for it gives RUX_ERROR.
int Rux_FSUnregister(const Rux_Filesystem *fsPtr) {
    RuxMutexGuard guard(&filesystemMutex);
    for (FilesystemRecord *recPtr = filesystemList;
         recPtr != nullptr && recPtr != &nativeFilesystemRecord; recPtr = recPtr->nextPtr) {
        if (recPtr->fsPtr != fsPtr) {
            continue;
        }
        // The head has no predecessor, so there the list pointer itself moves on.
        if (recPtr->prevPtr != nullptr) {
            recPtr->prevPtr->nextPtr = recPtr->nextPtr;
        } else {
            filesystemList = recPtr->nextPtr;
        }
        if (recPtr->nextPtr != nullptr) {
            recPtr->nextPtr->prevPtr = recPtr->prevPtr;
        }
        theFilesystemEpoch++;
        // Freeing the record does not disturb walks in progress: they go over the threads' copies,
        // never over the process list.
        Rux_Free(reinterpret_cast<char *>(recPtr));
        return RUX_OK;
    }
    return RUX_ERROR;
}

// Returns the data given at registration. Null can mean an unknown table or one registered with
// null data. The walk needs no claim, as nothing called inside it could replace the list.
Rux_ClientData Rux_FSData(const Rux_Filesystem *fsPtr) {
    for (FilesystemRecord *recPtr = FsGetFirstFilesystem(ThreadData()); recPtr != nullptr;
         recPtr = recPtr->nextPtr) {
        if (recPtr->fsPtr == fsPtr) {
            return recPtr->clientData;
        }
    }
    return nullptr;
}

// The list stays as it is. Raising the epoch is enough to make path values look up their owner
// again, which they must do once a mount has appeared or gone.
void Rux_FSMountsChanged(const Rux_Filesystem *) {
    RuxMutexGuard guard(&filesystemMutex);
    theFilesystemEpoch++;
}

// Drops the process-wide directory and the registry, leaving no file system at all, not even the
// native one, until RuxResetFilesystem puts that back. The threads' copies are not touched here;
// FsThrExitProc releases those.
void RuxFinalizeFilesystem(void) {
    {
        RuxMutexGuard guard(&cwdMutex);
        if (cwdPathPtr != nullptr) {
            Rux_DecrRefCount(cwdPathPtr);
            cwdPathPtr = nullptr;
            cwdPathEpoch = 0;
        }
        FreeNative(cwdClientData);
        cwdClientData = nullptr;
    }
    Rux_FreeEncoding(cwdEncoding.exchange(nullptr, std::memory_order_acq_rel));
    RuxMutexGuard guard(&filesystemMutex);
    for (FilesystemRecord *recPtr = filesystemList; recPtr != nullptr;) {
        FilesystemRecord *nextPtr = recPtr->nextPtr;
        // The native record is static and is only unlinked.
        if (recPtr != &nativeFilesystemRecord) {
            Rux_Free(reinterpret_cast<char *>(recPtr));
        }
        recPtr = nextPtr;
    }
    filesystemList = nullptr;
    theFilesystemEpoch++;
}

void RuxResetFilesystem(void) {
    RuxMutexGuard guard(&filesystemMutex);
    // The links may still point at records that have been freed, so they are cleared before the
    // native record becomes the whole list again. Freeing the other records is the work of
    // RuxFinalizeFilesystem.
    nativeFilesystemRecord.nextPtr = nullptr;
    nativeFilesystemRecord.prevPtr = nullptr;
    filesystemList = &nativeFilesystemRecord;
    theFilesystemEpoch++;
}

// Returns the epoch of this thread's list, not the process one. A path value stamped with it
// during a walk is thus tied to the list its owner was really found in, and counts as stale if the
// registry has moved on meanwhile.
int RuxFSEpoch(void) {
    FsThreadData *tsdPtr = ThreadData();
    if (tsdPtr->filesystemList == nullptr) {
        FsRecacheFilesystemList(tsdPtr);
    }
    return tsdPtr->filesystemEpoch;
}

int RuxFSEpochOk(int epoch) {
    // Epoch 0 passes regardless of registry changes. The process counter starts at 1, so 0 does
    // not stand for an early state of the registry.
    return epoch == 0 || epoch == theFilesystemEpoch.load(std::memory_order_relaxed);
}

int RuxFSCwdIsNative(void) {
    // Called for its side effect: it brings the thread's copy up to date before the native form is
    // looked at.
    RuxFSCwdPointerEquals(nullptr);
    return ThreadData()->cwdClientData != nullptr;
}

// First renews the thread's copy of the current directory if it is stale. With a null argument it
// then returns 1 when no directory is known. Otherwise it tells whether *pathPtrPtr names the
// current directory, and the caller must hold a reference on that value, since it may be exchanged
// for the cached one.
int RuxFSCwdPointerEquals(Rux_Obj **pathPtrPtr) {
    FsThreadData *tsdPtr = ThreadData();
    {
        RuxMutexGuard guard(&cwdMutex);
        if (tsdPtr->cwdPathPtr == nullptr || tsdPtr->cwdPathEpoch != cwdPathEpoch) {
            if (tsdPtr->cwdPathPtr != nullptr) {
                Rux_DecrRefCount(tsdPtr->cwdPathPtr);
                tsdPtr->cwdPathPtr = nullptr;
            }
            FreeNative(tsdPtr->cwdClientData);
            // The text and native form are duplicated while the mutex is held; without it another
            // thread's FsUpdateCwd could free them during the copy.
            if (cwdPathPtr != nullptr) {
                int length;
                const char *bytes = Rux_GetStringFromObj(cwdPathPtr, &length);
                tsdPtr->cwdPathPtr = Rux_NewStringObj(bytes, length);
                Rux_IncrRefCount(tsdPtr->cwdPathPtr);
            }
            tsdPtr->cwdClientData = CopyNative(cwdClientData);
            tsdPtr->cwdPathEpoch = cwdPathEpoch;
        }
    }
    EnsureExitHandler(tsdPtr);
    if (pathPtrPtr == nullptr) {
        return tsdPtr->cwdPathPtr == nullptr;
    }
    // Also true when both are null.
    if (tsdPtr->cwdPathPtr == *pathPtrPtr) {
        return 1;
    }
    if (tsdPtr->cwdPathPtr == nullptr || *pathPtrPtr == nullptr ||
        !SameString(tsdPtr->cwdPathPtr, *pathPtrPtr)) {
        return 0;
    }
    // Equal text in a different object: the caller's value is swapped for the cached one and its
    // reference moved along, so the next check succeeds on the pointers alone.
    Rux_DecrRefCount(*pathPtrPtr);
    *pathPtrPtr = tsdPtr->cwdPathPtr;
    Rux_IncrRefCount(*pathPtrPtr);
    return 1;
}

const char *Rux_FSGetNativePath(Rux_Obj *pathPtr) {
    return static_cast<const char *>(Rux_FSGetInternalRep(pathPtr, &ruxNativeFilesystem));
}

// Finds the file system that owns a path. An owner remembered in the value is used if still valid;
// otherwise the file systems are asked newest first, and the first that does not answer -1 is
// remembered and returned. Null means the path could not be checked or nobody claimed it.
const Rux_Filesystem *Rux_FSGetFileSystemForPath(Rux_Obj *pathPtr) {
    if (pathPtr == nullptr) {
        Rux_Panic("Rux_FSGetFileSystemForPath called with NULL object");
    }
    // A value without a reference would be freed by the first callee that takes one and drops it,
    // so this misuse stops the program at once.
    if (pathPtr->refCount == 0) {
        Rux_Panic("Rux_FSGetFileSystemForPath called with object with refCount == 0");
    }
    // Held across the loop, because the procedures called in it may look up other paths and come
    // back here.
    ListClaim claim;
    const Rux_Filesystem *retVal = nullptr;
    if (RuxFSEnsureEpochOk(pathPtr, &retVal) != RUX_OK) {
        return nullptr;
    }
    if (retVal != nullptr) {
        return retVal;
    }
    for (FilesystemRecord *recPtr = claim.First(); recPtr != nullptr; recPtr = recPtr->nextPtr) {
        Rux_FSPathInFilesystemProc *proc = recPtr->fsPtr->pathInFilesystemProc;
        if (proc == nullptr) {
            continue;
        }
        Rux_ClientData clientData = nullptr;
        if (proc(pathPtr, &clientData) != -1) {
            // Stores the owner with the form it produced, so later operations on the same value
            // skip the search while the registry stays unchanged.
            RuxFSSetPathDetails(pathPtr, recPtr->fsPtr, clientData);
            return recPtr->fsPtr;
        }
    }
    return nullptr;
}

// The pattern of the operations below: find the owner, call its procedure, and report ENOENT if
// there is no owner or it lacks the procedure. The return value and errno of a procedure that does
// run are passed on unchanged.
int Rux_FSStat(Rux_Obj *pathPtr, Rux_StatBuf *buf) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->statProc != nullptr) {
        return fsPtr->statProc(pathPtr, buf);
    }
    errno = ENOENT;
    return -1;
}

int Rux_FSLstat(Rux_Obj *pathPtr, Rux_StatBuf *buf) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr) {
        if (fsPtr->lstatProc != nullptr) {
            return fsPtr->lstatProc(pathPtr, buf);
        }
        // A file system without lstatProc is asked for plain stat instead, so it needs to provide
        // only one of the two.
        if (fsPtr->statProc != nullptr) {
            return fsPtr->statProc(pathPtr, buf);
        }
    }
    errno = ENOENT;
    return -1;
}

int Rux_FSAccess(Rux_Obj *pathPtr, int mode) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->accessProc != nullptr) {
        return fsPtr->accessProc(pathPtr, mode);
    }
    errno = ENOENT;
    return -1;
}

int Rux_FSUtime(Rux_Obj *pathPtr, struct utimbuf *tval) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->utimeProc != nullptr) {
        return fsPtr->utimeProc(pathPtr, tval);
    }
    // errno is left as it was here. RuxCrossFilesystemCopy, which sets the times as an extra,
    // ignores the result.
    return -1;
}

Rux_Obj *Rux_FSLink(Rux_Obj *pathPtr, Rux_Obj *toPtr, int linkAction) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->linkProc != nullptr) {
        return fsPtr->linkProc(pathPtr, toPtr, linkAction);
    }
    errno = ENOENT;
    return nullptr;
}

// The names can come in two forms: a null-terminated table as the return value, or null with a
// list stored through objPtrRef. RuxFSFileAttrIndex shows how to handle both.
const char *const *Rux_FSFileAttrStrings(Rux_Obj *pathPtr, Rux_Obj **objPtrRef) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->fileAttrStringsProc != nullptr) {
        return fsPtr->fileAttrStringsProc(pathPtr, objPtrRef);
    }
    errno = ENOENT;
    return nullptr;
}

// Turns an attribute name into its position among the owner's names, by exact, case-sensitive
// comparison. *indexPtr is written only on success, and no message is left on failure.
int RuxFSFileAttrIndex(Rux_Obj *pathPtr, const char *attributeName, int *indexPtr) {
    Rux_Obj *listObj = nullptr;
    const char *const *attrTable = Rux_FSFileAttrStrings(pathPtr, &listObj);
    if (attrTable != nullptr) {
        for (int i = 0; attrTable[i] != nullptr; i++) {
            if (strcmp(attributeName, attrTable[i]) == 0) {
                *indexPtr = i;
                return RUX_OK;
            }
        }
        // Once a table is given it decides alone; the list form is not consulted.
        return RUX_ERROR;
    }
    if (listObj == nullptr) {
        return RUX_ERROR;
    }
    // The list arrives without a reference. Taking one here and dropping it at the end frees a
    // list made just for this call and leaves one held elsewhere intact.
    Rux_IncrRefCount(listObj);
    int objc;
    Rux_Obj **objv;
    int result = RUX_ERROR;
    if (Rux_ListObjGetElements(nullptr, listObj, &objc, &objv) == RUX_OK) {
        for (int i = 0; i < objc; i++) {
            if (strcmp(attributeName, Rux_GetString(objv[i])) == 0) {
                *indexPtr = i;
                result = RUX_OK;
                break;
            }
        }
    }
    Rux_DecrRefCount(listObj);
    return result;
}

// index is a position in the owner's attribute names, as RuxFSFileAttrIndex finds it for the same
// path.
int Rux_FSFileAttrsGet(Rux_Interp *interp, int index, Rux_Obj *pathPtr, Rux_Obj **objPtrRef) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->fileAttrsGetProc != nullptr) {
        return fsPtr->fileAttrsGetProc(interp, index, pathPtr, objPtrRef);
    }
    errno = ENOENT;
    return -1;
}

int Rux_FSFileAttrsSet(Rux_Interp *interp, int index, Rux_Obj *pathPtr, Rux_Obj *objPtr) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->fileAttrsSetProc != nullptr) {
        return fsPtr->fileAttrsSetProc(interp, index, pathPtr, objPtr);
    }
    errno = ENOENT;
    return -1;
}

int Rux_FSCreateDirectory(Rux_Obj *pathPtr) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->createDirectoryProc != nullptr) {
        return fsPtr->createDirectoryProc(pathPtr);
    }
    errno = ENOENT;
    return -1;
}

int Rux_FSDeleteFile(Rux_Obj *pathPtr) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->deleteFileProc != nullptr) {
        return fsPtr->deleteFileProc(pathPtr);
    }
    errno = ENOENT;
    return -1;
}

int Rux_FSRemoveDirectory(Rux_Obj *pathPtr, int recursive, Rux_Obj **errorPtr) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    // Tested before anything else, so the process does not change directory for a removal that
    // could not be tried.
    if (fsPtr == nullptr || fsPtr->removeDirectoryProc == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (recursive) {
        // Leave a directory about to vanish.  The test compares whole path
        // elements: removing /srv/a must not move a process sitting in
        // /srv/ab.
        Rux_Obj *cwdPtr = Rux_FSGetCwd(nullptr);
        if (cwdPtr != nullptr) {
            Rux_Obj *normPath = Rux_FSGetNormalizedPath(nullptr, pathPtr);
            if (normPath != nullptr) {
                int normLength, cwdLength;
                const char *normBytes = Rux_GetStringFromObj(normPath, &normLength);
                const char *cwdBytes = Rux_GetStringFromObj(cwdPtr, &cwdLength);
                // True when the current directory is the doomed one or lies below it. Both strings
                // are normalised paths, so the comparison does not depend on how the caller
                // spelled pathPtr.
                if (RuxPathIsWithin({normBytes, static_cast<size_t>(normLength)},
                                    {cwdBytes, static_cast<size_t>(cwdLength)})) {
                    Rux_Obj *dirPtr = RuxPathPart(nullptr, pathPtr, RUX_PATH_DIRNAME);
                    if (dirPtr != nullptr) {
                        // Moves to the parent of the directory being removed. Whether the move
                        // worked is not checked; the removal is tried either way.
                        Rux_FSChdir(dirPtr);
                        Rux_DecrRefCount(dirPtr);
                    }
                }
            }
            Rux_DecrRefCount(cwdPtr);
        }
    }
    return fsPtr->removeDirectoryProc(pathPtr, recursive, errorPtr);
}

int Rux_FSRenameFile(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr) {
    return SameFilesystemOp(srcPathPtr, destPathPtr, &Rux_Filesystem::renameFileProc, nullptr);
}

int Rux_FSCopyFile(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr) {
    return SameFilesystemOp(srcPathPtr, destPathPtr, &Rux_Filesystem::copyFileProc, nullptr);
}

// errorPtr is handed through to the copy procedure. If the owners differ nothing runs and it is
// left as it was.
int Rux_FSCopyDirectory(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr, Rux_Obj **errorPtr) {
    return SameFilesystemOp(srcPathPtr, destPathPtr, &Rux_Filesystem::copyDirectoryProc,
                            errorPtr);
}

// Opens a file through its owner and applies the mode's extras, seeking to the end and binary
// translation. Returns null on failure; the messages written here need interp, which may be null.
Rux_Channel Rux_FSOpenFileChannel(Rux_Interp *interp, Rux_Obj *pathPtr, const char *modeString,
                                  int permissions) {
    // A path that cannot be normalised is given up before the owner is looked up, with interp
    // passed on for the error.
    if (Rux_FSGetNormalizedPath(interp, pathPtr) == nullptr) {
        return nullptr;
    }
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr != nullptr && fsPtr->openFileChannelProc != nullptr) {
        int seekFlag, binary;
        // The mode is parsed before the open, so a bad mode string cannot create or truncate a
        // file.
        int mode = RuxGetOpenModeEx(interp, modeString, &seekFlag, &binary);
        if (mode == -1) {
            return nullptr;
        }
        Rux_Channel channel = fsPtr->openFileChannelProc(interp, pathPtr, mode, permissions);
        if (channel == nullptr) {
            return nullptr;
        }
        if (seekFlag && Rux_Seek(channel, 0, SEEK_END) < 0) {
            if (interp != nullptr) {
                // The message is built before the channel is closed, as closing may change errno.
                // The close gets no interp, so it cannot replace this message.
                const char *message = Rux_PosixError(interp);
                RuxSetResultPieces(interp, {"could not seek to end of file while opening \"",
                                            Rux_GetString(pathPtr), "\": ", message});
            }
            Rux_Close(nullptr, channel);
            return nullptr;
        }
        if (binary) {
            Rux_SetChannelOption(interp, channel, "-translation", "binary");
        }
        return channel;
    }
    // Set before Rux_PosixError, which makes its text from errno.
    errno = ENOENT;
    if (interp != nullptr) {
        const char *message = Rux_PosixError(interp);
        RuxSetResultPieces(interp, {"couldn't open \"", Rux_GetString(pathPtr), "\": ", message});
    }
    return nullptr;
}

// Lists the entries of a directory that match. Apart from RUX_OK and RUX_ERROR it can return -1,
// with errno set to ENOENT, when a named directory has no owner or its owner cannot list. A null
// or empty pathPtr means the current directory, and the results then come out relative to it.
int Rux_FSMatchInDirectory(Rux_Interp *interp, Rux_Obj *resultPtr, Rux_Obj *pathPtr,
                           const char *pattern, Rux_GlobTypeData *types) {
    // Mount points are collected by FsListMounts, which asks the file systems directly, so such a
    // request adds nothing here.
    if (types != nullptr && (types->type & RUX_GLOB_TYPE_MOUNT)) {
        return RUX_OK;
    }
    const Rux_Filesystem *fsPtr = pathPtr != nullptr ? Owner(pathPtr) : nullptr;
    if (fsPtr != nullptr) {
        if (fsPtr->matchInDirectoryProc == nullptr) {
            errno = ENOENT;
            return -1;
        }
        int result = fsPtr->matchInDirectoryProc(interp, resultPtr, pathPtr, pattern, types);
        // Mounts are added only to a successful listing made with a pattern.
        if (result == RUX_OK && pattern != nullptr) {
            FsAddMountsToGlobResult(resultPtr, pathPtr, pattern, types);
        }
        return result;
    }
    // A path with text in it that nobody owns is an error; only a null or empty one falls through
    // to the current directory.
    if (pathPtr != nullptr && Rux_GetString(pathPtr)[0] != '\0') {
        errno = ENOENT;
        return -1;
    }
    Rux_Obj *cwd = Rux_FSGetCwd(nullptr);
    if (cwd == nullptr) {
        if (interp != nullptr) {
            RuxSetResultPieces(interp, {"glob couldn't determine the current working directory"});
        }
        return RUX_ERROR;
    }
    fsPtr = Owner(cwd);
    int result = -1;
    if (fsPtr != nullptr && fsPtr->matchInDirectoryProc != nullptr) {
        // The matches carry the current directory in front, which the caller did not ask for. They
        // are gathered apart so that the mounts can be compared as full paths before each entry is
        // made relative and appended to resultPtr.
        Rux_Obj *tmpResultPtr = Rux_NewObj();
        Rux_IncrRefCount(tmpResultPtr);
        result = fsPtr->matchInDirectoryProc(interp, tmpResultPtr, cwd, pattern, types);
        if (result == RUX_OK) {
            FsAddMountsToGlobResult(tmpResultPtr, cwd, pattern, types);
            int resLength;
            Rux_Obj **resv;
            Rux_ListObjGetElements(nullptr, tmpResultPtr, &resLength, &resv);
            for (int i = 0; i < resLength; i++) {
                Rux_ListObjAppendElement(interp, resultPtr,
                                         RuxFSMakePathRelative(interp, resv[i], cwd));
            }
        }
        Rux_DecrRefCount(tmpResultPtr);
    }
    // Rux_FSGetCwd returned this with a reference for us to drop.
    Rux_DecrRefCount(cwd);
    return result;
}

// Lets each file system normalise pathPtr in turn and returns how far the last one got. The offset
// is threaded through, so each one starts from where the one before it stopped.
int RuxFSNormalizeToUniquePath(Rux_Interp *interp, Rux_Obj *pathPtr, int startAt) {
    ListClaim claim;
    // The native file system comes last in the list but goes first here; the loop therefore skips
    // it, or it would run twice.
    if (ruxNativeFilesystem.normalizePathProc != nullptr) {
        startAt = ruxNativeFilesystem.normalizePathProc(interp, pathPtr, startAt);
    }
    for (FilesystemRecord *recPtr = claim.First(); recPtr != nullptr; recPtr = recPtr->nextPtr) {
        if (recPtr->fsPtr == &ruxNativeFilesystem || recPtr->fsPtr->normalizePathProc == nullptr) {
            continue;
        }
        startAt = recPtr->fsPtr->normalizePathProc(interp, pathPtr, startAt);
    }
    return startAt;
}

// Returns the current directory with one reference for the caller, or null. If nothing is cached,
// the file systems are asked in turn; if something is, only its owner is asked whether it still
// holds. The cache is replaced only when the directory or its decoding has changed.
Rux_Obj *Rux_FSGetCwd(Rux_Interp *interp) {
    FsThreadData *tsdPtr = ThreadData();
    if (RuxFSCwdPointerEquals(nullptr)) {
        // The first file system that answers says where we are; a version-2
        // answer ends the search even when no path can be made of it.
        const Rux_Filesystem *fsPtr = nullptr;
        CwdAnswer answer{nullptr, nullptr};
        {
            ListClaim claim;
            for (FilesystemRecord *recPtr = claim.First(); recPtr != nullptr;
                 recPtr = recPtr->nextPtr) {
                fsPtr = recPtr->fsPtr;
                // A file system that has no procedure, fails, or returns neither a path nor a
                // native form is passed over and the next one is asked.
                if (fsPtr->getCwdProc != nullptr &&
                    AskCwd(interp, fsPtr, nullptr, &answer) == CwdReply::Answered &&
                    (answer.pathPtr != nullptr || answer.cd != nullptr)) {
                    // fsPtr now stays on the one that answered, which matters below: its form must
                    // be freed by its own procedure.
                    break;
                }
            }
        }
        Rux_Obj *norm = nullptr;
        if (answer.pathPtr != nullptr) {
            norm = RuxFSNormalizeAbsolutePath(interp, answer.pathPtr);
            Rux_DecrRefCount(answer.pathPtr);
        }
        if (norm != nullptr) {
            // The cache keeps a native form, which a version-1 answer lacks.
            FsUpdateCwd(norm, answer.cd != nullptr
                                  ? answer.cd
                                  : CopyNative(const_cast<char *>(Rux_FSGetNativePath(norm))));
            // FsUpdateCwd made its own copies of the text, so this reference is done with. The
            // native form went to the cache and is not freed here.
            Rux_DecrRefCount(norm);
        } else if (answer.cd != nullptr && fsPtr->freeInternalRepProc != nullptr) {
            // No path could be made, so the form was not stored and is given back to the file
            // system that made it.
            fsPtr->freeInternalRepProc(answer.cd);
        }
    } else {
        const Rux_Filesystem *fsPtr = Owner(tsdPtr->cwdPathPtr);
        // A file system that cannot report a directory leaves the cached one standing, and it is
        // returned as it is.
        if (fsPtr != nullptr && fsPtr->getCwdProc != nullptr) {
            CwdAnswer answer;
            bool reread = false;
            switch (AskCwd(interp, fsPtr, tsdPtr->cwdClientData, &answer)) {
            case CwdReply::Failed:
                // The owner can no longer tell where we are, for instance because the directory
                // was removed. Emptying the cache makes the next call search from the beginning.
                FsUpdateCwd(nullptr, nullptr);
                return nullptr;
            case CwdReply::Unchanged:
                // "Unchanged" is final unless the native bytes were decoded under another system
                // encoding than the present one; only the native file system has such bytes.
                if (fsPtr != &ruxNativeFilesystem || tsdPtr->cwdClientData == nullptr ||
                    cwdEncoding.load(std::memory_order_acquire) == RuxpPeekSystemEncoding()) {
                    break;
                }
                // The directory is where it was, but its bytes now read in
                // another system encoding: decoded afresh and recorded with it.
                reread = true;
                // A duplicate is needed because FsUpdateCwd frees the thread's present form before
                // storing the one it is given; passing that same pointer would store freed memory.
                answer.cd = CopyNative(tsdPtr->cwdClientData);
                answer.pathPtr = fsPtr->internalToNormalizedProc(answer.cd);
                if (answer.pathPtr != nullptr) {
                    Rux_IncrRefCount(answer.pathPtr);
                }
                [[fallthrough]];
            case CwdReply::Answered: {
                if (answer.pathPtr == nullptr) {
                    FreeNative(answer.cd);
                    // The owner answered but no path came of it, so the old directory cannot be
                    // relied on. The cache is emptied and the call returns null.
                    FsUpdateCwd(nullptr, nullptr);
                    break;
                }
                Rux_Obj *norm = RuxFSNormalizeAbsolutePath(interp, answer.pathPtr);
                Rux_DecrRefCount(answer.pathPtr);
                if (norm == nullptr) {
                    // The new answer could not be normalised: its form is dropped and the cached
                    // directory stays.
                    FreeNative(answer.cd);
                } else if (!reread &&
                           (norm == tsdPtr->cwdPathPtr || SameString(norm, tsdPtr->cwdPathPtr))) {
                    // Same directory as before. Keeping the cached object avoids raising
                    // cwdPathEpoch, which would make every other thread copy the directory again.
                    // After a reread this shortcut is skipped, so the new encoding is recorded
                    // even if the text came out the same.
                    Rux_DecrRefCount(norm);
                    FreeNative(answer.cd);
                } else {
                    FsUpdateCwd(norm, answer.cd);
                    Rux_DecrRefCount(norm);
                }
                break;
            }
            }
        }
    }
    if (tsdPtr->cwdPathPtr != nullptr) {
        // The cache keeps its own reference and the caller gets another, so a later change of
        // directory does not free the value the caller holds.
        Rux_IncrRefCount(tsdPtr->cwdPathPtr);
    }
    return tsdPtr->cwdPathPtr;
}

int Rux_FSChdir(Rux_Obj *pathPtr) {
    // A path that cannot be normalised is refused before any directory has changed.
    if (Rux_FSGetNormalizedPath(nullptr, pathPtr) == nullptr) {
        errno = ENOENT;
        return -1;
    }
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr == nullptr) {
        errno = ENOENT;
        return -1;
    }
    int retVal;
    if (fsPtr->chdirProc != nullptr) {
        // On failure the owner's value and errno go back to the caller and the cache is left
        // alone.
        retVal = fsPtr->chdirProc(pathPtr);
    } else {
        Rux_StatBuf buf;
        retVal = -1;
        // Without a procedure of its own a file system accepts any path that exists, is a
        // directory and is readable. The operating system's idea of the directory does not move
        // then; only the cache below does.
        if (Rux_FSStat(pathPtr, &buf) == 0 && S_ISDIR(buf.st_mode) &&
            Rux_FSAccess(pathPtr, R_OK) == 0) {
            retVal = 0;
        }
    }
    if (retVal != 0) {
        return retVal;
    }
    Rux_Obj *normDirName = Rux_FSGetNormalizedPath(nullptr, pathPtr);
    if (normDirName == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (fsPtr == &ruxNativeFilesystem) {
        FsThreadData *tsdPtr = ThreadData();
        // Brings the thread's copy up to date first, so that the form handed to the procedure is
        // the latest one known to the process.
        RuxFSCwdPointerEquals(nullptr);
        Rux_FSGetCwdProc2 *proc2 = reinterpret_cast<Rux_FSGetCwdProc2 *>(fsPtr->getCwdProc);
        Rux_ClientData cd = proc2(tsdPtr->cwdClientData);
        // The same pointer back means the directory did not change, and the cache already has it.
        // A new pointer is owned by us and passes to FsUpdateCwd.
        if (cd != tsdPtr->cwdClientData) {
            FsUpdateCwd(normDirName, cd);
        }
    } else {
        // With no native form recorded, RuxFSCwdIsNative answers 0 from now on.
        FsUpdateCwd(normDirName, nullptr);
    }
    return 0;
}

// Returns a list of one or two elements, the type name and, if the file system supplies one, the
// type of this path. Null means that nobody owns the path.
Rux_Obj *Rux_FSFileSystemInfo(Rux_Obj *pathPtr) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr == nullptr) {
        return nullptr;
    }
    Rux_Obj *resPtr = Rux_NewStringObj(fsPtr->typeName, -1);
    Rux_Obj *listPtr = Rux_NewListObj(1, &resPtr);
    if (fsPtr->filesystemPathTypeProc != nullptr) {
        Rux_Obj *typePtr = fsPtr->filesystemPathTypeProc(pathPtr);
        if (typePtr != nullptr) {
            Rux_ListObjAppendElement(nullptr, listPtr, typePtr);
        }
    }
    return listPtr;
}

Rux_Obj *Rux_FSPathSeparator(Rux_Obj *pathPtr) {
    const Rux_Filesystem *fsPtr = Owner(pathPtr);
    if (fsPtr == nullptr) {
        return nullptr;
    }
    if (fsPtr->filesystemSeparatorProc != nullptr) {
        return fsPtr->filesystemSeparatorProc(pathPtr);
    }
    // A file system that names no separator is taken to use "/"; null is kept for a path without
    // an owner.
    return Rux_NewStringObj("/", 1);
}

// Joins the volumes of all file systems into one list, newest file system first. The list itself
// is returned without a reference.
Rux_Obj *Rux_FSListVolumes(void) {
    Rux_Obj *resultPtr = Rux_NewObj();
    ListClaim claim;
    for (FilesystemRecord *recPtr = claim.First(); recPtr != nullptr; recPtr = recPtr->nextPtr) {
        if (recPtr->fsPtr->listVolumesProc == nullptr) {
            continue;
        }
        Rux_Obj *thisFsVolumes = recPtr->fsPtr->listVolumesProc();
        if (thisFsVolumes != nullptr) {
            Rux_ListObjAppendList(nullptr, resultPtr, thisFsVolumes);
            // Each list comes with a reference that is ours to drop once its elements have been
            // appended.
            Rux_DecrRefCount(thisFsVolumes);
        }
    }
    return resultPtr;
}

// Sends relative, volume-relative and native paths to the native splitter. A path on another file
// system's volume is cut here: with the volume "zip:/" the path "zip:/a//~b" gives "zip:/", "a"
// and "./~b".
Rux_Obj *Rux_FSSplitPath(Rux_Obj *pathPtr, int *lenPtr) {
    const Rux_Filesystem *fsPtr = nullptr;
    int driveNameLength = 0;
    if (RuxFSGetPathType(pathPtr, &fsPtr, &driveNameLength) != RUX_PATH_ABSOLUTE ||
        fsPtr == nullptr || fsPtr == &ruxNativeFilesystem) {
        return RuxpNativeSplitPath(pathPtr, lenPtr);
    }
    char separator = '/';
    if (fsPtr->filesystemSeparatorProc != nullptr) {
        Rux_Obj *sep = fsPtr->filesystemSeparatorProc(pathPtr);
        if (sep != nullptr) {
            Rux_IncrRefCount(sep);
            // Only the first byte of the separator is used. It is read before the reference is
            // dropped, since that may free the string.
            separator = Rux_GetString(sep)[0];
            Rux_DecrRefCount(sep);
        }
    }
    int length;
    const char *bytes = Rux_GetStringFromObj(pathPtr, &length);
    Rux_Obj *result = Rux_NewObj();
    // The volume goes in exactly as written, separators included, as the first driveNameLength
    // bytes of the path.
    Rux_ListObjAppendElement(nullptr, result, Rux_NewStringObj(bytes, driveNameLength));
    const char *p = bytes + driveNameLength;
    const char *end = bytes + length;
    while (p < end) {
        while (p < end && *p == separator) {
            p++;
        }
        const char *start = p;
        while (p < end && *p != separator) {
            p++;
        }
        // Separators at the end of the path leave an empty piece, which is not an element.
        if (p == start) {
            continue;
        }
        Rux_Obj *elementPtr;
        // As in RuxpNativeSplitPath, a tilde past the root is an ordinary name and gets "./" so
        // that it is not read as a home directory.
        if (*start == '~') {
            elementPtr = Rux_NewStringObj("./", 2);
            Rux_AppendToObj(elementPtr, start, static_cast<int>(p - start));
        } else {
            elementPtr = Rux_NewStringObj(start, static_cast<int>(p - start));
        }
        Rux_ListObjAppendElement(nullptr, result, elementPtr);
    }
    if (lenPtr != nullptr) {
        Rux_ListObjLength(nullptr, result, lenPtr);
    }
    return result;
}

// The volumes of other file systems are tried before native syntax, because a name such as
// "zip:/a" would look relative under Unix rules. *filesystemPtrPtr is written only for an absolute
// path.
int RuxGetPathType(Rux_Obj *pathPtr, const Rux_Filesystem **filesystemPtrPtr,
                   int *driveNameLengthPtr, Rux_Obj **driveNameRef) {
    int length;
    const char *bytes = Rux_GetStringFromObj(pathPtr, &length);
    int type = RuxFSNonnativePathType(bytes, length, filesystemPtrPtr, driveNameLengthPtr,
                                      driveNameRef);
    if (type != RUX_PATH_ABSOLUTE) {
        type = RuxpGetNativePathType(pathPtr, driveNameLengthPtr, driveNameRef);
        if (type == RUX_PATH_ABSOLUTE && filesystemPtrPtr != nullptr) {
            *filesystemPtrPtr = &ruxNativeFilesystem;
        }
    }
    return type;
}

// Absolute when path begins with a volume of a non-native file system, otherwise relative. The out
// parameters may be null and are written only on a match, which they describe: with the volume
// "zip:/" the path "zip:/a" reports length 5.
int RuxFSNonnativePathType(const char *path, int pathLen, const Rux_Filesystem **fsPtrPtr,
                           int *driveNameLengthPtr, Rux_Obj **driveNameRef) {
    ListClaim claim;
    for (FilesystemRecord *recPtr = claim.First(); recPtr != nullptr; recPtr = recPtr->nextPtr) {
        const Rux_Filesystem *fsPtr = recPtr->fsPtr;
        if (fsPtr == &ruxNativeFilesystem || fsPtr->listVolumesProc == nullptr) {
            continue;
        }
        Rux_Obj *thisFsVolumes = fsPtr->listVolumesProc();
        if (thisFsVolumes == nullptr) {
            continue;
        }
        int numVolumes;
        Rux_Obj **volumes;
        bool found = false;
        if (Rux_ListObjGetElements(nullptr, thisFsVolumes, &numVolumes, &volumes) == RUX_OK) {
            // Within one file system the volumes are tried from last to first, and the first that
            // fits wins; no longer match is searched for.
            for (int i = numVolumes - 1; i >= 0; i--) {
                int volLen;
                const char *strVol = Rux_GetStringFromObj(volumes[i], &volLen);
                // The length is compared first, so memcmp does not read beyond a path shorter than
                // the volume name.
                if (volLen > pathLen || memcmp(strVol, path, static_cast<size_t>(volLen)) != 0) {
                    continue;
                }
                if (fsPtrPtr != nullptr) {
                    *fsPtrPtr = fsPtr;
                }
                if (driveNameLengthPtr != nullptr) {
                    *driveNameLengthPtr = volLen;
                }
                if (driveNameRef != nullptr) {
                    *driveNameRef = volumes[i];
                    // Taken before the volume list is released below, which could otherwise free
                    // the name along with it.
                    Rux_IncrRefCount(*driveNameRef);
                }
                found = true;
                break;
            }
        }
        // Released on both outcomes; this is why a match sets a flag and leaves the loop instead
        // of returning from inside it.
        Rux_DecrRefCount(thisFsVolumes);
        if (found) {
            return RUX_PATH_ABSOLUTE;
        }
    }
    return RUX_PATH_RELATIVE;
}

// Copies a file through channels, for use when source and target have different owners. RUX_OK
// means that the copy succeeded and the target closed without error; a failure may leave a partly
// written target behind.
int RuxCrossFilesystemCopy(Rux_Interp *interp, Rux_Obj *source, Rux_Obj *target) {
    // The source is opened first: a source that cannot be read must not cost
    // the target its contents.
    Rux_Channel in = Rux_FSOpenFileChannel(interp, source, "rb", 0666);
    if (in == nullptr) {
        return RUX_ERROR;
    }
    // Opening for "wb" empties an existing target, so from here on its old contents are gone.
    Rux_Channel out = Rux_FSOpenFileChannel(interp, target, "wb", 0666);
    if (out == nullptr) {
        Rux_Close(nullptr, in);
        return RUX_ERROR;
    }
    int result = RuxCopyChannel(interp, in, out, -1, nullptr);
    // The source was only read, so the result of closing it is not checked.
    Rux_Close(nullptr, in);
    // The last of the data may only reach the target when it closes.
    if (Rux_Close(nullptr, out) != RUX_OK && result == RUX_OK) {
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp,
                               {"error closing \"", Rux_GetString(target), "\": ", message});
        }
        result = RUX_ERROR;
    }
    // A failure's error number is what the caller reports, whatever the
    // times cost.
    int error = errno;
    Rux_StatBuf sourceStatBuf;
    // The times are set after the target has been closed, because data written out by the close
    // would change the modification time again. Failing to read or set them does not alter the
    // result.
    if (Rux_FSLstat(source, &sourceStatBuf) == 0) {
        struct utimbuf tval;
        tval.actime = sourceStatBuf.st_atime;
        tval.modtime = sourceStatBuf.st_mtime;
        Rux_FSUtime(target, &tval);
    }
    errno = error;
    return result == RUX_OK ? RUX_OK : RUX_ERROR;
}

// ------------------------------------------------ the stat buffer

Rux_StatBuf *Rux_AllocStatBuf(void) {
    // Nothing is filled in here; the fields mean something only after a successful stat call. The
    // block comes from Rux_Alloc, so it is released with Rux_Free.
    return reinterpret_cast<Rux_StatBuf *>(Rux_Alloc(sizeof(Rux_StatBuf)));
}

// These accessors spare callers from depending on the layout of Rux_StatBuf. This one converts to
// unsigned int, so the high bits of a wider device number are dropped.
unsigned Rux_GetFSDeviceFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<unsigned>(statPtr->st_dev);
}
// Where inode numbers are wider than unsigned int only the low bits are returned, so equal results
// do not prove that two files are the same.
unsigned Rux_GetFSInodeFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<unsigned>(statPtr->st_ino);
}
unsigned Rux_GetModeFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<unsigned>(statPtr->st_mode);
}
int Rux_GetLinkCountFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<int>(statPtr->st_nlink);
}
int Rux_GetUserIdFromStat(const Rux_StatBuf *statPtr) { return static_cast<int>(statPtr->st_uid); }
int Rux_GetGroupIdFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<int>(statPtr->st_gid);
}
int Rux_GetDeviceTypeFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<int>(statPtr->st_rdev);
}
Rux_WideInt Rux_GetAccessTimeFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<Rux_WideInt>(statPtr->st_atime);
}
Rux_WideInt Rux_GetModificationTimeFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<Rux_WideInt>(statPtr->st_mtime);
}
Rux_WideInt Rux_GetChangeTimeFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<Rux_WideInt>(statPtr->st_ctime);
}
Rux_WideUInt Rux_GetSizeFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<Rux_WideUInt>(statPtr->st_size);
}
Rux_WideUInt Rux_GetBlocksFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<Rux_WideUInt>(statPtr->st_blocks);
}
unsigned Rux_GetBlockSizeFromStat(const Rux_StatBuf *statPtr) {
    return static_cast<unsigned>(statPtr->st_blksize);
}

// ------------------------------------------------ string wrappers

int Rux_Stat(const char *path, struct stat *oldStyleBuf) {
    // The string wrappers share this shape: the path becomes a temporary value with a reference,
    // which the lookup of its owner insists on, and that reference is dropped after the call.
    Rux_Obj *pathPtr = Rux_NewStringObj(path, -1);
    Rux_IncrRefCount(pathPtr);
    Rux_StatBuf buf;
    int ret = Rux_FSStat(pathPtr, &buf);
    Rux_DecrRefCount(pathPtr);
    // The caller's buffer is written only on success and keeps its old contents after a failure.
    if (ret == 0) {
        *oldStyleBuf = buf;
    }
    return ret;
}

int Rux_Access(const char *path, int mode) {
    Rux_Obj *pathPtr = Rux_NewStringObj(path, -1);
    Rux_IncrRefCount(pathPtr);
    int ret = Rux_FSAccess(pathPtr, mode);
    Rux_DecrRefCount(pathPtr);
    return ret;
}

Rux_Channel Rux_OpenFileChannel(Rux_Interp *interp, const char *fileName, const char *modeString,
                                int permissions) {
    Rux_Obj *pathPtr = Rux_NewStringObj(fileName, -1);
    Rux_IncrRefCount(pathPtr);
    // The channel does not depend on the temporary path value, which is released before it is
    // returned.
    Rux_Channel ret = Rux_FSOpenFileChannel(interp, pathPtr, modeString, permissions);
    Rux_DecrRefCount(pathPtr);
    return ret;
}

int Rux_Chdir(const char *dirName) {
    Rux_Obj *pathPtr = Rux_NewStringObj(dirName, -1);
    Rux_IncrRefCount(pathPtr);
    int ret = Rux_FSChdir(pathPtr);
    Rux_DecrRefCount(pathPtr);
    return ret;
}

// Copies the current directory into cwdPtr, which the caller frees after success. On failure the
// result is null and cwdPtr has not been initialised.
char *Rux_GetCwd(Rux_Interp *interp, Rux_DString *cwdPtr) {
    Rux_Obj *cwd = Rux_FSGetCwd(interp);
    if (cwd == nullptr) {
        return nullptr;
    }
    Rux_DStringInit(cwdPtr);
    RuxDStringAppendObj(cwdPtr, cwd);
    // The text is now in the caller's buffer, so the reference from Rux_FSGetCwd can go.
    Rux_DecrRefCount(cwd);
    return Rux_DStringValue(cwdPtr);
}

} // extern "C"
