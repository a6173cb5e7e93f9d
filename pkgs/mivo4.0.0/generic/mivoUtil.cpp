// mivoUtil.cpp - stacks, pooled lists, preservation, protection levels,
// namespace paths and scoped commands, shared by the whole class extension.
//
// Free list elements are kept for reuse in a pool of at most 200.  The pool
// belongs to the thread: interpreters of several threads each load the
// extension, and one that finishes empties only its own thread's pool.
#include "mivoInt.h"

#include <cstdio>
#include <cstring>

namespace {

// Supplies the low-level helpers the class extension builds on: a growable pointer stack, doubly
// linked lists, null-tolerant preservation calls, the interpreter's default protection level, name
// parsing and access checks. List elements come from and return to a per-thread pool, so creation
// and deletion share that state, and Mivo_FinishList empties it. Stacks and lists must be
// initialized before use and again after deletion. Both hold bare pointers and leave the values to
// their owners. The access checks build on one another, from a plain protection test up to the
// case of a base class calling an override.
constexpr const char *kUtilFile = "generic/mivoUtil";

// Pooled elements are chained through next alone; their other fields are stale until
// Mivo_CreateListElem resets them. listPoolLen must match the length of this chain, because
// creation trusts the count and not the pointer.
thread_local Mivo_ListElem *listPool = nullptr;
thread_local int listPoolLen = 0;

// The marker is set by Mivo_InitList and cleared by Mivo_DeleteList, so this catches a list that
// was never initialized or is already deleted.
void CheckList(Mivo_List *listPtr) {
    MIVO_ASSERT(listPtr->validate == MIVO_VALID_LIST, kUtilFile);
}

} // namespace

