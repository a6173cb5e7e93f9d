// threadSvListCmd.cpp - the tsv:: commands that treat a shared element as
// a list and change it in place, under its bucket's lock, so that threads
// can share one list as a queue or a stack without copying it in and out.
//
// Only the values crossing the store's boundary are deep copied; lists
// inside a stored list were made in the store and are changed in place.
#include <cctype>
#include <cstring>

#include "threadInt.h"

namespace {

Rux_Mutex initMutex;
int listRegistered;

// Adds a hint to a failed index when the whole text is optional space, an optional sign, a 0, more
// digits and trailing space. "08" fits and returns 1; "0x" stops at the x and returns 0. It
// doesn't look at the digits' values, so it makes sense only after parsing has failed.
int SvCheckBadOctal(Rux_Interp *interp, const char *text) {
    const char *p = text;
    // The cast is needed because the ctype functions are undefined for negative values other than
    // EOF, which a plain char can hold.
    while (std::isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (*p == '+' || *p == '-') {
        p++;
    }
    if (*p != '0') {
        return 0;
    }
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        p++;
    }
    while (std::isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (*p != '\0') {
        return 0;
    }
    if (interp != nullptr) {
        Rux_AppendResult(interp, " (looks like invalid octal number)", static_cast<char *>(nullptr));
    }
    return 1;
}

// Turns an index word into a number without checking it against the list, so callers must clamp or
// reject the result. endValue is what "end" stands for: length - 1 where an existing element is
// meant, length where a position to insert at is meant. With endValue 4, "end-1" gives 3 and
// "end-9" gives -5.
int SvGetIntForIndex(Rux_Interp *interp, Rux_Obj *indexObj, int endValue, int *indexPtr) {
    int length;
    const char *text = Rux_GetStringFromObj(indexObj, &length);
    // At most three characters are compared, so "e" and "en" count as "end", and longer words must
    // start with all of it. The test of text[0] keeps out the empty word, which would match with a
    // prefix of zero.
    size_t prefix = static_cast<size_t>(length < 3 ? length : 3);
    if (text[0] == 'e' && std::strncmp(text, "end", prefix) == 0) {
        if (length <= 3) {
            *indexPtr = endValue;
            return RUX_OK;
        }
        if (text[3] == '-') {
            int offset;
            // Parsing starts at the minus sign, so "end-2" yields -2 and the offset is added, not
            // subtracted.
            if (Rux_GetInt(interp, text + 3, &offset) != RUX_OK) {
                return RUX_ERROR;
            }
            *indexPtr = endValue + offset;
            return RUX_OK;
        }
    } else if (Rux_GetIntFromObj(nullptr, indexObj, indexPtr) == RUX_OK) {
        return RUX_OK;
    }
    // Words such as "endx" fall through to here as well. The integer parse above ran with a null
    // interpreter, so this message is the one the script sees.
    if (interp != nullptr) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "bad index \"", text, "\": must be integer or end?-integer?",
                         static_cast<char *>(nullptr));
        SvCheckBadOctal(interp, text);
    }
    return RUX_ERROR;
}

// For errors whose message is already in the interpreter; the element must still be held.
int Fail(Rux_Interp *interp, Container *svObj) {
    return Sv_PutContainer(interp, svObj, RELEASE_ERROR);
}

// Needs low <= high. Callers pass 0 and the list's length, so in a list of 4 an index of -3
// becomes 0 and 9 becomes 4, the place after the last element.
int Clamp(int index, int low, int high) {
    return index < low ? low : index > high ? high : index;
}

// Deep copies of words, with a reference each, released by the caller.
struct Copies {
    int count;
    Rux_Obj **objs;
    // With n of zero objs stays null, which is what Insert passes on when lreplace has no new
    // elements.
    Copies(int n, Rux_Obj *const words[]) : count(n), objs(nullptr) {
        if (n > 0) {
            objs = reinterpret_cast<Rux_Obj **>(Rux_Alloc(n * sizeof(Rux_Obj *)));
            for (int i = 0; i < n; i++) {
                objs[i] = Sv_DuplicateObj(words[i]);
                // This reference is the struct's own, so a copy survives a list call that fails
                // without taking it, and the destructor can drop it either way.
                Rux_IncrRefCount(objs[i]);
            }
        }
    }
    ~Copies() {
        // Copies that a list has taken live on through the list's reference; the others are freed
        // here.
        for (int i = 0; i < count; i++) {
            Rux_DecrRefCount(objs[i]);
        }
        Rux_Free(reinterpret_cast<char *>(objs));
    }
    // A second struct with the same pointers would drop each reference and free the array twice.
    Copies(const Copies &) = delete;
    Copies &operator=(const Copies &) = delete;
};

