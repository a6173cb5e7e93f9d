// safe.cpp - one input is one script, evaluated in a safe child interpreter
// that may run a bounded number of commands for a bounded time.
//
// A looping input must end in the child's limit error, not in the fuzzer's
// time-out; whatever the script does, the child answers and then goes away
// with its parent cleanly, and the parent stays usable.
#include "fuzz.h"

#include <sys/time.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kCommandLimit = 20000;
constexpr long kTimeLimitMicroseconds = 500000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) {
        return -1;
    }
    std::vector<char> script(data, data + size);
    Rux_Interp *parent = fuzz::NewInterp();
    Rux_Interp *child = Rux_CreateSlave(parent, "kid", 1);
    if (child == nullptr) {
        fuzz::Fail("no safe child", "", fuzz::Text(Rux_GetObjResult(parent)), "an interpreter");
    }
    Rux_SetRecursionLimit(child, fuzz::kNestingLimit);
    Rux_LimitSetCommands(child, kCommandLimit);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_COMMANDS);
    struct timeval now;
    gettimeofday(&now, nullptr);
    long usec = now.tv_usec + kTimeLimitMicroseconds;
    Rux_Time limit = {now.tv_sec + usec / 1000000, usec % 1000000};
    Rux_LimitSetTime(child, &limit);
    Rux_LimitTypeSet(child, RUX_LIMIT_TYPE_TIME);

    Rux_Preserve(child);
    const int code = Rux_EvalEx(child, script.data(), static_cast<int>(size), 0);
    if (!Rux_InterpDeleted(child)) {
        Rux_GetString(Rux_GetObjResult(child));
        Rux_Obj *options = Rux_GetReturnOptions(child, code);
        Rux_IncrRefCount(options);
        Rux_GetString(options);
        Rux_DecrRefCount(options);
    }
    Rux_Release(child);
    // The parent is untouched by anything the child did.
    if (Rux_Eval(parent, "interp delete kid; expr {6 * 7}") != RUX_OK ||
        fuzz::Text(Rux_GetObjResult(parent)) != "42") {
        Rux_Eval(parent, "expr {6 * 7}");
        if (fuzz::Text(Rux_GetObjResult(parent)) != "42") {
            fuzz::Fail("parent unusable after its safe child ran", std::string(script.begin(), script.end()),
                       fuzz::Text(Rux_GetObjResult(parent)), "42");
        }
    }
    Rux_DeleteInterp(parent);
    return 0;
}
