// filename.cpp - how a path string is classified, cut into elements and put
// back together, under Unix or Windows syntax.
//
// The syntax in force is read from ruxPlatform on every call, so a host may
// switch it before it uses paths.  Split and joined results always use "/";
// splitting protects an element that would read as a root ("~x", and "C:"
// under Windows syntax) with "./", and joining takes the protection off.
#include "fs/fsInt.h"

#include <ctype.h>
#include <string.h>

namespace {

inline bool IsWindows() { return ruxPlatform == RUX_PLATFORM_WINDOWS; }

// Accepts both separators whatever ruxPlatform says, so ExtractWinRoot and its helpers read
// Windows syntax even when the host runs under Unix syntax.
inline bool IsWinSep(char c) { return c == '/' || c == '\\'; }

// Follows the syntax in force: under Unix a backslash is an ordinary character, so "a\b" stays one
// element, while under Windows it splits into "a" and "b".
inline bool IsSep(char c) { return c == '/' || (IsWindows() && c == '\\'); }

// Cuts the root being written back to where it started and writes the
// extended prefix again, so a root found after "//?/" keeps it.
void SetResultLength(Rux_DString *resultPtr, int offset, int extended) {
    // Text before offset belongs to the caller and is kept; whatever was appended after it is
    // dropped before the new root is written.
    Rux_DStringSetLength(resultPtr, offset);
    if (extended == 1) {
        Rux_DStringAppend(resultPtr, "//?/", 4);
    } else if (extended == 2) {
        Rux_DStringAppend(resultPtr, "//?/UNC/", 8);
    }
}

// A device name stands for the whole path: con, prn, nul, aux, com1-4 and
// lpt1-3, the numbered ones with an optional colon.
bool IsWinDevice(const char *text) {
    // The length is that of the whole string, so a device name matches only when nothing else
    // follows it: "con" is a device, "con.txt" and "dir/con" are not.
    size_t length = strlen(text);
    auto is = [&](const char *name) {
        return length == 3 && strncasecmp(text, name, 3) == 0;
    };
    if (is("con") || is("prn") || is("nul") || is("aux")) {
        return true;
    }
    // Four characters, or five with a closing colon, are left for the numbered names: "com1" and
    // "COM1:" go on, while "com12" is refused here because its fifth character is not a colon.
    if (length < 4 || length > 5 || (length == 5 && text[4] != ':')) {
        return false;
    }
    if (strncasecmp(text, "com", 3) == 0) {
        return text[3] >= '1' && text[3] <= '4';
    }
    if (strncasecmp(text, "lpt", 3) == 0) {
        return text[3] >= '1' && text[3] <= '3';
    }
    return false;
}

// After "//host/": the share runs to the next separator; the root is
// "//host/share".  Returns where the rest begins, or null without a share.
const char *ExtractUncRoot(const char *host, Rux_DString *resultPtr, int offset,
                           int extended) {
    const char *hostEnd = host;
    while (*hostEnd != '\0' && !IsWinSep(*hostEnd)) {
        hostEnd++;
    }
    // Null when the host is empty, when no separator follows it, or when that separator ends the
    // string: "//srv" and "//srv/" both stop here.
    if (hostEnd == host || !IsWinSep(*hostEnd) || hostEnd[1] == '\0') {
        return nullptr;
    }
    const char *share = hostEnd;
    while (IsWinSep(*share)) {
        share++;
    }
    const char *shareEnd = share;
    while (*shareEnd != '\0' && !IsWinSep(*shareEnd)) {
        shareEnd++;
    }
    // Nothing has been written to resultPtr before this point, so a null return leaves it
    // untouched and ExtractWinRoot can go on to try another kind of root.
    SetResultLength(resultPtr, offset, extended);
    // With the UNC form of the prefix, "//?/UNC/" already stands where the two leading slashes
    // would go.
    if (extended != 2) {
        Rux_DStringAppend(resultPtr, "//", 2);
    }
    // The root is rebuilt with single forward slashes rather than copied: "\\srv\\pub\x" gives the
    // root "//srv/pub" and a rest of "x".
    Rux_DStringAppend(resultPtr, host, static_cast<int>(hostEnd - host));
    Rux_DStringAppend(resultPtr, "/", 1);
    Rux_DStringAppend(resultPtr, share, static_cast<int>(shareEnd - share));
    // Separators after the share are skipped, so the rest starts on an element, or at the
    // terminator when the path is just a root.
    while (IsWinSep(*shareEnd)) {
        shareEnd++;
    }
    return shareEnd;
}

} // namespace

