// unixfsops.cpp - native file operations: rename, copy and delete of files,
// creating, copying and removing directory trees, normalisation that
// resolves symbolic links, the list of volumes, and temporary files with
// their channels.
//
// The operations answer POSIX-style, 0 or 1 with errno set, and leave the
// messages to the file command.  A tree is walked by growing and cutting
// back one path string per side, and never through a symbolic link: a link
// inside a tree being removed or copied is an entry of its own.
// Normalisation only resolves the part of a path that exists: the longest
// existing directory prefix goes through realpath and the rest is kept as
// written, so a path may name a file that is about to be created.
#include "fs/fsInt.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <string_view>

namespace {

std::string NativeOf(const char *utf, int length) {
    Rux_DString ds;
    const char *native = Rux_UtfToExternalDString(nullptr, utf, length, &ds);
    std::string copy(native, static_cast<size_t>(Rux_DStringLength(&ds)));
    Rux_DStringFree(&ds);
    return copy;
}

bool IsWritableDirectory(const char *dir) {
    struct stat buf;
    return stat(dir, &buf) == 0 && S_ISDIR(buf.st_mode) && access(dir, W_OK) == 0;
}

std::string DefaultTempDir() {
    const char *dir = getenv("TMPDIR");
    if (dir != nullptr && dir[0] != '\0' && IsWritableDirectory(dir)) {
        return dir;
    }
    if (IsWritableDirectory("/var/tmp/")) {
        return "/var/tmp/";
    }
    return "/tmp";
}

// Visits of a tree walk.
enum TreeVisit { kDirBefore = 1, kDirAfter = 2, kNotDirectory = 3 };

// After this many entries the deleting walk starts its directory again, so
// that removing entries never makes it skip one.
constexpr int kRewindAfter = 130;

using TraversalProc = int(Rux_DString *srcPtr, Rux_DString *dstPtr, const Rux_StatBuf *statBufPtr,
                          TreeVisit type, Rux_DString *errorPtr);

// Records the path a walk failed at; errno stays the failure's.
void SetErrorPath(Rux_DString *errorPtr, const char *native) {
    if (errorPtr != nullptr) {
        int error = errno;
        Rux_DStringFree(errorPtr);
        RuxNativeToUtfDString(native, errorPtr);
        errno = error;
    }
}

// Whether the last element of a path is "." or "..": such a path names a
// directory through its own entries, and removing it would remove more
// than the path's own name says.
bool EndsInDots(const char *path) {
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/') {
        end--;
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') {
        start--;
    }
    std::string_view last(path + start, end - start);
    return last == "." || last == "..";
}

// Opens a directory met by a walk, refusing one that has become a link
// since it was looked at.
DIR *OpenTreeDirectory(const char *path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) {
        return nullptr;
    }
    DIR *dirPtr = fdopendir(fd);
    if (dirPtr == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return dirPtr;
}

int CopyFileAtts(const char *dst, const Rux_StatBuf *statBufPtr) {
    mode_t newMode = statBufPtr->st_mode & (S_ISUID | S_ISGID | 0777);
    if (chmod(dst, newMode) != 0) {
        // Only the owner of a file may give it set-id bits.
        if (chmod(dst, newMode & 0777) != 0) {
            return 1;
        }
    }
    struct utimbuf tval;
    tval.actime = statBufPtr->st_atime;
    tval.modtime = statBufPtr->st_mtime;
    return utime(dst, &tval) == 0 ? 0 : 1;
}

int DoRenameFile(const char *src, const char *dst) {
    if (rename(src, dst) == 0) {
        return 0;
    }
    if (errno == ENOTEMPTY) {
        errno = EEXIST;
    }
    if (errno == EIO) {
        errno = EINVAL;
    }
    if (errno == EINVAL) {
        // Some systems answer EINVAL for a target directory that is merely
        // full: tell that apart from moving a directory into itself.
        char srcPath[PATH_MAX], dstPath[PATH_MAX];
        if (realpath(src, srcPath) != nullptr && realpath(dst, dstPath) != nullptr &&
            !RuxPathIsWithin(srcPath, dstPath)) {
            if (DIR *dirPtr = opendir(dst)) {
                bool full = false;
                while (struct dirent *entryPtr = readdir(dirPtr)) {
                    if (strcmp(entryPtr->d_name, ".") != 0 && strcmp(entryPtr->d_name, "..") != 0) {
                        full = true;
                        break;
                    }
                }
                closedir(dirPtr);
                if (full) {
                    errno = EEXIST;
                    return 1;
                }
            }
        }
        errno = EINVAL;
    }
    if (strcmp(src, "/") == 0) {
        errno = EINVAL;
    }
    return 1;
}

