// env.cpp - the global array env, a mirror of the process environment.
//
// A trace on the array reads an element from the environment, writes and
// unsets go to the environment at once, and an array subcommand first
// brings the whole array up to date.  The environment is shared by every
// interpreter of every thread, so all of it happens under envMutex; no
// script runs while the lock is held, since element writes that scripts
// may trace are made only after it is released.
#include "interp/interpInt.h"

#include <stdlib.h>
#include <string.h>

#include <cstdint>

#include <string_view>

extern char **environ;

namespace {

constexpr int kEnvTraceFlags =
    RUX_GLOBAL_ONLY | RUX_VTRACE_READ | RUX_VTRACE_WRITE | RUX_VTRACE_UNSET | RUX_VTRACE_ARRAY;

Rux_Mutex envMutex = nullptr;

// The strings this library put into the environment, so that it frees only
// its own, and the vector it installed, if any.
struct EnvCache {
    char **cache;
    int cacheSize;
    char **ourEnviron;
    int ourEnvironSize;
} env = {nullptr, 0, nullptr, 0};

char *EnvTraceProc(Rux_ClientData clientData, Rux_Interp *interp, const char *name1,
                   const char *name2, int flags);

// Takes the place of old with new in the cache, freeing old when it is
// ours; a null new removes old's slot.
void ReplaceString(char *oldStr, char *newStr) {
    int i = 0;
    while (i < env.cacheSize && env.cache[i] != nullptr && env.cache[i] != oldStr) {
        i++;
    }
    if (i < env.cacheSize) {
        if (env.cache[i] != nullptr) {
            Rux_Free(env.cache[i]);
        }
        if (newStr != nullptr) {
            env.cache[i] = newStr;
        } else {
            memmove(env.cache + i, env.cache + i + 1,
                    static_cast<size_t>(env.cacheSize - i - 1) * sizeof(char *));
            env.cache[env.cacheSize - 1] = nullptr;
        }
    } else if (newStr != nullptr) {
        env.cache = reinterpret_cast<char **>(Rux_Realloc(
            reinterpret_cast<char *>(env.cache),
            static_cast<unsigned>((env.cacheSize + 5) * sizeof(char *))));
        env.cache[env.cacheSize] = newStr;
        for (int j = 1; j < 5; j++) {
            env.cache[env.cacheSize + j] = nullptr;
        }
        env.cacheSize += 5;
    }
}

// Under a UTF-8 system encoding plain ASCII text reads the same converted,
// so the environment's entries (mostly such) are taken as they stand.
bool SystemEncodingIsUtf8() {
    Rux_Encoding system = RuxpPeekSystemEncoding();
    return system != nullptr && strcmp(Rux_GetEncodingName(system), "utf-8") == 0;
}

// Whether the text up to end is plain ASCII, eight bytes at a step.
bool IsAscii(const char *text, const char *end) {
    uint64_t high = 0;
    for (; end - text >= 8; text += 8) {
        uint64_t word;
        memcpy(&word, text, sizeof(word));
        high |= word;
    }
    for (; text < end; text++) {
        high |= static_cast<unsigned char>(*text);
    }
    return (high & 0x8080808080808080ull) == 0;
}

// Every entry with "=", as name and value pairs in UTF-8, read under the
// lock and used after it.  A start-up reads the whole environment, so each
// entry is measured once, and the list is made at once from all its words.
Rux_Obj *EnvironmentPairs() {
    Rux_DString ds;
    RuxMutexGuard guard(&envMutex);
    bool utf8 = SystemEncodingIsUtf8();
    int count = 0;
    while (environ != nullptr && environ[count] != nullptr) {
        count++;
    }
    auto **words = reinterpret_cast<Rux_Obj **>(
        Rux_Alloc(static_cast<unsigned>(sizeof(Rux_Obj *) * (2 * static_cast<size_t>(count) + 1))));
    int wordCount = 0;
    for (int k = 0; k < count; k++) {
        const char *text = environ[k];
        const char *p = text + strlen(text);
        if (utf8 && IsAscii(text, p)) {
            Rux_DStringInit(&ds);
        } else {
            text = RuxNativeToUtfDString(environ[k], &ds);
            p = text + Rux_DStringLength(&ds);
        }
        const auto *eq = static_cast<const char *>(memchr(text, '=', static_cast<size_t>(p - text)));
        if (eq != nullptr) {
            words[wordCount++] = Rux_NewStringObj(text, static_cast<int>(eq - text));
            words[wordCount++] = Rux_NewStringObj(eq + 1, static_cast<int>(p - eq - 1));
        }
        Rux_DStringFree(&ds);
    }
    Rux_Obj *pairs = Rux_NewListObj(wordCount, words);
    Rux_Free(reinterpret_cast<char *>(words));
    return pairs;
}

// Brings the array up to date with the environment without unsetting it,
// so the traces scripts placed on env stay.  Called from the array trace,
// which keeps the array's own traces from running for these elements.
void SyncEnv(Rux_Interp *interp) {
    Rux_Obj *pairs = EnvironmentPairs();
    Rux_IncrRefCount(pairs);
    int count;
    Rux_Obj **items;
    Rux_ListObjGetElements(nullptr, pairs, &count, &items);

    Rux_HashTable wanted;
    Rux_InitObjHashTable(&wanted);
    for (int i = 0; i < count; i += 2) {
        int isNew;
        Rux_SetHashValue(Rux_CreateHashEntry(&wanted, items[i], &isNew), items[i + 1]);
    }
    Rux_Var *arrayPtr;
    Rux_Var *varPtr =
        RuxLookupVar(interp, "env", nullptr, RUX_GLOBAL_ONLY, "read", 0, 0, &arrayPtr);
    Rux_Obj *stale = Rux_NewObj();
    Rux_IncrRefCount(stale);
    if (varPtr != nullptr && RuxIsVarArray(varPtr)) {
        Rux_HashSearch search;
        for (Rux_Var *elPtr = VarHashFirstVar(varPtr->value.tablePtr, &search); elPtr != nullptr;
             elPtr = VarHashNextVar(&search)) {
            if (RuxIsVarUndefined(elPtr)) {
                continue;
            }
            Rux_Obj *name = RuxVarHashGetKey(elPtr);
            Rux_HashEntry *hPtr = Rux_FindHashEntry(&wanted, name);
            if (hPtr == nullptr) {
                Rux_ListObjAppendElement(nullptr, stale, name);
            } else if (RuxIsVarScalar(elPtr) &&
                       strcmp(Rux_GetString(elPtr->value.objPtr),
                              Rux_GetString(static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr)))) == 0) {
                // Already right: no write, so no write trace fires for it.
                Rux_DeleteHashEntry(hPtr);
            }
        }
    }
    Rux_ListObjGetElements(nullptr, stale, &count, &items);
    for (int i = 0; i < count; i++) {
        Rux_UnsetVar2(interp, "env", Rux_GetString(items[i]), RUX_GLOBAL_ONLY);
    }
    Rux_ListObjGetElements(nullptr, pairs, &count, &items);
    for (int i = 0; i < count; i += 2) {
        if (Rux_FindHashEntry(&wanted, items[i]) != nullptr) {
            Rux_SetVar2Ex(interp, "env", Rux_GetString(items[i]), items[i + 1], RUX_GLOBAL_ONLY);
        }
    }
    Rux_DeleteHashTable(&wanted);
    Rux_DecrRefCount(stale);
    Rux_DecrRefCount(pairs);
}

