// main.cpp - the interpreter's edge toward the user: the main loop of a
// shell (script file or read-evaluate-print loop on the standard channels),
// history recording of typed commands, and the start-up search for the
// script library's init.rux.
//
// The loop itself is a plain line reader; an extension that wants an event
// loop instead registers a main-loop procedure, and typed lines then arrive
// through a readable handler on standard input.
#include "interpInt.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Per-thread settings a host or an extension may change before or during
// the application's init procedure.
struct MainThreadData {
    Rux_Obj *path;     // the startup script, one reference, or null
    Rux_Obj *encoding; // its encoding name, or null
    Rux_MainLoopProc *mainLoopProc;
};

Rux_ThreadDataKey dataKey;

void ClearStartupScript(Rux_ClientData) { Rux_SetStartupScript(nullptr, nullptr); }

MainThreadData *ThreadData() {
    return static_cast<MainThreadData *>(Rux_GetThreadData(&dataKey, sizeof(MainThreadData)));
}

enum PromptState { PromptIdle = 0, PromptFirst = 1, PromptMore = 2 };

struct ShellInputState {
    Rux_Channel input;
    int terminal; // 1 when standard input is a terminal; linked to rux_interactive
    Rux_Obj *commandPtr;
    PromptState prompt;
    Rux_Interp *interp;
};

bool LimitExceeded(Rux_Interp *interp) {
    return Rux_LimitExceeded(interp) != 0;
}

// Writing to a standard channel that may not exist (a daemon with its
// descriptors closed): a missing channel swallows the text.
void WriteTo(int type, Rux_Obj *objPtr, bool newline) {
    Rux_Channel chan = Rux_GetStdChannel(type);
    if (chan == nullptr) {
        return;
    }
    if (objPtr != nullptr) {
        Rux_WriteObj(chan, objPtr);
    }
    if (newline) {
        Rux_WriteChars(chan, "\n", 1);
    }
}

void WriteTextTo(int type, const char *text) {
    Rux_Channel chan = Rux_GetStdChannel(type);
    if (chan != nullptr) {
        Rux_WriteChars(chan, text, -1);
    }
}

void FlushStdout() {
    Rux_Channel chan = Rux_GetStdChannel(RUX_STDOUT);
    if (chan != nullptr) {
        Rux_Flush(chan);
    }
}

void Prompt(Rux_Interp *interp, ShellInputState *statePtr) {
    if (statePtr->prompt == PromptIdle) {
        return;
    }
    const bool more = statePtr->prompt == PromptMore;
    Rux_Obj *promptCmdPtr =
        Rux_GetVar2Ex(interp, more ? "rux_prompt2" : "rux_prompt1", nullptr, RUX_GLOBAL_ONLY);
    if (Rux_InterpDeleted(interp)) {
        return;
    }
    if (promptCmdPtr != nullptr) {
        Rux_IncrRefCount(promptCmdPtr);
        const int code = Rux_EvalObjEx(interp, promptCmdPtr, RUX_EVAL_GLOBAL);
        Rux_DecrRefCount(promptCmdPtr);
        if (code == RUX_OK) {
            FlushStdout();
            statePtr->prompt = PromptIdle;
            return;
        }
        Rux_AddErrorInfo(interp, "\n    (script that generates prompt)");
        WriteTo(RUX_STDERR, Rux_GetObjResult(interp), true);
    }
    if (statePtr->prompt == PromptFirst) {
        WriteTextTo(RUX_STDOUT, "% ");
    }
    FlushStdout();
    statePtr->prompt = PromptIdle;
}

// A copy replaces a buffer someone else holds, so a line is never appended
// to a value a command kept.
void MakeBufferUnshared(ShellInputState *statePtr) {
    if (Rux_IsShared(statePtr->commandPtr)) {
        Rux_DecrRefCount(statePtr->commandPtr);
        statePtr->commandPtr = Rux_DuplicateObj(statePtr->commandPtr);
        Rux_IncrRefCount(statePtr->commandPtr);
    }
}

