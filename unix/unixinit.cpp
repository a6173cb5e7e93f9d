// unixinit.cpp - what the library does first in a Unix process: the three
// standard descriptors, SIGPIPE, the locale, the candidate directories of
// the script library and the system encoding taken from the user's locale.
#include "base/baseInt.h"
#include "events/eventsInt.h"
#include "interp/interpInt.h"
#include "unixInt.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>

// The configured script library and package path, filled by the build from
// the prefix it was configured with and rewritten by the install step.
auto ruxLibraryDirField = RUX_INSTALL_DIR(222, "/lib/rux8.6");
// Both fields are writable objects, not constants, so their text can still be changed in place;
// the sizes 222 and 216 are the room that text has.
auto ruxPkgPathField = RUX_INSTALL_DIR(216, "/lib ");
RUX_INSTALL_DIR_CHECK(ruxLibraryDirField, "/lib/rux8.6");
RUX_INSTALL_DIR_CHECK(ruxPkgPathField, "/lib ");

namespace {

// A reference to an array binds only to an array of exactly that length, so changing a field's
// size above without changing it here stops the compile. Code below reads both as ordinary C
// strings that end at the first null byte.
char (&defaultLibraryDir)[222] = ruxLibraryDirField.text;
char (&pkgPath)[216] = ruxPkgPathField.text;

// Text the system gives in its own encoding.
void SetPlatformElement(Rux_Interp *interp, const char *element, const char *text, int flags) {
    Rux_DString ds;
    // The converted copy lives in ds, so it is freed only after the variable has been set. The
    // flags argument is added to the global one: 0 replaces the element, RUX_VAR_APPEND extends
    // it.
    RuxNativeToUtfDString(text, &ds);
    Rux_SetVar2(interp, "rux_platform", element, Rux_DStringValue(&ds), RUX_GLOBAL_ONLY | flags);
    Rux_DStringFree(&ds);
}

// One row of the table. The name is a string_view so that the order can be checked at compile time
// and a lookup needs no strlen; the encoding stays a C string because callers append it with
// length -1.
struct LocaleRow {
    std::string_view name;
    const char *encoding;
};

// Locale and codeset names to encoding names, sorted by name in byte order.
constexpr LocaleRow localeTable[] = {
    {"", "iso8859-1"}, {"ansi-1251", "cp1251"}, {"ansi_x3.4-1968", "iso8859-1"},
    {"ascii", "ascii"}, {"big5", "big5"}, {"cp1250", "cp1250"}, {"cp1251", "cp1251"},
    {"cp1252", "cp1252"}, {"cp1253", "cp1253"}, {"cp1254", "cp1254"}, {"cp1255", "cp1255"},
    {"cp1256", "cp1256"}, {"cp1257", "cp1257"}, {"cp1258", "cp1258"}, {"cp437", "cp437"},
    {"cp737", "cp737"}, {"cp775", "cp775"}, {"cp850", "cp850"}, {"cp852", "cp852"},
    {"cp855", "cp855"}, {"cp857", "cp857"}, {"cp860", "cp860"}, {"cp861", "cp861"},
    {"cp862", "cp862"}, {"cp863", "cp863"}, {"cp864", "cp864"}, {"cp865", "cp865"},
    {"cp866", "cp866"}, {"cp869", "cp869"}, {"cp874", "cp874"}, {"cp932", "cp932"},
    {"cp936", "cp936"}, {"cp949", "cp949"}, {"cp950", "cp950"}, {"dingbats", "dingbats"},
    {"ebcdic", "ebcdic"}, {"euc-cn", "euc-cn"}, {"euc-jp", "euc-jp"}, {"euc-kr", "euc-kr"},
    {"eucjp", "euc-jp"}, {"euckr", "euc-kr"}, {"euctw", "euc-cn"}, {"gb12345", "gb12345"},
    {"gb1988", "gb1988"}, {"gb2312", "gb2312"}, {"gb2312-1980", "gb2312"},
    {"gb2312-raw", "gb2312-raw"}, {"greek8", "cp869"}, {"ibm1250", "cp1250"},
    {"ibm1251", "cp1251"}, {"ibm1252", "cp1252"}, {"ibm1253", "cp1253"}, {"ibm1254", "cp1254"},
    {"ibm1255", "cp1255"}, {"ibm1256", "cp1256"}, {"ibm1257", "cp1257"}, {"ibm1258", "cp1258"},
    {"ibm437", "cp437"}, {"ibm737", "cp737"}, {"ibm775", "cp775"}, {"ibm850", "cp850"},
    {"ibm852", "cp852"}, {"ibm855", "cp855"}, {"ibm857", "cp857"}, {"ibm860", "cp860"},
    {"ibm861", "cp861"}, {"ibm862", "cp862"}, {"ibm863", "cp863"}, {"ibm864", "cp864"},
    {"ibm865", "cp865"}, {"ibm866", "cp866"}, {"ibm869", "cp869"}, {"ibm874", "cp874"},
    {"ibm932", "cp932"}, {"ibm936", "cp936"}, {"ibm949", "cp949"}, {"ibm950", "cp950"},
    {"iso-2022", "iso2022"}, {"iso-2022-jp", "iso2022-jp"}, {"iso-2022-kr", "iso2022-kr"},
    {"iso-8859-1", "iso8859-1"}, {"iso-8859-10", "iso8859-10"}, {"iso-8859-13", "iso8859-13"},
    {"iso-8859-14", "iso8859-14"}, {"iso-8859-15", "iso8859-15"}, {"iso-8859-16", "iso8859-16"},
    {"iso-8859-2", "iso8859-2"}, {"iso-8859-3", "iso8859-3"}, {"iso-8859-4", "iso8859-4"},
    {"iso-8859-5", "iso8859-5"}, {"iso-8859-6", "iso8859-6"}, {"iso-8859-7", "iso8859-7"},
    {"iso-8859-8", "iso8859-8"}, {"iso-8859-9", "iso8859-9"}, {"iso2022", "iso2022"},
    {"iso2022-jp", "iso2022-jp"}, {"iso2022-kr", "iso2022-kr"}, {"iso8859-1", "iso8859-1"},
    {"iso8859-10", "iso8859-10"}, {"iso8859-13", "iso8859-13"}, {"iso8859-14", "iso8859-14"},
    {"iso8859-15", "iso8859-15"}, {"iso8859-16", "iso8859-16"}, {"iso8859-2", "iso8859-2"},
    {"iso8859-3", "iso8859-3"}, {"iso8859-4", "iso8859-4"}, {"iso8859-5", "iso8859-5"},
    {"iso8859-6", "iso8859-6"}, {"iso8859-7", "iso8859-7"}, {"iso8859-8", "iso8859-8"},
    {"iso8859-9", "iso8859-9"}, {"iso88591", "iso8859-1"}, {"iso885915", "iso8859-15"},
    {"iso88592", "iso8859-2"}, {"iso88595", "iso8859-5"}, {"iso88596", "iso8859-6"},
    {"iso88597", "iso8859-7"}, {"iso88598", "iso8859-8"}, {"iso88599", "iso8859-9"},
    {"ja", "euc-jp"}, {"ja_jp", "euc-jp"}, {"ja_jp.euc", "euc-jp"}, {"ja_jp.eucjp", "euc-jp"},
    {"ja_jp.jis", "iso2022-jp"}, {"ja_jp.mscode", "shiftjis"}, {"ja_jp.sjis", "shiftjis"},
    {"ja_jp.ujis", "euc-jp"}, {"japan", "euc-jp"}, {"japanese", "euc-jp"},
    {"japanese-sjis", "shiftjis"}, {"japanese-ujis", "euc-jp"}, {"japanese.euc", "euc-jp"},
    {"japanese.sjis", "shiftjis"}, {"jis0201", "jis0201"}, {"jis0208", "jis0208"},
    {"jis0212", "jis0212"}, {"jp_jp", "shiftjis"}, {"ko", "euc-kr"}, {"ko_kr", "euc-kr"},
    {"ko_kr.euc", "euc-kr"}, {"ko_kw.euckw", "euc-kr"}, {"koi8-r", "koi8-r"},
    {"koi8-u", "koi8-u"}, {"korean", "euc-kr"}, {"ksc5601", "ksc5601"},
    {"maccenteuro", "macCentEuro"}, {"maccroatian", "macCroatian"},
    {"maccyrillic", "macCyrillic"}, {"macdingbats", "macDingbats"}, {"macgreek", "macGreek"},
    {"maciceland", "macIceland"}, {"macjapan", "macJapan"}, {"macroman", "macRoman"},
    {"macromania", "macRomania"}, {"macthai", "macThai"}, {"macturkish", "macTurkish"},
    {"macukraine", "macUkraine"}, {"roman8", "iso8859-1"}, {"ru", "iso8859-5"},
    {"ru_ru", "iso8859-5"}, {"ru_su", "iso8859-5"}, {"shiftjis", "shiftjis"},
    {"sjis", "shiftjis"}, {"symbol", "symbol"}, {"tis-620", "tis-620"}, {"tis620", "tis-620"},
    {"turkish8", "cp857"}, {"utf8", "utf-8"}, {"zh", "cp936"}, {"zh_cn.gb2312", "euc-cn"},
    {"zh_cn.gbk", "euc-cn"}, {"zh_cz.gb2312", "euc-cn"}, {"zh_tw", "euc-tw"},
    {"zh_tw.big5", "big5"},
};

// Pins the number of rows, so a row lost or doubled while editing stops the build; change the
// figure together with the table.
static_assert(std::size(localeTable) == 174);
// The lookup is a binary search and would silently miss rows that are out of order. Byte order is
// not numeric order: "iso8859-10" stands before "iso8859-2", and "iso8859-9" before "iso88591"
// because '-' is less than '1'.
static_assert(std::is_sorted(std::begin(localeTable), std::end(localeTable),
                             [](const LocaleRow &a, const LocaleRow &b) { return a.name < b.name; }));

// Gives the encoding for an exact, already lower-cased name, or null. The result points at a
// literal in the table, so nobody frees it.
const char *SearchKnownEncodings(std::string_view name) {
    const LocaleRow *row = std::lower_bound(
        std::begin(localeTable), std::end(localeTable), name,
        [](const LocaleRow &r, std::string_view n) { return r.name < n; });
    // lower_bound gives the first row not less than the name, which may be a different one:
    // "iso8859-11" lands on "iso8859-13". Hence the test for equality, after the test for the end.
    return row != std::end(localeTable) && row->name == name ? row->encoding : nullptr;
}

// The encoding name for a lower-cased locale or codeset name: a row of the
// table, else the name itself when an encoding of that name exists.
bool FindEncodingName(const char *name, Rux_DString *bufPtr) {
    if (const char *known = SearchKnownEncodings(name)) {
        Rux_DStringAppend(bufPtr, known, -1);
        return true;
    }
    // Names absent from the table are tried as encodings themselves: "utf-8" has no row (only
    // "utf8" has) and is accepted here if the encoding can be had. Without an interpreter a failed
    // try leaves no error message.
    Rux_Encoding encoding = Rux_GetEncoding(nullptr, name);
    if (encoding == nullptr) {
        return false;
    }
    // The encoding was fetched only to learn that it exists; the caller wants its name, so the
    // reference is given back at once. On failure bufPtr is left as it was, which lets the caller
    // try another name.
    Rux_FreeEncoding(encoding);
    Rux_DStringAppend(bufPtr, name, -1);
    return true;
}

// Replaces what dsPtr held, so one initialized buffer can serve for several names in turn. Only A
// to Z are changed, by arithmetic and not with tolower, so the result does not depend on the
// locale being examined.
void LowerCase(Rux_DString *dsPtr, const char *text) {
    Rux_DStringSetLength(dsPtr, 0);
    Rux_DStringAppend(dsPtr, text, -1);
    for (char *p = Rux_DStringValue(dsPtr); *p != '\0'; p++) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p - 'A' + 'a');
        }
    }
}

} // namespace

