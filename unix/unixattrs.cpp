// unixattrs.cpp - the native file attributes -group, -owner and
// -permissions: reading them by name and setting them by name, id, octal
// mode or permission string.
//
// Permission strings come in two forms: the nine characters of a directory
// listing ("rwxr-x---"), which give the whole mode, and symbolic clauses
// ("u+x,go-w"), each applied to what the one before it left.  A nine
// character string that is not a listing is read as clauses.
#include "fs/fsInt.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace {

// Stats the path, following links; with an interpreter a failure leaves
// its message.
bool StatFile(Rux_Interp *interp, Rux_Obj *fileName, struct stat *statBufPtr) {
    // The native path is null when the name has no native form. Setting errno here gives
    // Rux_PosixError below a definite cause to report instead of a stale one.
    const char *native = Rux_FSGetNativePath(fileName);
    if (native == nullptr) {
        errno = ENOENT;
    }
    if (native == nullptr || stat(native, statBufPtr) != 0) {
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp,
                               {"could not read \"", Rux_GetString(fileName), "\": ", message});
        }
        return false;
    }
    return true;
}

// Turns a user or group name from the system encoding into a string object, since the name
// databases hand back bytes in that encoding.
Rux_Obj *NameFromNative(const char *native) {
    Rux_DString ds;
    RuxNativeToUtfDString(native, &ds);
    return RuxDStringToObj(&ds);
}

int GetGroupAttribute(Rux_Interp *interp, int, Rux_Obj *fileName, Rux_Obj **attrObjPtrPtr) {
    struct stat statBuf;
    if (!StatFile(interp, fileName, &statBuf)) {
        return RUX_ERROR;
    }
    // An id without an entry in the group database is no error: the number itself becomes the
    // value, so a file with group id 1234 and no such group reports 1234. SetOwnership takes
    // numbers too, so the value can be written back as it was read.
    struct group *groupPtr = RuxpGetGrGid(statBuf.st_gid);
    *attrObjPtrPtr = groupPtr == nullptr
                         ? Rux_NewWideIntObj(static_cast<Rux_WideInt>(statBuf.st_gid))
                         : NameFromNative(groupPtr->gr_name);
    return RUX_OK;
}

int GetOwnerAttribute(Rux_Interp *interp, int, Rux_Obj *fileName, Rux_Obj **attrObjPtrPtr) {
    struct stat statBuf;
    if (!StatFile(interp, fileName, &statBuf)) {
        return RUX_ERROR;
    }
    // As with groups, a user id without an entry is returned as a number.
    struct passwd *pwPtr = RuxpGetPwUid(statBuf.st_uid);
    *attrObjPtrPtr = pwPtr == nullptr ? Rux_NewWideIntObj(static_cast<Rux_WideInt>(statBuf.st_uid))
                                      : NameFromNative(pwPtr->pw_name);
    return RUX_OK;
}

int GetPermissionsAttribute(Rux_Interp *interp, int, Rux_Obj *fileName,
                            Rux_Obj **attrObjPtrPtr) {
    struct stat statBuf;
    if (!StatFile(interp, fileName, &statBuf)) {
        return RUX_ERROR;
    }
    char text[32];
    // The mask drops the top type bit of a regular file but keeps the bits below it. A regular
    // file of mode 0100644 becomes 0644 and prints as "00644", because the # flag adds an octal
    // zero and the width pads to five. A directory of mode 040755 prints as "040755".
    int length = snprintf(text, sizeof(text), "%0#5lo",
                          static_cast<unsigned long>(statBuf.st_mode & 077777));
    *attrObjPtrPtr = Rux_NewStringObj(text, length);
    return RUX_OK;
}

