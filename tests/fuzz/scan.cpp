// scan.cpp - scan: the first line of an input is the format, the second the
// string scanned, each further line names a variable.
//
// A format is always answered with its values or an error, in the inline
// form and in the form that sets variables.
#include "fuzz.h"

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kMaxVariables = 12;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) {
        return -1;
    }
    Rux_Interp *interp = fuzz::SharedInterp();
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= input.size() && lines.size() < kMaxVariables + 2) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    while (lines.size() < 2) {
        lines.emplace_back();
    }
    std::vector<Rux_Obj *> words = {fuzz::NewText("scan"), fuzz::NewText(lines[1]),
                                    fuzz::NewText(lines[0])};
    Rux_EvalObjv(interp, static_cast<int>(words.size()), words.data(), RUX_EVAL_GLOBAL);
    Rux_GetString(Rux_GetObjResult(interp));
    for (size_t i = 2; i < lines.size(); i++) {
        // Variables of a namespace of their own, emptied after each input.
        words.push_back(fuzz::NewText("::fz::" + std::to_string(i)));
    }
    Rux_Eval(interp, "namespace eval ::fz {}");
    Rux_EvalObjv(interp, static_cast<int>(words.size()), words.data(), RUX_EVAL_GLOBAL);
    Rux_GetString(Rux_GetObjResult(interp));
    Rux_Eval(interp, "namespace delete ::fz");
    for (Rux_Obj *objPtr : words) {
        Rux_DecrRefCount(objPtr);
    }
    return 0;
}
