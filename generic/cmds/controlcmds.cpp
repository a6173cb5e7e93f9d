// controlcmds.cpp - if, for, while, foreach, lmap, break, continue and incr.
//
// Every conditional and loop runs as a chain of callbacks: a step queues the
// next one and returns the scheduled evaluation of a script or condition, so
// a loop nests no deeper on the machine stack than one command, however long
// it runs.  The state of a running for or while is a small record taken from
// the thread's value-cell cache; that of a foreach or lmap is one scratch
// block of the evaluation stack.
#include "cmds/controlInt.h"

#include <cstring>

using namespace ruxcontrol;

namespace {

// ------------------------------------------------------------------- if

const char kNoExpression[] = "wrong # args: no expression after \"";

// Declared ahead because the scheduler below and this callback queue each other, once for each
// condition that has to be evaluated.
int IfConditionCallback(Rux_ClientData data[], Rux_Interp *interp, int result);

// Evaluates word i as the next condition.
int ScheduleIfCondition(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int i) {
    // The expression stores its value in boolObj. The reference taken here belongs to
    // IfConditionCallback, which drops it on each of its paths.
    Rux_Obj *boolObj = Rux_NewObj();
    Rux_IncrRefCount(boolObj);
    // Queued before the expression is scheduled, so that it runs once the expression has finished
    // and finds the value in boolObj.
    Rux_NRAddCallback(interp, IfConditionCallback, RuxIntToPtr(objc), const_cast<Rux_Obj **>(objv),
                      RuxIntToPtr(i), boolObj);
    return Rux_NRExprObj(interp, objv[i], boolObj);
}

// Resumes the scan of the words after condition i. Take "if c1 then b1 elseif c2 b2 else b3", nine
// words: if c1 holds, word 3 is chosen, words 4 to 8 are only checked, and word 3 runs. If c1 is
// false, the scan stops at word 5 and schedules c2, and this callback is entered again with i = 5.
int IfConditionCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    const int objc = RuxPtrToInt(data[0]);
    auto *const *objv = static_cast<Rux_Obj *const *>(data[1]);
    int i = RuxPtrToInt(data[2]);
    auto *boolObj = static_cast<Rux_Obj *>(data[3]);

    // The condition itself failed, so boolObj holds nothing to read; it is released and the code
    // passed on.
    if (result != RUX_OK) {
        Rux_DecrRefCount(boolObj);
        return result;
    }
    int value;
    if (Rux_GetBooleanFromObj(interp, boolObj, &value) != RUX_OK) {
        Rux_DecrRefCount(boolObj);
        return RUX_ERROR;
    }
    Rux_DecrRefCount(boolObj);

    // Once a body is chosen the remaining conditions are not evaluated, but
    // the rest of the command is still checked before the body runs.
    int thenScriptIndex = 0;
    for (;;) {
        i++;
        if (i >= objc) {
            goto missingScript;
        }
        if (IsWord(objv[i], "then")) {
            i++;
            if (i >= objc) {
                goto missingScript;
            }
        }
        // Index 0 can mean "none chosen" because word 0 is the command name. Since value stays
        // true for the rest of the scan, the second test keeps a later body from replacing the
        // first one.
        if (value && thenScriptIndex == 0) {
            thenScriptIndex = i;
        }
        i++;
        if (i >= objc) {
            if (thenScriptIndex != 0) {
                return RuxNREvalObjEx(interp, objv[thenScriptIndex], 0, CurrentFrame(interp),
                                      thenScriptIndex);
            }
            // No condition held and there is no else part, so the command succeeds with an empty
            // result.
            Rux_ResetResult(interp);
            return RUX_OK;
        }
        if (!IsWord(objv[i], "elseif")) {
            break;
        }
        i++;
        if (i >= objc) {
            return RuxRaise(interp, {kNoExpression, "elseif", "\" argument"}, {"RUX", "WRONGARGS"});
        }
        // With a body already chosen, the loop goes round without evaluating this condition, and
        // the next pass starts at the word after it.
        if (thenScriptIndex == 0) {
            return ScheduleIfCondition(interp, objc, objv, i);
        }
    }