int DoCopyFile(const char *src, const char *dst, const Rux_StatBuf *statBufPtr) {
    if (S_ISDIR(statBufPtr->st_mode)) {
        errno = EISDIR;
        return 1;
    }
    struct stat dstStatBuf;
    if (lstat(dst, &dstStatBuf) == 0 && S_ISDIR(dstStatBuf.st_mode)) {
        errno = EISDIR;
        return 1;
    }
    if (unlink(dst) != 0 && errno != ENOENT) {
        return 1;
    }
    switch (statBufPtr->st_mode & S_IFMT) {
    case S_IFIFO:
        if (mkfifo(dst, statBufPtr->st_mode) != 0) {
            return 1;
        }
        return CopyFileAtts(dst, statBufPtr);
    case S_IFBLK:
    case S_IFCHR:
        if (mknod(dst, statBufPtr->st_mode, statBufPtr->st_rdev) != 0) {
            return 1;
        }
        return CopyFileAtts(dst, statBufPtr);
    case S_IFLNK: {
        // A link is copied as a link.  Its contents are read whole: a
        // shortened copy would point somewhere else.
        char link[PATH_MAX + 1];
        ssize_t length = readlink(src, link, sizeof(link));
        if (length == -1) {
            return 1;
        }
        if (static_cast<size_t>(length) >= sizeof(link)) {
            errno = ENAMETOOLONG;
            return 1;
        }
        link[length] = '\0';
        return symlink(link, dst) == 0 ? 0 : 1;
    }
    default:
        return RuxUnixCopyFile(src, dst, statBufPtr, 0);
    }
}

int DoCreateDirectory(const char *path) {
    if (mkdir(path, 0777) != 0) {
        return 1;
    }
    // The owner always keeps full access, or a copied tree could not be
    // filled.  The umask is read from what mkdir made: setting it to learn
    // it would briefly leave every other thread's new files open to all.
    struct stat statBuf;
    if (stat(path, &statBuf) == 0 && (statBuf.st_mode & 0700) != 0700) {
        chmod(path, (statBuf.st_mode & 07777) | 0700);
    }
    return 0;
}

int TraverseUnixTree(TraversalProc *traverseProc, Rux_DString *srcPtr, Rux_DString *dstPtr,
                     Rux_DString *errorPtr, bool doRewind) {
    const char *source = Rux_DStringValue(srcPtr);
    Rux_StatBuf statBuf;
    if (lstat(source, &statBuf) != 0) {
        SetErrorPath(errorPtr, source);
        return 1;
    }
    if (!S_ISDIR(statBuf.st_mode)) {
        return traverseProc(srcPtr, dstPtr, &statBuf, kNotDirectory, errorPtr);
    }
    DIR *dirPtr = OpenTreeDirectory(source);
    if (dirPtr == nullptr) {
        SetErrorPath(errorPtr, source);
        return 1;
    }
    int result = traverseProc(srcPtr, dstPtr, &statBuf, kDirBefore, errorPtr);
    if (result != 0) {
        closedir(dirPtr);
        return result;
    }
    int sourceLen = Rux_DStringLength(srcPtr);
    Rux_DStringAppend(srcPtr, "/", 1);
    int targetLen = 0;
    if (dstPtr != nullptr) {
        targetLen = Rux_DStringLength(dstPtr);
        Rux_DStringAppend(dstPtr, "/", 1);
    }
    int numProcessed = 0;
    while (struct dirent *entryPtr = readdir(dirPtr)) {
        if (strcmp(entryPtr->d_name, ".") == 0 || strcmp(entryPtr->d_name, "..") == 0) {
            continue;
        }
        Rux_DStringAppend(srcPtr, entryPtr->d_name, -1);
        if (dstPtr != nullptr) {
            Rux_DStringAppend(dstPtr, entryPtr->d_name, -1);
        }
        result = TraverseUnixTree(traverseProc, srcPtr, dstPtr, errorPtr, doRewind);
        if (result != 0) {
            break;
        }
        Rux_DStringSetLength(srcPtr, sourceLen + 1);
        if (dstPtr != nullptr) {
            Rux_DStringSetLength(dstPtr, targetLen + 1);
        }
        if (doRewind && ++numProcessed > kRewindAfter) {
            rewinddir(dirPtr);
            numProcessed = 0;
        }
    }
    int error = errno;
    closedir(dirPtr);
    errno = error;
    Rux_DStringSetLength(srcPtr, sourceLen);
    if (dstPtr != nullptr) {
        Rux_DStringSetLength(dstPtr, targetLen);
    }
    if (result == 0) {
        result = traverseProc(srcPtr, dstPtr, &statBuf, kDirAfter, errorPtr);
    }
    return result;
}