extern "C" {

void Mivo_Assert(const char *expression, const char *fileName, int line) {
    // The message gives the line before the file, so the arguments are passed in a different order
    // from the parameters.
    Rux_Panic("Mivo Assertion failed: \"%s\" (line %d of %s)", expression, line, fileName);
}

// ----------------------------------------------------------------- stacks

void Mivo_InitStack(Mivo_Stack *stack) {
    stack->len = 0;
    // Points into the structure itself, so a bytewise copy of a stack still using its inline array
    // would refer to the original's storage.
    stack->values = stack->space;
    stack->max = 5;
}

void Mivo_DeleteStack(Mivo_Stack *stack) {
    // Only a stack that has grown owns a heap block; the inline array must not be passed to
    // Rux_Free.
    if (stack->values != stack->space) {
        Rux_Free(reinterpret_cast<char *>(stack->values));
    }
    stack->values = nullptr;
    // With max at 0 the doubling in Mivo_PushStack would stay at 0, so the stack needs
    // Mivo_InitStack before it is pushed to again.
    stack->len = stack->max = 0;
}

// The stack grows while one free slot is still left, so the inline array
// holds four values.
void Mivo_PushStack(Rux_ClientData value, Mivo_Stack *stack) {
    // With max 5, the push that finds len 4 moves to 10 slots; the next growth, to 20, comes when
    // len is 9.
    if (stack->len + 1 >= stack->max) {
        stack->max *= 2;
        auto *newValues = reinterpret_cast<Rux_ClientData *>(
            Rux_Alloc(static_cast<unsigned>(sizeof(Rux_ClientData)) * stack->max));
        // The old values are copied before their block is freed, and only the len slots in use are
        // carried over.
        std::memcpy(newValues, stack->values, sizeof(Rux_ClientData) * stack->len);
        if (stack->values != stack->space) {
            Rux_Free(reinterpret_cast<char *>(stack->values));
        }
        stack->values = newValues;
    }
    stack->values[stack->len++] = value;
}

// An empty stack gives null, which a caller can't tell from a pushed null except by looking at len
// first.
Rux_ClientData Mivo_PopStack(Mivo_Stack *stack) {
    if (stack->len == 0) {
        return nullptr;
    }
    return stack->values[--stack->len];
}

Rux_ClientData Mivo_PeekStack(Mivo_Stack *stack) {
    return stack->len == 0 ? nullptr : stack->values[stack->len - 1];
}

// Positions count from the bottom, so 0 is the oldest value. An empty stack gives null for
// whatever position is asked, while a position past the top of a non-empty one fails the
// assertion.
Rux_ClientData Mivo_GetStackValue(Mivo_Stack *stack, int pos) {
    if (stack->len == 0) {
        return nullptr;
    }
    MIVO_ASSERT(pos < stack->len, kUtilFile);
    return stack->values[pos];
}

// ------------------------------------------------------------------ lists

void Mivo_InitList(Mivo_List *listPtr) {
    listPtr->validate = MIVO_VALID_LIST;
    listPtr->num = 0;
    listPtr->head = listPtr->tail = nullptr;
}

void Mivo_DeleteList(Mivo_List *listPtr) {
    CheckList(listPtr);
    Mivo_ListElem *elemPtr = listPtr->head;
    while (elemPtr != nullptr) {
        // The element may be freed or pooled by this call, so the walk continues from the
        // successor it returns.
        elemPtr = Mivo_DeleteListElem(elemPtr);
    }
    listPtr->validate = 0;
}

// Returns an element that knows its owner but is not linked in or counted. The insert and append
// functions do both; Mivo_DeleteListElem lowers num regardless, so an element must be linked and
// counted before it is deleted.
Mivo_ListElem *Mivo_CreateListElem(Mivo_List *listPtr) {
    CheckList(listPtr);
    Mivo_ListElem *elemPtr;
    if (listPoolLen > 0) {
        elemPtr = listPool;
        listPool = elemPtr->next;
        listPoolLen--;
    } else {
        elemPtr = reinterpret_cast<Mivo_ListElem *>(Rux_Alloc(sizeof(Mivo_ListElem)));
    }
    elemPtr->owner = listPtr;
    elemPtr->value = nullptr;
    elemPtr->prev = elemPtr->next = nullptr;
    return elemPtr;
}

// Unlinks the element and returns its successor, or null at the tail, so that a caller can delete
// while walking. The value is not freed.
Mivo_ListElem *Mivo_DeleteListElem(Mivo_ListElem *elemPtr) {
    Mivo_List *listPtr = elemPtr->owner;
    CheckList(listPtr);
    // Saved first, because pooling the element overwrites its next pointer.
    Mivo_ListElem *nextPtr = elemPtr->next;
    if (elemPtr->prev != nullptr) {
        elemPtr->prev->next = nextPtr;
    }
    if (nextPtr != nullptr) {
        nextPtr->prev = elemPtr->prev;
    }
    // Head and tail are tested separately since a sole element is both; removing it leaves both
    // null.
    if (listPtr->head == elemPtr) {
        listPtr->head = nextPtr;
    }
    if (listPtr->tail == elemPtr) {
        listPtr->tail = elemPtr->prev;
    }
    listPtr->num--;
    if (listPoolLen < MIVO_LIST_POOL_MAX) {
        elemPtr->next = listPool;
        listPool = elemPtr;
        listPoolLen++;
    } else {
        Rux_Free(reinterpret_cast<char *>(elemPtr));
    }
    return nextPtr;
}

Mivo_ListElem *Mivo_InsertList(Mivo_List *listPtr, Rux_ClientData value) {
    Mivo_ListElem *elemPtr = Mivo_CreateListElem(listPtr);
    elemPtr->value = value;
    elemPtr->next = listPtr->head;
    if (listPtr->head != nullptr) {
        listPtr->head->prev = elemPtr;
    }
    listPtr->head = elemPtr;
    // In an empty list the new element becomes the tail as well as the head.
    if (listPtr->tail == nullptr) {
        listPtr->tail = elemPtr;
    }
    listPtr->num++;
    return elemPtr;
}

Mivo_ListElem *Mivo_AppendList(Mivo_List *listPtr, Rux_ClientData value) {
    Mivo_ListElem *elemPtr = Mivo_CreateListElem(listPtr);
    elemPtr->value = value;
    elemPtr->prev = listPtr->tail;
    if (listPtr->tail != nullptr) {
        listPtr->tail->next = elemPtr;
    }
    listPtr->tail = elemPtr;
    if (listPtr->head == nullptr) {
        listPtr->head = elemPtr;
    }
    listPtr->num++;
    return elemPtr;
}

// Places the value before pos, which must be linked in a list; the list itself is found through
// the owner field.
Mivo_ListElem *Mivo_InsertListElem(Mivo_ListElem *pos, Rux_ClientData value) {
    MIVO_ASSERT(pos != 0L, kUtilFile);
    Mivo_List *listPtr = pos->owner;
    Mivo_ListElem *elemPtr = Mivo_CreateListElem(listPtr);
    elemPtr->value = value;
    // The new element takes its neighbours from pos before pos->prev is redirected; the other
    // order would lose the predecessor.
    elemPtr->prev = pos->prev;
    elemPtr->next = pos;
    if (pos->prev != nullptr) {
        pos->prev->next = elemPtr;
    }
    pos->prev = elemPtr;
    if (listPtr->head == pos) {
        listPtr->head = elemPtr;
    }
    listPtr->num++;
    return elemPtr;
}

// Mirror of Mivo_InsertListElem: the value goes after pos, and the tail moves when pos was last.
Mivo_ListElem *Mivo_AppendListElem(Mivo_ListElem *pos, Rux_ClientData value) {
    MIVO_ASSERT(pos != 0L, kUtilFile);
    Mivo_List *listPtr = pos->owner;
    Mivo_ListElem *elemPtr = Mivo_CreateListElem(listPtr);
    elemPtr->value = value;
    elemPtr->next = pos->next;
    elemPtr->prev = pos;
    if (pos->next != nullptr) {
        pos->next->prev = elemPtr;
    }
    pos->next = elemPtr;
    if (listPtr->tail == pos) {
        listPtr->tail = elemPtr;
    }
    listPtr->num++;
    return elemPtr;
}

// Replaces the pointer only; a previous value that needs releasing must be dealt with by the
// caller.
void Mivo_SetListValue(Mivo_ListElem *elemPtr, Rux_ClientData value) {
    MIVO_ASSERT(elemPtr != 0L, kUtilFile);
    CheckList(elemPtr->owner);
    elemPtr->value = value;
}

// Frees only idle elements; those still linked in lists are untouched. The pool stays usable,
// since an emptied pool makes the next creation allocate.
void Mivo_FinishList(void) {
    while (listPool != nullptr) {
        Mivo_ListElem *elemPtr = listPool;
        listPool = elemPtr->next;
        Rux_Free(reinterpret_cast<char *>(elemPtr));
    }
    listPoolLen = 0;
}

int MivoListPoolLength(void) { return listPoolLen; }

// ---------------------------------------- preservation, interpreter state

void Mivo_EventuallyFree(Rux_ClientData clientData, Rux_FreeProc *freeProc) {
    // Null is skipped here and in the two functions below, so callers may pass an optional pointer
    // unchecked.
    if (clientData != nullptr) {
        Rux_EventuallyFree(clientData, freeProc);
    }
}

void Mivo_PreserveData(Rux_ClientData clientData) {
    if (clientData != nullptr) {
        Rux_Preserve(clientData);
    }
}

void Mivo_ReleaseData(Rux_ClientData clientData) {
    if (clientData != nullptr) {
        Rux_Release(clientData);
    }
}

Rux_InterpState Mivo_SaveInterpState(Rux_Interp *interp, int status) {
    return Rux_SaveInterpState(interp, status);
}

int Mivo_RestoreInterpState(Rux_Interp *interp, Rux_InterpState state) {
    return Rux_RestoreInterpState(interp, state);
}

void Mivo_DiscardInterpState(Rux_InterpState state) { Rux_DiscardInterpState(state); }

// ------------------------------------------------------------- protection

int Mivo_Protection(Rux_Interp *interp, int newLevel) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    MIVO_ASSERT(infoPtr != 0L, kUtilFile);
    int oldLevel = infoPtr->protection;
    if (newLevel != 0) {
        MIVO_ASSERT(newLevel == 1 || newLevel == 2 || newLevel == 3 || newLevel == 4, kUtilFile);
        infoPtr->protection = newLevel;
    }
    return oldLevel;
}

