// link.cpp - global script variables bound to variables of the host program.
//
// The binding is a read, write and unset trace on the global variable.  A
// read refreshes the script variable when the host variable changed since
// the last look; a write converts the new value and stores it in the host
// variable, or puts the host's value back and refuses it.
#include "interp/interpInt.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Bits of LinkRecord::flags. This one is set from RUX_LINKTYPE_READ_ONLY when the link is made,
// and it makes the write trace put the host's value back.
constexpr int kLinkReadOnly = 1;
// Set while Rux_UpdateLinkedVar copies the host value out. The trace then ignores reads and
// writes, so that copy is not taken for a write by the script.
constexpr int kLinkBeingUpdated = 2;
// Shared by the calls that set the trace and the one that removes it, so that both name the same
// trace.
constexpr int kLinkTraceFlags =
    RUX_GLOBAL_ONLY | RUX_VTRACE_READ | RUX_VTRACE_WRITE | RUX_VTRACE_UNSET;

// One link, passed to its trace as client data. It comes from Rux_Alloc and no constructor runs,
// so Rux_LinkVar has to fill every field. The trace on the variable is the only place that keeps
// the pointer: whoever ends the trace also drops varName and frees the record.
struct LinkRecord {
    Rux_Interp *interp;
    Rux_Obj *varName; // one reference
    // Storage owned by the host, which must stay valid as long as the link exists. For a string
    // link it is the address of a char pointer, not of the text.
    char *addr;
    int type;         // without RUX_LINKTYPE_READ_ONLY
    int flags;
    // The type decides which member is in use. Booleans share i with ints, and strings use none
    // because their reads always refresh.
    union {
        int i;
        double d;
        Rux_WideInt w;
        signed char c;
        unsigned char uc;
        short s;
        unsigned short us;
        unsigned int ui;
        long l;
        unsigned long ul;
        float f;
        uint64_t uw;
    } lastValue;
};

// Copies bytes instead of dereferencing a cast pointer, so addr needs no particular alignment. T
// must be the host variable's real type, since its size decides how much is read.
template <typename T> T Host(const LinkRecord *linkPtr) {
    T value;
    memcpy(&value, linkPtr->addr, sizeof(T));
    return value;
}

template <typename T> void StoreHost(LinkRecord *linkPtr, T value) {
    memcpy(linkPtr->addr, &value, sizeof(T));
}

// Reads the host variable into the last value seen and makes its value.
Rux_Obj *ObjValue(LinkRecord *linkPtr) {
    // Each numeric case records the raw host value before making the object, so the next
    // HostChanged compares against exactly what the script was given.
    switch (linkPtr->type) {
    case RUX_LINKTYPE_INT:
        linkPtr->lastValue.i = Host<int>(linkPtr);
        return Rux_NewIntObj(linkPtr->lastValue.i);
    case RUX_LINKTYPE_DOUBLE:
        linkPtr->lastValue.d = Host<double>(linkPtr);
        return Rux_NewDoubleObj(linkPtr->lastValue.d);
    case RUX_LINKTYPE_BOOLEAN:
        linkPtr->lastValue.i = Host<int>(linkPtr);
        // The script sees only true or false, but the raw int is remembered. A host change from 5
        // to 7 therefore still counts as a change, although the script value stays true.
        return Rux_NewBooleanObj(linkPtr->lastValue.i != 0);
    case RUX_LINKTYPE_STRING: {
        const char *text = Host<char *>(linkPtr);
        // A null host pointer shows up in the script as the four letters NULL, which a script
        // can't tell from a host string with that text.
        return Rux_NewStringObj(text != nullptr ? text : "NULL", -1);
    }
    case RUX_LINKTYPE_WIDE_INT:
        linkPtr->lastValue.w = Host<Rux_WideInt>(linkPtr);
        return Rux_NewWideIntObj(linkPtr->lastValue.w);
    case RUX_LINKTYPE_CHAR:
        linkPtr->lastValue.c = Host<signed char>(linkPtr);
        return Rux_NewIntObj(linkPtr->lastValue.c);
    case RUX_LINKTYPE_UCHAR:
        linkPtr->lastValue.uc = Host<unsigned char>(linkPtr);
        return Rux_NewIntObj(linkPtr->lastValue.uc);
    case RUX_LINKTYPE_SHORT:
        linkPtr->lastValue.s = Host<short>(linkPtr);
        return Rux_NewIntObj(linkPtr->lastValue.s);
    case RUX_LINKTYPE_USHORT:
        linkPtr->lastValue.us = Host<unsigned short>(linkPtr);
        return Rux_NewIntObj(linkPtr->lastValue.us);
    case RUX_LINKTYPE_UINT:
        linkPtr->lastValue.ui = Host<unsigned int>(linkPtr);
        // Goes through the wide type because the upper half of the unsigned range, such as
        // 4294967295, does not fit an int.
        return Rux_NewWideIntObj(linkPtr->lastValue.ui);
    case RUX_LINKTYPE_LONG:
        linkPtr->lastValue.l = Host<long>(linkPtr);
        return Rux_NewWideIntObj(linkPtr->lastValue.l);
    case RUX_LINKTYPE_ULONG:
        linkPtr->lastValue.ul = Host<unsigned long>(linkPtr);
        return Rux_NewWideIntObj(static_cast<Rux_WideInt>(linkPtr->lastValue.ul));
    case RUX_LINKTYPE_FLOAT:
        linkPtr->lastValue.f = Host<float>(linkPtr);
        return Rux_NewDoubleObj(linkPtr->lastValue.f);
    case RUX_LINKTYPE_WIDE_UINT:
        linkPtr->lastValue.uw = Host<uint64_t>(linkPtr);
        // Values above the signed maximum appear negative in the script: with 64 bits,
        // 18446744073709551615 reads as -1. StoreValue accepts -1 and turns it back into the same
        // bits.
        return Rux_NewWideIntObj(static_cast<Rux_WideInt>(linkPtr->lastValue.uw));
    default:
        return Rux_NewStringObj("??", 2);
    }
}

