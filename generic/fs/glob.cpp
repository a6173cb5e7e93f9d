// glob.cpp - the glob command: file names matching patterns, with brace
// alternatives expanded here and each path component matched by the file
// system that owns the directory.
//
// A pattern is walked one component at a time.  Plain components only
// extend the path; a component with wildcards asks the file system for the
// matching entries, and each subdirectory found continues the walk.  The walk
// keeps its pending branches on a list of its own rather than on the machine
// stack, since a script decides how deep a pattern goes.
#include "fs/fsInt.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Holds one reference to a value for as long as it is in scope.
class Held {
  public:
    // A value fresh from Rux_NewObj or Rux_NewStringObj thus gets its first reference here and
    // goes when the holder does. A null pointer is allowed and stands for "no value".
    explicit Held(Rux_Obj *objPtr = nullptr) : objPtr_(objPtr) {
        if (objPtr_ != nullptr) {
            Rux_IncrRefCount(objPtr_);
        }
    }
    // The source is left null, so its destructor drops nothing and the count stays as it was. The
    // pending list relies on this when it grows and when a step is taken off it.
    Held(Held &&other) noexcept : objPtr_(other.objPtr_) { other.objPtr_ = nullptr; }
    Held &operator=(Held &&other) noexcept {
        if (this != &other) {
            Reset(nullptr);
            objPtr_ = other.objPtr_;
            other.objPtr_ = nullptr;
        }
        return *this;
    }
    // A member-wise copy would drop the same reference twice. Another holder is made from get(),
    // as in Held(step.path.get()), which takes a reference of its own.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { Reset(nullptr); }
    // The new reference is taken before the old one is dropped, so resetting to the value already
    // held cannot free it in between.
    void Reset(Rux_Obj *objPtr) {
        if (objPtr != nullptr) {
            Rux_IncrRefCount(objPtr);
        }
        if (objPtr_ != nullptr) {
            Rux_DecrRefCount(objPtr_);
        }
        objPtr_ = objPtr;
    }
    Rux_Obj *get() const { return objPtr_; }
    // Lets a holder be passed straight to the Rux_ calls. The pointer handed out carries no
    // reference and must not outlive the holder unless the receiver takes one.
    operator Rux_Obj *() const { return objPtr_; }

  private:
    Rux_Obj *objPtr_;
};

// Bits of globFlags. RuxGlob looks at the DIR and TAILS bits; NO_COMPLAIN matters to the command,
// which decides whether an empty result is an error.
constexpr int RUX_GLOBMODE_NO_COMPLAIN = 1;
constexpr int RUX_GLOBMODE_DIR = 4;
constexpr int RUX_GLOBMODE_TAILS = 8;

Rux_GlobTypeData dirOnly = {RUX_GLOB_TYPE_DIR, 0, nullptr, nullptr};

// The null character counts as no separator, so RuxGlob may test the character after a backslash
// even when that is the end of the text.
inline bool IsSeparator(std::string_view separators, char c) {
    return c != '\0' && separators.find(c) != std::string_view::npos;
}

// Moves *posPtr to the next ch at brace depth 0 before end and answers
// true, or to end and answers false.  An escaped character is never one.
bool SkipToChar(const std::string &pattern, size_t *posPtr, size_t end, char ch) {
    // The match is tested before the depth changes, so a search for '}' stops at the brace that
    // closes the current group. From just after the first "{" of "{a,{b,c}}", a search for ','
    // finds the one after "a", and the next search passes over the inner group to the end.
    int depth = 0;
    size_t pos = *posPtr;
    while (pos < end) {
        char c = pattern[pos];
        if (c == ch && depth == 0) {
            *posPtr = pos;
            return true;
        }
        if (c == '\\') {
            // An escape takes two characters, or one when the backslash is the last before end, so
            // pos never passes end.
            pos += pos + 1 < end ? 2 : 1;
            continue;
        }
        if (c == '{') {
            depth++;
        } else if (c == '}') {
            depth--;
        }
        pos++;
    }
    *posPtr = end;
    return false;
}

// Hands on the error code of RuxRaise. Branches walked earlier may have matched already, but
// RuxGlob returns before it merges them, so a brace error yields no partial list.
int BraceError(Rux_Interp *interp, const char *which) {
    return RuxRaise(interp, {"unmatched ", which, "-brace in file name"},
                    {"RUX", "OPERATION", "GLOB", "BALANCE"});
}

// One pending branch of the walk: what is left of a pattern, to be matched
// below a path.
struct GlobStep {
    Held path; // null: the current directory
    bool dir;  // the path is a directory to search in, joined as a path
    // Shared by the branches of one wildcard component, so each subdirectory costs an index and
    // not a copy of the text. Whoever cuts the text must restore it before another step runs.
    std::shared_ptr<std::string> pattern;
    // Index in pattern where the rest begins: 0 for a whole or brace-expanded pattern, otherwise
    // the separator after the component already matched.
    size_t start;
    // The branch went down a subdirectory "~x" of the current directory as
    // "./~x"; its matches lose the "./" again.
    bool strip;
};

