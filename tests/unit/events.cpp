// events.cpp - the event queue, event sources, the notifier thread, file
// handlers, asynchronous handlers, timers and idle calls, sleeping, and the
// error and signal names.
#include "events/eventsInt.h"
#include "support.h"
#include "unixInt.h"

#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

using testsupport::Data;
using testsupport::RunInThread;
using testsupport::TestInterp;

namespace {

// The thread receives a pointer to the caller's callable, not a copy, so the callable must stay
// alive until the thread is joined. The lambda captures nothing, which is what allows it to be
// passed as a plain function pointer.
template <typename Fn> Rux_ThreadId StartThread(Fn *fn) {
    Rux_ThreadId id;
    EXPECT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData cd) -> void * {
                      (*static_cast<Fn *>(cd))();
                      return nullptr;
                  },
                  fn, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    return id;
}

// Reads the system clock directly, bypassing the replaceable time source. Measurements therefore
// stay in real time even when a test installs a clock of its own, and VirtualGetTime can build on
// it without calling itself.
double Seconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Serves everything that can be served without waiting.
void Drain() {
    // Each call serves some work and returns nonzero until none is ready. Due timers and idle
    // calls are included, so work left by one test is finished here.
    while (Rux_DoOneEvent(RUX_DONT_WAIT)) {
    }
}

// The event queue belongs to the thread and outlives a single test, so it is emptied before and
// after each one. Otherwise a leftover event would write into the next test's trace.
class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        RuxInitSubsystems();
        Drain();
    }
    void TearDown() override { Drain(); }
};

std::string trace;

// The header has to stay the first member: the queue handles a pointer to it, and the event
// procedure casts that pointer back to the whole record.
struct TestEvent {
    Rux_Event header;
    char name;
    int refusals; // times to answer "not now" first
};

int TestEventProc(Rux_Event *evPtr, int) {
    auto *ev = reinterpret_cast<TestEvent *>(evPtr);
    // Returning 0 asks the queue to keep the event for later, and 1 reports it as done. With
    // refusals at 1, the trace shows '-' on the first attempt and the name on the second.
    if (ev->refusals > 0) {
        ev->refusals--;
        trace += '-';
        return 0;
    }
    trace += ev->name;
    return 1;
}

Rux_Event *NewEvent(char name, int refusals = 0, Rux_EventProc *proc = TestEventProc) {
    // The memory comes from Rux_Alloc because the queue frees the event once it has been served.
    // After a successful queueing the caller must not free it.
    auto *ev = reinterpret_cast<TestEvent *>(Rux_Alloc(sizeof(TestEvent)));
    ev->header.proc = proc;
    ev->name = name;
    ev->refusals = refusals;
    return &ev->header;
}

// ------------------------------------------------------------- the queue

TEST_F(Events, QueuePositions) {
    // In "m1tam2" the first marked event goes to the front, a goes to the tail, and the second
    // marked event goes right after the first, giving "12a". In "hatbhc" each head insertion goes
    // before everything queued so far, giving "cab".
    struct Case {
        const char *ops; // t/h/m followed by the event's name, per event
        const char *order;
    };
    const Case kCases[] = {
        {"tatb", "ab"},
        {"tatbm1m2m3", "123ab"},
        {"tatbm1m2m3hH", "H123ab"},
        {"m1tam2", "12a"},
        {"hatbhc", "cab"},
    };
    for (const Case &c : kCases) {
        trace.clear();
        for (const char *p = c.ops; *p != '\0'; p += 2) {
            Rux_QueuePosition position =
                p[0] == 't' ? RUX_QUEUE_TAIL : p[0] == 'h' ? RUX_QUEUE_HEAD : RUX_QUEUE_MARK;
            Rux_QueueEvent(NewEvent(p[1]), position);
        }
        Drain();
        EXPECT_EQ(trace, c.order) << c.ops;
    }
}

TEST_F(Events, InvalidPositionQueuesNothing) {
    Rux_Event *evPtr = NewEvent('x');
    // The enumeration's values run from 0 to 3, so 3 is a position that
    // names none of them without leaving the type.
    Rux_QueueEvent(evPtr, static_cast<Rux_QueuePosition>(3));
    trace.clear();
    Drain();
    EXPECT_EQ(trace, "");
    // The queue did not take this event, so it still belongs to the test and has to be freed here.
    Rux_Free(reinterpret_cast<char *>(evPtr));
}

TEST_F(Events, NothingToDoReturnsZero) {
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 0);
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 0);
    EXPECT_EQ(Rux_ServiceAll(), 0); // the initial service mode
}

TEST_F(Events, RefusedEventKeepsItsPlace) {
    trace.clear();
    Rux_QueueEvent(NewEvent('a', 1), RUX_QUEUE_TAIL);
    Rux_QueueEvent(NewEvent('b'), RUX_QUEUE_TAIL);
    // One call passes over a, which refuses, and serves b instead, hence "-b". The refusing event
    // stays queued and is served by the drain that follows.
    EXPECT_EQ(Rux_ServiceEvent(0), 1);
    EXPECT_EQ(trace, "-b");
    Drain();
    EXPECT_EQ(trace, "-ba");
}

int RecursiveEventProc(Rux_Event *, int) {
    trace += '<';
    while (Rux_DoOneEvent(RUX_DONT_WAIT)) {
    }
    trace += '>';
    return 1;
}

TEST_F(Events, NestedLoopSkipsTheRunningEvent) {
    trace.clear();
    // The running event is still in the queue while its procedure serves others. The inner loop
    // has to step over it and serve b, which gives "<b>"; starting it again would recurse without
    // end.
    Rux_QueueEvent(NewEvent('r', 0, RecursiveEventProc), RUX_QUEUE_TAIL);
    Rux_QueueEvent(NewEvent('b'), RUX_QUEUE_TAIL);
    Drain();
    EXPECT_EQ(trace, "<b>");
}

