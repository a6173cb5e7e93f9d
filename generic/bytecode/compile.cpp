// compile.cpp - compile environments, the bytecode records they are packed
// into, the command-location map and the registry of aux-data types.
//
// A compilation works in a CompileEnv whose arrays start in built-in space;
// packing copies all of it into one ByteCode block, which from then on owns
// the literal references, the aux items and the line record.  The command
// map is kept as plain offsets while compiling and stored as four byte
// streams, one byte per item in the common case.
#include "ruxCompile.h"

#include <initializer_list>

namespace {

inline void FreeBlock(void *ptr) {
    if (ptr != nullptr) {
        Rux_Free(static_cast<char *>(ptr));
    }
}

// Rounds up to the next multiple of eight and leaves exact multiples alone: 13 gives 20 with its
// low three bits cleared, 16, while 16 stays 16 and 0 stays 0.
constexpr size_t RoundUp8(size_t bytes) { return (bytes + 7) & ~static_cast<size_t>(7); }

// ------------------------------------------------------------ line record

CommandLineInfo *NewCommandLineInfo() {
    // The literal-argument table is embedded in the record, so the record must go through
    // RuxFreeCommandLineInfo, which empties that table before the block is freed.
    auto *infoPtr = reinterpret_cast<CommandLineInfo *>(Rux_Alloc(sizeof(CommandLineInfo)));
    infoPtr->kind = LOCATION_BYTECODE;
    infoPtr->startLine = 1;
    infoPtr->path = nullptr;
    infoPtr->commands = nullptr;
    infoPtr->commandCapacity = 0;
    infoPtr->commandsUsed = 0;
    Rux_InitHashTable(&infoPtr->literalArgs, RUX_ONE_WORD_KEYS);
    return infoPtr;
}

// Where a unit compiled from word `word` of the command at `invoker` starts,
// and what kind of location its commands report.
void SetLineInformation(Interp *iPtr, CompileEnv *envPtr, const CommandFrame *invoker, int word) {
    CommandLineInfo *infoPtr = envPtr->lineInfo;
    // This reads the environment's procedure, so RuxInitCompileEnv has to settle that field before
    // it calls here.
    int plainKind = envPtr->procedure != nullptr ? LOCATION_PROC : LOCATION_BYTECODE;
    int line = 1;

    if (invoker == nullptr || invoker->kind == LOCATION_EVAL_LIST) {
        if (iPtr->evalFlags & EVAL_FROM_FILE) {
            // The flag is consumed by the first compilation that sees it. Left set, a later script
            // compiled without an invoker would also claim to come from the file.
            iPtr->evalFlags &= ~EVAL_FROM_FILE;
            infoPtr->kind = LOCATION_SOURCE;
            Rux_Obj *pathPtr = nullptr;
            if (iPtr->scriptFile != nullptr) {
                pathPtr = Rux_FSGetNormalizedPath(reinterpret_cast<Rux_Interp *>(iPtr),
                                                  iPtr->scriptFile);
            }
            if (pathPtr == nullptr) {
                // With no script file, or one that cannot be normalized, an empty value stands in,
                // so a record made on this branch has a path to release.
                pathPtr = Rux_NewObj();
            }
            Rux_IncrRefCount(pathPtr);
            infoPtr->path = pathPtr;
        } else {
            infoPtr->kind = plainKind;
        }
    } else {
        // Completing a bytecode location may take a reference on its path;
        // the copy keeps the invoker itself untouched.
        CommandFrame context = *invoker;
        // Remembers whether RuxGetSrcInfoForPc turned the copy into a source location. In that
        // case the copy holds its own path reference, which must be either handed to the record or
        // dropped below.
        bool completed = false;
        if (context.kind == LOCATION_BYTECODE) {
            RuxGetSrcInfoForPc(&context);
            completed = context.kind == LOCATION_SOURCE;
        }
        if (word < 0 || word >= context.lineCount || context.lines == nullptr ||
            context.lines[word] < 0) {
            infoPtr->kind = plainKind;
            if (completed && context.path != nullptr) {
                Rux_DecrRefCount(context.path);
            }
        } else {
            line = context.lines[word];
            infoPtr->kind = context.kind;
            if (context.kind == LOCATION_SOURCE) {
                infoPtr->path = context.path;
                // A completed copy already brought a reference, which simply moves to the record.
                // A path read straight from the invoker is still the invoker's, so the record
                // takes its own.
                if (!completed && infoPtr->path != nullptr) {
                    Rux_IncrRefCount(infoPtr->path);
                }
            }
        }
    }
    envPtr->line = line;
    infoPtr->startLine = line;
}

// ----------------------------------------------------- command-location map

// An item is one byte when it fits, else the marker and four bytes.
inline bool FitsUnsigned(int value) { return value >= 0 && value <= 127; }

// -1 would read back as the long-form marker.
inline bool FitsSourceDelta(int value) { return value >= -127 && value <= 127 && value != -1; }

// Computes the exact byte count that EncodeCmdLocMap will write, and the ByteCode block is
// allocated from it. Both must apply the same fit test to each item, or the encoder runs past the
// end of the block. A command at code offset 200 after one at offset 0 costs five bytes for its
// delta, and one at offset 100 costs a single byte.
int GetCmdLocEncodingSize(const CompileEnv *envPtr) {
    int size = 0;
    int prevCode = 0, prevSource = 0;
    for (int i = 0; i < envPtr->commandCount; i++) {
        const CommandLocation &loc = envPtr->commandMap[i];
        int codeDelta = loc.codeOffset - prevCode;
        if (codeDelta < 0) {
            Rux_Panic("GetCmdLocEncodingSize: bad code offset");
        }
        size += FitsUnsigned(codeDelta) ? 1 : 5;
        prevCode = loc.codeOffset;

        // RuxEnterCmdStartData leaves both lengths at -1, so a command whose extent was never
        // entered stops here instead of being packed.
        if (loc.codeLength < 0) {
            Rux_Panic("GetCmdLocEncodingSize: bad code length");
        }
        size += FitsUnsigned(loc.codeLength) ? 1 : 5;

        // Source offsets may go backwards from one command to the next, so this delta is signed
        // and has no check for being negative.
        size += FitsSourceDelta(loc.sourceOffset - prevSource) ? 1 : 5;
        prevSource = loc.sourceOffset;

        if (loc.sourceLength < 0) {
            Rux_Panic("GetCmdLocEncodingSize: bad source length");
        }
        size += FitsUnsigned(loc.sourceLength) ? 1 : 5;
    }
    return size;
}

// Writes one item and returns the position after it. The caller supplies the fit test because the
// same value can need either form: -3 is a single byte 0xFD as a source delta, but a code length
// of 200 becomes the marker and four bytes.
unsigned char *PutItem(unsigned char *p, int value, bool fits) {
    if (fits) {
        *p++ = static_cast<unsigned char>(value);
    } else {
        *p++ = RUX_CMD_LOC_LONG_FORM;
        RuxStoreInt4AtPtr(value, p);
        p += 4;
    }
    return p;
}

// Writes the four streams one after the other at p; returns the end.
unsigned char *EncodeCmdLocMap(const CompileEnv *envPtr, ByteCode *codePtr, unsigned char *p) {
    const CommandLocation *map = envPtr->commandMap;
    int count = envPtr->commandCount;

    // Streams carry no length or end mark. A reader needs the start saved here and commandCount,
    // and must step item by item because widths vary. For two commands at code offsets 0 and 12
    // with code lengths 10 and 300, the first stream takes two bytes and the second takes six.
    codePtr->codeDeltas = p;
    int prev = 0;
    for (int i = 0; i < count; i++) {
        int delta = map[i].codeOffset - prev;
        if (delta < 0) {
            Rux_Panic("EncodeCmdLocMap: bad code offset");
        }
        p = PutItem(p, delta, FitsUnsigned(delta));
        prev = map[i].codeOffset;
    }

    codePtr->codeLengths = p;
    for (int i = 0; i < count; i++) {
        int length = map[i].codeLength;
        if (length < 0) {
            Rux_Panic("EncodeCmdLocMap: bad code length");
        }
        p = PutItem(p, length, FitsUnsigned(length));
    }

    codePtr->sourceDeltas = p;
    // Source deltas run from their own base of 0. Without this reset the first one would be
    // measured from the last code offset.
    prev = 0;
    for (int i = 0; i < count; i++) {
        int delta = map[i].sourceOffset - prev;
        p = PutItem(p, delta, FitsSourceDelta(delta));
        prev = map[i].sourceOffset;
    }

    codePtr->sourceLengths = p;
    for (int i = 0; i < count; i++) {
        int length = map[i].sourceLength;
        if (length < 0) {
            Rux_Panic("EncodeCmdLocMap: bad source length");
        }
        p = PutItem(p, length, FitsUnsigned(length));
    }
    return p;
}

// --------------------------------------------------- aux-data type registry

Rux_Mutex auxTypeMutex;
// The table and its flag are touched only with auxTypeMutex held. It stores pointers to the type
// records, not copies, so a registered type must live as long as its entry.
Rux_HashTable auxTypeTable;
int auxTypeTableInitialized;

// The caller holds the mutex. A type whose name is already present replaces the earlier one, so
// the latest registration wins.
void RegisterLocked(const AuxDataType *typePtr) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&auxTypeTable, typePtr->name);
    if (hPtr != nullptr) {
        Rux_DeleteHashEntry(hPtr);
    }
    int isNew;
    hPtr = Rux_CreateHashEntry(&auxTypeTable, typePtr->name, &isNew);
    Rux_SetHashValue(hPtr, const_cast<AuxDataType *>(typePtr));
}