extern "C" {

// The internal platform table keeps the slot of another platform's
// processor identification; here it only fails.
int RuxWinCPUID(unsigned int, unsigned int *) { return RUX_ERROR; }

// Must run before the library opens files of its own: a file opened while 0, 1 or 2 is closed
// would take that number and be used as a standard stream.
void RuxpInitPlatform(void) {
    ruxPlatform = 0;
    // Input is opened for reading, the two outputs for writing. Going upwards matters: once 0 is
    // filled, a closed 1 is the lowest free number, and then 2.
    static const int modes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3; fd++) {
        // open takes the lowest free descriptor, which is this closed one.
        if (lseek(fd, 0, SEEK_CUR) == -1 && errno == EBADF) {
            open("/dev/null", modes[fd]);
        }
    }
    // With the signal ignored, a write to a pipe whose reader has gone fails with EPIPE, which the
    // caller can report, instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Character handling follows the user's environment, but numbers keep the "C" form: under a
    // locale with a decimal comma, strtod and printf would otherwise stop reading and writing
    // "1.5".
    setlocale(LC_CTYPE, "");
    setlocale(LC_NUMERIC, "C");
}

void RuxpSetInterfaces(void) {}

// Tries the codeset of the current locale first, then the environment variables, and falls back to
// iso8859-1, so there is a name in every case. It initializes bufPtr itself; the caller must free
// it, and the returned pointer is valid only until then.
const char *Rux_GetEncodingNameFromEnvironment(Rux_DString *bufPtr) {
    Rux_DStringInit(bufPtr);
    Rux_DString lower;
    Rux_DStringInit(&lower);
    bool found = false;
    // nl_langinfo describes the locale in force, so the user's locale has to be set first. A null
    // result means the environment names a locale this system lacks; then only the variables' text
    // can help.
    if (setlocale(LC_CTYPE, "") != nullptr) {
        const char *codeset = nl_langinfo(CODESET);
        if (codeset != nullptr) {
            // An "ISO-8859-1" codeset, for example, becomes "iso-8859-1" and the table turns that
            // into "iso8859-1".
            LowerCase(&lower, codeset);
            found = FindEncodingName(Rux_DStringValue(&lower), bufPtr);
        }
    }
    if (!found) {
        const char *value = nullptr;
        // The order is the one setlocale itself uses for LC_CTYPE, and the first variable that is
        // set and not empty decides alone: with LC_ALL=ja_JP and LANG=ko_KR, LANG is not looked
        // at.
        for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            value = getenv(var);
            if (value != nullptr && *value != '\0') {
                break;
            }
            // An empty variable counts as unset; clearing the pointer keeps an empty LANG, the
            // last one tried, from being taken as a value after the loop.
            value = nullptr;
        }
        if (value != nullptr) {
            LowerCase(&lower, value);
            // The whole value goes first because some rows depend on language and codeset
            // together: "ja_JP.SJIS" is found as "ja_jp.sjis" and gives shiftjis.
            found = FindEncodingName(Rux_DStringValue(&lower), bufPtr);
            const char *dot = strchr(Rux_DStringValue(&lower), '.');
            // Otherwise the part after the dot is tried alone: "de_DE.ISO8859-1" has no row, but
            // "iso8859-1" has. A value that ends in the dot has nothing to try.
            if (!found && dot != nullptr && dot[1] != '\0') {
                found = FindEncodingName(dot + 1, bufPtr);
            }
        }
    }
    // dot points into this buffer, so it can be freed only after the last lookup.
    Rux_DStringFree(&lower);
    if (!found) {
        Rux_DStringAppend(bufPtr, "iso8859-1", -1);
    }
    return Rux_DStringValue(bufPtr);
}

