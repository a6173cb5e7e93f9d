// expr.cpp - one input is one expression, evaluated in a fresh interpreter.
//
// The expression is evaluated twice through the same value: the second run
// reuses the compiled form, and for an expression without command
// substitution (nothing that can change state) it must give the same answer.
#include "fuzz.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) {
        return -1;
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    Rux_Interp *interp = fuzz::NewInterp();
    Rux_Obj *exprPtr = fuzz::NewText(text);

    std::string answers[2];
    int codes[2];
    for (int round = 0; round < 2; round++) {
        Rux_Obj *resultPtr = nullptr;
        codes[round] = Rux_ExprObj(interp, exprPtr, &resultPtr);
        if (codes[round] == RUX_OK) {
            answers[round] = fuzz::Text(resultPtr);
            Rux_DecrRefCount(resultPtr);
        } else {
            answers[round] = fuzz::Text(Rux_GetObjResult(interp));
        }
        Rux_ResetResult(interp);
    }
    const bool pure = text.find('[') == std::string::npos && text.find("rand") == std::string::npos;
    if (pure && (codes[0] != codes[1] || answers[0] != answers[1])) {
        fuzz::Fail("a second evaluation differs", text, answers[1], answers[0]);
    }

    Rux_DecrRefCount(exprPtr);
    Rux_DeleteInterp(interp);
    return 0;
}
