// fsInt.h - what the files of the virtual file system share: the record of
// a path value, the registry's and the path values' calls, the file-name
// syntax, and the native file system that unix/ implements.
//
// No other folder reads it but the platform's half of this one: unix/ builds
// the native file system from the calls and records here.  The tests may
// include it to reach what they check.
#ifndef RUX_FS_FSINT_H
#define RUX_FS_FSINT_H

#include "ruxInt.h"

// The path value type, and the native file system unix/ fills in.
RUX_INT_EXTERN const Rux_ObjType ruxFsPathType;
RUX_INT_EXTERN const Rux_Filesystem ruxNativeFilesystem;

// The cached parts of a path value.  A field pointing back at the value
// itself holds no reference; every other value field holds one.
struct FsPath {
    Rux_Obj *translatedPathPtr; // "~" expanded and joined; may be the value
    Rux_Obj *normPathPtr;       // normalized form, or an appended path's tail
    Rux_Obj *cwdPtr;            // appended: the base; relative: the cwd used
    int flags;
    Rux_ClientData nativePathPtr; // the owner's representation, or null
    int filesystemEpoch;          // 0: none recorded
    const Rux_Filesystem *fsPtr;  // the owner, or null
};

#define RUXPATH_APPENDED 1
#define RUXPATH_NEEDNORM 4

inline FsPath *PathRecord(Rux_Obj *pathPtr) {
    return static_cast<FsPath *>(pathPtr->internalRep.twoPtrValue.ptr1);
}

// Writes the Windows root of path at offset of the string and returns where
// the rest of the path begins; the type goes through typePtr.
RUX_INT_EXTERN const char *ExtractWinRoot(const char *path, Rux_DString *resultPtr,
                                          int offset, int *typePtr);

// The open flags of a mode string, and whether it asks to start at the end.
RUX_INT_EXTERN int RuxGetOpenMode(Rux_Interp *interp, const char *modeString,
                                  int *seekFlagPtr);

// ------------------------------------------------ registry and dispatch

RUX_INT_EXTERN int RuxFSEpoch(void);
RUX_INT_EXTERN int RuxFSEpochOk(int epoch);
RUX_INT_EXTERN int RuxFSCwdIsNative(void);
RUX_INT_EXTERN int RuxFSCwdPointerEquals(Rux_Obj **pathPtrPtr);
RUX_INT_EXTERN int RuxFSNormalizeToUniquePath(Rux_Interp *interp,
                                              Rux_Obj *pathPtr,
                                              int startAt);
RUX_INT_EXTERN int RuxGetPathType(Rux_Obj *pathPtr,
                                  const Rux_Filesystem **filesystemPtrPtr,
                                  int *driveNameLengthPtr,
                                  Rux_Obj **driveNameRef);
RUX_INT_EXTERN int RuxFSNonnativePathType(const char *pathPtr, int pathLen,
                                          const Rux_Filesystem **fsPtrPtr,
                                          int *driveNameLengthPtr,
                                          Rux_Obj **driveNameRef);
RUX_INT_EXTERN int RuxFSFileAttrIndex(Rux_Obj *pathPtr,
                                      const char *attributeName,
                                      int *indexPtr);
RUX_INT_EXTERN int RuxCrossFilesystemCopy(Rux_Interp *interp,
                                          Rux_Obj *source, Rux_Obj *target);

/* A library loaded from a copy outside its own file system: the copy's
 * handle, an extra step before the copy goes, and the copy itself - as a
 * path of another file system (divertedFile, divertedFilesystem) or as a
 * native path (divertedFileNativeRep).  The copy lies alone in a private
 * directory, which goes with it. */
struct FsDivertLoad {
    Rux_LoadHandle loadHandle;
    Rux_FSUnloadFileProc *unloadProcPtr;
    Rux_Obj *divertedFile;
    const Rux_Filesystem *divertedFilesystem;
    char *divertedFileNativeRep;
};
RUX_INT_EXTERN void RuxFSUnloadTempFile(FsDivertLoad *divertPtr);
RUX_INT_EXTERN void RuxpUnloadFile(Rux_LoadHandle loadHandle);

/* Path values. */
RUX_INT_EXTERN int RuxFSEnsureEpochOk(Rux_Obj *pathPtr,
                                      const Rux_Filesystem **fsPtrPtr);
