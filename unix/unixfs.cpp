// unixfs.cpp - the native file system: the operation table that maps the
// virtual file system onto the POSIX calls, and the Unix services around it
// (the running program's path, home directories, the current directory,
// thread-safe user and group lookups).
//
// A native representation is the path in the system encoding, a plain
// null-terminated string.  While the scripts' current directory is the
// process's own, relative paths stay relative and the kernel resolves them;
// otherwise the normalized absolute path is used.
#include "base/baseInt.h"
#include "events/eventsInt.h"
#include "fs/fsInt.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

namespace {

// The system-encoding bytes of a UTF-8 text, in a new block.  The system
// ends a name at its first zero byte: a name holding one would reach another
// file than the one named, so it names none (null).
char *ToNative(const char *utf, int length) {
    // The zero-byte test runs on the converted bytes, because those are what the kernel will read.
    // The caller owns the returned block and releases it with Rux_Free.
    Rux_DString ds;
    const char *native = Rux_UtfToExternalDString(nullptr, utf, length, &ds);
    size_t nativeLength = static_cast<size_t>(Rux_DStringLength(&ds));
    char *copy = nullptr;
    if (memchr(native, '\0', nativeLength) == nullptr) {
        copy = Rux_Alloc(static_cast<unsigned>(nativeLength) + 1);
        // One byte beyond the length is copied so that the terminator comes along: "abc" takes a
        // block of 4 bytes.
        memcpy(copy, native, nativeLength + 1);
    }
    Rux_DStringFree(&ds);
    return copy;
}

// The length is explicit, so the bytes need no terminator; RuxpObjLink relies on this for what
// readlink returns. No reference is added here, and a caller that keeps the object takes its own.
Rux_Obj *FromNative(const char *native, int length) {
    Rux_DString ds;
    Rux_ExternalToUtfDString(nullptr, native, length, &ds);
    return RuxDStringToObj(&ds);
}

int RuxNativePathInFilesystem(Rux_Obj *pathPtr, Rux_ClientData *) {
    // Only a string that is present and empty is refused. An object whose bytes are null has no
    // string form yet; it is accepted without building one.
    if (pathPtr->bytes != nullptr && pathPtr->length == 0) {
        return -1;
    }
    return 0;
}

// Copies the string with its terminator into a block of its own, so each holder can free its copy
// independently. RuxpGetNativeCwd uses it as well, to move its stack buffer to the heap.
Rux_ClientData RuxNativeDupInternalRep(Rux_ClientData clientData) {
    if (clientData == nullptr) {
        return nullptr;
    }
    const char *native = static_cast<const char *>(clientData);
    size_t length = strlen(native);
    char *copy = Rux_Alloc(static_cast<unsigned>(length) + 1);
    memcpy(copy, native, length + 1);
    return copy;
}

// Matches the Rux_Alloc in ToNative and RuxNativeDupInternalRep, the two places here where native
// representations are allocated.
void NativeFreeInternalRep(Rux_ClientData clientData) { Rux_Free(static_cast<char *>(clientData)); }

Rux_Obj *RuxpNativeToNormalized(Rux_ClientData clientData) {
    const char *native = static_cast<const char *>(clientData);
    return FromNative(native, static_cast<int>(strlen(native)));
}

// Builds the native representation from either the translated or the normalized path. The caller
// receives a block from ToNative, or null if no path could be had or the name cannot be expressed
// natively.
Rux_ClientData RuxNativeCreateNativeRep(Rux_Obj *pathPtr) {
    Rux_Obj *validPathPtr;
    if (RuxFSCwdIsNative()) {
        validPathPtr = Rux_FSGetTranslatedPath(nullptr, pathPtr);
    } else {
        validPathPtr = Rux_FSGetNormalizedPath(nullptr, pathPtr);
        if (validPathPtr != nullptr) {
            // The normalized path is borrowed, while the translated one already carries a
            // reference for this function. Taking one here lets the single decrement below serve
            // both branches.
            Rux_IncrRefCount(validPathPtr);
        }
    }
    if (validPathPtr == nullptr) {
        return nullptr;
    }
    int length;
    const char *utf = Rux_GetStringFromObj(validPathPtr, &length);
    // The length goes along with the text so that a zero byte inside the name is noticed instead
    // of silently shortening it.
    char *native = ToNative(utf, length);
    Rux_DecrRefCount(validPathPtr);
    if (native == nullptr) {
        // Set last, after the path object is released, so that the callers that report through
        // errno find a reason for the null.
        errno = EINVAL;
    }
    return native;
}

Rux_Obj *RuxpFilesystemPathType(Rux_Obj *) { return nullptr; }

Rux_Obj *NativeFilesystemSeparator(Rux_Obj *) {
    return ruxPlatform == RUX_PLATFORM_WINDOWS ? Rux_NewStringObj("\\", 1)
                                               : Rux_NewStringObj("/", 1);
}

int RuxpObjLstat(Rux_Obj *pathPtr, Rux_StatBuf *buf) {
    const char *native = Rux_FSGetNativePath(pathPtr);
    // When there is no native path the system call is skipped and -1 returned, with errno left as
    // it stands. The other thin wrappers here follow the same pattern.
    return native == nullptr ? -1 : lstat(native, buf);
}

int RuxpUtime(Rux_Obj *pathPtr, struct utimbuf *tval) {
    const char *native = Rux_FSGetNativePath(pathPtr);
    return native == nullptr ? -1 : utime(native, tval);
}

int RuxpObjChdir(Rux_Obj *pathPtr) {
    const char *native = Rux_FSGetNativePath(pathPtr);
    return native == nullptr ? -1 : chdir(native);
}

// Decides whether one file passes the glob's filters. The permission bits must all hold, whereas
// one matching type is enough. nativeEntry is the path to examine; nativeName is its last
// component, needed only for the hidden test.
bool NativeMatchType(const char *nativeEntry, const char *nativeName,
                     const Rux_GlobTypeData *types) {
    struct stat buf;
    if (types == nullptr) {
        // Without filters mere existence counts. lstat does not follow links, so a link whose
        // target is gone still matches.
        return lstat(nativeEntry, &buf) == 0;
    }
    bool haveStat = false;
    if (types->perm != 0) {
        // stat follows links, so a dangling link fails any permission filter, even when links are
        // among the wanted types.
        if (stat(nativeEntry, &buf) != 0) {
            return false;
        }
        haveStat = true;
        // Read-only is judged from the mode bits alone: 0444 passes, while 0644 fails even for a
        // user who could not write the file. The R, W and X tests below ask access instead, which
        // answers for the calling process's real user.
        if ((types->perm & RUX_GLOB_PERM_RONLY) && (buf.st_mode & (S_IWOTH | S_IWGRP | S_IWUSR))) {
            return false;
        }
        if (((types->perm & RUX_GLOB_PERM_R) && access(nativeEntry, R_OK) != 0) ||
            ((types->perm & RUX_GLOB_PERM_W) && access(nativeEntry, W_OK) != 0) ||
            ((types->perm & RUX_GLOB_PERM_X) && access(nativeEntry, X_OK) != 0) ||
            ((types->perm & RUX_GLOB_PERM_HIDDEN) && nativeName[0] != '.')) {
            return false;
        }
    }
    if (types->type == 0) {
        return true;
    }
    // A failure here is not final: a dangling link cannot be followed but may still be wanted as a
    // link, which the last test settles.
    if (!haveStat && stat(nativeEntry, &buf) == 0) {
        haveStat = true;
    }
    if (haveStat) {
        if (((types->type & RUX_GLOB_TYPE_BLOCK) && S_ISBLK(buf.st_mode)) ||
            ((types->type & RUX_GLOB_TYPE_CHAR) && S_ISCHR(buf.st_mode)) ||
            ((types->type & RUX_GLOB_TYPE_DIR) && S_ISDIR(buf.st_mode)) ||
            ((types->type & RUX_GLOB_TYPE_PIPE) && S_ISFIFO(buf.st_mode)) ||
            ((types->type & RUX_GLOB_TYPE_SOCK) && S_ISSOCK(buf.st_mode)) ||
            ((types->type & RUX_GLOB_TYPE_FILE) && S_ISREG(buf.st_mode))) {
            return true;
        }
    }
    // This must come after the other types, since lstat overwrites buf with the link's own data. A
    // link to a directory can thus match as a directory through stat or as a link here.
    if (types->type & RUX_GLOB_TYPE_LINK) {
        return lstat(nativeEntry, &buf) == 0 && S_ISLNK(buf.st_mode);
    }
    return false;
}

// Appends to resultPtr the entries of pathPtr that match pattern and types. With no pattern,
// pathPtr itself is the only candidate. A directory that is missing or is no directory gives
// RUX_OK with nothing added; one that exists but cannot be opened is an error.
int RuxpMatchInDirectory(Rux_Interp *interp, Rux_Obj *resultPtr, Rux_Obj *pathPtr,
                         const char *pattern, Rux_GlobTypeData *types) {
    // A request for mount points alone is answered with no entries. The comparison is exact, so
    // MOUNT combined with other types goes on to the normal search.
    if (types != nullptr && types->type == RUX_GLOB_TYPE_MOUNT) {
        return RUX_OK;
    }
    Rux_Obj *fileNamePtr = Rux_FSGetTranslatedPath(interp, pathPtr);
    if (fileNamePtr == nullptr) {
        return RUX_ERROR;
    }
    if (pattern == nullptr || *pattern == '\0') {
        const char *native = Rux_FSGetNativePath(pathPtr);
        Rux_Obj *tailPtr = RuxPathPart(interp, pathPtr, RUX_PATH_TAIL);
        if (native != nullptr && tailPtr != nullptr) {
            int tailLength;
            const char *tail = Rux_GetStringFromObj(tailPtr, &tailLength);
            // The tail is converted separately because the hidden test looks at the first
            // character of the name, not of the whole path: for "src/.rc" it must see ".rc".
            char *nativeTail = ToNative(tail, tailLength);
            if (nativeTail != nullptr && NativeMatchType(native, nativeTail, types)) {
                Rux_ListObjAppendElement(interp, resultPtr, pathPtr);
            }
            Rux_Free(nativeTail);
        }
        if (tailPtr != nullptr) {
            Rux_DecrRefCount(tailPtr);
        }
        Rux_DecrRefCount(fileNamePtr);
        return RUX_OK;
    }

    int dirLength;
    const char *dirName = Rux_GetStringFromObj(fileNamePtr, &dirLength);
    // A copy of the text is taken so that fileNamePtr can be released before the directory is
    // read. The added slash lets entry names be appended directly: "src" becomes "src/".
    std::string dir(dirName, static_cast<size_t>(dirLength));
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    Rux_DecrRefCount(fileNamePtr);
    // An empty path means the current directory. It is opened as ".", but dir stays empty so that
    // the entries are examined as "a.c" and not as ".a.c".
    char *nativeDir = dir.empty() ? ToNative(".", 1)
                                  : ToNative(dir.data(), static_cast<int>(dir.size()));
    if (nativeDir == nullptr) {
        return RUX_OK;
    }
    struct stat statBuf;
    // Checked before opendir so that a path that is no directory counts as no match, and only a
    // real directory that refuses to open reaches the error below.
    if (stat(nativeDir, &statBuf) != 0 || !S_ISDIR(statBuf.st_mode)) {
        Rux_Free(nativeDir);
        return RUX_OK;
    }
    DIR *d = opendir(nativeDir);
    if (d == nullptr) {
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"couldn't read directory \"", dir, "\": ", message});
        }
        Rux_Free(nativeDir);
        return RUX_ERROR;
    }
    std::string nativeEntry = dir.empty() ? std::string() : std::string(nativeDir);
    // The length of the directory prefix, to which nativeEntry is cut back before each name is
    // appended.
    size_t nativeDirLength = nativeEntry.size();
    // A pattern asks for hidden names by starting with a dot, plain or escaped with a backslash;
    // the HIDDEN permission bit asks for them whatever the pattern.
    bool matchHidden = pattern[0] == '.' || (pattern[0] == '\\' && pattern[1] == '.') ||
                       (types != nullptr && (types->perm & RUX_GLOB_PERM_HIDDEN));
    while (struct dirent *entryPtr = readdir(d)) {
        // The choice is exclusive. The pattern ".*" considers ".", ".." and ".profile" but not
        // "main.c"; the pattern "*" without the HIDDEN bit considers "main.c" and skips all three
        // others.
        if ((entryPtr->d_name[0] == '.') != matchHidden) {
            continue;
        }
        Rux_DString utfName;
        const char *utfname = RuxNativeToUtfDString(entryPtr->d_name, &utfName);
        // Matching is done on the UTF-8 form, as the pattern is UTF-8, while the file checks below
        // use the raw bytes of d_name.
        if (Rux_StringCaseMatch(utfname, pattern, 0)) {
            bool typeOk = true;
            if (types != nullptr) {
                // Cutting back removes the previous entry's name. With the prefix "src/" of length
                // 4, "src/a.c" shrinks to "src/" and then grows to "src/b.c".
                nativeEntry.resize(nativeDirLength);
                nativeEntry += entryPtr->d_name;
                typeOk = NativeMatchType(nativeEntry.c_str(), entryPtr->d_name, types);
            }
            if (typeOk) {
                Rux_ListObjAppendElement(
                    interp, resultPtr,
                    RuxNewFSPathObj(pathPtr, utfname, Rux_DStringLength(&utfName)));
            }
        }
        Rux_DStringFree(&utfName);
    }
    closedir(d);
    Rux_Free(nativeDir);
    return RUX_OK;
}

