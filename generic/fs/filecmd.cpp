// filecmd.cpp - the file ensemble with its queries and path subcommands,
// cd and pwd, and cutting file down for safe interpreters.  The
// subcommands that change files are in filemodify.cpp.
//
// Every subcommand works on path values through the virtual file system, so
// a path met again (a loop over a directory's files) keeps its translation,
// owner and native form.  In a safe interpreter the subcommands that reach
// the file system are replaced by commands that refuse, and the real ones
// stay reachable by the master under hidden names.
#include "fs/fsInt.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <string>

namespace {

// Sets the result and gives RUX_OK, so that a subcommand can end in one return statement. It drops
// no reference to the value; PathPart, which holds one of its own, does the steps itself.
inline int SetResult(Rux_Interp *interp, Rux_Obj *objPtr) {
    Rux_SetObjResult(interp, objPtr);
    return RUX_OK;
}

// Stats the path with the given operation; 1 with the error when it fails.
int GetStatBuf(Rux_Interp *interp, Rux_Obj *pathPtr, int (*statProc)(Rux_Obj *, Rux_StatBuf *),
               Rux_StatBuf *statPtr) {
    // The conversion comes first, so statProc is only ever given a converted path. Both kinds of
    // failure return 1, and the buffer may be read only after a 0, so every caller has to test the
    // return value first.
    if (Rux_FSConvertToPathType(interp, pathPtr) != RUX_OK) {
        return 1;
    }
    if (statProc(pathPtr, statPtr) == -1) {
        // A null interp asks for silence. StatTest passes one, because a missing file is an answer
        // there and not an error.
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"could not read \"", Rux_GetString(pathPtr), "\": ", message});
        }
        return 1;
    }
    return 0;
}

const char *GetTypeFromMode(unsigned mode) {
    // The mask drops the permission bits and leaves the kind of file. A mode of octal 100644
    // becomes 100000, which is S_IFREG, so the answer is "file". The answer "link" needs a buffer
    // filled by lstat, since a plain stat describes what the link points to.
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return "fifo";
    case S_IFCHR:
        return "characterSpecial";
    case S_IFDIR:
        return "directory";
    case S_IFBLK:
        return "blockSpecial";
    case S_IFREG:
        return "file";
    case S_IFLNK:
        return "link";
    case S_IFSOCK:
        return "socket";
    default:
        return "unknown";
    }
}

// Writes each field as an element of the array varName. The first write that fails turns the
// result to 1 and leaves its message in interp; elements written before it stay set.
int StoreStatData(Rux_Interp *interp, Rux_Obj *varName, const Rux_StatBuf *statPtr) {
    // Device and inode numbers go out whole: two files must never look alike
    // because their numbers agree in the low 32 bits.
    struct Field {
        const char *key;
        Rux_Obj *value;
    };
    // All thirteen values are made before the first one is stored, so the loop below has to pass
    // over each of them, even after a failure.
    const Field fields[] = {
        {"dev", Rux_NewWideIntObj(static_cast<Rux_WideInt>(statPtr->st_dev))},
        {"ino", Rux_NewWideIntObj(static_cast<Rux_WideInt>(statPtr->st_ino))},
        {"nlink", Rux_NewLongObj(static_cast<long>(statPtr->st_nlink))},
        {"uid", Rux_NewLongObj(static_cast<long>(statPtr->st_uid))},
        {"gid", Rux_NewLongObj(static_cast<long>(statPtr->st_gid))},
        {"size", Rux_NewWideIntObj(static_cast<Rux_WideInt>(statPtr->st_size))},
        {"blocks", Rux_NewWideIntObj(static_cast<Rux_WideInt>(statPtr->st_blocks))},
        {"blksize", Rux_NewLongObj(static_cast<long>(statPtr->st_blksize))},
        {"atime", Rux_NewLongObj(static_cast<long>(statPtr->st_atime))},
        {"mtime", Rux_NewLongObj(static_cast<long>(statPtr->st_mtime))},
        {"ctime", Rux_NewLongObj(static_cast<long>(statPtr->st_ctime))},
        {"mode", Rux_NewIntObj(static_cast<int>(statPtr->st_mode & 0xffff))},
        {"type", Rux_NewStringObj(GetTypeFromMode(statPtr->st_mode), -1)},
    };
    int result = 0;
    for (const Field &field : fields) {
        // Taking and dropping a reference frees a value that the variable did not keep. If storing
        // nlink fails, dev and ino are already in the array, and the ten values after nlink are
        // only taken and dropped here; leaving the loop early would leak them.
        Rux_IncrRefCount(field.value);
        if (result == 0) {
            Rux_Obj *key = Rux_NewStringObj(field.key, -1);
            Rux_IncrRefCount(key);
            if (Rux_ObjSetVar2(interp, varName, key, field.value, RUX_LEAVE_ERR_MSG) == nullptr) {
                result = 1;
            }
            Rux_DecrRefCount(key);
        }
        Rux_DecrRefCount(field.value);
    }
    return result;
}