int MatchEvent(Rux_Event *evPtr, Rux_ClientData clientData) {
    // Answers 1 for the single event whose address was passed as client data, so Rux_DeleteEvents
    // removes just that one.
    return evPtr == clientData ? 1 : 0;
}

// Deletes itself, then asks to stay: the queue must not touch it again.
int SelfDeletingEventProc(Rux_Event *evPtr, int) {
    trace += 'd';
    Rux_DeleteEvents(MatchEvent, evPtr);
    return 0;
}

TEST_F(Events, EventDeletedByItsOwnProcedureIsFreedOnce) {
    trace.clear();
    Rux_QueueEvent(NewEvent('a'), RUX_QUEUE_TAIL);
    // Queued at the head, this event runs first and deletes itself while the queue is being
    // walked. The trace "daz" shows that the walk then still finds both events behind it.
    Rux_QueueEvent(NewEvent('s', 0, SelfDeletingEventProc), RUX_QUEUE_HEAD);
    Rux_QueueEvent(NewEvent('z'), RUX_QUEUE_TAIL);
    Drain();
    EXPECT_EQ(trace, "daz");
}

TEST_F(Events, DeleteEventsMovesTheMarker) {
    trace.clear();
    Rux_Event *m1 = NewEvent('1');
    Rux_Event *m2 = NewEvent('2');
    Rux_QueueEvent(NewEvent('a'), RUX_QUEUE_TAIL);
    Rux_QueueEvent(m1, RUX_QUEUE_MARK);
    Rux_QueueEvent(m2, RUX_QUEUE_MARK);
    // m2 is the last marked event, so the marker has to move back to m1 when it is deleted. The
    // next marked event then goes after '1' and before 'a'; a marker left pointing at m2 would
    // refer to freed memory.
    Rux_DeleteEvents(MatchEvent, m2);
    Rux_QueueEvent(NewEvent('3'), RUX_QUEUE_MARK);
    Drain();
    EXPECT_EQ(trace, "13a");
}

TEST_F(Events, QueueingToAThreadWithoutNotifierFreesTheEvent) {
    RUX_SKIP_WITHOUT_LEAK_CHECKER();
    Rux_ThreadId gone = nullptr;
    // The thread has ended by the time RunInThread returns, so its id no longer has a queue behind
    // it. The outcome shows only as the absence of a leak, hence the skip when no leak checker is
    // running.
    RunInThread([&] { gone = Rux_GetCurrentThread(); });
    Rux_ThreadQueueEvent(gone, NewEvent('x'), RUX_QUEUE_TAIL); // freed: no leak
    Rux_ThreadAlert(gone);
}

TEST_F(Events, ServiceAllRunsEverythingOnceEnabled) {
    trace.clear();
    Rux_QueueEvent(NewEvent('a'), RUX_QUEUE_TAIL);
    Rux_QueueEvent(NewEvent('b'), RUX_QUEUE_TAIL);
    EXPECT_EQ(Rux_ServiceAll(), 0);
    // Until the mode is switched on, Rux_ServiceAll returns 0 and leaves both events queued. One
    // call then serves the two of them, and its return value says that something was served, not
    // how many.
    EXPECT_EQ(Rux_SetServiceMode(RUX_SERVICE_ALL), RUX_SERVICE_NONE);
    EXPECT_EQ(Rux_ServiceAll(), 1);
    EXPECT_EQ(trace, "ab");
    EXPECT_EQ(Rux_GetServiceMode(), RUX_SERVICE_ALL);
    EXPECT_EQ(Rux_ServiceAll(), 0);
    Rux_SetServiceMode(RUX_SERVICE_NONE);
}

// A replacement notifier whose wait says there is nothing to wait for.
int waitCalls;
int NothingToWaitFor(const Rux_Time *) {
    waitCalls++;
    return -1;
}

TEST_F(Events, VwaitWithNothingToWaitForFails) {
    Rux_NotifierProcs hooks = {};
    // Only the wait is replaced; the other members are zero from the initialiser. Installing an
    // all-zero set afterwards takes the replacement out again, so later tests wait normally.
    hooks.waitForEventProc = NothingToWaitFor;
    Rux_SetNotifier(&hooks);
    waitCalls = 0;
    TestInterp interp;
    int code = Rux_Eval(interp, "vwait x");
    std::string result = interp.Result();
    std::string errorCode = interp.ErrorCode();
    Rux_NotifierProcs none = {};
    Rux_SetNotifier(&none);
    EXPECT_EQ(code, RUX_ERROR);
    EXPECT_EQ(result, "can't wait for variable \"x\": would wait forever");
    EXPECT_EQ(errorCode, "RUX EVENT NO_SOURCES");
    EXPECT_EQ(waitCalls, 1);
}

// ------------------------------------------------------------ event sources

int setupCalls;
int checkCalls;
void CountingSetup(Rux_ClientData clientData, int) {
    setupCalls++;
    Rux_Time zero = {0, 0};
    // With client data present, the source asks for a wait of zero length, so the
    // Rux_DoOneEvent(0) in the test goes on to the check step instead of blocking.
    if (clientData != nullptr) {
        Rux_SetMaxBlockTime(&zero);
    }
}
void CountingCheck(Rux_ClientData clientData, int) {
    checkCalls++;
    // Queues its event on the first check only, so the source has no more events to offer later.
    if (clientData != nullptr && checkCalls == 1) {
        Rux_QueueEvent(NewEvent('c'), RUX_QUEUE_TAIL);
    }
}