bool ValidName(const char *name) { return *name != '\0' && strchr(name, '=') == nullptr; }

char *EnvTraceProc(Rux_ClientData, Rux_Interp *interp, const char *name1, const char *name2,
                   int flags) {
    if (flags & RUX_VTRACE_ARRAY) {
        SyncEnv(interp);
        return nullptr;
    }
    if (name2 == nullptr) {
        return nullptr;
    }
    if (flags & RUX_VTRACE_WRITE) {
        // Such a name would change or corrupt another entry.
        if (!ValidName(name2)) {
            Rux_SetErrorCode(interp, "RUX", "LOOKUP", "ENV", nullptr);
            return const_cast<char *>("bad environment variable name");
        }
        const char *value = Rux_GetVar2(interp, "env", name2, RUX_GLOBAL_ONLY);
        if (value != nullptr) {
            RuxSetEnv(name2, value);
        }
        return nullptr;
    }
    if (flags & RUX_VTRACE_READ) {
        Rux_DString ds;
        const char *value = RuxGetEnv(name2, &ds);
        if (value == nullptr) {
            return const_cast<char *>("no such variable");
        }
        Rux_SetVar2(interp, name1, name2, value, 0);
        Rux_DStringFree(&ds);
        return nullptr;
    }
    if (flags & RUX_VTRACE_UNSET) {
        RuxUnsetEnv(name2);
    }
    return nullptr;
}

} // namespace