// Sets the script variable from the host variable.
void SetFromHost(LinkRecord *linkPtr) {
    Rux_Obj *namePtr = linkPtr->varName;
    Rux_Obj *valuePtr = ObjValue(linkPtr);
    // A write trace may unlink the variable and drop the record's name.
    Rux_IncrRefCount(namePtr);
    // Held across the set, so the new object lives until the call is over and is released here if
    // the variable did not keep it.
    Rux_IncrRefCount(valuePtr);
    Rux_ObjSetVar2(linkPtr->interp, namePtr, nullptr, valuePtr, RUX_GLOBAL_ONLY);
    Rux_DecrRefCount(valuePtr);
    Rux_DecrRefCount(namePtr);
}

// Whether the host variable differs from the last value seen; -1 for a
// type the link does not know.
int HostChanged(const LinkRecord *linkPtr) {
    switch (linkPtr->type) {
    case RUX_LINKTYPE_INT:
    case RUX_LINKTYPE_BOOLEAN:
        return Host<int>(linkPtr) != linkPtr->lastValue.i;
    case RUX_LINKTYPE_DOUBLE:
        return Host<double>(linkPtr) != linkPtr->lastValue.d;
    case RUX_LINKTYPE_STRING:
        // No copy of the text is kept, and the host may change it in place behind the same
        // pointer, so each read counts as a change.
        return 1;
    case RUX_LINKTYPE_WIDE_INT:
        return Host<Rux_WideInt>(linkPtr) != linkPtr->lastValue.w;
    case RUX_LINKTYPE_CHAR:
        return Host<signed char>(linkPtr) != linkPtr->lastValue.c;
    case RUX_LINKTYPE_UCHAR:
        return Host<unsigned char>(linkPtr) != linkPtr->lastValue.uc;
    case RUX_LINKTYPE_SHORT:
        return Host<short>(linkPtr) != linkPtr->lastValue.s;
    case RUX_LINKTYPE_USHORT:
        return Host<unsigned short>(linkPtr) != linkPtr->lastValue.us;
    case RUX_LINKTYPE_UINT:
        return Host<unsigned int>(linkPtr) != linkPtr->lastValue.ui;
    case RUX_LINKTYPE_LONG:
        return Host<long>(linkPtr) != linkPtr->lastValue.l;
    case RUX_LINKTYPE_ULONG:
        return Host<unsigned long>(linkPtr) != linkPtr->lastValue.ul;
    case RUX_LINKTYPE_FLOAT:
        return Host<float>(linkPtr) != linkPtr->lastValue.f;
    case RUX_LINKTYPE_WIDE_UINT:
        return Host<uint64_t>(linkPtr) != linkPtr->lastValue.uw;
    default:
        return -1;
    }
}