bool IsEmptyPath(Rux_Obj *pathPtr) {
    return pathPtr == nullptr || Rux_GetString(pathPtr)[0] == '\0';
}

// The path extended by one name, by the join rules of a directory or as
// text when the path is only a prefix.
Rux_Obj *ExtendPath(Rux_Obj *pathPtr, bool dir, std::string_view separators,
                    std::string_view name) {
    // With no path the name itself becomes the relative path. Here as in the other cases the value
    // is returned with no reference taken for the caller, which puts it in a Held.
    if (pathPtr == nullptr) {
        return Rux_NewStringObj(name.data(), static_cast<int>(name.size()));
    }
    if (dir) {
        return RuxNewFSPathObj(pathPtr, name.data(), static_cast<int>(name.size()));
    }
    int length;
    const char *text = Rux_GetStringFromObj(pathPtr, &length);
    std::string joined(text, static_cast<size_t>(length));
    // One "/" goes between the two unless either side brings a separator: "/" and "usr" give
    // "/usr", "/a" and "b" give "/a/b". A volume-relative path gets none, since a separator would
    // turn it into a path from the volume's root.
    bool addSeparator = !(name.size() > 0 && IsSeparator(separators, name[0])) &&
                        !(length > 0 && IsSeparator(separators, text[length - 1])) &&
                        Rux_FSGetPathType(pathPtr) != RUX_PATH_VOLUME_RELATIVE;
    if (addSeparator) {
        joined += '/';
    }
    joined += name;
    return Rux_NewStringObj(joined.data(), static_cast<int>(joined.size()));
}

// A file system without a match operation has nothing to offer, which is
// no error.
inline int Match(Rux_Interp *interp, Rux_Obj *resultPtr, Rux_Obj *pathPtr, const char *pattern,
                 Rux_GlobTypeData *types) {
    return Rux_FSMatchInDirectory(interp, resultPtr, pathPtr, pattern, types) == RUX_ERROR
               ? RUX_ERROR
               : RUX_OK;
}

// Works on the elements from index from on, which the current step has just added. Matches of
// earlier branches keep a "./" that the pattern itself asked for.
void StripDotSlash(Rux_Obj *matchesPtr, int from) {
    int count;
    Rux_Obj **elements;
    Rux_ListObjGetElements(nullptr, matchesPtr, &count, &elements);
    for (int i = from; i < count; i++) {
        int length;
        const char *text = Rux_GetStringFromObj(elements[i], &length);
        if (length >= 2 && text[0] == '.' && text[1] == '/') {
            Rux_Obj *stripped = Rux_NewStringObj(text + 2, length - 2);
            // One element replaces one, so count and i stay valid, but the list may have moved its
            // array; the elements are fetched again before the next round. The stripped text was
            // copied beforehand, as the replaced value may be freed here.
            Rux_ListObjReplace(nullptr, matchesPtr, i, 1, 1, &stripped);
            Rux_ListObjGetElements(nullptr, matchesPtr, &count, &elements);
        }
    }
}