// Reads the link pathPtr when toPtr is null, and otherwise creates pathPtr as a link to toPtr.
// Reading returns a new object with a reference held for the caller; creating returns toPtr itself
// with no reference added. Null means failure.
Rux_Obj *RuxpObjLink(Rux_Obj *pathPtr, Rux_Obj *toPtr, int linkAction) {
    if (toPtr == nullptr) {
        Rux_Obj *transPtr = Rux_FSGetTranslatedPath(nullptr, pathPtr);
        if (transPtr == nullptr) {
            return nullptr;
        }
        int length;
        const char *utf = Rux_GetStringFromObj(transPtr, &length);
        char *native = ToNative(utf, length);
        Rux_DecrRefCount(transPtr);
        if (native == nullptr) {
            errno = EINVAL;
            return nullptr;
        }
        char link[1025];
        // readlink writes no terminator, so the result is used only together with linkLength.
        ssize_t linkLength = readlink(native, link, sizeof(link) - 1);
        Rux_Free(native);
        if (linkLength == -1) {
            return nullptr;
        }
        Rux_Obj *linkPtr = FromNative(link, static_cast<int>(linkLength));
        Rux_IncrRefCount(linkPtr);
        return linkPtr;
    }

    const char *src = Rux_FSGetNativePath(pathPtr);
    if (src == nullptr) {
        return nullptr;
    }
    const char *target = Rux_FSGetNativePath(toPtr);
    if (target == nullptr) {
        return nullptr;
    }
    if ((linkAction & RUX_CREATE_SYMBOLIC_LINK) &&
        Rux_FSGetPathType(toPtr) == RUX_PATH_RELATIVE) {
        // A relative target is read from the link's own directory.
        Rux_Obj *dirPtr = RuxPathPart(nullptr, pathPtr, RUX_PATH_DIRNAME);
        if (dirPtr == nullptr) {
            return nullptr;
        }
        // For a link "lib/a" with the target "b", the file that must exist is "lib/b", not "b" in
        // the current directory. The temporary reference around the access check lets the joined
        // path be released afterwards.
        Rux_Obj *absPtr = Rux_FSJoinToPath(dirPtr, 1, &toPtr);
        Rux_IncrRefCount(absPtr);
        int exists = Rux_FSAccess(absPtr, F_OK);
        Rux_DecrRefCount(absPtr);
        Rux_DecrRefCount(dirPtr);
        if (exists == -1) {
            errno = ENOENT;
            return nullptr;
        }
    } else if (access(target, F_OK) == -1) {
        errno = ENOENT;
        return nullptr;
    }
    // access follows links, so a dangling link already at src passes this test; symlink and link
    // then refuse the existing name themselves.
    if (access(src, F_OK) != -1) {
        errno = EEXIST;
        return nullptr;
    }
    // The symbolic bit is tested first and therefore wins if both bits are set.
    if (linkAction & RUX_CREATE_SYMBOLIC_LINK) {
        // The link stores the translated path as given, not the native one in target, which may
        // have been made absolute. A relative target thus stays relative inside the link.
        Rux_Obj *transPtr = Rux_FSGetTranslatedPath(nullptr, toPtr);
        if (transPtr == nullptr) {
            return nullptr;
        }
        int length;
        const char *utf = Rux_GetStringFromObj(transPtr, &length);
        char *nativeTarget = ToNative(utf, length);
        Rux_DecrRefCount(transPtr);
        if (nativeTarget == nullptr) {
            errno = EINVAL;
            return nullptr;
        }
        int made = symlink(nativeTarget, src);
        Rux_Free(nativeTarget);
        if (made != 0) {
            return nullptr;
        }
    } else if (linkAction & RUX_CREATE_HARD_LINK) {
        if (link(target, src) != 0) {
            return nullptr;
        }
    } else {
        // Neither kind of link was requested, so nothing is created.
        errno = ENODEV;
        return nullptr;
    }
    return toPtr;
}