// An integer that T holds, stored as T in the host and the last value.
template <typename T> bool StoreIntInRange(LinkRecord *linkPtr, Rux_Obj *valuePtr, T *lastPtr) {
    int value;
    if (Rux_GetIntFromObj(nullptr, valuePtr, &value) != RUX_OK ||
        value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
        return false;
    }
    *lastPtr = static_cast<T>(value);
    StoreHost(linkPtr, *lastPtr);
    return true;
}

// Converts a script value into the host variable; the refusal's message,
// or null when stored.
const char *StoreValue(LinkRecord *linkPtr, Rux_Obj *valuePtr) {
    auto &last = linkPtr->lastValue;
    Rux_WideInt wide;
    double d;
    switch (linkPtr->type) {
    case RUX_LINKTYPE_INT:
        // Converts straight into the last value. If that fails, the caller's SetFromHost reads the
        // host again and brings the two back in step.
        if (Rux_GetIntFromObj(nullptr, valuePtr, &last.i) != RUX_OK) {
            return "variable must have integer value";
        }
        StoreHost(linkPtr, last.i);
        return nullptr;
    case RUX_LINKTYPE_WIDE_INT:
        if (Rux_GetWideIntFromObj(nullptr, valuePtr, &last.w) != RUX_OK) {
            return "variable must have integer value";
        }
        StoreHost(linkPtr, last.w);
        return nullptr;
    case RUX_LINKTYPE_DOUBLE:
        if (Rux_GetDoubleFromObj(nullptr, valuePtr, &last.d) != RUX_OK) {
            return "variable must have real value";
        }
        StoreHost(linkPtr, last.d);
        return nullptr;
    case RUX_LINKTYPE_BOOLEAN:
        if (Rux_GetBooleanFromObj(nullptr, valuePtr, &last.i) != RUX_OK) {
            return "variable must have boolean value";
        }
        StoreHost(linkPtr, last.i);
        return nullptr;
    case RUX_LINKTYPE_CHAR:
        return StoreIntInRange(linkPtr, valuePtr, &last.c)
                   ? nullptr
                   : "variable must have char value";
    case RUX_LINKTYPE_UCHAR:
        return StoreIntInRange(linkPtr, valuePtr, &last.uc)
                   ? nullptr
                   : "variable must have unsigned char value";
    case RUX_LINKTYPE_SHORT:
        return StoreIntInRange(linkPtr, valuePtr, &last.s)
                   ? nullptr
                   : "variable must have short value";
    case RUX_LINKTYPE_USHORT:
        return StoreIntInRange(linkPtr, valuePtr, &last.us)
                   ? nullptr
                   : "variable must have unsigned short value";
    case RUX_LINKTYPE_UINT:
        // The range is tested while the value is still wide. After the cast, 4294967296 would have
        // become 0 and passed unnoticed.
        if (Rux_GetWideIntFromObj(nullptr, valuePtr, &wide) != RUX_OK || wide < 0 ||
            wide > 4294967295LL) {
            return "variable must have unsigned int value";
        }
        last.ui = static_cast<unsigned int>(wide);
        StoreHost(linkPtr, last.ui);
        return nullptr;
    case RUX_LINKTYPE_LONG:
        if (Rux_GetWideIntFromObj(nullptr, valuePtr, &wide) != RUX_OK) {
            return "variable must have long value";
        }
        last.l = static_cast<long>(wide);
        StoreHost(linkPtr, last.l);
        return nullptr;
    case RUX_LINKTYPE_ULONG:
        // Negative values are refused here, unlike in the wide unsigned case below, which keeps
        // their bit pattern.
        if (Rux_GetWideIntFromObj(nullptr, valuePtr, &wide) != RUX_OK || wide < 0) {
            return "variable must have unsigned long value";
        }
        last.ul = static_cast<unsigned long>(wide);
        StoreHost(linkPtr, last.ul);
        return nullptr;
    case RUX_LINKTYPE_WIDE_UINT:
        if (Rux_GetWideIntFromObj(nullptr, valuePtr, &wide) != RUX_OK) {
            return "variable must have unsigned wide int value";
        }
        last.uw = static_cast<uint64_t>(wide);
        StoreHost(linkPtr, last.uw);
        return nullptr;
    case RUX_LINKTYPE_FLOAT:
        // Tested before the cast, since converting a double beyond the float range is undefined.
        // For example, 1e39 is refused because FLT_MAX is about 3.4e38.
        if (Rux_GetDoubleFromObj(nullptr, valuePtr, &d) != RUX_OK || d < -FLT_MAX || d > FLT_MAX) {
            return "variable must have float value";
        }
        // Host and last value hold the same rounded float, so the next read finds no change and
        // the script variable keeps the digits it was given, such as 0.1.
        last.f = static_cast<float>(d);
        StoreHost(linkPtr, last.f);
        return nullptr;
    case RUX_LINKTYPE_STRING: {
        int length;
        const char *text = Rux_GetStringFromObj(valuePtr, &length);
        char *hostText = Host<char *>(linkPtr);
        // One extra byte for the terminator: "abc" has length 3 and copies 4 bytes.
        const auto size = static_cast<unsigned>(length) + 1;
        // The host's pointer must be null or come from Rux_Alloc, because it is resized here. The
        // buffer may move, so the host must not keep other pointers into the old text.
        hostText = hostText != nullptr ? Rux_Realloc(hostText, size) : Rux_Alloc(size);
        memcpy(hostText, text, size);
        StoreHost(linkPtr, hostText);
        return nullptr;
    }
    default:
        return "internal error: bad linked variable type";
    }
}

