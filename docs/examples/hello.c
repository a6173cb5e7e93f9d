/* hello.c - a host program: one interpreter, a script and its result, an
 * error and its return options. */
#include <rux.h>

#include <stdio.h>

/* Prints the value of one return option, which the dictionary holds. */
static void PrintOption(Rux_Obj *options, const char *name) {
    Rux_Obj *key = Rux_NewStringObj(name, -1);
    Rux_Obj *value;
    Rux_IncrRefCount(key);
    if (Rux_DictObjGet(NULL, options, key, &value) == RUX_OK && value != NULL) {
        printf("%s: %s\n", name, Rux_GetString(value));
    }
    Rux_DecrRefCount(key);
}

int main(int argc, char **argv) {
    Rux_Interp *interp;
    Rux_Obj *options;
    int code;

    (void)argc;
    Rux_FindExecutable(argv[0]);
    interp = Rux_CreateInterp();
    if (Rux_Init(interp) != RUX_OK) {
        fprintf(stderr, "no script library: %s\n", Rux_GetStringResult(interp));
        return 1;
    }

    code = Rux_Eval(interp, "set words {gamma alpha beta}\n"
                            "lsort $words");
    printf("code %d, result: %s\n", code, Rux_GetStringResult(interp));

    /* Variables persist between evaluations. */
    code = Rux_Eval(interp, "llength $words");
    printf("code %d, result: %s\n", code, Rux_GetStringResult(interp));

    /* An error: the message is the result, the rest is in the options. */
    code = Rux_Eval(interp, "proc half {n} {expr {$n / 0}}\n"
                            "half 7");
    printf("code %d, result: %s\n", code, Rux_GetStringResult(interp));
    options = Rux_GetReturnOptions(interp, code);
    Rux_IncrRefCount(options);
    PrintOption(options, "-errorcode");
    PrintOption(options, "-errorline");
    PrintOption(options, "-errorinfo");
    Rux_DecrRefCount(options);

    Rux_DeleteInterp(interp);
    Rux_Finalize();
    return 0;
}