const char *const *NativeFileAttrStrings(Rux_Obj *, Rux_Obj **) { return ruxpFileAttrStrings; }

// Bound for the two procedures below, which check it before indexing ruxpFileAttrProcs. Valid
// indexes are 0 to 2; others give EINVAL.
constexpr int kNativeAttributes = 3;

int NativeFileAttrsGet(Rux_Interp *interp, int index, Rux_Obj *pathPtr, Rux_Obj **objPtrRef) {
    if (index < 0 || index >= kNativeAttributes) {
        errno = EINVAL;
        return RUX_ERROR;
    }
    return ruxpFileAttrProcs[index].getProc(interp, index, pathPtr, objPtrRef);
}

int NativeFileAttrsSet(Rux_Interp *interp, int index, Rux_Obj *pathPtr, Rux_Obj *objPtr) {
    if (index < 0 || index >= kNativeAttributes) {
        errno = EINVAL;
        return RUX_ERROR;
    }
    return ruxpFileAttrProcs[index].setProc(interp, index, pathPtr, objPtr);
}

Rux_ClientData RuxpGetNativeCwd(Rux_ClientData clientData) {
    char buffer[1025];
    if (getcwd(buffer, sizeof(buffer)) == nullptr) {
        return nullptr;
    }
    // An unchanged directory returns the caller's own pointer, so comparing pointers reveals a
    // change. Only a different pointer is a new block, which the caller then owns.
    if (clientData != nullptr && strcmp(buffer, static_cast<const char *>(clientData)) == 0) {
        return clientData;
    }
    return RuxNativeDupInternalRep(buffer);
}