// Walks one step's pattern from its start: plain components extend its
// path in place, a brace or a wildcard component hands the rest on as new
// steps.
int GlobOneStep(Rux_Interp *interp, Rux_Obj *matchesPtr, std::string_view separators,
                GlobStep &step, Rux_GlobTypeData *types, std::vector<GlobStep> &pending) {
    // A reference to the shared text, not a copy: changes made through p are seen by the other
    // steps holding the same pattern.
    std::string &p = *step.pattern;
    const size_t len = p.size();
    size_t pos = step.start;
    // Answers how many characters the separator at this index takes: 0 for none, 1 for a plain
    // one, 2 for an escaped one. In "a\/b" index 1 gives 2, so an escaped separator also ends a
    // component.
    auto separatorAt = [&](size_t at) {
        if (at >= len) {
            return 0;
        }
        if (IsSeparator(separators, p[at])) {
            return 1;
        }
        return p[at] == '\\' && at + 1 < len && IsSeparator(separators, p[at + 1]) ? 2 : 0;
    };
    auto matched = [&](int code, int before) {
        if (code == RUX_OK && step.strip) {
            StripDotSlash(matchesPtr, before);
        }
        return code;
    };

    // Plain components met in a row are joined to the path at once: a long
    // run of them then costs one path, not one per component.
    std::string run;
    // Must run before step.path is used for matching or copied into a new branch, or the
    // components still in run would be lost. Once something was joined the path is a directory, so
    // later names follow the path join rules.
    auto flush = [&]() {
        if (!run.empty()) {
            step.path.Reset(ExtendPath(step.path, step.dir, separators, run));
            step.dir = true;
            run.clear();
        }
    };

    for (;;) {
        // Noted before the separators are skipped, because both the root case below and the empty
        // last component depend on it.
        const bool beganWithSeparator = separatorAt(pos) != 0;
        // A branch of braces that starts at the root of the current
        // directory's file system names that root, as the whole pattern would.
        if (step.path.get() == nullptr && run.empty() && beganWithSeparator &&
            ruxPlatform == RUX_PLATFORM_UNIX) {
            step.path.Reset(Rux_NewStringObj("/", 1));
            step.dir = false;
        }
        // A row of separators counts as one, so "a//b" walks like "a/b".
        while (int skip = separatorAt(pos)) {
            pos += static_cast<size_t>(skip);
        }

        const size_t compStart = pos;
        bool globChars = false;
        size_t i = pos;
        while (i < len) {
            char c = p[i];
            if (separatorAt(i) != 0) {
                break;
            }
            if (c == '\\') {
                // A component with an escape is treated like one with wildcards: the file system's
                // matcher gets it, backslash included, instead of it being joined to the path as a
                // plain name.
                globChars = true;
                i += i + 1 < len ? 2 : 1;
                continue;
            }
            if (c == '{') {
                // The components before this one go into the path; the current component's text
                // before the brace stays in head and becomes part of each expanded pattern.
                flush();
                size_t close = i + 1;
                if (!SkipToChar(p, &close, len, '}')) {
                    return BraceError(interp, "open");
                }
                // The views point into p, which is not changed while they are in use; each
                // expanded string copies what it needs.
                std::string_view head(p.data() + compStart, i - compStart);
                std::string_view tail(p.data() + close + 1, len - close - 1);
                std::vector<std::string_view> alternatives;
                size_t from = i + 1;
                // Splits at the commas of this brace level. The piece after the last comma is
                // added too, even when empty: "x{a,}" has the alternatives "a" and "", giving "xa"
                // and "x". Inner braces stay in their piece and are expanded when its branch is
                // walked.
                for (;;) {
                    size_t comma = from;
                    bool more = SkipToChar(p, &comma, close, ',');
                    alternatives.emplace_back(p.data() + from, comma - from);
                    if (!more) {
                        break;
                    }
                    from = comma + 1;
                }
                // Pushed last to first, because DoGlob takes steps from the back: for "{a,b}" the
                // matches of "a" then come before those of "b".
                for (size_t a = alternatives.size(); a-- > 0;) {
                    auto expanded = std::make_shared<std::string>();
                    expanded->reserve(head.size() + alternatives[a].size() + tail.size());
                    // With "src/x{a,b}/c" the path is now "src" and the new patterns are "xa/c"
                    // and "xb/c". They hold nothing of what is already in the path, hence their
                    // start of 0.
                    expanded->append(head).append(alternatives[a]).append(tail);
                    pending.push_back({Held(step.path.get()), step.dir, std::move(expanded), 0,
                                       step.strip});
                }
                return RUX_OK;
            }
            if (c == '}') {
                // The branch above consumes a matched closing brace together with its opening one,
                // so one met here has no partner.
                return BraceError(interp, "close");
            }
            if (c == '*' || c == '[' || c == ']' || c == '?') {
                globChars = true;
            }
            i++;
        }
        const bool last = i >= len;
        if (globChars) {
            flush();
        }

        // The last component, with wildcards: its matches are results, so they go to matchesPtr
        // under the caller's filter. The list's length is taken first so that matched() strips
        // just the new ones.
        if (globChars && last) {
            int before = 0;
            Rux_ListObjLength(nullptr, matchesPtr, &before);
            return matched(Match(interp, matchesPtr, step.path, p.c_str() + compStart, types),
                           before);
        }

        if (globChars) {
            Held subdirs(Rux_NewObj());
            const char saved = p[i];
            p[i] = '\0';
            int code = Match(interp, subdirs, step.path, p.c_str() + compStart, &dirOnly);
            p[i] = saved;
            if (code != RUX_OK) {
                return code;
            }
            int count;
            Rux_Obj **elements;
            Rux_ListObjGetElements(nullptr, subdirs, &count, &elements);
            // Backwards for the same reason as the alternatives: the first subdirectory found must
            // end up at the back of pending.
            for (int k = count; k-- > 0;) {
                Rux_Obj *subdir = elements[k];
                // Inherited from the step, so the mark survives further wildcard levels below a
                // "~x" directory until the final matches are stripped.
                bool strip = step.strip;
                Held below(subdir);
                // Just a name found in the current directory can begin the path; with a path in
                // front, the "~" is no longer the first character.
                if (step.path.get() == nullptr && Rux_GetString(subdir)[0] == '~') {
                    // Never taken for a home directory.
                    Rux_Obj *dotted = Rux_NewStringObj("./", 2);
                    Rux_AppendObjToObj(dotted, subdir);
                    below.Reset(dotted);
                    strip = true;
                }
                // The new step starts at the separator at i, which it skips. Its path is set, so
                // that leading separator is not mistaken for the root.
                pending.push_back({std::move(below), true, step.pattern, i, strip});
            }
            return RUX_OK;
        }

        std::string_view component(p.data() + compStart, i - compStart);
        // A plain component with more to come. For "a/b/c*" run becomes "a", then "a/b", and is
        // joined to the path when "c*" turns out to hold a wildcard.
        if (!last) {
            if (!run.empty()) {
                run += '/';
            }
            run += component;
            pos = i;
            continue;
        }
        flush();

        std::string_view name = component;
        // The pattern ended in a separator or was empty. With a path to stand on the empty name is
        // kept; with none the root or the current directory is meant.
        if (name.empty() && IsEmptyPath(step.path)) {
            name = beganWithSeparator ? "/" : ".";
        }
        Held final(ExtendPath(step.path, step.dir, separators, name));
        int before = 0;
        Rux_ListObjLength(nullptr, matchesPtr, &before);
        // A plain last component needs no search of a directory: the null pattern puts the path
        // itself to the file system, which applies the type filter.
        return matched(Match(interp, matchesPtr, final, nullptr, types), before);
    }
}

