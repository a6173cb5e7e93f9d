// pkgconfig.cpp - the facts a package publishes about how it was built, and
// the ::<package>::pkgconfig command that answers queries about them.
//
// All packages of an interpreter share one dictionary, package name to a
// dictionary of that package's keys; each query command looks its package
// up there on every call, so registering more keys later extends what an
// existing command answers.
#include "ruxInt.h"

#include <cstring>

namespace {

constexpr const char *kAboutDictKey = "ruxPackageAboutDict";

struct QueryConfig {
    Rux_Obj *pkgName;
    Rux_Interp *interp;
};

} // namespace

// The core's own facts.  The directories are those of the installation:
// the configured prefix in the build, the prefix installed to once installed.
auto ruxLibDirField = RUX_INSTALL_DIR(215, "/lib");
auto ruxBinDirField = RUX_INSTALL_DIR(215, "/bin");
auto ruxScriptDirField = RUX_INSTALL_DIR(222, "/lib/rux8.6");
auto ruxIncludeDirField = RUX_INSTALL_DIR(219, "/include");
auto ruxDocDirField = RUX_INSTALL_DIR(215, "/man");
RUX_INSTALL_DIR_CHECK(ruxLibDirField, "/lib");
RUX_INSTALL_DIR_CHECK(ruxBinDirField, "/bin");
RUX_INSTALL_DIR_CHECK(ruxScriptDirField, "/lib/rux8.6");
RUX_INSTALL_DIR_CHECK(ruxIncludeDirField, "/include");
RUX_INSTALL_DIR_CHECK(ruxDocDirField, "/man");

