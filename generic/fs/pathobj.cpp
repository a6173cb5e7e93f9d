// pathobj.cpp - the "path" value type: a path with its expensive answers
// cached beside it.
//
// A path value keeps its tilde-expanded form, its normalized absolute form,
// its owning file system and that file system's native form, each made on
// first demand and dropped when the file-system epoch moves on or, for a
// relative path, when the current directory changes.  Joining a directory
// value and a simple name makes an appended path: the directory value plus
// the tail, whose string is only built when somebody asks for it, so a
// directory listing costs one small record per entry.
#include "fs/fsInt.h"

#include <errno.h>
#include <string.h>

namespace {

void FreeFsPathInternalRep(Rux_Obj *pathPtr);
void DupFsPathInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr);
void UpdateStringOfFsPath(Rux_Obj *pathPtr);
int SetFsPathFromAny(Rux_Interp *interp, Rux_Obj *pathPtr);

// The platform is a variable read on each call, not a build-time choice, so both path syntaxes
// live in the same code and a test of one must not disturb the other.
inline bool IsWindows() { return ruxPlatform == RUX_PLATFORM_WINDOWS; }

// Gives the value an empty path record in place of whatever representation it had. The old
// representation is freed here, so a caller must already have read from it all that it needs, the
// string included. With the new record all caches are null and the epoch and flags are 0.
FsPath *NewRecord(Rux_Obj *pathPtr) {
    FsPath *fsPathPtr = reinterpret_cast<FsPath *>(Rux_Alloc(sizeof(FsPath)));
    *fsPathPtr = FsPath{nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    RuxFreeIntRep(pathPtr);
    pathPtr->internalRep.twoPtrValue.ptr1 = fsPathPtr;
    pathPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    pathPtr->typePtr = &ruxFsPathType;
    return fsPathPtr;
}

// A record may point at the very value that owns it, as when a path is its own normalized form.
// Such a self reference is not counted, since a counted one would keep the value alive for good,
// so it must not be released either.
inline void ReleaseUnlessSelf(Rux_Obj *fieldPtr, Rux_Obj *pathPtr) {
    if (fieldPtr != nullptr && fieldPtr != pathPtr) {
        Rux_DecrRefCount(fieldPtr);
    }
}

// Drops what the record holds. Both cached forms may be self references and go through the check
// above, while cwdPtr is released without one, as a counted reference.
void FreeFsPathInternalRep(Rux_Obj *pathPtr) {
    FsPath *fsPathPtr = PathRecord(pathPtr);
    ReleaseUnlessSelf(fsPathPtr->translatedPathPtr, pathPtr);
    ReleaseUnlessSelf(fsPathPtr->normPathPtr, pathPtr);
    if (fsPathPtr->cwdPtr != nullptr) {
        Rux_DecrRefCount(fsPathPtr->cwdPtr);
    }
    // The native form belongs to the file system that made it, so that same file system has to
    // free it. This must happen while fsPtr can still be read from the record.
    if (fsPathPtr->nativePathPtr != nullptr && fsPathPtr->fsPtr != nullptr &&
        fsPathPtr->fsPtr->freeInternalRepProc != nullptr) {
        fsPathPtr->fsPtr->freeInternalRepProc(fsPathPtr->nativePathPtr);
    }
    Rux_Free(reinterpret_cast<char *>(fsPathPtr));
    // Reconvert depends on this reset: SetFsPathFromAny returns at once for a value that still has
    // the path type, and would leave it with a freed record.
    pathPtr->typePtr = nullptr;
}

// Self references of the source become references to the copy.
Rux_Obj *ShareField(Rux_Obj *fieldPtr, Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    if (fieldPtr == srcPtr) {
        return copyPtr;
    }
    if (fieldPtr != nullptr) {
        Rux_IncrRefCount(fieldPtr);
    }
    return fieldPtr;
}

// Copies the record so that the two values can be freed independently. The directory and cached
// forms are shared by reference count, and the flags travel along, so a copy of an appended path
// can still build its own string.
void DupFsPathInternalRep(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    FsPath *srcFsPathPtr = PathRecord(srcPtr);
    FsPath *copyFsPathPtr = reinterpret_cast<FsPath *>(Rux_Alloc(sizeof(FsPath)));
    copyFsPathPtr->translatedPathPtr =
        ShareField(srcFsPathPtr->translatedPathPtr, srcPtr, copyPtr);
    copyFsPathPtr->normPathPtr = ShareField(srcFsPathPtr->normPathPtr, srcPtr, copyPtr);
    copyFsPathPtr->cwdPtr = srcFsPathPtr->cwdPtr;
    if (copyFsPathPtr->cwdPtr != nullptr) {
        Rux_IncrRefCount(copyFsPathPtr->cwdPtr);
    }
    copyFsPathPtr->flags = srcFsPathPtr->flags;
    copyFsPathPtr->fsPtr = srcFsPathPtr->fsPtr;
    copyFsPathPtr->filesystemEpoch = srcFsPathPtr->filesystemEpoch;
    // The native form is not shared, because each record frees its own and a shared one would be
    // freed twice. Where the file system offers no way to duplicate it, the copy starts with none
    // and Rux_FSGetInternalRep makes one on demand.
    copyFsPathPtr->nativePathPtr = nullptr;
    if (srcFsPathPtr->fsPtr != nullptr && srcFsPathPtr->nativePathPtr != nullptr &&
        srcFsPathPtr->fsPtr->dupInternalRepProc != nullptr) {
        copyFsPathPtr->nativePathPtr =
            srcFsPathPtr->fsPtr->dupInternalRepProc(srcFsPathPtr->nativePathPtr);
    }
    copyPtr->internalRep.twoPtrValue.ptr1 = copyFsPathPtr;
    copyPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    copyPtr->typePtr = &ruxFsPathType;
}

// The head's text with the tail joined by the native rules, or with "/" when
// the tail is empty.
Rux_Obj *AppendPath(Rux_Obj *head, Rux_Obj *tail) {
    int headLength;
    const char *headBytes = Rux_GetStringFromObj(head, &headLength);
    Rux_Obj *copy = Rux_NewStringObj(headBytes, headLength);
    int tailLength;
    const char *tailBytes = Rux_GetStringFromObj(tail, &tailLength);
    if (tailLength == 0) {
        Rux_AppendToObj(copy, "/", 1);
    } else {
        RuxpNativeJoinPath(copy, tailBytes);
    }
    return copy;
}

// Builds the string of an appended path from its directory and tail. Other records are made from a
// string or have theirs built before the record loses its directory and tail, so a value that
// arrives here in any other state has nothing to build from, and the code panics.
void UpdateStringOfFsPath(Rux_Obj *pathPtr) {
    FsPath *fsPathPtr = PathRecord(pathPtr);
    if (!(fsPathPtr->flags & RUXPATH_APPENDED) || fsPathPtr->cwdPtr == nullptr) {
        Rux_Panic("Called UpdateStringOfFsPath with invalid object");
    }
    Rux_Obj *copy = AppendPath(fsPathPtr->cwdPtr, fsPathPtr->normPathPtr);
    Rux_IncrRefCount(copy);
    int length;
    const char *bytes = Rux_GetStringFromObj(copy, &length);
    pathPtr->bytes = Rux_Alloc(static_cast<unsigned>(length) + 1);
    // The extra byte copies the terminating null, which readers of the bytes as a C string need.
    memcpy(pathPtr->bytes, bytes, static_cast<size_t>(length) + 1);
    pathPtr->length = length;
    Rux_DecrRefCount(copy);
}

// Where the user name after "~" ends: the first separator, or the end.
int FindSplitPos(const char *path) {
    int count = 0;
    while (path[count] != '\0' && path[count] != '/' && !(IsWindows() && path[count] == '\\')) {
        count++;
    }
    return count;
}

// "~" or "~user" at the start of name, expanded; null with the error left.
Rux_Obj *ExpandTilde(Rux_Interp *interp, Rux_Obj *pathPtr, const char *name, int length) {
    int split = FindSplitPos(name);
    Rux_DString home;
    Rux_DStringInit(&home);
    // A split of 1 means that no user name follows the tilde, so the home directory comes from the
    // environment. Any other split gives a user name of split - 1 characters: 3 for "~bob/x".
    if (split == 1) {
        Rux_DString value;
        const char *dir = RuxGetEnv("HOME", &value);
        if (dir == nullptr) {
            Rux_DStringFree(&home);
            if (interp != nullptr) {
                RuxRaise(interp, {"couldn't find HOME environment variable to expand path"},
                         {"RUX", "VALUE", "PATH", "HOMELESS"});
            }
            return nullptr;
        }
        Rux_JoinPath(1, &dir, &home);
        Rux_DStringFree(&value);
    } else {
        std::string user(name + 1, static_cast<size_t>(split - 1));
        if (RuxpGetUserHome(user.c_str(), &home) == nullptr) {
            Rux_DStringFree(&home);
            if (interp != nullptr) {
                RuxRaise(interp, {"user \"", user, "\" doesn't exist"},
                         {"RUX", "VALUE", "PATH", "NOUSER"});
            }
            return nullptr;
        }
    }
    Rux_Obj *transPtr = RuxDStringToObj(&home);
    Rux_IncrRefCount(transPtr);
    if (split == length) {
        return transPtr;
    }
    // Since split is less than length here, name[split] is a separator and name[split + 1] is at
    // worst the terminating null, so this read stays inside the string.
    if (name[split + 1] == '/' || (IsWindows() && name[split + 1] == '\\')) {
        // ~user//a/b: every element after the first goes on one by one, so
        // the doubled separator cannot make the rest absolute.
        Rux_Obj *parts = RuxpNativeSplitPath(pathPtr, nullptr);
        Rux_IncrRefCount(parts);
        int objc;
        Rux_Obj **objv;
        Rux_ListObjGetElements(nullptr, parts, &objc, &objv);
        // Element 0 is the tilde element, already replaced by transPtr, so the loop starts at 1.
        for (int i = 1; i < objc; i++) {
            RuxpNativeJoinPath(transPtr, Rux_GetString(objv[i]));
        }
        Rux_DecrRefCount(parts);
        return transPtr;
    }
    Rux_Obj *rest = Rux_NewStringObj(name + split + 1, -1);
    Rux_IncrRefCount(rest);
    Rux_Obj *joined = Rux_FSJoinToPath(transPtr, 1, &rest);
    // The reference on the joined value is taken before the two inputs are released, so it
    // survives even if it is one of them or depends on one.
    Rux_IncrRefCount(joined);
    Rux_DecrRefCount(rest);
    Rux_DecrRefCount(transPtr);
    return joined;
}

// Turns a value into a path by filling in the translated form; the normalized and native forms
// wait until they are asked for. Only the tilde expansion can fail, and then the value is left as
// it was, because its record is made last.
int SetFsPathFromAny(Rux_Interp *interp, Rux_Obj *pathPtr) {
    if (pathPtr->typePtr == &ruxFsPathType) {
        return RUX_OK;
    }
    int length;
    const char *name = Rux_GetStringFromObj(pathPtr, &length);
    Rux_Obj *transPtr;
    if (name[0] == '~') {
        transPtr = ExpandTilde(interp, pathPtr, name, length);
        if (transPtr == nullptr) {
            return RUX_ERROR;
        }
    } else {
        // Joining a single element tidies its separators. A name that needs no tidying, such as
        // "a/b", comes back as the same value and is stored as an uncounted self reference; "a//b"
        // comes back as a new value, and a reference is taken on it.
        transPtr = RuxJoinPath(1, &pathPtr);
        if (transPtr != pathPtr) {
            Rux_IncrRefCount(transPtr);
        }
    }
    FsPath *fsPathPtr = NewRecord(pathPtr);
    fsPathPtr->translatedPathPtr = transPtr;
    fsPathPtr->filesystemEpoch = transPtr == pathPtr ? 0 : RuxFSEpoch();
    return RUX_OK;
}

// Gives a value that holds a normalized path the record saying so; a value
// whose type cannot make its string keeps its type.
int MakePathFromNormalized(Rux_Interp *interp, Rux_Obj *pathPtr) {
    if (pathPtr->typePtr == &ruxFsPathType) {
        FsPath *fsPathPtr = PathRecord(pathPtr);
        // In an appended record normPathPtr holds the tail, so the flag has to be checked too
        // before the field can be read as a normalized form.
        if (fsPathPtr->normPathPtr == pathPtr && !(fsPathPtr->flags & RUXPATH_APPENDED)) {
            return RUX_OK;
        }
    }
    // The string has to exist before NewRecord frees the old representation, which may be the only
    // thing it can be made from.
    if (pathPtr->bytes == nullptr) {
        if (pathPtr->typePtr == nullptr || pathPtr->typePtr->updateStringProc == nullptr) {
            if (interp != nullptr) {
                RuxRaise(interp, {"can't find object string representation"},
                         {"RUX", "VALUE", "PATH", "WTF"});
            }
            return RUX_ERROR;
        }
        pathPtr->typePtr->updateStringProc(pathPtr);
    }
    FsPath *fsPathPtr = NewRecord(pathPtr);
    fsPathPtr->normPathPtr = pathPtr;
    fsPathPtr->filesystemEpoch = RuxFSEpoch();
    return RUX_OK;
}

// Rebuilds a record from the value's string, the string made first.
int Reconvert(Rux_Interp *interp, Rux_Obj *pathPtr) {
    Rux_GetString(pathPtr);
    RuxFreeIntRep(pathPtr);
    return SetFsPathFromAny(interp, pathPtr);
}

// Where the unique-path pass starts after a directory of dirLength bytes
// that is already normalized: at the separator that follows it.
int CheckpointAfter(Rux_Obj *joined, int dirLength) {
    int length;
    const char *bytes = Rux_GetStringFromObj(joined, &length);
    int cutAt = dirLength;
    if (cutAt < length && bytes[cutAt] == '/') {
        cutAt++;
    }
    return cutAt - 1 < 0 ? 0 : cutAt - 1;
}

bool IsDotsOnly(const char *start, const char *end) {
    // An empty component, as between two slashes, does not count as dots. Names such as "..." do
    // count, which costs no more than a full normalization that a plain name could have skipped.
    if (start == end) {
        return false;
    }
    for (const char *p = start; p < end; p++) {
        if (*p != '.') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

const Rux_ObjType ruxFsPathType = {"path", FreeFsPathInternalRep, DupFsPathInternalRep,
                                   UpdateStringOfFsPath, SetFsPathFromAny};

// After success the value has a path record and PathRecord may be used on it. A stale record is
// rebuilt from the string, which discards all its cached forms, so record pointers read before
// this call must be read again.
int Rux_FSConvertToPathType(Rux_Interp *interp, Rux_Obj *pathPtr) {
    if (pathPtr->typePtr == &ruxFsPathType) {
        if (RuxFSEpochOk(PathRecord(pathPtr)->filesystemEpoch)) {
            return RUX_OK;
        }
        return Reconvert(interp, pathPtr);
    }
    return SetFsPathFromAny(interp, pathPtr);
}

// The answer belongs to the record, or is pathPtr itself, and no reference is taken for the
// caller; one who keeps it beyond the next change to the path must take its own. An appended path
// is first turned into an ordinary one, then a relative path is checked against the current
// directory, and last a missing normalized form is computed from the translated one. Null means
// that one of these steps failed.
Rux_Obj *Rux_FSGetNormalizedPath(Rux_Interp *interp, Rux_Obj *pathPtr) {
    if (Rux_FSConvertToPathType(interp, pathPtr) != RUX_OK) {
        return nullptr;
    }
    FsPath *fsPathPtr = PathRecord(pathPtr);

    // Two fields change their meaning with this flag. While it is set, cwdPtr is the directory
    // part and normPathPtr the tail; once it is cleared, cwdPtr is the working directory a
    // relative path was resolved against, or null, and normPathPtr is the normalized form.
    if (fsPathPtr->flags & RUXPATH_APPENDED) {
        Rux_Obj *dir = fsPathPtr->cwdPtr;
        Rux_Obj *tail = fsPathPtr->normPathPtr;
        int baseType = RuxFSGetPathType(dir, nullptr, nullptr);
        // The directory may be an appended path as well, so this recurses down to the first
        // ordinary one. Each level keeps its result, and the next entry of the same directory
        // finds it ready.
        Rux_Obj *dirNorm = Rux_FSGetNormalizedPath(interp, dir);
        if (dirNorm == nullptr) {
            return nullptr;
        }
        // This call is made for its effect: the string must be built while directory and tail are
        // still in the record, because UpdateStringOfFsPath panics once the flag is cleared.
        Rux_GetString(pathPtr);
        int dirLength;
        Rux_GetStringFromObj(dirNorm, &dirLength);
        int tailLength;
        Rux_GetStringFromObj(tail, &tailLength);
        Rux_Obj *copy = tailLength == 0 ? Rux_NewStringObj(Rux_GetString(dirNorm), dirLength)
                                        : AppendPath(dirNorm, tail);
        Rux_IncrRefCount(copy);
        // A tail with a dots-only component can climb out of the directory, as ".." does, so the
        // knowledge that the directory is normalized is of no use and the whole text is processed
        // from its root.
        if (fsPathPtr->flags & RUXPATH_NEEDNORM) {
            Rux_Obj *normalized = RuxFSNormalizeAbsolutePath(interp, copy);
            Rux_DecrRefCount(copy);
            if (normalized == nullptr) {
                return nullptr;
            }
            copy = normalized;
        } else {
            // The base is normalized already: only the tail needs making unique.
            RuxFSNormalizeToUniquePath(interp, copy, CheckpointAfter(copy, dirLength));
        }
        fsPathPtr = PathRecord(pathPtr);
        Rux_Obj *newCwd = nullptr;
        // The result depends on the working directory just as its base does. For "src" read in
        // "/home/u" with the tail "a.c", the normalized form is "/home/u/src/a.c" and cwdPtr
        // becomes "/home/u". Normalizing the base above has already cleared its own appended
        // state, so its cwdPtr is the working directory and not a parent.
        if (baseType == RUX_PATH_RELATIVE && dir->typePtr == &ruxFsPathType) {
            newCwd = PathRecord(dir)->cwdPtr;
            if (newCwd != nullptr) {
                Rux_IncrRefCount(newCwd);
            }
        }
        fsPathPtr->normPathPtr = copy;
        fsPathPtr->cwdPtr = newCwd;
        fsPathPtr->flags = 0;
        // Directory and tail were owned by the fields just overwritten. They are released last
        // because the directory's record was read a few lines above.
        Rux_DecrRefCount(tail);
        Rux_DecrRefCount(dir);
    }

    if (fsPathPtr->cwdPtr != nullptr) {
        // The current directory has changed since the path was resolved, so the normalized form
        // may name another file. Rebuilding from the string leaves both cwdPtr and normPathPtr
        // null, which sends control to the last block to resolve the path afresh.
        if (!RuxFSCwdPointerEquals(&fsPathPtr->cwdPtr)) {
            if (Reconvert(interp, pathPtr) != RUX_OK) {
                return nullptr;
            }
            fsPathPtr = PathRecord(pathPtr);
        } else if (fsPathPtr->normPathPtr == nullptr) {
            Rux_Obj *dir = fsPathPtr->cwdPtr;
            int dirLength;
            Rux_GetStringFromObj(dir, &dirLength);
            Rux_Obj *copy = AppendPath(dir, pathPtr);
            Rux_IncrRefCount(copy);
            RuxFSNormalizeToUniquePath(interp, copy, CheckpointAfter(copy, dirLength));
            PathRecord(pathPtr)->normPathPtr = copy;
            return copy;
        }
    }

    // The translated path arrives with a reference of its own, which every way out of this block
    // has to release or hand over.
    if (fsPathPtr->normPathPtr == nullptr) {
        Rux_Obj *transPtr = Rux_FSGetTranslatedPath(interp, pathPtr);
        if (transPtr == nullptr) {
            return nullptr;
        }
        int transLength;
        Rux_GetStringFromObj(transPtr, &transLength);
        Rux_Obj *useThisCwd = nullptr;
        Rux_Obj *normalized;
        bool relative = false;
        if (transLength == 0) {
            // The empty path stays empty, but remembers the directory it was
            // read in like any relative path.
            useThisCwd = Rux_FSGetCwd(interp);
            if (useThisCwd == nullptr) {
                Rux_DecrRefCount(transPtr);
                return nullptr;
            }
            normalized = transPtr;
        } else {
            Rux_Obj *absolutePath = transPtr;
            if (RuxFSGetPathType(transPtr, nullptr, nullptr) == RUX_PATH_RELATIVE) {
                useThisCwd = Rux_FSGetCwd(interp);
                if (useThisCwd == nullptr) {
                    Rux_DecrRefCount(transPtr);
                    return nullptr;
                }
                // After the join the absolute path takes over the role of transPtr: its reference
                // is taken first, the one on transPtr is dropped, and a single release below
                // serves both the relative and the absolute case.
                absolutePath = Rux_FSJoinToPath(useThisCwd, 1, &transPtr);
                Rux_IncrRefCount(absolutePath);
                Rux_DecrRefCount(transPtr);
                relative = true;
            }
            normalized = RuxFSNormalizeAbsolutePath(interp, absolutePath);
            Rux_DecrRefCount(absolutePath);
            if (normalized == nullptr) {
                if (useThisCwd != nullptr) {
                    Rux_DecrRefCount(useThisCwd);
                }
                return nullptr;
            }
        }
        // The steps above may have converted the value again, so the record is read anew before it
        // is written.
        fsPathPtr = PathRecord(pathPtr);
        if (normalized == pathPtr) {
            // The empty path is its own translation: a self reference holds
            // no reference.
            Rux_DecrRefCount(normalized);
        } else if (!relative && transLength != 0) {
            int pathLength, normLength;
            const char *pathBytes = Rux_GetStringFromObj(pathPtr, &pathLength);
            const char *normBytes = Rux_GetStringFromObj(normalized, &normLength);
            // An absolute path that is already normal, such as "/usr/lib", refers to itself
            // instead of keeping a second copy of the same text. The reference on the copy is
            // dropped and none is taken on pathPtr, as self references go uncounted.
            if (pathLength == normLength &&
                memcmp(pathBytes, normBytes, static_cast<size_t>(pathLength)) == 0) {
                Rux_DecrRefCount(normalized);
                normalized = pathPtr;
            }
        }
        fsPathPtr->normPathPtr = normalized;
        if (fsPathPtr->cwdPtr != nullptr) {
            Rux_DecrRefCount(fsPathPtr->cwdPtr);
        }
        // This stays null for an absolute path. RuxFSGetPathType relies on that, as it reads a
        // record with a cwdPtr as relative without looking at the text.
        fsPathPtr->cwdPtr = useThisCwd;
    }
    return fsPathPtr->normPathPtr;
}

// Works in up to three steps: a scan for dot components, a rebuild without them when there are
// some, and a pass in which the file systems make the path unique. The argument is expected to be
// absolute and is left unchanged. The result carries one reference that the caller owns and has
// itself as its normalized form.
Rux_Obj *RuxFSNormalizeAbsolutePath(Rux_Interp *interp, Rux_Obj *pathPtr) {
    int length;
    const char *path = Rux_GetStringFromObj(pathPtr, &length);
    const char *end = path + length;
    bool windows = IsWindows();
    auto isSep = [windows](char c) { return c == '/' || (windows && c == '\\'); };

    // The root is kept as a unit: "/" under Unix syntax; the extended
    // prefix, drive or UNC host under Windows syntax.
    int rootLength = 0;
    if (windows) {
        RuxpGetNativePathType(pathPtr, &rootLength, nullptr);
    } else if (length > 0 && path[0] == '/') {
        rootLength = 1;
    }

    // Only a "." or ".." component makes the lexical pass rebuild the path.
    bool changes = false;
    // The scan starts behind the root and skips runs of separators, so "/a//b" has the components
    // "a" and "b" and counts as unchanged, while "/a/./b" stops at the second component.
    for (const char *p = path + rootLength; p < end;) {
        const char *start = p;
        while (p < end && !isSep(*p)) {
            p++;
        }
        if ((p - start == 1 && start[0] == '.') ||
            (p - start == 2 && start[0] == '.' && start[1] == '.')) {
            changes = true;
            break;
        }
        while (p < end && isSep(*p)) {
            p++;
        }
    }

    Rux_Obj *result;
    if (!changes) {
        // The file systems rewrite the result in place; the caller's value
        // must not change under it.
        result = Rux_NewStringObj(path, length);
    } else {
        std::string out(path, static_cast<size_t>(rootLength));
        // From here on the rebuilt text uses forward slashes alone, so that one search for '/'
        // finds the parent under either syntax.
        for (char &c : out) {
            if (c == '\\') {
                c = '/';
            }
        }
        size_t rootSize = out.size();
        bool firstComponent = true;
        for (const char *p = path + rootLength; p < end;) {
            while (p < end && isSep(*p)) {
                p++;
            }
            const char *start = p;
            while (p < end && !isSep(*p)) {
                p++;
            }
            size_t size = static_cast<size_t>(p - start);
            if (size == 0 || (size == 1 && start[0] == '.')) {
                continue;
            }
            if (size == 2 && start[0] == '.' && start[1] == '.') {
                // At the root there is no name to remove and no link to follow, so ".." stays
                // there. Under Windows syntax a leading ".." skips the link lookup as well.
                if (!(windows && firstComponent) && out.size() > rootSize) {
                    // "x/.." leaves where the link x points, not x's parent.
                    Rux_Obj *sofar = Rux_NewStringObj(out.data(), static_cast<int>(out.size()));
                    Rux_IncrRefCount(sofar);
                    Rux_Obj *linkPtr = Rux_FSLink(sofar, nullptr, 0);
                    Rux_DecrRefCount(sofar);
                    if (linkPtr != nullptr) {
                        std::string target = Rux_GetString(linkPtr);
                        Rux_DecrRefCount(linkPtr);
                        if (windows) {
                            for (char &c : target) {
                                if (c == '\\') {
                                    c = '/';
                                }
                            }
                        }
                        // An absolute target replaces all that was collected so far, while a
                        // relative one replaces the link's own name. With x pointing to "/b/c",
                        // "/a/x/../f" gives "/b/f"; with x pointing to "c/d", "/a/x" becomes
                        // "/a/c/d", the ".." cuts it to "/a/c" and the result is "/a/c/f".
                        if (windows || (!target.empty() && target[0] == '/')) {
                            out = target;
                        } else {
                            size_t cut = out.rfind('/');
                            out.resize(cut == std::string::npos ? 0 : cut + 1);
                            out += target;
                        }
                        // A target such as "/b/c/" must lose its last slash first, or the cut
                        // below would remove the empty piece behind it and leave "/b/c" instead of
                        // "/b".
                        while (out.size() > 1 && out.back() == '/') {
                            out.pop_back();
                        }
                    }
                }
                size_t cut = out.rfind('/');
                // The cut removes the last name but does not reach into the root: for "/a" the
                // slash found is at 0, inside a root of size 1, so the text shrinks to "/" and not
                // to nothing.
                if (cut == std::string::npos || cut < rootSize) {
                    out.resize(rootSize);
                } else if (cut == 0) {
                    out.resize(1);
                } else {
                    out.resize(cut);
                }
                firstComponent = false;
                continue;
            }
            if (!out.empty() && out.back() != '/') {
                out += '/';
            }
            out.append(start, size);
            firstComponent = false;
        }
        if (out.empty()) {
            out.push_back('/');
        }
        // A drive with no slash means the current directory on that drive, so the slash is added
        // to name its root.
        if (windows && out.size() == 2 && out[1] == ':') {
            out += '/';
        }
        result = Rux_NewStringObj(out.data(), static_cast<int>(out.size()));
    }
    Rux_IncrRefCount(result);
    // The pass starts at 0 because no part of this text is known to be unique yet, unlike a tail
    // added to a normalized directory.
    RuxFSNormalizeToUniquePath(interp, result, 0);
    if (MakePathFromNormalized(interp, result) != RUX_OK) {
        Rux_DecrRefCount(result);
        return nullptr;
    }
    return result;
}

// Unlike the normalized form, the answer comes with a reference that the caller must release. Null
// means that the conversion failed or that there is nothing to give.
Rux_Obj *Rux_FSGetTranslatedPath(Rux_Interp *interp, Rux_Obj *pathPtr) {
    if (Rux_FSConvertToPathType(interp, pathPtr) != RUX_OK) {
        return nullptr;
    }
    FsPath *fsPathPtr = PathRecord(pathPtr);
    Rux_Obj *retObj = fsPathPtr->translatedPathPtr;
    if (retObj == nullptr) {
        if (fsPathPtr->flags & RUXPATH_APPENDED) {
            // An appended path is translated through its directory, which may begin with a tilde,
            // and the tail is then joined on. The result is cached, and the path stays appended.
            Rux_Obj *translatedBase = Rux_FSGetTranslatedPath(interp, fsPathPtr->cwdPtr);
            if (translatedBase == nullptr) {
                return nullptr;
            }
            // Read again after the recursive call, which can run conversions, so that the tail and
            // the cache belong to the record now in place.
            fsPathPtr = PathRecord(pathPtr);
            retObj = Rux_FSJoinToPath(translatedBase, 1, &fsPathPtr->normPathPtr);
            Rux_IncrRefCount(retObj);
            fsPathPtr->translatedPathPtr = retObj;
            // The joined form is as old as the expansion of its base, so it takes over the base's
            // epoch and not the current one. A base that is no path value has none to give.
            fsPathPtr->filesystemEpoch = translatedBase->typePtr == &ruxFsPathType
                                             ? PathRecord(translatedBase)->filesystemEpoch
                                             : 0;
            Rux_DecrRefCount(translatedBase);
        } else {
            // A record made from a normalized path has no separate translation; the normalized
            // form serves, and it may be the value itself.
            retObj = fsPathPtr->normPathPtr;
        }
    }
    if (retObj != nullptr) {
        Rux_IncrRefCount(retObj);
    }
    return retObj;
}

const char *Rux_FSGetTranslatedStringPath(Rux_Interp *interp, Rux_Obj *pathPtr) {
    Rux_Obj *transPtr = Rux_FSGetTranslatedPath(interp, pathPtr);
    if (transPtr == nullptr) {
        return nullptr;
    }
    int length;
    const char *bytes = Rux_GetStringFromObj(transPtr, &length);
    // The bytes are copied because the reference on the translated path is dropped before
    // returning. The caller owns the copy and frees it with Rux_Free.
    char *copy = Rux_Alloc(static_cast<unsigned>(length) + 1);
    memcpy(copy, bytes, static_cast<size_t>(length) + 1);
    Rux_DecrRefCount(transPtr);
    return copy;
}

// The native form stays the property of the record, so the caller must not free it, and it is gone
// once the path is rebuilt. Null covers a failed conversion, a path owned by another file system
// and a file system that makes no native form.
Rux_ClientData Rux_FSGetInternalRep(Rux_Obj *pathPtr, const Rux_Filesystem *fsPtr) {
    if (Rux_FSConvertToPathType(nullptr, pathPtr) != RUX_OK) {
        return nullptr;
    }
    FsPath *fsPathPtr = PathRecord(pathPtr);
    if (fsPathPtr->fsPtr == nullptr) {
        // The return value is ignored on purpose: what counts is whether the lookup has left an
        // owner in the record, and the record is then fetched again in case it was replaced.
        Rux_FSGetFileSystemForPath(pathPtr);
        if (pathPtr->typePtr != &ruxFsPathType) {
            return nullptr;
        }
        fsPathPtr = PathRecord(pathPtr);
        if (fsPathPtr->fsPtr == nullptr) {
            return nullptr;
        }
    }
    if (fsPathPtr->fsPtr != fsPtr) {
        const Rux_Filesystem *actualFs = Rux_FSGetFileSystemForPath(pathPtr);
        // The recorded owner differs from the one asked for, so the owner is looked up once more.
        // The function calls itself again only if the record now names fsPtr, which lets the
        // second call get past this test.
        if (actualFs == fsPtr && pathPtr->typePtr == &ruxFsPathType &&
            PathRecord(pathPtr)->fsPtr == fsPtr) {
            return Rux_FSGetInternalRep(pathPtr, fsPtr);
        }
        return nullptr;
    }
    if (fsPathPtr->nativePathPtr == nullptr) {
        if (fsPtr->createInternalRepProc == nullptr) {
            return nullptr;
        }
        Rux_ClientData nativePathPtr = fsPtr->createInternalRepProc(pathPtr);
        // If creating the native form has cost the value its path type, there is no record to own
        // the new form, so it is freed here.
        if (pathPtr->typePtr != &ruxFsPathType) {
            if (nativePathPtr != nullptr && fsPtr->freeInternalRepProc != nullptr) {
                fsPtr->freeInternalRepProc(nativePathPtr);
            }
            return nullptr;
        }
        // Making the representation may have rebuilt the record.
        fsPathPtr = PathRecord(pathPtr);
        if (fsPathPtr->nativePathPtr != nullptr && fsPathPtr->fsPtr != nullptr &&
            fsPathPtr->fsPtr->freeInternalRepProc != nullptr) {
            fsPathPtr->fsPtr->freeInternalRepProc(fsPathPtr->nativePathPtr);
        }
        if (fsPathPtr->fsPtr == nullptr) {
            fsPathPtr->filesystemEpoch = RuxFSEpoch();
        }
        fsPathPtr->fsPtr = fsPtr;
        fsPathPtr->nativePathPtr = nativePathPtr;
    }
    return fsPathPtr->nativePathPtr;
}

// Brings the record up to date and reports an owner already known. With no owner recorded,
// *fsPtrPtr is not touched even though the result is RUX_OK, so the caller should set it to null
// beforehand.
int RuxFSEnsureEpochOk(Rux_Obj *pathPtr, const Rux_Filesystem **fsPtrPtr) {
    if (pathPtr->typePtr != &ruxFsPathType) {
        if (SetFsPathFromAny(nullptr, pathPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    } else if (!RuxFSEpochOk(PathRecord(pathPtr)->filesystemEpoch)) {
        if (Reconvert(nullptr, pathPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    FsPath *fsPathPtr = PathRecord(pathPtr);
    if (fsPathPtr->fsPtr != nullptr) {
        *fsPtrPtr = fsPathPtr->fsPtr;
    }
    return RUX_OK;
}

// Records the owner and its native form. After a successful conversion clientData belongs to the
// record, which frees it through fsPtr when it is dropped or replaced.
void RuxFSSetPathDetails(Rux_Obj *pathPtr, const Rux_Filesystem *fsPtr,
                         Rux_ClientData clientData) {
    if (pathPtr->typePtr != &ruxFsPathType && SetFsPathFromAny(nullptr, pathPtr) != RUX_OK) {
        return;
    }
    FsPath *fsPathPtr = PathRecord(pathPtr);
    // The previous native form has to be freed before fsPtr is overwritten, because only the file
    // system that made it knows how.
    if (fsPathPtr->nativePathPtr != nullptr && fsPathPtr->fsPtr != nullptr &&
        fsPathPtr->fsPtr->freeInternalRepProc != nullptr) {
        fsPathPtr->fsPtr->freeInternalRepProc(fsPathPtr->nativePathPtr);
    }
    fsPathPtr->fsPtr = fsPtr;
    fsPathPtr->nativePathPtr = clientData;
    fsPathPtr->filesystemEpoch = RuxFSEpoch();
}

// Goes the opposite way to most of this code: from a native form to a path value. The new record
// takes over clientData; when null is returned, no record has done so.
Rux_Obj *Rux_FSNewNativePath(const Rux_Filesystem *fsPtr, Rux_ClientData clientData) {
    if (fsPtr->internalToNormalizedProc == nullptr) {
        return nullptr;
    }
    Rux_Obj *pathPtr = fsPtr->internalToNormalizedProc(clientData);
    if (pathPtr == nullptr) {
        return nullptr;
    }
    if (pathPtr->bytes == nullptr) {
        if (pathPtr->typePtr == nullptr || pathPtr->typePtr->updateStringProc == nullptr) {
            // Taking and dropping a reference frees a value that nobody else holds, and leaves one
            // alone that somebody does.
            Rux_IncrRefCount(pathPtr);
            Rux_DecrRefCount(pathPtr);
            return nullptr;
        }
        pathPtr->typePtr->updateStringProc(pathPtr);
    }
    FsPath *fsPathPtr = NewRecord(pathPtr);
    fsPathPtr->normPathPtr = pathPtr;
    fsPathPtr->nativePathPtr = clientData;
    fsPathPtr->filesystemEpoch = RuxFSEpoch();
    fsPathPtr->fsPtr = fsPtr;
    return pathPtr;
}

int Rux_FSGetPathType(Rux_Obj *pathPtr) { return RuxFSGetPathType(pathPtr, nullptr, nullptr); }

// Walks an appended path down to its first ordinary directory, since a relative tail does not
// change the kind of path. It loops instead of recursing, so deep chains cost no stack.
int RuxFSGetPathType(Rux_Obj *pathPtr, const Rux_Filesystem **filesystemPtrPtr,
                     int *driveNameLengthPtr) {
    while (true) {
        // A name that cannot be converted, such as one with an unknown user after the tilde, is
        // still classified by its text.
        if (Rux_FSConvertToPathType(nullptr, pathPtr) != RUX_OK) {
            return RuxGetPathType(pathPtr, filesystemPtrPtr, driveNameLengthPtr, nullptr);
        }
        FsPath *fsPathPtr = PathRecord(pathPtr);
        if (!(fsPathPtr->flags & RUXPATH_APPENDED)) {
            if (fsPathPtr->cwdPtr != nullptr) {
                return RUX_PATH_RELATIVE;
            }
            return RuxGetPathType(pathPtr, filesystemPtrPtr, driveNameLengthPtr, nullptr);
        }
        pathPtr = fsPathPtr->cwdPtr;
    }
}

// The answer carries one reference that the caller must release. An appended path that is up to
// date is answered from its directory and tail, without building its string; all other cases work
// on the text or on the split elements. Null is possible when a lone tilde element cannot be
// normalized.
Rux_Obj *RuxPathPart(Rux_Interp *interp, Rux_Obj *pathPtr, int portion) {
    if (portion < RUX_PATH_DIRNAME || portion > RUX_PATH_ROOT) {
        Rux_Panic("Bad portion to RuxPathPart");
    }
    if (pathPtr->typePtr == &ruxFsPathType) {
        FsPath *fsPathPtr = PathRecord(pathPtr);
        if (RuxFSEpochOk(fsPathPtr->filesystemEpoch) && (fsPathPtr->flags & RUXPATH_APPENDED)) {
            Rux_Obj *tail = fsPathPtr->normPathPtr;
            int tailLength;
            const char *tailBytes = Rux_GetStringFromObj(tail, &tailLength);
            // A tail with a separator in it holds more than the last name, so directory and tail
            // would be the wrong answers for it. The extension is taken from the end of the text
            // and does not need this condition.
            bool simple = tailLength > 0 && strchr(tailBytes, '/') == nullptr &&
                          !(IsWindows() && strchr(tailBytes, '\\') != nullptr);
            const char *extension = RuxGetExtension(tailBytes);
            Rux_Obj *answer = nullptr;
            if (portion == RUX_PATH_EXTENSION) {
                answer = extension != nullptr ? Rux_NewStringObj(extension, -1) : Rux_NewObj();
            } else if (simple) {
                switch (portion) {
                case RUX_PATH_DIRNAME:
                    answer = fsPathPtr->cwdPtr;
                    break;
                case RUX_PATH_TAIL:
                    answer = tail;
                    break;
                default:
                    // Without an extension the root is the path itself. Otherwise a shorter tail
                    // is put on the same directory: "f.c" in "/d" keeps 1 byte and gives "f" in
                    // "/d", again with no string built.
                    answer = extension == nullptr
                                 ? pathPtr
                                 : RuxNewFSPathObj(fsPathPtr->cwdPtr, tailBytes,
                                                   static_cast<int>(extension - tailBytes));
                    break;
                }
            }
            if (answer != nullptr) {
                Rux_IncrRefCount(answer);
                return answer;
            }
        }
    }

    Rux_Obj *answer;
    if (portion == RUX_PATH_EXTENSION || portion == RUX_PATH_ROOT) {
        int length;
        const char *bytes = Rux_GetStringFromObj(pathPtr, &length);
        const char *extension = RuxGetExtension(bytes);
        if (portion == RUX_PATH_EXTENSION) {
            answer = extension != nullptr ? Rux_NewStringObj(extension, -1) : Rux_NewObj();
        } else {
            answer = extension == nullptr
                         ? pathPtr
                         : Rux_NewStringObj(bytes, static_cast<int>(extension - bytes));
        }
        Rux_IncrRefCount(answer);
        return answer;
    }

    int splitElements;
    Rux_Obj *splitPtr = Rux_FSSplitPath(pathPtr, &splitElements);
    Rux_IncrRefCount(splitPtr);
    if (splitElements == 1) {
        Rux_Obj *onlyPtr;
        Rux_ListObjIndex(nullptr, splitPtr, 0, &onlyPtr);
        if (Rux_GetString(onlyPtr)[0] == '~') {
            // "~" stands for the home directory, whose parts are wanted.
            Rux_Obj *normPtr = Rux_FSGetNormalizedPath(interp, pathPtr);
            Rux_DecrRefCount(splitPtr);
            if (normPtr == nullptr) {
                return nullptr;
            }
            splitPtr = Rux_FSSplitPath(normPtr, &splitElements);
            Rux_IncrRefCount(splitPtr);
        }
    }
    bool relative = Rux_FSGetPathType(pathPtr) == RUX_PATH_RELATIVE;
    // With several elements the last one is the tail. A single one is the tail when it is a
    // relative name, while a lone root has an empty tail.
    if (portion == RUX_PATH_TAIL) {
        if (splitElements > 1 || (splitElements == 1 && relative)) {
            Rux_ListObjIndex(nullptr, splitPtr, splitElements - 1, &answer);
        } else {
            answer = Rux_NewObj();
        }
    } else if (splitElements > 1) {
        answer = Rux_FSJoinPath(splitPtr, splitElements - 1);
    } else if (splitElements == 0 || relative) {
        answer = Rux_NewStringObj(".", 1);
    } else {
        Rux_ListObjIndex(nullptr, splitPtr, 0, &answer);
    }
    // The answer may be an element that the split list alone keeps alive, so its reference has to
    // be taken before the list is released.
    Rux_IncrRefCount(answer);
    Rux_DecrRefCount(splitPtr);
    return answer;
}

Rux_Obj *Rux_FSJoinPath(Rux_Obj *listObj, int elements) {
    // A copy of the list keeps its elements alive while converting one of
    // them could change the list value itself.
    Rux_Obj *copy = RuxListObjCopy(nullptr, listObj);
    if (copy == nullptr) {
        return nullptr;
    }
    Rux_IncrRefCount(copy);
    int objc;
    Rux_Obj **objv;
    Rux_ListObjGetElements(nullptr, copy, &objc, &objv);
    // A negative or too large count means the whole list.
    if (elements < 0 || elements > objc) {
        elements = objc;
    }
    Rux_Obj *result = RuxJoinPath(elements, objv);
    // The result can be one of the list's elements, so it is held while the copy goes. The count
    // is then lowered directly, because Rux_DecrRefCount would free a new value before the caller
    // could take it.
    Rux_IncrRefCount(result);
    Rux_DecrRefCount(copy);
    result->refCount--;
    return result;
}

// Joins from left to right, and an absolute element throws away all before it: "a", "/b" and "c"
// give "/b/c". The result may be one of the elements itself or a new value, and no reference is
// added for the caller. It must therefore take one before it releases the elements.
Rux_Obj *RuxJoinPath(int elements, Rux_Obj *const objv[]) {
    bool windows = IsWindows();
    if (elements == 2) {
        Rux_Obj *first = objv[0];
        // The common case of a directory value and one more name is answered without building any
        // text. A directory known to be empty is left to the general loop, as is a relative name
        // that starts with a dot or involves backslashes under Windows syntax.
        if (first->typePtr == &ruxFsPathType &&
            !(first->bytes != nullptr && first->length == 0)) {
            Rux_Obj *tailObj = objv[1];
            int type = RuxGetPathType(tailObj, nullptr, nullptr, nullptr);
            int length;
            const char *str = Rux_GetStringFromObj(tailObj, &length);
            if (type == RUX_PATH_RELATIVE) {
                if (length == 0) {
                    return first;
                }
                bool backslash = windows && (strchr(str, '\\') != nullptr ||
                                             (first->bytes != nullptr &&
                                              strchr(first->bytes, '\\') != nullptr));
                if (str[0] != '.' && !backslash) {
                    return RuxNewFSPathObj(first, str, length);
                }
            } else if (!windows || strchr(str, '\\') == nullptr) {
                return tailObj;
            }
        }
    }

    Rux_Obj *res = nullptr;
    const Rux_Filesystem *fsPtr = nullptr;
    for (int i = 0; i < elements; i++) {
        Rux_Obj *elt = objv[i];
        int eltLength;
        const char *eltBytes = Rux_GetStringFromObj(elt, &eltLength);
        const char *strElt = eltBytes;
        int driveNameLength = 0;
        Rux_Obj *driveName = nullptr;
        const Rux_Filesystem *eltFs = nullptr;
        int type = RuxGetPathType(elt, &eltFs, &driveNameLength, &driveName);
        if (type != RUX_PATH_RELATIVE) {
            fsPtr = eltFs;
            // A last element that is absolute and has tidy separators is the whole answer and is
            // returned uncopied. SetFsPathFromAny recognizes by this that a path is its own
            // translation.
            if (i == elements - 1 && driveName == nullptr) {
                bool clean = strstr(eltBytes, "//") == nullptr &&
                             !(eltLength > 0 && eltBytes[eltLength - 1] == '/') &&
                             !(windows && strchr(eltBytes, '\\') != nullptr);
                if (clean) {
                    if (res != nullptr) {
                        Rux_DecrRefCount(res);
                    }
                    return elt;
                }
            }
            if (res != nullptr) {
                Rux_DecrRefCount(res);
            }
            if (driveName != nullptr) {
                int driveLength;
                const char *driveBytes = Rux_GetStringFromObj(driveName, &driveLength);
                res = Rux_NewStringObj(driveBytes, driveLength);
                Rux_DecrRefCount(driveName);
            } else {
                res = Rux_NewStringObj(eltBytes, driveNameLength);
            }
            Rux_IncrRefCount(res);
            strElt += driveNameLength;
        } else if (i == elements - 1 && res == nullptr) {
            bool clean = strstr(eltBytes, "//") == nullptr &&
                         !(eltLength > 0 && eltBytes[eltLength - 1] == '/') &&
                         !(windows && strchr(eltBytes, '\\') != nullptr);
            if (clean) {
                return elt;
            }
        }
        if (res == nullptr) {
            res = Rux_NewObj();
            Rux_IncrRefCount(res);
        }
        int resLength;
        const char *resBytes = Rux_GetStringFromObj(res, &resLength);
        // The "./" in "./~b" keeps the tilde from being read as a user name at the start of a
        // path. Behind other elements it is not needed, so "a" and "./~b" give "a/~b"; as the
        // first element it stays.
        if (resLength != 0 && strElt[0] == '.' && strElt[1] == '/' && strElt[2] == '~') {
            strElt += 2;
        }
        if (*strElt == '\0') {
            continue;
        }
        if (fsPtr == nullptr || fsPtr == &ruxNativeFilesystem) {
            RuxpNativeJoinPath(res, strElt);
            continue;
        }
        char separator = '/';
        if (fsPtr->filesystemSeparatorProc != nullptr) {
            Rux_Obj *sepObj = fsPtr->filesystemSeparatorProc(res);
            if (sepObj != nullptr) {
                Rux_IncrRefCount(sepObj);
                separator = Rux_GetString(sepObj)[0];
                Rux_DecrRefCount(sepObj);
            }
        }
        // The text is collected in a separate string because resBytes points into res, which is
        // replaced at the end of the round.
        std::string text(resBytes, static_cast<size_t>(resLength));
        if (resLength != 0 && resBytes[resLength - 1] != '/') {
            text += separator;
        }
        bool copied = false;
        for (const char *p = strElt; *p != '\0'; p++) {
            if (*p != separator) {
                text += *p;
                copied = true;
                continue;
            }
            while (p[1] == separator) {
                p++;
            }
            // Runs of separators shrink to one, and those at either end of the element are
            // dropped. With '/' as separator, "x//y/" added to "m:/d" gives "m:/d/x/y".
            if (copied && p[1] != '\0') {
                text += separator;
            }
        }
        Rux_SetStringObj(res, text.data(), static_cast<int>(text.size()));
    }
    if (res == nullptr) {
        return Rux_NewObj();
    }
    // Lowers the count without freeing, so that the new value reaches the caller with no reference
    // held on it.
    res->refCount--;
    return res;
}

// Makes the appended form: a record holding the directory and the tail, each with a counted
// reference, and no string. Only the first len bytes of addStrRep belong to the tail, which lets
// RuxPathPart pass a name without its extension.
Rux_Obj *RuxNewFSPathObj(Rux_Obj *dirPtr, const char *addStrRep, int len) {
    Rux_Obj *tail = Rux_NewStringObj(addStrRep, len);
    // A tail that starts with a tilde is not made into an appended path. Its text is joined at
    // once, and the result is an ordinary string value.
    if (addStrRep[0] == '~') {
        Rux_IncrRefCount(tail);
        Rux_Obj *joined = AppendPath(dirPtr, tail);
        Rux_DecrRefCount(tail);
        return joined;
    }
    Rux_Obj *pathPtr = Rux_NewObj();
    FsPath *fsPathPtr = NewRecord(pathPtr);
    fsPathPtr->normPathPtr = tail;
    Rux_IncrRefCount(tail);
    fsPathPtr->cwdPtr = dirPtr;
    Rux_IncrRefCount(dirPtr);
    fsPathPtr->flags = RUXPATH_APPENDED;
    // A null string marks the text as not built yet, so UpdateStringOfFsPath is called when
    // somebody asks for it. With the empty string of a new value left in place, the path would
    // read as "".
    pathPtr->bytes = nullptr;
    pathPtr->length = 0;

    // A tail with a component of dots only must go through the full pass.
    const char *end = addStrRep + len;
    const char *start = addStrRep;
    // The loop runs up to and including end so that the last component is tested as well; p == end
    // comes first in the condition, so no byte beyond the tail is read. In "a/../b" the component
    // from 2 to 4 sets the flag, while ".c" does not.
    for (const char *p = addStrRep; p <= end; p++) {
        if (p == end || *p == '/' || *p == ':' || *p == '\\') {
            if (IsDotsOnly(start, p)) {
                fsPathPtr->flags |= RUXPATH_NEEDNORM;
                break;
            }
            start = p + 1;
        }
    }
    return pathPtr;
}

// The result is either the tail that the record still owns or a new value, in both cases without a
// reference for the caller. The text is cut by length alone, so pathPtr has to lie under cwdPtr
// for the answer to mean anything.
Rux_Obj *RuxFSMakePathRelative(Rux_Interp *, Rux_Obj *pathPtr, Rux_Obj *cwdPtr) {
    if (pathPtr->typePtr == &ruxFsPathType) {
        FsPath *fsPathPtr = PathRecord(pathPtr);
        if ((fsPathPtr->flags & RUXPATH_APPENDED) && fsPathPtr->cwdPtr == cwdPtr) {
            return fsPathPtr->normPathPtr;
        }
    }
    int cwdLength;
    const char *cwdBytes = Rux_GetStringFromObj(cwdPtr, &cwdLength);
    if (cwdLength > 0) {
        char last = cwdBytes[cwdLength - 1];
        // The separator behind the directory is to be cut as well: for "/a/b" the length goes from
        // 4 to 5, and "/a/b/c" leaves "c". The root already ends in one and stays at 1.
        if (!(last == '/' || (IsWindows() && last == '\\'))) {
            cwdLength++;
        }
    }
    int length;
    const char *bytes = Rux_GetStringFromObj(pathPtr, &length);
    // The path can be the directory itself, which is shorter than the directory with its
    // separator; the result is then empty.
    if (cwdLength > length) {
        cwdLength = length;
    }
    return Rux_NewStringObj(bytes + cwdLength, length - cwdLength);
}

// Identical values, two nulls included, and identical texts are equal without any file system
// work. Otherwise the normalized forms decide, and a path that cannot be normalized equals no
// other.
int Rux_FSEqualPaths(Rux_Obj *firstPtr, Rux_Obj *secondPtr) {
    if (firstPtr == secondPtr) {
        return 1;
    }
    if (firstPtr == nullptr || secondPtr == nullptr) {
        return 0;
    }
    int firstLength, secondLength;
    const char *firstBytes = Rux_GetStringFromObj(firstPtr, &firstLength);
    const char *secondBytes = Rux_GetStringFromObj(secondPtr, &secondLength);
    if (firstLength == secondLength &&
        memcmp(firstBytes, secondBytes, static_cast<size_t>(firstLength)) == 0) {
        return 1;
    }
    // Normalizing may touch the file system and change errno, which a mere comparison should not
    // do to its caller.
    int savedErrno = errno;
    Rux_Obj *firstNorm = Rux_FSGetNormalizedPath(nullptr, firstPtr);
    Rux_Obj *secondNorm =
        firstNorm != nullptr ? Rux_FSGetNormalizedPath(nullptr, secondPtr) : nullptr;
    int equal = 0;
    if (firstNorm != nullptr && secondNorm != nullptr) {
        firstBytes = Rux_GetStringFromObj(firstNorm, &firstLength);
        secondBytes = Rux_GetStringFromObj(secondNorm, &secondLength);
        equal = firstLength == secondLength &&
                memcmp(firstBytes, secondBytes, static_cast<size_t>(firstLength)) == 0;
    }
    errno = savedErrno;
    return equal;
}

} // extern "C"
