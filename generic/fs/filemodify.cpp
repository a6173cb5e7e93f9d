// filemodify.cpp - the file subcommands that change the file system: copy,
// rename, delete, mkdir, attributes, link, readlink and tempfile.
//
// Each works through the file system that owns its paths.  A copy or a
// rename between two file systems is told apart by EXDEV: a file then goes
// through channels, a directory tree through the script library, and a
// rename becomes a copy followed by removing the source.  Commands on
// several names stop at the first failure and keep what was done before.
#include "fs/fsInt.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Holds one reference to a value for as long as it is in scope.
class Held {
  public:
    // Takes a reference of its own. A newly made value without references is thereby freed at the
    // end of the scope, while a value borrowed from objv or a list merely loses the extra
    // reference again. Null is allowed and holds nothing.
    explicit Held(Rux_Obj *objPtr = nullptr) : objPtr_(objPtr) {
        if (objPtr_ != nullptr) {
            Rux_IncrRefCount(objPtr_);
        }
    }
    // A copy would drop the same single reference a second time, so copying is ruled out.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { Reset(nullptr); }
    // Takes over a reference the caller already holds.
    void Adopt(Rux_Obj *objPtr) {
        // The count is not raised here, unlike in Reset. This is for results such as those of
        // FileBasename and RuxPathPart, which already carry a reference for the caller.
        Reset(nullptr);
        objPtr_ = objPtr;
    }
    void Reset(Rux_Obj *objPtr) {
        // The new value is taken before the old one is dropped, because both may be the same. With
        // a count of 1 it goes to 2 and back to 1; the other order would reach 0 and free the
        // value while it is still wanted.
        if (objPtr != nullptr) {
            Rux_IncrRefCount(objPtr);
        }
        if (objPtr_ != nullptr) {
            Rux_DecrRefCount(objPtr_);
        }
        objPtr_ = objPtr;
    }
    Rux_Obj *get() const { return objPtr_; }
    // Lets a Held be passed wherever a plain value is expected. The pointer is only lent: it is
    // good for as long as the Held keeps the value.
    operator Rux_Obj *() const { return objPtr_; }

  private:
    Rux_Obj *objPtr_;
};

// The POSIX message of error, with the POSIX error code set.
inline const char *PosixMessage(Rux_Interp *interp, int error) {
    errno = error;
    return Rux_PosixError(interp);
}

// Reads -force and --; the number of words consumed, or -1 after a bad
// switch.
int FileForceOption(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool *forcePtr) {
    static const char *const options[] = {"-force", "--", nullptr};
    *forcePtr = false;
    int idx;
    // Stops at the first word without a dash. For the words "-force -- -x y" it sets force, steps
    // over "--" and returns 2, so "-x" counts as a name. Callers pass the words after the command
    // word and must add 1 to get an index into their own objv.
    for (idx = 0; idx < objc; idx++) {
        const char *word = Rux_GetString(objv[idx]);
        if (word[0] != '-') {
            break;
        }
        int which;
        if (Rux_GetIndexFromObj(interp, objv[idx], options, "option", RUX_EXACT, &which) !=
            RUX_OK) {
            return -1;
        }
        if (which == 0) {
            *forcePtr = true;
        } else {
            idx++;
            break;
        }
    }
    return idx;
}

// The last element of a path, empty for a root; null after a conversion
// error.  The value comes with a reference for the caller.
Rux_Obj *FileBasename(Rux_Interp *interp, Rux_Obj *pathPtr) {
    int objc;
    Held splitPtr(Rux_FSSplitPath(pathPtr, &objc));
    // Only a path of a single element is replaced, so "~/a" keeps its own last element. If "~"
    // stands for /home/me, the translated path is split instead and "me" comes out.
    if (splitPtr.get() != nullptr && objc == 1 && Rux_GetString(pathPtr)[0] == '~') {
        // "~" names the home directory, whose own last element is wanted.
        Rux_Obj *transPtr = Rux_FSGetTranslatedPath(interp, pathPtr);
        if (transPtr == nullptr) {
            return nullptr;
        }
        splitPtr.Reset(Rux_FSSplitPath(transPtr, &objc));
        Rux_DecrRefCount(transPtr);
    }
    Rux_Obj *resultPtr = nullptr;
    if (splitPtr.get() != nullptr && objc > 0) {
        Rux_ListObjIndex(nullptr, splitPtr, objc - 1, &resultPtr);
        // A single element that is not relative is a root, such as "/", and has no last name of
        // its own. It falls through to the empty value below.
        if (objc == 1 && Rux_FSGetPathType(resultPtr) != RUX_PATH_RELATIVE) {
            resultPtr = nullptr;
        }
    }
    if (resultPtr == nullptr) {
        resultPtr = Rux_NewObj();
    }
    // The element belongs to the list, and the list goes away with splitPtr on return. The
    // reference taken here keeps the element alive for the caller.
    Rux_IncrRefCount(resultPtr);
    return resultPtr;
}

