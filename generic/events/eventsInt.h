// eventsInt.h - what the event loop offers beyond the public interface: to
// its own files, to the platform's notifier and start-up, and to the tests.
//
// The platform half of the notifier (the thread that waits on descriptors
// and the wake-up pipe) reaches the queues, the fork handlers and the
// asynchronous handlers' pipe through here, and the platform's start-up
// code implements the process start declared at the end; everything else
// uses rux.h, and what other folders share with the event loop is in
// ruxInt.h.
#ifndef RUX_EVENTS_EVENTSINT_H
#define RUX_EVENTS_EVENTSINT_H

#include "ruxInt.h"

// ------------------------------------------------------------ exit handlers

// Late handlers run at full finalisation after the threads' handlers, when
// the channels are already gone.
RUX_INT_EXTERN void RuxCreateLateExitHandler(Rux_ExitProc *proc, Rux_ClientData clientData);
RUX_INT_EXTERN void RuxDeleteLateExitHandler(Rux_ExitProc *proc, Rux_ClientData clientData);

// ---------------------------------------------------------------- notifier

RUX_INT_EXTERN void RuxInitNotifier(void);
RUX_INT_EXTERN void RuxFinalizeNotifier(void);
RUX_INT_EXTERN int RuxServiceIdle(void);
RUX_INT_EXTERN Rux_NotifierProcs ruxNotifierHooks;
// Fork handlers of the event loop's locks and thread lists; the child's
// handler of the queue list answers whether the forking thread has an
// initialised notifier.
RUX_INT_EXTERN void RuxNotifierForkPrepare(void);
RUX_INT_EXTERN void RuxNotifierForkParent(void);
RUX_INT_EXTERN int RuxNotifierForkChild(void);

// --------------------------------------------------- asynchronous handlers

RUX_INT_EXTERN void RuxFinalizeAsync(void);
RUX_INT_EXTERN void RuxAsyncForkPrepare(void);
RUX_INT_EXTERN void RuxAsyncForkParent(void);
RUX_INT_EXTERN void RuxAsyncForkChild(void);
// Called by the notifier thread when the wake-up pipe of asynchronous
// handlers was written: alerts every thread with a handler marked since.
RUX_INT_EXTERN void RuxAsyncAlertMarkedThreads(void);
// The read end of that pipe, or -1 before the first handler exists.
RUX_INT_EXTERN int RuxAsyncWakeFd(void);

// ------------------------------------------------------- background errors


// ------------------------------------------- process start (unix/ makes it)

RUX_INT_EXTERN void RuxpInitPlatform(void);
RUX_INT_EXTERN void RuxpSetInterfaces(void);
RUX_INT_EXTERN void RuxpSetInitialEncodings(void);
// Finds the executable's full name from argv[0] on the search path.
RUX_INT_EXTERN void RuxpFindExecutable(const char *argv0);

#endif // RUX_EVENTS_EVENTSINT_H