void NewBuffer(ShellInputState *statePtr) {
    if (statePtr->commandPtr != nullptr) {
        Rux_DecrRefCount(statePtr->commandPtr);
    }
    statePtr->commandPtr = Rux_NewObj();
    Rux_IncrRefCount(statePtr->commandPtr);
}

// Appends the line's "\n"; answers whether the buffer now holds a whole
// command.
bool AppendNewlineAndCheck(ShellInputState *statePtr) {
    MakeBufferUnshared(statePtr);
    Rux_AppendToObj(statePtr->commandPtr, "\n", 1);
    return Rux_CommandComplete(Rux_GetString(statePtr->commandPtr)) != 0;
}

void CutFinalNewline(ShellInputState *statePtr) {
    int length;
    Rux_GetStringFromObj(statePtr->commandPtr, &length);
    MakeBufferUnshared(statePtr);
    Rux_SetObjLength(statePtr->commandPtr, length - 1);
}

void ReportOutcome(Rux_Interp *interp, const ShellInputState *statePtr, int code) {
    Rux_Obj *resultPtr = Rux_GetObjResult(interp);
    if (code != RUX_OK) {
        WriteTo(RUX_STDERR, resultPtr, true);
    } else if (statePtr->terminal) {
        int length;
        Rux_GetStringFromObj(resultPtr, &length);
        if (length > 0) {
            WriteTo(RUX_STDOUT, resultPtr, true);
        }
    }
}

void StdinProc(Rux_ClientData clientData, int mask);

enum LineOutcome { LineEnd, LineBlocked, LinePartial, LineEvaluated };

// Reads one line of standard input into the buffer and, once the buffer
// holds a whole command, records, evaluates and reports it.  Under an event
// loop StdinProc is the channel's readable handler; it is silenced while the
// command runs, since nested event loops of the command must not read the
// next line.
LineOutcome HandleLine(ShellInputState *statePtr, bool eventDriven) {
    Rux_Interp *interp = statePtr->interp;
    Rux_Channel chan = statePtr->input;

    MakeBufferUnshared(statePtr);
    if (Rux_GetsObj(chan, statePtr->commandPtr) < 0) {
        return Rux_InputBlocked(chan) ? LineBlocked : LineEnd;
    }
    if (!AppendNewlineAndCheck(statePtr)) {
        statePtr->prompt = PromptMore;
        return LinePartial;
    }
    statePtr->prompt = PromptFirst;
    CutFinalNewline(statePtr);
    if (eventDriven) {
        Rux_CreateChannelHandler(chan, 0, StdinProc, statePtr);
    }
    Rux_Obj *commandPtr = statePtr->commandPtr;
    Rux_IncrRefCount(commandPtr);
    const int code = Rux_RecordAndEvalObj(interp, commandPtr, RUX_EVAL_GLOBAL);
    Rux_DecrRefCount(commandPtr);
    chan = statePtr->input = Rux_GetStdChannel(RUX_STDIN);
    NewBuffer(statePtr);
    if (eventDriven && chan != nullptr) {
        Rux_CreateChannelHandler(chan, RUX_READABLE, StdinProc, statePtr);
    }
    ReportOutcome(interp, statePtr, code);
    return LineEvaluated;
}

void StdinProc(Rux_ClientData clientData, int) {
    auto *statePtr = static_cast<ShellInputState *>(clientData);
    Rux_Channel chan = statePtr->input;
    switch (HandleLine(statePtr, true)) {
    case LineBlocked:
        return;
    case LineEnd:
        if (statePtr->terminal) {
            Rux_Exit(0);
        }
        Rux_DeleteChannelHandler(chan, StdinProc, statePtr);
        return;
    case LinePartial:
    case LineEvaluated:
        break;
    }
    if (statePtr->terminal && statePtr->input != nullptr) {
        Prompt(statePtr->interp, statePtr);
        statePtr->input = Rux_GetStdChannel(RUX_STDIN);
    }
}

void FreeMainInterp(Rux_ClientData clientData) {
    auto *interp = static_cast<Rux_Interp *>(clientData);
    if (!Rux_InterpDeleted(interp)) {
        Rux_DeleteInterp(interp);
    }
    Rux_SetStartupScript(nullptr, nullptr);
    Rux_Release(interp);
}

