// loadcmd.cpp - the load and unload commands, packages linked into the host,
// and the list of what is loaded.
//
// One process-wide list holds every library ever loaded and every static
// package, newest first; each interpreter keeps links to the records it has
// attached.  A record goes only when its library leaves the process.  While
// a package's init or unload procedure runs, its record counts the
// interpreter it runs for as a user: a script run by that procedure which
// unloads the package elsewhere can then never take the library (and the
// very code that is running) away underneath it.
#include "ruxInt.h"

#include <ctype.h>
#include <string.h>

#include <string>

namespace {

struct LoadedPackage {
    char *fileName;    // as given to load; "" for a static package
    char *packageName; // title-cased when it came from load
    Rux_LoadHandle loadHandle;
    Rux_PackageInitProc *initProc = nullptr;
    Rux_PackageInitProc *safeInitProc;
    Rux_PackageUnloadProc *unloadProc;
    Rux_PackageUnloadProc *safeUnloadProc;
    int interpRefCount;
    int safeInterpRefCount;
    LoadedPackage *nextPtr;
};

struct InterpLoadedPackage {
    LoadedPackage *pkgPtr;
    InterpLoadedPackage *nextPtr;
};

constexpr const char *kAssocKey = "ruxLoad";

// Guards the process list and the counts of its records.
Rux_Mutex packageMutex;
LoadedPackage *firstPackagePtr = nullptr;

char *CopyString(const char *text) {
    size_t length = strlen(text);
    char *copy = Rux_Alloc(static_cast<unsigned>(length) + 1);
    memcpy(copy, text, length + 1);
    return copy;
}

template <typename Record> Record *AllocRecord() {
    return static_cast<Record *>(static_cast<void *>(Rux_Alloc(sizeof(Record))));
}

void LoadCleanupProc(Rux_ClientData clientData, Rux_Interp *) {
    auto *ipPtr = static_cast<InterpLoadedPackage *>(clientData);
    while (ipPtr != nullptr) {
        InterpLoadedPackage *nextPtr = ipPtr->nextPtr;
        Rux_Free(reinterpret_cast<char *>(ipPtr));
        ipPtr = nextPtr;
    }
}

InterpLoadedPackage *InterpLinks(Rux_Interp *interp) {
    return static_cast<InterpLoadedPackage *>(Rux_GetAssocData(interp, kAssocKey, nullptr));
}

void SetInterpLinks(Rux_Interp *interp, InterpLoadedPackage *firstPtr) {
    Rux_SetAssocData(interp, kAssocKey, LoadCleanupProc, firstPtr);
}

bool IsLinked(Rux_Interp *interp, LoadedPackage *pkgPtr) {
    for (InterpLoadedPackage *ipPtr = InterpLinks(interp); ipPtr != nullptr; ipPtr = ipPtr->nextPtr) {
        if (ipPtr->pkgPtr == pkgPtr) {
            return true;
        }
    }
    return false;
}

void Link(Rux_Interp *interp, LoadedPackage *pkgPtr) {
    auto *ipPtr = AllocRecord<InterpLoadedPackage>();
    ipPtr->pkgPtr = pkgPtr;
    ipPtr->nextPtr = InterpLinks(interp);
    SetInterpLinks(interp, ipPtr);
}

void Unlink(Rux_Interp *interp, LoadedPackage *pkgPtr) {
    InterpLoadedPackage *firstPtr = InterpLinks(interp);
    for (InterpLoadedPackage **linkPtr = &firstPtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        if ((*linkPtr)->pkgPtr == pkgPtr) {
            InterpLoadedPackage *gonePtr = *linkPtr;
            *linkPtr = gonePtr->nextPtr;
            Rux_Free(reinterpret_cast<char *>(gonePtr));
            SetInterpLinks(interp, firstPtr);
            return;
        }
    }
}

void FreePackage(LoadedPackage *pkgPtr) {
    Rux_Free(pkgPtr->fileName);
    Rux_Free(pkgPtr->packageName);
    Rux_Free(reinterpret_cast<char *>(pkgPtr));
}

std::string Lowered(const char *text) {
    std::string copy(text);
    copy.resize(static_cast<size_t>(Rux_UtfToLower(copy.data())));
    return copy;
}

int &CountOf(LoadedPackage *pkgPtr, bool safe) {
    return safe ? pkgPtr->safeInterpRefCount : pkgPtr->interpRefCount;
}

// The package name a library file stands for: its last path element without
// a leading "lib", up to the first character that is neither a letter nor
// "_"; "" when nothing is left.
std::string PackageNameFromFile(Rux_Obj *pathPtr) {
    int elements;
    Rux_Obj *splitPtr = Rux_FSSplitPath(pathPtr, &elements);
    Rux_IncrRefCount(splitPtr);
    std::string name;
    Rux_Obj *tailPtr;
    if (elements > 0 && Rux_ListObjIndex(nullptr, splitPtr, elements - 1, &tailPtr) == RUX_OK &&
        tailPtr != nullptr) {
        const char *p = Rux_GetString(tailPtr);
        if (strncmp(p, "lib", 3) == 0) {
            p += 3;
        }
        const char *start = p;
        while (*p != '\0') {
            Rux_UniChar ch;
            int length = Rux_UtfToUniChar(p, &ch);
            // Letters are those of the process locale, among the first 256
            // characters.
            if (ch != '_' && (ch > 0xFF || !isalpha(static_cast<int>(ch)))) {
                break;
            }
            p += length;
        }
        name.assign(start, static_cast<size_t>(p - start));
    }
    Rux_DecrRefCount(splitPtr);
    return name;
}

// The record a load or unload names.  For load, a file loaded for another
// package is an error (splitPtr set) and a static package of the name is
// the fallback.
struct Search {
    LoadedPackage *pkgPtr = nullptr;
    LoadedPackage *splitPtr = nullptr;
};

Search FindPackage(const char *fileName, const char *packageName, bool forLoad) {
    Search found;
    LoadedPackage *staticPtr = nullptr;
    std::string wanted = packageName != nullptr ? Lowered(packageName) : std::string();
    for (LoadedPackage *pkgPtr = firstPackagePtr; pkgPtr != nullptr; pkgPtr = pkgPtr->nextPtr) {
        bool namesMatch = packageName != nullptr && Lowered(pkgPtr->packageName) == wanted;
        bool filesMatch = strcmp(pkgPtr->fileName, fileName) == 0;
        if (filesMatch && (namesMatch || packageName == nullptr)) {
            found.pkgPtr = pkgPtr;
            break;
        }
        if (forLoad && namesMatch && fileName[0] == '\0') {
            staticPtr = pkgPtr;
        }
        if (filesMatch && !namesMatch && fileName[0] != '\0') {
            if (forLoad) {
                found.splitPtr = pkgPtr;
                return found;
            }
            found.pkgPtr = pkgPtr;
            break;
        }
    }
    if (found.pkgPtr == nullptr) {
        found.pkgPtr = staticPtr;
    }
    return found;
}

// The init procedure for an interpreter of the kind, its use counted at
// once: the interpreter is a user while the procedure runs.  Without one,
// null and the package's name for the message.  Called under the lock.
Rux_PackageInitProc *Reserve(LoadedPackage *pkgPtr, bool safe, std::string &missingName) {
    Rux_PackageInitProc *initProc = safe ? pkgPtr->safeInitProc : pkgPtr->initProc;
    if (initProc == nullptr) {
        missingName = pkgPtr->packageName;
    } else {
        CountOf(pkgPtr, safe)++;
    }
    return initProc;
}

// Loads the library of fileName and makes its record, or leaves the loader's
// error in interp.
LoadedPackage *LoadLibrary(Rux_Interp *interp, Rux_Obj *pathPtr, const char *fileName,
                           const char *givenName, int flags) {
    std::string name;
    if (givenName != nullptr) {
        name = givenName;
    } else {
        Rux_DString guess;
        Rux_DStringInit(&guess);
        if (RuxGuessPackageName(fileName, &guess)) {
            name.assign(Rux_DStringValue(&guess), static_cast<size_t>(Rux_DStringLength(&guess)));
        }
        Rux_DStringFree(&guess);
        if (name.empty()) {
            name = PackageNameFromFile(pathPtr);
        }
        if (name.empty()) {
            RuxRaise(interp, {"couldn't figure out package name for ", fileName},
                     {"RUX", "OPERATION", "LOAD", "WHATPACKAGE"});
            return nullptr;
        }
    }
    name.resize(static_cast<size_t>(Rux_UtfToTitle(name.data())));

    std::string initName = name + "_Init";
    std::string safeInitName = name + "_SafeInit";
    std::string unloadName = name + "_Unload";
    std::string safeUnloadName = name + "_SafeUnload";
    const char *symbols[2] = {initName.c_str(), nullptr};
    void *procs[1] = {nullptr};
    Rux_LoadHandle loadHandle = nullptr;
    int code;
    {
        RuxMutexGuard guard(&packageMutex);
        code = Rux_LoadFile(interp, pathPtr, symbols, flags, procs, &loadHandle);
    }
    if (code != RUX_OK) {
        return nullptr;
    }

    auto *pkgPtr = AllocRecord<LoadedPackage>();
    pkgPtr->fileName = CopyString(fileName);
    pkgPtr->packageName = CopyString(name.c_str());
    pkgPtr->loadHandle = loadHandle;
    pkgPtr->initProc = reinterpret_cast<Rux_PackageInitProc *>(procs[0]);
    pkgPtr->safeInitProc = reinterpret_cast<Rux_PackageInitProc *>(
        Rux_FindSymbol(interp, loadHandle, safeInitName.c_str()));
    pkgPtr->unloadProc = reinterpret_cast<Rux_PackageUnloadProc *>(
        Rux_FindSymbol(interp, loadHandle, unloadName.c_str()));
    pkgPtr->safeUnloadProc = reinterpret_cast<Rux_PackageUnloadProc *>(
        Rux_FindSymbol(interp, loadHandle, safeUnloadName.c_str()));
    pkgPtr->interpRefCount = 0;
    pkgPtr->safeInterpRefCount = 0;
    Rux_ResetResult(interp);
    return pkgPtr;
}

// The child interpreter named by the argument, or the caller itself.
Rux_Interp *TargetOf(Rux_Interp *interp, int remaining, Rux_Obj *const args[]) {
    return remaining == 3 ? Rux_GetSlave(interp, Rux_GetString(args[2])) : interp;
}

// The words load and unload share after their switches, from word i on:
// the file name (read as a path), the package name (empty meaning none) and
// the interpreter; their count is given back as well.
int FileAndPackageWords(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int i,
                        const char *usage, int *remainingPtr, Rux_Obj *const **argsPtr,
                        const char **fileNamePtr, const char **packageNamePtr) {
    int remaining = objc - i;
    if (remaining < 1 || remaining > 3) {
        Rux_WrongNumArgs(interp, 1, objv, usage);
        return RUX_ERROR;
    }
    Rux_Obj *const *args = objv + i;
    if (Rux_FSConvertToPathType(interp, args[0]) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *packageName = remaining >= 2 ? Rux_GetString(args[1]) : nullptr;
    *remainingPtr = remaining;
    *argsPtr = args;
    *fileNamePtr = Rux_GetString(args[0]);
    *packageNamePtr = packageName != nullptr && packageName[0] != '\0' ? packageName : nullptr;
    return RUX_OK;
}

int DoLoad(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-global", "-lazy", "--", nullptr};
    int flags = 0;
    int i = 1;
    while (objc - i >= 2 && Rux_GetString(objv[i])[0] == '-') {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        i++;
        if (index == 0) {
            flags |= RUX_LOAD_GLOBAL;
        } else if (index == 1) {
            flags |= RUX_LOAD_LAZY;
        } else {
            break;
        }
    }
    int remaining;
    Rux_Obj *const *args;
    const char *fileName, *packageName;
    if (FileAndPackageWords(interp, objc, objv, i,
                            "?-global? ?-lazy? ?--? fileName ?packageName? ?interp?", &remaining, &args,
                            &fileName, &packageName) != RUX_OK) {
        return RUX_ERROR;
    }
    if (fileName[0] == '\0' && packageName == nullptr) {
        return RuxRaise(interp, {"must specify either file name or package name"},
                        {"RUX", "OPERATION", "LOAD", "NOLIBRARY"});
    }
    Rux_Interp *target = TargetOf(interp, remaining, args);
    if (target == nullptr) {
        return RUX_ERROR;
    }

    // The record is found, checked and reserved for the target in one hold
    // of the lock: no other thread's unload can free it in between.
    bool safe = Rux_IsSafe(target);
    LoadedPackage *pkgPtr;
    Rux_PackageInitProc *initProc = nullptr;
    std::string splitName, missingName;
    {
        RuxMutexGuard guard(&packageMutex);
        Search found = FindPackage(fileName, packageName, true);
        pkgPtr = found.pkgPtr;
        if (found.splitPtr != nullptr) {
            splitName = found.splitPtr->packageName;
        } else if (pkgPtr != nullptr) {
            if (IsLinked(target, pkgPtr)) {
                return RUX_OK;
            }
            initProc = Reserve(pkgPtr, safe, missingName);
        }
    }
    if (!splitName.empty()) {
        return RuxRaise(interp,
                        {"file \"", fileName, "\" is already loaded for package \"", splitName, "\""},
                        {"RUX", "OPERATION", "LOAD", "SPLITPERSONALITY"});
    }
    if (pkgPtr == nullptr) {
        if (fileName[0] == '\0') {
            return RuxRaise(interp, {"package \"", packageName, "\" isn't loaded statically"},
                            {"RUX", "OPERATION", "LOAD", "NOTSTATIC"});
        }
        pkgPtr = LoadLibrary(interp, args[0], fileName, packageName, flags);
        if (pkgPtr == nullptr) {
            return RUX_ERROR;
        }
        RuxMutexGuard guard(&packageMutex);
        pkgPtr->nextPtr = firstPackagePtr;
        firstPackagePtr = pkgPtr;
        initProc = Reserve(pkgPtr, safe, missingName);
    }
    if (initProc == nullptr) {
        if (safe) {
            return RuxRaise(interp,
                            {"can't use package in a safe interpreter: no ", missingName,
                             "_SafeInit procedure"},
                            {"RUX", "OPERATION", "LOAD", "UNSAFE"});
        }
        return RuxRaise(interp,
                        {"can't attach package to interpreter: no ", missingName, "_Init procedure"},
                        {"RUX", "OPERATION", "LOAD", "ENTRYPOINT"});
    }

    Rux_Preserve(target);
    int code = initProc(target);
    bool keep = code == RUX_OK && !Rux_InterpDeleted(target);
    if (!keep) {
        RuxMutexGuard guard(&packageMutex);
        CountOf(pkgPtr, safe)--;
    }
    if (code != RUX_OK) {
        Rux_TransferResult(target, code, interp);
    } else if (keep) {
        Link(target, pkgPtr);
    }
    Rux_Release(target);
    return code;
}

// The steps of unload whose failures -nocomplain drops.
int DoUnload(Rux_Interp *interp, Rux_Interp *target, const char *fileName,
             const char *packageName, bool keepLibrary) {
    LoadedPackage *pkgPtr;
    {
        RuxMutexGuard guard(&packageMutex);
        pkgPtr = FindPackage(fileName, packageName, false).pkgPtr;
    }
    if (fileName[0] == '\0') {
        return RuxRaise(interp,
                        {"package \"", packageName, "\" is loaded statically and cannot be unloaded"},
                        {"RUX", "OPERATION", "UNLOAD", "STATIC"});
    }
    if (pkgPtr == nullptr) {
        return RuxRaise(interp, {"file \"", fileName, "\" has never been loaded"},
                        {"RUX", "OPERATION", "UNLOAD", "NEVERLOADED"});
    }
    if (!IsLinked(target, pkgPtr)) {
        return RuxRaise(interp, {"file \"", fileName, "\" has never been loaded in this interpreter"},
                        {"RUX", "OPERATION", "UNLOAD", "NEVERLOADED"});
    }
    bool safe = Rux_IsSafe(target);
    Rux_PackageUnloadProc *unloadProc = safe ? pkgPtr->safeUnloadProc : pkgPtr->unloadProc;
    if (unloadProc == nullptr) {
        return RuxRaise(interp,
                        {"file \"", fileName, "\" cannot be unloaded under a ",
                         safe ? "safe" : "trusted", " interpreter"},
                        {"RUX", "OPERATION", "UNLOAD", "CANNOT"});
    }

    int flag = RUX_UNLOAD_DETACH_FROM_INTERPRETER;
    if (!keepLibrary) {
        RuxMutexGuard guard(&packageMutex);
        int trusted = pkgPtr->interpRefCount - (safe ? 0 : 1);
        int safeCount = pkgPtr->safeInterpRefCount - (safe ? 1 : 0);
        if (trusted <= 0 && safeCount <= 0) {
            flag = RUX_UNLOAD_DETACH_FROM_PROCESS;
        }
    }

    // The link goes before the procedure runs, so that an unload of the same
    // package that a script of the procedure starts here finds nothing to
    // detach; every successful unload removes it, so no interpreter is
    // subtracted from the counts twice.  The count stays meanwhile: it keeps
    // the library in the process while its code runs.
    Unlink(target, pkgPtr);
    Rux_Preserve(target);
    int code = unloadProc(target, flag);
    if (code != RUX_OK) {
        if (!Rux_InterpDeleted(target)) {
            Link(target, pkgPtr);
        }
        Rux_TransferResult(target, code, interp);
        Rux_Release(target);
        return code;
    }
    Rux_Release(target);

    RuxMutexGuard guard(&packageMutex);
    int &count = CountOf(pkgPtr, safe);
    if (count > 0) {
        count--;
    }
    if (pkgPtr->interpRefCount > 0 || pkgPtr->safeInterpRefCount > 0 || keepLibrary) {
        return RUX_OK;
    }
    if (Rux_FSUnloadFile(interp, pkgPtr->loadHandle) != RUX_OK) {
        return RUX_ERROR;
    }
    for (LoadedPackage **linkPtr = &firstPackagePtr; *linkPtr != nullptr;
         linkPtr = &(*linkPtr)->nextPtr) {
        if (*linkPtr == pkgPtr) {
            *linkPtr = pkgPtr->nextPtr;
            break;
        }
    }
    FreePackage(pkgPtr);
    return RUX_OK;
}

} // namespace

extern "C" {

int Rux_LoadObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return DoLoad(interp, objc, objv);
}

int Rux_UnloadObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-nocomplain", "-keeplibrary", "--", nullptr};
    bool complain = true;
    bool keepLibrary = false;
    int i = 1;
    for (; i < objc; i++) {
        if (Rux_GetString(objv[i])[0] != '-') {
            break;
        }
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        if (index == 0) {
            complain = false;
        } else if (index == 1) {
            keepLibrary = true;
        } else {
            i++;
            break;
        }
    }
    int remaining;
    Rux_Obj *const *args;
    const char *fileName, *packageName;
    if (FileAndPackageWords(interp, objc, objv, i,
                            "?-switch ...? fileName ?packageName? ?interp?", &remaining, &args,
                            &fileName, &packageName) != RUX_OK) {
        return RUX_ERROR;
    }
    int code;
    if (fileName[0] == '\0' && packageName == nullptr) {
        code = RuxRaise(interp, {"must specify either file name or package name"},
                        {"RUX", "OPERATION", "UNLOAD", "NOLIBRARY"});
    } else {
        Rux_Interp *target = TargetOf(interp, remaining, args);
        if (target == nullptr) {
            return RUX_ERROR;
        }
        code = DoUnload(interp, target, fileName, packageName, keepLibrary);
    }
    if (code != RUX_OK && !complain) {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    return code;
}

void Rux_StaticPackage(Rux_Interp *interp, const char *packageName, Rux_PackageInitProc *initProc,
                       Rux_PackageInitProc *safeInitProc) {
    LoadedPackage *pkgPtr;
    {
        RuxMutexGuard guard(&packageMutex);
        for (pkgPtr = firstPackagePtr; pkgPtr != nullptr; pkgPtr = pkgPtr->nextPtr) {
            if (pkgPtr->initProc == initProc && pkgPtr->safeInitProc == safeInitProc &&
                strcmp(pkgPtr->packageName, packageName) == 0) {
                break;
            }
        }
        if (pkgPtr == nullptr) {
            pkgPtr = AllocRecord<LoadedPackage>();
            pkgPtr->fileName = CopyString("");
            pkgPtr->packageName = CopyString(packageName);
            pkgPtr->loadHandle = nullptr;
            pkgPtr->initProc = initProc;
            pkgPtr->safeInitProc = safeInitProc;
            pkgPtr->unloadProc = nullptr;
            pkgPtr->safeUnloadProc = nullptr;
            pkgPtr->interpRefCount = 0;
            pkgPtr->safeInterpRefCount = 0;
            pkgPtr->nextPtr = firstPackagePtr;
            firstPackagePtr = pkgPtr;
        }
    }
    if (interp != nullptr && !IsLinked(interp, pkgPtr)) {
        Link(interp, pkgPtr);
    }
}

int RuxGetLoadedPackages(Rux_Interp *interp, const char *targetName) {
    Rux_Obj *resultPtr = Rux_NewObj();
    auto add = [&](LoadedPackage *pkgPtr) {
        Rux_Obj *pair[2] = {Rux_NewStringObj(pkgPtr->fileName, -1),
                            Rux_NewStringObj(pkgPtr->packageName, -1)};
        Rux_ListObjAppendElement(nullptr, resultPtr, Rux_NewListObj(2, pair));
    };
    if (targetName == nullptr) {
        RuxMutexGuard guard(&packageMutex);
        for (LoadedPackage *pkgPtr = firstPackagePtr; pkgPtr != nullptr; pkgPtr = pkgPtr->nextPtr) {
            add(pkgPtr);
        }
    } else {
        Rux_Interp *target = Rux_GetSlave(interp, targetName);
        if (target == nullptr) {
            Rux_IncrRefCount(resultPtr);
            Rux_DecrRefCount(resultPtr);
            return RUX_ERROR;
        }
        for (InterpLoadedPackage *ipPtr = InterpLinks(target); ipPtr != nullptr;
             ipPtr = ipPtr->nextPtr) {
            add(ipPtr->pkgPtr);
        }
    }
    Rux_SetObjResult(interp, resultPtr);
    return RUX_OK;
}

// Runs alone, after the locks are finalized.
void RuxFinalizeLoad(void) {
    while (firstPackagePtr != nullptr) {
        LoadedPackage *pkgPtr = firstPackagePtr;
        firstPackagePtr = pkgPtr->nextPtr;
        if (pkgPtr->fileName[0] != '\0' && pkgPtr->loadHandle != nullptr) {
            Rux_FSUnloadFile(nullptr, pkgPtr->loadHandle);
        }
        FreePackage(pkgPtr);
    }
}

} // extern "C"