extern "C" {

// Appends the root of path to resultPtr from offset on, sets *typePtr on every return, and returns
// where the rest begins. A return equal to path means there is no root, and resultPtr is then
// untouched. "C:\dir" gives "C:/", absolute, rest "dir"; "C:dir" gives "C:", volume-relative, rest
// "dir".
const char *ExtractWinRoot(const char *path, Rux_DString *resultPtr, int offset, int *typePtr) {
    int extended = 0;
    // The tests run left to right and stop at the first mismatch, so a string shorter than the
    // prefix is not read past its terminator.
    if (IsWinSep(path[0]) && IsWinSep(path[1]) && path[2] == '?' && IsWinSep(path[3])) {
        extended = 1;
        path += 4;
        // From here path points past the prefix, and extended remembers which prefix
        // SetResultLength has to write back. "UNC" is matched in capitals only.
        if (path[0] == 'U' && path[1] == 'N' && path[2] == 'C' && IsWinSep(path[3])) {
            extended = 2;
            path += 4;
            // "//?/UNC/host/share": the host follows the prefix directly.
            if (const char *rest = ExtractUncRoot(path, resultPtr, offset, extended)) {
                *typePtr = RUX_PATH_ABSOLUTE;
                return rest;
            }
        }
    }
    // A single leading separator names the top of the current drive without saying which drive,
    // hence volume-relative: "/dir" gives the root "/" and the rest "dir".
    if (IsWinSep(path[0])) {
        if (!IsWinSep(path[1])) {
            SetResultLength(resultPtr, offset, extended);
            Rux_DStringAppend(resultPtr, "/", 1);
            *typePtr = RUX_PATH_VOLUME_RELATIVE;
            return path + 1;
        }
        // More than two leading separators count as two, so "///srv/pub" has the same root as
        // "//srv/pub".
        const char *host = path + 2;
        while (IsWinSep(*host)) {
            host++;
        }
        if (const char *rest = ExtractUncRoot(host, resultPtr, offset, extended)) {
            *typePtr = RUX_PATH_ABSOLUTE;
            return rest;
        }
        Rux_DStringAppend(resultPtr, "/", 1);
        *typePtr = RUX_PATH_VOLUME_RELATIVE;
        return path + 2;
    }
    if (path[0] != '\0' && path[1] == ':') {
        SetResultLength(resultPtr, offset, extended);
        Rux_DStringAppend(resultPtr, path, 2);
        // The separator after the colon decides the type: "C:/x" names one place, whereas "C:x"
        // depends on the current directory of drive C.
        if (IsWinSep(path[2])) {
            Rux_DStringAppend(resultPtr, "/", 1);
            const char *rest = path + 2;
            while (IsWinSep(*rest)) {
                rest++;
            }
            *typePtr = RUX_PATH_ABSOLUTE;
            return rest;
        }
        *typePtr = RUX_PATH_VOLUME_RELATIVE;
        return path + 2;
    }
    // The device name becomes the root in full and the rest is empty, so splitting such a path
    // yields a single element.
    if (IsWinDevice(path)) {
        SetResultLength(resultPtr, offset, extended);
        Rux_DStringAppend(resultPtr, path, -1);
        *typePtr = RUX_PATH_ABSOLUTE;
        return path + strlen(path);
    }
    if (extended != 0) {
        // A prefix with nothing recognisable after it is kept as the root, so
        // the path still splits and joins back to its own text.
        SetResultLength(resultPtr, offset, extended);
        *typePtr = RUX_PATH_ABSOLUTE;
        // path has already moved past the prefix, so a caller comparing the result with its own
        // pointer still sees that a root was found.
        return path;
    }
    *typePtr = RUX_PATH_RELATIVE;
    return path;
}

// Classifies a path by native syntax. The out parameters may be null and are written only when a
// root is found. *driveNameRef is filled only in the Windows branch and then carries one reference
// that the caller has to release.
int RuxpGetNativePathType(Rux_Obj *pathPtr, int *driveNameLengthPtr, Rux_Obj **driveNameRef) {
    int length;
    const char *path = Rux_GetStringFromObj(pathPtr, &length);
    // A leading tilde is tested before the platform, so "~bob/src" is absolute under both
    // syntaxes; its root is "~bob", length 4. Without a slash the whole string is the root.
    if (path[0] == '~') {
        if (driveNameLengthPtr != nullptr) {
            const char *end = strchr(path, '/');
            *driveNameLengthPtr = end != nullptr ? static_cast<int>(end - path) : length;
        }
        return RUX_PATH_ABSOLUTE;
    }
    if (!IsWindows()) {
        if (path[0] == '/') {
            if (driveNameLengthPtr != nullptr) {
                *driveNameLengthPtr = 1;
            }
            return RUX_PATH_ABSOLUTE;
        }
        return RUX_PATH_RELATIVE;
    }
    Rux_DString root;
    Rux_DStringInit(&root);
    int type;
    const char *rest = ExtractWinRoot(path, &root, 0, &type);
    if (rest != path) {
        if (driveNameLengthPtr != nullptr) {
            *driveNameLengthPtr = static_cast<int>(rest - path);
        }
        if (driveNameRef != nullptr) {
            *driveNameRef = RuxDStringToObj(&root);
            Rux_IncrRefCount(*driveNameRef);
        }
    } else {
        type = RUX_PATH_RELATIVE;
    }
    Rux_DStringFree(&root);
    return type;
}

// Returns a new list on which no reference has been taken, or null when ruxPlatform is neither
// Unix nor Windows. An empty path gives an empty list. Under Unix "/usr//~x" gives "/", "usr" and
// "./~x".
Rux_Obj *RuxpNativeSplitPath(Rux_Obj *pathPtr, int *lenPtr) {
    if (ruxPlatform != RUX_PLATFORM_UNIX && ruxPlatform != RUX_PLATFORM_WINDOWS) {
        return nullptr;
    }
    const char *path = Rux_GetString(pathPtr);
    Rux_Obj *result = Rux_NewObj();
    const char *p = path;
    if (IsWindows()) {
        Rux_DString root;
        Rux_DStringInit(&root);
        int type;
        p = ExtractWinRoot(path, &root, 0, &type);
        // The root goes in as an element of its own, which tells a rooted path from a relative
        // one; with no root nothing is added here.
        if (p != path) {
            Rux_ListObjAppendElement(nullptr, result, RuxDStringToObj(&root));
        }
        Rux_DStringFree(&root);
    } else if (*p == '/') {
        // A run of leading slashes makes one "/" element, so "//a" splits like "/a".
        Rux_ListObjAppendElement(nullptr, result, Rux_NewStringObj("/", 1));
        while (*p == '/') {
            p++;
        }
    }
    while (true) {
        const char *elementStart = p;
        while (*p != '\0' && !IsSep(*p)) {
            p++;
        }
        int length = static_cast<int>(p - elementStart);
        // Doubled and trailing separators produce zero-length pieces, which are dropped.
        if (length > 0) {
            // At the very start of the path "~x" really is a root and stays bare. Further on it is
            // a plain name, which would turn into a root if the element were later used alone;
            // under Windows "D:" in "a/D:" is guarded the same way.
            bool protect = elementStart != path &&
                           (elementStart[0] == '~' ||
                            (IsWindows() && isalpha(static_cast<unsigned char>(elementStart[0])) &&
                             elementStart[1] == ':'));
            Rux_Obj *elementPtr;
            if (protect) {
                elementPtr = Rux_NewStringObj("./", 2);
                Rux_AppendToObj(elementPtr, elementStart, length);
            } else {
                elementPtr = Rux_NewStringObj(elementStart, length);
            }
            Rux_ListObjAppendElement(nullptr, result, elementPtr);
        }
        // The character is tested before p moves, so p steps past the terminator only as the loop
        // ends.
        if (*p++ == '\0') {
            break;
        }
    }
    if (lenPtr != nullptr) {
        Rux_ListObjLength(nullptr, result, lenPtr);
    }
    return result;
}

// Appends joining to prefix in place, collapsing runs of separators and dropping a trailing one.
// Leading separators of joining are dropped as well, even when prefix is empty, so a root has to
// be in prefix already.
void RuxpNativeJoinPath(Rux_Obj *prefix, const char *joining) {
    int length;
    Rux_GetStringFromObj(prefix, &length);
    const char *p = joining;
    bool windows = IsWindows();
    // The "./" is removed only when something precedes the element. With an empty prefix "./~x"
    // keeps it, because a bare "~x" would read as a home directory.
    if (length != 0 && p[0] == '.' && p[1] == '/' &&
        (p[2] == '~' ||
         (windows && isalpha(static_cast<unsigned char>(p[2])) && p[3] == ':'))) {
        p += 2;
    }
    // Leaves before a separator is added, so joining "" to "a" keeps "a" and does not make "a/".
    if (*p == '\0') {
        return;
    }
    // Room for the worst case: the old text, one separator and all of joining. The loop below
    // never writes more than it reads, and the last call trims the value to what was written.
    int needed = length + static_cast<int>(strlen(p)) + 1;
    Rux_SetObjLength(prefix, needed);
    // The pointer is taken after the resize, since growing the value may move its bytes.
    char *dest = prefix->bytes + length;
    if (length != 0) {
        char last = prefix->bytes[length - 1];
        // Under Windows a colon counts as an ending: "C:" and "x" must give "C:x", as "C:/x" would
        // turn a volume-relative path into an absolute one.
        bool endsInSep = windows ? (IsWinSep(last) || last == ':') : last == '/';
        if (!endsInSep) {
            *dest++ = '/';
        }
    }
    bool copied = false;
    for (; *p != '\0'; p++) {
        bool sep = windows ? IsWinSep(*p) : *p == '/';
        if (!sep) {
            *dest++ = *p;
            copied = true;
            continue;
        }
        while (windows ? IsWinSep(p[1]) : p[1] == '/') {
            p++;
        }
        // A separator is written only between two names: "a" joined with "//b//c/" becomes
        // "a/b/c".
        if (copied && p[1] != '\0') {
            *dest++ = '/';
        }
    }
    Rux_SetObjLength(prefix, static_cast<int>(dest - prefix->bytes));
}

// Returns the elements as a null-terminated argv in one allocation, so the caller frees a single
// block and the strings go with it. argcPtr must not be null, as the count is read back through
// it.
void Rux_SplitPath(const char *path, int *argcPtr, const char ***argvPtr) {
    Rux_Obj *pathPtr = Rux_NewStringObj(path, -1);
    Rux_IncrRefCount(pathPtr);
    Rux_Obj *listPtr = Rux_FSSplitPath(pathPtr, argcPtr);
    Rux_IncrRefCount(listPtr);
    Rux_DecrRefCount(pathPtr);
    // One block: the pointer array, then the element strings it points into.
    size_t size = 0;
    for (int i = 0; i < *argcPtr; i++) {
        Rux_Obj *elementPtr;
        Rux_ListObjIndex(nullptr, listPtr, i, &elementPtr);
        int length;
        Rux_GetStringFromObj(elementPtr, &length);
        size += static_cast<size_t>(length) + 1;
    }
    // One extra slot holds the closing null. With 8-byte pointers "/usr/bin" has three elements,
    // so 4 * 8 = 32 bytes of pointers are followed by 2 + 4 + 4 = 10 bytes of text. The pointers
    // come first because they need the block's alignment and characters do not.
    size_t pointers = (static_cast<size_t>(*argcPtr) + 1) * sizeof(char *);
    char *block = Rux_Alloc(static_cast<unsigned>(pointers + size));
    const char **argv = reinterpret_cast<const char **>(block);
    char *p = block + pointers;
    for (int i = 0; i < *argcPtr; i++) {
        Rux_Obj *elementPtr;
        Rux_ListObjIndex(nullptr, listPtr, i, &elementPtr);
        int length;
        const char *text = Rux_GetStringFromObj(elementPtr, &length);
        // The extra byte copies the terminator along with the text.
        memcpy(p, text, static_cast<size_t>(length) + 1);
        argv[i] = p;
        p += length + 1;
    }
    argv[*argcPtr] = nullptr;
    *argvPtr = argv;
    Rux_DecrRefCount(listPtr);
}

// Appends to resultPtr without initialising it, so the caller must have done that, and text
// already there stays in front. The return value is the whole string, not just the joined part.
char *Rux_JoinPath(int argc, const char *const *argv, Rux_DString *resultPtr) {
    Rux_Obj *listPtr = Rux_NewObj();
    for (int i = 0; i < argc; i++) {
        Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(argv[i], -1));
    }
    Rux_IncrRefCount(listPtr);
    Rux_Obj *joined = Rux_FSJoinPath(listPtr, argc);
    // The result gets its own reference before the list is released, so it survives even if it
    // shares a value with the list.
    Rux_IncrRefCount(joined);
    RuxDStringAppendObj(resultPtr, joined);
    Rux_DecrRefCount(joined);
    Rux_DecrRefCount(listPtr);
    return Rux_DStringValue(resultPtr);
}