// An argument of the command line, converted from the system encoding.
Rux_Obj *ArgumentObj(const char *arg) {
    Rux_DString ds;
    RuxNativeToUtfDString(arg, &ds);
    Rux_Obj *objPtr = Rux_NewStringObj(Rux_DStringValue(&ds), Rux_DStringLength(&ds));
    Rux_DStringFree(&ds);
    return objPtr;
}

// The interactive loop on the standard channels; answers nothing, the exit
// code stays 0 whatever the commands do.
void InteractiveLoop(Rux_Interp *interp, ShellInputState *statePtr) {
    Rux_SourceRCFile(interp);
    if (LimitExceeded(interp)) {
        return;
    }
    // Scripts switch prompting on and off through rux_interactive.
    Rux_LinkVar(interp, "rux_interactive", reinterpret_cast<char *>(&statePtr->terminal),
                RUX_LINKTYPE_BOOLEAN);
    statePtr->input = Rux_GetStdChannel(RUX_STDIN);
    while (statePtr->input != nullptr && !Rux_InterpDeleted(interp)) {
        MainThreadData *tsdPtr = ThreadData();
        if (tsdPtr->mainLoopProc != nullptr) {
            if (statePtr->terminal) {
                Prompt(interp, statePtr);
            }
            Rux_CreateChannelHandler(statePtr->input, RUX_READABLE, StdinProc, statePtr);
            tsdPtr->mainLoopProc();
            ThreadData()->mainLoopProc = nullptr;
            if (statePtr->input != nullptr) {
                Rux_DeleteChannelHandler(statePtr->input, StdinProc, statePtr);
            }
            statePtr->input = Rux_GetStdChannel(RUX_STDIN);
            continue;
        }
        if (statePtr->terminal) {
            Prompt(interp, statePtr);
            if (Rux_InterpDeleted(interp) || LimitExceeded(interp)) {
                break;
            }
            statePtr->input = Rux_GetStdChannel(RUX_STDIN);
            if (statePtr->input == nullptr) {
                break;
            }
        }

        // Only the end of the input or a read error ends the loop; a line
        // that would block is read again.
        if (HandleLine(statePtr, false) == LineEnd) {
            break;
        }
    }
}

// ------------------------------------------------------------ history

struct HistoryWords {
    Rux_Obj *history;
    Rux_Obj *add;
};

void DeleteHistoryObjs(Rux_ClientData clientData, Rux_Interp *) {
    auto *wordsPtr = static_cast<HistoryWords *>(clientData);
    Rux_DecrRefCount(wordsPtr->history);
    Rux_DecrRefCount(wordsPtr->add);
    Rux_Free(reinterpret_cast<char *>(wordsPtr));
}

constexpr const char *kHistoryKey = "::rux::HistoryObjs";

HistoryWords *GetHistoryWords(Rux_Interp *interp) {
    auto *wordsPtr = static_cast<HistoryWords *>(Rux_GetAssocData(interp, kHistoryKey, nullptr));
    if (wordsPtr == nullptr) {
        wordsPtr = reinterpret_cast<HistoryWords *>(Rux_Alloc(sizeof(HistoryWords)));
        wordsPtr->history = Rux_NewStringObj("::history", -1);
        wordsPtr->add = Rux_NewStringObj("add", -1);
        Rux_IncrRefCount(wordsPtr->history);
        Rux_IncrRefCount(wordsPtr->add);
        Rux_SetAssocData(interp, kHistoryKey, DeleteHistoryObjs, wordsPtr);
    }
    return wordsPtr;
}

// ------------------------------------------------------ start-up script

