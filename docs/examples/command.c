/* command.c - commands written in C: words in, a result built of new values
 * out, reference counts, a command with data of its own, and errors with
 * an error code. */
#include <rux.h>

#include <stdio.h>

/* tally LIST: a dictionary from each element to how often it occurs. */
static int TallyCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                    Rux_Obj *const objv[]) {
    Rux_Obj **elements;
    Rux_Obj *counts;
    int count, i;

    (void)clientData;
    if (objc != 2) {
        Rux_WrongNumArgs(interp, 1, objv, "list");
        return RUX_ERROR;
    }
    /* The array belongs to the list, which the caller holds for us. */
    if (Rux_ListObjGetElements(interp, objv[1], &count, &elements) != RUX_OK) {
        return RUX_ERROR;
    }
    counts = Rux_NewDictObj();
    for (i = 0; i < count; i++) {
        Rux_Obj *seen;
        Rux_WideInt n = 0;
        Rux_DictObjGet(NULL, counts, elements[i], &seen);
        if (seen != NULL) {
            Rux_GetWideIntFromObj(NULL, seen, &n);
        }
        /* The dictionary takes references to the key and the new value. */
        Rux_DictObjPut(NULL, counts, elements[i], Rux_NewWideIntObj(n + 1));
    }
    /* The result takes the new dictionary's first reference. */
    Rux_SetObjResult(interp, counts);
    return RUX_OK;
}

/* A counter command: its own count, freed when the command is deleted. */
typedef struct Counter {
    Rux_WideInt value;
} Counter;

static int CounterCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                      Rux_Obj *const objv[]) {
    Counter *counter = (Counter *)clientData;
    if (objc != 1) {
        Rux_SetObjResult(interp, Rux_ObjPrintf("counter \"%s\" takes no arguments",
                                               Rux_GetString(objv[0])));
        Rux_SetErrorCode(interp, "COUNTER", "ARGS", NULL);
        return RUX_ERROR;
    }
    counter->value++;
    Rux_SetObjResult(interp, Rux_NewWideIntObj(counter->value));
    return RUX_OK;
}

static void DeleteCounter(Rux_ClientData clientData) {
    printf("counter freed at %ld\n", (long)((Counter *)clientData)->value);
    Rux_Free((char *)clientData);
}

/* counter NAME START: makes the command NAME, which counts up from START. */
static int MakeCounterCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                          Rux_Obj *const objv[]) {
    Counter *counter;
    Rux_WideInt start;

    (void)clientData;
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "name start");
        return RUX_ERROR;
    }
    if (Rux_GetWideIntFromObj(interp, objv[2], &start) != RUX_OK) {
        return RUX_ERROR;
    }
    counter = (Counter *)Rux_Alloc(sizeof(Counter));
    counter->value = start;
    Rux_CreateObjCommand(interp, Rux_GetString(objv[1]), CounterCmd, counter, DeleteCounter);
    Rux_SetObjResult(interp, objv[1]);
    return RUX_OK;
}

/* Evaluates one script and prints its outcome as the shell would. */
static void Run(Rux_Interp *interp, const char *script) {
    int code = Rux_Eval(interp, script);
    printf("%s => %s%s\n", script, code == RUX_OK ? "" : "error: ",
           Rux_GetStringResult(interp));
}

int main(int argc, char **argv) {
    Rux_Interp *interp;
    Rux_Obj *words[3];
    int code, i;

    (void)argc;
    Rux_FindExecutable(argv[0]);
    interp = Rux_CreateInterp();
    Rux_CreateObjCommand(interp, "tally", TallyCmd, NULL, NULL);
    Rux_CreateObjCommand(interp, "counter", MakeCounterCmd, NULL, NULL);

    Run(interp, "tally {a b a c b a}");
    Run(interp, "dict get [tally {x y x}] x");
    Run(interp, "tally");
    Run(interp, "tally {a {b}c}");
    Run(interp, "counter next 10; next; next");
    Run(interp, "next 5");
    Run(interp, "set errorCode");
    Run(interp, "rename next {}");

    /* A call from C to a procedure of the script, word by word: no
     * quoting is needed, whatever the words hold. */
    Rux_Eval(interp, "proc greet {who what} {return \"$what, $who\"}");
    words[0] = Rux_NewStringObj("greet", -1);
    words[1] = Rux_NewStringObj("world [with brackets]", -1);
    words[2] = Rux_NewStringObj("hello", -1);
    for (i = 0; i < 3; i++) {
        Rux_IncrRefCount(words[i]);
    }
    code = Rux_EvalObjv(interp, 3, words, 0);
    printf("%d %s\n", code, Rux_GetStringResult(interp));
    for (i = 0; i < 3; i++) {
        Rux_DecrRefCount(words[i]);
    }

    Rux_DeleteInterp(interp);
    Rux_Finalize();
    return 0;
}