// ------------------------------------------------ paths, scoped commands

void Mivo_ParseNamespPath(const char *name, Rux_DString *buffer, char **head, char **tail) {
    // Any earlier contents of the buffer are not released here. Both results point into the
    // buffer, so it must outlive them and be freed by the caller.
    Rux_DStringInit(buffer);
    Rux_DStringAppend(buffer, name, -1);
    char *text = Rux_DStringValue(buffer);
    char *lastSep = nullptr;
    // Keeps the last "::" found: "a::b::c" gives head "a::b" and tail "c".
    for (char *p = text; *p != '\0'; p++) {
        if (p[0] == ':' && p[1] == ':') {
            lastSep = p;
        }
    }
    // A simple name has a null head, unlike "::c", whose head is an empty string.
    if (lastSep == nullptr) {
        *head = nullptr;
        *tail = text;
        return;
    }
    *tail = lastSep + 2;
    char *end = lastSep;
    // Drops the whole run of colons, so "a:::b" splits into "a" and "b" and not "a:" and "b".
    while (end > text && end[-1] == ':') {
        end--;
    }
    *end = '\0';
    *head = text;
}

// Splits "namespace inscope namesp command" into its namespace and command. Any other name yields
// a null namespace and a copy of itself. On success the caller owns the command string and frees
// it with Rux_Free; on failure neither output is written.
int Mivo_DecodeScopedCommand(Rux_Interp *interp, const char *name, Rux_Namespace **rNsPtr,
                             char **rCmdPtr) {
    Rux_Namespace *nsPtr = nullptr;
    size_t length = std::strlen(name);
    char *cmdName = Rux_Alloc(static_cast<unsigned>(length + 1));
    std::memcpy(cmdName, name, length + 1);

    bool scoped = false;
    // "namespace", one space and "inscope" make 17 characters, so a scoped command needs at least
    // 18.
    if (length >= 18 && std::strncmp(name, "namespace", 9) == 0) {
        const char *p = name + 9;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
            p++;
        }
        // Requires whitespace between the two words, so "namespaceinscope" is not taken as scoped.
        scoped = p > name + 9 && std::strncmp(p, "inscope", 7) == 0;
    }
    if (scoped) {
        int listc = 0;
        const char **listv = nullptr;
        int code = Rux_SplitList(interp, name, &listc, &listv);
        if (code == RUX_OK && listc == 4) {
            nsPtr = Rux_FindNamespace(interp, listv[2], nullptr, RUX_LEAVE_ERR_MSG);
            if (nsPtr == nullptr) {
                code = RUX_ERROR;
            } else {
                // The copy of the full name gives way to the command word, which is copied because
                // listv is freed below.
                Rux_Free(cmdName);
                size_t cmdLength = std::strlen(listv[3]);
                cmdName = Rux_Alloc(static_cast<unsigned>(cmdLength + 1));
                std::memcpy(cmdName, listv[3], cmdLength + 1);
            }
        } else if (code == RUX_OK) {
            Rux_Obj *msgPtr = Rux_NewStringObj("malformed command \"", -1);
            Rux_AppendStringsToObj(msgPtr, name, "\": should be \"",
                                   "namespace inscope namesp command\"", nullptr);
            Rux_SetObjResult(interp, msgPtr);
            code = RUX_ERROR;
        }
        if (listv != nullptr) {
            Rux_Free(reinterpret_cast<char *>(listv));
        }
        if (code != RUX_OK) {
            char msg[512];
            // The name is cut at 400 characters so the surrounding text still fits in the 512-byte
            // buffer.
            snprintf(msg, sizeof msg, "\n    (while decoding scoped command \"%.400s\")", name);
            Rux_AddErrorInfo(interp, msg);
            Rux_Free(cmdName);
            return RUX_ERROR;
        }
    }
    *rNsPtr = nsPtr;
    *rCmdPtr = cmdName;
    return RUX_OK;
}


