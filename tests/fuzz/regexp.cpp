// regexp.cpp - one input is a pattern and a subject for the regular-expression
// engine.
//
// The first byte chooses the compile flags, the first line after it is the
// pattern and the rest is the subject.  A pattern that compiles is matched
// with every group wanted, once with the default DFA cache and once with the
// small one: recycling state sets must never change the answer.
#include "fuzz.h"
#include "regex/regInt.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > fuzz::kMaxInput) {
        return -1;
    }
    static const int flagChoices[] = {
        RUX_REG_ADVANCED,
        RUX_REG_ADVANCED | RUX_REG_ICASE,
        RUX_REG_ADVANCED | RUX_REG_NEWLINE,
        RUX_REG_ADVANCED | RUX_REG_EXPANDED,
        RUX_REG_EXTENDED,
        RUX_REG_BASIC,
        RUX_REG_LITERAL,
        RUX_REG_ADVANCED | RUX_REG_NOSUB | RUX_REG_LINESTOP,
    };
    const int flags = flagChoices[data[0] % 8];
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t cut = rest.find('\n');
    const std::string pattern = rest.substr(0, cut);
    const std::string subject = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    Rux_Interp *interp = fuzz::SharedInterp();
    Rux_Obj *patObj = fuzz::NewText(pattern);
    Rux_Obj *textObj = fuzz::NewText(subject);
    Rux_RegExp re = Rux_GetRegExpFromObj(interp, patObj, flags);
    if (re != nullptr) {
        std::string answers[2];
        for (int pass = 0; pass < 2; pass++) {
            const int match =
                Rux_RegExpExecObj(interp, re, textObj, 0, -1, pass ? RUX_REG_SMALLCACHE : 0);
            std::string &answer = answers[pass];
            answer = std::to_string(match);
            if (match == 1) {
                Rux_RegExpInfo info;
                Rux_RegExpGetInfo(re, &info);
                for (int i = 0; i <= info.nsubs; i++) {
                    answer += " " + std::to_string(info.matches[i].start) + "-" +
                              std::to_string(info.matches[i].end);
                }
            }
        }
        if (answers[0] != answers[1]) {
            fuzz::Fail("the small DFA cache changes the match", pattern + "\n" + subject,
                       answers[1], answers[0]);
        }
    }
    Rux_ResetResult(interp);
    Rux_DecrRefCount(textObj);
    Rux_DecrRefCount(patObj);
    return 0;
}