    // The word "else" is optional: in "if 0 a b" the scan breaks at word 3, which is not "elseif",
    // and b is taken as the else body.
    if (IsWord(objv[i], "else")) {
        i++;
        if (i >= objc) {
            goto missingScript;
        }
    }
    // Word i must now be the last one. "if 1 a b c" stops at i = 3 with five words and fails here,
    // so a does not run although its condition held.
    if (i < objc - 1) {
        return RuxRaise(interp,
                        {"wrong # args: extra words after \"else\" clause in \"if\" command"},
                        {"RUX", "WRONGARGS"});
    }
    // The word index goes along with the frame so that line numbers inside the body can be related
    // to where that word is written.
    if (thenScriptIndex != 0) {
        return RuxNREvalObjEx(interp, objv[thenScriptIndex], 0, CurrentFrame(interp),
                              thenScriptIndex);
    }
    return RuxNREvalObjEx(interp, objv[i], 0, CurrentFrame(interp), i);

// Each jump here comes right after i moved past the last word, so i - 1 is the last word present
// and the one the message names.
missingScript:
    return RuxRaise(interp,
                    {"wrong # args: no script following \"", StringOf(objv[i - 1]), "\" argument"},
                    {"RUX", "WRONGARGS"});
}

// ------------------------------------------------------- for and while

// A loop without a next script is a while loop.
struct LoopRecord {
    // The three scripts are the invocation's own words, held without a reference. That is enough
    // because the words stay valid until the command's callbacks have run.
    Rux_Obj *test;
    Rux_Obj *body;
    Rux_Obj *next;
    // A printf format with a single %d, which receives the error line of the body.
    const char *bodyLineFormat;
    // Position of the body among the command's words: 4 for a for loop, 2 for a while loop.
    int32_t bodyWord;
};

// NewLoopRecord lays the record over one cell, so a field that makes it larger than Rux_Obj would
// write past the storage.
static_assert(sizeof(LoopRecord) <= sizeof(Rux_Obj), "loop records are recycled as value cells");

LoopRecord *NewLoopRecord(Rux_Obj *test, Rux_Obj *body, Rux_Obj *next, const char *format,
                          int bodyWord) {
    auto *iterPtr = reinterpret_cast<LoopRecord *>(RuxAllocCell());
    iterPtr->test = test;
    iterPtr->body = body;
    iterPtr->next = next;
    iterPtr->bodyLineFormat = format;
    iterPtr->bodyWord = bodyWord;
    return iterPtr;
}

// Gives back the cell alone, as no references were taken. The step that ends the loop calls it,
// and must not have queued another callback with the same record.
void FreeLoopRecord(LoopRecord *iterPtr) {
    RuxFreeCell(reinterpret_cast<Rux_Obj *>(iterPtr));
}

int ForCondCallback(Rux_ClientData data[], Rux_Interp *interp, int result);
int ForNextCallback(Rux_ClientData data[], Rux_Interp *interp, int result);
int ForPostNextCallback(Rux_ClientData data[], Rux_Interp *interp, int result);

} // namespace

extern "C" {

// Start of each round, entered with the code of whatever ran before: the start script, the body or
// the next script. OK and continue lead to another test of the condition; any other code ends the
// loop and frees the record.
int RuxNRForIterCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *iterPtr = static_cast<LoopRecord *>(data[0]);
    switch (result) {
    case RUX_OK:
    case RUX_CONTINUE: {
        // The reset leaves the empty result a loop ends with.
        Rux_ResetResult(interp);
        // ForCondCallback takes over this reference and releases it after reading the value.
        Rux_Obj *boolObj = Rux_NewObj();
        Rux_IncrRefCount(boolObj);
        Rux_NRAddCallback(interp, ForCondCallback, iterPtr, boolObj, nullptr, nullptr);
        return Rux_NRExprObj(interp, iterPtr->test, boolObj);
    }
    case RUX_ERROR:
        // Within these loops only a body's error arrives here. Errors of the start script, the
        // test and the next script are handled in their own callbacks, so the body line is not
        // added to them.
        AddErrorLine(interp, iterPtr->bodyLineFormat, Rux_GetErrorLine(interp));
        break;
    case RUX_BREAK:
        result = RUX_OK;
        Rux_ResetResult(interp);
        break;
    // Remaining codes end the loop and go to the caller unchanged, together with the result the
    // script left.
    default:
        break;
    }
    FreeLoopRecord(iterPtr);
    return result;
}

} // extern "C"

