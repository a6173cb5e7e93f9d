// format.cpp - the format engine: the first line of an input is the format,
// each further line one argument.
//
// A format is always answered with its text or an error; the text of a
// successful format must be the same when it is appended to an existing value.
#include "fuzz.h"

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kMaxArguments = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) {
        return -1;
    }
    Rux_Interp *interp = fuzz::SharedInterp();
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t end = input.find('\n');
    // The format is a C string: it ends at its first null byte at the latest.
    const std::string format = input.substr(0, end).c_str();
    std::vector<Rux_Obj *> args;
    while (end != std::string::npos && args.size() < kMaxArguments) {
        const size_t start = end + 1;
        end = input.find('\n', start);
        args.push_back(fuzz::NewText(input.substr(start, end == std::string::npos ? end : end - start)));
    }
    const int objc = static_cast<int>(args.size());

    Rux_Obj *resultPtr = Rux_Format(interp, format.c_str(), objc, args.data());
    if (resultPtr != nullptr) {
        Rux_IncrRefCount(resultPtr);
        const std::string text = fuzz::Text(resultPtr);
        Rux_Obj *appendPtr = fuzz::NewText("<");
        if (Rux_AppendFormatToObj(interp, appendPtr, format.c_str(), objc, args.data()) != RUX_OK) {
            fuzz::Fail("appending fails where formatting succeeds", input,
                       fuzz::Text(Rux_GetObjResult(interp)), "<" + text);
        }
        if (fuzz::Text(appendPtr) != "<" + text) {
            fuzz::Fail("appending gives another text", input, fuzz::Text(appendPtr), "<" + text);
        }
        Rux_DecrRefCount(appendPtr);
        Rux_DecrRefCount(resultPtr);
    } else {
        Rux_GetString(Rux_GetObjResult(interp));
    }
    Rux_ResetResult(interp);
    for (Rux_Obj *argPtr : args) {
        Rux_DecrRefCount(argPtr);
    }
    return 0;
}