namespace {

const Rux_ConfigEntry cfg[] = {
    {"debug", "0"},
    {"threaded", "1"},
    {"profiled", "0"},
    {"64bit", sizeof(void *) == 8 ? "1" : "0"},
    {"optimized", "1"},
    {"mem_debug", "0"},
    {"compile_debug", "0"},
    {"compile_stats", "0"},
    {"libdir,runtime", ruxLibDirField.text},
    {"bindir,runtime", ruxBinDirField.text},
    {"scriptdir,runtime", ruxScriptDirField.text},
    {"includedir,runtime", ruxIncludeDirField.text},
    {"docdir,runtime", ruxDocDirField.text},
    {"libdir,install", ruxLibDirField.text},
    {"bindir,install", ruxBinDirField.text},
    {"scriptdir,install", ruxScriptDirField.text},
    {"includedir,install", ruxIncludeDirField.text},
    {"docdir,install", ruxDocDirField.text},
    {nullptr, nullptr},
};

void ConfigDictDeleteProc(Rux_ClientData clientData, Rux_Interp *) {
    Rux_DecrRefCount(static_cast<Rux_Obj *>(clientData));
}

Rux_Obj *AboutDict(Rux_Interp *interp, bool create) {
    auto *dictPtr = static_cast<Rux_Obj *>(Rux_GetAssocData(interp, kAboutDictKey, nullptr));
    if (dictPtr == nullptr && create) {
        dictPtr = Rux_NewDictObj();
        Rux_IncrRefCount(dictPtr);
        Rux_SetAssocData(interp, kAboutDictKey, ConfigDictDeleteProc, dictPtr);
    }
    return dictPtr;
}

int QueryConfigObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                      Rux_Obj *const objv[]) {
    static const char *const subcommands[] = {"get", "list", nullptr};
    enum { CFG_GET, CFG_LIST };
    auto *queryPtr = static_cast<QueryConfig *>(clientData);
    if (objc < 2 || objc > 3) {
        Rux_WrongNumArgs(interp, 1, objv, "subcommand ?arg?");
        return RUX_ERROR;
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *aboutPtr = AboutDict(interp, false);
    Rux_Obj *pkgDict = nullptr;
    if (aboutPtr == nullptr ||
        Rux_DictObjGet(interp, aboutPtr, queryPtr->pkgName, &pkgDict) != RUX_OK ||
        pkgDict == nullptr) {
        return RuxRaise(interp, {"package not known"},
                        {"RUX", "FATAL", "PKGCFG_BASE", Rux_GetString(queryPtr->pkgName)});
    }
    switch (index) {
    case CFG_GET: {
        if (objc != 3) {
            Rux_WrongNumArgs(interp, 2, objv, "key");
            return RUX_ERROR;
        }
        Rux_Obj *valuePtr = nullptr;
        if (Rux_DictObjGet(interp, pkgDict, objv[2], &valuePtr) != RUX_OK ||
            valuePtr == nullptr) {
            return RuxRaise(interp, {"key not known"},
                            {"RUX", "LOOKUP", "CONFIG", Rux_GetString(objv[2])});
        }
        Rux_SetObjResult(interp, valuePtr);
        return RUX_OK;
    }
    case CFG_LIST: {
        if (objc != 2) {
            Rux_WrongNumArgs(interp, 2, objv, nullptr);
            return RUX_ERROR;
        }
        int size;
        if (Rux_DictObjSize(interp, pkgDict, &size) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *listPtr = Rux_NewListObj(0, nullptr);
        Rux_DictSearch search;
        Rux_Obj *keyPtr;
        int done;
        if (Rux_DictObjFirst(interp, pkgDict, &search, &keyPtr, nullptr, &done) != RUX_OK) {
            Rux_DecrRefCount(listPtr);
            return RuxRaise(interp, {"insufficient memory to create list"}, {"RUX", "MEMORY"});
        }
        for (; !done; Rux_DictObjNext(&search, &keyPtr, nullptr, &done)) {
            Rux_ListObjAppendElement(nullptr, listPtr, keyPtr);
        }
        Rux_DictObjDone(&search);
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    default:
        Rux_Panic("QueryConfigObjCmd: Unknown subcommand to 'pkgconfig'. This can't happen");
    }
    return RUX_ERROR;
}

void QueryConfigDelete(Rux_ClientData clientData) {
    auto *queryPtr = static_cast<QueryConfig *>(clientData);
    Rux_Obj *aboutPtr = AboutDict(queryPtr->interp, false);
    if (aboutPtr != nullptr) {
        Rux_DictObjRemove(nullptr, aboutPtr, queryPtr->pkgName);
    }
    Rux_DecrRefCount(queryPtr->pkgName);
    Rux_Free(reinterpret_cast<char *>(queryPtr));
}

} // namespace

extern "C" {

void Rux_RegisterConfig(Rux_Interp *interp, const char *pkgName,
                        const Rux_ConfigEntry *configuration, const char *valEncoding) {
    Rux_Obj *pkgNameObj = Rux_NewStringObj(pkgName, -1);
    Rux_IncrRefCount(pkgNameObj);

    Rux_Encoding encoding = Rux_GetEncoding(nullptr, valEncoding);
    if (encoding != nullptr) {
        Rux_Obj *aboutPtr = AboutDict(interp, true);
        Rux_Obj *pkgDict = nullptr;
        Rux_DictObjGet(nullptr, aboutPtr, pkgNameObj, &pkgDict);
        if (pkgDict == nullptr) {
            pkgDict = Rux_NewDictObj();
        } else if (Rux_IsShared(pkgDict)) {
            pkgDict = Rux_DuplicateObj(pkgDict);
        }
        for (const Rux_ConfigEntry *entryPtr = configuration;
             entryPtr->key != nullptr && entryPtr->key[0] != '\0'; entryPtr++) {
            Rux_DString conv;
            Rux_ExternalToUtfDString(encoding, entryPtr->value, -1, &conv);
            // A key already present stays, and the new one is not taken.
            Rux_Obj *keyPtr = Rux_NewStringObj(entryPtr->key, -1);
            Rux_IncrRefCount(keyPtr);
            Rux_DictObjPut(nullptr, pkgDict, keyPtr,
                           Rux_NewStringObj(Rux_DStringValue(&conv), Rux_DStringLength(&conv)));
            Rux_DecrRefCount(keyPtr);
            Rux_DStringFree(&conv);
        }
        Rux_FreeEncoding(encoding);
        // Held across the put, which may replace the entry by itself.
        Rux_IncrRefCount(pkgDict);
        Rux_DictObjPut(nullptr, aboutPtr, pkgNameObj, pkgDict);
        Rux_DecrRefCount(pkgDict);
    }

    Rux_Obj *nsName = Rux_ObjPrintf("::%s", pkgName);
    Rux_IncrRefCount(nsName);
    if (Rux_FindNamespace(interp, Rux_GetString(nsName), nullptr, RUX_GLOBAL_ONLY) == nullptr &&
        Rux_CreateNamespace(interp, Rux_GetString(nsName), nullptr, nullptr) == nullptr) {
        Rux_Panic("%s.\n%s: %s", Rux_GetStringResult(interp), "Rux_RegisterConfig",
                  "Unable to create namespace for package configuration.");
    }
    Rux_AppendToObj(nsName, "::pkgconfig", -1);
    // A second registration under the same name keeps the command it made
    // first: replacing it would take the package's keys away with it.
    Rux_CommandInfo info;
    if (Rux_GetCommandInfo(interp, Rux_GetString(nsName), &info) &&
        info.objectProc == QueryConfigObjCmd &&
        strcmp(Rux_GetString(static_cast<QueryConfig *>(info.objectProcData)->pkgName),
               pkgName) == 0) {
        Rux_DecrRefCount(nsName);
        Rux_DecrRefCount(pkgNameObj);
        return;
    }
    auto *queryPtr = reinterpret_cast<QueryConfig *>(Rux_Alloc(sizeof(QueryConfig)));
    queryPtr->pkgName = pkgNameObj;
    queryPtr->interp = interp;
    if (Rux_CreateObjCommand(interp, Rux_GetString(nsName), QueryConfigObjCmd, queryPtr,
                             QueryConfigDelete) == nullptr) {
        Rux_Panic("%s: %s", "Rux_RegisterConfig",
                  "Unable to create query command for package configuration");
    }
    Rux_DecrRefCount(nsName);
}

void RuxInitEmbeddedConfigurationInformation(Rux_Interp *interp) {
    Rux_RegisterConfig(interp, "rux", cfg, "iso8859-1");
}

} // extern "C"
