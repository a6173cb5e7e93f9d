// switchcompile.cpp - switch with literal options, patterns and bodies, as
// inline bytecode.
//
// Exact matching is one jumpTable lookup whose table maps each pattern to
// its body; glob and regular-expression matching are a chain of tests, one
// per pattern, each followed by a conditional jump.  An error in a body says
// which pattern chose it, as the command does: a body reached by one pattern
// quotes that pattern from the source, and a body that several patterns
// fall through to quotes what the code stored in a nameless local on the way
// in (the value itself for a table lookup, which equals the pattern it
// found).  Only procedure bodies have such locals, so elsewhere a switch
// with shared bodies is invoked.
#include "compilers/compilers.h"

#include <string_view>

namespace {

enum SwitchMode { MODE_EXACT, MODE_GLOB, MODE_REGEXP };

constexpr const char *kArmNote = "\n    (\"%.*s%s\" arm line %d)";

bool IsLiteral(const Rux_Token *wordPtr) { return wordPtr->type == RUX_TOKEN_SIMPLE_WORD; }

std::string_view LiteralText(const Rux_Token *wordPtr) {
    return {wordPtr[1].start, static_cast<size_t>(wordPtr[1].length)};
}

bool IsPrefixOf(std::string_view word, std::string_view option) {
    return word.size() >= 2 && option.starts_with(word);
}

// One pattern and the body after it, with the line the body starts on.
struct Arm {
    Rux_Token pattern; // a text token
    Rux_Token body;    // a text token
    int line;
    int *continuation;
    Rux_HashEntry *entry; // the table entry this pattern made, or null
};

std::string_view TextOf(const Rux_Token &token) {
    return {token.start, static_cast<size_t>(token.length)};
}

Rux_Token TextToken(const char *start, int length) {
    Rux_Token token;
    token.type = RUX_TOKEN_TEXT;
    token.start = start;
    token.length = length;
    token.componentCount = 0;
    return token;
}

// The arms of one switch, freed on every path.
class Arms {
  public:
    Arms() = default;
    ~Arms() {
        if (arms_ != nullptr) {
            Rux_Free(reinterpret_cast<char *>(arms_));
        }
    }
    Arms(const Arms &) = delete;
    Arms &operator=(const Arms &) = delete;

    void Reserve(int count) {
        arms_ = reinterpret_cast<Arm *>(
            Rux_Alloc(static_cast<unsigned>(sizeof(Arm) * static_cast<size_t>(count))));
    }
    void Add(const Rux_Token &pattern, const Rux_Token &body, int line, int *continuation) {
        arms_[count_++] = {pattern, body, line, continuation, nullptr};
    }
    int Count() const { return count_; }
    Arm &operator[](int i) { return arms_[i]; }