void RuxpSetInitialEncodings(void) {
    Rux_DString name;
    // The name points into the buffer, which therefore is freed only after the call.
    Rux_SetSystemEncoding(nullptr, Rux_GetEncodingNameFromEnvironment(&name));
    Rux_DStringFree(&name);
}

// Builds a list of candidate directories in order of preference: the RUX_LIBRARY directory, its
// sibling for this version, then the configured directory. The list's string goes to the caller in
// memory from Rux_Alloc, with its length and the encoding it was made under.
void RuxpInitLibraryPath(char **valuePtr, int *lengthPtr, Rux_Encoding *encodingPtr) {
    Rux_Obj *pathPtr = Rux_NewObj();
    Rux_IncrRefCount(pathPtr);
    const char *fromEnv = getenv("RUX_LIBRARY");
    if (fromEnv != nullptr && *fromEnv != '\0') {
        Rux_DString ds;
        RuxNativeToUtfDString(fromEnv, &ds);
        // dir, and every view cut from it below, points into ds; none may be used after ds is
        // freed.
        std::string_view dir(Rux_DStringValue(&ds), static_cast<size_t>(Rux_DStringLength(&ds)));
        Rux_ListObjAppendElement(nullptr, pathPtr,
                                 Rux_NewStringObj(dir.data(), static_cast<int>(dir.size())));
        // A sibling named for the running version, when this one is not it.
        std::string_view trimmed = dir;
        // Trailing slashes would leave an empty last component. A lone "/" is kept: its last
        // component is empty, and so it gets no sibling.
        while (trimmed.size() > 1 && trimmed.back() == '/') {
            trimmed.remove_suffix(1);
        }
        // With RUX_LIBRARY=/opt/lib/rux8.4/ and version 8.6, parent is "/opt/lib/", last is
        // "rux8.4", and the sibling added is "/opt/lib/rux8.6". A name without a slash has an
        // empty parent, so the sibling is relative too.
        size_t slash = trimmed.rfind('/');
        std::string_view parent = slash == std::string_view::npos ? std::string_view()
                                                                  : trimmed.substr(0, slash + 1);
        std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
        char component[32];
        snprintf(component, sizeof component, "lib/rux%s", RUX_VERSION);
        // Skips the four characters "lib/", leaving the bare directory name such as "rux8.6".
        std::string_view versioned(component + 4);
        // Sizes are compared first because the views are not null-terminated where they end.
        // Letter case is ignored, so "RUX8.6" counts as the running version and adds no second
        // entry.
        if (!last.empty() && (last.size() != versioned.size() ||
                              strncasecmp(last.data(), versioned.data(), last.size()) != 0)) {
            Rux_Obj *sibling = Rux_NewStringObj(parent.data(), static_cast<int>(parent.size()));
            Rux_AppendToObj(sibling, versioned.data(), static_cast<int>(versioned.size()));
            Rux_ListObjAppendElement(nullptr, pathPtr, sibling);
        }
        Rux_DStringFree(&ds);
    }
    // An empty configured directory is left out, as it would stand in the list as an empty
    // element.
    if (defaultLibraryDir[0] != '\0') {
        Rux_ListObjAppendElement(nullptr, pathPtr, Rux_NewStringObj(defaultLibraryDir, -1));
    }
    int numBytes;
    const char *bytes = Rux_GetStringFromObj(pathPtr, &numBytes);
    *lengthPtr = numBytes;
    *valuePtr = Rux_Alloc(static_cast<unsigned>(numBytes) + 1);
    // The extra byte carries the terminating null. The copy has to be made before the reference
    // below is dropped, since bytes belongs to the list object.
    memcpy(*valuePtr, bytes, static_cast<size_t>(numBytes) + 1);
    Rux_DecrRefCount(pathPtr);
    *encodingPtr = Rux_GetEncoding(nullptr, nullptr);
}

