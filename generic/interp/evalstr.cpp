// evalstr.cpp - the string evaluator, word substitution and the public
// evaluation entry points.
//
// A script is parsed and run one command at a time: the tokens of each word
// are substituted into a value, the words go to the engine, and the next
// command is parsed only once this one has finished.  Each evaluation keeps a
// CommandFrame on the interpreter's location chain that says, while one of
// its commands runs, which command of which text it is and on which line each
// literal word starts; error reports and frame introspection read it.
#include "interp/engine.h"
#include "interp/interpInt.h"

#include <cstdio>
#include <initializer_list>

namespace {

constexpr int kInlineWords = 20;

// The scratch of one RuxEvalEx, one block on the evaluation stack.  Commands
// of up to kInlineWords words, expanded or not, need nothing from the heap.
struct EvalScratch {
    Rux_Parse parse;
    CommandFrame frame;
    Rux_Obj *words[kInlineWords];
    int lines[kInlineWords];
    int expand[kInlineWords];
    Rux_Obj *expandedWords[kInlineWords];
    int expandedLines[kInlineWords];
};

// A word whose value the script fixes: its line is worth recording.
bool WordKnownAtCompileTime(const Rux_Token *tokenPtr) {
    if (tokenPtr->type == RUX_TOKEN_SIMPLE_WORD) {
        return true;
    }
    if (tokenPtr->type != RUX_TOKEN_WORD) {
        return false;
    }
    for (int i = 1; i <= tokenPtr->componentCount; i++) {
        if (!(tokenPtr[i].type & (RUX_TOKEN_TEXT | RUX_TOKEN_BS))) {
            return false;
        }
    }
    return true;
}

// Continuation offsets count from the outermost script; without positions
// there is no outer script to measure from.
inline void AdvanceContinuationsTo(int *line, int **clNextPtr, const char *position,
                                   const char *outerScript) {
    if (*clNextPtr != nullptr) {
        RuxAdvanceContinuations(line, clNextPtr, static_cast<int>(position - outerScript));
    }
}

// The word arrays of the command being evaluated: inline in the scratch or,
// for long commands, on the heap.
class CommandWords {
  public:
    explicit CommandWords(EvalScratch *scratch) : scratch_(scratch) { Reset(); }
    ~CommandWords() { Release(); }
    CommandWords(const CommandWords &) = delete;
    CommandWords &operator=(const CommandWords &) = delete;

    void Prepare(int numWords) {
        if (numWords > kInlineWords) {
            objv = Allocate<Rux_Obj *>(numWords);
            lines = Allocate<int>(numWords);
            expand = Allocate<int>(numWords);
        }
    }

    // Replaces the words by the words with every expansion spliced in, built
    // from the last word backwards.
    void Expand(int numWords, int objectsNeeded) {
        Rux_Obj **finalObjv = scratch_->expandedWords;
        int *finalLines = scratch_->expandedLines;
        if (objectsNeeded > kInlineWords || numWords > kInlineWords) {
            finalObjv = Allocate<Rux_Obj *>(objectsNeeded > 0 ? objectsNeeded : 1);
            finalLines = Allocate<int>(objectsNeeded > 0 ? objectsNeeded : 1);
        }
        int objIdx = objectsNeeded;
        for (int wordIdx = numWords - 1; wordIdx >= 0; wordIdx--) {
            if (expand[wordIdx]) {
                int elemc;
                Rux_Obj **elemv;
                Rux_ListObjGetElements(nullptr, objv[wordIdx], &elemc, &elemv);
                for (int i = elemc - 1; i >= 0 && objIdx > 0; i--) {
                    finalObjv[--objIdx] = elemv[i];
                    Rux_IncrRefCount(elemv[i]);
                    finalLines[objIdx] = -1;
                }
                Rux_DecrRefCount(objv[wordIdx]);
            } else {
                finalObjv[--objIdx] = objv[wordIdx];
                finalLines[objIdx] = lines[wordIdx];
            }
        }
        FreeArrays();
        objv = finalObjv;
        lines = finalLines;
        count = objectsNeeded;
    }

    void Release() {
        for (int i = 0; i < count; i++) {
            Rux_DecrRefCount(objv[i]);
        }
        count = 0;
        FreeArrays();
    }

    Rux_Obj **objv;
    int *lines;
    int *expand;
    int count; // values held in objv

  private:
    template <typename T> static T *Allocate(int n) {
        return reinterpret_cast<T *>(
            Rux_Alloc(static_cast<unsigned>(sizeof(T)) * static_cast<unsigned>(n)));
    }
    bool Inline(const void *p) const {
        return p == scratch_->words || p == scratch_->lines || p == scratch_->expand ||
               p == scratch_->expandedWords || p == scratch_->expandedLines;
    }
    void FreeArrays() {
        for (void *p :
             {static_cast<void *>(objv), static_cast<void *>(lines), static_cast<void *>(expand)}) {
            if (!Inline(p)) {
                Rux_Free(static_cast<char *>(p));
            }
        }
        Reset();
    }
    void Reset() {
        objv = scratch_->words;
        lines = scratch_->lines;
        expand = scratch_->expand;
        count = 0;
    }

    EvalScratch *scratch_;
};

// Byte offsets, in a literal word's value, of its backslash-newlines.
class ContinuationTable {
  public:
    ContinuationTable() = default;
    ~ContinuationTable() { Rux_Free(reinterpret_cast<char *>(positions_)); }
    ContinuationTable(const ContinuationTable &) = delete;
    ContinuationTable &operator=(const ContinuationTable &) = delete;

    void Add(int offset) {
        if (count_ == allocated_) {
            allocated_ = allocated_ == 0 ? 20 : 2 * allocated_;
            positions_ = reinterpret_cast<int *>(Rux_Realloc(
                reinterpret_cast<char *>(positions_),
                static_cast<unsigned>(sizeof(int)) * static_cast<unsigned>(allocated_)));
        }
        positions_[count_++] = offset;
    }
    void AttachTo(Rux_Obj *objPtr) {
        if (count_ > 0) {
            RuxContinuationsEnter(objPtr, count_, positions_);
        }
    }

  private:
    int *positions_ = nullptr;
    int count_ = 0;
    int allocated_ = 0;
};

// Adds one substituted piece to the word's value.
void AppendPiece(Rux_Obj **resultPtrPtr, Rux_Obj *appendObj, const char *append, int length) {
    Rux_Obj *result = *resultPtrPtr;
    if (result == nullptr) {
        result = appendObj != nullptr ? appendObj : Rux_NewStringObj(append, length);
        Rux_IncrRefCount(result);
    } else {
        if (Rux_IsShared(result)) {
            Rux_Obj *copy = Rux_DuplicateObj(result);
            Rux_DecrRefCount(result);
            result = copy;
            Rux_IncrRefCount(result);
        }
        if (appendObj != nullptr) {
            Rux_AppendObjToObj(result, appendObj);
        } else {
            Rux_AppendToObj(result, append, length);
        }
    }
    *resultPtrPtr = result;
}

int REOEx_ListCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *listPtr = static_cast<Rux_Obj *>(data[0]);
    auto *framePtr = static_cast<CommandFrame *>(data[1]);
    if (framePtr != nullptr) {
        iPtr->commandFrame = framePtr->next;
        RuxStackFree(interp, framePtr);
    }
    Rux_DecrRefCount(listPtr);
    return result;
}