// Returns RUX_OK with a boolean whatever happens: a path that does not convert, does not exist or
// does not grant the mode gives false. The conversion gets a null interp so that it leaves no
// message behind.
int CheckAccess(Rux_Interp *interp, Rux_Obj *pathPtr, int mode) {
    bool ok = Rux_FSConvertToPathType(nullptr, pathPtr) == RUX_OK &&
              Rux_FSAccess(pathPtr, mode) == 0;
    return SetResult(interp, Rux_NewBooleanObj(ok));
}

// file atime and file mtime: read, or set and read again.
int FileTime(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool access) {
    if (objc < 2 || objc > 3) {
        return RuxWrongArgs(interp, 1, objv, "name ?time?");
    }
    // The file is looked at before the new time is parsed, so a missing file is reported even when
    // the time is malformed as well. The same buffer later supplies the time that is to stay
    // unchanged.
    Rux_StatBuf buf;
    if (GetStatBuf(interp, objv[1], Rux_FSStat, &buf) != 0) {
        return RUX_ERROR;
    }
    if (objc == 3) {
        long newTime;
        if (Rux_GetLongFromObj(interp, objv[2], &newTime) != RUX_OK) {
            return RUX_ERROR;
        }
        // The structure carries both times and both are written, so the one not asked for is
        // filled in from the stat above. With an access time of 100 and a modification time of
        // 200, "file mtime f 300" writes 100 and 300.
        struct utimbuf tval;
        tval.actime = access ? newTime : buf.st_atime;
        tval.modtime = access ? buf.st_mtime : newTime;
        if (Rux_FSUtime(objv[1], &tval) != 0) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {access ? "could not set access time for file \""
                                               : "could not set modification time for file \"",
                                        Rux_GetString(objv[1]), "\": ", message});
            return RUX_ERROR;
        }
        // The times are read back instead of returning newTime, because a file system may store
        // them more coarsely. The result is the time it really kept.
        if (GetStatBuf(interp, objv[1], Rux_FSStat, &buf) != 0) {
            return RUX_ERROR;
        }
    }
    return SetResult(interp, Rux_NewWideIntObj(access ? buf.st_atime : buf.st_mtime));
}

int FileAttrAccessTimeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return FileTime(interp, objc, objv, true);
}

int FileAttrModifyTimeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return FileTime(interp, objc, objv, false);
}

// Serves stat and lstat, which differ only in statProc, that is in whether a link is followed or
// described itself. The variable is not touched unless the stat succeeded.
int FileStat(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
             int (*statProc)(Rux_Obj *, Rux_StatBuf *)) {
    if (objc != 3) {
        return RuxWrongArgs(interp, 1, objv, "name varName");
    }
    Rux_StatBuf buf;
    if (GetStatBuf(interp, objv[1], statProc, &buf) != 0) {
        return RUX_ERROR;
    }
    return StoreStatData(interp, objv[2], &buf) == 0 ? RUX_OK : RUX_ERROR;
}

int FileAttrStatCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return FileStat(interp, objc, objv, Rux_FSStat);
}

int FileAttrLinkStatCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return FileStat(interp, objc, objv, Rux_FSLstat);
}

int FileAttrTypeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    Rux_StatBuf buf;
    // Lstat looks at the link itself, so this subcommand can answer "link" for a path where
    // isdirectory and isfile, which use Rux_FSStat, answer for the link's target.
    if (GetStatBuf(interp, objv[1], Rux_FSLstat, &buf) != 0) {
        return RUX_ERROR;
    }
    return SetResult(interp, Rux_NewStringObj(GetTypeFromMode(buf.st_mode), -1));
}

int FileAttrSizeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    Rux_StatBuf buf;
    if (GetStatBuf(interp, objv[1], Rux_FSStat, &buf) != 0) {
        return RUX_ERROR;
    }
    // The size goes out as a wide integer, so a file of 3000000000 bytes is reported correctly
    // even where a long has 32 bits.
    return SetResult(interp, Rux_NewWideIntObj(static_cast<Rux_WideInt>(buf.st_size)));
}

// isdirectory, isfile, owned: a path that cannot be read is simply not one.
template <typename Test>
int StatTest(Rux_Interp *interp, int objc, Rux_Obj *const objv[], Test test) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    Rux_StatBuf buf;
    // The order of the two conditions matters: the test may run only after a successful stat,
    // since buf holds nothing before that.
    bool value = GetStatBuf(nullptr, objv[1], Rux_FSStat, &buf) == 0 && test(buf);
    return SetResult(interp, Rux_NewBooleanObj(value));
}

int FileAttrIsDirectoryCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return StatTest(interp, objc, objv, [](const Rux_StatBuf &buf) { return S_ISDIR(buf.st_mode); });
}

int FileAttrIsFileCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return StatTest(interp, objc, objv, [](const Rux_StatBuf &buf) { return S_ISREG(buf.st_mode); });
}

int FileAttrIsOwnedCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The comparison is with the effective user, the one the process acts as, which can differ
    // from the user who started it.
    return StatTest(interp, objc, objv,
                    [](const Rux_StatBuf &buf) { return buf.st_uid == geteuid(); });
}

// Carries the four queries exists, readable, writable and executable, which differ only in the
// mode they hand to CheckAccess. With F_OK only the existence of the path is asked for.
int AccessTest(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int mode) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    return CheckAccess(interp, objv[1], mode);
}

int FileAttrIsExistingCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return AccessTest(interp, objc, objv, F_OK);
}

int FileAttrIsReadableCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return AccessTest(interp, objc, objv, R_OK);
}

int FileAttrIsWritableCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return AccessTest(interp, objc, objv, W_OK);
}

int FileAttrIsExecutableCmd(Rux_ClientData, Rux_Interp *interp, int objc,
                            Rux_Obj *const objv[]) {
    return AccessTest(interp, objc, objv, X_OK);
}

int PathPart(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int portion) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    // The part comes with a reference for this function. It is dropped only after the interpreter
    // has taken the result, as dropping it earlier could free the value. On null no message is
    // added here.
    Rux_Obj *partPtr = RuxPathPart(interp, objv[1], portion);
    if (partPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, partPtr);
    Rux_DecrRefCount(partPtr);
    return RUX_OK;
}

int PathDirNameCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return PathPart(interp, objc, objv, RUX_PATH_DIRNAME);
}

int PathTailCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return PathPart(interp, objc, objv, RUX_PATH_TAIL);
}

int PathExtensionCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return PathPart(interp, objc, objv, RUX_PATH_EXTENSION);
}

int PathRootNameCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return PathPart(interp, objc, objv, RUX_PATH_ROOT);
}

int PathJoinCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        return RuxWrongArgs(interp, 1, objv, "name ?name ...?");
    }
    // The command word is skipped: "file join a b" arrives with objc 3 and joins the two values
    // from objv[1] on.
    return SetResult(interp, RuxJoinPath(objc - 1, objv + 1));
}

int PathSplitCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    Rux_Obj *res = Rux_FSSplitPath(objv[1], nullptr);
    if (res == nullptr) {
        const char *name = Rux_GetString(objv[1]);
        return RuxRaise(interp, {"could not read \"", name, "\": no such file or directory"},
                        {"RUX", "OPERATION", "PATHSPLIT", "NONESUCH"});
    }
    return SetResult(interp, res);
}

int PathNormalizeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    Rux_Obj *fileName = Rux_FSGetNormalizedPath(interp, objv[1]);
    if (fileName == nullptr) {
        return RUX_ERROR;
    }
    // No reference is dropped here, unlike in PathPart: the normalized path is treated as
    // borrowed, and a drop would take away a reference this function does not own.
    return SetResult(interp, fileName);
}

int PathNativeNameCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    Rux_DString ds;
    if (Rux_TranslateFileName(interp, Rux_GetString(objv[1]), &ds) == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, RuxDStringToObj(&ds));
    Rux_DStringFree(&ds);
    return RUX_OK;
}

int PathTypeCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    const char *name;
    switch (Rux_FSGetPathType(objv[1])) {
    case RUX_PATH_ABSOLUTE:
        name = "absolute";
        break;
    case RUX_PATH_RELATIVE:
        name = "relative";
        break;
    // Whatever is neither absolute nor relative ends here, so a path type added later would be
    // called volumerelative until it gets a case of its own.
    default:
        name = "volumerelative";
        break;
    }
    return SetResult(interp, Rux_NewStringObj(name, -1));
}

// The error for separator and system when no file system answers for the path. The path itself
// goes into the error code, not into the message.
int UnrecognisedPath(Rux_Interp *interp, Rux_Obj *pathPtr) {
    return RuxRaise(interp, {"unrecognised path"},
                    {"RUX", "LOOKUP", "FILESYSTEM", Rux_GetString(pathPtr)});
}

int FilesystemSeparatorCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        return RuxWrongArgs(interp, 1, objv, "?name?");
    }
    // Without a name the platform alone decides. With one, the file system that owns the path is
    // asked, and its separator may be a different one.
    if (objc == 1) {
        return SetResult(interp, Rux_NewStringObj(
                                     ruxPlatform == RUX_PLATFORM_WINDOWS ? "\\" : "/", 1));
    }
    Rux_Obj *separatorObj = Rux_FSPathSeparator(objv[1]);
    if (separatorObj == nullptr) {
        return UnrecognisedPath(interp, objv[1]);
    }
    return SetResult(interp, separatorObj);
}

int PathFilesystemCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        return RuxWrongArgs(interp, 1, objv, "name");
    }
    Rux_Obj *fsInfo = Rux_FSFileSystemInfo(objv[1]);
    if (fsInfo == nullptr) {
        return UnrecognisedPath(interp, objv[1]);
    }
    return SetResult(interp, fsInfo);
}

int FilesystemVolumesCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        return RuxWrongArgs(interp, 1, objv, nullptr);
    }
    return SetResult(interp, Rux_FSListVolumes());
}

int BadFileSubcommand(Rux_ClientData clientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    // The client data is the subcommand's name, put there by RuxMakeFileCommandSafe. It points
    // into the constant table below, so it must be neither changed nor freed, and the command is
    // made without a delete procedure.
    const char *name = static_cast<const char *>(clientData);
    return RuxRaise(interp, {"not allowed to invoke subcommand ", name, " of file"},
                    {"RUX", "SAFE", "SUBCOMMAND"});
}

// One row of the table that both RuxInitFileCmd and RuxMakeFileCommandSafe read. A new subcommand
// therefore gets its implementation and its unsafe mark in one place and cannot be known to only
// one of them.
struct FileSubcommand {
    const char *name;
    Rux_ObjCmdProc *proc;
    bool unsafe;
};

// In order; the unsafe mark says what a safe interpreter loses.
constexpr FileSubcommand fileSubcommands[] = {
    {"atime", FileAttrAccessTimeCmd, true},
    {"attributes", RuxFileAttrsCmd, true},
    {"channels", RuxChannelNamesCmd, false},
    {"copy", RuxFileCopyCmd, true},
    {"delete", RuxFileDeleteCmd, true},
    {"dirname", PathDirNameCmd, true},
    {"executable", FileAttrIsExecutableCmd, true},
    {"exists", FileAttrIsExistingCmd, true},
    {"extension", PathExtensionCmd, true},
    {"isdirectory", FileAttrIsDirectoryCmd, true},
    {"isfile", FileAttrIsFileCmd, true},
    {"join", PathJoinCmd, false},
    {"link", RuxFileLinkCmd, true},
    {"lstat", FileAttrLinkStatCmd, true},
    {"mtime", FileAttrModifyTimeCmd, true},
    {"mkdir", RuxFileMakeDirsCmd, true},
    {"nativename", PathNativeNameCmd, true},
    {"normalize", PathNormalizeCmd, true},
    {"owned", FileAttrIsOwnedCmd, true},
    {"pathtype", PathTypeCmd, false},
    {"readable", FileAttrIsReadableCmd, true},
    {"readlink", RuxFileReadLinkCmd, true},
    {"rename", RuxFileRenameCmd, true},
    {"rootname", PathRootNameCmd, true},
    {"separator", FilesystemSeparatorCmd, false},
    {"size", FileAttrSizeCmd, true},
    {"split", PathSplitCmd, false},
    {"stat", FileAttrStatCmd, true},
    {"system", PathFilesystemCmd, false},
    {"tail", PathTailCmd, true},
    {"tempfile", RuxFileTemporaryCmd, true},
    {"type", FileAttrTypeCmd, true},
    {"volumes", FilesystemVolumesCmd, true},
    {"writable", FileAttrIsWritableCmd, true},
};
constexpr int kFileSubcommands = sizeof(fileSubcommands) / sizeof(fileSubcommands[0]);
// Adding or removing a row stops the build until this number is changed as well.
static_assert(kFileSubcommands == 34);

} // namespace