namespace {

int ForSetupCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *iterPtr = static_cast<LoopRecord *>(data[0]);
    // Any code but OK means the loop never begins. A break or continue in the start script is
    // therefore passed outward and not taken as one of this loop's own.
    if (result != RUX_OK) {
        if (result == RUX_ERROR) {
            Rux_AddErrorInfo(interp, "\n    (\"for\" initial command)");
        }
        FreeLoopRecord(iterPtr);
        return result;
    }
    Rux_NRAddCallback(interp, RuxNRForIterCallback, iterPtr, nullptr, nullptr, nullptr);
    return RUX_OK;
}

// Reads the test's value. False ends the loop with OK; true schedules the body with the step that
// must see the body's code queued beneath it.
int ForCondCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *iterPtr = static_cast<LoopRecord *>(data[0]);
    auto *boolObj = static_cast<Rux_Obj *>(data[1]);
    if (result != RUX_OK) {
        Rux_DecrRefCount(boolObj);
        FreeLoopRecord(iterPtr);
        return result;
    }
    int value;
    if (Rux_GetBooleanFromObj(interp, boolObj, &value) != RUX_OK) {
        Rux_DecrRefCount(boolObj);
        FreeLoopRecord(iterPtr);
        return RUX_ERROR;
    }
    Rux_DecrRefCount(boolObj);
    if (!value) {
        FreeLoopRecord(iterPtr);
        return RUX_OK;
    }
    // A for loop goes from the body to ForNextCallback, ForPostNextCallback and back to
    // RuxNRForIterCallback. A while loop has no next script and goes straight back.
    Rux_NRAddCallback(interp, iterPtr->next != nullptr ? ForNextCallback : RuxNRForIterCallback,
                      iterPtr, nullptr, nullptr, nullptr);
    return RuxNREvalObjEx(interp, iterPtr->body, 0, CurrentFrame(interp), iterPtr->bodyWord);
}

int ForNextCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *iterPtr = static_cast<LoopRecord *>(data[0]);
    // A break, an error or another code from the body skips the next script. RuxNRForIterCallback
    // still receives the code, turns break into OK or adds the body line, and frees the record.
    if (result != RUX_OK && result != RUX_CONTINUE) {
        Rux_NRAddCallback(interp, RuxNRForIterCallback, iterPtr, nullptr, nullptr, nullptr);
        return result;
    }
    Rux_NRAddCallback(interp, ForPostNextCallback, iterPtr, nullptr, nullptr, nullptr);
    // Word 3 of "for start test next command"; only records with a next script get here.
    return RuxNREvalObjEx(interp, iterPtr->next, 0, CurrentFrame(interp), 3);
}

int ForPostNextCallback(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *iterPtr = static_cast<LoopRecord *>(data[0]);
    // A break in the next script ends the loop normally, as RuxNRForIterCallback turns it into OK.
    // A continue there, unlike one in the body, ends the loop and is passed on.
    if (result == RUX_OK || result == RUX_BREAK) {
        Rux_NRAddCallback(interp, RuxNRForIterCallback, iterPtr, nullptr, nullptr, nullptr);
        return result;
    }
    if (result == RUX_ERROR) {
        Rux_AddErrorInfo(interp, "\n    (\"for\" loop-end command)");
    }
    FreeLoopRecord(iterPtr);
    return result;
}

// --------------------------------------------------- foreach and lmap

// One block of evaluation-stack scratch: the record, then its per-pair
// arrays.  Every block a body takes from that stack is returned before the
// body's code reaches the next step, so the block is always the newest one
// when it is freed.
struct EachLoopRecord {
    // Borrowed from the command's words, so ForeachCleanup does not release it.
    Rux_Obj *body;
    Rux_Obj *resultList; // lmap only; also how messages name the command
    int32_t bodyWord;
    int32_t iteration;
    // The largest number of rounds that any one pair needs.
    int32_t iterations;
    int32_t pairCount;
    // These arrays point into the elements of the held copies, so they are valid only until
    // ForeachCleanup drops the lists.
    Rux_Obj ***varv;     // per pair: the variable names
    Rux_Obj **varList;   // per pair: the copied variable list, held
    Rux_Obj ***valuev;   // per pair: the values
    Rux_Obj **valueList; // per pair: the copied value list, held
    int *position;       // per pair: the next value to assign
    int *varCount;
    int *valueCount;
};