// Globs pattern below pathPtr (null: the current directory), appending the
// matches to matchesPtr in the order a depth-first walk meets them.
int DoGlob(Rux_Interp *interp, Rux_Obj *matchesPtr, std::string_view separators,
           Rux_Obj *pathPtr, bool dir, const char *pattern, Rux_GlobTypeData *types) {
    std::vector<GlobStep> pending;
    // The pattern is copied, so the walk can cut it while it reads and the caller's text stays
    // untouched.
    pending.push_back({Held(pathPtr), dir, std::make_shared<std::string>(pattern), 0, false});
    while (!pending.empty()) {
        // Moved out before the pop, since GlobOneStep pushes onto pending and a reference into the
        // vector would not survive that.
        GlobStep step = std::move(pending.back());
        pending.pop_back();
        int code = GlobOneStep(interp, matchesPtr, separators, step, types, pending);
        if (code != RUX_OK) {
            // Branches still pending release their paths and patterns as the vector goes.
            return code;
        }
    }
    return RUX_OK;
}

int MissingArgument(Rux_Interp *interp, const char *option) {
    return RuxRaise(interp, {"missing argument to \"", option, "\""},
                    {"RUX", "ARGUMENT", "MISSING"});
}

int BadCombination(Rux_Interp *interp, std::initializer_list<std::string_view> message) {
    return RuxRaise(interp, message, {"RUX", "OPERATION", "GLOB", "BADOPTIONCOMBINATION"});
}

// The type filter of a -types list, read from its last element to its
// first.  The record's values hold a reference each.
int ReadTypes(Rux_Interp *interp, Rux_Obj *typesPtr, Rux_GlobTypeData *globTypes) {
    // A word sets either a type bit or a permission bit; the other field is 0, so both can be ORed
    // in without a test.
    struct Word {
        const char *name;
        int type;
        int perm;
    };
    static constexpr Word words[] = {
        {"b", RUX_GLOB_TYPE_BLOCK, 0},   {"c", RUX_GLOB_TYPE_CHAR, 0},
        {"d", RUX_GLOB_TYPE_DIR, 0},     {"p", RUX_GLOB_TYPE_PIPE, 0},
        {"f", RUX_GLOB_TYPE_FILE, 0},    {"l", RUX_GLOB_TYPE_LINK, 0},
        {"s", RUX_GLOB_TYPE_SOCK, 0},    {"readonly", 0, RUX_GLOB_PERM_RONLY},
        {"hidden", 0, RUX_GLOB_PERM_HIDDEN}, {"r", 0, RUX_GLOB_PERM_R},
        {"w", 0, RUX_GLOB_PERM_W},       {"x", 0, RUX_GLOB_PERM_X},
    };
    int count;
    Rux_Obj **elements;
    if (Rux_ListObjGetElements(interp, typesPtr, &count, &elements) != RUX_OK) {
        return RUX_ERROR;
    }
    auto onlyOne = [&]() {
        return RuxRaise(interp, {"only one MacOS type or creator argument to \"-types\" allowed"},
                        {"RUX", "ARGUMENT", "BAD"});
    };
    // Each of the two slots takes one value; a second one is an error. The reference taken here
    // belongs to the record, and the command's releaseTypes drops it, also when a later word
    // fails.
    auto setMac = [&](Rux_Obj **slot, Rux_Obj *value) {
        if (*slot != nullptr) {
            return onlyOne();
        }
        *slot = value;
        Rux_IncrRefCount(value);
        return RUX_OK;
    };
    // The order shows in errors: with two bad words the one nearer the end of the list is
    // reported.
    for (int i = count; i-- > 0;) {
        int length;
        const char *text = Rux_GetStringFromObj(elements[i], &length);
        std::string_view word(text, static_cast<size_t>(length));
        bool known = false;
        for (const Word &w : words) {
            if (word == w.name) {
                // Words add up: "f d" sets both type bits.
                globTypes->type |= w.type;
                globTypes->perm |= w.perm;
                known = true;
                break;
            }
        }
        if (known) {
            continue;
        }
        // A word of four bytes that is not in the table is taken as a type value unchecked, so it
        // raises no "bad argument" error.
        if (length == 4) {
            if (setMac(&globTypes->macType, elements[i]) != RUX_OK) {
                return RUX_ERROR;
            }
            continue;
        }
        int parts;
        Rux_Obj **partv;
        // The long form, such as "macintosh type TEXT" as one element. The null interpreter keeps
        // a failed list conversion quiet; such a word ends in the general error below.
        if (Rux_ListObjGetElements(nullptr, elements[i], &parts, &partv) == RUX_OK && parts == 3 &&
            strcmp(Rux_GetString(partv[0]), "macintosh") == 0) {
            const char *which = Rux_GetString(partv[1]);
            if (strcmp(which, "type") == 0) {
                if (setMac(&globTypes->macType, partv[2]) != RUX_OK) {
                    return RUX_ERROR;
                }
                continue;
            }
            if (strcmp(which, "creator") == 0) {
                if (setMac(&globTypes->macCreator, partv[2]) != RUX_OK) {
                    return RUX_ERROR;
                }
                continue;
            }
        }
        return RuxRaise(interp, {"bad argument to \"-types\": ", word}, {"RUX", "ARGUMENT", "BAD"});
    }
    return RUX_OK;
}