// After compiled code run by RuxNREvalObjEx: at the outermost level a
// pending return is completed and other exceptional codes become errors
// naming the whole script; the variable frame switched for a global
// evaluation comes back.
int REOEx_ByteCodeCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    Interp *iPtr = RuxAsInterp(interp);
    auto *savedVarFramePtr = static_cast<CallFrame *>(data[0]);
    auto *objPtr = static_cast<Rux_Obj *>(data[1]);
    const bool allowExceptions = data[2] != nullptr;
    if (iPtr->nestingLevel == 0) {
        if (result == RUX_RETURN) {
            result = RuxUpdateReturnInfo(interp);
        }
        if (result != RUX_OK && result != RUX_ERROR && !allowExceptions) {
            ProcessUnexpectedResult(interp, result);
            int length;
            const char *script = Rux_GetStringFromObj(objPtr, &length);
            Rux_LogCommandInfo(interp, script, script, length);
            result = RUX_ERROR;
        }
        iPtr->flags &= ~(EVAL_CANCELED | RUX_CANCEL_UNWIND);
    }
    iPtr->evalFlags = 0;
    if (savedVarFramePtr != nullptr) {
        iPtr->variableFrame = savedVarFramePtr;
    }
    Rux_DecrRefCount(objPtr);
    return result;
}

// A list value whose text, if any, was made from its elements: running it
// as one command needs no parsing.
bool IsPureList(Rux_Obj *objPtr) { return RuxListObjIsCanonical(objPtr); }

// Whether the last entry of the error information is the command's.
bool LoggedLast(Interp *iPtr, const char *command, int length) {
    constexpr int kLimit = 150;
    const int shown = RuxCutAtCharBoundary(command, length, kLimit);
    int infoLength;
    const char *info = Rux_GetStringFromObj(iPtr->errorInfo, &infoLength);
    const int tail = shown < length ? 4 : 1;
    if (infoLength < shown + tail + 1) {
        return false;
    }
    const char *end = info + infoLength;
    const char *quoted = end - tail - shown;
    return memcmp(end - tail, shown < length ? "...\"" : "\"", static_cast<size_t>(tail)) == 0 &&
           memcmp(quoted, command, static_cast<size_t>(shown)) == 0 && quoted[-1] == '"';
}

// Whether the loop's test, a literal word, can only give a boolean: an
// operator whose result is one, or a boolean constant.  The invoked loop
// checks its test's value itself, and reports a value that is no boolean
// as the command's error; in compiled code the instruction that takes the
// value would report it.  A test with a command in it is no such test
// either: invoked, the loop evaluates its test where no source location is
// known, which is what a frame of that command reports.
bool TestGivesBoolean(Rux_Interp *interp, const Rux_Token *wordPtr) {
    static constexpr const char *kBooleanOperators[] = {
        "<", ">", "<=", ">=", "==", "!=", "eq", "ne", "lt", "gt", "le", "ge", "in", "ni",
        "!", "&&", "||"};
    const Rux_Token &text = wordPtr[1];
    auto *parsePtr = static_cast<Rux_Parse *>(RuxStackAlloc(interp, sizeof(Rux_Parse)));
    bool boolean = false;
    if (Rux_ParseExpr(interp, text.start, text.length, parsePtr) == RUX_OK) {
        const Rux_Token *tokens = parsePtr->tokens;
        bool commands = false;
        for (int i = 0; i < parsePtr->tokenCount; i++) {
            commands = commands || tokens[i].type == RUX_TOKEN_COMMAND;
        }
        if (!commands && parsePtr->tokenCount >= 2 && tokens[0].type == RUX_TOKEN_SUB_EXPR) {
            if (tokens[1].type == RUX_TOKEN_OPERATOR) {
                for (const char *op : kBooleanOperators) {
                    if (static_cast<size_t>(tokens[1].length) == strlen(op) &&
                        memcmp(tokens[1].start, op, strlen(op)) == 0) {
                        boolean = true;
                        break;
                    }
                }
            } else if (parsePtr->tokenCount == 2 && tokens[1].type == RUX_TOKEN_TEXT) {
                Rux_Obj *valuePtr = Rux_NewStringObj(tokens[1].start, tokens[1].length);
                int value;
                boolean = Rux_GetBooleanFromObj(nullptr, valuePtr, &value) == RUX_OK;
                Rux_DecrRefCount(valuePtr);
            }
        }
        Rux_FreeParse(parsePtr);
    }
    Rux_ResetResult(interp);
    RuxStackFree(interp, parsePtr);
    return boolean;
}

// Whether a top-level unit can have slots on the global frame: none are
// there yet, and no resolver could see the names.
bool SlotsUsable(Interp *iPtr) {
    CallFrame *framePtr = iPtr->variableFrame;
    Namespace *globalPtr = iPtr->globalNamespace;
    return framePtr == iPtr->rootFrame && framePtr->compiledLocals == nullptr &&
           framePtr->localCache == nullptr && framePtr->compiledLocalCount == 0 &&
           framePtr->namespacePtr == globalPtr && iPtr->resolvers == nullptr &&
           globalPtr->varResProc == nullptr && globalPtr->compiledVarResProc == nullptr;
}

// Whether a literal word is a non-empty list of names that can each have a
// slot, as the compiler of foreach takes them.
bool LocalScalarNames(const Rux_Token *wordPtr) {
    Rux_Obj *listPtr = Rux_NewStringObj(wordPtr[1].start, wordPtr[1].length);
    Rux_IncrRefCount(listPtr);
    int count;
    Rux_Obj **names;
    bool usable = Rux_ListObjGetElements(nullptr, listPtr, &count, &names) == RUX_OK && count > 0;
    for (int j = 0; usable && j < count; j++) {
        int length;
        const char *name = Rux_GetStringFromObj(names[j], &length);
        usable = RuxIsLocalScalar(name, length) != 0;
    }
    Rux_DecrRefCount(listPtr);
    return usable;
}