inline const char *LoopName(const EachLoopRecord *statePtr) {
    return statePtr->resultList != nullptr ? "lmap" : "foreach";
}

// The pointer arrays come before the int arrays, which keeps both aligned. For two pairs, with
// 8-byte pointers and 4-byte ints, the record is followed by 64 bytes of pointers and 24 bytes of
// ints.
EachLoopRecord *NewEachLoopRecord(Rux_Interp *interp, int pairCount) {
    const size_t pointerBytes = sizeof(void *) * 4 * static_cast<size_t>(pairCount);
    const size_t intBytes = sizeof(int) * 3 * static_cast<size_t>(pairCount);
    const size_t total = sizeof(EachLoopRecord) + pointerBytes + intBytes;
    auto *block = static_cast<char *>(RuxStackAlloc(interp, static_cast<int>(total)));
    // The zeroes are relied on: positions and iteration counts start at 0, and null lists tell
    // ForeachCleanup which pairs were not reached when setup fails midway.
    memset(block, 0, total);
    auto *statePtr = reinterpret_cast<EachLoopRecord *>(block);
    auto *pointers = reinterpret_cast<void **>(block + sizeof(EachLoopRecord));
    statePtr->varv = reinterpret_cast<Rux_Obj ***>(pointers);
    statePtr->varList = reinterpret_cast<Rux_Obj **>(pointers + pairCount);
    statePtr->valuev = reinterpret_cast<Rux_Obj ***>(pointers + 2 * pairCount);
    statePtr->valueList = reinterpret_cast<Rux_Obj **>(pointers + 3 * pairCount);
    auto *ints = reinterpret_cast<int *>(block + sizeof(EachLoopRecord) + pointerBytes);
    statePtr->position = ints;
    statePtr->varCount = ints + pairCount;
    statePtr->valueCount = ints + 2 * pairCount;
    statePtr->pairCount = pairCount;
    return statePtr;
}

// Works on a partly filled record too. The block is freed last because the lists are found through
// it, and statePtr must not be used afterwards.
void ForeachCleanup(Rux_Interp *interp, EachLoopRecord *statePtr) {
    for (int i = 0; i < statePtr->pairCount; i++) {
        if (statePtr->varList[i] != nullptr) {
            Rux_DecrRefCount(statePtr->varList[i]);
        }
        if (statePtr->valueList[i] != nullptr) {
            Rux_DecrRefCount(statePtr->valueList[i]);
        }
    }
    if (statePtr->resultList != nullptr) {
        Rux_DecrRefCount(statePtr->resultList);
    }
    RuxStackFree(interp, statePtr);
}

// Sets the variables for one round, moving each pair's position on. With variables {a b} and
// values {1 2 3}, the first round sets a to 1 and b to 2, the second sets a to 3 and b to an empty
// value. On failure the record is left for the caller to clean up.
int ForeachAssignments(Rux_Interp *interp, EachLoopRecord *statePtr) {
    for (int i = 0; i < statePtr->pairCount; i++) {
        for (int v = 0; v < statePtr->varCount[i]; v++) {
            const int k = statePtr->position[i]++;
            // A pair whose values have run out goes on with new empty objects while a longer pair
            // is still being worked through.
            Rux_Obj *valuePtr =
                k < statePtr->valueCount[i] ? statePtr->valuev[i][k] : Rux_NewObj();
            Rux_Obj *varNamePtr = statePtr->varv[i][v];
            if (Rux_ObjSetVar2(interp, varNamePtr, nullptr, valuePtr, RUX_LEAVE_ERR_MSG) ==
                nullptr) {
                AddErrorLine(interp, "\n    (setting %s loop variable \"%s\")",
                                   LoopName(statePtr), Rux_GetString(varNamePtr));
                return RUX_ERROR;
            }
        }
    }
    return RUX_OK;
}