TEST_F(Events, SourcesAreAskedAroundTheWait) {
    setupCalls = checkCalls = 0;
    trace.clear();
    Rux_CreateEventSource(CountingSetup, CountingCheck, Data("x"));
    EXPECT_EQ(Rux_DoOneEvent(0), 1); // the source's zero block time: no blocking
    EXPECT_EQ(trace, "c");
    EXPECT_EQ(setupCalls, 1);
    EXPECT_EQ(checkCalls, 1);
    // A source is identified by both procedures and the client data together, so this call removes
    // nothing. That setupCalls stays at 1 after the second deletion shows that the source really
    // is gone.
    Rux_DeleteEventSource(CountingSetup, CountingCheck, Data("other")); // no match
    Rux_DeleteEventSource(CountingSetup, CountingCheck, Data("x"));
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 0);
    EXPECT_EQ(setupCalls, 1);
}

// ---------------------------------------------------- the notifier thread

TEST_F(Events, AlertWakesAThreadWithNoHandlers) {
    std::atomic<int> stage{0};
    Rux_ThreadId waiter = nullptr;
    auto body = [&] {
        RuxInitSubsystems();
        // The id is stored before stage is set to 1. The main thread reads it only after seeing
        // that value, and the atomic store makes the earlier write visible to it.
        waiter = Rux_GetCurrentThread();
        stage = 1;
        double start = Seconds();
        Rux_WaitForEvent(nullptr);
        EXPECT_LT(Seconds() - start, 5.0);
        stage = 2;
        Rux_FinalizeThread();
    };
    Rux_ThreadId id = StartThread(&body);
    while (stage.load() == 0) {
        usleep(1000);
    }
    usleep(50000); // let it block
    // Still 1 after 50 milliseconds means that the wait has not returned by itself, so the alert
    // below is what ends it.
    EXPECT_EQ(stage.load(), 1);
    Rux_ThreadAlert(waiter);
    EXPECT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    EXPECT_EQ(stage.load(), 2);
}

TEST_F(Events, EventQueuedFromAnotherThreadIsServed) {
    std::atomic<int> stage{0};
    Rux_ThreadId waiter = nullptr;
    std::string seen;
    auto body = [&] {
        RuxInitSubsystems();
        waiter = Rux_GetCurrentThread();
        stage = 1;
        EXPECT_EQ(Rux_DoOneEvent(0), 1);
        seen = trace;
        Rux_FinalizeThread();
    };
    trace.clear();
    Rux_ThreadId id = StartThread(&body);
    while (stage.load() == 0) {
        usleep(1000);
    }
    usleep(20000);
    // The event is queued before the thread is alerted. The other way round, the thread could
    // wake, find its queue empty and go back to waiting.
    Rux_ThreadQueueEvent(waiter, NewEvent('q'), RUX_QUEUE_TAIL);
    Rux_ThreadAlert(waiter);
    EXPECT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    EXPECT_EQ(seen, "q");
}

TEST_F(Events, TimedWaitReturnsAfterItsLimit) {
    const Rux_Time limit = {0, 100000};
    double start = Seconds();
    EXPECT_EQ(Rux_WaitForEvent(&limit), 0);
    double took = Seconds() - start;
    // The limit is 0.1 seconds. The lower bound leaves a little room for clock granularity, and
    // the generous upper one allows for a loaded machine.
    EXPECT_GE(took, 0.09);
    EXPECT_LT(took, 2.0);
    const Rux_Time zero = {0, 0};
    start = Seconds();
    EXPECT_EQ(Rux_WaitForEvent(&zero), 0);
    EXPECT_LT(Seconds() - start, 1.0);
}