// Sets the owner or the group; the other id is left as it is.
int SetOwnership(Rux_Interp *interp, Rux_Obj *fileName, Rux_Obj *attrObjPtr, bool group) {
    const char *what = group ? "group" : "owner";
    long id;
    // A number is tried first, with no interpreter so that a failed conversion leaves no message.
    // A name made only of digits is therefore taken as an id and never looked up.
    if (Rux_GetLongFromObj(nullptr, attrObjPtr, &id) != RUX_OK) {
        int length;
        const char *name = Rux_GetStringFromObj(attrObjPtr, &length);
        Rux_DString ds;
        // The lookup needs the name in the system encoding, held in ds until the lookup is done.
        // The messages below use the original string, which does not depend on ds.
        const char *native = Rux_UtfToExternalDString(nullptr, name, length, &ds);
        bool found;
        if (group) {
            struct group *groupPtr = RuxpGetGrNam(native);
            found = groupPtr != nullptr;
            // The zero is only a placeholder: a name that was not found returns with an error
            // before id is used.
            id = found ? static_cast<long>(groupPtr->gr_gid) : 0;
        } else {
            struct passwd *pwPtr = RuxpGetPwNam(native);
            found = pwPtr != nullptr;
            id = found ? static_cast<long>(pwPtr->pw_uid) : 0;
        }
        Rux_DStringFree(&ds);
        if (!found) {
            return RuxRaise(interp,
                            {"could not set ", what, " for file \"", Rux_GetString(fileName),
                             "\": ", group ? "group" : "user", " \"", name, "\" does not exist"},
                            {"RUX", "OPERATION", group ? "SETGRP" : "SETOWN",
                             group ? "NO_GROUP" : "NO_USER"});
        }
    }
    const char *native = Rux_FSGetNativePath(fileName);
    int failed;
    if (native == nullptr) {
        errno = ENOENT;
        failed = 1;
    } else if (group) {
        // chown leaves an id alone when it is given as -1, so the owner needs no stat first and
        // cannot change by accident.
        failed = chown(native, static_cast<uid_t>(-1), static_cast<gid_t>(id));
    } else {
        failed = chown(native, static_cast<uid_t>(id), static_cast<gid_t>(-1));
    }
    if (failed != 0) {
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"could not set ", what, " for file \"",
                                        Rux_GetString(fileName), "\": ", message});
        }
        return RUX_ERROR;
    }
    return RUX_OK;
}

int SetGroupAttribute(Rux_Interp *interp, int, Rux_Obj *fileName, Rux_Obj *attrObjPtr) {
    return SetOwnership(interp, fileName, attrObjPtr, true);
}

int SetOwnerAttribute(Rux_Interp *interp, int, Rux_Obj *fileName, Rux_Obj *attrObjPtr) {
    return SetOwnership(interp, fileName, attrObjPtr, false);
}

// The nine characters of a listing, or false when the string is not one.
bool ListingMode(std::string_view text, mode_t *modePtr) {
    if (text.size() != 9) {
        return false;
    }
    // Bits gather in a local and reach the caller only after all nine characters pass, since
    // GetModeFromPermString goes on to read the clauses from the old mode.
    mode_t newMode = 0;
    for (size_t i = 0; i < 9; i++) {
        // Position 0 stands for 0400 and each further position for the next lower bit, down to
        // 0001 at position 8. "rwxr-x---" gives 0400, 0200, 0100, 0040 and 0010, which is 0750.
        mode_t bit = 0400 >> i;
        switch (text[i]) {
        case 'r':
        case 'w':
        case 'x':
            // Each letter is accepted only in its own column of the three, so "wrx------" is no
            // listing.
            if (text[i] != "rwx"[i % 3]) {
                return false;
            }
            newMode |= bit;
            break;
        case '-':
            break;
        case 's':
        case 'S':
            if (i != 2 && i != 5) {
                return false;
            }
            // A lower case s means the special bit together with execute, an upper case S the
            // special bit alone. "rwsr-xr-x" gives 04755 and "rwSr-xr-x" gives 04655.
            newMode |= (i == 2 ? S_ISUID : S_ISGID) | (text[i] == 's' ? bit : 0);
            break;
        case 't':
        case 'T':
            if (i != 8) {
                return false;
            }
            // The same rule for the sticky bit, in the last column only: t includes execute for
            // others, T does not.
            newMode |= S_ISVTX | (text[i] == 't' ? bit : 0);
            break;
        default:
            return false;
        }
    }
    *modePtr = newMode;
    return true;
}

