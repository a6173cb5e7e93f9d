// fsInt.h - what the files of the virtual file system share: the record of
// a path value, and the Windows root reader that splitting and path types
// both use.
#ifndef RUX_FS_FSINT_H
#define RUX_FS_FSINT_H

#include "ruxInt.h"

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

#endif // RUX_FS_FSINT_H