// ------------------------------------------------ thread-safe lookups

struct LookupThreadData {
    // The user lookups by name and by id share this record and pbuf, so a result is valid only
    // until the next user lookup on the same thread. The strings in the record point into pbuf.
    struct passwd pwd;
    char *pbuf;
    size_t pbuflen;
    // The same arrangement for groups, with a buffer of its own so that a group lookup leaves the
    // last user record intact.
    struct group grp;
    char *gbuf;
    size_t gbuflen;
    struct hostent hostent;
    // Backs the strings and lists of hostent. Its size is fixed, unlike the buffers above.
    char hbuf[2048];
};

Rux_ThreadDataKey dataKey;

inline LookupThreadData *Lookups() {
    // Each thread gets its own block, which is what keeps the lookups apart. Lookup takes a null
    // buffer as not yet allocated, so the block has to start out zeroed.
    return static_cast<LookupThreadData *>(Rux_GetThreadData(&dataKey, sizeof(LookupThreadData)));
}

void FreePwBuf(Rux_ClientData) {
    LookupThreadData *tsdPtr = Lookups();
    Rux_Free(tsdPtr->pbuf);
    // Clearing the pointer makes a later lookup on this thread allocate again and register a new
    // handler, instead of using freed memory.
    tsdPtr->pbuf = nullptr;
}