// Joins pathPtr and the objc values after it; a null pathPtr means the values alone. One extra
// value uses an array on the stack, more need an allocated one.
Rux_Obj *Rux_FSJoinToPath(Rux_Obj *pathPtr, int objc, Rux_Obj *const objv[]) {
    if (pathPtr == nullptr) {
        return RuxJoinPath(objc, objv);
    }
    if (objc == 0) {
        return RuxJoinPath(1, &pathPtr);
    }
    if (objc == 1) {
        Rux_Obj *pair[2] = {pathPtr, objv[0]};
        return RuxJoinPath(2, pair);
    }
    Rux_Obj **all = reinterpret_cast<Rux_Obj **>(
        Rux_Alloc(static_cast<unsigned>(sizeof(Rux_Obj *)) * static_cast<unsigned>(objc + 1)));
    // Only pointers are copied and no references are taken: the caller's references keep the
    // values alive until the join returns.
    all[0] = pathPtr;
    memcpy(all + 1, objv, sizeof(Rux_Obj *) * static_cast<size_t>(objc));
    Rux_Obj *result = RuxJoinPath(objc + 1, all);
    Rux_Free(reinterpret_cast<char *>(all));
    return result;
}

int Rux_GetPathType(const char *path) {
    Rux_Obj *pathPtr = Rux_NewStringObj(path, -1);
    Rux_IncrRefCount(pathPtr);
    int type = Rux_FSGetPathType(pathPtr);
    Rux_DecrRefCount(pathPtr);
    return type;
}