// The quoted form of a literal pattern text: it matches only itself.
std::string QuoteLiteral(std::string_view text) {
    std::string quoted;
    // Room for the worst case, in which each character gets a backslash.
    quoted.reserve(text.size() * 2);
    for (char c : text) {
        // Braces are in the set because the walk would expand them, the others because the matcher
        // would read them: "a*{b" becomes "a\*\{b".
        if (c == '\\' || c == '[' || c == ']' || c == '*' || c == '?' || c == '{' || c == '}') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted;
}

} // namespace

extern "C" {

// Takes the root, drive or home directory off the front of the pattern and makes it the prefix,
// lets DoGlob match the rest below it, cuts the prefix off again if tails are wanted, and appends
// the matches to the list already in the interpreter's result. With a pathPrefix given, the
// pattern's own start is not interpreted. On failure the earlier list is not put back.
int RuxGlob(Rux_Interp *interp, char *pattern, Rux_Obj *pathPrefix, int globFlags,
            Rux_GlobTypeData *types) {
    const bool windows = ruxPlatform == RUX_PLATFORM_WINDOWS;
    // The two sets differ on Windows: ":" ends a user name after "~", but does not divide
    // components during the walk.
    const std::string_view separators = windows ? "/\\:" : "/";
    const std::string_view walkSeparators = windows ? "/\\" : "/";
    // pattern moves forward as its root is taken off; the tails below still need to know how it
    // began.
    const char *const original = pattern;
    Held prefix(pathPrefix);

    if (pathPrefix == nullptr && pattern[0] == '~') {
        // The user name ends at the first separator, escaped or not.
        size_t end = 1;
        while (pattern[end] != '\0' && !IsSeparator(separators, pattern[end]) &&
               !(pattern[end] == '\\' && IsSeparator(separators, pattern[end + 1]))) {
            end++;
        }
        std::string user(pattern + 1, end - 1);
        Rux_DString home;
        Rux_DStringInit(&home);
        const char *expanded = DoTildeSubst(interp, user.c_str(), &home);
        if (expanded == nullptr) {
            Rux_DStringFree(&home);
            return RUX_ERROR;
        }
        // Copied before home is freed, since the expanded text lies in that buffer.
        prefix.Reset(Rux_NewStringObj(expanded, Rux_DStringLength(&home)));
        Rux_DStringFree(&home);
        globFlags |= RUX_GLOBMODE_DIR;
        pattern += pattern[end] == '\0' ? end : end + 1;
    } else if (pathPrefix == nullptr && windows) {
        if (pattern[0] != '\0' && pattern[1] == ':') {
            // The drive and the separators after it, an escaped backslash
            // written as "/".
            std::string drive(pattern, 2);
            char *rest = pattern + 2;
            for (;;) {
                if (*rest == '/' || *rest == '\\') {
                    bool escaped = rest[0] == '\\' && (rest[1] == '\\' || rest[1] == '/');
                    drive += escaped ? '/' : *rest;
                    rest += escaped ? 2 : 1;
                } else {
                    break;
                }
            }
            prefix.Reset(Rux_NewStringObj(drive.data(), static_cast<int>(drive.size())));
            pattern = rest;
        } else if (pattern[0] == '/' || (pattern[0] == '\\' && pattern[1] == '\\')) {
            Held temp(Rux_NewStringObj(pattern, -1));
            const Rux_Filesystem *fsPtr = nullptr;
            int rootLength = 0;
            Rux_Obj *rootRef = nullptr;
            int type = RuxGetPathType(temp, &fsPtr, &rootLength, &rootRef);
            Held root;
            if (rootRef != nullptr) {
                // The holder takes its own reference first, then the one that came through rootRef
                // is dropped, so the root stays alive.
                root.Reset(rootRef);
                Rux_DecrRefCount(rootRef);
            }
            if (type == RUX_PATH_VOLUME_RELATIVE) {
                Rux_Obj *cwd = Rux_FSGetCwd(interp);
                if (cwd != nullptr) {
                    int cwdLength;
                    const char *cwdText = Rux_GetStringFromObj(cwd, &cwdLength);
                    // Such a path lacks a drive, so the current directory lends its own: "C:/work"
                    // gives "C:/". A shorter text is taken whole. Without a current directory the
                    // prefix stays null.
                    prefix.Reset(Rux_NewStringObj(cwdText, cwdLength < 3 ? cwdLength : 3));
                    Rux_DecrRefCount(cwd);
                }
                // Skips the leading separator, one character as "/" or two as an escaped
                // backslash.
                pattern += pattern[0] == '/' ? 1 : 2;
            } else if (type == RUX_PATH_ABSOLUTE && rootLength > 0) {
                // The root as reported is preferred; failing that, the pattern's first rootLength
                // characters are used as they stand.
                if (root.get() != nullptr) {
                    prefix.Reset(root.get());
                } else {
                    prefix.Reset(Rux_NewStringObj(pattern, rootLength));
                }
                pattern += rootLength;
            }
        }
    } else if (pathPrefix == nullptr && pattern[0] == '/') {
        prefix.Reset(Rux_NewStringObj("/", 1));
        pattern++;
    }
    // Nothing above found a root, so the other file systems are asked whether one of them claims
    // the start of the pattern. The text is then split at rootLength in the same way.
    if (prefix.get() == nullptr) {
        const Rux_Filesystem *fsPtr = nullptr;
        int rootLength = 0;
        Rux_Obj *rootRef = nullptr;
        if (RuxFSNonnativePathType(pattern, static_cast<int>(strlen(pattern)), &fsPtr, &rootLength,
                                   &rootRef) == RUX_PATH_ABSOLUTE) {
            prefix.Reset(rootRef);
            pattern += rootLength;
        }
        // Drops the reference that came with rootRef whatever the answer was; prefix has taken its
        // own.
        if (rootRef != nullptr) {
            Rux_DecrRefCount(rootRef);
        }
    }

    // Held before the reset, which would otherwise be free to release it. Setting it aside keeps
    // the matches of earlier patterns apart from whatever the file systems write to the result
    // during the walk.
    Held savedResult(Rux_GetObjResult(interp));
    Rux_ResetResult(interp);
    Held matches(Rux_NewObj());
    int code;
    // An empty pattern without a prefix is walked too and ends up asking for ".". With a prefix it
    // means the prefix itself, for instance for the pattern "/", and the two branches below answer
    // that without a walk.
    if (*pattern != '\0' || prefix.get() == nullptr) {
        code = DoGlob(interp, matches, walkSeparators, prefix, (globFlags & RUX_GLOBMODE_DIR) != 0,
                      pattern, types);
    } else if (types != nullptr) {
        code = Match(interp, matches, prefix, nullptr, types);
    } else {
        code = RUX_OK;
        // Without a type filter it is enough that the path exists; if it does not, the match list
        // stays empty, which is no error here.
        if (Rux_FSAccess(prefix, F_OK) == 0) {
            Rux_ListObjAppendElement(nullptr, matches, prefix);
        }
    }
    if (code != RUX_OK) {
        return code;
    }

    if (globFlags & RUX_GLOBMODE_TAILS) {
        // There is nothing to cut without a prefix. The command prevents this by insisting on
        // -directory or -path, and by clearing the flag when -path has no directory part.
        if (prefix.get() == nullptr) {
            Rux_Panic("Called RuxGlob with RUX_GLOBMODE_TAILS and pathPrefix==NULL");
        }
        int prefixLength;
        const char *prefixText = Rux_GetStringFromObj(prefix, &prefixLength);
        // The number of characters to drop, counting the separator after the prefix if the prefix
        // lacks one: for "/src" it is 5, so "/src/a.c" becomes "a.c"; for "/" it is 1. A bare
        // drive such as "C:" is followed by none.
        int cut = prefixLength;
        // An empty prefix is the current directory, whose matches carry no
        // part of it.
        if (prefixLength > 0 && !IsSeparator(walkSeparators, prefixText[prefixLength - 1]) &&
            !(windows && prefixLength == 2 && prefixText[1] == ':')) {
            cut++;
        }
        Held tails(Rux_NewObj());
        int count;
        Rux_Obj **elements;
        Rux_ListObjGetElements(nullptr, matches, &count, &elements);
        for (int i = 0; i < count; i++) {
            int length;
            const char *text = Rux_GetStringFromObj(elements[i], &length);
            Rux_Obj *tail;
            // The match is the prefix itself and has no tail left, so it is named by "/" or ".",
            // depending on how the pattern began.
            if (length <= cut) {
                tail = IsSeparator(walkSeparators, original[0]) ? Rux_NewStringObj("/", 1)
                                                                 : Rux_NewStringObj(".", 1);
            } else {
                tail = Rux_NewStringObj(text + cut, length - cut);
            }
            Rux_ListObjAppendElement(nullptr, tails, tail);
        }
        matches.Reset(tails.get());
    }

    // The set-aside result is ours alone unless someone else kept it too.
    Held result(savedResult.get()->refCount > 1 ? Rux_DuplicateObj(savedResult.get())
                                                : savedResult.get());
    // Leaves result with the single reference, since the list append below changes the value in
    // place and needs it unshared.
    savedResult.Reset(nullptr);
    if (Rux_ListObjAppendList(interp, result, matches) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, result);
    return RUX_OK;
}

// Reads the options up to the first pattern, turns -directory or -path into a prefix plus a
// literal start for the patterns, builds the type filter, and calls RuxGlob once per pattern, or
// once for all with -join. RuxGlob gathers the matches in the interpreter's result, so this must
// be cleared before the first call and left alone between calls.
int Rux_GlobObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-directory", "-join", "-nocomplain", "-path",
                                          "-tails",     "-types", "--",         nullptr};
    enum { GLOB_DIR, GLOB_JOIN, GLOB_NOCOMPLAIN, GLOB_PATH, GLOB_TAILS, GLOB_TYPE, GLOB_LAST };
    enum { PATH_NONE, PATH_GENERAL, PATH_DIR } dirMode = PATH_NONE;
    int globFlags = 0;
    bool join = false;
    Rux_Obj *pathOrDir = nullptr;
    Rux_Obj *typesPtr = nullptr;

    int i = 1;
    for (; i < objc; i++) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            // An unknown word with a dash is an error, already described by the lookup. Any other
            // word is the first pattern, and the lookup's message is cleared away.
            if (Rux_GetString(objv[i])[0] == '-') {
                return RUX_ERROR;
            }
            Rux_ResetResult(interp);
            break;
        }
        switch (index) {
        case GLOB_NOCOMPLAIN:
            globFlags |= RUX_GLOBMODE_NO_COMPLAIN;
            break;
        case GLOB_DIR:
        case GLOB_PATH:
            if (i == objc - 1) {
                return MissingArgument(interp, options[index]);
            }
            // The two options share pathOrDir, so a second one of either kind is refused.
            if (dirMode != PATH_NONE) {
                return index == GLOB_DIR
                           ? BadCombination(interp, {"\"-directory\" cannot be used with \"-path\""})
                           : BadCombination(interp, {"\"-path\" cannot be used with \"-directory\""});
            }
            dirMode = index == GLOB_DIR ? PATH_DIR : PATH_GENERAL;
            pathOrDir = objv[++i];
            break;
        case GLOB_JOIN:
            join = true;
            break;
        case GLOB_TAILS:
            globFlags |= RUX_GLOBMODE_TAILS;
            break;
        case GLOB_TYPE:
            if (i == objc - 1) {
                return MissingArgument(interp, "-types");
            }
            typesPtr = objv[++i];
            break;
        case GLOB_LAST:
            // The goto passes over the loop's own increment, so the step past "--" is made here.
            // What follows is a pattern even if it starts with a dash.
            i++;
            goto endOfForLoop;
        }
    }