void FreeGrBuf(Rux_ClientData) {
    LookupThreadData *tsdPtr = Lookups();
    Rux_Free(tsdPtr->gbuf);
    tsdPtr->gbuf = nullptr;
}

// Runs a re-entrant lookup, doubling the buffer while it is too small.
template <typename Record, typename Call>
Record *Lookup(char *&buffer, size_t &size, int sysconfName, Rux_ExitProc *freeProc,
               Record *record, Call call) {
    if (buffer == nullptr) {
        long max = sysconf(sysconfName);
        // sysconf gives -1 when it has no figure, and 1024 is then the starting size. The value is
        // only a first guess; the loop below corrects it.
        size = max < 1 ? 1024 : static_cast<size_t>(max);
        buffer = Rux_Alloc(static_cast<unsigned>(size));
        // Registered only together with an allocation, so that repeated lookups do not pile up
        // handlers.
        Rux_CreateThreadExitHandler(freeProc, nullptr);
    }
    Record *result = nullptr;
    int e;
    // From 1024 the size goes to 2048, then 4096, until the entry fits. The whole call is repeated
    // because the buffer may move and the record's pointers must be filled in anew. buffer and
    // size are references, so the larger buffer serves later lookups too.
    while ((e = call(record, buffer, size, &result)) == ERANGE) {
        size *= 2;
        buffer = Rux_Realloc(buffer, static_cast<unsigned>(size));
    }
    // An unknown name or id gives e == 0 with a null result, so callers see the same null for "not
    // found" and for an error.
    return e == 0 ? result : nullptr;
}

} // namespace

