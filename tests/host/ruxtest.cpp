// ruxtest.cpp - the script-test host.
//
// Runs one .test file in a fresh interpreter that has a `test` command:
//
//     test name script expected
//     test name script -error message ?-code errorcode?
//
// The first form passes when the script returns normally with exactly the
// expected result; the second when it fails with exactly that message (and,
// when given, that error code).  Every failure is printed with its name, what
// it got and what was expected; the host ends with "N passed, N failed" and
// exits non-zero when any case failed or the file itself did not run.
//
// `host_skip reason` ends the file there: what the file needs (a client
// library, a server it starts) is missing.  The host prints the reason and
// exits with 77, which CTest's SKIP_RETURN_CODE counts as a skip; with the
// environment variable CI set the missing part is a failure instead, since
// CI installs everything the suite needs.
//
// `host_output text` keeps text in a buffer of the host that only an exit
// handler (or the end of the file) writes to standard output, so that a
// script can show that exit runs the handlers before the process ends.
#include "rux.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Tally {
    int passed = 0;
    int failed = 0;
    bool skipped = false;
    std::string skipReason;
};

const int kSkipExitCode = 77;

std::string Text(Rux_Obj *objPtr) {
    int length;
    const char *bytes = Rux_GetStringFromObj(objPtr, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

std::string ErrorCodeOf(Rux_Interp *interp, int code) {
    Rux_Obj *options = Rux_GetReturnOptions(interp, code);
    Rux_IncrRefCount(options);
    Rux_Obj *key = Rux_NewStringObj("-errorcode", -1);
    Rux_IncrRefCount(key);
    Rux_Obj *value = nullptr;
    Rux_DictObjGet(nullptr, options, key, &value);
    std::string result = value != nullptr ? Text(value) : std::string();
    Rux_DecrRefCount(key);
    Rux_DecrRefCount(options);
    return result;
}

const char *CodeName(int code) {
    switch (code) {
    case RUX_OK:
        return "ok";
    case RUX_ERROR:
        return "error";
    case RUX_RETURN:
        return "return";
    case RUX_BREAK:
        return "break";
    case RUX_CONTINUE:
        return "continue";
    default:
        return "other";
    }
}

void Report(const std::string &name, const std::string &got, const std::string &expected) {
    std::printf("FAILED %s\n    got:      %s\n    expected: %s\n", name.c_str(), got.c_str(),
                expected.c_str());
}

int TestObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *tally = static_cast<Tally *>(clientData);
    const bool expectError = (objc == 5 || objc == 7) && Text(objv[3]) == "-error" &&
                             (objc == 5 || Text(objv[5]) == "-code");
    if (objc != 4 && !expectError) {
        Rux_SetObjResult(
            interp,
            Rux_NewStringObj("wrong # args: should be \"test name script expected\" or \"test "
                             "name script -error message ?-code errorcode?\"",
                             -1));
        return RUX_ERROR;
    }
    const std::string name = Text(objv[1]);

    // Cases run inside the file's evaluation, so break, continue and return
    // come back as themselves and a failure can show which one it got.
    const int code = Rux_EvalObjEx(interp, objv[2], 0);
    const std::string result = Text(Rux_GetObjResult(interp));

    bool pass;
    std::string got;
    std::string expected;
    if (!expectError) {
        expected = Text(objv[3]);
        pass = code == RUX_OK && result == expected;
        got = code == RUX_OK ? result : std::string(CodeName(code)) + ": " + result;
    } else {
        expected = "error: " + Text(objv[4]);
        got = std::string(CodeName(code)) + ": " + result;
        pass = code == RUX_ERROR && result == Text(objv[4]);
        if (objc == 7) {
            const std::string errorCode = code == RUX_ERROR ? ErrorCodeOf(interp, code) : "";
            expected += " (code " + Text(objv[6]) + ")";
            got += " (code " + errorCode + ")";
            pass = pass && errorCode == Text(objv[6]);
        }
    }
    if (pass) {
        tally->passed++;
    } else {
        tally->failed++;
        Report(name, got, expected);
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

std::string hostOutput;

void FlushHostOutput(Rux_ClientData) {
    std::fwrite(hostOutput.data(), 1, hostOutput.size(), stdout);
    std::fflush(stdout);
    hostOutput.clear();
}

int HostOutputObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "text");
        return RUX_ERROR;
    }
    hostOutput += Text(objv[1]);
    return RUX_OK;
}

// Unwinds the file as an error nothing in it should catch: the host knows
// it by the tally's flag.
int HostSkipObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "reason");
        return RUX_ERROR;
    }
    auto *tally = static_cast<Tally *>(clientData);
    tally->skipped = true;
    tally->skipReason = Text(objv[1]);
    Rux_SetObjResult(interp, Rux_NewStringObj("file skipped", -1));
    return RUX_ERROR;
}

bool ReadFile(const char *path, std::string *contents) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::perror(path);
        return false;
    }
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        contents->append(buffer, n);
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.test\n", argv[0]);
        return 2;
    }
    std::string script;
    if (!ReadFile(argv[1], &script)) {
        return 2;
    }

    Tally tally;
    Rux_FindExecutable(argv[0]);
    Rux_Interp *interp = Rux_CreateInterp();
    Rux_CreateObjCommand(interp, "test", TestObjCmd, &tally, nullptr);
    Rux_CreateObjCommand(interp, "host_output", HostOutputObjCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "host_skip", HostSkipObjCmd, &tally, nullptr);
    Rux_CreateExitHandler(FlushHostOutput, nullptr);
    const int code = Rux_EvalEx(interp, script.data(), static_cast<int>(script.size()), 0);
    bool fileFailed = false;
    const char *ci = std::getenv("CI");
    const bool underCi = ci != nullptr && ci[0] != '\0';
    if (tally.skipped) {
        std::printf("%s: %s\n", underCi ? "FAILED, as CI has everything installed" : "skipped",
                    tally.skipReason.c_str());
        fileFailed = underCi;
    } else if (code != RUX_OK) {
        fileFailed = true;
        Rux_Obj *options = Rux_GetReturnOptions(interp, code);
        Rux_IncrRefCount(options);
        Rux_Obj *key = Rux_NewStringObj("-errorinfo", -1);
        Rux_IncrRefCount(key);
        Rux_Obj *info = nullptr;
        Rux_DictObjGet(nullptr, options, key, &info);
        std::printf("%s: the file stopped with %s: %s\n", argv[1], CodeName(code),
                    Text(info != nullptr ? info : Rux_GetObjResult(interp)).c_str());
        Rux_DecrRefCount(key);
        Rux_DecrRefCount(options);
    }
    Rux_DeleteInterp(interp);
    FlushHostOutput(nullptr);

    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
    if (tally.failed > 0 || fileFailed) {
        return 1;
    }
    return tally.skipped ? kSkipExitCode : 0;
}
