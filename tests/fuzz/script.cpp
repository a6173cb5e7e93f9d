// script.cpp - one input is one script, evaluated in a fresh interpreter.
//
// Whatever the script does, the interpreter must answer with a result or an
// error and then delete cleanly: the sanitizers and the leak check at the end
// of each run are the oracle.
#include "fuzz.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) {
        return -1;
    }
    // An exact-size copy, without a terminator, so that a read past the given
    // length is an overflow the sanitizer reports.
    std::vector<char> script(data, data + size);
    Rux_Interp *interp = fuzz::NewInterp();
    const int code = Rux_EvalEx(interp, script.data(), static_cast<int>(size), 0);
    // The result and the return options are string forms a host reads back.
    Rux_GetString(Rux_GetObjResult(interp));
    Rux_Obj *options = Rux_GetReturnOptions(interp, code);
    Rux_IncrRefCount(options);
    Rux_GetString(options);
    Rux_DecrRefCount(options);
    Rux_DeleteInterp(interp);
    return 0;
}