extern "C" {

// Extensions reach these two through the internal function table as well.
int RuxpObjStat(Rux_Obj *pathPtr, Rux_StatBuf *buf) {
    const char *native = Rux_FSGetNativePath(pathPtr);
    return native == nullptr ? -1 : stat(native, buf);
}

int RuxpObjAccess(Rux_Obj *pathPtr, int mode) {
    const char *native = Rux_FSGetNativePath(pathPtr);
    return native == nullptr ? -1 : access(native, mode);
}

// The entries are positional and must follow the field order of Rux_Filesystem; two procedures of
// the same signature swapped by mistake would still compile. The cast on RuxpGetNativeCwd likewise
// keeps the compiler from comparing its signature with the field's.
const Rux_Filesystem ruxNativeFilesystem = {
    "native",
    sizeof(Rux_Filesystem),
    RUX_FILESYSTEM_VERSION_2,
    RuxNativePathInFilesystem,
    RuxNativeDupInternalRep,
    NativeFreeInternalRep,
    RuxpNativeToNormalized,
    RuxNativeCreateNativeRep,
    RuxpObjNormalizePath,
    RuxpFilesystemPathType,
    NativeFilesystemSeparator,
    RuxpObjStat,
    RuxpObjAccess,
    RuxpOpenFileChannel,
    RuxpMatchInDirectory,
    RuxpUtime,
    RuxpObjLink,
    RuxpObjListVolumes,
    NativeFileAttrStrings,
    NativeFileAttrsGet,
    NativeFileAttrsSet,
    RuxpObjCreateDirectory,
    RuxpObjRemoveDirectory,
    RuxpObjDeleteFile,
    RuxpObjCopyFile,
    RuxpObjRenameFile,
    RuxpObjCopyDirectory,
    RuxpObjLstat,
    RuxpDlopen,
    reinterpret_cast<Rux_FSGetCwdProc *>(RuxpGetNativeCwd),
    RuxpObjChdir,
};

const char *RuxpGetUserHome(const char *name, Rux_DString *bufferPtr) {
    Rux_DString ds;
    const char *native = Rux_UtfToExternalDString(nullptr, name, -1, &ds);
    struct passwd *pwPtr = RuxpGetPwNam(native);
    Rux_DStringFree(&ds);
    if (pwPtr == nullptr) {
        return nullptr;
    }
    Rux_DString home;
    RuxNativeToUtfDString(pwPtr->pw_dir, &home);
    // bufferPtr must already be initialized by the caller, as its old content is replaced here. It
    // is left untouched when the user is unknown.
    Rux_DStringSetLength(bufferPtr, 0);
    Rux_DStringAppend(bufferPtr, Rux_DStringValue(&home), Rux_DStringLength(&home));
    Rux_DStringFree(&home);
    return Rux_DStringValue(bufferPtr);
}

const char *RuxpGetCwd(Rux_Interp *interp, Rux_DString *bufferPtr) {
    char buffer[1025];
    if (getcwd(buffer, sizeof(buffer)) == nullptr) {
        if (interp != nullptr) {
            // The message is derived from errno, so it is fetched before anything else can change
            // it.
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"error getting working directory name: ", message});
        }
        return nullptr;
    }
    // Unlike in RuxpGetUserHome, the conversion sets up bufferPtr itself. On failure the buffer is
    // never set up, so the caller has nothing to free.
    return RuxNativeToUtfDString(buffer, bufferPtr);
}