// Declared ahead because LinkTraceProc calls it, while its body needs the address of
// LinkTraceProc.
LinkRecord *FindLink(Rux_Interp *interp, const char *varName);

// Runs on each traced access to the variable. A null result accepts the access, and a message
// refuses it. Unsets are handled first, even during an update, because they decide whether the
// record lives on.
char *LinkTraceProc(Rux_ClientData clientData, Rux_Interp *interp, const char *, const char *,
                    int flags) {
    auto *linkPtr = static_cast<LinkRecord *>(clientData);
    if (flags & RUX_VTRACE_UNSET) {
        // Variables that go with the global namespace (the interpreter's
        // end, or the namespace emptied) cannot come back.
        if ((flags & RUX_VTRACE_INTERP_GONE) || Rux_InterpDeleted(interp) ||
            (RuxAsInterp(interp)->globalNamespace->flags & NS_DYING)) {
            // The record goes with its variable, as no trace will be left to reach it.
            Rux_DecrRefCount(linkPtr->varName);
            Rux_Free(reinterpret_cast<char *>(linkPtr));
        } else if (flags & RUX_TRACE_DESTROYED) {
            if (FindLink(interp, Rux_GetString(linkPtr->varName)) != nullptr) {
                // Another unset trace linked the name anew: that link holds
                // the variable now, and two would leave one behind an unlink.
                Rux_DecrRefCount(linkPtr->varName);
                Rux_Free(reinterpret_cast<char *>(linkPtr));
                return nullptr;
            }
            // A linked variable cannot stay unset: it comes back at once.
            SetFromHost(linkPtr);
            // The old trace went with the destroyed variable, so it is set again on the new one.
            // This follows SetFromHost so that restoring the value does not reach this trace as a
            // script write, which a read-only link would refuse.
            Rux_TraceVar2(interp, Rux_GetString(linkPtr->varName), nullptr, kLinkTraceFlags,
                          LinkTraceProc, linkPtr);
        }
        return nullptr;
    }
    if (linkPtr->flags & kLinkBeingUpdated) {
        return nullptr;
    }
    if (flags & RUX_VTRACE_READ) {
        int changed = HostChanged(linkPtr);
        if (changed < 0) {
            return const_cast<char *>("internal error: bad linked variable type");
        }
        if (changed) {
            SetFromHost(linkPtr);
        }
        return nullptr;
    }
    if (linkPtr->flags & kLinkReadOnly) {
        // The variable already holds the script's value when a write trace runs, so refusing the
        // write also means overwriting it.
        SetFromHost(linkPtr);
        return const_cast<char *>("linked variable is read-only");
    }
    // The trace is told only that a write happened, so the new value is fetched from the variable
    // itself.
    Rux_Obj *valuePtr = Rux_ObjGetVar2(interp, linkPtr->varName, nullptr, RUX_GLOBAL_ONLY);
    if (valuePtr == nullptr) {
        return const_cast<char *>("internal error: linked variable couldn't be read");
    }
    const char *message = StoreValue(linkPtr, valuePtr);
    if (message != nullptr) {
        // Besides restoring the variable, this records the host value again, replacing whatever a
        // failed conversion left in the last value.
        SetFromHost(linkPtr);
        return const_cast<char *>(message);
    }
    return nullptr;
}