// Runs after each body and owns the record: it either queues itself again or frees it.
int ForeachLoopStep(Rux_ClientData data[], Rux_Interp *interp, int result) {
    auto *statePtr = static_cast<EachLoopRecord *>(data[0]);
    switch (result) {
    // Skips the append below, so a continued round adds no element to the list of lmap.
    case RUX_CONTINUE:
        result = RUX_OK;
        break;
    case RUX_OK:
        // Collected now, before the next body replaces the interpreter's result.
        if (statePtr->resultList != nullptr) {
            Rux_ListObjAppendElement(interp, statePtr->resultList, Rux_GetObjResult(interp));
        }
        break;
    // Going through finish lets lmap return the elements gathered before the break.
    case RUX_BREAK:
        result = RUX_OK;
        goto finish;
    case RUX_ERROR:
        AddErrorLine(interp, "\n    (\"%s\" body line %d)", LoopName(statePtr),
                           Rux_GetErrorLine(interp));
        // Jumping past finish keeps the interpreter's result, which here is the error message and
        // not the collected list.
        goto done;
    default:
        goto done;
    }

    // iteration counts the bodies that have finished. With two rounds, 1 < 2 starts the second
    // body and 2 < 2 ends the loop.
    if (++statePtr->iteration < statePtr->iterations) {
        if (ForeachAssignments(interp, statePtr) != RUX_OK) {
            result = RUX_ERROR;
            goto done;
        }
        Rux_NRAddCallback(interp, ForeachLoopStep, statePtr, nullptr, nullptr, nullptr);
        return RuxNREvalObjEx(interp, statePtr->body, 0, CurrentFrame(interp),
                              statePtr->bodyWord);
    }

finish:
    if (statePtr->resultList != nullptr) {
        // The list is handed over before the cleanup below drops the record's own reference to it.
        Rux_SetObjResult(interp, statePtr->resultList);
    } else {
        Rux_ResetResult(interp);
    }
done:
    ForeachCleanup(interp, statePtr);
    return result;
}

// Sets up the record and starts the first round for both commands; collect is nonzero for lmap.
// The words are the name, one or more pairs and the body, so their number is even: six words give
// (6 - 2) / 2 = 2 pairs.
int EachloopCmd(Rux_Interp *interp, int collect, int objc, Rux_Obj *const objv[]) {
    if (objc < 4 || (objc % 2) != 0) {
        Rux_WrongNumArgs(interp, 1, objv, "varList list ?varList list ...? command");
        return RUX_ERROR;
    }
    const int pairCount = (objc - 2) / 2;
    EachLoopRecord *statePtr = NewEachLoopRecord(interp, pairCount);
    statePtr->body = objv[objc - 1];
    statePtr->bodyWord = objc - 1;
    // Done before the lists are read because LoopName looks at resultList to put the right command
    // name into error messages.
    if (collect) {
        statePtr->resultList = Rux_NewListObj(0, nullptr);
        Rux_IncrRefCount(statePtr->resultList);
    }

    // Both lists are private copies: the body may change the variables or
    // values they came from without changing the iteration.
    for (int i = 0; i < pairCount; i++) {
        Rux_Obj *copyPtr = RuxListObjCopy(interp, objv[1 + 2 * i]);
        if (copyPtr == nullptr) {
            goto error;
        }
        // The copy is held and recorded before anything else can fail, so that the error path
        // releases it.
        Rux_IncrRefCount(copyPtr);
        statePtr->varList[i] = copyPtr;
        Rux_ListObjGetElements(nullptr, copyPtr, &statePtr->varCount[i], &statePtr->varv[i]);
        // This check also protects the division below, which has varCount as its divisor.
        if (statePtr->varCount[i] < 1) {
            RuxRaise(interp, {LoopName(statePtr), " varlist is empty"},
                     {"RUX", "OPERATION", collect ? "LMAP" : "FOREACH", "NEEDVARS"});
            goto error;
        }

        copyPtr = RuxListObjCopy(interp, objv[2 + 2 * i]);
        if (copyPtr == nullptr) {
            goto error;
        }
        Rux_IncrRefCount(copyPtr);
        statePtr->valueList[i] = copyPtr;
        Rux_ListObjGetElements(nullptr, copyPtr, &statePtr->valueCount[i],
                               &statePtr->valuev[i]);

        const int varCount = statePtr->varCount[i];
        // Rounds up, so leftover values get a round of their own: three values for two variables
        // need (3 + 1) / 2 = 2 rounds, and no values need 1 / 2 = 0.
        const int needed = (statePtr->valueCount[i] + varCount - 1) / varCount;
        if (needed > statePtr->iterations) {
            statePtr->iterations = needed;
        }
    }

    // All value lists were empty: the body does not run, the loop variables are left untouched,
    // and lmap too returns an empty result.
    if (statePtr->iterations == 0) {
        ForeachCleanup(interp, statePtr);
        Rux_ResetResult(interp);
        return RUX_OK;
    }
    // The first round's variables are set here, those of later rounds by ForeachLoopStep.
    if (ForeachAssignments(interp, statePtr) != RUX_OK) {
        goto error;
    }
    // From here on the callback owns the record, so nothing after this line may go to the error
    // label.
    Rux_NRAddCallback(interp, ForeachLoopStep, statePtr, nullptr, nullptr, nullptr);
    return RuxNREvalObjEx(interp, statePtr->body, 0, CurrentFrame(interp), statePtr->bodyWord);

error:
    ForeachCleanup(interp, statePtr);
    return RUX_ERROR;
}

} // namespace

