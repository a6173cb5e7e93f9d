// encodingfile.cpp - the reader of encoding files that start-up hands to the
// encoding registry, which finds the files but opens none itself.
//
// The file is opened through the virtual file system, so an encoding
// directory may lie in any mounted file system, and read as UTF-8 whatever
// the system encoding is.
#include "fs/fsInt.h"

extern "C" int RuxReadEncodingFile(Rux_Obj *dir, Rux_Obj *fileName, Rux_Obj *textPtr) {
    Rux_Obj *path = Rux_FSJoinToPath(dir, 1, &fileName);
    if (path == nullptr) {
        return RUX_ENCODING_FILE_MISSING;
    }
    Rux_IncrRefCount(path);
    Rux_Channel chan = Rux_FSOpenFileChannel(nullptr, path, "r", 0);
    Rux_DecrRefCount(path);
    if (chan == nullptr) {
        return RUX_ENCODING_FILE_MISSING;
    }
    int found = RUX_ENCODING_FILE_UNREADABLE;
    if (Rux_SetChannelOption(nullptr, chan, "-encoding", "utf-8") == RUX_OK &&
        Rux_ReadChars(chan, textPtr, -1, 0) >= 0) {
        found = RUX_ENCODING_FILE_READ;
    }
    Rux_Close(nullptr, chan);
    return found;
}
