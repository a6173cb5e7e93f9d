// unixfsops.cpp - native file operations: normalisation that resolves
// symbolic links, the list of volumes, and temporary files with their
// channels.
//
// Normalisation only resolves the part of a path that exists: the longest
// existing directory prefix goes through realpath and the rest is kept as
// written, so a path may name a file that is about to be created.
#include "base/baseInt.h"
#include "ruxInt.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

} // namespace

extern "C" {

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
    Rux_ExternalToUtfDString(nullptr, normPath, -1, &utf);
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
    int fd = mkstemp(templ.data());
    if (fd == -1) {
        return -1;
    }
    if (resultingNameObj != nullptr) {
        Rux_DString utf;
        Rux_ExternalToUtfDString(nullptr, templ.c_str(), -1, &utf);
        Rux_SetStringObj(resultingNameObj, Rux_DStringValue(&utf), Rux_DStringLength(&utf));
        Rux_DStringFree(&utf);
    } else {
        // Only the descriptor reaches the file from now on.
        unlink(templ.c_str());
        errno = 0;
    }
    return fd;
}

Rux_Channel RuxpOpenTemporaryFile(Rux_Obj *dirObj, Rux_Obj *basenameObj, Rux_Obj *extensionObj,
                                  Rux_Obj *resultingNameObj) {
    int fd = RuxUnixOpenTemporaryFile(dirObj, basenameObj, extensionObj, resultingNameObj);
    if (fd == -1) {
        return nullptr;
    }
    // A child process started later must not inherit the file.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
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