// A loop command of a file whose words are all literal (but for the list
// words of a foreach), naming the built-in loop that compiled code would
// compile in line: the whole command then runs as one compiled unit, its
// test, body and next step in one bytecode run, rather than as separate runs
// for each of them at every iteration.
bool RunsAsCompiledLoop(Interp *iPtr, const Rux_Parse *parsePtr, Rux_Obj *nameObj) {
    const int numWords = parsePtr->wordCount;
    const Rux_Token *tokenPtr = parsePtr->tokens;
    if (tokenPtr->type != RUX_TOKEN_SIMPLE_WORD) {
        return false;
    }
    const Rux_Token &name = tokenPtr[1];
    const bool each = numWords >= 4 && numWords % 2 == 0 && name.length == 7 &&
                      memcmp(name.start, "foreach", 7) == 0;
    const bool named = each || (numWords == 5 ? name.length == 3 && memcmp(name.start, "for", 3) == 0
                                              : numWords == 3 && name.length == 5 &&
                                                    memcmp(name.start, "while", 5) == 0);
    if (!named || iPtr->traces != nullptr || iPtr->lookupNamespace != nullptr ||
        (iPtr->flags & NO_INLINE_COMPILE)) {
        return false;
    }
    // A foreach runs so only with slots, for its lists: the words the
    // evaluator substituted, which the unit takes as they are.  Its variable
    // lists must be ones the compiler takes.
    if (each && !SlotsUsable(iPtr)) {
        return false;
    }
    const Rux_Token *testPtr = nullptr;
    for (int i = 1; i < numWords; i++) {
        tokenPtr += tokenPtr->componentCount + 1;
        const bool listWord = each && i % 2 == 0 && i < numWords - 1;
        if (tokenPtr->type != RUX_TOKEN_SIMPLE_WORD && !listWord) {
            return false;
        }
        if (each && i % 2 == 1 && i < numWords - 1 && !LocalScalarNames(tokenPtr)) {
            return false;
        }
        if (!each && i == (numWords == 5 ? 2 : 1)) {
            testPtr = tokenPtr;
        }
    }
    if (!each && !TestGivesBoolean(reinterpret_cast<Rux_Interp *>(iPtr), testPtr)) {
        return false;
    }
    auto *cmdPtr = reinterpret_cast<Command *>(
        Rux_GetCommandFromObj(reinterpret_cast<Rux_Interp *>(iPtr), nameObj));
    return cmdPtr != nullptr && cmdPtr->compileProc != nullptr &&
           !(cmdPtr->namespacePtr->flags & NS_NO_INLINE_COMPILE) &&
           !(cmdPtr->flags & COMMAND_HAS_EXEC_TRACES);
}

// The slots of a top-level unit.  Each plain variable name the unit's code
// addresses by slot stands, for the run, for the global variable of that
// name: the slot links to the record a look-up of the name finds, and to no
// record while there is none (then the instruction is done by name, and
// the slot is linked again once the record is there).  Temporaries are
// slots of their own.  The slots sit on the global frame, where only the
// unit's own code reaches them; while a resolver could see the names, or
// slots are already there, the unit is compiled without any.
class TopLevelSlots {
  public:
    explicit TopLevelSlots(Interp *iPtr) : iPtr_(iPtr), usable_(SlotsUsable(iPtr)) {
        proc_ = Proc{};
        proc_.interp = reinterpret_cast<Rux_Interp *>(iPtr);
        proc_.refCount = 1;
    }
    ~TopLevelSlots() {
        Release();
        for (CompiledLocal *localPtr = proc_.firstLocal; localPtr != nullptr;) {
            CompiledLocal *nextPtr = localPtr->next;
            Rux_Free(reinterpret_cast<char *>(localPtr));
            localPtr = nextPtr;
        }
    }
    TopLevelSlots(const TopLevelSlots &) = delete;
    TopLevelSlots &operator=(const TopLevelSlots &) = delete;

    // Compiles the unit, with slots when they can be had, and puts them on
    // the global frame.
    ByteCode *Compile(Rux_Obj *unitPtr, const CommandFrame *framePtr) {
        Rux_Interp *interp = reinterpret_cast<Rux_Interp *>(iPtr_);
        if (usable_) {
            proc_.body = unitPtr;
            iPtr_->compiledProcedure = &proc_;
            iPtr_->flags |= TOP_LEVEL_UNIT_COMPILE;
        }
        ByteCode *codePtr = RuxCompileObj(interp, unitPtr, framePtr, 0);
        iPtr_->compiledProcedure = nullptr;
        iPtr_->flags &= ~TOP_LEVEL_UNIT_COMPILE;
        if (usable_ && proc_.compiledLocalCount > 0) {
            Install();
        }
        return codePtr;
    }

    // Gives a foreach unit's value lists their slots.
    void PresetLists(Rux_Obj *const objv[], int listCount) {
        if (slots_ == nullptr) {
            return;
        }
        for (int k = 0; k < listCount && cachePtr_->names[k] == nullptr; k++) {
            slots_[k].value.objPtr = objv[2 * k + 2];
            Rux_IncrRefCount(objv[2 * k + 2]);
        }
    }

  private:
    void Install() {
        const int count = proc_.compiledLocalCount;
        cachePtr_ = RuxMakeLocalCache(&proc_);
        slots_ = reinterpret_cast<Rux_Var *>(
            Rux_Alloc(static_cast<unsigned>(sizeof(Rux_Var) * static_cast<size_t>(count))));
        RuxTopSlotsBegin(&set_, slots_, count);
        for (int i = 0; i < count; i++) {
            if (cachePtr_->names[i] != nullptr) {
                slots_[i].flags = VF_LINK | VF_TOP_SLOT;
                slots_[i].value.linkPtr = &set_.unbound;
            } else {
                slots_[i].flags = 0;
                slots_[i].value.objPtr = nullptr;
            }
        }
        CallFrame *framePtr = iPtr_->rootFrame;
        framePtr->compiledLocals = slots_;
        framePtr->compiledLocalCount = count;
        framePtr->localCache = cachePtr_;
    }

    // The temporaries' values go; the globals stay as they are.
    void Release() {
        if (slots_ == nullptr) {
            return;
        }
        RuxTopSlotsEnd(&set_);
        CallFrame *framePtr = iPtr_->rootFrame;
        framePtr->compiledLocals = nullptr;
        framePtr->compiledLocalCount = 0;
        framePtr->localCache = nullptr;
        for (int i = 0; i < set_.count; i++) {
            if (!(slots_[i].flags & VF_TOP_SLOT) && slots_[i].value.objPtr != nullptr) {
                Rux_DecrRefCount(slots_[i].value.objPtr);
            }
        }
        RuxFreeLocalCache(reinterpret_cast<Rux_Interp *>(iPtr_), cachePtr_);
        Rux_Free(reinterpret_cast<char *>(slots_));
        slots_ = nullptr;
        cachePtr_ = nullptr;
    }

    Interp *iPtr_;
    Proc proc_;
    bool usable_ = false;
    RuxTopSlots set_{};
    LocalCache *cachePtr_ = nullptr;
    Rux_Var *slots_ = nullptr;
};