// Counts the threads of this process, which have one directory each under /proc/self/task. Names
// beginning with a dot are skipped, and the count is 0 if the directory cannot be opened.
int TaskCount() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (struct dirent *entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

TEST(EventsDeathTest, LastThreadFinalisingStopsTheNotifierThread) {
    // The child expects two threads while the notifier runs, the main one and the notifier's, and
    // one after finalising, printed as "2 1". Up to 100 pauses of 10 milliseconds give the ended
    // thread about a second to disappear from the listing.
    EXPECT_EXIT(
        {
            RuxInitSubsystems();
            Rux_DoOneEvent(RUX_DONT_WAIT); // a forked child starts its own notifier
            int before = TaskCount();
            Rux_FinalizeThread();
            // A joined thread may linger in /proc for a moment.
            int after = TaskCount();
            for (int i = 0; i < 100 && after > 1; i++) {
                usleep(10000);
                after = TaskCount();
            }
            std::fprintf(stderr, "%d %d\n", before, after);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^2 1\n$");
}

// A thread that waits while the last counted one stops the notifier must
// find either the old notifier's pipe still open or a new notifier: the
// pipe is never written after it is closed.
std::atomic<bool> pollerDone;

void *PollUntilDone(Rux_ClientData) {
    const Rux_Time zero = {0, 0};
    // Each pass is a wait of zero length, so this thread keeps calling into the notifier while the
    // other thread stops and restarts it.
    while (!pollerDone.load()) {
        Rux_WaitForEvent(&zero);
    }
    return nullptr;
}

void StopNotifierUnderAPoller() {
    RuxInitSubsystems();
    Rux_ThreadId poller;
    if (Rux_CreateThread(&poller, PollUntilDone, nullptr, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE) !=
        RUX_OK) {
        std::_Exit(2);
    }
    const Rux_Time zero = {0, 0};
    // The many rounds give the two threads a chance to meet at every point of a stop. A write to a
    // pipe with no reader left would raise SIGPIPE and end the child before it prints its message,
    // failing the exit check.
    for (int i = 0; i < 2000; i++) {
        Rux_ClientData notifier = Rux_InitNotifier();
        Rux_WaitForEvent(&zero);
        Rux_FinalizeNotifier(notifier);
    }
    pollerDone = true;
    Rux_JoinThread(poller, nullptr);
    std::fprintf(stderr, "stopped and started\n");
    std::_Exit(0);
}

TEST(EventsDeathTest, WaitWhileTheNotifierStopsWritesNoClosedPipe) {
    EXPECT_EXIT(StopNotifierUnderAPoller(), ::testing::ExitedWithCode(0), "^stopped and started\n$");
}

// ------------------------------------------------------------ file handlers

struct PipeEnds {
    // fds[0] is the read end and fds[1] the write end. Both are closed when the scope ends, so
    // handlers on them should be removed before that.
    int fds[2];
    PipeEnds() { EXPECT_EQ(pipe(fds), 0); }
    ~PipeEnds() {
        close(fds[0]);
        close(fds[1]);
    }
};

std::string fileTrace;
void FileProc(Rux_ClientData clientData, int mask) {
    fileTrace += static_cast<const char *>(clientData);
    // Exactly one of the two conditions gives a letter; any other mask, including both at once,
    // shows as "?" and fails the comparison.
    fileTrace += mask == RUX_READABLE ? "r" : mask == RUX_WRITABLE ? "w" : "?";
}

TEST(EventsForkDeathTest, ForkedChildLeavesTheParentsNotifierAlone) {
    RuxInitSubsystems(); // the parent's notifier thread runs
    Drain();
    // The child begins as a copy of a process whose notifier is running, but a fork does not copy
    // the notifier thread. It has to start one of its own, and stopping that one must not disturb
    // the parent's.
    EXPECT_EXIT(
        {
            Rux_DoOneEvent(RUX_DONT_WAIT); // the child's own notifier thread
            Rux_FinalizeThread();          // and its stop
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fileTrace.clear();
    Rux_CreateFileHandler(fds[0], RUX_READABLE, FileProc, Data("p"));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    double start = Seconds();
    // This wait blocks in the parent, so it returns only if the parent's own notifier still
    // reports the readable pipe after the child has come and gone.
    EXPECT_EQ(Rux_DoOneEvent(0), 1);
    EXPECT_LT(Seconds() - start, 5.0);
    EXPECT_EQ(fileTrace, "pr");
    Rux_DeleteFileHandler(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Events, FileHandlerOnAPipe) {
    PipeEnds p;
    fileTrace.clear();
    Rux_CreateFileHandler(p.fds[0], RUX_READABLE, FileProc, Data("a"));
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 0);
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EXPECT_EQ(Rux_DoOneEvent(0), 1);
    EXPECT_EQ(fileTrace, "ar");
    // Still readable: one event per wait, never two queued at once.
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 1);
    EXPECT_EQ(fileTrace, "arar");
    char c;
    ASSERT_EQ(read(p.fds[0], &c, 1), 1);
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 0);

    // The write end is writable at once; changing the mask takes it back.
    Rux_CreateFileHandler(p.fds[1], RUX_WRITABLE, FileProc, Data("b"));
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 1);
    EXPECT_EQ(fileTrace, "ararbw");
    // A mask of 0 keeps the handler registered but watches for nothing, so the pipe being writable
    // no longer produces events.
    Rux_CreateFileHandler(p.fds[1], 0, FileProc, Data("b"));
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 0);
    Rux_DeleteFileHandler(p.fds[1]);
    Rux_DeleteFileHandler(p.fds[0]);
    Rux_DeleteFileHandler(p.fds[0]); // not there: ignored
    // With both handlers removed, new data in the pipe must go unnoticed and the trace must stay
    // as it was.
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 0);
    EXPECT_EQ(fileTrace, "ararbw");
}

TEST_F(Events, DeletedHandlerLeavesItsQueuedEventHarmless) {
    PipeEnds p;
    fileTrace.clear();
    Rux_CreateFileHandler(p.fds[0], RUX_READABLE, FileProc, Data("a"));
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    const Rux_Time limit = {2, 0};
    // Waiting puts the file event in the queue but does not serve it. That leaves a gap in which
    // the handler can be deleted while its event is still pending; serving the event then has to
    // find no handler and do nothing.
    Rux_WaitForEvent(&limit); // queues the event
    Rux_DeleteFileHandler(p.fds[0]);
    Drain();
    EXPECT_EQ(fileTrace, "");
}

TEST_F(Events, DescriptorsBeyondTheSetsAreNotWatched) {
    fileTrace.clear();
    // Neither number belongs to a file opened here. A descriptor for which the sets have no bit
    // has to be ignored, as setting it would write outside them.
    Rux_CreateFileHandler(65536, RUX_READABLE, FileProc, Data("x"));
    Rux_CreateFileHandler(1 << 20, RUX_READABLE, FileProc, Data("x"));
    EXPECT_EQ(Rux_DoOneEvent(RUX_DONT_WAIT), 0);
    Rux_DeleteFileHandler(65536);
    EXPECT_EQ(fileTrace, "");
}

TEST_F(Events, TwoThreadsWokenByOneSelect) {
    PipeEnds a, b;
    std::atomic<int> ready{0};
    auto waiter = [&](int fd, const char *name, std::string *seen) {
        // Everything is captured by value except the counter, because the parameters of the outer
        // lambda are gone once it returns, long before the thread runs the inner one.
        return [=, &ready] {
            RuxInitSubsystems();
            std::string mine;
            // A handler gets a single client data pointer, so the output string and the name
            // travel together in this record. It lives on the thread's stack, so the handler is
            // deleted before the body returns.
            struct Ctx {
                std::string *out;
                const char *name;
            } ctx{&mine, name};
            Rux_CreateFileHandler(
                fd, RUX_READABLE,
                [](Rux_ClientData cd, int) {
                    auto *c = static_cast<Ctx *>(cd);
                    *c->out += c->name;
                },
                &ctx);
            // Counted only after the handler is in place, so the main thread does not write to the
            // pipes until both threads have registered.
            ready++;
            EXPECT_EQ(Rux_DoOneEvent(0), 1);
            Rux_DeleteFileHandler(fd);
            *seen = mine;
            Rux_FinalizeThread();
        };
    };
    std::string seenA, seenB;
    auto bodyA = waiter(a.fds[0], "A", &seenA);
    auto bodyB = waiter(b.fds[0], "B", &seenB);
    Rux_ThreadId ta = StartThread(&bodyA);
    Rux_ThreadId tb = StartThread(&bodyB);
    while (ready.load() < 2) {
        usleep(1000);
    }
    usleep(20000);
    // Both pipes are written back to back so that a single wake-up of the notifier may find the
    // two of them readable and have to wake both threads.
    ASSERT_EQ(write(a.fds[1], "x", 1), 1);
    ASSERT_EQ(write(b.fds[1], "x", 1), 1);
    EXPECT_EQ(Rux_JoinThread(ta, nullptr), RUX_OK);
    EXPECT_EQ(Rux_JoinThread(tb, nullptr), RUX_OK);
    EXPECT_EQ(seenA, "A");
    EXPECT_EQ(seenB, "B");
}