// ------------------------------------------------------------ access checks

int Mivo_CanAccess2(MivoClass *classPtr, int protection, Rux_Namespace *nsPtr) {
    if (protection == MIVO_PUBLIC) {
        return 1;
    }
    if (protection == MIVO_PRIVATE) {
        return classPtr->nsPtr == nsPtr;
    }
    MIVO_ASSERT(protection == MIVO_PROTECTED, kUtilFile);
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr));
    // A namespace that belongs to no class has no protected access.
    if (hPtr == nullptr) {
        return 0;
    }
    auto *callerPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    return Rux_FindHashEntry(&callerPtr->heritage, reinterpret_cast<const char *>(classPtr)) != nullptr;
}

int Mivo_CanAccess(MivoMemberFunc *memberFuncPtr, Rux_Namespace *nsPtr) {
    return Mivo_CanAccess2(memberFuncPtr->classPtr, memberFuncPtr->protection, nsPtr);
}

// Adds one case to Mivo_CanAccess: a base class may call a derived class's override of a method it
// can itself see. If Base has a protected draw and Derived overrides it, Base's code passes
// although Derived is not in its heritage.
int Mivo_CanAccessFunc(MivoMemberFunc *memberFuncPtr, Rux_Namespace *nsPtr) {
    if (Mivo_CanAccess(memberFuncPtr, nsPtr)) {
        return 1;
    }
    // Common functions get no such extension, so the plain check is final for them.
    if (memberFuncPtr->flags & MIVO_COMMON) {
        return 0;
    }
    Rux_HashEntry *hPtr =
        Rux_FindHashEntry(&memberFuncPtr->infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr));
    if (hPtr == nullptr) {
        return 0;
    }
    auto *callerPtr = static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
    // The reverse of the protected test: here the caller must be in the heritage of the member's
    // class.
    if (Rux_FindHashEntry(&memberFuncPtr->classPtr->heritage, reinterpret_cast<const char *>(callerPtr)) == nullptr) {
        return 0;
    }
    // Looks the name up as the caller's class resolves it; a method introduced only in the derived
    // class is not found and stays refused.
    hPtr = Rux_FindHashEntry(&callerPtr->resolveCmds, reinterpret_cast<const char *>(memberFuncPtr->namePtr));
    if (hPtr == nullptr) {
        return 0;
    }
    MivoMemberFunc *foundPtr = static_cast<MivoCmdLookup *>(Rux_GetHashValue(hPtr))->memberFuncPtr;
    // A common or private function in the caller's view does not count as overridden, so it opens
    // no access.
    return !(foundPtr->flags & MIVO_COMMON) && foundPtr->protection != MIVO_PRIVATE;
}

} // extern "C"