void RuxpSetVariables(Rux_Interp *interp) {
    Rux_SetVar2(interp, "rux_pkgPath", nullptr, pkgPath, RUX_GLOBAL_ONLY);
    Rux_SetVar2(interp, "rux_platform", "platform", "unix", RUX_GLOBAL_ONLY);

    // The three uname elements are set in either case, to empty strings when uname fails, so
    // scripts can read them without testing that they exist.
    struct utsname name;
    if (uname(&name) == 0) {
        SetPlatformElement(interp, "os", name.sysname, 0);
        // Some systems keep the major version apart from a release that
        // holds only the minor one.
        if (strchr(name.release, '.') != nullptr || !(name.version[0] >= '0' && name.version[0] <= '9')) {
            SetPlatformElement(interp, "osVersion", name.release, 0);
        } else {
            // A version of "5" with a release of "4" gives "5.4", built by one plain set and two
            // appends. A release with a dot, such as "6.1.0", or a version that does not start
            // with a digit takes the branch above.
            SetPlatformElement(interp, "osVersion", name.version, 0);
            SetPlatformElement(interp, "osVersion", ".", RUX_VAR_APPEND);
            SetPlatformElement(interp, "osVersion", name.release, RUX_VAR_APPEND);
        }
        SetPlatformElement(interp, "machine", name.machine, 0);
    } else {
        for (const char *element : {"os", "osVersion", "machine"}) {
            Rux_SetVar2(interp, "rux_platform", element, "", RUX_GLOBAL_ONLY);
        }
    }

    // getpwuid_r stores the strings in buffer and makes record point to them, so both must outlive
    // the use of pw_name.
    struct passwd record;
    struct passwd *found = nullptr;
    char buffer[1024];
    // A return of 0 with found still null means the user id has no entry. That case, and an entry
    // too long for the buffer, give an empty user name.
    if (getpwuid_r(getuid(), &record, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        SetPlatformElement(interp, "user", found->pw_name, 0);
    } else {
        Rux_SetVar2(interp, "rux_platform", "user", "", RUX_GLOBAL_ONLY);
    }
    Rux_SetVar2(interp, "rux_platform", "pathSeparator", ":", RUX_GLOBAL_ONLY);
}

} // extern "C"