// ------------------------------------------------------ asynchronous handlers

std::string asyncTrace;
Rux_AsyncHandler chained;

int AsyncProc(Rux_ClientData clientData, Rux_Interp *, int code) {
    asyncTrace += static_cast<const char *>(clientData);
    asyncTrace += std::to_string(code);
    if (chained != nullptr) {
        Rux_AsyncHandler next = chained;
        // Cleared before the mark, so the chained handler is marked once. Left set, it would be
        // marked again by its own run, and the invoking call would never finish.
        chained = nullptr;
        Rux_AsyncMark(next);
    }
    // Returning the code plus one makes the hand-over visible: every handler's trace entry shows
    // the code that the one before it returned.
    return code + 1;
}

TEST_F(Events, MarkedHandlersRunInListOrder) {
    Rux_AsyncHandler a = Rux_AsyncCreate(AsyncProc, Data("a"));
    Rux_AsyncHandler b = Rux_AsyncCreate(AsyncProc, Data("b"));
    Rux_AsyncHandler c = Rux_AsyncCreate(AsyncProc, Data("c"));
    asyncTrace.clear();
    EXPECT_EQ(Rux_AsyncInvoke(nullptr, 5), 5); // nothing marked
    // c is marked before a, yet a runs first, since the order follows creation and not marking. a
    // turns 0 into 1 and c turns 1 into 2, giving "a0c1"; b is not marked and does not run.
    Rux_AsyncMark(c);
    Rux_AsyncMark(a);
    EXPECT_EQ(Rux_AsyncReady(), 1);
    EXPECT_EQ(*RuxGetAsyncReadyPtr(), 1);
    EXPECT_EQ(Rux_AsyncInvoke(nullptr, 5), 2); // a null interpreter starts at 0
    EXPECT_EQ(asyncTrace, "a0c1");
    EXPECT_EQ(Rux_AsyncReady(), 0);

    // Marked from inside a handler: run by the same call.
    // The interpreter is made first: its start-up scripts would run marked
    // handlers themselves.
    TestInterp interp;
    asyncTrace.clear();
    chained = b;
    Rux_AsyncMark(c);
    // c gets 7, marks b and returns 8. b comes earlier in the list, so the call has to look
    // through the list again to find it; b then gets 8 and returns 9.
    EXPECT_EQ(Rux_AsyncInvoke(interp, 7), 9);
    EXPECT_EQ(asyncTrace, "c7b8");
    EXPECT_EQ(Rux_AsyncReady(), 0);
    Rux_AsyncDelete(b);
    Rux_AsyncDelete(a);
    Rux_AsyncDelete(c);
}

TEST_F(Events, MarkFromAnotherThreadWakesTheLoop) {
    Rux_AsyncHandler h = Rux_AsyncCreate(AsyncProc, Data("t"));
    asyncTrace.clear();
    auto marker = [&] {
        usleep(50000);
        // The mark comes from another thread while this one is blocked in Rux_DoOneEvent, so it
        // has to wake the loop as well as set a flag. The handler is deleted only after the join,
        // when the marker can no longer use it.
        Rux_AsyncMark(h);
    };
    Rux_ThreadId id = StartThread(&marker);
    double start = Seconds();
    EXPECT_EQ(Rux_DoOneEvent(0), 1);
    EXPECT_LT(Seconds() - start, 5.0);
    EXPECT_EQ(asyncTrace, "t0");
    EXPECT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    Rux_AsyncDelete(h);
}

// A signal handler receives no client data, so the handle has to be reachable as a global. It is
// set before the signal action is installed.
Rux_AsyncHandler signalHandler;
void OnSignal(int) { Rux_AsyncMark(signalHandler); }

TEST_F(Events, MarkFromASignalHandlerWakesTheLoop) {
    signalHandler = Rux_AsyncCreate(AsyncProc, Data("s"));
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    struct sigaction saved;
    sigaction(SIGUSR1, &action, &saved);
    asyncTrace.clear();
    pthread_t self = pthread_self();
    auto signaller = [&] {
        usleep(50000);
        // Sends the signal to the thread that runs the event loop and not to the process at large,
        // so the handler interrupts the thread that is waiting.
        pthread_kill(self, SIGUSR1);
    };
    Rux_ThreadId id = StartThread(&signaller);
    EXPECT_EQ(Rux_DoOneEvent(0), 1);
    EXPECT_EQ(asyncTrace, "s0");
    EXPECT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    // The previous action comes back before the asynchronous handler is deleted, so a late signal
    // cannot mark a handler that no longer exists.
    sigaction(SIGUSR1, &saved, nullptr);
    Rux_AsyncDelete(signalHandler);
}

