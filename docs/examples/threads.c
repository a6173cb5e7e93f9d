/* threads.c - several interpreters in several threads.  An interpreter
 * belongs to the thread that made it; threads talk by queueing events on
 * each other's event queues. */
#include <rux.h>

#include <stdio.h>
#include <string.h>

#define WORKERS 3

/* What the main thread hands a worker. */
typedef struct Job {
    int index;
    Rux_ThreadId mainThread;
    char script[128];
} Job;

/* The event a worker queues on the main thread: the header first, then
 * the worker's own fields, all in one block from Rux_Alloc. */
typedef struct ResultEvent {
    Rux_Event header;
    int index;
    int code;
    char text[64];
} ResultEvent;

/* Touched only by the main thread, in the event procedure. */
static char results[WORKERS][80];
static int received = 0;

static int ResultProc(Rux_Event *evPtr, int flags) {
    ResultEvent *result = (ResultEvent *)evPtr;
    (void)flags;
    sprintf(results[result->index], "%d %s", result->code, result->text);
    received++;
    return 1; /* handled: the queue frees the event */
}

static void *Worker(Rux_ClientData clientData) {
    Job *job = (Job *)clientData;
    Rux_Interp *interp = Rux_CreateInterp();
    ResultEvent *result = (ResultEvent *)Rux_Alloc(sizeof(ResultEvent));

    result->header.proc = ResultProc;
    result->index = job->index;
    result->code = Rux_Eval(interp, job->script);
    strncpy(result->text, Rux_GetStringResult(interp), sizeof result->text - 1);
    result->text[sizeof result->text - 1] = '\0';
    Rux_DeleteInterp(interp);

    Rux_ThreadQueueEvent(job->mainThread, &result->header, RUX_QUEUE_TAIL);
    Rux_ThreadAlert(job->mainThread);
    /* Ends the thread after freeing what the library kept for it. */
    Rux_ExitThread(0);
}

int main(int argc, char **argv) {
    static const char *const scripts[WORKERS] = {
        "set sum 0; for {set i 1} {$i <= 1000} {incr i} {incr sum $i}; set sum",
        "string reverse [string toupper {threads}]",
        "expr {2 ** 100}",
    };
    Job jobs[WORKERS];
    Rux_ThreadId threads[WORKERS];
    Rux_Interp *interp;
    int i;

    (void)argc;
    Rux_FindExecutable(argv[0]);
    /* The main thread's own interpreter, and its event queue. */
    interp = Rux_CreateInterp();
    for (i = 0; i < WORKERS; i++) {
        jobs[i].index = i;
        jobs[i].mainThread = Rux_GetCurrentThread();
        strcpy(jobs[i].script, scripts[i]);
        if (Rux_CreateThread(&threads[i], Worker, &jobs[i], RUX_THREAD_DEFAULT_STACK,
                             RUX_THREAD_JOINABLE) != RUX_OK) {
            fprintf(stderr, "cannot start a thread\n");
            return 1;
        }
    }
    /* The results come in any order; each lands in its own slot. */
    while (received < WORKERS) {
        Rux_DoOneEvent(RUX_ALL_EVENTS);
    }
    for (i = 0; i < WORKERS; i++) {
        int status;
        Rux_JoinThread(threads[i], &status);
        printf("worker %d: %s\n", i, results[i]);
    }
    Rux_Eval(interp, "info commands after");
    printf("main thread: %s\n", Rux_GetStringResult(interp));

    Rux_DeleteInterp(interp);
    Rux_Finalize();
    return 0;
}