int TraversalCopy(Rux_DString *srcPtr, Rux_DString *dstPtr, const Rux_StatBuf *statBufPtr,
                  TreeVisit type, Rux_DString *errorPtr) {
    const char *dst = Rux_DStringValue(dstPtr);
    int failed;
    switch (type) {
    case kNotDirectory:
        failed = DoCopyFile(Rux_DStringValue(srcPtr), dst, statBufPtr);
        break;
    case kDirBefore:
        failed = DoCreateDirectory(dst);
        break;
    default:
        failed = CopyFileAtts(dst, statBufPtr);
        break;
    }
    if (failed != 0) {
        SetErrorPath(errorPtr, dst);
    }
    return failed;
}

int DoRemoveDirectory(const char *path, bool recursive, Rux_DString *errorPtr);

int TraversalDelete(Rux_DString *srcPtr, Rux_DString *, const Rux_StatBuf *, TreeVisit type,
                    Rux_DString *errorPtr) {
    const char *src = Rux_DStringValue(srcPtr);
    int failed;
    switch (type) {
    case kNotDirectory:
        failed = RuxpDeleteFile(src);
        break;
    case kDirBefore:
        return 0;
    default:
        failed = DoRemoveDirectory(src, false, nullptr);
        break;
    }
    if (failed != 0) {
        SetErrorPath(errorPtr, src);
    }
    return failed;
}

int DoRemoveDirectory(const char *path, bool recursive, Rux_DString *errorPtr) {
    if (EndsInDots(path)) {
        errno = EINVAL;
        SetErrorPath(errorPtr, path);
        return 1;
    }
    mode_t oldPerm = 0;
    bool permChanged = false;
    if (recursive) {
        // An unreadable or unwritable directory of our own can still be
        // emptied.
        struct stat statBuf;
        if (stat(path, &statBuf) == 0) {
            oldPerm = statBuf.st_mode & 077777;
            permChanged = (oldPerm & 0700) != 0700 && chmod(path, oldPerm | 0700) == 0;
        }
    }
    if (rmdir(path) == 0) {
        return 0;
    }
    if (errno == ENOTEMPTY) {
        errno = EEXIST;
    }
    int result;
    if (errno != EEXIST || !recursive) {
        SetErrorPath(errorPtr, path);
        result = 1;
    } else {
        Rux_DString pathString;
        Rux_DStringInit(&pathString);
        Rux_DStringAppend(&pathString, path, -1);
        result = TraverseUnixTree(TraversalDelete, &pathString, nullptr, errorPtr, true);
        Rux_DStringFree(&pathString);
    }
    if (result != 0 && permChanged) {
        int error = errno;
        chmod(path, oldPerm);
        errno = error;
    }
    return result;
}

// The native path of a path value; null with errno set when it has none.
const char *NativePath(Rux_Obj *pathPtr) {
    const char *native = Rux_FSGetNativePath(pathPtr);
    if (native == nullptr) {
        errno = ENOENT;
    }
    return native;
}