TEST(EventsDeathTest, DeletingAnotherThreadsHandlerPanics) {
    Rux_AsyncHandler h = Rux_AsyncCreate(AsyncProc, nullptr);
    // The panic happens in the child process of the death test. The parent's handler is untouched
    // by it and is deleted below by the thread that created it.
    EXPECT_DEATH(RunInThread([&] { Rux_AsyncDelete(h); }),
                 "Rux_AsyncDelete: async handler deleted by the wrong thread");
    Rux_AsyncDelete(h);
}

// ------------------------------------------------------ background errors

TEST(EventsDeathTest, FailingHandlerPrefixIsReportedOnStandardError) {
    // The handler is a two-word prefix whose command does not exist, so reporting "oops" fails in
    // turn and that failure is written to standard error. The loop then has to keep going until
    // done is set, which "went on" confirms.
    EXPECT_EXIT(
        {
            TestInterp interp;
            EXPECT_EQ(testsupport::Text(RuxGetBgErrorHandler(interp)), "::rux::Bgerror");
            testsupport::Value prefix("nosuch word");
            RuxSetBgErrorHandler(interp, prefix);
            Rux_Eval(interp, "after 0 {error oops}; after 0 {after idle {set done 1}}; vwait done");
            std::fprintf(stderr, "went on\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^error in background error handler:\ninvalid command name \"nosuch\"\n.*went on\n$");
}

TEST(EventsDeathTest, NullHandlerPrefixPanics) {
    EXPECT_DEATH(
        {
            TestInterp interp;
            RuxSetBgErrorHandler(interp, nullptr);
        },
        "RuxSetBgErrorHandler: NULL cmdPrefix argument");
}

TEST(BackgroundErrors, QueuedInOrderAndReportedByOneIdleCall) {
    TestInterp interp;
    ASSERT_EQ(Rux_Eval(interp, "proc bgerror {msg} { lappend ::seen $msg }"), RUX_OK);
    for (const char *message : {"one", "two", "three"}) {
        Rux_SetObjResult(interp, Rux_NewStringObj(message, -1));
        // Takes the current result as the message and leaves the result empty. The three reports
        // wait in a list, and the single idle call below delivers them in order to the bgerror
        // procedure.
        Rux_BackgroundError(interp);
        EXPECT_EQ(interp.Result(), ""); // the result is taken
    }
    Rux_BackgroundException(interp, RUX_OK); // nothing to report
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 1);
    ASSERT_EQ(Rux_Eval(interp, "set seen"), RUX_OK);
    EXPECT_EQ(interp.Result(), "one two three");
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 0);
}

TEST(BackgroundErrors, PendingReportsGoWithTheInterpreter) {
    {
        // The inner scope destroys the interpreter while a background report, a timer and an idle
        // script are still pending. The check after the scope shows that no idle call still refers
        // to it.
        TestInterp interp;
        Rux_SetObjResult(interp, Rux_NewStringObj("lost", -1));
        Rux_BackgroundError(interp);
        ASSERT_EQ(Rux_Eval(interp, "after 100000 x; after idle y"), RUX_OK);
    }
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 0); // the idle calls were cancelled
}

// ------------------------------------------------------- timers and idle

std::string timerTrace;
void TimerProc(Rux_ClientData clientData) { timerTrace += static_cast<const char *>(clientData); }
// The new timer is due at once but was created while timers were being served. It waits for the
// next event, so a timer that keeps creating timers cannot hold the loop for ever.
void TimerMakingTimer(Rux_ClientData) {
    timerTrace += "m";
    Rux_CreateTimerHandler(0, TimerProc, Data("n"));
}
void IdleMakingIdle(Rux_ClientData) {
    timerTrace += "I";
    Rux_DoWhenIdle(TimerProc, Data("j"));
}

TEST_F(Events, TimersFireByDeadlineThenCreation) {
    timerTrace.clear();
    double start = Seconds();
    // The longest timer is created first and still fires last, as the deadline decides. The two 30
    // millisecond timers share a delay and fire in the order of creation.
    Rux_CreateTimerHandler(60, TimerProc, Data("c"));
    Rux_CreateTimerHandler(30, TimerProc, Data("a"));
    Rux_CreateTimerHandler(30, TimerProc, Data("b"));
    Rux_TimerToken gone = Rux_CreateTimerHandler(10, TimerProc, Data("x"));
    Rux_DeleteTimerHandler(gone);
    Rux_DeleteTimerHandler(gone);    // no longer pending: ignored
    Rux_DeleteTimerHandler(nullptr); // ignored
    while (timerTrace.size() < 3) {
        Rux_DoOneEvent(0);
    }
    EXPECT_EQ(timerTrace, "abc");
    EXPECT_GE(Seconds() - start, 0.055);
}

TEST_F(Events, TimerMadeByATimerWaitsForTheNextEvent) {
    timerTrace.clear();
    Rux_CreateTimerHandler(0, TimerMakingTimer, nullptr);
    Rux_CreateTimerHandler(0, TimerProc, Data("o"));
    // One call serves both timers that existed when it began, hence "mo"; the one made by the
    // first of them appears only with the second call.
    EXPECT_EQ(Rux_DoOneEvent(RUX_TIMER_EVENTS), 1);
    EXPECT_EQ(timerTrace, "mo");
    EXPECT_EQ(Rux_DoOneEvent(RUX_TIMER_EVENTS), 1);
    EXPECT_EQ(timerTrace, "mon");
}

TEST_F(Events, IdleCallsWaitForTheirGeneration) {
    timerTrace.clear();
    Rux_DoWhenIdle(IdleMakingIdle, nullptr);
    Rux_DoWhenIdle(TimerProc, Data("k"));
    Rux_DoWhenIdle(TimerProc, Data("gone"));
    Rux_CancelIdleCall(TimerProc, Data("gone"));
    // Runs the calls that were waiting when it started. The one added by IdleMakingIdle belongs to
    // the next round, so the first trace is "Ik" and j follows with the second call.
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 1);
    EXPECT_EQ(timerTrace, "Ik");
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 1);
    EXPECT_EQ(timerTrace, "Ikj");
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 0);
}

