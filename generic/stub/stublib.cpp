// stublib.cpp - the stub library: binds an extension to the function
// tables of the core it is loaded into.
//
// Compiled into every extension, never into the core: an extension built
// with USE_RUX_STUBS calls the core only through the pointers set here, so
// it runs against whichever build of the core loaded it.  The pointers are
// written afresh on every bind and only once every check has passed, so an
// extension loaded into a second interpreter, or into a core loaded again,
// always holds the tables of its latest interpreter.
#include "rux.h"

extern "C" {

const RuxStubs *ruxStubsPtr = nullptr;
const RuxPlatStubs *ruxPlatStubsPtr = nullptr;
const struct RuxIntStubs *ruxIntStubsPtr = nullptr;
const struct RuxIntPlatStubs *ruxIntPlatStubsPtr = nullptr;

} // extern "C"

namespace {

// Without a table to call, the message goes straight into the public
// prefix of the interpreter, as a static string.
const RuxStubs *HasStubSupport(Rux_Interp *interp) {
    const RuxStubs *stubsPtr = interp->functionTable;
    if (stubsPtr != nullptr && stubsPtr->magic == RUX_STUB_MAGIC) {
        return stubsPtr;
    }
    interp->stringResult = const_cast<char *>("interpreter uses an incompatible stubs mechanism");
    interp->stringResultFree = RUX_STATIC;
    return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <typename T> void Bind(const T *&slot, const T *value) {
    if (slot != value) {
        slot = value;
    }
}

// Whether the core's actual version meets a wanted one of two parts ("8.6")
// exactly: the same text, and then no further digit of the same part, so
// that 8.6 accepts 8.6 and 8.6.0 but not 8.61.
bool SameTwoParts(const char *wanted, const char *actual) {
    while (*wanted != '\0' && *wanted == *actual) {
        wanted++;
        actual++;
    }
    return *wanted == '\0' && !IsDigit(*actual);
}

} // namespace

extern "C" const char *Rux_InitStubs(Rux_Interp *interp, const char *version, int exact) {
    const RuxStubs *stubsPtr = HasStubSupport(interp);
    if (stubsPtr == nullptr) {
        return nullptr;
    }
    void *pkgData = nullptr;
    const char *actual = stubsPtr->rux_PkgRequireEx(interp, "Rux", version, 0, &pkgData);
    if (actual == nullptr) {
        return nullptr;
    }
    if (exact) {
        int separators = 0;
        for (const char *p = version; *p != '\0'; p++) {
            separators += !IsDigit(*p);
        }
        if (separators == 1) {
            if (!SameTwoParts(version, actual)) {
                // Asked again only for the package mechanism's own message.
                stubsPtr->rux_PkgRequireEx(interp, "Rux", version, 1, nullptr);
                return nullptr;
            }
        } else {
            actual = stubsPtr->rux_PkgRequireEx(interp, "Rux", version, 1, nullptr);
            if (actual == nullptr) {
                return nullptr;
            }
        }
    }
    // A script can forget package Rux and provide it again without a table;
    // the interpreter's own, checked above, then serves instead of none.
    const RuxStubs *boundPtr =
        pkgData != nullptr ? static_cast<const RuxStubs *>(pkgData) : stubsPtr;
    const RuxStubHooks *hooksPtr = boundPtr->hooks;
    // An extension that starts interpreters in threads of its own binds
    // again in each while the others call through the tables: a pointer
    // is stored only when it changes, so binding the same core again
    // writes nothing that another thread may be reading.
    Bind(ruxStubsPtr, boundPtr);
    Bind(ruxPlatStubsPtr, hooksPtr != nullptr ? hooksPtr->ruxPlatStubs : nullptr);
    Bind(ruxIntStubsPtr, hooksPtr != nullptr ? hooksPtr->ruxIntStubs : nullptr);
    Bind(ruxIntPlatStubsPtr, hooksPtr != nullptr ? hooksPtr->ruxIntPlatStubs : nullptr);
    return actual;
}