// Whether two stat buffers describe one file.  The numbers are compared
// whole: files whose inode numbers agree only in their low bits are
// different files.
inline bool SameFile(const Rux_StatBuf &a, const Rux_StatBuf &b) {
    // An inode number of zero counts as no number at all. Without that check, any two files on a
    // device that reports only zeros would be taken for one.
    return a.st_ino != 0 && b.st_ino != 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Copies or renames one file or directory onto exactly the target name.
int CopyRenameOneFile(Rux_Interp *interp, Rux_Obj *source, Rux_Obj *target, bool copyFlag,
                      bool force) {
    // Both paths are converted before anything is touched, so a malformed target cannot leave a
    // half-done change behind.
    if (Rux_FSConvertToPathType(interp, source) != RUX_OK ||
        Rux_FSConvertToPathType(interp, target) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *doing = copyFlag ? "copying" : "renaming";
    // The path the failure is about, and its error number.
    Held errfile;
    int error = 0;
    // Copies errno before anything else, since releasing the old errfile could change it.
    auto failOn = [&](Rux_Obj *pathPtr) {
        error = errno;
        errfile.Reset(pathPtr);
        return RUX_ERROR;
    };
    auto report = [&]() {
        // A path equal to the source or target is replaced by that very value, so the pointer
        // comparisons below are enough. The text grows with the distance: error copying "a", then
        // error copying "a" to "b", then error copying "a" to "b": "b/c", each followed by the
        // POSIX message.
        if (Rux_FSEqualPaths(errfile, source)) {
            errfile.Reset(source);
        } else if (Rux_FSEqualPaths(errfile, target)) {
            errfile.Reset(target);
        }
        const char *message = PosixMessage(interp, error);
        std::string text = std::string("error ") + doing + " \"" + Rux_GetString(source) + "\"";
        if (errfile.get() != source) {
            text = text + " to \"" + Rux_GetString(target) + "\"";
            if (errfile.get() != target) {
                text = text + ": \"" + Rux_GetString(errfile) + "\"";
            }
        }
        RuxSetResultPieces(interp, {text, ": ", message});
        return RUX_ERROR;
    };

    Rux_StatBuf sourceStatBuf, targetStatBuf;
    // Lstat is used for both paths, so a link is judged as a link. One that points to a directory
    // does not count as a directory here.
    if (Rux_FSLstat(source, &sourceStatBuf) != 0) {
        failOn(source);
        return report();
    }
    bool sourceIsDir = S_ISDIR(sourceStatBuf.st_mode);
    if (Rux_FSLstat(target, &targetStatBuf) != 0) {
        // A target that does not exist is the ordinary case and goes on. Any other failure means
        // its state is unknown, so nothing is attempted.
        if (errno != ENOENT) {
            failOn(target);
            return report();
        }
    } else {
        if (!force) {
            // There was no failing call to set errno, so it is set by hand for failOn to pick up.
            errno = EEXIST;
            failOn(target);
            return report();
        }
        // A file system without inode numbers still names one file twice
        // by one path: replacing it would truncate the source.
        if (SameFile(sourceStatBuf, targetStatBuf) || Rux_FSEqualPaths(source, target)) {
            return RUX_OK;
        }
        bool targetIsDir = S_ISDIR(targetStatBuf.st_mode);
        // Force replaces a file by a file or a directory by a directory, but never one kind by the
        // other. PosixMessage is called only for the error code here; its message gives way to a
        // clearer one.
        if (sourceIsDir != targetIsDir) {
            PosixMessage(interp, EISDIR);
            if (sourceIsDir) {
                RuxSetResultPieces(interp, {"can't overwrite file \"", Rux_GetString(target),
                                            "\" with directory \"", Rux_GetString(source), "\""});
            } else {
                RuxSetResultPieces(interp, {"can't overwrite directory \"", Rux_GetString(target),
                                            "\" with file \"", Rux_GetString(source), "\""});
            }
            return RUX_ERROR;
        }
        // A read-only target may still be replaced when forced.
        int index;
        // This is only an attempt: the null interp keeps it quiet and its outcome is ignored. If
        // the target still cannot be replaced, the rename or copy below reports the actual reason.
        if (RuxFSFileAttrIndex(target, "-permissions", &index) == RUX_OK) {
            Held perm(Rux_NewStringObj("u+w", 3));
            Rux_FSFileAttrsSet(nullptr, index, target, perm);
        }
    }

    if (!copyFlag) {
        if (Rux_FSRenameFile(source, target) == 0) {
            return RUX_OK;
        }
        // EINVAL gets a message of its own, because the general POSIX text would not say what is
        // wrong with the two paths.
        if (errno == EINVAL) {
            PosixMessage(interp, EINVAL);
            RuxSetResultPieces(interp, {"error renaming \"", Rux_GetString(source), "\" to \"",
                                        Rux_GetString(target),
                                        "\": trying to rename a volume or move a directory into "
                                        "itself"});
            return RUX_ERROR;
        }
        if (errno != EXDEV) {
            failOn(target);
            return report();
        }
        // Another file system or device: copy, then remove the source.
    }

    if (sourceIsDir) {
        Rux_Obj *errorPtr = nullptr;
        // The file system is asked first to copy the whole tree. On failure it may name the path
        // inside the tree where it stopped; if it names none, the target is blamed.
        if (Rux_FSCopyDirectory(source, target, &errorPtr) != 0) {
            Held errorPath;
            errorPath.Adopt(errorPtr);
            if (errno != EXDEV) {
                int copyError = errno;
                errfile.Reset(errorPath.get() != nullptr ? errorPath.get() : target);
                error = copyError;
                return report();
            }
            // EXDEV means that the file system cannot do this copy itself, so the script library
            // does. The command is built as a list, which keeps a path with spaces one word. If
            // the script fails, its own message stays as the result.
            Rux_Obj *words[] = {Rux_NewStringObj("::rux::CopyDirectory", -1),
                                Rux_NewStringObj(doing, -1), source, target};
            Held cmdPtr(Rux_NewListObj(4, words));
            int result = Rux_EvalObjEx(interp, cmdPtr, RUX_EVAL_GLOBAL | RUX_EVAL_DIRECT);
            if (result != RUX_OK) {
                return result;
            }
        }
    } else if (Rux_FSCopyFile(source, target) != 0) {
        // The copy through channels is tried only for EXDEV. If it fails too, its message is
        // thrown away in favour of the common form, and errno is carried across the reset because
        // failOn reads it afterwards.
        if (errno != EXDEV || RuxCrossFilesystemCopy(interp, source, target) != RUX_OK) {
            int copyError = errno;
            Rux_ResetResult(interp);
            errno = copyError;
            failOn(target);
            return report();
        }
    }

    // The second half of a rename that had to copy. It is reached only after the whole copy
    // succeeded, so the source is never removed without a copy. If the removal fails, the finished
    // copy stays in place.
    if (!copyFlag) {
        int failed;
        if (sourceIsDir) {
            Rux_Obj *errorPtr = nullptr;
            failed = Rux_FSRemoveDirectory(source, 1, &errorPtr);
            // Dropping the reference may change errno, so the number is saved first and put back
            // for the message below.
            int removeError = errno;
            if (errorPtr != nullptr) {
                Rux_DecrRefCount(errorPtr);
            }
            errno = removeError;
        } else {
            failed = Rux_FSDeleteFile(source);
        }
        if (failed != 0) {
            const char *message = PosixMessage(interp, errno);
            RuxSetResultPieces(interp, {"can't unlink \"", Rux_GetString(source), "\": ", message});
            return RUX_ERROR;
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

int FileCopyRename(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool copyFlag) {
    bool force;
    int consumed = FileForceOption(interp, objc - 1, objv + 1, &force);
    if (consumed < 0) {
        return RUX_ERROR;
    }
    // For "file copy -force a b d", objc is 5, one word is consumed and first is 2. Three names
    // are left: two sources and the target. Fewer than two names is a usage error.
    int first = consumed + 1;
    if (objc - first < 2) {
        return RuxWrongArgs(interp, 1, objv, "?-option value ...? source ?source ...? target");
    }
    Rux_Obj *target = objv[objc - 1];
    if (Rux_FSConvertToPathType(interp, target) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_StatBuf statBuf;
    // Stat follows links, so a link to a directory counts as one and receives the sources inside
    // it. If the target is no directory, exactly one source is allowed, and it takes the target's
    // name as given.
    if (Rux_FSStat(target, &statBuf) != 0 || !S_ISDIR(statBuf.st_mode)) {
        if (objc - first > 2) {
            PosixMessage(interp, ENOTDIR);
            RuxSetResultPieces(interp, {"error ", copyFlag ? "copying" : "renaming", ": target \"",
                                        Rux_GetString(target), "\" is not a directory"});
            return RUX_ERROR;
        }
        return CopyRenameOneFile(interp, objv[first], target, copyFlag, force);
    }
    for (int i = first; i < objc - 1; i++) {
        Rux_Obj *tail = FileBasename(interp, objv[i]);
        if (tail == nullptr) {
            return RUX_ERROR;
        }
        Held tailHeld;
        tailHeld.Adopt(tail);
        Rux_Obj *parts[] = {target, tail};
        // Each source keeps its last element below the target: copying a/b.txt into d makes
        // d/b.txt. The loop ends at objc - 1, because the last word is the target.
        Held newFileName(RuxJoinPath(2, parts));
        if (CopyRenameOneFile(interp, objv[i], newFileName, copyFlag, force) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

// The last element of a path as written: "." and ".." name a directory
// through its own entries.
bool NamesItselfByDots(Rux_Obj *pathPtr) {
    int objc;
    Held splitPtr(Rux_FSSplitPath(pathPtr, &objc));
    if (splitPtr.get() == nullptr || objc == 0) {
        return false;
    }
    Rux_Obj *lastPtr;
    // The element is only borrowed from the list, which splitPtr keeps alive until the comparison
    // is done. A path that cannot be split has answered false before this point.
    Rux_ListObjIndex(nullptr, splitPtr, objc - 1, &lastPtr);
    const char *last = Rux_GetString(lastPtr);
    return strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
}

// One name of file delete.
int DeleteOne(Rux_Interp *interp, Rux_Obj *name, bool force) {
    if (Rux_FSConvertToPathType(interp, name) != RUX_OK) {
        return RUX_ERROR;
    }
    Held errfile(name);
    Rux_StatBuf statBuf;
    int failed = 0;
    if (Rux_FSLstat(name, &statBuf) != 0) {
        // Deleting a name that is already gone counts as success, so a script need not ask for its
        // existence first.
        if (errno == ENOENT) {
            return RUX_OK;
        }
        failed = 1;
    } else if (NamesItselfByDots(name)) {
        // Removing "dir/.." would empty the directory around dir: only what
        // a path names by its own last element is ever removed.
        errno = EINVAL;
        failed = 1;
    } else if (S_ISDIR(statBuf.st_mode)) {
        Rux_Obj *errorPtr = nullptr;
        // Only with force may a directory be removed together with its contents. Without it, a
        // directory that still has entries fails with EEXIST and gets the plain message below.
        failed = Rux_FSRemoveDirectory(name, force ? 1 : 0, &errorPtr);
        int error = errno;
        Held errorPath;
        errorPath.Adopt(errorPtr);
        if (failed != 0) {
            if (!force && error == EEXIST) {
                PosixMessage(interp, EEXIST);
                RuxSetResultPieces(interp, {"error deleting \"", Rux_GetString(name),
                                            "\": directory not empty"});
                return RUX_ERROR;
            }
            // What to blame depends on what came back: no path gives "unknown file", the name
            // itself stays as it was written, and another path inside the tree takes its place.
            // Reset takes a reference of its own, as errorPath ends with this block.
            if (errorPath.get() == nullptr) {
                errfile.Reset(nullptr);
            } else if (!Rux_FSEqualPaths(errorPath, name)) {
                errfile.Reset(errorPath);
            }
        }
        // The calls above may have changed errno, and the message at the end reads it.
        errno = error;
    } else {
        failed = Rux_FSDeleteFile(name);
    }
    if (failed == 0) {
        return RUX_OK;
    }
    const char *message = PosixMessage(interp, errno);
    if (errfile.get() == nullptr) {
        RuxSetResultPieces(interp, {"error deleting unknown file: ", message});
    } else {
        RuxSetResultPieces(interp,
                           {"error deleting \"", Rux_GetString(errfile), "\": ", message});
    }
    return RUX_ERROR;
}

// Makes one directory and every missing one above it.
int MakeDirs(Rux_Interp *interp, Rux_Obj *dirPtr) {
    if (Rux_FSConvertToPathType(interp, dirPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    int pobjc;
    Held split(Rux_FSSplitPath(dirPtr, &pobjc));
    Held errfile;
    int error = 0;
    if (split.get() == nullptr || pobjc == 0) {
        error = ENOENT;
        errfile.Reset(dirPtr);
    }
    // Walks down from the top: a/b/c is tried as a, then a/b, then a/b/c, so that each parent
    // exists before its child is made. Setting errfile ends the loop; directories made by then are
    // kept.
    for (int i = 0; errfile.get() == nullptr && i < pobjc; i++) {
        Held target(Rux_FSJoinPath(split, i + 1));
        Rux_StatBuf statBuf;
        if (Rux_FSStat(target, &statBuf) == 0) {
            // An existing directory, or a link to one, is passed over, so repeating the command is
            // no error. Anything else of that name stands in the way and is reported as EEXIST.
            if (!S_ISDIR(statBuf.st_mode)) {
                error = EEXIST;
                errfile.Reset(target);
            }
        } else if (errno != ENOENT) {
            error = errno;
            errfile.Reset(target);
        } else if (Rux_FSCreateDirectory(target) != 0) {
            // Someone else may have made it meanwhile.
            error = errno;
            // EEXIST is forgiven only if a second stat now finds a directory. Otherwise errfile is
            // set, and error still holds the number from the failed creation.
            if (error != EEXIST || Rux_FSStat(target, &statBuf) != 0 ||
                !S_ISDIR(statBuf.st_mode)) {
                errfile.Reset(target);
            }
        }
    }
    if (errfile.get() == nullptr) {
        return RUX_OK;
    }
    const char *message = PosixMessage(interp, error);
    RuxSetResultPieces(interp, {"can't create directory \"", Rux_GetString(errfile), "\": ", message});
    return RUX_ERROR;
}

// Used when options are given for a path whose file system has no attributes. With no option
// given, the answer is an empty list instead.
int NoAttributes(Rux_Interp *interp, Rux_Obj *option) {
    return RuxRaise(interp,
                    {"bad option \"", Rux_GetString(option),
                     "\", there are no file attributes in this filesystem"},
                    {"RUX", "OPERATION", "FATTR", "NONE"});
}

// Reads the link's contents as the result.
int ReadLink(Rux_Interp *interp, Rux_Obj *name) {
    if (Rux_FSConvertToPathType(interp, name) != RUX_OK) {
        return RUX_ERROR;
    }
    // No target and no action flags ask for the link to be read, not made. The contents come with
    // a reference, dropped once the result is set.
    Rux_Obj *contents = Rux_FSLink(name, nullptr, 0);
    if (contents == nullptr) {
        const char *message = Rux_PosixError(interp);
        RuxSetResultPieces(interp, {"could not read link \"", Rux_GetString(name), "\": ", message});
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, contents);
    Rux_DecrRefCount(contents);
    return RUX_OK;
}

} // namespace

extern "C" {

int RuxFileCopyCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return FileCopyRename(interp, objc, objv, true);
}

int RuxFileRenameCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return FileCopyRename(interp, objc, objv, false);
}

int RuxFileDeleteCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    bool force;
    int consumed = FileForceOption(interp, objc - 1, objv + 1, &force);
    if (consumed < 0) {
        return RUX_ERROR;
    }
    // Starts behind the command word and the switches. With no names left the loop does nothing
    // and the command succeeds.
    for (int i = consumed + 1; i < objc; i++) {
        if (DeleteOne(interp, objv[i], force) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

int RuxFileMakeDirsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // No switches are read here, so a word with a leading dash is taken as a directory name like
    // any other.
    for (int i = 1; i < objc; i++) {
        if (MakeDirs(interp, objv[i]) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

int RuxFileAttrsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        return RuxWrongArgs(interp, 1, objv, "name ?-option value ...?");
    }
    Rux_Obj *filePtr = objv[1];
    if (Rux_FSConvertToPathType(interp, filePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // A null answer without a list may or may not be an error of the system. Clearing errno first
    // shows whether the call below set it, and an old number cannot be mistaken for a new one.
    errno = 0;
    Rux_Obj *listObj = nullptr;
    // The names arrive in one of two ways: as a table returned directly, or as a list through
    // listObj with a null return. Both at once break the contract, hence the panic.
    const char *const *attributeStrings = Rux_FSFileAttrStrings(filePtr, &listObj);
    if (attributeStrings != nullptr && listObj != nullptr) {
        Rux_Panic("must not update objPtrRef's variable and return non-NULL");
    }
    // Names a file system computes live only as long as the list holding
    // them: they are looked up on copies of the option words, so that no
    // word keeps a pointer into them.
    Held listHeld(listObj);
    std::vector<const char *> fromList;
    bool computed = false;
    if (attributeStrings == nullptr) {
        if (listObj == nullptr) {
            if (errno != 0) {
                const char *message = Rux_PosixError(interp);
                RuxSetResultPieces(interp,
                                   {"could not read \"", Rux_GetString(filePtr), "\": ", message});
            }
            return RUX_ERROR;
        }
        int numNames;
        Rux_Obj **names;
        if (Rux_ListObjGetElements(interp, listObj, &numNames, &names) != RUX_OK) {
            return RUX_ERROR;
        }
        for (int i = 0; i < numNames; i++) {
            fromList.push_back(Rux_GetString(names[i]));
        }
        // The null at the end gives the list the same form as a returned table, so the counting
        // and the lookup below work on both.
        fromList.push_back(nullptr);
        attributeStrings = fromList.data();
        computed = true;
    }
    int numAttributes = 0;
    while (attributeStrings[numAttributes] != nullptr) {
        numAttributes++;
    }
    auto lookup = [&](Rux_Obj *option, int *indexPtr) {
        if (!computed) {
            return Rux_GetIndexFromObj(interp, option, attributeStrings, "option", 0, indexPtr);
        }
        Held copy(Rux_DuplicateObj(option));
        return Rux_GetIndexFromObj(interp, copy, attributeStrings, "option", 0, indexPtr);
    };

    if (objc == 2) {
        Held resultPtr(Rux_NewObj());
        int numRead = 0;
        // An attribute that cannot be read is left out and its message cleared, except for the
        // last one. If none could be read, that last message remains and becomes the error of the
        // command.
        for (int index = 0; index < numAttributes; index++) {
            Rux_Obj *objPtr = nullptr;
            if (Rux_FSFileAttrsGet(interp, index, filePtr, &objPtr) != RUX_OK) {
                if (index + 1 < numAttributes) {
                    Rux_ResetResult(interp);
                }
                continue;
            }
            Held value(objPtr);
            Rux_ListObjAppendElement(nullptr, resultPtr,
                                     Rux_NewStringObj(attributeStrings[index], -1));
            Rux_ListObjAppendElement(nullptr, resultPtr, value);
            numRead++;
        }
        if (numAttributes > 0 && numRead == 0) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, resultPtr);
        return RUX_OK;
    }
    if (numAttributes == 0) {
        return NoAttributes(interp, objv[2]);
    }
    if (objc == 3) {
        int index;
        if (lookup(objv[2], &index) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *objPtr = nullptr;
        if (Rux_FSFileAttrsGet(interp, index, filePtr, &objPtr) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_SetObjResult(interp, objPtr);
        return RUX_OK;
    }
    // Pairs are applied one by one, so a failure leaves the earlier ones in force. With "-a 1 -b",
    // the first attribute is set before the missing value of the second is noticed.
    for (int i = 2; i < objc; i += 2) {
        int index;
        if (lookup(objv[i], &index) != RUX_OK) {
            return RUX_ERROR;
        }
        if (i + 1 == objc) {
            return RuxRaise(interp, {"value for \"", Rux_GetString(objv[i]), "\" missing"},
                            {"RUX", "OPERATION", "FATTR", "NOVALUE"});
        }
        if (Rux_FSFileAttrsSet(interp, index, filePtr, objv[i + 1]) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

int RuxFileLinkCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const linkTypes[] = {"-symbolic", "-hard", nullptr};
    if (objc < 2 || objc > 4) {
        return RuxWrongArgs(interp, 1, objv, "?-linktype? linkname ?target?");
    }
    if (objc == 2) {
        return ReadLink(interp, objv[1]);
    }
    // Without a switch both kinds are offered and the choice is left to the file system. With four
    // words the switch narrows it to one kind and the names start one word later.
    int linkAction = RUX_CREATE_SYMBOLIC_LINK | RUX_CREATE_HARD_LINK;
    int index = 1;
    if (objc == 4) {
        int type;
        if (Rux_GetIndexFromObj(interp, objv[1], linkTypes, "switch", 0, &type) != RUX_OK) {
            return RUX_ERROR;
        }
        linkAction = type == 0 ? RUX_CREATE_SYMBOLIC_LINK : RUX_CREATE_HARD_LINK;
        index = 2;
    }
    Rux_Obj *linkPtr = objv[index];
    Rux_Obj *targetPtr = objv[index + 1];
    if (Rux_FSConvertToPathType(interp, linkPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *contents = Rux_FSLink(linkPtr, targetPtr, linkAction);
    // No reference is dropped after creating a link, whereas ReadLink owns the contents it gets
    // and has to drop them.
    if (contents != nullptr) {
        Rux_SetObjResult(interp, contents);
        return RUX_OK;
    }
    // Saved at once, because the calls that work out the message may change errno.
    int error = errno;
    const char *link = Rux_GetString(linkPtr);
    if (error == EEXIST) {
        PosixMessage(interp, error);
        RuxSetResultPieces(interp,
                           {"could not create new link \"", link, "\": that path already exists"});
    } else if (error == ENOENT) {
        // ENOENT can mean the directory that should hold the link or the target it should point
        // to. Looking for the directory tells the two apart: if it exists, the target is the
        // missing one.
        Held dirPtr;
        dirPtr.Adopt(RuxPathPart(interp, linkPtr, RUX_PATH_DIRNAME));
        bool dirExists = dirPtr.get() != nullptr && Rux_FSAccess(dirPtr, F_OK) == 0;
        PosixMessage(interp, ENOENT);
        if (!dirExists) {
            RuxSetResultPieces(interp,
                               {"could not create new link \"", link, "\": no such file or directory"});
        } else {
            RuxSetResultPieces(interp, {"could not create new link \"", link, "\": target \"",
                                        Rux_GetString(targetPtr), "\" doesn't exist"});
        }
    } else {
        const char *message = PosixMessage(interp, error);
        RuxSetResultPieces(interp, {"could not create new link \"", link, "\" pointing to \"",
                                    Rux_GetString(targetPtr), "\": ", message});
    }
    return RUX_ERROR;
}

int RuxFileReadLinkCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    return ReadLink(interp, objv[1]);
}

int RuxFileTemporaryCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 3) {
        return RuxWrongArgs(interp, 1, objv, "?nameVar? ?template?");
    }
    Rux_Obj *nameVarObj = objc > 1 ? objv[1] : nullptr;
    Rux_Obj *templateObj = objc > 2 ? objv[2] : nullptr;
    Held tempDirObj, tempBaseObj, tempExtObj;
    if (templateObj != nullptr) {
        int length;
        const char *templ = Rux_GetStringFromObj(templateObj, &length);
        std::string_view text(templ, static_cast<size_t>(length));
        bool windows = ruxPlatform == RUX_PLATFORM_WINDOWS;
        auto isSeparator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
        // Sorts out what the template gives: "dir/" only a directory, "dir/name.txt" a directory,
        // a base and an extension, and "name.txt" no directory. A backslash separates only on
        // Windows.
        bool dirOnly = !text.empty() && isSeparator(text.back());
        if (text.find('/') != std::string_view::npos ||
            (windows && text.find('\\') != std::string_view::npos)) {
            Rux_Obj *dirPtr;
            if (dirOnly) {
                // "dir/" names the directory itself, not the one above it.
                size_t end = text.size();
                // Strips all trailing separators but never the first character: "tmp//" shrinks
                // from 5 characters to 3, giving "tmp", and "/" stays as it is.
                while (end > 1 && isSeparator(text[end - 1])) {
                    end--;
                }
                dirPtr = Rux_NewStringObj(templ, static_cast<int>(end));
                Rux_IncrRefCount(dirPtr);
            } else {
                dirPtr = RuxPathPart(interp, templateObj, RUX_PATH_DIRNAME);
                if (dirPtr == nullptr) {
                    return RUX_ERROR;
                }
            }
            tempDirObj.Adopt(dirPtr);
            // Temporary files are made only in the native file system.
            if (Rux_FSGetFileSystemForPath(dirPtr) != &ruxNativeFilesystem) {
                tempDirObj.Reset(nullptr);
            }
        }
        if (!text.empty() && !dirOnly) {
            Held tailPtr;
            tailPtr.Adopt(RuxPathPart(interp, templateObj, RUX_PATH_TAIL));
            if (tailPtr.get() == nullptr) {
                return RUX_ERROR;
            }
            tempBaseObj.Adopt(RuxPathPart(interp, tailPtr, RUX_PATH_ROOT));
            tempExtObj.Adopt(RuxPathPart(interp, tailPtr, RUX_PATH_EXTENSION));
        }
        // An empty part is turned into null, so that RuxpOpenTemporaryFile sees it just like a
        // part the template never gave.
        for (Held *part : {&tempDirObj, &tempBaseObj, &tempExtObj}) {
            if (part->get() != nullptr && Rux_GetCharLength(*part) == 0) {
                part->Reset(nullptr);
            }
        }
    }
    // A value to receive the file's name is made only if a variable is to get it; otherwise null
    // is passed.
    Held nameObj(nameVarObj != nullptr ? Rux_NewObj() : nullptr);
    Rux_Channel chan = RuxpOpenTemporaryFile(tempDirObj, tempBaseObj, tempExtObj, nameObj);
    if (chan == nullptr) {
        const char *message = Rux_PosixError(interp);
        RuxSetResultPieces(interp, {"can't create temporary file: ", message});
        return RUX_ERROR;
    }
    // Registering comes before the variable is set, so the failure path below can give the channel
    // up by unregistering it.
    Rux_RegisterChannel(interp, chan);
    if (nameVarObj != nullptr &&
        Rux_ObjSetVar2(interp, nameVarObj, nullptr, nameObj, RUX_LEAVE_ERR_MSG) == nullptr) {
        // Nobody could ever find the file again: take it away with its
        // channel.
        Rux_Obj *errorResult = Rux_GetObjResult(interp);
        // Unregistering and deleting may replace the result, so the message about the variable is
        // held across both and then put back.
        Rux_IncrRefCount(errorResult);
        Rux_UnregisterChannel(interp, chan);
        Rux_FSDeleteFile(nameObj);
        Rux_SetObjResult(interp, errorResult);
        Rux_DecrRefCount(errorResult);
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetChannelName(chan), -1));
    return RUX_OK;
}

} // extern "C"