// Fills the table on first use; the caller holds the mutex. The built-in types go in through
// RegisterLocked because RuxRegisterAuxDataType would take the mutex again and come back here.
void InitTableLocked() {
    if (auxTypeTableInitialized) {
        return;
    }
    Rux_InitHashTable(&auxTypeTable, RUX_STRING_KEYS);
    auxTypeTableInitialized = 1;
    for (const AuxDataType *typePtr :
         {&ruxForeachInfoType, &ruxJumptableInfoType, &ruxDictUpdateInfoType}) {
        RegisterLocked(typePtr);
    }
}

} // namespace

extern "C" {

// -------------------------------------------------------- compile environment

void RuxInitCompileEnv(Rux_Interp *interp, CompileEnv *envPtr, const char *source, int numBytes,
                       const CommandFrame *invoker, int word) {
    Interp *iPtr = RuxAsInterp(interp);
    envPtr->interp = interp;
    envPtr->source = source;
    envPtr->sourceLength = numBytes;
    // The procedure is passed in through the interpreter and cleared below, so a compilation
    // started while this one runs does not take itself for the same procedure's body.
    envPtr->procedure = iPtr->compiledProcedure;
    envPtr->unitProc = nullptr;
    // For a top-level unit the procedure is kept only in unitProc. With the procedure field null,
    // its commands are not reported as LOCATION_PROC and the packed ByteCode names no procedure.
    if (iPtr->flags & TOP_LEVEL_UNIT_COMPILE) {
        envPtr->unitProc = envPtr->procedure;
        envPtr->procedure = nullptr;
        iPtr->flags &= ~TOP_LEVEL_UNIT_COMPILE;
    }
    iPtr->compiledProcedure = nullptr;
    envPtr->commandCount = 0;
    envPtr->firstInline = 0;
    envPtr->exceptDepth = 0;
    envPtr->maxExceptDepth = 0;
    envPtr->maxStackDepth = 0;
    envPtr->stackDepth = 0;
    envPtr->expandDepth = 0;
    RuxInitLiteralTable(&envPtr->localLitTable);

    // The array pointers lead into the environment itself until an array outgrows its built-in
    // space, so an environment must stay at the address where it was initialized. Each OnHeap flag
    // tells RuxFreeCompileEnv whether its array has moved to a block that needs freeing.
    envPtr->codeStart = envPtr->staticCode;
    envPtr->codeNext = envPtr->codeStart;
    envPtr->codeEnd = envPtr->codeStart + COMPILEENV_INIT_CODE_BYTES;
    envPtr->codeOnHeap = 0;

    envPtr->literalArray = envPtr->staticLiterals;
    envPtr->literalCount = 0;
    envPtr->literalCapacity = COMPILEENV_INIT_NUM_OBJECTS;
    envPtr->literalsOnHeap = 0;

    envPtr->exceptRanges = envPtr->staticRanges;
    envPtr->rangeCount = 0;
    envPtr->rangeCapacity = COMPILEENV_INIT_EXCEPT_RANGES;
    envPtr->rangesOnHeap = 0;

    // Entries read -1 until entered, so a missing start is seen.
    envPtr->commandMap = envPtr->staticCommandMap;
    envPtr->commandMapCapacity = COMPILEENV_INIT_CMD_MAP_SIZE;
    envPtr->commandMapOnHeap = 0;
    memset(envPtr->staticCommandMap, 0xFF, sizeof envPtr->staticCommandMap);

    envPtr->auxData = envPtr->staticAuxData;
    envPtr->auxCount = 0;
    envPtr->auxCapacity = COMPILEENV_INIT_AUX_DATA_SIZE;
    envPtr->auxOnHeap = 0;

    // Regions have no built-in space, so a non-null pointer alone means there is a block to free.
    envPtr->regions = nullptr;
    envPtr->regionCount = 0;
    envPtr->regionCapacity = 0;

    envPtr->atCmdStart = 1;
    envPtr->continuations = nullptr;
    envPtr->nextContinuation = nullptr;

    // This comes last because SetLineInformation fills in the record created here and depends on
    // the procedure chosen above.
    envPtr->lineInfo = NewCommandLineInfo();
    SetLineInformation(iPtr, envPtr, invoker, word);
}

// Literal values and aux data are not released here: a packed environment
// has handed them on, and an unpacked one is the caller's to clean up.
void RuxFreeCompileEnv(CompileEnv *envPtr) {
    LiteralTable *tablePtr = &envPtr->localLitTable;
    if (tablePtr->buckets != tablePtr->staticBuckets) {
        Rux_Free(reinterpret_cast<char *>(tablePtr->buckets));
        tablePtr->buckets = tablePtr->staticBuckets;
    }
    // Each flag or pointer is reset as its block goes, so a second call on the same environment
    // finds nothing left to free.
    if (envPtr->codeOnHeap) {
        Rux_Free(reinterpret_cast<char *>(envPtr->codeStart));
        envPtr->codeOnHeap = 0;
    }
    if (envPtr->literalsOnHeap) {
        Rux_Free(reinterpret_cast<char *>(envPtr->literalArray));
        envPtr->literalsOnHeap = 0;
    }
    if (envPtr->rangesOnHeap) {
        Rux_Free(reinterpret_cast<char *>(envPtr->exceptRanges));
        envPtr->rangesOnHeap = 0;
    }
    if (envPtr->commandMapOnHeap) {
        Rux_Free(reinterpret_cast<char *>(envPtr->commandMap));
        envPtr->commandMapOnHeap = 0;
    }
    if (envPtr->auxOnHeap) {
        Rux_Free(reinterpret_cast<char *>(envPtr->auxData));
        envPtr->auxOnHeap = 0;
    }
    if (envPtr->regions != nullptr) {
        Rux_Free(reinterpret_cast<char *>(envPtr->regions));
        envPtr->regions = nullptr;
        envPtr->regionCount = 0;
    }
    // A record that was never handed on would otherwise lose its word-line
    // arrays, its path reference and a grown literal-argument table.
    if (envPtr->lineInfo != nullptr) {
        // RuxInitByteCodeObj clears this field when it hands the record to the interpreter's
        // table, so after packing this step is skipped.
        RuxFreeCommandLineInfo(envPtr->lineInfo);
        envPtr->lineInfo = nullptr;
    }
    if (envPtr->continuations != nullptr) {
        // Balances the Rux_Preserve made by RuxSetByteCodeFromAny.
        Rux_Release(envPtr->continuations);
        envPtr->continuations = nullptr;
    }
}

// Frees a record together with everything it owns. It serves environments that were never packed,
// bytecode being cleaned up and interpreters going away. The path counts as owned only for a
// LOCATION_SOURCE record, so kind must not change without settling the path reference.
void RuxFreeCommandLineInfo(CommandLineInfo *infoPtr) {
    if (infoPtr->kind == LOCATION_SOURCE && infoPtr->path != nullptr) {
        Rux_DecrRefCount(infoPtr->path);
    }
    for (int i = 0; i < infoPtr->commandsUsed; i++) {
        // A command still being compiled has its lines inside the block of
        // its continuation cursors.
        if (infoPtr->commands[i].continuations != nullptr) {
            FreeBlock(infoPtr->commands[i].continuations);
        } else {
            FreeBlock(infoPtr->commands[i].lines);
        }
    }
    FreeBlock(infoPtr->commands);
    Rux_DeleteHashTable(&infoPtr->literalArgs);
    Rux_Free(reinterpret_cast<char *>(infoPtr));
}

// ------------------------------------------------------ command-location map

void RuxEnterCmdStartData(CompileEnv *envPtr, int cmdIndex, int sourceOffset, int codeOffset) {
    // The command must already be counted in commandCount before its start is entered.
    if (cmdIndex < 0 || cmdIndex >= envPtr->commandCount) {
        Rux_Panic("EnterCmdStartData: bad command index %d", cmdIndex);
    }
    while (cmdIndex >= envPtr->commandMapCapacity) {
        int oldCapacity = envPtr->commandMapCapacity;
        RuxGrowCompileArray(envPtr->commandMap, envPtr->commandMapCapacity,
                            envPtr->commandMapOnHeap, oldCapacity);
        // Only the added slots are filled with 0xFF, which reads as -1 in every integer field; the
        // entries below oldCapacity hold live data.
        memset(envPtr->commandMap + oldCapacity, 0xFF,
               sizeof(CommandLocation) * static_cast<size_t>(envPtr->commandMapCapacity - oldCapacity));
    }
    // Equal offsets are allowed, smaller ones are not. This order keeps the code deltas from going
    // negative, which both encoding passes treat as fatal.
    if (cmdIndex > 0 && codeOffset < envPtr->commandMap[cmdIndex - 1].codeOffset) {
        Rux_Panic("EnterCmdStartData: cmd map not sorted by code offset");
    }
    // Taken after the growth above, since growing may move the array and leave an earlier
    // reference dangling.
    CommandLocation &loc = envPtr->commandMap[cmdIndex];
    loc.codeOffset = codeOffset;
    loc.sourceOffset = sourceOffset;
    loc.codeLength = -1;
    loc.sourceLength = -1;
}

void RuxEnterCmdExtentData(CompileEnv *envPtr, int cmdIndex, int sourceLength, int codeLength) {
    if (cmdIndex < 0 || cmdIndex >= envPtr->commandCount) {
        Rux_Panic("EnterCmdExtentData: bad command index %d", cmdIndex);
    }
    // A negative code offset is the 0xFF fill, meaning RuxEnterCmdStartData never ran for this
    // command. Nothing grows here, because the start data must already have made room.
    if (cmdIndex >= envPtr->commandMapCapacity || envPtr->commandMap[cmdIndex].codeOffset < 0) {
        Rux_Panic("EnterCmdExtentData: missing start data for command %d", cmdIndex);
    }
    CommandLocation &loc = envPtr->commandMap[cmdIndex];
    loc.sourceLength = sourceLength;
    loc.codeLength = codeLength;
}

// --------------------------------------------------------- bytecode record

void RuxInitByteCodeObj(Rux_Obj *objPtr, CompileEnv *envPtr) {
    // Packs the environment into one block laid out as header, code, literals, ranges, aux items,
    // regions and command map. The sizes are summed first and the parts then filled in the same
    // order, with p moving by the same amounts, so a new part has to be added in both places.
    // Afterwards the value holds the block as its internal form.
    Interp *iPtr = RuxAsInterp(envPtr->interp);
    Namespace *nsPtr = RuxCurrentNamespace(iPtr);

    // Code can have any length, so it is padded to keep the literal pointers after it aligned: 13
    // bytes of code take up 16. The command map is read bytewise and needs no alignment, so it
    // sits last.
    size_t codeBytes = RoundUp8(static_cast<size_t>(RuxCurrCodeOffset(envPtr)));
    size_t literalBytes = sizeof(Rux_Obj *) * static_cast<size_t>(envPtr->literalCount);
    size_t rangeBytes = RoundUp8(sizeof(ExceptionRange) * static_cast<size_t>(envPtr->rangeCount));
    size_t auxBytes = sizeof(AuxData) * static_cast<size_t>(envPtr->auxCount);
    int mapBytes = GetCmdLocEncodingSize(envPtr);
    size_t regionBytes = sizeof(ScriptRegion) * static_cast<size_t>(envPtr->regionCount);
    size_t total = sizeof(ByteCode) + codeBytes + literalBytes + rangeBytes + auxBytes +
                   regionBytes + static_cast<size_t>(mapBytes);
    // The sum is kept in size_t and tested before the cast below, because Rux_Alloc takes an
    // unsigned and a larger total would be cut down to a block that is too small.
    if (total > UINT_MAX) {
        Rux_Panic("RuxInitByteCodeObj: compiled code too large");
    }
    unsigned char *block = reinterpret_cast<unsigned char *>(Rux_Alloc(static_cast<unsigned>(total)));
    auto *codePtr = reinterpret_cast<ByteCode *>(block);

    // The bytecode keeps the interpreter's handle, not a bare pointer, so that RuxCleanupByteCode
    // can find a null there once the interpreter is gone.
    codePtr->interpHandle = RuxHandlePreserve(iPtr->selfHandle);
    codePtr->compileEpoch = iPtr->compileEpoch;
    codePtr->namespacePtr = nsPtr;
    codePtr->namespaceEpoch = nsPtr->resolverEpoch;
    // This one count belongs to the value and is dropped by RuxFreeByteCodeInternalRep.
    codePtr->refCount = 1;
    codePtr->flags = nsPtr->compiledVarResProc != nullptr || iPtr->resolvers != nullptr
                         ? RUX_BYTECODE_RESOLVE_VARS
                         : 0;
    if (envPtr->firstInline) {
        codePtr->flags |= RUX_BYTECODE_FIRST_INLINE;
    }
    // The text is borrowed, not copied, so the value's string must stay in place for as long as
    // this pointer is used.
    codePtr->source = envPtr->source;
    codePtr->procedure = envPtr->procedure;
    codePtr->commandCount = envPtr->commandCount;
    codePtr->sourceLength = envPtr->sourceLength;
    codePtr->codeLength = RuxCurrCodeOffset(envPtr);
    codePtr->literalCount = envPtr->literalCount;
    codePtr->rangeCount = envPtr->rangeCount;
    codePtr->auxCount = envPtr->auxCount;
    codePtr->locationMapLength = mapBytes;
    codePtr->maxExceptDepth = envPtr->maxExceptDepth;
    codePtr->maxStackDepth = envPtr->maxStackDepth;
    codePtr->localCache = nullptr;
    codePtr->localCacheSerial = 0;

    unsigned char *p = block + sizeof(ByteCode);
    codePtr->code = p;
    memcpy(p, envPtr->codeStart, static_cast<size_t>(codePtr->codeLength));
    RuxCodeInvokes(codePtr);
    p += codeBytes;

    // A shared literal at least as long as the text compiled may be that very
    // value, or lead back to it (a one-word list's element is compiled from
    // the same text and handed the same literal), and the value would hold
    // its own compiled form.  A value's elements and parts, and the literals
    // compiled from them, are no longer than its text (syntax errors, which
    // quote it, are raised with copies), so only such a literal is swapped
    // for a private copy of its text, its shared use given back.  Folding a
    // constant expression compiles no text and frees its code at once.
    codePtr->literals = reinterpret_cast<Rux_Obj **>(p);
    // Without source text the limit is INT_MAX, which in practice turns the swap off. For a
    // 20-character script, a 5-character literal is kept as it is, and one of 20 or more is
    // swapped if the shared table holds it.
    const int textLength = envPtr->source != nullptr ? objPtr->length : INT_MAX;
    for (int i = 0; i < envPtr->literalCount; i++) {
        Rux_Obj *litPtr = envPtr->literalArray[i].value;
        if (litPtr->bytes != nullptr && litPtr->length >= textLength &&
            RuxLookupLiteralEntry(envPtr->interp, litPtr) != nullptr) {
            // The copy is made before the shared use is released, since that release may free the
            // very text being copied.
            Rux_Obj *copyPtr = Rux_NewStringObj(litPtr->bytes, litPtr->length);
            Rux_IncrRefCount(copyPtr);
            RuxReleaseLiteral(envPtr->interp, litPtr);
            litPtr = copyPtr;
        }
        // The reference moves from the environment to the ByteCode without a new count, which is
        // why RuxFreeCompileEnv leaves literal values alone.
        codePtr->literals[i] = litPtr;
    }
    p += literalBytes;

    if (envPtr->rangeCount > 0) {
        codePtr->exceptRanges = reinterpret_cast<ExceptionRange *>(p);
        memcpy(p, envPtr->exceptRanges, sizeof(ExceptionRange) * static_cast<size_t>(envPtr->rangeCount));
    } else {
        codePtr->exceptRanges = nullptr;
    }
    p += rangeBytes;

    if (envPtr->auxCount > 0) {
        codePtr->auxData = reinterpret_cast<AuxData *>(p);
        // The copy is shallow: each clientData pointer now belongs to the ByteCode, whose cleanup
        // passes it to the type's freeProc.
        memcpy(p, envPtr->auxData, auxBytes);
    } else {
        codePtr->auxData = nullptr;
    }
    p += auxBytes;

    codePtr->regionCount = envPtr->regionCount;
    if (envPtr->regionCount > 0) {
        codePtr->regions = reinterpret_cast<ScriptRegion *>(p);
        memcpy(p, envPtr->regions, regionBytes);
    } else {
        codePtr->regions = nullptr;
    }
    p += regionBytes;

    EncodeCmdLocMap(envPtr, codePtr, p);

    // The old form must go before the fields are overwritten, as whatever it owned is reached
    // through them.
    RuxFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = codePtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = &ruxByteCodeType;

    if (envPtr->lineInfo != nullptr) {
        int isNew;
        // Line records are found by the ByteCode's address. The entry therefore has to be removed
        // before the block is freed, or later code at the same address would meet a stale record.
        Rux_HashEntry *hPtr =
            Rux_CreateHashEntry(iPtr->bytecodeLines, reinterpret_cast<char *>(codePtr), &isNew);
        Rux_SetHashValue(hPtr, envPtr->lineInfo);
        envPtr->lineInfo = nullptr;
    }
}

// Compiles the value's text and leaves the ByteCode as its internal form. The result is only the
// hook's: what RuxCompileScript returns is not looked at, and the value is packed even when the
// hook reports an error. Without a hook the answer is RUX_OK.
int RuxSetByteCodeFromAny(Rux_Interp *interp, Rux_Obj *objPtr, CompileHookProc *hookProc,
                          Rux_ClientData clientData) {
    Interp *iPtr = RuxAsInterp(interp);
    int length;
    const char *string = Rux_GetStringFromObj(objPtr, &length);

    auto *envPtr = static_cast<CompileEnv *>(RuxStackAlloc(interp, sizeof(CompileEnv)));
    RuxInitCompileEnv(interp, envPtr, string, length, iPtr->invokingFrame, iPtr->invokingWord);
    ContLineLoc *clLocPtr = RuxContinuationsGet(objPtr);
    if (clLocPtr != nullptr) {
        envPtr->continuations = clLocPtr;
        envPtr->nextContinuation = clLocPtr->offsets;
        // Keeps the continuation data alive for the environment, since it hangs on the value whose
        // form is about to be replaced. RuxFreeCompileEnv gives it back.
        Rux_Preserve(clLocPtr);
    }

    RuxCompileScript(interp, string, length, envPtr);
    RuxEmitOpcode(INST_DONE, envPtr);

    int result = RUX_OK;
    if (hookProc != nullptr) {
        // The hook runs after INST_DONE and before packing, so it sees the whole instruction
        // sequence and its changes to the environment still reach the ByteCode.
        result = hookProc(interp, envPtr, clientData);
    }
    RuxInitByteCodeObj(objPtr, envPtr);
    // Packing has copied the arrays and cleared lineInfo, so this frees just the working storage.
    // The environment's own space goes after it, because the frees read their pointers from there.
    RuxFreeCompileEnv(envPtr);
    RuxStackFree(interp, envPtr);
    return result;
}

// Runs when the last count is dropped and gives back everything the block owns before the block
// itself. The interpreter may already be gone, so each step that needs its tables tests iPtr
// first.
void RuxCleanupByteCode(ByteCode *codePtr) {
    auto *iPtr = static_cast<Interp *>(codePtr->interpHandle->ptr);
    auto *interp = reinterpret_cast<Rux_Interp *>(iPtr);
    // A procedure body's code that call sites remember may not pass for code
    // made later at the same address.
    if (iPtr != nullptr && codePtr->procedure != nullptr) {
        RuxCallSitesStale(iPtr);
    }

    // Precompiled code and code that outlives its interpreter hold plain references. Other
    // literals go through RuxReleaseLiteral, so that the interpreter's literal table learns of the
    // release; this includes the private copies made while packing.
    if ((codePtr->flags & RUX_BYTECODE_PRECOMPILED) || iPtr == nullptr) {
        for (int i = 0; i < codePtr->literalCount; i++) {
            if (codePtr->literals[i] != nullptr) {
                Rux_DecrRefCount(codePtr->literals[i]);
            }
        }
        codePtr->literalCount = 0;
    } else {
        for (int i = 0; i < codePtr->literalCount; i++) {
            if (codePtr->literals[i] != nullptr) {
                RuxReleaseLiteral(interp, codePtr->literals[i]);
            }
        }
    }

    for (int i = 0; i < codePtr->auxCount; i++) {
        const AuxDataType *typePtr = codePtr->auxData[i].type;
        // Both the type and its freeProc may be null, in which case clientData is left alone.
        if (typePtr != nullptr && typePtr->freeProc != nullptr) {
            typePtr->freeProc(codePtr->auxData[i].clientData);
        }
    }

    if (iPtr != nullptr && iPtr->bytecodeLines != nullptr) {
        Rux_HashEntry *hPtr =
            Rux_FindHashEntry(iPtr->bytecodeLines, reinterpret_cast<char *>(codePtr));
        // Code packed from an environment without a line record has no entry here.
        if (hPtr != nullptr) {
            RuxFreeCommandLineInfo(static_cast<CommandLineInfo *>(Rux_GetHashValue(hPtr)));
            Rux_DeleteHashEntry(hPtr);
        }
    }

    LocalCache *cachePtr = codePtr->localCache;
    // The cache is counted because others may hold it too; only the last holder frees it. The
    // interp passed on is null when the interpreter is gone.
    if (cachePtr != nullptr && --cachePtr->refCount <= 0) {
        RuxFreeLocalCache(interp, cachePtr);
    }

    // Released only now, after the steps that use the interpreter it led to.
    RuxHandleRelease(codePtr->interpHandle);
    Rux_Free(reinterpret_cast<char *>(codePtr));
}

// Line records of bytecode still alive when their interpreter goes: the
// bytecode can no longer reach the interpreter's table to free its own.
void RuxFreeBytecodeLines(Rux_HashTable *tablePtr) {
    // Frees the records but keeps the entries, with their values cleared. The table itself is not
    // deleted here.
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        RuxFreeCommandLineInfo(static_cast<CommandLineInfo *>(Rux_GetHashValue(hPtr)));
        Rux_SetHashValue(hPtr, nullptr);
    }
}