// Whether the target of a directory copy lies in the source tree: the copy
// would walk its own output until the path grew too long.  The target does
// not exist yet, so its directory is resolved and its name added.
bool InsideTree(const char *src, const char *dst) {
    std::string target(dst);
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    char srcPath[PATH_MAX], dirPath[PATH_MAX];
    if (realpath(src, srcPath) == nullptr || realpath(dir.c_str(), dirPath) == nullptr) {
        return false;
    }
    std::string resolved(dirPath);
    if (resolved.back() != '/') {
        resolved += '/';
    }
    resolved += name;
    return RuxPathIsWithin(srcPath, resolved);
}

// Hands a walk's failing path to the caller as a value of its own.
void ReturnErrorPath(Rux_DString *errorPtr, Rux_Obj **errorPtrPtr) {
    if (errorPtrPtr == nullptr) {
        return;
    }
    *errorPtrPtr = nullptr;
    if (Rux_DStringLength(errorPtr) > 0) {
        *errorPtrPtr = RuxDStringToObj(errorPtr);
        Rux_IncrRefCount(*errorPtrPtr);
    }
}

} // namespace

extern "C" {

int RuxpDeleteFile(const char *path) { return unlink(path) == 0 ? 0 : 1; }

int RuxUnixCopyFile(const char *src, const char *dst, const Rux_StatBuf *statBufPtr,
                    int dontCopyAtts) {
    int srcFd = open(src, O_RDONLY | O_CLOEXEC);
    if (srcFd < 0) {
        return 1;
    }
    int dstFd = open(dst, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, statBufPtr->st_mode & 07777);
    if (dstFd < 0) {
        int error = errno;
        close(srcFd);
        errno = error;
        return 1;
    }
    // 4069, not a power of two, when the system names no block size.
    size_t blockSize = statBufPtr->st_blksize > 0 ? static_cast<size_t>(statBufPtr->st_blksize)
                                                  : 4069;
    char *buffer = Rux_Alloc(static_cast<unsigned>(blockSize));
    bool failed = false;
    while (true) {
        ssize_t nread = read(srcFd, buffer, blockSize);
        if (nread < 0 && errno == EINTR) {
            continue;
        }
        if (nread <= 0) {
            failed = nread < 0;
            break;
        }
        ssize_t nwritten = write(dstFd, buffer, static_cast<size_t>(nread));
        if (nwritten != nread) {
            if (nwritten >= 0) {
                errno = ENOSPC;
            }
            failed = true;
            break;
        }
    }
    int error = errno;
    Rux_Free(buffer);
    close(srcFd);
    if (close(dstFd) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed && !dontCopyAtts && CopyFileAtts(dst, statBufPtr) != 0) {
        failed = true;
        error = errno;
    }
    if (failed) {
        // No partial copy is left behind under the target's name.
        unlink(dst);
        errno = error;
        return 1;
    }
    return 0;
}

int RuxpObjRenameFile(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr) {
    const char *src = NativePath(srcPathPtr);
    const char *dst = src == nullptr ? nullptr : NativePath(destPathPtr);
    return dst == nullptr ? 1 : DoRenameFile(src, dst);
}

int RuxpObjCopyFile(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr) {
    const char *src = NativePath(srcPathPtr);
    const char *dst = src == nullptr ? nullptr : NativePath(destPathPtr);
    if (dst == nullptr) {
        return 1;
    }
    Rux_StatBuf srcStatBuf;
    if (lstat(src, &srcStatBuf) != 0) {
        return 1;
    }
    return DoCopyFile(src, dst, &srcStatBuf);
}

int RuxpObjDeleteFile(Rux_Obj *pathPtr) {
    const char *path = NativePath(pathPtr);
    return path == nullptr ? 1 : RuxpDeleteFile(path);
}

int RuxpObjCreateDirectory(Rux_Obj *pathPtr) {
    const char *path = NativePath(pathPtr);
    return path == nullptr ? 1 : DoCreateDirectory(path);
}

int RuxpObjCopyDirectory(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr, Rux_Obj **errorPtrPtr) {
    if (errorPtrPtr != nullptr) {
        *errorPtrPtr = nullptr;
    }
    const char *src = NativePath(srcPathPtr);
    const char *dst = src == nullptr ? nullptr : NativePath(destPathPtr);
    if (dst == nullptr) {
        return 1;
    }
    Rux_DString srcString, dstString, errorString;
    Rux_DStringInit(&errorString);
    if (InsideTree(src, dst)) {
        SetErrorPath(&errorString, dst);
        ReturnErrorPath(&errorString, errorPtrPtr);
        Rux_DStringFree(&errorString);
        errno = EINVAL;
        return 1;
    }
    Rux_DStringInit(&srcString);
    Rux_DStringInit(&dstString);
    Rux_DStringAppend(&srcString, src, -1);
    Rux_DStringAppend(&dstString, dst, -1);
    int result = TraverseUnixTree(TraversalCopy, &srcString, &dstString, &errorString, false);
    if (result != 0) {
        int error = errno;
        ReturnErrorPath(&errorString, errorPtrPtr);
        errno = error;
    }
    Rux_DStringFree(&srcString);
    Rux_DStringFree(&dstString);
    Rux_DStringFree(&errorString);
    return result;
}

int RuxpObjRemoveDirectory(Rux_Obj *pathPtr, int recursive, Rux_Obj **errorPtrPtr) {
    if (errorPtrPtr != nullptr) {
        *errorPtrPtr = nullptr;
    }
    const char *path = NativePath(pathPtr);
    if (path == nullptr) {
        return 1;
    }
    Rux_DString errorString;
    Rux_DStringInit(&errorString);
    int result = DoRemoveDirectory(path, recursive != 0, &errorString);
    if (result != 0) {
        int error = errno;
        ReturnErrorPath(&errorString, errorPtrPtr);
        errno = error;
    }
    Rux_DStringFree(&errorString);
    return result;
}

int RuxpObjNormalizePath(Rux_Interp *, Rux_Obj *pathPtr, int nextCheckpoint) {
    int pathLen;
    const char *path = Rux_GetStringFromObj(pathPtr, &pathLen);
    const char *current = path + nextCheckpoint;
    if (*current == '/') {
        current++;
    }
    char normPath[PATH_MAX];
    bool resolved = false;
    if (nextCheckpoint == 0) {
        // Most paths name something in an existing directory: one realpath
        // of everything before the last separator settles them.
        const char *lastDir = strrchr(current, '/');
        if (lastDir != nullptr) {
            std::string native = NativeOf(path, static_cast<int>(lastDir - path));
            if (realpath(native.c_str(), normPath) != nullptr &&
                !(native[0] != '/' && normPath[0] == '/')) {
                nextCheckpoint = static_cast<int>(lastDir - path);
                resolved = true;
            }
        }
    }
    if (!resolved) {
        for (; *current != '\0'; current++) {
            if (*current != '/' || current == path) {
                continue;
            }
            std::string native = NativeOf(path, static_cast<int>(current - path));
            if (access(native.c_str(), F_OK) != 0) {
                break;
            }
            nextCheckpoint = static_cast<int>(current - path);
        }
        if (nextCheckpoint == 0) {
            return 0;
        }
        std::string native = NativeOf(path, nextCheckpoint);
        if (realpath(native.c_str(), normPath) == nullptr) {
            return nextCheckpoint;
        }
    }
    Rux_DString utf;
    RuxNativeToUtfDString(normPath, &utf);
    int normLen = Rux_DStringLength(&utf);
    if (normLen == nextCheckpoint &&
        memcmp(Rux_DStringValue(&utf), path, static_cast<size_t>(normLen)) == 0) {
        Rux_DStringFree(&utf);
        return nextCheckpoint;
    }
    bool rest = nextCheckpoint < pathLen;
    if (rest) {
        Rux_DStringAppend(&utf, path + nextCheckpoint, pathLen - nextCheckpoint);
    }
    Rux_SetStringObj(pathPtr, Rux_DStringValue(&utf), Rux_DStringLength(&utf));
    Rux_DStringFree(&utf);
    return rest ? normLen + 1 : normLen;
}

Rux_Obj *RuxpObjListVolumes(void) {
    Rux_Obj *resultPtr = Rux_NewStringObj("/", 1);
    Rux_IncrRefCount(resultPtr);
    return resultPtr;
}

int RuxUnixOpenTemporaryFile(Rux_Obj *dirObj, Rux_Obj *basenameObj, Rux_Obj *,
                             Rux_Obj *resultingNameObj) {
    std::string templ;
    if (dirObj != nullptr) {
        int length;
        const char *dir = Rux_GetStringFromObj(dirObj, &length);
        templ = NativeOf(dir, length);
    } else {
        templ = DefaultTempDir();
    }
    templ += '/';
    if (basenameObj != nullptr) {
        int length;
        const char *base = Rux_GetStringFromObj(basenameObj, &length);
        templ += NativeOf(base, length);
    } else {
        templ += "rux";
    }
    templ += "_XXXXXX";
    // Made close-on-exec at once: a child started by another thread
    // meanwhile must not inherit the file.
    int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd == -1) {
        return -1;
    }
    if (resultingNameObj != nullptr) {
        Rux_DString utf;
        RuxNativeToUtfDString(templ.c_str(), &utf);
        Rux_SetStringObj(resultingNameObj, Rux_DStringValue(&utf), Rux_DStringLength(&utf));
        Rux_DStringFree(&utf);
    } else {
        // Only the descriptor reaches the file from now on.
        unlink(templ.c_str());
        errno = 0;
    }
    return fd;
}

