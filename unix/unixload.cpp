// unixload.cpp - the native file system's loading of shared libraries, with
// the dynamic loader.
//
// A relative name that is a file is handed to the loader as its absolute
// normalized path: the loader reads a name without "/" as a request to search
// its own path, and would load another file of that name instead.  Only a
// name that is no file here (libm.so.6, say) goes to the loader as it is,
// and so does every name its caller marks as one for the loader's search.
#include "fs/fsInt.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

void *FindSymbol(Rux_Interp *interp, Rux_LoadHandle loadHandle, const char *symbol) {
    Rux_DString ds;
    const char *native = Rux_UtfToExternalDString(nullptr, symbol, -1, &ds);
    dlerror();
    void *proc = dlsym(loadHandle->clientData, native);
    if (proc == nullptr) {
        // Some toolchains give C names a leading underscore.
        std::string underscored = std::string("_") + native;
        proc = dlsym(loadHandle->clientData, underscored.c_str());
    }
    Rux_DStringFree(&ds);
    if (proc == nullptr && interp != nullptr) {
        const char *why = dlerror();
        RuxRaise(interp, {"cannot find symbol \"", symbol, "\": ", why != nullptr ? why : "unknown"},
                 {"RUX", "LOOKUP", "LOAD_SYMBOL", symbol});
    }
    return proc;
}

void UnloadFile(Rux_LoadHandle loadHandle) {
    dlclose(loadHandle->clientData);
    Rux_Free(reinterpret_cast<char *>(loadHandle));
}

// What the loader is given for a path: the absolute form of a relative path
// that names a file, else the path's native representation.
std::string LoaderName(Rux_Obj *pathPtr) {
    if (Rux_FSGetPathType(pathPtr) == RUX_PATH_RELATIVE && Rux_FSAccess(pathPtr, F_OK) == 0) {
        Rux_Obj *normPtr = Rux_FSGetNormalizedPath(nullptr, pathPtr);
        if (normPtr != nullptr) {
            int length;
            const char *utf = Rux_GetStringFromObj(normPtr, &length);
            Rux_DString ds;
            const char *native = Rux_UtfToExternalDString(nullptr, utf, length, &ds);
            std::string name(native, static_cast<size_t>(Rux_DStringLength(&ds)));
            Rux_DStringFree(&ds);
            return name;
        }
    }
    const char *native = Rux_FSGetNativePath(pathPtr);
    return native != nullptr ? native : std::string();
}

} // namespace

extern "C" {

int RuxpDlopen(Rux_Interp *interp, Rux_Obj *pathPtr, Rux_LoadHandle *loadHandle,
               Rux_FSUnloadFileProc **unloadProcPtr, int flags) {
    int mode = (flags & RUX_LOAD_LAZY) ? RTLD_LAZY : RTLD_NOW;
    if (flags & RUX_LOAD_GLOBAL) {
        mode |= RTLD_GLOBAL;
    }
    void *handle = nullptr;
    if (!(flags & RUX_LOAD_SEARCH)) {
        std::string name = LoaderName(pathPtr);
        if (!name.empty() && name.find('\0') == std::string::npos) {
            handle = dlopen(name.c_str(), mode);
        }
    }
    if (handle == nullptr) {
        // A bare library name is found by the loader's own search.
        Rux_DString ds;
        const char *native = Rux_UtfToExternalDString(nullptr, Rux_GetString(pathPtr), -1, &ds);
        handle = dlopen(native, mode);
        Rux_DStringFree(&ds);
    }
    if (handle == nullptr) {
        // The caller reads EXDEV as "copy the library elsewhere first".
        if (errno == EXDEV) {
            errno = ENOEXEC;
        }
        if (interp != nullptr) {
            const char *why = dlerror();
            RuxSetResultPieces(interp, {"couldn't load file \"", Rux_GetString(pathPtr),
                                        "\": ", why != nullptr ? why : "unknown"});
        }
        return RUX_ERROR;
    }
    auto *newHandle = reinterpret_cast<Rux_LoadHandle>(Rux_Alloc(sizeof(Rux_LoadHandle_)));
    newHandle->clientData = handle;
    newHandle->findSymbolProc = FindSymbol;
    newHandle->unloadFileProc = UnloadFile;
    *loadHandle = newHandle;
    *unloadProcPtr = UnloadFile;
    return RUX_OK;
}

int RuxGuessPackageName(const char *, Rux_DString *) {
    return 0;
}

} // extern "C"
