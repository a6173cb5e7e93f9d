// binary.cpp - binary format and binary scan: the first line of an input is
// the format, each further line one argument.
//
// A format is always answered with its bytes or an error; bytes it made are
// scanned back with the same format into as many variables as there were
// arguments, and scanning the input's own lines as data must not fail
// other than with an error either.
#include "fuzz.h"

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kMaxArguments = 12;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) {
        return -1;
    }
    Rux_Interp *interp = fuzz::SharedInterp();
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t end = input.find('\n');
    const std::string format = input.substr(0, end);
    std::vector<Rux_Obj *> args;
    while (end != std::string::npos && args.size() < kMaxArguments) {
        const size_t start = end + 1;
        end = input.find('\n', start);
        args.push_back(fuzz::NewText(input.substr(start, end == std::string::npos ? end : end - start)));
    }
    Rux_Eval(interp, "namespace eval ::fz {}");

    std::vector<Rux_Obj *> words = {fuzz::NewText("binary"), fuzz::NewText("format"),
                                    fuzz::NewText(format)};
    words.insert(words.end(), args.begin(), args.end());
    for (Rux_Obj *objPtr : args) {
        Rux_IncrRefCount(objPtr);
    }
    const int code = Rux_EvalObjv(interp, static_cast<int>(words.size()), words.data(), RUX_EVAL_GLOBAL);
    Rux_Obj *madePtr = Rux_GetObjResult(interp);
    Rux_IncrRefCount(madePtr);
    for (Rux_Obj *objPtr : words) {
        Rux_DecrRefCount(objPtr);
    }

    // Scans of the made bytes (when there are) and of the first argument.
    for (int pass = 0; pass < 2; pass++) {
        Rux_Obj *source = pass == 0 ? (code == RUX_OK ? madePtr : nullptr)
                                    : (args.empty() ? nullptr : args[0]);
        if (source == nullptr) {
            continue;
        }
        std::vector<Rux_Obj *> scan = {fuzz::NewText("binary"), fuzz::NewText("scan"), source,
                                       fuzz::NewText(format)};
        Rux_IncrRefCount(source);
        for (size_t i = 0; i < (args.empty() ? 1 : args.size()); i++) {
            scan.push_back(fuzz::NewText("::fz::v" + std::to_string(i)));
        }
        Rux_EvalObjv(interp, static_cast<int>(scan.size()), scan.data(), RUX_EVAL_GLOBAL);
        Rux_GetString(Rux_GetObjResult(interp));
        for (Rux_Obj *objPtr : scan) {
            Rux_DecrRefCount(objPtr);
        }
    }
    Rux_DecrRefCount(madePtr);
    for (Rux_Obj *objPtr : args) {
        Rux_DecrRefCount(objPtr);
    }
    Rux_Eval(interp, "namespace delete ::fz");
    return 0;
}