// The copy of a library goes into a directory only this process can reach,
// made by mkdtemp: a name chosen, deleted and opened again could meanwhile be
// taken by another user with a library of his own.
Rux_Obj *RuxpTempFileNameForLibrary(Rux_Interp *interp, Rux_Obj *pathPtr) {
    std::string dir = DefaultTempDir();
    if (dir.back() != '/') {
        dir += '/';
    }
    dir += ruxLibraryCopyDirPrefix;
    dir += "XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"couldn't create temporary file: ", message});
        }
        return nullptr;
    }
    // The copy keeps the library's own name, which some loaders record.
    Rux_Obj *tailPtr = RuxPathPart(nullptr, pathPtr, RUX_PATH_TAIL);
    int tailLength;
    const char *tail = Rux_GetStringFromObj(tailPtr, &tailLength);
    std::string name = tailLength > 0 && strcmp(tail, "..") != 0 && strcmp(tail, ".") != 0
                           ? NativeOf(tail, tailLength)
                           : std::string("library");
    Rux_DecrRefCount(tailPtr);
    dir += '/';
    dir += name;
    Rux_DString utf;
    RuxNativeToUtfDString(dir.c_str(), &utf);
    Rux_Obj *resultPtr = RuxDStringToObj(&utf);
    Rux_IncrRefCount(resultPtr);
    return resultPtr;
}