RUX_INT_EXTERN void RuxFSSetPathDetails(Rux_Obj *pathPtr,
                                        const Rux_Filesystem *fsPtr,
                                        Rux_ClientData clientData);
RUX_INT_EXTERN Rux_Obj *RuxFSNormalizeAbsolutePath(Rux_Interp *interp,
                                                   Rux_Obj *pathPtr);
RUX_INT_EXTERN int RuxFSGetPathType(Rux_Obj *pathPtr,
                                    const Rux_Filesystem **filesystemPtrPtr,
                                    int *driveNameLengthPtr);
RUX_INT_EXTERN Rux_Obj *RuxPathPart(Rux_Interp *interp, Rux_Obj *pathPtr,
                                    int portion);
RUX_INT_EXTERN Rux_Obj *RuxJoinPath(int objc, Rux_Obj *const objv[]);
RUX_INT_EXTERN Rux_Obj *RuxNewFSPathObj(Rux_Obj *dirPtr, const char *addStrRep,
                                        int len);
RUX_INT_EXTERN Rux_Obj *RuxFSMakePathRelative(Rux_Interp *interp,
                                              Rux_Obj *pathPtr,
                                              Rux_Obj *cwdPtr);
/* Portions of RuxPathPart. */
#define RUX_PATH_DIRNAME 0
#define RUX_PATH_TAIL 1
#define RUX_PATH_EXTENSION 2
#define RUX_PATH_ROOT 3

/* Whether path is outer or lies below it.  Whole elements are compared:
 * /srv/ab is not below /srv/a. */
inline bool RuxPathIsWithin(std::string_view outer, std::string_view path) {
    return !outer.empty() && path.substr(0, outer.size()) == outer &&
           (path.size() == outer.size() || path[outer.size()] == '/' || outer.back() == '/');
}

/* File-name syntax. */
#define RUX_PLATFORM_UNIX 0
#define RUX_PLATFORM_WINDOWS 2
RUX_INT_EXTERN int RuxpGetNativePathType(Rux_Obj *pathPtr,
                                         int *driveNameLengthPtr,
                                         Rux_Obj **driveNameRef);
RUX_INT_EXTERN Rux_Obj *RuxpNativeSplitPath(Rux_Obj *pathPtr, int *lenPtr);
RUX_INT_EXTERN void RuxpNativeJoinPath(Rux_Obj *prefix, const char *joining);
RUX_INT_EXTERN const char *RuxGetExtension(const char *name);
RUX_INT_EXTERN const char *DoTildeSubst(Rux_Interp *interp, const char *user,
                                        Rux_DString *resultPtr);

/* Globs one pattern (cut while it is read, restored before the return),
 * appending its matches to the list that is the interpreter's result. */
RUX_INT_EXTERN int RuxGlob(Rux_Interp *interp, char *pattern, Rux_Obj *pathPrefix,
                           int globFlags, Rux_GlobTypeData *types);

/* The file subcommands that change the file system. */
RUX_INT_EXTERN Rux_ObjCmdProc RuxFileAttrsCmd, RuxFileCopyCmd, RuxFileDeleteCmd,
    RuxFileLinkCmd, RuxFileMakeDirsCmd, RuxFileReadLinkCmd, RuxFileRenameCmd,
    RuxFileTemporaryCmd;

// ------------------------------------------- the native file system (unix/)

RUX_INT_EXTERN const char *RuxpGetUserHome(const char *name,
                                           Rux_DString *bufferPtr);
RUX_INT_EXTERN const char *RuxpGetCwd(Rux_Interp *interp,
                                      Rux_DString *bufferPtr);
RUX_INT_EXTERN const char *RuxpReadlink(const char *path,
                                        Rux_DString *linkPtr);
RUX_INT_EXTERN struct passwd *RuxpGetPwNam(const char *name);
RUX_INT_EXTERN struct passwd *RuxpGetPwUid(uid_t uid);
RUX_INT_EXTERN struct group *RuxpGetGrNam(const char *name);
RUX_INT_EXTERN struct group *RuxpGetGrGid(gid_t gid);
RUX_INT_EXTERN struct hostent *RuxpGetHostByName(const char *name);
RUX_INT_EXTERN struct hostent *RuxpGetHostByAddr(const char *addr, int length,
                                                 int type);