// Runs the loop command the evaluation frame points at as one compiled unit,
// with the envelope an invocation of it would have.  The unit's code logs an
// error through the loop command itself, as its invocation would when run
// from here, but counts the lines from the unit's start: the line is made
// the file's, and the evaluator is told not to log the command again.
// Apart from the evaluator, whose frame every nesting of brackets repeats:
// that frame stays clear of the unit's slots.
[[gnu::noinline]] int RunCompiledLoop(Rux_Interp *interp, const char *script,
                                      CommandFrame *framePtr, Rux_Obj *const objv[], int objc) {
    Interp *iPtr = RuxAsInterp(interp);
    if (RuxCheckMachineStack(interp) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *command = framePtr->commandText;
    const int length = framePtr->commandLength;
    Rux_Obj *unitPtr = Rux_NewStringObj(command, length);
    Rux_IncrRefCount(unitPtr);
    NRCallback *rootPtr = iPtr->execEnv->pendingCallbacks;
    iPtr->nestingLevel++;
    int code = RuxInterpReady(interp);
    TopLevelSlots slots(iPtr);
    if (code == RUX_OK) {
        ByteCode *codePtr = slots.Compile(unitPtr, framePtr);
        // Only foreach has an even count of words.
        if (objc % 2 == 0) {
            slots.PresetLists(objv, (objc - 2) / 2);
        }
        // The loop's first command is counted as the unit starts; invoked,
        // the loop would also count the commands of its start script that
        // share the unit's first instruction.
        const unsigned char *delta = codePtr->codeDeltas;
        delta += *delta == 0xFF ? 5 : 1;
        unsigned sharing = 0;
        for (int i = 1; i < codePtr->commandCount && *delta == 0; i++, delta++) {
            sharing++;
        }
        RuxCountCommands(iPtr, sharing);
        code = RuxNRRunCallbacks(interp, RuxNRExecuteByteCode(interp, codePtr), rootPtr);
    }
    RuxFinishCommand(iPtr, nullptr, &code);
    Rux_DecrRefCount(unitPtr);
    if (code == RUX_ERROR && iPtr->errorInfo != nullptr && LoggedLast(iPtr, command, length)) {
        int line = 1;
        RuxAdvanceLines(&line, script, command);
        iPtr->errorLineNumber = line;
        iPtr->flags |= ERROR_ALREADY_LOGGED;
    }
    return code;
}

} // namespace

extern "C" {

// ------------------------------------------------------- line bookkeeping

void RuxAdvanceLines(int *line, const char *start, const char *end) {
    // The compiler counts over every script it reads, nested bodies again at
    // each level: past a few bytes the search for each newline goes a word at
    // a time.
    const char *p = start;
    if (end - p < 16) {
        for (; p < end; p++) {
            *line += *p == '\n';
        }
        return;
    }
    while (p < end) {
        p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (p == nullptr) {
            return;
        }
        (*line)++;
        p++;
    }
}

void RuxAdvanceContinuations(int *line, int **positionPtr, int offset) {
    int *position = *positionPtr;
    if (position == nullptr) {
        return;
    }
    while (*position >= 0 && *position <= offset) {
        (*line)++;
        position++;
    }
    *positionPtr = position;
}

void RuxListLines(Rux_Obj *listObj, int line, int n, int *lines, Rux_Obj *const *elems) {
    int length;
    const char *listStr = Rux_GetStringFromObj(listObj, &length);
    const char *end = listStr + length;
    ContLineLoc *clLocPtr = RuxContinuationsGet(listObj);
    int *clNext = clLocPtr != nullptr ? clLocPtr->offsets : nullptr;

    const char *p = listStr;
    int i = 0;
    for (; i < n; i++) {
        const char *element;
        const char *next;
        int size;
        if (RuxFindElement(nullptr, p, static_cast<int>(end - p), &element, &next, &size,
                           nullptr) != RUX_OK) {
            break;
        }
        RuxAdvanceLines(&line, p, element);
        RuxAdvanceContinuations(&line, &clNext, static_cast<int>(element - listStr));
        if (elems != nullptr && clNext != nullptr) {
            RuxContinuationsEnterDerived(elems[i], static_cast<int>(element - listStr), clNext);
        }
        lines[i] = line;
        RuxAdvanceLines(&line, element, next);
        p = next;
        if (size == 0 && p >= end) {
            i++;
            break;
        }
    }
    // Elements past the text's end have no line.
    for (; i < n; i++) {
        lines[i] = -1;
    }
}

// --------------------------------------------- literal-argument locations

void RuxArgumentEnter(Rux_Interp *interp, Rux_Obj **objv, int objc, CommandFrame *framePtr) {
    Interp *iPtr = RuxAsInterp(interp);
    for (int i = 1; i < objc; i++) {
        if (framePtr->lines[i] < 0) {
            continue;
        }
        int isNew;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(iPtr->literalArgs, objv[i], &isNew);
        if (isNew) {
            auto *refPtr = reinterpret_cast<CommandWordRef *>(Rux_Alloc(sizeof(CommandWordRef)));
            refPtr->frame = framePtr;
            refPtr->word = i;
            refPtr->refCount = 1;
            Rux_SetHashValue(hPtr, refPtr);
        } else {
            static_cast<CommandWordRef *>(Rux_GetHashValue(hPtr))->refCount++;
        }
    }
}

void RuxArgumentRelease(Rux_Interp *interp, Rux_Obj **objv, int objc) {
    Interp *iPtr = RuxAsInterp(interp);
    // Only the words this command entered: a value that another command also
    // uses keeps the references that command holds.
    const CommandFrame *framePtr = iPtr->commandFrame;
    const int *lines =
        framePtr != nullptr && framePtr->lineCount == objc ? framePtr->lines : nullptr;
    for (int i = 1; i < objc; i++) {
        if (lines != nullptr && lines[i] < 0) {
            continue;
        }
        Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->literalArgs, objv[i]);
        if (hPtr == nullptr) {
            continue;
        }
        auto *refPtr = static_cast<CommandWordRef *>(Rux_GetHashValue(hPtr));
        if (--refPtr->refCount <= 0) {
            Rux_Free(reinterpret_cast<char *>(refPtr));
            Rux_DeleteHashEntry(hPtr);
        }
    }
}

void RuxArgumentGet(Rux_Interp *interp, Rux_Obj *objPtr, CommandFrame **framePtrPtr, int *wordPtr) {
    if (objPtr->bytes == nullptr || IsPureList(objPtr)) {
        return;
    }
    Interp *iPtr = RuxAsInterp(interp);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(iPtr->literalArgs, objPtr);
    if (hPtr != nullptr) {
        auto *refPtr = static_cast<CommandWordRef *>(Rux_GetHashValue(hPtr));
        *framePtrPtr = refPtr->frame;
        *wordPtr = refPtr->word;
        return;
    }
    hPtr = Rux_FindHashEntry(iPtr->literalArgsBC, objPtr);
    if (hPtr != nullptr) {
        auto *refPtr = static_cast<CommandWordRefBC *>(Rux_GetHashValue(hPtr));
        CommandFrame *framePtr = refPtr->frame;
        // The frame's pc has moved on since; point it back at the command.
        framePtr->pc = framePtr->code->code + refPtr->pcOffset;
        *framePtrPtr = framePtr;
        *wordPtr = refPtr->word;
    }
}