  private:
    Arm *arms_ = nullptr;
    int count_ = 0;
};

bool IsFallThrough(const Arm &arm) { return TextOf(arm.body) == "-"; }

bool IsDefault(Arms &arms, int i) {
    return i == arms.Count() - 1 && TextOf(arms[i].pattern) == "default";
}

// Splits the one word that holds every pattern and body.  A list element
// that would need backslash substitution, or a list that does not parse or
// pair up, declines.
bool SplitArmList(Rux_Token *wordPtr, int line, int *continuation, CompileEnv *envPtr,
                  Arms &arms) {
    const char *list = wordPtr[1].start;
    const char *end = list + wordPtr[1].length;
    // Calls each element with the text before it; false stops.
    auto walk = [&](auto &&visit) {
        for (const char *p = list; p < end;) {
            const char *element;
            const char *next;
            int size;
            int literal;
            if (RuxFindElement(nullptr, p, static_cast<int>(end - p), &element, &next, &size,
                               &literal) != RUX_OK ||
                !literal) {
                return false;
            }
            if (element >= end) {
                break; // only white space was left
            }
            visit(p, element, size, next);
            p = next;
        }
        return true;
    };
    int count = 0;
    if (!walk([&](const char *, const char *, int, const char *) { count++; }) || count < 2 ||
        count % 2 != 0) {
        return false;
    }
    arms.Reserve(count / 2);
    int index = 0;
    Rux_Token pattern = TextToken(list, 0);
    walk([&](const char *before, const char *element, int size, const char *next) {
        RuxAdvanceLines(&line, before, element);
        if (continuation != nullptr) {
            RuxAdvanceContinuations(&line, &continuation,
                                    static_cast<int>(element - envPtr->source));
        }
        if (index % 2 == 0) {
            pattern = TextToken(element, size);
        } else {
            arms.Add(pattern, TextToken(element, size), line, continuation);
        }
        index++;
        RuxAdvanceLines(&line, element, next);
    });
    return true;
}

void EmitStoreSlot(int slot, CompileEnv *envPtr) {
    if (slot <= 255) {
        RuxEmitInstInt1(INST_STORE_SCALAR1, slot, envPtr);
    } else {
        RuxEmitInstInt4(INST_STORE_SCALAR4, slot, envPtr);
    }
}

// Compiles a body as a script of the switch command.  quoteSlot -1: the
// note quotes the pattern from the source.
void CompileArmBody(Rux_Interp *interp, Rux_Parse *parsePtr, Arm &arm, const Arm &quoted,
                    int quoteSlot, CompileEnv *envPtr) {
    envPtr->line = arm.line;
    envPtr->nextContinuation = arm.continuation;
    const int start = RuxCurrCodeOffset(envPtr);
    RuxCompileCmdWord(interp, &arm.body, 1, envPtr);
    RuxAddScriptRegion(envPtr, parsePtr, start, arm.body.start, kArmNote);
    ScriptRegion &region = envPtr->regions[envPtr->regionCount - 1];
    if (quoteSlot >= 0) {
        region.quoteSlot = quoteSlot;
    } else {
        region.quoteOffset = static_cast<int>(quoted.pattern.start - envPtr->source);
        region.quoteLength = quoted.pattern.length;
    }
}

void PatchJump4(CompileEnv *envPtr, int jumpOffset, int target) {
    RuxStoreInt4AtPtr(target - jumpOffset, envPtr->codeStart + jumpOffset + 1);
}

// The arms from first to last share the body of the last; the earlier ones
// fall through to it.
struct Group {
    int first;
    int last;
};

// Gives the group that starts at arm first.
Group GroupAt(Arms &arms, int first) {
    int last = first;
    while (last < arms.Count() - 1 && IsFallThrough(arms[last])) {
        last++;
    }
    return {first, last};
}

// The table lookup.  Returns false, with nothing emitted, when bodies are
// shared outside a procedure.
bool IssueSwitchJumpTable(Rux_Interp *interp, Rux_Parse *parsePtr, Rux_Token *valuePtr,
                          int valueWord, const CommandLines &lines, Arms &arms,
                          CompileEnv *envPtr) {
    auto *infoPtr = reinterpret_cast<JumptableInfo *>(Rux_Alloc(sizeof(JumptableInfo)));
    Rux_InitHashTable(&infoPtr->hashTable, RUX_STRING_KEYS);

    // The first of equal patterns keeps its entry, as the first match wins.
    bool shared = false;
    for (int first = 0; first < arms.Count();) {
        const Group group = GroupAt(arms, first);
        int ways = 0;
        for (int i = group.first; i <= group.last; i++) {
            if (IsDefault(arms, i)) {
                ways++;
                continue;
            }
            Rux_DString key;
            Rux_DStringInit(&key);
            Rux_DStringAppend(&key, arms[i].pattern.start, arms[i].pattern.length);
            int isNew;
            Rux_HashEntry *hPtr =
                Rux_CreateHashEntry(&infoPtr->hashTable, Rux_DStringValue(&key), &isNew);
            Rux_DStringFree(&key);
            if (isNew) {
                arms[i].entry = hPtr;
                ways++;
            }
        }
        shared = shared || ways > 1;
        first = group.last + 1;
    }
    if (shared && envPtr->procedure == nullptr) {
        Rux_DeleteHashTable(&infoPtr->hashTable);
        Rux_Free(reinterpret_cast<char *>(infoPtr));
        return false;
    }
    const int quoteSlot = shared ? RuxFindCompiledLocal(nullptr, 0, 1, envPtr) : -1;

    const int depth = envPtr->stackDepth;
    lines.Set(envPtr, valueWord);
    RuxCompileTokens(interp, valuePtr + 1, valuePtr->componentCount, envPtr);
    if (shared) {
        EmitStoreSlot(quoteSlot, envPtr);
    }
    const int tableIndex = RuxCreateAuxData(infoPtr, &ruxJumptableInfoType, envPtr);
    const int tableOffset = RuxCurrCodeOffset(envPtr);
    RuxEmitInstInt4(INST_JUMP_TABLE, tableIndex, envPtr);
    const int noMatchOffset = RuxCurrCodeOffset(envPtr);
    RuxEmitInstInt4(INST_JUMP4, 0, envPtr);

    auto *endJumps = static_cast<int *>(
        RuxStackAlloc(interp, static_cast<int>(sizeof(int)) * arms.Count()));
    int endJumpCount = 0;
    bool foundDefault = false;
    for (int first = 0; first < arms.Count();) {
        const Group group = GroupAt(arms, first);
        first = group.last + 1;
        const bool hasDefault = IsDefault(arms, group.last);
        int ways = hasDefault ? 1 : 0;
        int quoted = group.last;
        for (int i = group.first; i <= group.last; i++) {
            if (arms[i].entry != nullptr) {
                ways++;
                quoted = i;
            }
        }
        if (ways == 0) {
            continue; // every pattern is masked by an earlier equal one
        }
        envPtr->stackDepth = depth;
        if (hasDefault) {
            foundDefault = true;
            PatchJump4(envPtr, noMatchOffset, RuxCurrCodeOffset(envPtr));
            if (ways > 1) {
                // Reached without a match: the note quotes "default".
                RuxPushLiteral(envPtr, "default", 7);
                EmitStoreSlot(quoteSlot, envPtr);
                RuxEmitOpcode(INST_POP, envPtr);
            }
        }
        for (int i = group.first; i <= group.last; i++) {
            if (arms[i].entry != nullptr) {
                RuxSetJumptableOffset(arms[i].entry, RuxCurrCodeOffset(envPtr) - tableOffset);
            }
        }
        CompileArmBody(interp, parsePtr, arms[group.last], arms[quoted], ways > 1 ? quoteSlot : -1,
                       envPtr);
        if (first < arms.Count() || !hasDefault) {
            endJumps[endJumpCount++] = RuxCurrCodeOffset(envPtr);
            RuxEmitInstInt4(INST_JUMP4, 0, envPtr);
        }
    }
    if (!foundDefault) {
        PatchJump4(envPtr, noMatchOffset, RuxCurrCodeOffset(envPtr));
        envPtr->stackDepth = depth;
        RuxPushLiteral(envPtr, "", 0);
    }
    for (int i = 0; i < endJumpCount; i++) {
        PatchJump4(envPtr, endJumps[i], RuxCurrCodeOffset(envPtr));
    }
    RuxStackFree(interp, endJumps);
    envPtr->stackDepth = depth + 1;
    return true;
}

// A forward jump and the offset it goes to, once known.
struct PendingJump {
    JumpFixup fixup;
    int target;
};

// Pushes the truth of one pattern's test with the value left beneath it.
void EmitChainTest(const Arm &arm, SwitchMode mode, bool noCase, CompileEnv *envPtr) {
    const std::string_view pattern = TextOf(arm.pattern);
    if (mode == MODE_GLOB) {
        RuxPushLiteral(envPtr, pattern.data(), static_cast<int>(pattern.size()));
        RuxEmitInstInt4(INST_OVER, 1, envPtr);
        RuxEmitInstInt1(INST_STRMATCH, noCase ? 1 : 0, envPtr);
        return;
    }
    if (pattern.empty()) {
        RuxPushLiteral(envPtr, "1", 1);
        return;
    }
    const RegexpTest test = RuxPushRegexpPattern(pattern, noCase, envPtr);
    RuxEmitInstInt4(INST_OVER, 1, envPtr);
    RuxEmitRegexpTest(test, envPtr);
}

// The chain of tests.  Returns false, with nothing emitted, when bodies are
// shared outside a procedure.
bool IssueSwitchChainedTests(Rux_Interp *interp, Rux_Parse *parsePtr, Rux_Token *valuePtr,
                             int valueWord, const CommandLines &lines, SwitchMode mode,
                             bool noCase, Arms &arms, CompileEnv *envPtr) {
    bool shared = false;
    for (int i = 0; i < arms.Count(); i++) {
        shared = shared || IsFallThrough(arms[i]);
    }
    if (shared && envPtr->procedure == nullptr) {
        return false;
    }
    const int quoteSlot = shared ? RuxFindCompiledLocal(nullptr, 0, 1, envPtr) : -1;

    const int depth = envPtr->stackDepth;
    lines.Set(envPtr, valueWord);
    RuxCompileTokens(interp, valuePtr + 1, valuePtr->componentCount, envPtr);

    // Each arm has at most two jumps of its own: a test's and an end jump
    // or a shared body's entry.
    const int capacity = 2 * arms.Count();
    auto *jumps = static_cast<PendingJump *>(
        RuxStackAlloc(interp, static_cast<int>(sizeof(PendingJump)) * capacity));
    int jumpCount = 0;
    auto newJump = [&](int kind) {
        PendingJump &jump = jumps[jumpCount];
        RuxEmitForwardJump(envPtr, kind, &jump.fixup);
        jump.target = -1;
        return jumpCount++;
    };
    auto landHere = [&](int index) { jumps[index].target = RuxCurrCodeOffset(envPtr); };

    bool foundDefault = false;
    for (int first = 0; first < arms.Count();) {
        const Group group = GroupAt(arms, first);
        first = group.last + 1;
        envPtr->stackDepth = depth + 1;

        // The earlier patterns of a group jump on a match to an entry of
        // their own, which stores the pattern the note quotes.
        const int entryBase = jumpCount;
        for (int i = group.first; i < group.last; i++) {
            EmitChainTest(arms[i], mode, noCase, envPtr);
            newJump(RUX_TRUE_JUMP);
        }
        int nextArm = -1;
        if (IsDefault(arms, group.last)) {
            foundDefault = true;
        } else {
            EmitChainTest(arms[group.last], mode, noCase, envPtr);
            nextArm = newJump(RUX_FALSE_JUMP);
        }

        const bool fallsThrough = group.first < group.last;
        int bodyJumpBase = jumpCount;
        for (int i = group.last; i >= group.first; i--) {
            if (i != group.last) {
                landHere(entryBase + (i - group.first));
            }
            envPtr->stackDepth = depth + 1;
            RuxEmitOpcode(INST_POP, envPtr);
            if (fallsThrough) {
                const std::string_view pattern = TextOf(arms[i].pattern);
                RuxPushLiteral(envPtr, pattern.data(), static_cast<int>(pattern.size()));
                EmitStoreSlot(quoteSlot, envPtr);
                RuxEmitOpcode(INST_POP, envPtr);
                if (i != group.first) {
                    newJump(RUX_UNCONDITIONAL_JUMP);
                }
            }
        }
        for (int j = bodyJumpBase; j < jumpCount; j++) {
            landHere(j);
        }

        envPtr->stackDepth = depth;
        CompileArmBody(interp, parsePtr, arms[group.last], arms[group.last],
                       fallsThrough ? quoteSlot : -1, envPtr);
        if (!foundDefault) {
            const int endJump = newJump(RUX_UNCONDITIONAL_JUMP);
            jumps[endJump].target = -2; // the end
            landHere(nextArm);
        }
    }
    if (!foundDefault) {
        envPtr->stackDepth = depth + 1;
        RuxEmitOpcode(INST_POP, envPtr);
        RuxPushLiteral(envPtr, "", 0);
    }
    for (int i = 0; i < jumpCount; i++) {
        if (jumps[i].target == -2) {
            jumps[i].target = RuxCurrCodeOffset(envPtr);
        }
    }
    // From the last to the first: a jump made longer moves the code after
    // it, and with it the targets of the earlier jumps that lie beyond it.
    for (int i = jumpCount - 1; i >= 0; i--) {
        const int at = jumps[i].fixup.codeOffset;
        if (RuxFixupForwardJump(envPtr, &jumps[i].fixup, jumps[i].target - at, 127)) {
            for (int j = 0; j < i; j++) {
                if (jumps[j].target > at) {
                    jumps[j].target += 3;
                }
            }
        }
    }
    RuxStackFree(interp, jumps);
    envPtr->stackDepth = depth + 1;
    return true;
}

} // namespace