extern "C" {

// ------------------------------------------------ non-recursive procedures

int RuxNRIfObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc <= 1) {
        return RuxRaise(interp, {kNoExpression, StringOf(objv[0]), "\" argument"},
                        {"RUX", "WRONGARGS"});
    }
    // Word 1 is the first condition; IfConditionCallback finds and checks all the words after it.
    return ScheduleIfCondition(interp, objc, objv, 1);
}

int RuxNRForObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 5) {
        Rux_WrongNumArgs(interp, 1, objv, "start test next command");
        return RUX_ERROR;
    }
    // The arguments are not in word order: the body is word 4 and the next script word 3.
    LoopRecord *iterPtr =
        NewLoopRecord(objv[2], objv[4], objv[3], "\n    (\"for\" body line %d)", 4);
    Rux_NRAddCallback(interp, ForSetupCallback, iterPtr, nullptr, nullptr, nullptr);
    return RuxNREvalObjEx(interp, objv[1], 0, CurrentFrame(interp), 1);
}

int RuxNRWhileObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "test command");
        return RUX_ERROR;
    }
    LoopRecord *iterPtr =
        NewLoopRecord(objv[1], objv[2], nullptr, "\n    (\"while\" body line %d)", 2);
    // With no start script to run, returning OK is enough: the queued step sees that code and
    // tests the condition before the first body.
    Rux_NRAddCallback(interp, RuxNRForIterCallback, iterPtr, nullptr, nullptr, nullptr);
    return RUX_OK;
}

int RuxNRForeachCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return EachloopCmd(interp, 0, objc, objv);
}

int RuxNRLmapCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return EachloopCmd(interp, 1, objc, objv);
}

// ------------------------------------------------------ plain procedures

RUX_NR_OBJ_PROC(Rux_IfObjCmd, RuxNRIfObjCmd)

RUX_NR_OBJ_PROC(Rux_ForObjCmd, RuxNRForObjCmd)

RUX_NR_OBJ_PROC(Rux_WhileObjCmd, RuxNRWhileObjCmd)

RUX_NR_OBJ_PROC(Rux_ForeachObjCmd, RuxNRForeachCmd)

RUX_NR_OBJ_PROC(Rux_LmapObjCmd, RuxNRLmapCmd)

int Rux_BreakObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    // The code itself is the whole effect; the callback of the enclosing loop gives it its
    // meaning.
    return RUX_BREAK;
}

int Rux_ContinueObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 1) {
        Rux_WrongNumArgs(interp, 1, objv, nullptr);
        return RUX_ERROR;
    }
    return RUX_CONTINUE;
}

int Rux_IncrObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 2 && objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "varName ?increment?");
        return RUX_ERROR;
    }
    // A default increment is a new object nobody holds yet. Taking a reference in both cases lets
    // the single release below free it, while the caller's word keeps its own count.
    Rux_Obj *incrPtr = objc == 3 ? objv[2] : Rux_NewIntObj(1);
    Rux_IncrRefCount(incrPtr);
    Rux_Obj *newValuePtr = RuxIncrObjVar2(interp, objv[1], nullptr, incrPtr, RUX_LEAVE_ERR_MSG);
    Rux_DecrRefCount(incrPtr);
    // The flag passed above makes the failed call leave its message in the interpreter, so only
    // the code is returned.
    if (newValuePtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_SetObjResult(interp, newValuePtr);
    return RUX_OK;
}

} // extern "C"