const char *RuxpReadlink(const char *path, Rux_DString *linkPtr) {
    Rux_DString ds;
    const char *native = Rux_UtfToExternalDString(nullptr, path, -1, &ds);
    char link[1025];
    ssize_t length = readlink(native, link, 1024);
    Rux_DStringFree(&ds);
    if (length < 0) {
        return nullptr;
    }
    return Rux_ExternalToUtfDString(nullptr, link, static_cast<int>(length), linkPtr);
}

struct passwd *RuxpGetPwNam(const char *name) {
    LookupThreadData *tsdPtr = Lookups();
    // The returned record belongs to the thread's data and must not be freed by the caller.
    return Lookup(tsdPtr->pbuf, tsdPtr->pbuflen, _SC_GETPW_R_SIZE_MAX, FreePwBuf, &tsdPtr->pwd,
                  [name](struct passwd *record, char *buffer, size_t size, struct passwd **out) {
                      return getpwnam_r(name, record, buffer, size, out);
                  });
}

struct passwd *RuxpGetPwUid(uid_t uid) {
    LookupThreadData *tsdPtr = Lookups();
    return Lookup(tsdPtr->pbuf, tsdPtr->pbuflen, _SC_GETPW_R_SIZE_MAX, FreePwBuf, &tsdPtr->pwd,
                  [uid](struct passwd *record, char *buffer, size_t size, struct passwd **out) {
                      return getpwuid_r(uid, record, buffer, size, out);
                  });
}

struct group *RuxpGetGrNam(const char *name) {
    LookupThreadData *tsdPtr = Lookups();
    return Lookup(tsdPtr->gbuf, tsdPtr->gbuflen, _SC_GETGR_R_SIZE_MAX, FreeGrBuf, &tsdPtr->grp,
                  [name](struct group *record, char *buffer, size_t size, struct group **out) {
                      return getgrnam_r(name, record, buffer, size, out);
                  });
}

struct group *RuxpGetGrGid(gid_t gid) {
    LookupThreadData *tsdPtr = Lookups();
    return Lookup(tsdPtr->gbuf, tsdPtr->gbuflen, _SC_GETGR_R_SIZE_MAX, FreeGrBuf, &tsdPtr->grp,
                  [gid](struct group *record, char *buffer, size_t size, struct group **out) {
                      return getgrgid_r(gid, record, buffer, size, out);
                  });
}