extern "C" {

int RuxCompileSwitchCmd(Rux_Interp *interp, Rux_Parse *parsePtr, Command *, CompileEnv *envPtr) {
    const int wordCount = parsePtr->wordCount;
    if (wordCount < 3) {
        return RUX_ERROR;
    }
    CommandLines lines(envPtr);
    SwitchMode mode = MODE_EXACT;
    bool modeGiven = false;
    bool noCase = false;
    Rux_Token *wordPtr = RuxTokenAfter(parsePtr->tokens);
    int word = 1;
    if (wordCount - 1 > 2) {
        bool ended = false;
        while (wordCount - word >= 3) {
            if (!IsLiteral(wordPtr)) {
                return RUX_ERROR;
            }
            const std::string_view option = LiteralText(wordPtr);
            wordPtr = RuxTokenAfter(wordPtr);
            word++;
            SwitchMode given;
            if (option.size() < 2) {
                return RUX_ERROR;
            }
            if (IsPrefixOf(option, "-exact")) {
                given = MODE_EXACT;
            } else if (IsPrefixOf(option, "-glob")) {
                given = MODE_GLOB;
            } else if (IsPrefixOf(option, "-regexp")) {
                given = MODE_REGEXP;
            } else if (IsPrefixOf(option, "-nocase")) {
                noCase = true;
                continue;
            } else if (option == "--") {
                ended = true;
                break;
            } else {
                return RUX_ERROR;
            }
            if (modeGiven) {
                return RUX_ERROR;
            }
            modeGiven = true;
            mode = given;
        }
        if (!ended || wordCount - word < 2) {
            return RUX_ERROR;
        }
    }
    if (noCase && mode == MODE_EXACT) {
        return RUX_ERROR;
    }
    Rux_Token *valuePtr = wordPtr;
    const int valueWord = word;

    Arms arms;
    const int bodyWords = wordCount - valueWord - 1;
    Rux_Token *bodyPtr = RuxTokenAfter(valuePtr);
    if (bodyWords == 1) {
        if (!IsLiteral(bodyPtr) ||
            !SplitArmList(bodyPtr, lines.Line(envPtr, valueWord + 1),
                          lines.Continuation(envPtr, valueWord + 1), envPtr, arms)) {
            return RUX_ERROR;
        }
    } else {
        if (bodyWords % 2 != 0) {
            return RUX_ERROR;
        }
        arms.Reserve(bodyWords / 2);
        for (int i = 0; i < bodyWords; i += 2) {
            Rux_Token *patternPtr = bodyPtr;
            bodyPtr = RuxTokenAfter(bodyPtr);
            if (!IsLiteral(patternPtr) || !IsLiteral(bodyPtr)) {
                return RUX_ERROR;
            }
            const int bodyWord = valueWord + 2 + i;
            arms.Add(patternPtr[1], bodyPtr[1], lines.Line(envPtr, bodyWord),
                     lines.Continuation(envPtr, bodyWord));
            bodyPtr = RuxTokenAfter(bodyPtr);
        }
    }
    if (IsFallThrough(arms[arms.Count() - 1])) {
        return RUX_ERROR;
    }

    const bool done =
        mode == MODE_EXACT
            ? IssueSwitchJumpTable(interp, parsePtr, valuePtr, valueWord, lines, arms, envPtr)
            : IssueSwitchChainedTests(interp, parsePtr, valuePtr, valueWord, lines, mode, noCase,
                                      arms, envPtr);
    return done ? RUX_OK : RUX_ERROR;
}

} // extern "C"
