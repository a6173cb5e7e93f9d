// pipeline.cpp - command pipelines: the exec word syntax with its
// redirections, starting the processes joined by pipes, the pipeline as a
// channel, how the children ended, and the children nobody waits for.
//
// A pipeline is parsed in two passes over a copy of the words: the first
// takes the redirections out and opens their files, so that every syntax
// error is found before any process starts; the second starts one process
// per command.  Children already started when a later step fails are never
// waited for there but detached, and reaped by the next pipeline's start.
#include "interp/builtins.h"
#include "io/ioInt.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Process ids no one waits for, newest first.
struct Detached {
    Rux_Pid pid;
    Detached *nextPtr;
};

Detached *detList = nullptr;
Rux_Mutex pipeMutex;

RuxDecimal PidText(Rux_Pid pid) {
    return RuxDecimal(static_cast<long long>(reinterpret_cast<intptr_t>(pid)));
}

// One stream's file and who owns it: opened here (closed here), taken from
// a channel (left alone), or made for the caller (returned).
struct Stream {
    RuxFile file = nullptr;
    bool mustClose = false;

    void Drop() {
        if (mustClose && file != nullptr) {
            RuxpCloseFile(file);
        }
        file = nullptr;
        mustClose = false;
    }
};

int IllegalBar(Rux_Interp *interp) {
    return RuxRaise(interp, {"illegal use of | or |& in command"},
                    {"RUX", "OPERATION", "EXEC", "PIPESYNTAX"});
}

bool IsBar(const char *word) {
    return word[0] == '|' && (word[1] == '\0' || (word[1] == '&' && word[2] == '\0'));
}

// The file of one redirection's target, which is the rest of the word or,
// when that is empty, the next word (skip tells which).  With "@" allowed a
// target "@name" is a channel of the interpreter.
RuxFile FileForRedirect(Rux_Interp *interp, const char *spec, bool atOK, const char *word,
                        const char *nextWord, int flags, int *skipPtr, bool *closePtr) {
    *skipPtr = 1;
    bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
    if (atOK && spec[0] == '@') {
        spec++;
        if (*spec == '\0') {
            if (nextWord == nullptr) {
                RuxRaise(interp, {"can't specify \"", word, "\" as last word in command"},
                         {"RUX", "OPERATION", "EXEC", "SYNTAX"});
                return nullptr;
            }
            spec = nextWord;
            *skipPtr = 2;
        }
        // Channel names mean nothing without an interpreter to hold them.
        Rux_Channel chan = interp != nullptr ? Rux_GetChannel(interp, spec, nullptr) : nullptr;
        if (chan == nullptr) {
            return nullptr;
        }
        RuxFile file = RuxpMakeFile(chan, writing ? RUX_WRITABLE : RUX_READABLE);
        if (file == nullptr) {
            Rux_Obj *msg;
            Rux_GetChannelError(chan, &msg);
            if (msg != nullptr) {
                Rux_SetObjResult(interp, msg);
                Rux_DecrRefCount(msg);
            } else {
                RuxRaise(interp,
                         {"channel \"", Rux_GetChannelName(chan), "\" wasn't opened for ",
                          writing ? "writing" : "reading"},
                         {"RUX", "OPERATION", "EXEC", "BADCHAN"});
            }
            return nullptr;
        }
        // What the script wrote before must come out before the child's.
        if (writing) {
            Rux_Flush(chan);
        }
        *closePtr = false;
        return file;
    }
    const char *name = spec;
    if (*name == '\0') {
        if (nextWord == nullptr) {
            RuxRaise(interp, {"can't specify \"", word, "\" as last word in command"},
                     {"RUX", "OPERATION", "EXEC", "SYNTAX"});
            return nullptr;
        }
        name = nextWord;
        *skipPtr = 2;
    }
    Rux_DString ds;
    const char *translated = Rux_TranslateFileName(interp, name, &ds);
    if (translated == nullptr) {
        return nullptr;
    }
    RuxFile file = RuxpOpenFile(translated, flags);
    Rux_DStringFree(&ds);
    if (file == nullptr) {
        const char *message = Rux_PosixError(interp);
        RuxSetResultIfInterp(interp, {"couldn't ", writing ? "write" : "read", " file \"", name,
                                    "\": ", message});
        return nullptr;
    }
    *closePtr = true;
    return file;
}