// The search for init.rux.  A host may define its own ruxInit beforehand.
// Most bodies here are compiled when they first run, nested ones again at
// each level, so the script is kept flat: the command word chosen up front
// defines ruxInit without a body around it, and the candidates are laid out
// in literal lists, those for RUX_LIBRARY put in front only when it is set:
// each is a script that runs, and so is compiled, only when the search
// reaches it, and the list the search walks holds only the cases that apply.
// The candidates of RUX_LIBRARY, the directories a host may add in
// rux_libPath and the report of an init.rux that fails are scripts compiled
// only when they are needed.
constexpr const char *kInitScript = R"rux(
[lindex {proc list} [llength [info commands ruxInit]]] ruxInit {} {
    global rux_libPath rux_library env ruxDefaultLibrary
    rename ruxInit {}

    set parentDir [file dirname [file dirname [info nameofexecutable]]]
    set grandParentDir [file dirname $parentDir]
    set version [info ruxversion]
    if {[info exists rux_library]} {
        set scripts {{set rux_library}}
    } else {
        set scripts {{
            if {[info exists ruxDefaultLibrary]} {
                set ruxDefaultLibrary
            } elseif {[info commands ::rux::pkgconfig] ne ""} {
                ::rux::pkgconfig get scriptdir,runtime
            } else {
                continue
            }
        } {file join $parentDir lib rux$version}
            {file join $grandParentDir lib rux$version}
            {file join $parentDir library} {file join $grandParentDir library}
            {file join $grandParentDir rux[info patchlevel] library}
            {file join [file dirname $grandParentDir] rux[info patchlevel] library}}
        if {[info exists env(RUX_LIBRARY)]} {
            eval {
                if {$env(RUX_LIBRARY) ne ""} {
                    set scripts [linsert $scripts 0 {set env(RUX_LIBRARY)} {
                        set tail [file tail $env(RUX_LIBRARY)]
                        if {![string match {rux[0-9]*} $tail] ||
                                [string range $tail 3 end] eq [info ruxversion]} {
                            continue
                        }
                        file join [file dirname $env(RUX_LIBRARY)] rux[info ruxversion]
                    }]
                }
            }
        }
    }
    if {[info exists rux_libPath]} {
        eval {
            if {[string is list $rux_libPath]} {
                foreach dir $rux_libPath {
                    lappend scripts [list set dir $dir]
                }
            }
        }
    }

    set dirs {}
    set errors {}
    foreach script $scripts {
        if {[catch $script dir]} {
            continue
        }
        lappend dirs $dir
        set rux_library $dir
        set ruxfile [file join $dir init.rux]
        if {![file exists $ruxfile]} {
            continue
        }
        if {![catch {uplevel #0 [list source $ruxfile]} msg opts]} {
            unset -nocomplain ruxDefaultLibrary
            return
        }
        eval {append errors "$ruxfile: $msg\n" "[dict get $opts -errorinfo]\n"}
    }
    unset -nocomplain ruxDefaultLibrary
    set msg "Can't find a usable init.rux in the following directories: \n    $dirs\n\n$errors\n\nThis probably means that Rux wasn't installed properly.\n"
    error $msg
}
ruxInit
)rux";

char *preInitScript = nullptr;

} // namespace