extern "C" {

void RuxSetupEnv(Rux_Interp *interp) {
    Rux_UntraceVar2(interp, "env", nullptr, kEnvTraceFlags, EnvTraceProc, nullptr);
    Rux_UnsetVar2(interp, "env", nullptr, RUX_GLOBAL_ONLY);
    Rux_Obj *pairs = EnvironmentPairs();
    Rux_IncrRefCount(pairs);
    Rux_Obj *name = Rux_NewStringObj("::env", -1);
    Rux_IncrRefCount(name);
    RuxArraySet(interp, name, pairs);
    Rux_DecrRefCount(name);
    Rux_DecrRefCount(pairs);
    Rux_TraceVar2(interp, "env", nullptr, kEnvTraceFlags, EnvTraceProc, nullptr);
}

int RuxpFindVariable(const char *name, int *lengthPtr) {
    size_t nameLen = strlen(name);
    // An entry whose bytes up to the name's length and one past it are plain
    // ASCII is compared as it stands; only other entries are converted.
    bool plain = SystemEncodingIsUtf8() && IsAscii(name, name + nameLen);
    int i = 0;
    Rux_DString ds;
    for (; environ != nullptr && environ[i] != nullptr; i++) {
        const char *entry = environ[i];
        if (plain) {
            size_t k = 0;
            while (k <= nameLen && entry[k] != '\0' && static_cast<unsigned char>(entry[k]) < 0x80) {
                k++;
            }
            if (k > nameLen || entry[k] == '\0') {
                if (k > nameLen && strncmp(entry, name, nameLen) == 0 && entry[nameLen] == '=') {
                    *lengthPtr = static_cast<int>(nameLen);
                    return i;
                }
                continue;
            }
        }
        const char *text = RuxNativeToUtfDString(entry, &ds);
        bool match = strncmp(text, name, nameLen) == 0 && text[nameLen] == '=';
        Rux_DStringFree(&ds);
        if (match) {
            *lengthPtr = static_cast<int>(nameLen);
            return i;
        }
    }
    *lengthPtr = i;
    return -1;
}

void RuxSetEnv(const char *name, const char *value) {
    {
        RuxMutexGuard guard(&envMutex);
        int length;
        int index = RuxpFindVariable(name, &length);
        char *oldStr = nullptr;
        if (index == -1) {
            if (environ != env.ourEnviron || length + 2 > env.ourEnvironSize) {
                auto **newEnviron = reinterpret_cast<char **>(
                    Rux_Alloc(static_cast<unsigned>((length + 5) * sizeof(char *))));
                if (length > 0) {
                    memcpy(newEnviron, environ, static_cast<size_t>(length) * sizeof(char *));
                }
                if (env.ourEnvironSize != 0) {
                    Rux_Free(reinterpret_cast<char *>(env.ourEnviron));
                }
                environ = env.ourEnviron = newEnviron;
                env.ourEnvironSize = length + 5;
            }
            index = length;
            environ[index + 1] = nullptr;
        } else {
            Rux_DString ds;
            const char *text = RuxNativeToUtfDString(environ[index], &ds);
            bool same = strcmp(text + length + 1, value) == 0;
            Rux_DStringFree(&ds);
            // Interpreters that forward changes to each other stop here.
            if (same) {
                return;
            }
            oldStr = environ[index];
        }
        Rux_DString entry, external;
        Rux_DStringInit(&entry);
        Rux_DStringAppend(&entry, name, -1);
        Rux_DStringAppend(&entry, "=", 1);
        Rux_DStringAppend(&entry, value, -1);
        Rux_UtfToExternalDString(nullptr, Rux_DStringValue(&entry), Rux_DStringLength(&entry),
                                 &external);
        Rux_DStringFree(&entry);
        char *newStr = Rux_Alloc(static_cast<unsigned>(Rux_DStringLength(&external)) + 1);
        memcpy(newStr, Rux_DStringValue(&external),
               static_cast<size_t>(Rux_DStringLength(&external)) + 1);
        Rux_DStringFree(&external);
        environ[index] = newStr;
        ReplaceString(oldStr, newStr);
    }
    // "~" is expanded from HOME, so paths that used it resolve afresh.
    if (strcmp(name, "HOME") == 0) {
        Rux_FSMountsChanged(nullptr);
    }
}

void RuxUnsetEnv(const char *name) {
    RuxMutexGuard guard(&envMutex);
    int length;
    int index = RuxpFindVariable(name, &length);
    if (index == -1) {
        return;
    }
    char *oldStr = environ[index];
    int last = index;
    while (environ[last] != nullptr) {
        last++;
    }
    memmove(environ + index, environ + index + 1,
            static_cast<size_t>(last - index) * sizeof(char *));
    ReplaceString(oldStr, nullptr);
}

const char *RuxGetEnv(const char *name, Rux_DString *valuePtr) {
    RuxMutexGuard guard(&envMutex);
    int length;
    int index = RuxpFindVariable(name, &length);
    if (index == -1) {
        return nullptr;
    }
    Rux_DString ds;
    const char *text = RuxNativeToUtfDString(environ[index], &ds);
    const char *result = nullptr;
    if (text[length] == '=') {
        Rux_DStringInit(valuePtr);
        result = Rux_DStringAppend(valuePtr, text + length + 1, -1);
    }
    Rux_DStringFree(&ds);
    return result;
}

int Rux_PutEnv(const char *assignment) {
    if (assignment == nullptr) {
        return 0;
    }
    Rux_DString ds;
    RuxNativeToUtfDString(assignment, &ds);
    char *text = Rux_DStringValue(&ds);
    char *eq = strchr(text, '=');
    if (eq != nullptr && eq != text) {
        *eq = '\0';
        RuxSetEnv(text, eq + 1);
    }
    Rux_DStringFree(&ds);
    return 0;
}

void RuxFinalizeEnvironment(void) {
    if (env.cache != nullptr) {
        Rux_Free(reinterpret_cast<char *>(env.cache));
        env.cache = nullptr;
        env.cacheSize = 0;
        env.ourEnvironSize = 0;
    }
}

} // extern "C"