void DetachAndFree(int numPids, Rux_Pid *pidPtr) {
    if (numPids > 0) {
        Rux_DetachPids(numPids, pidPtr);
    }
    if (pidPtr != nullptr) {
        Rux_Free(reinterpret_cast<char *>(pidPtr));
    }
}

void CloseIfSet(RuxFile *filePtr) {
    if (filePtr != nullptr && *filePtr != nullptr) {
        RuxpCloseFile(*filePtr);
        *filePtr = nullptr;
    }
}

} // namespace

extern "C" {

void Rux_DetachPids(int numPids, Rux_Pid *pidPtr) {
    Rux_MutexLock(&pipeMutex);
    for (int i = 0; i < numPids; i++) {
        auto *detPtr = reinterpret_cast<Detached *>(Rux_Alloc(sizeof(Detached)));
        detPtr->pid = pidPtr[i];
        detPtr->nextPtr = detList;
        detList = detPtr;
    }
    Rux_MutexUnlock(&pipeMutex);
}

void Rux_ReapDetachedProcs(void) {
    Rux_MutexLock(&pipeMutex);
    Detached **linkPtr = &detList;
    while (Detached *detPtr = *linkPtr) {
        int status;
        Rux_Pid pid = Rux_WaitPid(detPtr->pid, &status, WNOHANG);
        intptr_t got = reinterpret_cast<intptr_t>(pid);
        if (got == 0 || (got == -1 && errno != ECHILD)) {
            linkPtr = &detPtr->nextPtr;
            continue;
        }
        *linkPtr = detPtr->nextPtr;
        Rux_Free(reinterpret_cast<char *>(detPtr));
    }
    Rux_MutexUnlock(&pipeMutex);
}

int RuxCreatePipeline(Rux_Interp *interp, int argc, const char **argv, Rux_Pid **pidArrayPtr,
                      RuxFile *inPipePtr, RuxFile *outPipePtr, RuxFile *errFilePtr) {
    if (inPipePtr != nullptr) {
        *inPipePtr = nullptr;
    }
    if (outPipePtr != nullptr) {
        *outPipePtr = nullptr;
    }
    if (errFilePtr != nullptr) {
        *errFilePtr = nullptr;
    }
    *pidArrayPtr = nullptr;

    Stream input, output, error;
    const char *inputLiteral = nullptr;
    bool errorToOutput = false;
    std::vector<const char *> words;
    words.reserve(static_cast<size_t>(argc));
    int cmdCount = 1;
    size_t lastBar = static_cast<size_t>(-1);
    bool needCmd = true;
    Rux_Pid *pidPtr = nullptr;
    int numPids = 0;
    RuxFile curInFile = nullptr, curOutFile = nullptr, pipeIn = nullptr;

    auto fail = [&]() {
        input.Drop();
        output.Drop();
        error.Drop();
        if (curInFile != nullptr && curInFile != input.file) {
            RuxpCloseFile(curInFile);
        }
        if (pipeIn != nullptr) {
            RuxpCloseFile(pipeIn);
        }
        CloseIfSet(inPipePtr);
        CloseIfSet(outPipePtr);
        CloseIfSet(errFilePtr);
        DetachAndFree(numPids, pidPtr);
        return -1;
    };

    for (int i = 0; i < argc; ) {
        const char *word = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        int skip = 1;
        if (IsBar(word)) {
            if (words.size() == lastBar + 1 || i == argc - 1) {
                IllegalBar(interp);
                return fail();
            }
            lastBar = words.size();
            words.push_back(word);
            cmdCount++;
            needCmd = true;
        } else if (word[0] == '<') {
            input.Drop();
            inputLiteral = nullptr;
            if (word[1] == '<') {
                inputLiteral = word + 2;
                if (*inputLiteral == '\0') {
                    if (next == nullptr) {
                        RuxRaise(interp, {"can't specify \"", word, "\" as last word in command"},
                                 {"RUX", "OPERATION", "EXEC", "PIPESYNTAX"});
                        return fail();
                    }
                    inputLiteral = next;
                    skip = 2;
                }
            } else {
                input.file = FileForRedirect(interp, word + 1, true, word, next, O_RDONLY, &skip,
                                             &input.mustClose);
                if (input.file == nullptr) {
                    return fail();
                }
            }
        } else if (word[0] == '>') {
            const char *p = word + 1;
            bool atOK = true;
            int flags = O_WRONLY | O_CREAT | O_TRUNC;
            if (*p == '>') {
                p++;
                atOK = false;
                flags = O_WRONLY | O_CREAT | O_APPEND;
            }
            bool errorToo = false;
            if (*p == '&') {
                p++;
                errorToo = true;
                if (error.file == output.file) {
                    error = Stream();
                } else {
                    error.Drop();
                }
                errorToOutput = false;
            }
            if (error.file != nullptr && error.file == output.file) {
                // The error stream keeps the file the output leaves.
                error.mustClose = output.mustClose;
                output = Stream();
            } else {
                output.Drop();
            }
            output.file = FileForRedirect(interp, p, atOK, word, next, flags, &skip,
                                          &output.mustClose);
            if (output.file == nullptr) {
                return fail();
            }
            if (errorToo) {
                error.file = output.file;
                error.mustClose = false;
            }
        } else if (word[0] == '2' && word[1] == '>') {
            const char *p = word + 2;
            bool atOK = true;
            int flags = O_WRONLY | O_CREAT | O_TRUNC;
            if (*p == '>') {
                p++;
                atOK = false;
                flags = O_WRONLY | O_CREAT;
            }
            if (error.file == output.file) {
                error = Stream();
            } else {
                error.Drop();
            }
            errorToOutput = false;
            if (atOK && strcmp(p, "@1") == 0) {
                if (i != argc - 1) {
                    RuxRaise(interp, {"must specify \"", word, "\" as last word in command"},
                             {"RUX", "OPERATION", "EXEC", "PIPESYNTAX"});
                    return fail();
                }
                errorToOutput = true;
            } else {
                error.file = FileForRedirect(interp, p, atOK, word, next, flags, &skip,
                                             &error.mustClose);
                if (error.file == nullptr) {
                    return fail();
                }
            }
        } else {
            words.push_back(word);
            needCmd = false;
        }
        i += skip;
    }
    if (needCmd) {
        IllegalBar(interp);
        return fail();
    }

    if (inputLiteral != nullptr) {
        input.file = RuxpCreateTempFile(inputLiteral);
        if (input.file == nullptr) {
            const char *message = Rux_PosixError(interp);
            RuxSetResultIfInterp(interp, {"couldn't create input file for command: ", message});
            return fail();
        }
        input.mustClose = true;
    } else if (input.file == nullptr) {
        if (inPipePtr != nullptr) {
            if (!RuxpCreatePipe(&input.file, inPipePtr)) {
                const char *message = Rux_PosixError(interp);
                RuxSetResultIfInterp(interp, {"couldn't create input pipe for command: ", message});
                return fail();
            }
            input.mustClose = true;
        } else if (Rux_Channel chan = Rux_GetStdChannel(RUX_STDIN)) {
            input.file = RuxpMakeFile(chan, RUX_READABLE);
        }
    }
    if (output.file == nullptr) {
        if (outPipePtr != nullptr) {
            if (!RuxpCreatePipe(outPipePtr, &output.file)) {
                const char *message = Rux_PosixError(interp);
                RuxSetResultIfInterp(interp, {"couldn't create output pipe for command: ", message});
                return fail();
            }
            output.mustClose = true;
        } else if (Rux_Channel chan = Rux_GetStdChannel(RUX_STDOUT)) {
            output.file = RuxpMakeFile(chan, RUX_WRITABLE);
        }
    }
    if (errorToOutput) {
        error.file = output.file;
        error.mustClose = false;
    } else if (error.file == nullptr) {
        if (errFilePtr != nullptr) {
            *errFilePtr = RuxpCreateTempFile(nullptr);
            if (*errFilePtr == nullptr) {
                const char *message = Rux_PosixError(interp);
                RuxSetResultIfInterp(interp, {"couldn't create error file for command: ", message});
                return fail();
            }
            error.file = *errFilePtr;
        } else if (Rux_Channel chan = Rux_GetStdChannel(RUX_STDERR)) {
            error.file = RuxpMakeFile(chan, RUX_WRITABLE);
        }
    }

    Rux_ReapDetachedProcs();
    pidPtr = reinterpret_cast<Rux_Pid *>(Rux_Alloc(static_cast<unsigned>(cmdCount) * sizeof(Rux_Pid)));
    curInFile = input.file;
    std::vector<const char *> cmdArgv;
    for (size_t start = 0; start < words.size();) {
        size_t end = start;
        while (end < words.size() && !IsBar(words[end])) {
            end++;
        }
        bool joinError = end < words.size() && words[end][1] == '&';
        Rux_DString program;
        const char *translated = Rux_TranslateFileName(interp, words[start], &program);
        if (translated == nullptr) {
            return fail();
        }
        cmdArgv.assign(words.begin() + static_cast<std::ptrdiff_t>(start),
                       words.begin() + static_cast<std::ptrdiff_t>(end));
        cmdArgv[0] = translated;
        if (end == words.size()) {
            curOutFile = output.file;
        } else if (!RuxpCreatePipe(&pipeIn, &curOutFile)) {
            Rux_DStringFree(&program);
            const char *message = Rux_PosixError(interp);
            RuxSetResultIfInterp(interp, {"couldn't create pipe: ", message});
            return fail();
        }
        RuxFile curErrFile = joinError ? curOutFile : error.file;
        Rux_Pid pid;
        int code = RuxpCreateProcess(interp, static_cast<int>(cmdArgv.size()), cmdArgv.data(),
                                     curInFile, curOutFile, curErrFile, &pid);
        Rux_DStringFree(&program);
        if (curOutFile != output.file) {
            RuxpCloseFile(curOutFile);
        }
        curOutFile = nullptr;
        if (code != RUX_OK) {
            return fail();
        }
        pidPtr[numPids++] = pid;
        if (curInFile != input.file) {
            RuxpCloseFile(curInFile);
        }
        curInFile = pipeIn;
        pipeIn = nullptr;
        start = end + 1;
    }
    input.Drop();
    output.Drop();
    error.Drop();
    *pidArrayPtr = pidPtr;
    return numPids;
}

Rux_Channel Rux_OpenCommandChannel(Rux_Interp *interp, int argc, const char **argv, int flags) {
    RuxFile inPipe = nullptr, outPipe = nullptr, errFile = nullptr;
    Rux_Pid *pidPtr;
    int numPids = RuxCreatePipeline(interp, argc, argv, &pidPtr,
                                    (flags & RUX_STDIN) ? &inPipe : nullptr,
                                    (flags & RUX_STDOUT) ? &outPipe : nullptr,
                                    (flags & RUX_STDERR) ? &errFile : nullptr);
    if (numPids < 0) {
        return nullptr;
    }
    Rux_Channel channel = nullptr;
    if ((flags & RUX_ENFORCE_MODE) && (flags & RUX_STDOUT) && outPipe == nullptr) {
        RuxRaise(interp, {"can't read output from command: standard output was redirected"},
                 {"RUX", "OPERATION", "EXEC", "BADREDIRECT"});
    } else if ((flags & RUX_ENFORCE_MODE) && (flags & RUX_STDIN) && inPipe == nullptr) {
        RuxRaise(interp, {"can't write input to command: standard input was redirected"},
                 {"RUX", "OPERATION", "EXEC", "BADREDIRECT"});
    } else {
        channel = RuxpCreateCommandChannel(outPipe, inPipe, errFile, numPids, pidPtr);
        if (channel == nullptr) {
            RuxRaise(interp, {"pipe for command could not be created"},
                     {"RUX", "OPERATION", "EXEC", "NOPIPE"});
        }
    }
    if (channel == nullptr) {
        DetachAndFree(numPids, pidPtr);
        CloseIfSet(&inPipe);
        CloseIfSet(&outPipe);
        CloseIfSet(&errFile);
    }
    return channel;
}

int RuxCleanupChildren(Rux_Interp *interp, int numPids, Rux_Pid *pidPtr, Rux_Channel errorChan) {
    int result = RUX_OK;
    bool abnormalExit = false;
    std::string message;
    for (int i = 0; i < numPids; i++) {
        int status = 0;
        Rux_Pid pid = Rux_WaitPid(pidPtr[i], &status, 0);
        if (reinterpret_cast<intptr_t>(pid) == -1) {
            result = RUX_ERROR;
            if (interp != nullptr) {
                if (errno == ECHILD) {
                    message += "child process lost (is SIGCHLD ignored or trapped?)\n";
                } else {
                    message += "error waiting for process to exit: ";
                    message += Rux_PosixError(interp);
                    message += "\n";
                }
            }
            continue;
        }
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) != 0) {
                abnormalExit = true;
                result = RUX_ERROR;
                if (interp != nullptr) {
                    Rux_SetErrorCode(interp, "CHILDSTATUS", std::string(PidText(pid)).c_str(),
                                     std::to_string(WEXITSTATUS(status)).c_str(), nullptr);
                }
            }
            continue;
        }
        result = RUX_ERROR;
        if (interp == nullptr) {
            continue;
        }
        if (WIFSIGNALED(status) || WIFSTOPPED(status)) {
            bool killed = WIFSIGNALED(status);
            int sig = killed ? WTERMSIG(status) : WSTOPSIG(status);
            const char *msg = Rux_SignalMsg(sig);
            Rux_SetErrorCode(interp, killed ? "CHILDKILLED" : "CHILDSUSP",
                             std::string(PidText(pid)).c_str(), Rux_SignalId(sig), msg, nullptr);
            message += killed ? "child killed: " : "child suspended: ";
            message += msg;
            message += "\n";
        } else {
            Rux_SetErrorCode(interp, "RUX", "OPERATION", "EXEC", "ODDWAITRESULT",
                             std::string(PidText(pid)).c_str(), nullptr);
            message += "child wait status didn't make sense\n";
        }
    }

    bool sawErrorText = false;
    if (errorChan != nullptr) {
        if (interp != nullptr) {
            Rux_Seek(errorChan, 0, SEEK_SET);
            Rux_Obj *objPtr = Rux_NewObj();
            Rux_IncrRefCount(objPtr);
            int count = Rux_ReadChars(errorChan, objPtr, -1, 0);
            if (count < 0) {
                result = RUX_ERROR;
                message = "error reading stderr output file: ";
                message += Rux_PosixError(interp);
            } else if (count > 0) {
                sawErrorText = true;
                result = RUX_ERROR;
                int length;
                const char *text = Rux_GetStringFromObj(objPtr, &length);
                message.append(text, static_cast<size_t>(length));
            }
            Rux_DecrRefCount(objPtr);
        }
        Rux_Close(nullptr, errorChan);
    }
    if (abnormalExit && !sawErrorText) {
        message += "child process exited abnormally";
    }
    if (interp != nullptr) {
        Rux_SetObjResult(interp, Rux_NewStringObj(message.data(), static_cast<int>(message.size())));
    }
    return result;
}

} // extern "C"
