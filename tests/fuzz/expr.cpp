// expr.cpp - one input is one expression, evaluated in a fresh interpreter.
//
// The expression is evaluated twice through the same value: the second run
// reuses the compiled form, and for an expression without command
// substitution (nothing that can change state) it must give the same answer.
// Such an expression is then evaluated a third time in a procedure, where
// the variables it reads are compiled locals with the same values as the
// global ones the first runs read, and the bytecode loop takes its own
// ways through integer operators on locals: the answer must be the same.
#include "fuzz.h"

#include <cstdint>
#include <cstring>

namespace {

// The same values for the globals and the procedure's locals.
constexpr char kValues[] =
    "set a 7; set b -3; set c 9223372036854775807; set d 2.5; set e 0x10; set f abc; "
    "set g -9223372036854775808; set h 0; ";

// The text of the result, or of the message, of a completion code.
std::string Outcome(Rux_Interp *interp, int code, Rux_Obj *resultPtr) {
    if (code != RUX_OK) {
        return fuzz::Text(Rux_GetObjResult(interp));
    }
    std::string text = fuzz::Text(resultPtr);
    Rux_DecrRefCount(resultPtr);
    return text;
}

void CompareInProcedure(const std::string &text, Rux_Obj *exprPtr) {
    Rux_Interp *interp = fuzz::NewInterp();
    int outsideCode = Rux_Eval(interp, kValues);
    std::string outside;
    if (outsideCode == RUX_OK) {
        Rux_Obj *resultPtr = nullptr;
        outsideCode = Rux_ExprObj(interp, exprPtr, &resultPtr);
        outside = Outcome(interp, outsideCode, resultPtr);
    }
    Rux_ResetResult(interp);

    // The expression is quoted as a list element, so that any text stays
    // one word of the procedure's body.
    Rux_Obj *exprWord = Rux_NewListObj(0, nullptr);
    Rux_IncrRefCount(exprWord);
    Rux_ListObjAppendElement(nullptr, exprWord, Rux_NewStringObj("expr", -1));
    Rux_ListObjAppendElement(nullptr, exprWord,
                             Rux_NewStringObj(text.data(), static_cast<int>(text.size())));
    const std::string body = kValues + fuzz::Text(exprWord);
    Rux_DecrRefCount(exprWord);
    Rux_Obj *defineWords[] = {Rux_NewStringObj("proc", -1), Rux_NewStringObj("fuzzExpr", -1),
                              Rux_NewStringObj("", 0),
                              Rux_NewStringObj(body.data(), static_cast<int>(body.size()))};
    Rux_Obj *define = Rux_NewListObj(4, defineWords);
    Rux_IncrRefCount(define);
    int insideCode = Rux_EvalObjEx(interp, define, RUX_EVAL_GLOBAL);
    Rux_DecrRefCount(define);
    if (insideCode == RUX_OK) {
        insideCode = Rux_Eval(interp, "fuzzExpr");
    }
    const std::string inside = fuzz::Text(Rux_GetObjResult(interp));
    if (outsideCode != insideCode || outside != inside) {
        fuzz::Fail("the expression in a procedure differs", text, inside, outside);
    }
    Rux_DeleteInterp(interp);
}

} // namespace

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
    // A NUL byte would come back from the procedure's body as the two-byte
    // form the parser gives it, and the messages that quote the expression
    // would differ by that alone.
    if (pure && text.find('\0') == std::string::npos) {
        CompareInProcedure(text, exprPtr);
    }

    Rux_DecrRefCount(exprPtr);
    Rux_DeleteInterp(interp);
    return 0;
}