struct hostent *RuxpGetHostByName(const char *name) {
    LookupThreadData *tsdPtr = Lookups();
    struct hostent *result = nullptr;
    int herr;
    // Both host lookups fill the same hostent and hbuf, so the second replaces the first's result.
    // There is no retry with a larger buffer: an answer that needs more than 2048 bytes yields
    // null.
    if (gethostbyname_r(name, &tsdPtr->hostent, tsdPtr->hbuf, sizeof(tsdPtr->hbuf), &result,
                        &herr) != 0) {
        return nullptr;
    }
    return result;
}

struct hostent *RuxpGetHostByAddr(const char *addr, int length, int type) {
    LookupThreadData *tsdPtr = Lookups();
    struct hostent *result = nullptr;
    int herr;
    if (gethostbyaddr_r(addr, static_cast<socklen_t>(length), type, &tsdPtr->hostent,
                        tsdPtr->hbuf, sizeof(tsdPtr->hbuf), &result, &herr) != 0) {
        return nullptr;
    }
    return result;
}

// Works out the absolute path of the running program from argv0 and records it. A name with a
// slash is taken as given; a bare name is searched for along PATH as a shell would do.
void RuxpFindExecutable(const char *argv0) {
    if (argv0 == nullptr) {
        return;
    }
    std::string name;
    if (strchr(argv0, '/') != nullptr) {
        name = argv0;
    } else {
        Rux_DString pathValue;
        const char *path = RuxGetEnv("PATH", &pathValue);
        // An unset PATH searches the current directory, /bin and /usr/bin, the empty first entry
        // standing for the current directory. A PATH that is set but empty searches the current
        // directory alone.
        std::string search = path == nullptr ? ":/bin:/usr/bin" : (*path == '\0' ? "./" : path);
        if (path != nullptr) {
            Rux_DStringFree(&pathValue);
        }
        const char *p = search.c_str();
        bool found = false;
        while (true) {
            while (RuxIsSpaceProc(*p)) {
                p++;
            }
            const char *start = p;
            while (*p != ':' && *p != '\0') {
                p++;
            }
            std::string candidate(start, static_cast<size_t>(p - start));
            // An empty entry gets no slash, since "/prog" would name the root directory; the bare
            // "prog" is resolved against the current directory.
            if (!candidate.empty() && candidate.back() != '/') {
                candidate += '/';
            }
            candidate += argv0;
            struct stat statBuf;
            // Directories usually carry execute permission too, so the regular-file test is needed
            // to pass over a directory with the program's name.
            if (access(candidate.c_str(), X_OK) == 0 && stat(candidate.c_str(), &statBuf) == 0 &&
                S_ISREG(statBuf.st_mode)) {
                name = candidate;
                found = true;
                break;
            }
            if (*p == '\0') {
                break;
            }
            // Steps over the colon. For "/bin:" this reaches the end of the string, so p moves to
            // the literal "./"; the next round tries "./prog" and then stops at that literal's
            // end.
            if (*++p == '\0') {
                // A trailing ":" means the current directory as well.
                p = "./";
            }
        }
        if (!found) {
            // An empty name records that the search failed.
            RuxSetObjNameOfExecutable(Rux_NewObj(), nullptr);
            return;
        }
    }
    if (name[0] != '/') {
        // In the directory /home/u both "./prog" and "prog" become "/home/u/prog". If getcwd
        // fails, the name is recorded in its relative form.
        if (name.compare(0, 2, "./") == 0) {
            name.erase(0, 2);
        }
        char buffer[1025];
        if (getcwd(buffer, sizeof(buffer)) != nullptr) {
            std::string dir = buffer;
            // The root directory already ends in a slash, which must not be doubled.
            if (dir.empty() || dir.back() != '/') {
                dir += '/';
            }
            name = dir + name;
        }
    }
    Rux_Encoding encoding = Rux_GetEncoding(nullptr, nullptr);
    Rux_Obj *namePtr = FromNative(name.data(), static_cast<int>(name.size()));
    RuxSetObjNameOfExecutable(namePtr, encoding);
}

} // extern "C"
