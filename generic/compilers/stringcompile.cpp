// stringcompile.cpp - the string subcommands and format as string
// instructions, or as a constant when every input is written in the script.
//
// Only the plain shapes are compiled: a subcommand with options (other than
// match -nocase) or optional indices is left to its command procedure, which
// also reports every wrong call.  What the instructions do is exactly what
// the command procedures do, so the choice never shows in a result.
#include "compilers/compilers.h"

#include <cstring>
#include <string_view>

namespace {

constexpr int kCompiled = RUX_OK;
constexpr int kDeclined = RUX_ERROR;

// The word tokens of a command of at most kMax words, by position.
class Words {
  public:
    static constexpr int kMax = 128;

    explicit Words(Rux_Parse *parsePtr) : count_(parsePtr->wordCount) {
        Rux_Token *tokenPtr = parsePtr->tokens;
        for (int i = 0; i < count_ && i < kMax; i++) {
            words_[i] = tokenPtr;
            tokenPtr = RuxTokenAfter(tokenPtr);
        }
    }
    int Count() const { return count_; }
    Rux_Token *operator[](int i) const { return words_[i]; }

  private:
    int count_;
    Rux_Token *words_[kMax] = {};
};





// Two operand words, then one instruction on them.
int CompileTwoWords(Rux_Interp *interp, Rux_Parse *parsePtr, CompileEnv *envPtr, int opcode) {
    if (parsePtr->wordCount != 3) {
        return kDeclined;
    }
    const Words words(parsePtr);
    const CommandLines lines(envPtr);
    RuxPushCommandWord(interp, words[1], 1, lines, envPtr);
    RuxPushCommandWord(interp, words[2], 2, lines, envPtr);
    RuxEmitOpcode(opcode, envPtr);
    return kCompiled;
}

// The immediate operand a range index compiles to: a plain integer of 0 or
// more, or an end-relative index at or before the end.  An index written
// as a sum is left to run time: with the end taken as -2 a sum such as 0-3
// would pass for end-1.
bool ImmediateIndex(Rux_Token *wordPtr, int *immPtr) {
    const RuxKnownWord word(wordPtr);
    if (!word.Known()) {
        return false;
    }
    int value;
    if (Rux_GetIntFromObj(nullptr, word.Value(), &value) == RUX_OK) {
        *immPtr = value;
        return value >= 0;
    }
    const std::string_view text = word.Text();
    if (text.empty() || text[0] != 'e' ||
        RuxGetIntForIndex(nullptr, word.Value(), -2, &value) != RUX_OK) {
        return false;
    }
    *immPtr = value;
    return value <= -2;
}

// Whether a glob pattern matches only the text itself.  Only characters a
// byte array holds unchanged qualify: a byte array is matched bytewise
// against the pattern's bytes, where a wider character loses its high bits.
bool IsExactPattern(std::string_view pattern) {
    if (!RuxIsGlobFree(pattern)) {
        return false;
    }
    const char *p = pattern.data();
    const char *end = p + pattern.size();
    while (p < end) {
        Rux_UniChar ch;
        p += RuxUtfToUniChar(p, &ch);
        if (ch > 0xFF) {
            return false;
        }
    }
    return true;
}

// Folding a format runs the formatter while compiling, on code that may
// never run; a conversion that asks for a huge field, or takes its width
// from an argument, is left to run time so that compiling stays cheap.
bool FoldableFormat(std::string_view format) {
    constexpr int kMaxFieldDigits = 4;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            continue;
        }
        int digits = 0;
        for (i++; i < format.size() && strchr("0123456789$-+# .*hl", format[i]) != nullptr; i++) {
            if (format[i] == '*') {
                return false;
            }
            digits = format[i] >= '0' && format[i] <= '9' ? digits + 1 : 0;
            if (digits > kMaxFieldDigits) {
                return false;
            }
        }
    }
    return true;
}