extern "C" {

Rux_Command *RuxInitFileCmd(Rux_Interp *interp) {
    // Built at compile time and static, so the pointer handed to RuxMakeEnsemble outlives this
    // call. The array has 35 rows for 34 subcommands: the last stays empty and marks the end, as
    // only a pointer and no length is passed.
    static constexpr auto map = [] {
        std::array<EnsembleMapEntry, kFileSubcommands + 1> rows{};
        for (int i = 0; i < kFileSubcommands; i++) {
            const FileSubcommand &row = fileSubcommands[i];
            rows[static_cast<size_t>(i)] =
                EnsembleMapEntry{row.name, row.proc, nullptr, nullptr, nullptr, 0};
        }
        return rows;
    }();
    return RuxMakeEnsemble(interp, "file", map.data());
}

// Has to run after RuxInitFileCmd, because the commands it renames must exist by then: a rename
// that fails ends in a panic.
int RuxMakeFileCommandSafe(Rux_Interp *interp) {
    for (const FileSubcommand &row : fileSubcommands) {
        if (!row.unsafe) {
            continue;
        }
        std::string oldName = std::string("::rux::file::") + row.name;
        std::string hiddenName = std::string("rux:file:") + row.name;
        // The real command moves in two steps: ::rux::file::atime becomes ___tmp, which is then
        // hidden as rux:file:atime. Hiding has to follow at once, because the next row uses the
        // same temporary name. A failure panics, since going on would leave the subcommand within
        // the interpreter's reach.
        if (RuxRenameCommand(interp, oldName.c_str(), "___tmp") != RUX_OK ||
            Rux_HideCommand(interp, "___tmp", hiddenName.c_str()) != RUX_OK) {
            Rux_Panic("problem making 'file %s' safe: %s", row.name, Rux_GetStringResult(interp));
        }
        // The refusing command goes in under the old name once the real one has left it, so a call
        // by that name gets a clear error.
        Rux_CreateObjCommand(interp, oldName.c_str(), BadFileSubcommand,
                             const_cast<char *>(row.name), nullptr);
    }
    // The ensemble goes last, hidden under its own name.
    if (Rux_HideCommand(interp, "file", "file") != RUX_OK) {
        Rux_Panic("problem making 'file' safe: %s", Rux_GetStringResult(interp));
    }
    return 0;
}

int Rux_CdObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 2) {
        return RuxWrongArgs(interp, 1, objv, "?dirName?");
    }
    // A "~" made here has no reference yet, while objv[1] belongs to the caller. Taking one in
    // either case lets the single drop at the end fit both, on success and on failure.
    Rux_Obj *dir = objc == 2 ? objv[1] : Rux_NewStringObj("~", 1);
    Rux_IncrRefCount(dir);
    int result = RUX_OK;
    if (Rux_FSConvertToPathType(interp, dir) != RUX_OK) {
        result = RUX_ERROR;
    } else if (Rux_FSChdir(dir) != 0) {
        const char *message = Rux_PosixError(interp);
        RuxSetResultPieces(interp, {"couldn't change working directory to \"", Rux_GetString(dir),
                                    "\": ", message});
        result = RUX_ERROR;
    }
    Rux_DecrRefCount(dir);
    return result;
}

int Rux_PwdObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        return RuxWrongArgs(interp, 1, objv, nullptr);
    }
    // The directory comes with a reference for this function, dropped once the result is set.
    Rux_Obj *retVal = Rux_FSGetCwd(interp);
    if (retVal == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, retVal);
    Rux_DecrRefCount(retVal);
    return RUX_OK;
}

} // extern "C"