// ------------------------------------------------------ word substitution

int RuxSubstTokens(Rux_Interp *interp, Rux_Token *tokenPtr, int count, int *tokensLeftPtr, int line,
                   int *clNextOuter, const char *outerScript) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *result = nullptr;
    int code = RUX_OK;
    const int inFile = iPtr->evalFlags & EVAL_FROM_FILE;

    bool isLiteral = true;
    for (int i = 0; i < count; i++) {
        if (!(tokenPtr[i].type & (RUX_TOKEN_TEXT | RUX_TOKEN_BS))) {
            isLiteral = false;
            break;
        }
    }
    ContinuationTable continuations;
    int resultLength = 0;
    int adjust = 0;

    for (; count > 0 && code == RUX_OK; count--, tokenPtr++) {
        Rux_Obj *appendObj = nullptr;
        const char *append = nullptr;
        int appendByteLength = 0;
        char utfCharBytes[RUX_UTF_MAX + 1];

        switch (tokenPtr->type) {
        case RUX_TOKEN_TEXT:
            append = tokenPtr->start;
            appendByteLength = tokenPtr->length;
            break;

        case RUX_TOKEN_BS:
            appendByteLength =
                RuxParseBackslash(tokenPtr->start, tokenPtr->length, nullptr, utfCharBytes);
            append = utfCharBytes;
            if (appendByteLength == 1 && utfCharBytes[0] == ' ' && tokenPtr->length > 1 &&
                tokenPtr->start[1] == '\n') {
                // The newline is gone from the value; the line count must
                // still see it.
                adjust++;
                if (isLiteral) {
                    continuations.Add(resultLength);
                }
            }
            break;

        case RUX_TOKEN_COMMAND:
            iPtr->nestingLevel++;
            code = RuxInterpReady(interp);
            if (code == RUX_OK) {
                code = RuxCheckMachineStack(interp);
            }
            if (code == RUX_OK) {
                AdvanceContinuationsTo(&line, &clNextOuter, tokenPtr->start, outerScript);
                code = RuxEvalEx(interp, tokenPtr->start + 1, tokenPtr->length - 2, 0,
                                 line + adjust, clNextOuter, outerScript);
                RuxAdvanceLines(&line, tokenPtr->start + 1, tokenPtr->start + tokenPtr->length - 1);
                if (inFile) {
                    iPtr->evalFlags |= EVAL_FROM_FILE;
                }
            }
            iPtr->nestingLevel--;
            if (iPtr->flags & (EVAL_CANCELED | RUX_CANCEL_UNWIND)) {
                RuxResetCancellation(interp, 0);
            }
            appendObj = Rux_GetObjResult(interp);
            break;

        case RUX_TOKEN_VARIABLE: {
            Rux_Obj *arrayIndex = nullptr;
            if (tokenPtr->componentCount > 1) {
                code = RuxSubstTokens(interp, tokenPtr + 2, tokenPtr->componentCount - 1, nullptr,
                                      line, nullptr, nullptr);
                arrayIndex = Rux_GetObjResult(interp);
                Rux_IncrRefCount(arrayIndex);
            }
            if (code == RUX_OK) {
                Rux_Obj *varNamePtr = Rux_NewStringObj(tokenPtr[1].start, tokenPtr[1].length);
                Rux_IncrRefCount(varNamePtr);
                appendObj = Rux_ObjGetVar2(interp, varNamePtr, arrayIndex, RUX_LEAVE_ERR_MSG);
                Rux_DecrRefCount(varNamePtr);
                if (appendObj == nullptr) {
                    code = RUX_ERROR;
                }
            }
            switch (code) {
            case RUX_OK:
            case RUX_ERROR:
            case RUX_BREAK:
            case RUX_CONTINUE:
                break;
            default:
                // The index's own exceptional outcome is what gets substituted.
                appendObj = Rux_GetObjResult(interp);
            }
            if (arrayIndex != nullptr) {
                Rux_DecrRefCount(arrayIndex);
            }
            count -= tokenPtr->componentCount;
            tokenPtr += tokenPtr->componentCount;
            break;
        }

        default:
            Rux_Panic("unexpected token type in RuxSubstTokens: %d", tokenPtr->type);
        }

        if (code == RUX_ERROR || code == RUX_BREAK || code == RUX_CONTINUE) {
            continue;
        }
        AppendPiece(&result, appendObj, append, appendByteLength);
        resultLength += appendByteLength;
    }

    if (code != RUX_ERROR) {
        if (result != nullptr) {
            continuations.AttachTo(result);
            Rux_SetObjResult(interp, result);
        } else {
            Rux_ResetResult(interp);
        }
    }
    if (tokensLeftPtr != nullptr) {
        *tokensLeftPtr = count;
    }
    if (result != nullptr) {
        Rux_DecrRefCount(result);
    }
    return code;
}

int Rux_EvalTokensStandard(Rux_Interp *interp, Rux_Token *tokenPtr, int count) {
    return RuxSubstTokens(interp, tokenPtr, count, nullptr, 1, nullptr, nullptr);
}

Rux_Obj *Rux_EvalTokens(Rux_Interp *interp, Rux_Token *tokenPtr, int count) {
    if (Rux_EvalTokensStandard(interp, tokenPtr, count) != RUX_OK) {
        return nullptr;
    }
    Rux_Obj *resPtr = Rux_GetObjResult(interp);
    Rux_IncrRefCount(resPtr);
    Rux_ResetResult(interp);
    return resPtr;
}

const char *Rux_ParseVar(Rux_Interp *interp, const char *start, const char **termPtr) {
    auto *parsePtr = static_cast<Rux_Parse *>(RuxStackAlloc(interp, sizeof(Rux_Parse)));
    if (Rux_ParseVarName(interp, start, -1, parsePtr, 0) != RUX_OK) {
        RuxStackFree(interp, parsePtr);
        return nullptr;
    }
    if (termPtr != nullptr) {
        *termPtr = start + parsePtr->tokens->length;
    }
    if (parsePtr->tokens->type != RUX_TOKEN_VARIABLE) {
        Rux_FreeParse(parsePtr);
        RuxStackFree(interp, parsePtr);
        return "$";
    }
    int code = RuxSubstTokens(interp, parsePtr->tokens, parsePtr->tokenCount, nullptr, 1, nullptr,
                              nullptr);
    Rux_FreeParse(parsePtr);
    RuxStackFree(interp, parsePtr);
    if (code != RUX_OK) {
        return nullptr;
    }
    Rux_Obj *objPtr = Rux_GetObjResult(interp);
    Rux_IncrRefCount(objPtr);
    Rux_ResetResult(interp);
    // The caller gets only the string: when nothing else holds the value,
    // the reference taken here keeps that string valid for good.
    if (objPtr->refCount > 1) {
        Rux_DecrRefCount(objPtr);
    }
    return Rux_GetString(objPtr);
}