// Replaces count elements from first on by copies of the words, and
// releases the element.  The copies' own references are dropped before the
// bucket is let go: once it is, another thread may use them in the list.
int Insert(Rux_Interp *interp, Container *svObj, Rux_Obj *listObj, int first, int count, int wordCount,
           Rux_Obj *const words[]) {
    int code;
    {
        Copies copies(wordCount, words);
        // A count of zero makes this a pure insertion, and zero words a pure deletion; the
        // commands below rely on both.
        code = Rux_ListObjReplace(interp, listObj, first, count, copies.count, copies.objs);
    }
    return Sv_PutContainer(interp, svObj, code == RUX_OK ? RELEASE_CHANGED : RELEASE_ERROR);
}

int SvLpopObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    if (objc > off + 1) {
        return SvUsage(interp, svObj, off, objv, "?index?");
    }
    Rux_Obj *listObj = SvContainerValue(svObj);
    int length;
    if (Rux_ListObjLength(interp, listObj, &length) != RUX_OK) {
        return Fail(interp, svObj);
    }
    // Without an index the first element is taken. Elements added by lappend thus come out in the
    // order they went in, and those added by lpush without an index come out newest first.
    int index = 0;
    // "end" is length - 1 here. For an empty list that is -1, which the range test below catches.
    if (objc == off + 1 && SvGetIntForIndex(interp, objv[off], length - 1, &index) != RUX_OK) {
        return Fail(interp, svObj);
    }
    if (index < 0 || index >= length) {
        return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
    }
    Rux_Obj *elemObj;
    Rux_ListObjIndex(interp, listObj, index, &elemObj);
    // The list may hold the only reference, and removing the element would then free it. This one
    // keeps it alive until the interpreter's result has its own.
    Rux_IncrRefCount(elemObj);
    Rux_ListObjReplace(interp, listObj, index, 1, 0, nullptr);
    Rux_SetObjResult(interp, elemObj);
    Rux_DecrRefCount(elemObj);
    return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
}

int SvLpushObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, true)) {
        return RUX_ERROR;
    }
    if (objc < off + 1) {
        return SvUsage(interp, svObj, off, objv, "element ?index?");
    }
    Rux_Obj *listObj = SvContainerValue(svObj);
    int length;
    if (Rux_ListObjLength(interp, listObj, &length) != RUX_OK) {
        return Fail(interp, svObj);
    }
    // The default puts the element at the front.
    int index = 0;
    if (objc > off + 1) {
        // "end" is the length itself here, one past the last element, so pushing at "end" appends.
        if (SvGetIntForIndex(interp, objv[off + 1], length, &index) != RUX_OK) {
            return Fail(interp, svObj);
        }
        index = Clamp(index, 0, length);
    }
    // Just the one word at objv + off is copied in; the index word after it is not part of the
    // list.
    return Insert(interp, svObj, listObj, index, 0, 1, objv + off);
}

int SvLappendObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, true)) {
        return RUX_ERROR;
    }
    if (objc < off + 1) {
        return SvUsage(interp, svObj, off, objv, "value ?value ...?");
    }
    Rux_Obj *listObj = SvContainerValue(svObj);
    // Each word is copied, appended and stripped of its extra reference before the next one, all
    // while the bucket is held. The first failure ends the command.
    for (int i = off; i < objc; i++) {
        int code;
        {
            Copies copy(1, objv + i);
            code = Rux_ListObjAppendElement(interp, listObj, copy.objs[0]);
        }
        if (code != RUX_OK) {
            return Fail(interp, svObj);
        }
    }
    // The script gets the whole list as a deep copy, so the cost of an append grows with the list
    // and not only with the new words.
    Rux_SetObjResult(interp, Sv_DuplicateObj(listObj));
    return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
}

int SvLreplaceObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    if (objc < off + 2) {
        return SvUsage(interp, svObj, off, objv, "first last ?element ...?");
    }
    Rux_Obj *listObj = SvContainerValue(svObj);
    int length, first, last;
    // The order counts: length has to be set before the two index calls use it, and the first
    // failure stops the chain with its own message in place.
    if (Rux_ListObjLength(interp, listObj, &length) != RUX_OK ||
        SvGetIntForIndex(interp, objv[off], length - 1, &first) != RUX_OK ||
        SvGetIntForIndex(interp, objv[off + 1], length - 1, &last) != RUX_OK) {
        return Fail(interp, svObj);
    }
    if (first < 0) {
        first = 0;
    }
    // An empty list skips this test, since no first could pass it and a replace would never be
    // able to fill it.
    if (length > 0 && first >= length) {
        Rux_AppendResult(interp, "list doesn't have element ", Rux_GetString(objv[off]), static_cast<char *>(nullptr));
        return Fail(interp, svObj);
    }
    if (last >= length) {
        last = length - 1;
    }
    // In a list of 5, first 1 and last "end-1" become 1 and 3, so three elements go. With first 3
    // and last 1 the count is zero, and the new words are inserted before element 3.
    int count = last >= first ? last - first + 1 : 0;
    // The words after the two indices are the new elements; there may be none, and the range is
    // then just deleted.
    return Insert(interp, svObj, listObj, first, count, objc - off - 2, objv + off + 2);
}

int SvLinsertObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, true)) {
        return RUX_ERROR;
    }
    if (objc < off + 2) {
        return SvUsage(interp, svObj, off, objv, "index element ?element ...?");
    }
    Rux_Obj *listObj = SvContainerValue(svObj);
    int length, index;
    if (Rux_ListObjLength(interp, listObj, &length) != RUX_OK ||
        SvGetIntForIndex(interp, objv[off], length, &index) != RUX_OK) {
        return Fail(interp, svObj);
    }
    // Out of range positions are pulled in and not refused: in a list of 3, index 10 inserts at 3,
    // after the last element, and -1 inserts at 0.
    index = Clamp(index, 0, length);
    return Insert(interp, svObj, listObj, index, 0, objc - off - 1, objv + off + 1);
}

int SvLlengthObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    int length;
    // A failure is kept in code instead of being returned at once, because the element has to be
    // released first. An error from the release takes precedence over it.
    int code = Rux_ListObjLength(interp, SvContainerValue(svObj), &length);
    if (code == RUX_OK) {
        Rux_SetObjResult(interp, Rux_NewIntObj(length));
    }
    if (Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED) != RUX_OK) {
        return RUX_ERROR;
    }
    return code;
}

int SvLindexObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    if (objc != off + 1) {
        return SvUsage(interp, svObj, off, objv, "index");
    }
    Rux_Obj *listObj = SvContainerValue(svObj);
    int length, index;
    if (Rux_ListObjLength(interp, listObj, &length) != RUX_OK ||
        SvGetIntForIndex(interp, objv[off], length - 1, &index) != RUX_OK) {
        return Fail(interp, svObj);
    }
    // An index outside the list is not an error; the command succeeds without setting a result.
    if (index >= 0 && index < length) {
        Rux_Obj *elemObj;
        Rux_ListObjIndex(interp, listObj, index, &elemObj);
        // The element stays in the store, so the script gets a deep copy, made before the release.
        Rux_SetObjResult(interp, Sv_DuplicateObj(elemObj));
    }
    return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
}

int SvLrangeObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    if (objc != off + 2) {
        return SvUsage(interp, svObj, off, objv, "first last");
    }
    Rux_Obj *listObj = SvContainerValue(svObj);
    int length, first, last;
    Rux_Obj **elems;
    // elems points into the stored list's own array, so it may be used only while the element is
    // held and the list is unchanged. The copies below are made within that time.
    if (Rux_ListObjGetElements(interp, listObj, &length, &elems) != RUX_OK ||
        SvGetIntForIndex(interp, objv[off], length - 1, &first) != RUX_OK ||
        SvGetIntForIndex(interp, objv[off + 1], length - 1, &last) != RUX_OK) {
        return Fail(interp, svObj);
    }
    if (first < 0) {
        first = 0;
    }
    if (last >= length) {
        last = length - 1;
    }
    // In a list of 4, first -2 and last 9 have become 0 and 3 by now. In an empty list last is -1,
    // so the range is empty and no result is set.
    if (first <= last) {
        Rux_Obj *resultObj = Rux_NewListObj(0, nullptr);
        for (int i = first; i <= last; i++) {
            Rux_ListObjAppendElement(nullptr, resultObj, Sv_DuplicateObj(elems[i]));
        }
        Rux_SetObjResult(interp, resultObj);
    }
    return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
}

int SvLsearchObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const modes[] = {"-exact", "-glob", "-regexp", nullptr};
    // These must stay in the order of modes, as the lookup below stores a position in that table
    // in mode.
    enum { LS_EXACT, LS_GLOB, LS_REGEXP };
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    int mode = LS_GLOB;
    if (objc == off + 2) {
        if (Rux_GetIndexFromObjStruct(interp, objv[off], modes, sizeof(char *), "search mode", 0, &mode) != RUX_OK) {
            return Fail(interp, svObj);
        }
    } else if (objc != off + 1) {
        return SvUsage(interp, svObj, off, objv, "?mode? pattern");
    }
    // The pattern is the last word whether or not a mode comes before it.
    Rux_Obj *patternObj = objv[objc - 1];
    int patternLength;
    const char *pattern = Rux_GetStringFromObj(patternObj, &patternLength);
    int length;
    Rux_Obj **elems;
    if (Rux_ListObjGetElements(interp, SvContainerValue(svObj), &length, &elems) != RUX_OK) {
        return Fail(interp, svObj);
    }
    // Serves both as the loop's stop condition and as the answer when nothing matches.
    int found = -1;
    for (int i = 0; i < length && found < 0; i++) {
        int elemLength;
        const char *elem = Rux_GetStringFromObj(elems[i], &elemLength);
        int match;
        switch (mode) {
        case LS_EXACT:
            // The lengths are compared first because memcmp reads elemLength bytes from both sides
            // and would run past a shorter pattern. Comparing bytes also handles values with
            // embedded nulls.
            match = elemLength == patternLength && std::memcmp(elem, pattern, elemLength) == 0;
            break;
        case LS_GLOB:
            match = Rux_StringMatch(elem, pattern);
            break;
        default:
            match = Rux_RegExpMatchObj(interp, elems[i], patternObj);
            // A negative value is an error in the match, not a mismatch, so the search ends with
            // the element released.
            if (match < 0) {
                return Fail(interp, svObj);
            }
            break;
        }
        if (match) {
            found = i;
        }
    }
    Rux_SetObjResult(interp, Rux_NewIntObj(found));
    return Sv_PutContainer(interp, svObj, RELEASE_UNCHANGED);
}

// Replaces the element the indices lead to, in place; the lists on the
// path belong to the stored value, so each has its string form dropped.
// The walk keeps the path in a heap array: its depth is the script's.
Rux_Obj *SvLsetFlat(Rux_Interp *interp, Rux_Obj *listObj, int indexCount, Rux_Obj *const indexWords[],
                    Rux_Obj *value) {
    Rux_Obj *const *indices = indexWords;
    // Indices may come as separate words or as one list: 1 0 and {1 0} lead to the same element. A
    // single word is read as a list, and indexCount becomes its length, which sizes path and
    // bounds the walk.
    if (indexCount == 1) {
        Rux_Obj **elems;
        if (Rux_ListObjGetElements(interp, indexWords[0], &indexCount, &elems) != RUX_OK) {
            return nullptr;
        }
        indices = elems;
    }
    if (indexCount == 0) {
        return value;
    }
    auto **path = reinterpret_cast<Rux_Obj **>(Rux_Alloc(indexCount * sizeof(Rux_Obj *)));
    Rux_Obj *current = listObj;
    int index = 0;
    for (int level = 0; level < indexCount; level++) {
        int length;
        Rux_Obj **elems;
        // For a stored {a {b c}} and indices 1 0, level 0 finds index 1 in the outer list and
        // moves on to {b c}, where level 1 finds index 0. "end" is resolved against the list at
        // each level.
        if (Rux_ListObjGetElements(interp, current, &length, &elems) != RUX_OK ||
            SvGetIntForIndex(interp, indices[level], length - 1, &index) != RUX_OK) {
            Rux_Free(reinterpret_cast<char *>(path));
            return nullptr;
        }
        if (index < 0 || index >= length) {
            Rux_SetResult(interp, const_cast<char *>("list index out of range"), RUX_STATIC);
            Rux_Free(reinterpret_cast<char *>(path));
            return nullptr;
        }
        path[level] = current;
        // The last level doesn't descend: current must remain the list that holds the slot, with
        // index as the position in it.
        if (level + 1 < indexCount) {
            current = elems[index];
        }
    }
    // Checked to the end before anything changes: a bad index leaves the
    // list as it was.
    Rux_Obj *copy = Sv_DuplicateObj(value);
    // The copy is made by the store's own routine and held across the replace; afterwards the
    // list's reference is the one that keeps it.
    Rux_IncrRefCount(copy);
    Rux_ListObjReplace(nullptr, current, index, 1, 1, &copy);
    Rux_DecrRefCount(copy);
    // The replace works on the innermost list only, while the outer ones may still cache a string
    // that shows the old element. In the example above both the outer list and the former {b c}
    // are cleared.
    for (int level = indexCount - 1; level >= 0; level--) {
        Rux_InvalidateStringRep(path[level]);
    }
    Rux_Free(reinterpret_cast<char *>(path));
    return value;
}

int SvLsetObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Container *svObj;
    int off;
    if (!SvLocate(clientData, interp, objc, objv, &svObj, &off, false)) {
        return RUX_ERROR;
    }
    if (objc < off + 2) {
        return SvUsage(interp, svObj, off, objv, "index ?index...? value");
    }
    Rux_Obj *listObj = SvContainerValue(svObj);
    // The last word is the new value and those between it and the element are indices. The
    // returned pointer is the caller's own value and serves only to tell success from null.
    if (SvLsetFlat(interp, listObj, objc - off - 1, objv + off, objv[objc - 1]) == nullptr) {
        return Fail(interp, svObj);
    }
    Rux_SetObjResult(interp, Sv_DuplicateObj(listObj));
    return Sv_PutContainer(interp, svObj, RELEASE_CHANGED);
}

} // namespace

// The store's deep copy walks lists itself, without recursion; this hands
// its result over for callers that reach the registered procedure.
void DupListObjShared(Rux_Obj *srcPtr, Rux_Obj *copyPtr) {
    Rux_Obj *deep = Sv_DuplicateObj(srcPtr);
    int count;
    Rux_Obj **elems;
    // The elements still belong to deep here, so copyPtr has to take them before deep is let go.
    Rux_ListObjGetElements(nullptr, deep, &count, &elems);
    Rux_SetListObj(copyPtr, count, elems);
    // The new copy has no reference of its own yet; raising the count and dropping it again frees
    // deep, while the elements live on in copyPtr.
    Rux_IncrRefCount(deep);
    Rux_DecrRefCount(deep);
}

void Sv_RegisterListCommands(void) {
    // A thread that reads 1 skips the mutex; the acquire load guarantees that it then sees the
    // finished registrations.
    if (__atomic_load_n(&listRegistered, __ATOMIC_ACQUIRE)) {
        return;
    }
    Rux_MutexLock(&initMutex);
    // Another thread may have registered everything while this one waited for the mutex.
    if (!listRegistered) {
        struct Command {
            const char *name;
            Rux_ObjCmdProc *proc;
        };
        static const Command commands[] = {
            {"lpop", SvLpopObjCmd},       {"lpush", SvLpushObjCmd},     {"lappend", SvLappendObjCmd},
            {"lreplace", SvLreplaceObjCmd}, {"linsert", SvLinsertObjCmd}, {"llength", SvLlengthObjCmd},
            {"lindex", SvLindexObjCmd},   {"lrange", SvLrangeObjCmd},   {"lsearch", SvLsearchObjCmd},
            {"lset", SvLsetObjCmd}};
        // A new command needs just a row in the table above, as the loop takes its bounds from the
        // array.
        for (const Command &command : commands) {
            Sv_RegisterCommand(command.name, command.proc, nullptr);
        }
        Sv_RegisterObjType(Rux_GetObjType("list"), DupListObjShared);
        // Set last, after the commands and the type: raised earlier, it would let another thread
        // return before they are all in place.
        __atomic_store_n(&listRegistered, 1, __ATOMIC_RELEASE);
    }
    Rux_MutexUnlock(&initMutex);
}
