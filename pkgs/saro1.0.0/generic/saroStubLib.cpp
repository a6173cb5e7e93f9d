// saroStubLib.cpp - binds a database driver to the function table of the
// connectivity core present in its interpreter.
//
// Linked into every driver, each with its own saroStubsPtr.  The table is
// asked for afresh at every load and stored only once it passed every
// check, so a failed load leaves a driver bound as it was.
#include "saro.h"

extern "C" {

const SaroStubs *saroStubsPtr = nullptr;

const char *SaroInitializeStubs(Rux_Interp *interp, const char *version, int epoch,
                                int revision) {
    const char *packageName = "saro";
    void *pkgData = nullptr;
    const char *actual = Rux_PkgRequireEx(interp, packageName, version, 0, &pkgData);
    if (pkgData == nullptr) {
        // A package saro without a table is as useless as none; whatever the
        // package mechanism said gives way to that.
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "Error loading ", packageName,
                         " package: package not present, incomplete or misconfigured.",
                         static_cast<char *>(nullptr));
        return nullptr;
    }
    if (actual == nullptr) {
        return nullptr;
    }
    const SaroStubs *stubsPtr = static_cast<const SaroStubs *>(pkgData);
    const char *reason = nullptr;
    if (stubsPtr->epoch != epoch) {
        reason = "mismatched epoch number";
    } else if (stubsPtr->revision < revision) {
        reason = "Stubs table provides too early a revision";
    }
    if (reason != nullptr) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "Error loading ", packageName, " package (requested version \"",
                         version, "\", loaded version \"", actual, "\"): ", reason,
                         static_cast<char *>(nullptr));
        return nullptr;
    }
    saroStubsPtr = stubsPtr;
    return actual;
}

} // extern "C"