// Pushes the result of format when every argument word is known now.
// False when some word is not, or when the formatter refuses; the command
// then reports that when it runs, and compiling leaves no trace of it.
bool FoldFormat(Rux_Interp *interp, const Words &words, std::string_view format,
                CompileEnv *envPtr) {
    const int argCount = words.Count() - 2;
    Rux_Obj *args[Words::kMax];
    int made = 0;
    bool known = true;
    while (known && made < argCount) {
        args[made] = Rux_NewObj();
        Rux_IncrRefCount(args[made]);
        known = RuxWordKnownAtCompileTime(words[made + 2], args[made]) != 0;
        made++;
    }
    bool folded = false;
    if (known) {
        Rux_InterpState state = Rux_SaveInterpState(interp, RUX_OK);
        Rux_Obj *resultPtr = Rux_Format(interp, format.data(), argCount, args);
        if (resultPtr != nullptr) {
            Rux_IncrRefCount(resultPtr);
            int length;
            const char *bytes = Rux_GetStringFromObj(resultPtr, &length);
            RuxPushLiteral(envPtr, bytes, length);
            Rux_DecrRefCount(resultPtr);
            folded = true;
        }
        Rux_RestoreInterpState(interp, state);
    }
    for (int i = 0; i < made; i++) {
        Rux_DecrRefCount(args[i]);
    }
    return folded;
}

// The most string conversions the concatenation form takes: with the
// literal runs between them the pieces still fit one concat1.
constexpr int kMaxConcatConversions = 125;

} // namespace

extern "C" {

int RuxCompileStringCmpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                           CompileEnv *envPtr) {
    return CompileTwoWords(interp, parsePtr, envPtr, INST_STRCMP);
}

int RuxCompileStringEqualCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                             CompileEnv *envPtr) {
    return CompileTwoWords(interp, parsePtr, envPtr, INST_STREQ);
}

int RuxCompileStringFirstCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                             CompileEnv *envPtr) {
    return CompileTwoWords(interp, parsePtr, envPtr, INST_STRFIND);
}

int RuxCompileStringLastCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                            CompileEnv *envPtr) {
    return CompileTwoWords(interp, parsePtr, envPtr, INST_STRRFIND);
}

int RuxCompileStringIndexCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                             CompileEnv *envPtr) {
    return CompileTwoWords(interp, parsePtr, envPtr, INST_STRINDEX);
}

int RuxCompileStringMatchCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                             CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount != 3 && wordCount != 4) {
        return kDeclined;
    }
    const Words words(parsePtr);
    const bool nocase = wordCount == 4;
    if (nocase) {
        constexpr std::string_view option = "-nocase";
        if (!RuxIsLiteralWord(words[1])) {
            return kDeclined;
        }
        const std::string_view text = RuxLiteralText(words[1]);
        if (text.size() < 2 || text.size() > option.size() || option.substr(0, text.size()) != text) {
            return kDeclined;
        }
    }
    const int patternWord = wordCount - 2;
    const CommandLines lines(envPtr);
    RuxPushCommandWord(interp, words[patternWord], patternWord, lines, envPtr);
    RuxPushCommandWord(interp, words[patternWord + 1], patternWord + 1, lines, envPtr);
    if (!nocase && RuxIsLiteralWord(words[patternWord]) &&
        IsExactPattern(RuxLiteralText(words[patternWord]))) {
        RuxEmitOpcode(INST_STREQ, envPtr);
    } else {
        RuxEmitInstInt1(INST_STRMATCH, nocase ? 1 : 0, envPtr);
    }
    return kCompiled;
}

int RuxCompileStringLenCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                           CompileEnv *envPtr) {
    if (parsePtr->wordCount != 2) {
        return kDeclined;
    }
    const Words words(parsePtr);
    const RuxKnownWord word(words[1]);
    if (word.Known()) {
        char buffer[16];
        const int length = snprintf(buffer, sizeof buffer, "%d", Rux_GetCharLength(word.Value()));
        RuxPushLiteral(envPtr, buffer, length);
        return kCompiled;
    }
    const CommandLines lines(envPtr);
    RuxPushCommandWord(interp, words[1], 1, lines, envPtr);
    RuxEmitOpcode(INST_STRLEN, envPtr);
    return kCompiled;
}

int RuxCompileStringMapCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                           CompileEnv *envPtr) {
    if (parsePtr->wordCount != 3) {
        return kDeclined;
    }
    const Words words(parsePtr);
    const RuxKnownWord mapping(words[1]);
    int count;
    Rux_Obj **elems;
    if (!mapping.Known() ||
        Rux_ListObjGetElements(nullptr, mapping.Value(), &count, &elems) != RUX_OK ||
        count != 2) {
        return kDeclined;
    }
    int fromLength, toLength;
    const char *from = Rux_GetStringFromObj(elems[0], &fromLength);
    const char *to = Rux_GetStringFromObj(elems[1], &toLength);
    const CommandLines lines(envPtr);
    if (fromLength == 0) {
        RuxPushCommandWord(interp, words[2], 2, lines, envPtr);
        return kCompiled;
    }
    RuxPushLiteral(envPtr, from, fromLength);
    RuxPushLiteral(envPtr, to, toLength);
    RuxPushCommandWord(interp, words[2], 2, lines, envPtr);
    RuxEmitOpcode(INST_STRMAP, envPtr);
    return kCompiled;
}

int RuxCompileStringRangeCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *,
                             CompileEnv *envPtr) {
    if (parsePtr->wordCount != 4) {
        return kDeclined;
    }
    const Words words(parsePtr);
    const CommandLines lines(envPtr);
    int first, last;
    if (ImmediateIndex(words[2], &first) && ImmediateIndex(words[3], &last)) {
        RuxPushCommandWord(interp, words[1], 1, lines, envPtr);
        RuxEmitInstInt4Int4(INST_STRRANGE_IMM, first, last, envPtr);
        return kCompiled;
    }
    RuxPushCommandWord(interp, words[1], 1, lines, envPtr);
    RuxPushCommandWord(interp, words[2], 2, lines, envPtr);
    RuxPushCommandWord(interp, words[3], 3, lines, envPtr);
    RuxEmitOpcode(INST_STRRANGE, envPtr);
    return kCompiled;
}

int RuxCompileFormatCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount < 2 || wordCount > Words::kMax) {
        return kDeclined;
    }
    const Words words(parsePtr);
    const RuxKnownWord formatWord(words[1]);
    if (!formatWord.Known()) {
        return kDeclined;
    }
    const std::string_view format = formatWord.Text();
    if (FoldableFormat(format) && FoldFormat(interp, words, format, envPtr)) {
        return kCompiled;
    }

    // Only %s and %% make the format a concatenation of its arguments and
    // the text between them.
    int conversions = 0;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            continue;
        }
        if (i + 1 == format.size()) {
            return kDeclined;
        }
        if (format[i + 1] == 's') {
            conversions++;
        } else if (format[i + 1] != '%') {
            return kDeclined;
        }
        i++;
    }
    if (conversions != wordCount - 2 || conversions > kMaxConcatConversions) {
        return kDeclined;
    }

    const CommandLines lines(envPtr);
    Rux_DString pending;
    Rux_DStringInit(&pending);
    int pieces = 0;
    int nextWord = 2;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            size_t run = i;
            while (run < format.size() && format[run] != '%') {
                run++;
            }
            Rux_DStringAppend(&pending, format.data() + i, static_cast<int>(run - i));
            i = run - 1;
            continue;
        }
        i++;
        if (format[i] == '%') {
            Rux_DStringAppend(&pending, "%", 1);
            continue;
        }
        if (Rux_DStringLength(&pending) > 0) {
            RuxPushLiteral(envPtr, Rux_DStringValue(&pending), Rux_DStringLength(&pending));
            Rux_DStringSetLength(&pending, 0);
            pieces++;
        }
        RuxPushCommandWord(interp, words[nextWord], nextWord, lines, envPtr);
        nextWord++;
        pieces++;
    }
    if (Rux_DStringLength(&pending) > 0) {
        RuxPushLiteral(envPtr, Rux_DStringValue(&pending), Rux_DStringLength(&pending));
        pieces++;
    }
    Rux_DStringFree(&pending);

    if (pieces > 1) {
        RuxEmitConcat(pieces, envPtr);
    } else {
        // The argument itself is the result; the comparison gives it the
        // text form the command's result always has.
        RuxEmitOpcode(INST_DUP, envPtr);
        RuxPushLiteral(envPtr, "", 0);
        RuxEmitOpcode(INST_STREQ, envPtr);
        RuxEmitOpcode(INST_POP, envPtr);
    }
    return kCompiled;
}

} // extern "C"