TEST_F(Events, CancellingAnIdleCallRemovesEveryMatchingOne) {
    timerTrace.clear();
    // Idle calls are matched by procedure and client data pointer, so one array is used for both
    // registrations. They stand first and last in the list, and cancelling therefore has to repair
    // both ends of it.
    static char twice[] = "t";
    Rux_DoWhenIdle(TimerProc, twice);
    Rux_DoWhenIdle(TimerProc, Data("k"));
    Rux_DoWhenIdle(TimerProc, twice);
    Rux_CancelIdleCall(TimerProc, twice);
    Rux_DoWhenIdle(TimerProc, Data("l")); // the list's end moved back correctly
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 1);
    EXPECT_EQ(timerTrace, "kl");
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS | RUX_DONT_WAIT), 0);
}

// A clock that stands still where the test puts it.
Rux_Time fixedNow;
void FixedGetTime(Rux_Time *timePtr, Rux_ClientData) { *timePtr = fixedNow; }
// The time source is set as a pair, and this half leaves durations unchanged.
void NoScale(Rux_Time *, Rux_ClientData) {}

// A relative deadline that reaches a whole second is the same time as that
// second: a timer made for it later fires later.
TEST_F(Events, RelativeDeadlinesCarryIntoTheSeconds) {
    Rux_GetTimeProc *savedGet;
    Rux_ScaleTimeProc *savedScale;
    Rux_ClientData savedData;
    Rux_QueryTimeProc(&savedGet, &savedScale, &savedData);
    Rux_SetTimeProc(FixedGetTime, NoScale, nullptr);
    timerTrace.clear();
    // 10.999 seconds plus 1 millisecond is exactly 11 seconds. Unless the microseconds carry, the
    // deadline would be stored as {10, 1000000} and sort before {11, 0}, so b would fire ahead of
    // a.
    fixedNow = {10, 999000};
    Rux_Time second = {11, 0};
    RuxCreateAbsoluteTimerHandler(&second, TimerProc, Data("a"));
    Rux_CreateTimerHandler(1, TimerProc, Data("b"));
    Rux_DoOneEvent(RUX_TIMER_EVENTS | RUX_DONT_WAIT);
    EXPECT_EQ(timerTrace, "");
    fixedNow = {11, 0};
    while (Rux_DoOneEvent(RUX_TIMER_EVENTS | RUX_DONT_WAIT)) {
    }
    Rux_SetTimeProc(savedGet, savedScale, savedData);
    EXPECT_EQ(timerTrace, "ab");
}

TEST_F(Events, IdleEventsOnlyNeverRunTimers) {
    timerTrace.clear();
    Rux_CreateTimerHandler(0, TimerProc, Data("t"));
    Rux_DoWhenIdle(TimerProc, Data("i"));
    // The timer is already due, but a call restricted to idle events must leave it alone. The
    // drain afterwards serves it.
    EXPECT_EQ(Rux_DoOneEvent(RUX_IDLE_EVENTS), 1);
    EXPECT_EQ(timerTrace, "i");
    Drain();
    EXPECT_EQ(timerTrace, "it");
}

TEST_F(Events, AfterIdsCountPerThreadFromZero) {
    std::string result, info, missing;
    // Ids are counted per thread, so a new thread is needed to see them begin at 0. The results
    // are copied into strings that outlive the thread's interpreters.
    RunInThread([&] {
        {
            TestInterp interp;
            ASSERT_EQ(Rux_Eval(interp, "list [after 1000 x] [after idle y]"), RUX_OK);
            result = interp.Result();
            ASSERT_EQ(Rux_Eval(interp, "after info after#0"), RUX_OK);
            info = interp.Result();
            // Cancelling by script text removes the timer whose script is x, which is after#0, so
            // asking about it afterwards fails.
            ASSERT_EQ(Rux_Eval(interp, "after cancel x; after info after#0"), RUX_ERROR);
            missing = interp.Result();
        }
        {
            TestInterp second; // ids are the thread's, not the interpreter's
            ASSERT_EQ(Rux_Eval(second, "after idle z"), RUX_OK);
            EXPECT_EQ(second.Result(), "after#2");
        }
        Rux_FinalizeThread();
    });
    EXPECT_EQ(result, "after#0 after#1");
    EXPECT_EQ(info, "x timer");
    EXPECT_EQ(missing, "event \"after#0\" doesn't exist");
}

int FailingAsyncProc(Rux_ClientData, Rux_Interp *interp, int) {
    // The handler may be invoked without an interpreter, in which case there is nowhere to leave a
    // message and only the error code is returned.
    if (interp != nullptr) {
        Rux_SetObjResult(interp, Rux_NewStringObj("stopped", -1));
    }
    return RUX_ERROR;
}

TEST_F(Events, BlockingAfterEndsOnAFailingAsyncHandler) {
    Rux_AsyncHandler h = Rux_AsyncCreate(FailingAsyncProc, nullptr);
    auto marker = [&] {
        usleep(50000);
        Rux_AsyncMark(h);
    };
    Rux_ThreadId id = StartThread(&marker);
    TestInterp interp;
    double start = Seconds();
    // The blocking form would last 3 seconds. The mark after about 50 milliseconds has to
    // interrupt it, and the handler's error code and message become those of the command.
    EXPECT_EQ(Rux_Eval(interp, "after 3000"), RUX_ERROR);
    EXPECT_LT(Seconds() - start, 2.0);
    EXPECT_EQ(interp.Result(), "stopped");
    EXPECT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    Rux_AsyncDelete(h);
}

// ------------------------------------------------------------------- time