// ----------------------------------------------------- aux-data type registry

void RuxRegisterAuxDataType(const AuxDataType *typePtr) {
    RuxMutexGuard guard(&auxTypeMutex);
    // Filling in the built-ins first means a type registered under a built-in name replaces it,
    // even when this is the first call of all.
    InitTableLocked();
    RegisterLocked(typePtr);
}

// Returns the registered pointer itself, or null for an unknown name. The mutex covers the lookup,
// not the later use of the type.
const AuxDataType *RuxGetAuxDataType(const char *typeName) {
    RuxMutexGuard guard(&auxTypeMutex);
    InitTableLocked();
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&auxTypeTable, typeName);
    return hPtr != nullptr ? static_cast<const AuxDataType *>(Rux_GetHashValue(hPtr)) : nullptr;
}

// Calling this early is optional, since registering and looking up fill the table on demand.
void RuxInitAuxDataTypeTable(void) {
    RuxMutexGuard guard(&auxTypeMutex);
    InitTableLocked();
}

void RuxFinalizeAuxDataTypeTable(void) {
    RuxMutexGuard guard(&auxTypeMutex);
    if (auxTypeTableInitialized) {
        Rux_DeleteHashTable(&auxTypeTable);
        // With the flag cleared, the next call builds a fresh table holding just the built-ins;
        // types registered before this point have to be registered again.
        auxTypeTableInitialized = 0;
    }
}

} // extern "C"