// -------------------------------------------------------- the string evaluator

int RuxEvalEx(Rux_Interp *interp, const char *script, int numBytes, int flags, int line,
              int *clNextOuter, const char *outerScript) {
    Interp *iPtr = RuxAsInterp(interp);
    RuxEvalPreserve preserve(interp);
    const int allowExceptions = iPtr->evalFlags & EVAL_ALLOW_EXCEPTIONS;
    auto *scratch = static_cast<EvalScratch *>(RuxStackAlloc(interp, sizeof(EvalScratch)));
    Rux_Parse *parsePtr = &scratch->parse;
    CommandFrame *eeFramePtr = &scratch->frame;

    int *clNext = nullptr;
    if (iPtr->scriptContinuations != nullptr) {
        clNext = clNextOuter != nullptr ? clNextOuter : iPtr->scriptContinuations->offsets;
    }
    if (numBytes < 0) {
        numBytes = script != nullptr ? static_cast<int>(strlen(script)) : 0;
    }
    Rux_ResetResult(interp);
    CallFrame *savedVarFramePtr = iPtr->variableFrame;
    if (flags & RUX_EVAL_GLOBAL) {
        iPtr->variableFrame = iPtr->rootFrame;
    }

    RuxStartCommandFrame(iPtr, eeFramePtr, LOCATION_EVAL);
    eeFramePtr->commandText = nullptr;
    if (iPtr->evalFlags & EVAL_IN_CONTEXT) {
        eeFramePtr->kind = LOCATION_SOURCE;
        eeFramePtr->path = iPtr->invokingFrame->path;
        if (eeFramePtr->path != nullptr) {
            Rux_IncrRefCount(eeFramePtr->path);
        }
    } else if (iPtr->evalFlags & EVAL_FROM_FILE) {
        eeFramePtr->kind = LOCATION_SOURCE;
        if (iPtr->scriptFile != nullptr) {
            eeFramePtr->path = Rux_FSGetNormalizedPath(interp, iPtr->scriptFile);
            if (eeFramePtr->path == nullptr) {
                iPtr->evalFlags = 0;
                iPtr->variableFrame = savedVarFramePtr;
                RuxStackFree(interp, scratch);
                return RUX_ERROR;
            }
        } else {
            eeFramePtr->path = Rux_NewObj();
        }
        Rux_IncrRefCount(eeFramePtr->path);
    }
    iPtr->evalFlags = 0;
    iPtr->commandFrame = eeFramePtr;

    int code = RUX_OK;
    bool gotParse = false;
    const char *p = script;
    int bytesLeft = numBytes;
    parsePtr->commandStart = nullptr;
    {
        CommandWords words(scratch);
        do {
            if (Rux_ParseCommand(interp, p, bytesLeft, 0, parsePtr) != RUX_OK) {
                code = RUX_ERROR;
                goto error;
            }
            gotParse = true;
            RuxAdvanceLines(&line, p, parsePtr->commandStart);
            AdvanceContinuationsTo(&line, &clNext, parsePtr->commandStart, outerScript);

            if (parsePtr->wordCount > 0) {
                const int numWords = parsePtr->wordCount;
                int wordLine = line;
                int *wordCLNext = clNext;
                const char *wordStart = parsePtr->commandStart;
                bool expandRequested = false;
                int objectsNeeded = 0;
                words.Prepare(numWords);

                // Nested evaluations in the words see the enclosing location.
                iPtr->commandFrame = eeFramePtr->next;
                const Rux_Token *tokenPtr = parsePtr->tokens;
                for (int wordIdx = 0; wordIdx < numWords;
                     wordIdx++, tokenPtr += tokenPtr->componentCount + 1) {
                    RuxAdvanceLines(&wordLine, wordStart, tokenPtr->start);
                    AdvanceContinuationsTo(&wordLine, &wordCLNext, tokenPtr->start, outerScript);
                    wordStart = tokenPtr->start;
                    words.lines[wordIdx] = WordKnownAtCompileTime(tokenPtr) ? wordLine : -1;
                    if (eeFramePtr->kind == LOCATION_SOURCE) {
                        iPtr->evalFlags |= EVAL_FROM_FILE;
                    }
                    code = RuxSubstTokens(interp, const_cast<Rux_Token *>(tokenPtr) + 1,
                                          tokenPtr->componentCount, nullptr, wordLine, wordCLNext,
                                          outerScript);
                    iPtr->evalFlags = 0;
                    if (code != RUX_OK) {
                        break;
                    }
                    Rux_Obj *wordPtr = Rux_GetObjResult(interp);
                    Rux_IncrRefCount(wordPtr);
                    words.objv[wordIdx] = wordPtr;
                    words.count = wordIdx + 1;
                    if (tokenPtr->type == RUX_TOKEN_EXPAND_WORD) {
                        int numElements;
                        code = Rux_ListObjLength(interp, wordPtr, &numElements);
                        if (code == RUX_ERROR) {
                            char message[64];
                            snprintf(message, sizeof(message), "\n    (expanding word %d)",
                                     wordIdx);
                            Rux_AddObjErrorInfo(interp, message, -1);
                            break;
                        }
                        expandRequested = true;
                        words.expand[wordIdx] = 1;
                        objectsNeeded += numElements;
                    } else {
                        words.expand[wordIdx] = 0;
                        objectsNeeded++;
                    }
                    if (wordCLNext != nullptr) {
                        RuxContinuationsEnterDerived(
                            wordPtr, static_cast<int>(wordStart - outerScript), wordCLNext);
                    }
                }
                iPtr->commandFrame = eeFramePtr;
                if (code != RUX_OK) {
                    goto error;
                }
                if (expandRequested) {
                    words.Expand(numWords, objectsNeeded);
                }

                eeFramePtr->commandText = parsePtr->commandStart;
                eeFramePtr->commandLength = RuxCommandTextLength(parsePtr);
                eeFramePtr->lines = words.lines;
                eeFramePtr->lineCount = words.count;

                if (!expandRequested && clNext == nullptr && eeFramePtr->kind == LOCATION_SOURCE &&
                    RunsAsCompiledLoop(iPtr, parsePtr, words.objv[0])) {
                    code = RunCompiledLoop(interp, script, eeFramePtr, words.objv, words.count);
                } else {
                    RuxArgumentEnter(interp, words.objv, words.count, eeFramePtr);
                    code = RuxEvalObjvNoPreserve(interp, words.count, words.objv, RUX_EVAL_NOERR);
                    RuxArgumentRelease(interp, words.objv, words.count);
                }
                eeFramePtr->lines = nullptr;
                eeFramePtr->lineCount = 0;
                if (code != RUX_OK) {
                    goto error;
                }
                words.Release();
            }

            const char *next = parsePtr->commandStart + parsePtr->commandLength;
            bytesLeft -= static_cast<int>(next - p);
            RuxAdvanceLines(&line, parsePtr->commandStart, next);
            p = next;
            Rux_FreeParse(parsePtr);
            gotParse = false;
        } while (bytesLeft > 0);
        iPtr->variableFrame = savedVarFramePtr;
        goto done;

    error:
        if (iPtr->nestingLevel == 0) {
            if (code == RUX_RETURN) {
                code = RuxUpdateReturnInfo(interp);
            }
            if (code != RUX_OK && code != RUX_ERROR && !allowExceptions) {
                ProcessUnexpectedResult(interp, code);
                code = RUX_ERROR;
            }
        }
        if (code == RUX_ERROR && !(iPtr->flags & ERROR_ALREADY_LOGGED) &&
            parsePtr->commandStart != nullptr) {
            Rux_LogCommandInfo(interp, script, parsePtr->commandStart, RuxCommandTextLength(parsePtr));
        }
        iPtr->flags &= ~ERROR_ALREADY_LOGGED;
        words.Release();
        if (gotParse) {
            Rux_FreeParse(parsePtr);
        }
        iPtr->variableFrame = savedVarFramePtr;
    done:;
    }

    iPtr->commandFrame = eeFramePtr->next;
    if (eeFramePtr->kind == LOCATION_SOURCE && eeFramePtr->path != nullptr) {
        Rux_DecrRefCount(eeFramePtr->path);
    }
    RuxStackFree(interp, scratch);
    return code;
}