void HalfScale(Rux_Time *timePtr, Rux_ClientData) {
    long long total = (static_cast<long long>(timePtr->sec) * 1000000 + timePtr->usec) / 2;
    long long sec = total / 1000000;
    long long usec = total % 1000000;
    // Division truncates toward zero, so a negative time leaves a negative remainder. Minus 1.5
    // seconds is halved to -750000 microseconds, that is 0 seconds and -750000, and this step
    // turns it into -1 second and 250000 microseconds.
    if (usec < 0) {
        usec += 1000000;
        sec--;
    }
    timePtr->sec = static_cast<long>(sec);
    timePtr->usec = static_cast<long>(usec);
}

TEST(Time, SleepLastsItsTime) {
    // Zero and negative times have to return at once and not be taken as very long sleeps.
    for (int ms : {0, -5, -1000}) {
        double start = Seconds();
        Rux_Sleep(ms);
        EXPECT_LT(Seconds() - start, 0.05) << ms;
    }
    double start = Seconds();
    Rux_Sleep(60);
    EXPECT_GE(Seconds() - start, 0.059);
}

// A fast virtual clock: one second of it is half a second of real time.
Rux_Time virtualBase;
double realBase;
void VirtualGetTime(Rux_Time *timePtr, Rux_ClientData) {
    // Runs twice as fast as real time from the base of 1000 seconds, so after half a real second
    // the clock reads 1001. The microseconds may exceed a million and are carried into the seconds
    // below.
    double elapsed = (Seconds() - realBase) * 2;
    long usec = virtualBase.usec + static_cast<long>(elapsed * 1e6);
    timePtr->sec = virtualBase.sec + usec / 1000000;
    timePtr->usec = usec % 1000000;
}

TEST(Time, ReplacedSourceDrivesSleepAndClicks) {
    Rux_GetTimeProc *savedGet;
    Rux_ScaleTimeProc *savedScale;
    Rux_ClientData savedData;
    Rux_QueryTimeProc(&savedGet, &savedScale, &savedData);
    virtualBase = {1000, 0};
    realBase = Seconds();
    Rux_SetTimeProc(VirtualGetTime, HalfScale, nullptr);
    long long clicks = RuxpGetClicks();
    EXPECT_GE(clicks, 1000LL * 1000000);
    EXPECT_LT(clicks, 1001LL * 1000000);
    EXPECT_GT(RuxpGetSeconds(), 1000000000UL); // the system clock, not the source
    double start = Seconds();
    // 400 milliseconds of virtual time are 200 of real time once HalfScale has been applied, which
    // the bounds of 0.19 and 0.35 allow for. The saved time source is put back before the checks.
    Rux_Sleep(400);
    double took = Seconds() - start;
    Rux_SetTimeProc(savedGet, savedScale, savedData);
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 0.35);
}

TEST(Time, CalendarConversion) {
    // 365 days after the start of 1970 is midnight on 1 January 1971 in UTC, hence year 71 counted
    // from 1900 and day 0 of that year.
    time_t t = 86400 * 365;
    struct tm *utc = RuxpGmtime(&t);
    EXPECT_EQ(utc->tm_year, 71);
    EXPECT_EQ(utc->tm_yday, 0);
    // Both calls return the same address, so the result is a shared buffer: a caller who needs to
    // keep it must copy it before the next conversion.
    EXPECT_EQ(RuxpGetDate(&t, 1), utc);
    setenv("TZ", "UTC", 1);
    struct tm *local = RuxpLocaltime(&t);
    EXPECT_EQ(local->tm_hour, 0);
    // The zone lies five hours west of UTC, so midnight becomes 19:00 on the day before. The new
    // setting has to take effect on the next call, without a restart.
    setenv("TZ", "EST5", 1);
    local = RuxpGetDate(&t, 0);
    EXPECT_EQ(local->tm_hour, 19);
    unsetenv("TZ");
}

// ---------------------------------------------------- error and signal names

TEST(Names, ErrorAndSignalNames) {
    struct Case {
        int number;
        const char *id;
        const char *message;
    };
    const Case kErrors[] = {
        {ENOENT, "ENOENT", "no such file or directory"},
        {EPERM, "EPERM", "not owner"},
        {EXDEV, "EXDEV", "cross-domain link"},
        {EISDIR, "EISDIR", "illegal operation on a directory"},
        {EAGAIN, "EAGAIN", "resource temporarily unavailable"},
        {ESTALE, "ESTALE", "stale remote file handle"},
        {0, "unknown error", nullptr},
    };
    for (const Case &c : kErrors) {
        // Set immediately before the call, because Rux_ErrnoId takes no argument and reads errno
        // itself; other calls in between could change it.
        errno = c.number;
        EXPECT_STREQ(Rux_ErrnoId(), c.id);
        if (c.message != nullptr) {
            EXPECT_STREQ(Rux_ErrnoMsg(c.number), c.message);
        }
    }
    // Copied into a string at once, because the strerror call in the comparison below may reuse
    // the same buffer.
    std::string platformText = Rux_ErrnoMsg(9999); // the platform's own buffer
    EXPECT_EQ(platformText, std::string(strerror(9999)));

    // The last rows use numbers that name no signal, including negative ones and one far too
    // large; they must give the fallback text. SIGABRT has its own name as its message.
    const Case kSignals[] = {
        {SIGINT, "SIGINT", "interrupt"},
        {SIGABRT, "SIGABRT", "SIGABRT"},
        {SIGPIPE, "SIGPIPE", "write on pipe with no readers"},
        {SIGCHLD, "SIGCHLD", "child status changed"},
        {0, "unknown signal", "unknown signal"},
        {-1, "unknown signal", "unknown signal"},
        {-2, "unknown signal", "unknown signal"},
        {999, "unknown signal", "unknown signal"},
    };
    for (const Case &c : kSignals) {
        EXPECT_STREQ(Rux_SignalId(c.number), c.id) << c.number;
        EXPECT_STREQ(Rux_SignalMsg(c.number), c.message) << c.number;
    }
}

} // namespace