endOfForLoop:
    if ((globFlags & RUX_GLOBMODE_TAILS) && pathOrDir == nullptr) {
        return BadCombination(
            interp, {"\"-tails\" must be used with either \"-directory\" or \"-path\""});
    }

    const bool windows = ruxPlatform == RUX_PLATFORM_WINDOWS;
    const std::string_view separators = windows ? "/\\:" : "/";
    Held prefix;
    std::string literal;
    if (dirMode == PATH_GENERAL) {
        int length;
        const char *text = Rux_GetStringFromObj(pathOrDir, &length);
        int last = length - 1;
        // Finds the last separator, or -1. What stands before it is a directory to search in; what
        // follows is the start of a name and must be matched as literal text.
        while (last >= 0 && !IsSeparator(separators, text[last])) {
            last--;
        }
        // The path ends in a separator, so it is wholly prefix and literal stays empty. The length
        // test sends an empty path to the next branch, where last is -1 as well.
        if (last == length - 1 && length > 0) {
            prefix.Reset(pathOrDir);
        } else if (last < 0) {
            literal = QuoteLiteral(std::string_view(text, static_cast<size_t>(length)));
            // No directory part, so matches carry nothing to cut, and prefix stays null, which
            // RuxGlob does not accept together with this flag.
            globFlags &= ~RUX_GLOBMODE_TAILS;
        } else {
            literal = QuoteLiteral(
                std::string_view(text + last + 1, static_cast<size_t>(length - last - 1)));
            std::string head(text, static_cast<size_t>(last));
            // For "/src/ma" the head is "/src" and the literal "ma", so the pattern "*.c" becomes
            // "ma*.c" below "/src". A head with no separator left gets its own back: "/ma" gives
            // "/" instead of an empty text, and "src/ma" gives "src/".
            if (head.find_first_of("/\\") == std::string::npos) {
                head += text[last];
            }
            prefix.Reset(Rux_NewStringObj(head.data(), static_cast<int>(head.size())));
        }
    } else if (dirMode == PATH_DIR) {
        prefix.Reset(pathOrDir);
        globFlags |= RUX_GLOBMODE_DIR;
    }

    Held typeValues(typesPtr);
    Rux_GlobTypeData *globTypes = nullptr;
    if (typesPtr != nullptr) {
        int length;
        if (Rux_ListObjLength(interp, typesPtr, &length) != RUX_OK) {
            return RUX_ERROR;
        }
        // An empty list leaves globTypes null, which means no filter at all, not a filter that
        // lets nothing through.
        if (length > 0) {
            globTypes = static_cast<Rux_GlobTypeData *>(
                RuxStackAlloc(interp, static_cast<int>(sizeof(Rux_GlobTypeData))));
            *globTypes = {0, 0, nullptr, nullptr};
        }
    }
    // Must run once on each way out after the allocation: it drops the references ReadTypes took,
    // then gives the record back to the interpreter's stack.
    auto releaseTypes = [&]() {
        if (globTypes != nullptr) {
            if (globTypes->macType != nullptr) {
                Rux_DecrRefCount(globTypes->macType);
            }
            if (globTypes->macCreator != nullptr) {
                Rux_DecrRefCount(globTypes->macCreator);
            }
            RuxStackFree(interp, globTypes);
        }
    };
    if (globTypes != nullptr && ReadTypes(interp, typesPtr, globTypes) != RUX_OK) {
        releaseTypes();
        return RUX_ERROR;
    }

    Rux_ResetResult(interp);
    // Can be 0, since no pattern is required: the loop then does nothing and, without -nocomplain,
    // the command ends in the "no files matched" error.
    const int patternCount = objc - i;
    int code = RUX_OK;
    std::string joined;
    if (join) {
        joined = literal;
        for (int k = i; k < objc; k++) {
            if (k > i) {
                joined += '/';
            }
            joined += Rux_GetString(objv[k]);
        }
        // RuxGlob takes writable text, so it gets a copy and joined stays intact for the error
        // message.
        std::string scratch = joined;
        code = RuxGlob(interp, scratch.data(), prefix, globFlags, globTypes);
    } else {
        // Each call adds to the result of the one before, so a file that two patterns match is
        // listed twice. The first failure ends the loop, and its error replaces what was gathered.
        for (int k = i; k < objc && code == RUX_OK; k++) {
            std::string one = literal + Rux_GetString(objv[k]);
            code = RuxGlob(interp, one.data(), prefix, globFlags, globTypes);
        }
    }
    releaseTypes();
    if (code != RUX_OK) {
        return code;
    }

    // The total decides, not each pattern: one match for any of them is enough to avoid the error.
    if (!(globFlags & RUX_GLOBMODE_NO_COMPLAIN)) {
        int found;
        if (Rux_ListObjLength(interp, Rux_GetObjResult(interp), &found) != RUX_OK) {
            return RUX_ERROR;
        }
        if (found == 0) {
            std::string shown;
            if (join) {
                shown = joined;
            } else {
                for (int k = i; k < objc; k++) {
                    if (k > i) {
                        shown += ' ';
                    }
                    shown += Rux_GetString(objv[k]);
                }
            }
            return RuxRaise(interp,
                            {"no files matched glob pattern",
                             !join && patternCount != 1 ? "s" : "", " \"", shown, "\""},
                            {"RUX", "OPERATION", "GLOB", "NOMATCH"});
        }
    }
    return RUX_OK;
}

} // extern "C"