RUX_INT_EXTERN Rux_Channel RuxpOpenFileChannel(Rux_Interp *interp,
                                               Rux_Obj *pathPtr, int mode,
                                               int permissions);
RUX_INT_EXTERN int RuxpObjNormalizePath(Rux_Interp *interp, Rux_Obj *pathPtr,
                                        int nextCheckpoint);
RUX_INT_EXTERN Rux_Obj *RuxpObjListVolumes(void);
RUX_INT_EXTERN int RuxUnixOpenTemporaryFile(Rux_Obj *dirObj,
                                            Rux_Obj *basenameObj,
                                            Rux_Obj *extensionObj,
                                            Rux_Obj *resultingNameObj);
RUX_INT_EXTERN Rux_Channel RuxpOpenTemporaryFile(Rux_Obj *dirObj,
                                                 Rux_Obj *basenameObj,
                                                 Rux_Obj *extensionObj,
                                                 Rux_Obj *resultingNameObj);
RUX_INT_EXTERN int RuxpObjRenameFile(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr);
RUX_INT_EXTERN int RuxpObjCopyFile(Rux_Obj *srcPathPtr, Rux_Obj *destPathPtr);
RUX_INT_EXTERN int RuxpObjDeleteFile(Rux_Obj *pathPtr);
/* stat and access of the native file system, on a path value. */
RUX_INT_EXTERN int RuxpObjStat(Rux_Obj *pathPtr, Rux_StatBuf *buf);
RUX_INT_EXTERN int RuxpObjAccess(Rux_Obj *pathPtr, int mode);
RUX_INT_EXTERN int RuxpObjCreateDirectory(Rux_Obj *pathPtr);
RUX_INT_EXTERN int RuxpObjCopyDirectory(Rux_Obj *srcPathPtr,
                                        Rux_Obj *destPathPtr,
                                        Rux_Obj **errorPtr);
RUX_INT_EXTERN int RuxpObjRemoveDirectory(Rux_Obj *pathPtr, int recursive,
                                          Rux_Obj **errorPtr);
RUX_INT_EXTERN int RuxpDeleteFile(const char *path);
/* Loading libraries natively, and the private place for the copy of one
 * that lives in another file system: a new path value (one reference) in a
 * directory of its own, or null with the reason in interp. */
RUX_INT_EXTERN int RuxpDlopen(Rux_Interp *interp, Rux_Obj *pathPtr,
                              Rux_LoadHandle *loadHandle,
                              Rux_FSUnloadFileProc **unloadProcPtr, int flags);
RUX_INT_EXTERN Rux_Obj *RuxpTempFileNameForLibrary(Rux_Interp *interp, Rux_Obj *pathPtr);
RUX_INT_EXTERN void RuxpRemoveTempLibraryDir(const char *nativeCopy);
/* The private directories of copies are named for that, so that removing
 * one never removes a directory that merely held a copy. */
inline constexpr std::string_view ruxLibraryCopyDirPrefix = "ruxlib_";
inline bool RuxIsLibraryCopyDir(std::string_view dirTail) {
    return dirTail.substr(0, ruxLibraryCopyDirPrefix.size()) == ruxLibraryCopyDirPrefix;
}
RUX_INT_EXTERN int RuxUnixCopyFile(const char *src, const char *dst,
                                   const Rux_StatBuf *statBufPtr,
                                   int dontCopyAtts);

/* The native file attributes, by index: names, and a getter and a setter
 * each. */
typedef int(RuxGetFileAttrProc)(Rux_Interp *interp, int objIndex,
                                Rux_Obj *fileName, Rux_Obj **attrObjPtrPtr);
typedef int(RuxSetFileAttrProc)(Rux_Interp *interp, int objIndex,
                                Rux_Obj *fileName, Rux_Obj *attrObjPtr);
typedef struct RuxFileAttrProcs {
    RuxGetFileAttrProc *getProc;
    RuxSetFileAttrProc *setProc;
} RuxFileAttrProcs;
RUX_INT_EXTERN const char *const ruxpFileAttrStrings[];
RUX_INT_EXTERN const RuxFileAttrProcs ruxpFileAttrProcs[];

#endif // RUX_FS_FSINT_H