extern "C" {

void Rux_SetStartupScript(Rux_Obj *path, const char *encoding) {
    MainThreadData *tsdPtr = ThreadData();
    // The values go with the thread.
    if (tsdPtr->path == nullptr && tsdPtr->encoding == nullptr &&
        (path != nullptr || encoding != nullptr)) {
        Rux_DeleteThreadExitHandler(ClearStartupScript, nullptr);
        Rux_CreateThreadExitHandler(ClearStartupScript, nullptr);
    }
    Rux_Obj *encodingPtr = encoding != nullptr ? Rux_NewStringObj(encoding, -1) : nullptr;
    if (path != nullptr) {
        Rux_IncrRefCount(path);
    }
    if (tsdPtr->path != nullptr) {
        Rux_DecrRefCount(tsdPtr->path);
    }
    tsdPtr->path = path;
    if (encodingPtr != nullptr) {
        Rux_IncrRefCount(encodingPtr);
    }
    if (tsdPtr->encoding != nullptr) {
        Rux_DecrRefCount(tsdPtr->encoding);
    }
    tsdPtr->encoding = encodingPtr;
}

Rux_Obj *Rux_GetStartupScript(const char **encodingPtr) {
    MainThreadData *tsdPtr = ThreadData();
    if (encodingPtr != nullptr) {
        *encodingPtr = tsdPtr->encoding != nullptr ? Rux_GetString(tsdPtr->encoding) : nullptr;
    }
    return tsdPtr->path;
}

void Rux_SetMainLoop(Rux_MainLoopProc *proc) { ThreadData()->mainLoopProc = proc; }

Rux_MainLoopProc *RuxGetMainLoop(void) { return ThreadData()->mainLoopProc; }

void Rux_SourceRCFile(Rux_Interp *interp) {
    const char *fileName = Rux_GetVar2(interp, "rux_rcFileName", nullptr, RUX_GLOBAL_ONLY);
    if (fileName == nullptr) {
        return;
    }
    Rux_DString temp;
    const char *fullName = Rux_TranslateFileName(interp, fileName, &temp);
    if (fullName == nullptr) {
        // A name that can't be translated (an unknown user) reads nothing.
        Rux_ResetResult(interp);
        return;
    }
    Rux_Channel chan = Rux_OpenFileChannel(nullptr, fullName, "r", 0);
    if (chan != nullptr) {
        Rux_Close(nullptr, chan);
        if (Rux_EvalFile(interp, fullName) != RUX_OK) {
            WriteTo(RUX_STDERR, Rux_GetObjResult(interp), true);
        }
    }
    Rux_DStringFree(&temp);
}

int Rux_RecordAndEvalObj(Rux_Interp *interp, Rux_Obj *cmdPtr, int flags) {
    HistoryWords *wordsPtr = GetHistoryWords(interp);
    Rux_Command *historyCmd = Rux_FindCommand(interp, "::history", nullptr, RUX_GLOBAL_ONLY);
    const bool noOp = historyCmd != nullptr && historyCmd->deleteProc == RuxProcDeleteProc &&
                      historyCmd->compileProc == RuxCompileNoOp;
    // Without a ::history command the call would only fail, and its error
    // would replace what the user may want to look at next (errorInfo and
    // errorCode of the command before).
    if (historyCmd != nullptr && !noOp) {
        Rux_Obj *words[3] = {wordsPtr->history, wordsPtr->add, cmdPtr};
        Rux_IncrRefCount(cmdPtr);
        Rux_EvalObjv(interp, 3, words, RUX_EVAL_GLOBAL);
        Rux_DecrRefCount(cmdPtr);
        if (LimitExceeded(interp)) {
            return RUX_ERROR;
        }
    }
    if (flags & RUX_RECORD_ONLY) {
        return RUX_OK;
    }
    return Rux_EvalObjEx(interp, cmdPtr, flags & RUX_EVAL_GLOBAL);
}

int Rux_RecordAndEval(Rux_Interp *interp, const char *cmd, int flags) {
    if (*cmd == '\0') {
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    Rux_Obj *cmdPtr = Rux_NewStringObj(cmd, -1);
    Rux_IncrRefCount(cmdPtr);
    const int result = Rux_RecordAndEvalObj(interp, cmdPtr, flags);
    // Callers of the string interface read the result as a string.
    Rux_GetString(Rux_GetObjResult(interp));
    Rux_DecrRefCount(cmdPtr);
    return result;
}

char *RuxSetPreInitScript(char *string) {
    char *previous = preInitScript;
    preInitScript = string;
    return previous;
}

int Rux_Init(Rux_Interp *interp) {
    if (preInitScript != nullptr && Rux_Eval(interp, preInitScript) == RUX_ERROR) {
        return RUX_ERROR;
    }
    return Rux_Eval(interp, kInitScript);
}

void Rux_MainEx(int argc, char **argv, Rux_AppInitProc *appInitProc, Rux_Interp *interp) {
    ShellInputState state{};
    state.interp = interp;
    NewBuffer(&state);
    state.prompt = PromptFirst;

    int exitCode = 0;
    if (Rux_GetStartupScript(nullptr) == nullptr) {
        if (argc > 3 && std::strcmp("-encoding", argv[1]) == 0 && argv[3][0] != '-') {
            Rux_Obj *path = ArgumentObj(argv[3]);
            Rux_Obj *encoding = ArgumentObj(argv[2]);
            Rux_IncrRefCount(encoding);
            Rux_SetStartupScript(path, Rux_GetString(encoding));
            Rux_DecrRefCount(encoding);
            argc -= 3;
            argv += 3;
        } else if (argc > 1 && argv[1][0] != '-') {
            Rux_SetStartupScript(ArgumentObj(argv[1]), nullptr);
            argc--;
            argv++;
        }
    }

    Rux_Obj *path = Rux_GetStartupScript(nullptr);
    Rux_SetVar2Ex(interp, "argv0", nullptr, path != nullptr ? path : ArgumentObj(argv[0]),
                  RUX_GLOBAL_ONLY);
    argc--;
    argv++;
    Rux_SetVar2Ex(interp, "argc", nullptr, Rux_NewIntObj(argc), RUX_GLOBAL_ONLY);
    Rux_Obj *argvPtr = Rux_NewListObj(0, nullptr);
    for (int i = 0; i < argc; i++) {
        Rux_ListObjAppendElement(nullptr, argvPtr, ArgumentObj(argv[i]));
    }
    Rux_SetVar2Ex(interp, "argv", nullptr, argvPtr, RUX_GLOBAL_ONLY);

    state.terminal = isatty(0) ? 1 : 0;
    Rux_SetVar2Ex(interp, "rux_interactive", nullptr,
                  Rux_NewIntObj(path == nullptr && state.terminal), RUX_GLOBAL_ONLY);

    Rux_Preserve(interp);
    if (appInitProc(interp) != RUX_OK) {
        Rux_Channel errChannel = Rux_GetStdChannel(RUX_STDERR);
        if (errChannel != nullptr) {
            Rux_WriteChars(errChannel, "application-specific initialization failed: ", -1);
            Rux_WriteObj(errChannel, Rux_GetObjResult(interp));
            Rux_WriteChars(errChannel, "\n", 1);
        }
    }

    if (!Rux_InterpDeleted(interp) && !LimitExceeded(interp)) {
        if (RuxFullFinalizationRequested()) {
            Rux_CreateExitHandler(FreeMainInterp, interp);
        }
        const char *encodingName = nullptr;
        path = Rux_GetStartupScript(&encodingName);
        if (path != nullptr) {
            Rux_ResetResult(interp);
            const int code = Rux_FSEvalFileEx(interp, path, encodingName);
            if (code != RUX_OK) {
                Rux_Channel errChannel = Rux_GetStdChannel(RUX_STDERR);
                if (errChannel != nullptr) {
                    Rux_Obj *options = Rux_GetReturnOptions(interp, code);
                    Rux_IncrRefCount(options);
                    Rux_Obj *keyPtr = Rux_NewStringObj("-errorinfo", -1);
                    Rux_Obj *valuePtr = nullptr;
                    Rux_IncrRefCount(keyPtr);
                    Rux_DictObjGet(nullptr, options, keyPtr, &valuePtr);
                    Rux_DecrRefCount(keyPtr);
                    if (valuePtr != nullptr) {
                        Rux_WriteObj(errChannel, valuePtr);
                    }
                    Rux_WriteChars(errChannel, "\n", 1);
                    Rux_DecrRefCount(options);
                }
                exitCode = 1;
            }
        } else {
            InteractiveLoop(interp, &state);
        }
    }

    if (exitCode == 0 && RuxGetMainLoop() != nullptr && !LimitExceeded(interp)) {
        Rux_MainLoopProc *proc = RuxGetMainLoop();
        proc();
        Rux_SetMainLoop(nullptr);
    }
    Rux_DecrRefCount(state.commandPtr);
    state.commandPtr = nullptr;

    if (!Rux_InterpDeleted(interp) && !LimitExceeded(interp)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "exit %d", exitCode);
        Rux_EvalEx(interp, buffer, -1, RUX_EVAL_GLOBAL);
    }
    Rux_Exit(exitCode);
}

void Rux_Main(int argc, char **argv, Rux_AppInitProc *appInitProc) {
    Rux_FindExecutable(argv[0]);
    Rux_MainEx(argc, argv, appInitProc, Rux_CreateInterp());
}

} // extern "C"