void RuxpRemoveTempLibraryDir(const char *nativeCopy) {
    const char *slash = strrchr(nativeCopy, '/');
    if (slash == nullptr) {
        return;
    }
    std::string dir(nativeCopy, static_cast<size_t>(slash - nativeCopy));
    size_t base = dir.rfind('/');
    std::string_view last = std::string_view(dir).substr(base == std::string::npos ? 0 : base + 1);
    // Only a directory made for a copy goes, never the one a file system's
    // own record happened to name.
    if (RuxIsLibraryCopyDir(last)) {
        rmdir(dir.c_str());
    }
}

Rux_Channel RuxpOpenTemporaryFile(Rux_Obj *dirObj, Rux_Obj *basenameObj, Rux_Obj *extensionObj,
                                  Rux_Obj *resultingNameObj) {
    int fd = RuxUnixOpenTemporaryFile(dirObj, basenameObj, extensionObj, resultingNameObj);
    if (fd == -1) {
        return nullptr;
    }
    Rux_Channel chan = Rux_MakeFileChannel(reinterpret_cast<Rux_ClientData>(static_cast<intptr_t>(fd)),
                                           RUX_READABLE | RUX_WRITABLE);
    if (chan == nullptr) {
        // A descriptor beyond what the event loop can watch: nothing may be
        // left behind under the name the caller was given.
        if (resultingNameObj != nullptr) {
            unlink(Rux_GetString(resultingNameObj));
        }
        close(fd);
        errno = EMFILE;
    }
    return chan;
}

} // extern "C"
