/* events.c - a host that runs the event loop: timers set from C and from
 * scripts, an idle callback, an error in the background, and a loop that
 * waits for a variable. */
#include <rux.h>

#include <stdio.h>

/* log WORDS...: prints its words; all output goes through C's stdio. */
static int LogCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                  Rux_Obj *const objv[]) {
    int i;
    (void)clientData;
    (void)interp;
    for (i = 1; i < objc; i++) {
        printf("%s%s", Rux_GetString(objv[i]), i + 1 < objc ? " " : "\n");
    }
    return RUX_OK;
}

static void Tick(Rux_ClientData clientData) {
    printf("C timer %d\n", (int)(size_t)clientData);
}

static void Idle(Rux_ClientData clientData) {
    (void)clientData;
    printf("idle: nothing else to do\n");
}

int main(int argc, char **argv) {
    Rux_Interp *interp;
    int i, code;

    (void)argc;
    Rux_FindExecutable(argv[0]);
    interp = Rux_CreateInterp();
    Rux_Init(interp);
    Rux_CreateObjCommand(interp, "log", LogCmd, NULL, NULL);

    for (i = 1; i <= 3; i++) {
        Rux_CreateTimerHandler(200 * i, Tick, (Rux_ClientData)(size_t)i);
    }
    Rux_DoWhenIdle(Idle, NULL);
    code = Rux_Eval(interp,
                    "proc report {message options} {log background error: $message}\n"
                    "interp bgerror {} report\n"
                    "after 300 {log script timer}\n"
                    "after 500 {error oops}\n"
                    "after 700 {set done 1}");
    if (code != RUX_OK) {
        printf("%s\n", Rux_GetStringResult(interp));
    }

    /* The loop vwait runs, written out: one event at a time until the
     * script sets the variable. */
    while (Rux_GetVar(interp, "done", RUX_GLOBAL_ONLY) == NULL) {
        Rux_DoOneEvent(RUX_ALL_EVENTS);
    }
    printf("done\n");

    /* The same from a script. */
    Rux_Eval(interp, "after 10 {set ready yes}; vwait ready; log ready: $ready");

    Rux_DeleteInterp(interp);
    Rux_Finalize();
    return 0;
}
