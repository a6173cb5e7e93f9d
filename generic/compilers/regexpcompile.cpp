// regexpcompile.cpp - regexp without match variables and regsub -all of a
// plain text, as inline bytecode.
//
// A literal expression that says no more than a glob pattern could is
// matched as one, or compared as a plain string when it is anchored at both
// ends; every other expression reaches the regular-expression engine at run
// time through the regexp instruction, which finds it in the engine's cache.
// Anything with match variables, other options or a computed replacement is
// left to the command.
#include "compilers/compilers.h"

#include <string_view>

namespace {





// A glob translation, freed on every path.
class GlobPattern {
  public:
    GlobPattern(std::string_view expression) {
        ok_ = RuxReToGlob(nullptr, expression.data(), static_cast<int>(expression.size()),
                          &glob_, &exact_) == RUX_OK;
    }
    ~GlobPattern() {
        if (ok_) {
            Rux_DStringFree(&glob_);
        }
    }
    GlobPattern(const GlobPattern &) = delete;
    GlobPattern &operator=(const GlobPattern &) = delete;

    bool Ok() const { return ok_; }
    bool Exact() const { return exact_ != 0; }
    std::string_view Text() const {
        return {Rux_DStringValue(&glob_), static_cast<size_t>(Rux_DStringLength(&glob_))};
    }

  private:
    Rux_DString glob_;
    int exact_ = 0;
    bool ok_ = false;
};

constexpr int kRegexpFlags = 3; // advanced syntax
constexpr int kRegexpNocaseFlag = 8;

} // namespace

RegexpTest RuxPushRegexpPattern(std::string_view pattern, bool noCase, CompileEnv *envPtr) {
    GlobPattern glob(pattern);
    if (!glob.Ok()) {
        RuxPushLiteral(envPtr, pattern.data(), static_cast<int>(pattern.size()));
        return {INST_REGEXP, kRegexpFlags | (noCase ? kRegexpNocaseFlag : 0)};
    }
    RuxPushLiteral(envPtr, glob.Text().data(), static_cast<int>(glob.Text().size()));
    if (glob.Exact() && !noCase) {
        return {INST_STREQ, -1};
    }
    return {INST_STRMATCH, noCase ? 1 : 0};
}

void RuxEmitRegexpTest(RegexpTest test, CompileEnv *envPtr) {
    if (test.operand < 0) {
        RuxEmitOpcode(test.opcode, envPtr);
    } else {
        RuxEmitInstInt1(test.opcode, test.operand, envPtr);
    }
}

extern "C" {

int RuxCompileRegexpCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount < 3) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    bool noCase = false;
    bool sawEnd = false;
    Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
    int word = 1;
    while (word <= wordCount - 3) {
        if (!RuxIsLiteralWord(wordPtr)) {
            return RUX_ERROR;
        }
        const std::string_view option = RuxLiteralText(wordPtr);
        wordPtr = RuxTokenAfter(wordPtr);
        word++;
        if (option == "--") {
            sawEnd = true;
            break;
        }
        if (option.size() >= 2 && std::string_view("-nocase").starts_with(option)) {
            noCase = true;
            continue;
        }
        return RUX_ERROR;
    }
    if (wordCount - word != 2) {
        return RUX_ERROR;
    }
    Rux_Token *patternPtr = wordPtr;
    Rux_Token *stringPtr = RuxTokenAfter(patternPtr);

    RegexpTest test = {INST_REGEXP, kRegexpFlags | (noCase ? kRegexpNocaseFlag : 0)};
    // A known word rather than only a literal one: a bare expression ending
    // in "$" is parsed as two pieces of text.
    RuxKnownWord known(patternPtr);
    if (known.Known()) {
        const std::string_view pattern = known.Text();
        if (!sawEnd && pattern.starts_with("-")) {
            return RUX_ERROR;
        }
        if (pattern.empty()) {
            // Everything matches the empty expression, but the string word's
            // substitutions still run, as they do for the command.
            if (!RuxIsLiteralWord(stringPtr)) {
                RuxPushCommandWord(interp, stringPtr, wordCount - 1, lines, envPtr);
                RuxEmitOpcode(INST_POP, envPtr);
            }
            RuxPushLiteral(envPtr, "1", 1);
            return RUX_OK;
        }
        test = RuxPushRegexpPattern(pattern, noCase, envPtr);
    } else {
        RuxPushCommandWord(interp, patternPtr, wordCount - 2, lines, envPtr);
    }
    RuxPushCommandWord(interp, stringPtr, wordCount - 1, lines, envPtr);
    RuxEmitRegexpTest(test, envPtr);
    return RUX_OK;
}

int RuxCompileRegsubCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount != 5 && wordCount != 6) {
        return RUX_ERROR;
    }
    Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
    if (!RuxIsLiteralWord(wordPtr) || RuxLiteralText(wordPtr) != "-all") {
        return RUX_ERROR;
    }
    wordPtr = RuxTokenAfter(wordPtr);
    Rux_Token *patternPtr = wordPtr;
    {
        RuxKnownWord first(wordPtr);
        if (!first.Known()) {
            return RUX_ERROR;
        }
        if (first.Text().starts_with("-")) {
            if (first.Text() != "--" || wordCount != 6) {
                return RUX_ERROR;
            }
            patternPtr = RuxTokenAfter(wordPtr);
        } else if (wordCount == 6) {
            return RUX_ERROR;
        }
    }
    Rux_Token *stringPtr = RuxTokenAfter(patternPtr);
    Rux_Token *replacementPtr = RuxTokenAfter(stringPtr);

    RuxKnownWord pattern(patternPtr);
    RuxKnownWord replacement(replacementPtr);
    if (!pattern.Known() || !replacement.Known()) {
        return RUX_ERROR;
    }
    GlobPattern glob(pattern.Text());
    if (!glob.Ok() || glob.Exact()) {
        return RUX_ERROR;
    }
    // Only *text* with plain text between the stars is a string map: any
    // other glob character would need matching, not a search for text.
    const std::string_view globText = glob.Text();
    if (globText.size() < 3 || globText.front() != '*' || globText.back() != '*') {
        return RUX_ERROR;
    }
    const std::string_view text = globText.substr(1, globText.size() - 2);
    if (!RuxIsGlobFree(text)) {
        return RUX_ERROR;
    }
    const std::string_view with = replacement.Text();
    if (with.find_first_of("\\&") != std::string_view::npos) {
        return RUX_ERROR;
    }

    CommandLines lines(envPtr);
    RuxPushLiteral(envPtr, text.data(), static_cast<int>(text.size()));
    RuxPushLiteral(envPtr, with.data(), static_cast<int>(with.size()));
    RuxPushCommandWord(interp, stringPtr, wordCount - 2, lines, envPtr);
    RuxEmitOpcode(INST_STRMAP, envPtr);
    return RUX_OK;
}

} // extern "C"