int Rux_EvalEx(Rux_Interp *interp, const char *script, int numBytes, int flags) {
    return RuxEvalEx(interp, script, numBytes, flags, 1, nullptr, script);
}

int Rux_Eval(Rux_Interp *interp, const char *script) {
    RuxEvalPreserve preserve(interp);
    int code = Rux_EvalEx(interp, script, -1, 0);
    (void)Rux_GetStringResult(interp);
    return code;
}

int Rux_VarEvalVA(Rux_Interp *interp, va_list argList) {
    Rux_DString buf;
    Rux_DStringInit(&buf);
    for (const char *string = va_arg(argList, const char *); string != nullptr;
         string = va_arg(argList, const char *)) {
        Rux_DStringAppend(&buf, string, -1);
    }
    int code = Rux_Eval(interp, Rux_DStringValue(&buf));
    Rux_DStringFree(&buf);
    return code;
}

int Rux_VarEval(Rux_Interp *interp, ...) {
    va_list argList;
    va_start(argList, interp);
    int code = Rux_VarEvalVA(interp, argList);
    va_end(argList);
    return code;
}

int Rux_GlobalEval(Rux_Interp *interp, const char *script) {
    Interp *iPtr = RuxAsInterp(interp);
    RuxEvalPreserve preserve(interp);
    CallFrame *savedVarFramePtr = iPtr->variableFrame;
    iPtr->variableFrame = iPtr->rootFrame;
    int code = Rux_Eval(interp, script);
    iPtr->variableFrame = savedVarFramePtr;
    return code;
}

void Rux_AllowExceptions(Rux_Interp *interp) {
    RuxAsInterp(interp)->evalFlags |= EVAL_ALLOW_EXCEPTIONS;
}

// -------------------------------------------------------- the value evaluator

int RuxNREvalObjEx(Rux_Interp *interp, Rux_Obj *objPtr, int flags, const CommandFrame *invoker,
                   int word) {
    Interp *iPtr = RuxAsInterp(interp);

    if (IsPureList(objPtr)) {
        // Run from a private copy: the command may change the list's
        // elements while its words are in use.
        Rux_IncrRefCount(objPtr);
        Rux_Obj *listPtr = RuxListObjCopy(nullptr, objPtr);
        Rux_IncrRefCount(listPtr);
        Rux_DecrRefCount(objPtr);

        CommandFrame *eoFramePtr = nullptr;
        if (word != RUX_NO_LOCATION_WORD) {
            eoFramePtr = static_cast<CommandFrame *>(RuxStackAlloc(interp, sizeof(CommandFrame)));
            RuxStartCommandFrame(iPtr, eoFramePtr, LOCATION_EVAL_LIST);
            eoFramePtr->listValue = listPtr;
            iPtr->commandFrame = eoFramePtr;
        }
        RuxPushDeferredCallback(iPtr, REOEx_ListCallback, listPtr, eoFramePtr, nullptr);

        int objc;
        Rux_Obj **objv;
        Rux_ListObjGetElements(nullptr, listPtr, &objc, &objv);
        return RuxNREvalObjv(interp, objc, objv, flags, nullptr);
    }

    if (!(flags & RUX_EVAL_DIRECT)) {
        const int allowExceptions = iPtr->evalFlags & EVAL_ALLOW_EXCEPTIONS;
        if (RuxInterpReady(interp) != RUX_OK) {
            // The evaluation owns a script nobody holds, run or not.
            Rux_IncrRefCount(objPtr);
            Rux_DecrRefCount(objPtr);
            return RUX_ERROR;
        }
        CallFrame *savedVarFramePtr = nullptr;
        if (flags & RUX_EVAL_GLOBAL) {
            savedVarFramePtr = iPtr->variableFrame;
            iPtr->variableFrame = iPtr->rootFrame;
        }
        Rux_IncrRefCount(objPtr);
        ByteCode *codePtr = RuxCompileObj(interp, objPtr, invoker, word);
        Rux_NRAddCallback(interp, REOEx_ByteCodeCallback, savedVarFramePtr, objPtr,
                          RuxIntToPtr(allowExceptions), nullptr);
        return RuxNRExecuteByteCode(interp, codePtr);
    }

    ContLineLoc *savedContinuations = iPtr->scriptContinuations;
    ContLineLoc *continuations = RuxContinuationsGet(objPtr);
    iPtr->scriptContinuations = continuations;
    if (continuations != nullptr) {
        Rux_Preserve(continuations);
    }
    Rux_IncrRefCount(objPtr);
    int numSrcBytes;
    const char *script = Rux_GetStringFromObj(objPtr, &numSrcBytes);
    int result;
    if (invoker == nullptr) {
        result = Rux_EvalEx(interp, script, numSrcBytes, flags);
    } else {
        auto *ctxPtr = static_cast<CommandFrame *>(RuxStackAlloc(interp, sizeof(CommandFrame)));
        *ctxPtr = *invoker;
        // A bytecode location knows its word lines only once completed; the
        // completion may take a reference on the file's path.
        const bool fromBytecode = ctxPtr->kind == LOCATION_BYTECODE;
        if (fromBytecode) {
            RuxGetSrcInfoForPc(ctxPtr);
        }
        if (word >= 0 && word < ctxPtr->lineCount && ctxPtr->lines[word] >= 0 &&
            ctxPtr->kind == LOCATION_SOURCE) {
            iPtr->invokingFrame = ctxPtr;
            iPtr->evalFlags |= EVAL_IN_CONTEXT;
            result =
                RuxEvalEx(interp, script, numSrcBytes, flags, ctxPtr->lines[word], nullptr, script);
        } else {
            result = Rux_EvalEx(interp, script, numSrcBytes, flags);
        }
        if (fromBytecode && ctxPtr->kind == LOCATION_SOURCE && ctxPtr->path != nullptr) {
            Rux_DecrRefCount(ctxPtr->path);
        }
        RuxStackFree(interp, ctxPtr);
    }
    iPtr->scriptContinuations = savedContinuations;
    if (continuations != nullptr) {
        Rux_Release(continuations);
    }
    Rux_DecrRefCount(objPtr);
    return result;
}