// Returns the name in native form inside bufferPtr. On failure the result is null and bufferPtr
// has not even been initialised, so the caller has something to free only after success.
char *Rux_TranslateFileName(Rux_Interp *interp, const char *name, Rux_DString *bufferPtr) {
    Rux_Obj *pathPtr = Rux_NewStringObj(name, -1);
    Rux_IncrRefCount(pathPtr);
    Rux_Obj *transPtr = Rux_FSGetTranslatedPath(interp, pathPtr);
    Rux_DecrRefCount(pathPtr);
    if (transPtr == nullptr) {
        return nullptr;
    }
    Rux_DStringInit(bufferPtr);
    RuxDStringAppendObj(bufferPtr, transPtr);
    Rux_DecrRefCount(transPtr);
    // Translated paths use "/", so under Windows each one is turned round: "C:/a/b" becomes
    // "C:\a\b".
    if (IsWindows()) {
        for (char *p = Rux_DStringValue(bufferPtr); *p != '\0'; p++) {
            if (*p == '/') {
                *p = '\\';
            }
        }
    }
    return Rux_DStringValue(bufferPtr);
}

// Returns a pointer into name, dot included, or null: "x.tar.gz" gives ".gz", and ".profile" gives
// the whole name. Under Windows a colon ends the directory part too.
const char *RuxGetExtension(const char *name) {
    const char *lastSep = nullptr;
    for (const char *p = name; *p != '\0'; p++) {
        if (*p == '/' || (IsWindows() && (*p == '\\' || *p == ':'))) {
            lastSep = p;
        }
    }
    const char *dot = strrchr(name, '.');
    // A dot before the last separator belongs to a directory, so "a.d/file" has no extension.
    if (dot == nullptr || (lastSep != nullptr && dot < lastSep)) {
        return nullptr;
    }
    return dot;
}

// Expands the text after "~": empty means the HOME variable, anything else is looked up as a user
// name. On failure the result is null, and an error is raised only if interp is given.
const char *DoTildeSubst(Rux_Interp *interp, const char *user, Rux_DString *resultPtr) {
    if (*user == '\0') {
        Rux_DString home;
        const char *dir = RuxGetEnv("HOME", &home);
        if (dir == nullptr) {
            if (interp != nullptr) {
                RuxRaise(interp, {"couldn't find HOME environment variable to expand path"},
                         {"RUX", "FILENAME", "NO_HOME"});
            }
            return nullptr;
        }
        // HOME goes through the join so that it comes out in the same form as other joined paths.
        // home is freed afterwards, because dir may point into it.
        Rux_JoinPath(1, &dir, resultPtr);
        Rux_DStringFree(&home);
    } else if (RuxpGetUserHome(user, resultPtr) == nullptr) {
        if (interp != nullptr) {
            Rux_ResetResult(interp);
            RuxRaise(interp, {"user \"", user, "\" doesn't exist"}, {"RUX", "LOOKUP", "USER", user});
        }
        return nullptr;
    }
    return Rux_DStringValue(resultPtr);
}

} // extern "C"
