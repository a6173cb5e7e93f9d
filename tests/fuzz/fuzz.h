// fuzz.h - what the libFuzzer harnesses share: a fresh interpreter fit for
// running arbitrary input, and the check that stops a run on a wrong answer.
//
// Inputs come from a mutator, so an interpreter must not be able to leave the
// process or change anything outside the files it makes: the process works
// in a directory of its own, emptied before every input, and every command
// that opens, makes, changes or removes files accepts only relative paths
// that stay below it.  The nesting limit is lowered so that a runaway
// recursion ends with its error long before the machine stack does.
#ifndef RUX_FUZZ_H
#define RUX_FUZZ_H

#include "rux.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// Deep enough for every construct a short input can nest, shallow enough that
// the sanitizers' larger frames stay far from the end of the stack.
constexpr int kNestingLimit = 200;

// Longer inputs add no new shapes, only time per run.
constexpr size_t kMaxInput = 4096;

// The directory the process works in; made on first use, removed at exit.
inline void ClearSandbox();

inline const std::string &Sandbox() {
    // Never destroyed, so that the clearing at exit still has its name.
    static const std::string &dir = *new std::string([] {
        const char *base = getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                            "/rux-fuzz-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr || chdir(templ.c_str()) != 0) {
            std::perror("fuzz sandbox");
            std::abort();
        }
        std::atexit([] {
            ClearSandbox();
            if (chdir("/") == 0) {
                rmdir(Sandbox().c_str());
            }
        });
        return templ;
    }());
    return dir;
}

// Empties the sandbox (an input may have taken away its permissions or
// removed it) and makes it the working directory again.
inline void ClearSandbox() {
    const std::string &dir = Sandbox();
    chmod(dir.c_str(), 0700);
    // Directories first, from the top, so that the removal can enter them all.
    nftw(
        dir.c_str(),
        [](const char *path, const struct stat *, int type, struct FTW *) {
            if (type == FTW_D || type == FTW_DNR) {
                chmod(path, 0700);
            }
            return 0;
        },
        16, FTW_PHYS);
    nftw(
        dir.c_str(),
        [](const char *path, const struct stat *, int, struct FTW *where) {
            if (where->level > 0) {
                remove(path);
            }
            return 0;
        },
        16, FTW_PHYS | FTW_DEPTH);
    mkdir(dir.c_str(), 0700);
    if (chdir(dir.c_str()) != 0) {
        std::perror("fuzz sandbox");
        std::abort();
    }
}

// A path stays in the sandbox when it is relative (or starts with the
// sandbox's own name, as temporary file names do), climbs no "..", and has
// no "~" component that could be read as a home directory.  Symbolic links
// made under the same rule point below their own directory, so following
// them stays inside too.
inline bool Confined(const std::string &path) {
    const std::string &dir = Sandbox();
    size_t start = 0;
    if (path.compare(0, dir.size() + 1, dir + "/") == 0) {
        start = dir.size() + 1;
    } else if (!path.empty() && path[0] == '/') {
        return false;
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part == ".." || (!part.empty() && part[0] == '~')) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// A command that touches files, with its own procedure kept behind a check
// of every argument.
struct Guarded {
    Rux_ObjCmdProc *proc;
    Rux_ClientData clientData;
};

inline int GuardedCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                      Rux_Obj *const objv[]) {
    const Guarded *guard = static_cast<const Guarded *>(clientData);
    for (int i = 1; i < objc; i++) {
        int length;
        const char *bytes = Rux_GetStringFromObj(objv[i], &length);
        if (!Confined(std::string(bytes, static_cast<size_t>(length)))) {
            Rux_SetObjResult(interp, Rux_NewStringObj("path outside the fuzz sandbox", -1));
            return RUX_ERROR;
        }
    }
    // Temporary files go to the sandbox whatever the input did to env(TMPDIR).
    setenv("TMPDIR", Sandbox().c_str(), 1);
    return guard->proc(guard->clientData, interp, objc, objv);
}

inline void Guard(Rux_Interp *interp, const char *name) {
    Rux_CommandInfo info;
    if (Rux_GetCommandInfo(interp, name, &info) == 0) {
        return;
    }
    Guarded *guard = new Guarded{info.objectProc, info.objectProcData};
    Rux_CallWhenDeleted(
        interp, [](Rux_ClientData data, Rux_Interp *) { delete static_cast<Guarded *>(data); },
        guard);
    info.objectProc = GuardedCmd;
    info.objectProcData = guard;
    Rux_SetCommandInfo(interp, name, &info);
}

inline Rux_Interp *NewInterp() {
    ClearSandbox();
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_SetRecursionLimit(interp, kNestingLimit);
    // Leaving the process, leaving the sandbox, loading code and the network.
    for (const char *name : {"exit", "source", "cd", "exec", "load", "unload", "socket"}) {
        Rux_DeleteCommand(interp, name);
    }
    for (const char *name :
         {"open", "::rux::file::atime", "::rux::file::attributes", "::rux::file::copy",
          "::rux::file::delete", "::rux::file::link", "::rux::file::mkdir", "::rux::file::mtime",
          "::rux::file::rename", "::rux::file::tempfile"}) {
        Guard(interp, name);
    }
    return interp;
}

// For targets whose inputs leave no state behind: one interpreter for the run.
inline Rux_Interp *SharedInterp() {
    static Rux_Interp *interp = NewInterp();
    return interp;
}

inline std::string Text(Rux_Obj *objPtr) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

inline Rux_Obj *NewText(const std::string &text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text.data(), static_cast<int>(text.size()));
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

// A broken invariant is a finding like a crash: the input that shows it is
// kept by libFuzzer as a crash file.
[[noreturn]] inline void Fail(const char *what, const std::string &input, const std::string &got,
                              const std::string &expected) {
    std::fprintf(stderr, "fuzz check failed: %s\n  input:    %s\n  got:      %s\n  expected: %s\n",
                 what, input.c_str(), got.c_str(), expected.c_str());
    std::abort();
}

} // namespace fuzz

#endif