// There is no separate table of links: a name is linked exactly when it carries a trace with
// LinkTraceProc, whose client data is the record. Returns null for a name without one.
LinkRecord *FindLink(Rux_Interp *interp, const char *varName) {
    return static_cast<LinkRecord *>(
        Rux_VarTraceInfo(interp, varName, RUX_GLOBAL_ONLY, LinkTraceProc, nullptr));
}

} // namespace

extern "C" {

// Links varName to the host variable at addr and gives it the host's current value, replacing any
// value it had. A name that is already linked is an error and keeps its old link.
int Rux_LinkVar(Rux_Interp *interp, const char *varName, char *addr, int type) {
    if (FindLink(interp, varName) != nullptr) {
        RuxSetResultPieces(interp, {"variable '", varName, "' is already linked"});
        return RUX_ERROR;
    }
    auto *linkPtr = reinterpret_cast<LinkRecord *>(Rux_Alloc(sizeof(LinkRecord)));
    linkPtr->interp = interp;
    linkPtr->varName = Rux_NewStringObj(varName, -1);
    Rux_IncrRefCount(linkPtr->varName);
    linkPtr->addr = addr;
    // The read-only bit is split off into flags, so the switches on type match the same cases for
    // both kinds of link.
    linkPtr->type = type & ~RUX_LINKTYPE_READ_ONLY;
    linkPtr->flags = (type & RUX_LINKTYPE_READ_ONLY) ? kLinkReadOnly : 0;
    // Gives the union a defined value for the types where ObjValue records none, such as strings.
    linkPtr->lastValue.uw = 0;

    Rux_Obj *valuePtr = ObjValue(linkPtr);
    Rux_IncrRefCount(valuePtr);
    // Set before the trace exists, so this first value is not handled as a script write. Failure
    // leaves its message in the interpreter.
    Rux_Obj *setPtr = Rux_ObjSetVar2(interp, linkPtr->varName, nullptr, valuePtr,
                                     RUX_GLOBAL_ONLY | RUX_LEAVE_ERR_MSG);
    Rux_DecrRefCount(valuePtr);
    int code = RUX_ERROR;
    if (setPtr != nullptr) {
        code = Rux_TraceVar2(interp, varName, nullptr, kLinkTraceFlags, LinkTraceProc, linkPtr);
    }
    // Without a trace nothing refers to the record, so it is released here, whether the set or the
    // trace failed.
    if (code != RUX_OK) {
        Rux_DecrRefCount(linkPtr->varName);
        Rux_Free(reinterpret_cast<char *>(linkPtr));
    }
    return code;
}

// Ends the link and does nothing for a name that has none. The variable stays behind as an
// ordinary one with its current value.
void Rux_UnlinkVar(Rux_Interp *interp, const char *varName) {
    LinkRecord *linkPtr = FindLink(interp, varName);
    if (linkPtr == nullptr) {
        return;
    }
    // The trace has to go before the record is freed, or the next access would hand LinkTraceProc
    // a dangling pointer.
    Rux_UntraceVar2(interp, varName, nullptr, kLinkTraceFlags, LinkTraceProc, linkPtr);
    Rux_DecrRefCount(linkPtr->varName);
    Rux_Free(reinterpret_cast<char *>(linkPtr));
}

// Pushes the host's value into the script variable without waiting for a read, so that write
// traces on it run now. Does nothing if the name is not linked.
void Rux_UpdateLinkedVar(Rux_Interp *interp, const char *varName) {
    LinkRecord *linkPtr = FindLink(interp, varName);
    if (linkPtr == nullptr) {
        return;
    }
    // Remembers whether an outer update is already running. If a write trace calls this function
    // again, the inner call leaves the bit set, and only the outermost call clears it.
    const int updating = linkPtr->flags & kLinkBeingUpdated;
    linkPtr->flags |= kLinkBeingUpdated;
    SetFromHost(linkPtr);
    // A write trace may have removed the link meanwhile.
    linkPtr = FindLink(interp, varName);
    if (linkPtr != nullptr) {
        // Only the update bit is put back; the read-only bit stays as it is in the record found
        // now.
        linkPtr->flags = (linkPtr->flags & ~kLinkBeingUpdated) | updating;
    }
}

} // extern "C"