// Applies a permission string to *modePtr; 1 when the string is neither
// form, the mode then unchanged.
int GetModeFromPermString(std::string_view text, mode_t *modePtr) {
    if (ListingMode(text, modePtr)) {
        return 0;
    }
    // Clauses work on a copy, so an error in a later clause undoes the earlier ones too. For
    // "u+x,go-w" on 0664, the first clause gives 0764 and the second 0744.
    mode_t newMode = *modePtr;
    size_t i = 0;
    while (i < text.size()) {
        mode_t who = 0;
        for (; i < text.size(); i++) {
            char c = text[i];
            if (c == 'u') {
                // Each class mask holds its three permission bits plus the one special bit that
                // belongs to it. So "u+s" sets only 04000, "g+s" only 02000, and "u+t" changes
                // nothing because 04700 and 01000 share no bit.
                who |= 04700;
            } else if (c == 'g') {
                who |= 02070;
            } else if (c == 'o') {
                who |= 01007;
            } else if (c == 'a') {
                who |= 07777;
            } else {
                break;
            }
        }
        // A clause without class letters applies to all classes. The umask is not consulted, so
        // "+x" adds 0111 in full.
        if (who == 0) {
            who = 07777;
        }
        if (i == text.size()) {
            break;
        }
        char op = text[i++];
        // An empty clause is skipped, so doubled commas are harmless.
        if (op == ',') {
            continue;
        }
        if (op != '+' && op != '-' && op != '=') {
            return 1;
        }
        mode_t what = 0;
        // One operator per clause: a second one, as in "u+r-w", is not a permission letter and
        // makes the whole string fail.
        for (; i < text.size() && text[i] != ','; i++) {
            switch (text[i]) {
            case 'r':
                what |= 0444;
                break;
            case 'w':
                what |= 0222;
                break;
            case 'x':
                what |= 0111;
                break;
            case 's':
                what |= 06000;
                break;
            case 't':
                what |= 01000;
                break;
            default:
                return 1;
            }
        }
        if (op == '+') {
            newMode |= who & what;
        } else if (op == '-') {
            newMode &= ~(who & what);
        } else {
            // Assignment first clears the whole class, its special bit included. "u=rw" on 04755
            // gives 0655, with the set-user-id bit gone.
            newMode = (newMode & ~who) | (who & what);
        }
        if (i < text.size()) {
            i++; // the ","
        }
    }
    *modePtr = newMode;
    return 0;
}

// An octal mode written with a leading 0, or any integer.
bool NumericMode(Rux_Obj *attrObjPtr, Rux_WideInt *modePtr) {
    const char *text = Rux_GetString(attrObjPtr);
    const char *p = text;
    while (RuxIsSpaceProc(*p)) {
        p++;
    }
    // A leading zero is rewritten as the 0o prefix to force octal: "0755" becomes "0o755", which
    // is 493. Text such as "0789" fails in that form and falls through to the plain integer
    // reading below, as does "755", which has no leading zero.
    if (p[0] == '0' && p[1] >= '0' && p[1] <= '7') {
        Rux_Obj *octal = Rux_NewStringObj("0o", 2);
        // The temporary object is held by one reference across the conversion and released right
        // after it, on success and on failure.
        Rux_IncrRefCount(octal);
        Rux_AppendToObj(octal, p + 1, -1);
        int code = Rux_GetWideIntFromObj(nullptr, octal, modePtr);
        Rux_DecrRefCount(octal);
        if (code == RUX_OK) {
            return true;
        }
    }
    return Rux_GetWideIntFromObj(nullptr, attrObjPtr, modePtr) == RUX_OK;
}

int SetPermissionsAttribute(Rux_Interp *interp, int, Rux_Obj *fileName, Rux_Obj *attrObjPtr) {
    Rux_WideInt number;
    mode_t newMode;
    // A number replaces the mode outright, so the file need not be examined. A string may change
    // only some bits, so the current mode has to be read first.
    if (NumericMode(attrObjPtr, &number)) {
        newMode = static_cast<mode_t>(number & 077777);
    } else {
        struct stat statBuf;
        if (!StatFile(interp, fileName, &statBuf)) {
            return RUX_ERROR;
        }
        newMode = statBuf.st_mode & 077777;
        int length;
        const char *text = Rux_GetStringFromObj(attrObjPtr, &length);
        // The string and mode are passed by length and pointer; on failure nothing has been
        // written to the file, since chmod comes later.
        if (GetModeFromPermString({text, static_cast<size_t>(length)}, &newMode) != 0) {
            return RuxRaise(interp, {"unknown permission string format \"", text, "\""},
                            {"RUX", "VALUE", "PERMISSION"});
        }
    }
    const char *native = Rux_FSGetNativePath(fileName);
    if (native == nullptr) {
        errno = ENOENT;
    }
    if (native == nullptr || chmod(native, newMode) != 0) {
        if (interp != nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultPieces(interp, {"could not set permissions for file \"",
                                        Rux_GetString(fileName), "\": ", message});
        }
        return RUX_ERROR;
    }
    return RUX_OK;
}

} // namespace

extern "C" {

// The names and the procedure table below run in parallel, so a new attribute has to take the same
// position in both. The null entry ends the list of names.
const char *const ruxpFileAttrStrings[] = {"-group", "-owner", "-permissions", nullptr};

const RuxFileAttrProcs ruxpFileAttrProcs[] = {
    {GetGroupAttribute, SetGroupAttribute},
    {GetOwnerAttribute, SetOwnerAttribute},
    {GetPermissionsAttribute, SetPermissionsAttribute},
};

} // extern "C"