int RuxEvalObjEx(Rux_Interp *interp, Rux_Obj *objPtr, int flags, const CommandFrame *invoker,
                 int word) {
    if (RuxCheckMachineStack(interp) != RUX_OK) {
        // A value handed over with no reference is used up, run or not.
        Rux_IncrRefCount(objPtr);
        Rux_DecrRefCount(objPtr);
        return RUX_ERROR;
    }
    RuxEvalPreserve preserve(interp);
    NRCallback *rootPtr = RuxAsInterp(interp)->execEnv->pendingCallbacks;
    int result = RuxNREvalObjEx(interp, objPtr, flags, invoker, word);
    return RuxNRRunCallbacks(interp, result, rootPtr);
}

int Rux_EvalObjEx(Rux_Interp *interp, Rux_Obj *objPtr, int flags) {
    return RuxEvalObjEx(interp, objPtr, flags, nullptr, 0);
}

int Rux_EvalObj(Rux_Interp *interp, Rux_Obj *objPtr) { return Rux_EvalObjEx(interp, objPtr, 0); }

int Rux_GlobalEvalObj(Rux_Interp *interp, Rux_Obj *objPtr) {
    return Rux_EvalObjEx(interp, objPtr, RUX_EVAL_GLOBAL);
}

} // extern "C"

// ------------------------------------------------ expression convenience calls

namespace {

// A failing call also leaves its message where callers of the string
// interface read it.
template <typename T, typename ObjForm>
int ExprOfString(Rux_Interp *interp, const char *expr, T *ptr, ObjForm objForm) {
    if (*expr == '\0') {
        *ptr = T();
        return RUX_OK;
    }
    Rux_Obj *exprPtr = Rux_NewStringObj(expr, -1);
    Rux_IncrRefCount(exprPtr);
    int result = objForm(interp, exprPtr, ptr);
    Rux_DecrRefCount(exprPtr);
    if (result != RUX_OK) {
        (void)Rux_GetStringResult(interp);
    }
    return result;
}

// Evaluates objPtr as an expression and hands its value, read as a number,
// to read; read may swap the value it is given for another that it holds.
template <typename Read> int ExprNumberObj(Rux_Interp *interp, Rux_Obj *objPtr, Read read) {
    Rux_Obj *resultPtr;
    if (Rux_ExprObj(interp, objPtr, &resultPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_ClientData numberPtr;
    int kind;
    int result = RuxGetNumberFromObj(interp, resultPtr, &numberPtr, &kind);
    if (result == RUX_OK) {
        result = read(resultPtr, numberPtr, kind);
    }
    if (resultPtr != nullptr) {
        Rux_DecrRefCount(resultPtr);
    }
    return result;
}

} // namespace

extern "C" {

int Rux_ExprLongObj(Rux_Interp *interp, Rux_Obj *objPtr, long *ptr) {
    return ExprNumberObj(interp, objPtr, [&](Rux_Obj *&resultPtr, Rux_ClientData numberPtr,
                                             int kind) {
        switch (kind) {
        case RUX_NUMBER_NAN: {
            double d;
            Rux_GetDoubleFromObj(interp, resultPtr, &d);
            return RUX_ERROR;
        }
        case RUX_NUMBER_DOUBLE: {
            // A double is read as the integer it truncates to.
            mp_int big;
            double d = *static_cast<const double *>(numberPtr);
            Rux_DecrRefCount(resultPtr);
            resultPtr = nullptr;
            if (Rux_InitBignumFromDouble(interp, d, &big) != RUX_OK) {
                return RUX_ERROR;
            }
            resultPtr = Rux_NewBignumObj(&big);
            Rux_IncrRefCount(resultPtr);
            return Rux_GetLongFromObj(interp, resultPtr, ptr);
        }
        default:
            return Rux_GetLongFromObj(interp, resultPtr, ptr);
        }
    });
}

int Rux_ExprDoubleObj(Rux_Interp *interp, Rux_Obj *objPtr, double *ptr) {
    return ExprNumberObj(interp, objPtr, [&](Rux_Obj *&resultPtr, Rux_ClientData numberPtr,
                                             int kind) {
        if (kind == RUX_NUMBER_DOUBLE) {
            *ptr = *static_cast<const double *>(numberPtr);
            return RUX_OK;
        }
        return Rux_GetDoubleFromObj(interp, resultPtr, ptr);
    });
}

int Rux_ExprBooleanObj(Rux_Interp *interp, Rux_Obj *objPtr, int *ptr) {
    Rux_Obj *resultPtr;
    if (Rux_ExprObj(interp, objPtr, &resultPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    int result = Rux_GetBooleanFromObj(interp, resultPtr, ptr);
    Rux_DecrRefCount(resultPtr);
    return result;
}

int Rux_ExprLong(Rux_Interp *interp, const char *expr, long *ptr) {
    return ExprOfString(interp, expr, ptr, Rux_ExprLongObj);
}

int Rux_ExprDouble(Rux_Interp *interp, const char *expr, double *ptr) {
    return ExprOfString(interp, expr, ptr, Rux_ExprDoubleObj);
}

int Rux_ExprBoolean(Rux_Interp *interp, const char *expr, int *ptr) {
    return ExprOfString(interp, expr, ptr, Rux_ExprBooleanObj);
}

int Rux_ExprString(Rux_Interp *interp, const char *expr) {
    int code = RUX_OK;
    if (*expr == '\0') {
        Rux_SetObjResult(interp, Rux_NewIntObj(0));
    } else {
        Rux_Obj *exprPtr = Rux_NewStringObj(expr, -1);
        Rux_IncrRefCount(exprPtr);
        Rux_Obj *resultPtr;
        code = Rux_ExprObj(interp, exprPtr, &resultPtr);
        Rux_DecrRefCount(exprPtr);
        if (code == RUX_OK) {
            Rux_SetObjResult(interp, resultPtr);
            Rux_DecrRefCount(resultPtr);
        }
    }
    (void)Rux_GetStringResult(interp);
    return code;
}

} // extern "C"
