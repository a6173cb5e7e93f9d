// oostublib.cpp - the stub library's half for extensions that use the
// object system: binds them to its two tables as well.
//
// A file of its own, so that an extension which never calls
// RuxOOInitializeStubs links neither it nor its two pointers.
#include "rux.h"

extern "C" {

const struct RuxOOStubs *ruxOOStubsPtr = nullptr;
const struct RuxOOIntStubs *ruxOOIntStubsPtr = nullptr;

} // extern "C"

namespace {

// The object system's tables begin as every table does; the first hook of
// its public one is its internal one.
struct OOStubHooks {
    const struct RuxOOIntStubs *ruxOOIntStubs;
};
struct OOStubsHead {
    unsigned int magic;
    const OOStubHooks *hooks;
};

const char *Fail(Rux_Interp *interp, Rux_Obj *messagePtr) {
    ruxStubsPtr->rux_ResetResult(interp);
    ruxStubsPtr->rux_SetObjResult(interp, messagePtr);
    return nullptr;
}

} // namespace

extern "C" const char *RuxOOInitializeStubs(Rux_Interp *interp, const char *version) {
    const char *packageName = "RuxOO";
    void *pkgData = nullptr;
    const char *actual = ruxStubsPtr->rux_PkgRequireEx(interp, packageName, version, 0, &pkgData);
    if (pkgData == nullptr) {
        // Whatever the package mechanism said, the package is unusable.
        return Fail(interp,
                    ruxStubsPtr->rux_ObjPrintf("error loading %s package; package not present or incomplete",
                                               packageName));
    }
    const OOStubHooks *hooksPtr = static_cast<const OOStubsHead *>(pkgData)->hooks;
    const struct RuxOOIntStubs *intStubsPtr = hooksPtr != nullptr ? hooksPtr->ruxOOIntStubs : nullptr;
    if (actual == nullptr) {
        return nullptr;
    }
    if (intStubsPtr == nullptr) {
        return Fail(interp, ruxStubsPtr->rux_ObjPrintf(
                                "Error loading %s package (requested version '%s', loaded version "
                                "'%s'): %s",
                                packageName, version, actual, "missing stub table pointer"));
    }
    ruxOOStubsPtr = static_cast<const struct RuxOOStubs *>(pkgData);
    ruxOOIntStubsPtr = intStubsPtr;
    return actual;
}
