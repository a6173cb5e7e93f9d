// threads.cpp - threads, lazily made mutexes and conditions, and thread data.
#include "ruxInt.h"
#include "unixInt.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// A key's number sits in the first four bytes of its word.
int KeyNumber(Rux_ThreadDataKey *keyPtr) {
    // The key is declared as a pointer type, so its bytes are copied out rather than read through
    // an int pointer, which would break the aliasing rules.
    int number;
    memcpy(&number, keyPtr, sizeof number);
    return number;
}

// The inverse of KeyNumber: the word starts out null and only its leading bytes are overwritten,
// so NumberedKey(8) reads back as 8 with the remaining bytes zero.
Rux_ThreadDataKey NumberedKey(int number) {
    Rux_ThreadDataKey key = nullptr;
    memcpy(&key, &number, sizeof number);
    return key;
}

// Runs fn in a new joinable thread made by the library and waits for it.
void RunInThread(const std::function<void()> &fn, int stackSize = 0) {
    // The start procedure takes a single Rux_ClientData, and only a lambda without captures
    // converts to a plain function pointer, so fn travels by address. The box lives in this stack
    // frame, which the join below keeps alive until the thread has finished with it.
    struct Box {
        const std::function<void()> *fn;
    } box{&fn};
    Rux_ThreadId id;
    // A failed ASSERT leaves only this helper, not the calling test. Callers that collect results
    // in locals should therefore start them at values that fail their own checks.
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData cd) -> void * {
                      (*static_cast<Box *>(cd)->fn)();
                      return nullptr;
                  },
                  &box, stackSize, RUX_THREAD_JOINABLE),
              RUX_OK);
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
}

bool AllZero(const char *block, int size) {
    for (int i = 0; i < size; i++) {
        if (block[i] != 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- thread data

TEST(ThreadData, TwoThreadsShareOneKeyNumberButGetTheirOwnZeroedBlocks) {
    // Static storage starts the key out null, the state in which the first request gives it a
    // number.
    static Rux_ThreadDataKey key;
    constexpr int kSize = 256;
    // Both blocks must be alive at the same moment. Without the barrier one thread could free its
    // block before the other asks, the allocator could hand out the same address again, and the
    // check that the blocks differ would fail for no good reason.
    std::barrier bothHoldBlocks(2);
    char *blocks[2] = {};
    int numbers[2] = {};
    bool zeroed[2] = {};
    bool stable[2] = {};

    // Each worker writes only element i of the arrays, so they need no lock; the joins make the
    // values visible to the main thread.
    auto worker = [&](int i) {
        char *block = static_cast<char *>(Rux_GetThreadData(&key, kSize));
        zeroed[i] = AllZero(block, kSize);
        // The fill is nonzero ('a' or 'b') and comes after the zero check, so a block wrongly
        // shared by the two threads can show up as a dirty one in the other worker.
        memset(block, 'a' + i, kSize);
        stable[i] = Rux_GetThreadData(&key, kSize) == block &&
                    RuxThreadDataKeyGet(&key) == block;
        blocks[i] = block;
        numbers[i] = KeyNumber(&key);
        bothHoldBlocks.arrive_and_wait();
        // Runs after the barrier, because it releases the block whose address is being compared.
        RuxFinalizeThreadData();
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();

    EXPECT_TRUE(zeroed[0] && zeroed[1]);
    EXPECT_TRUE(stable[0] && stable[1]);
    EXPECT_NE(blocks[0], blocks[1]);
    EXPECT_NE(numbers[0], 0);
    EXPECT_EQ(numbers[0], numbers[1]);
    EXPECT_EQ(KeyNumber(&key), numbers[0]);
}

TEST(ThreadData, KeyGetOnUnusedKeyIsNullAndAssignsNothing) {
    static Rux_ThreadDataKey key;
    // A new thread is used because the main thread may already own a slot table from earlier work,
    // and the count of 0 would then not hold.
    RunInThread([] {
        EXPECT_EQ(RuxThreadDataKeyGet(&key), nullptr);
        EXPECT_EQ(RuxThreadStorageKeyGet(&key), nullptr);
        EXPECT_EQ(RuxThreadStorageSlotCount(), 0);
    });
    // Still null: a lookup must not hand out a number, only a request for data does.
    EXPECT_EQ(key, nullptr);
}

TEST(ThreadData, SlotTableGrowsToFitTheKeyNumber) {
    struct Case {
        int number;
        int slots;
    };
    // The number is an index, so 7 still fits in 8 slots while 8 needs the next size, 16. In the
    // last two rows the expected size is the number plus 10: 16 gives 26 and 40 gives 50.
    const Case kCases[] = {{1, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 26}, {40, 50}};
    for (const Case &c : kCases) {
        // A hand-numbered key: only this thread uses it, so the number need
        // not come from the process counter.
        Rux_ThreadDataKey key = NumberedKey(c.number);
        // No table can have -1 slots, so a thread that never ran fails the comparison.
        int slots = -1;
        bool found = false;
        // One thread per case, so that each table grows from empty straight to the size for its
        // number instead of from the size the previous case left.
        RunInThread([&] {
            char *block = Rux_Alloc(8);
            RuxThreadStorageKeySet(&key, block);
            slots = RuxThreadStorageSlotCount();
            found = RuxThreadStorageKeyGet(&key) == block;
            RuxFinalizeThreadData();
        });
        EXPECT_EQ(slots, c.slots) << "key number " << c.number;
        EXPECT_TRUE(found) << "key number " << c.number;
    }
}

TEST(ThreadData, KeyBeyondTheTableReadsAsNull) {
    Rux_ThreadDataKey small = NumberedKey(2), large = NumberedKey(100);
    RunInThread([&] {
        // Key 2 makes a table of 8 slots, so index 100 lies outside it. The count is taken before
        // and after the lookup to show that reading does not grow the table.
        RuxThreadStorageKeySet(&small, Rux_Alloc(8));
        EXPECT_EQ(RuxThreadStorageSlotCount(), 8);
        EXPECT_EQ(RuxThreadStorageKeyGet(&large), nullptr);
        EXPECT_EQ(RuxThreadStorageSlotCount(), 8);
        RuxFinalizeThreadData();
    });
}

TEST(ThreadData, FinalizingFreesBlocksAndLaterUseStartsAfresh) {
    static Rux_ThreadDataKey key;
    RunInThread([] {
        char *block = static_cast<char *>(Rux_GetThreadData(&key, 32));
        // Dirties the block, so that if the same memory comes back after finalization the zero
        // check below proves it was cleared again.
        memset(block, 0x5a, 32);
        int number = KeyNumber(&key);
        RuxFinalizeThreadData();
        EXPECT_EQ(RuxThreadStorageSlotCount(), 0);
        EXPECT_EQ(RuxThreadDataKeyGet(&key), nullptr);
        char *again = static_cast<char *>(Rux_GetThreadData(&key, 32));
        EXPECT_TRUE(AllZero(again, 32));
        // Finalizing drops this thread's blocks but leaves the key alone: its number is shared by
        // all threads that use the key and must not change under them.
        EXPECT_EQ(KeyNumber(&key), number);
        // The request after the first finalization built new storage, which needs a finalization
        // of its own.
        RuxFinalizeThreadData();
    });
}

TEST(ThreadData, FreshKeysGetIncreasingNumbers) {
    static Rux_ThreadDataKey first, second;
    RunInThread([] {
        Rux_GetThreadData(&first, 4);
        Rux_GetThreadData(&second, 4);
        RuxFinalizeThreadData();
    });
    EXPECT_GT(KeyNumber(&first), 0);
    // A difference of exactly 1 holds only while no other thread takes a number between the two
    // requests.
    EXPECT_EQ(KeyNumber(&second), KeyNumber(&first) + 1);
}

// ---------------------------------------------------------- mutexes, conditions

TEST(Mutex, ConcurrentFirstLocksMakeOneMutex) {
    static Rux_Mutex mutex;
    constexpr int kThreads = 8, kRounds = 20000;
    // A plain long, not an atomic: the mutex alone keeps increments from being lost. If two
    // threads each made a mutex of their own on first use, the total could fall short of 8 * 20000
    // = 160000.
    long counter = 0;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            // All eight threads leave the barrier together, so their first locks meet a handle
            // that is still null.
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; i++) {
                Rux_MutexLock(&mutex);
                counter++;
                Rux_MutexUnlock(&mutex);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    Rux_MutexFinalize(&mutex);
    EXPECT_EQ(mutex, nullptr);
}

TEST(Mutex, FinalizeOfZeroHandleChangesNothingAndFinalizedHandleIsReusable) {
    Rux_Mutex mutex = nullptr;
    Rux_MutexFinalize(&mutex);
    EXPECT_EQ(mutex, nullptr);

    // Locking a null handle makes the mutex, and finalizing sets the handle back to null, so the
    // second lock below goes through creation again.
    Rux_MutexLock(&mutex);
    EXPECT_NE(mutex, nullptr);
    Rux_MutexUnlock(&mutex);
    Rux_MutexFinalize(&mutex);
    EXPECT_EQ(mutex, nullptr);
    Rux_MutexLock(&mutex);
    Rux_MutexUnlock(&mutex);
    Rux_MutexFinalize(&mutex);
    EXPECT_EQ(mutex, nullptr);
}

TEST(Condition, NotifyOnZeroHandleIsHarmless) {
    Rux_Condition cond = nullptr;
    // A null handle means nobody has waited on the condition yet, so there is nobody to wake and
    // no reason to create it.
    Rux_ConditionNotify(&cond);
    EXPECT_EQ(cond, nullptr);
    Rux_ConditionFinalize(&cond);
    EXPECT_EQ(cond, nullptr);
}

TEST(Condition, TimedWaitEndsAfterSecondsPlusMicroseconds) {
    Rux_Mutex mutex = nullptr;
    Rux_Condition cond = nullptr;
    // Seconds and microseconds, so 1.5 s in all. A wait that dropped the microseconds would end
    // near 1.0 s and miss the lower bound of 1.45.
    const Rux_Time wait = {1, 500000};
    Rux_MutexLock(&mutex);
    auto start = std::chrono::steady_clock::now();
    Rux_ConditionWait(&cond, &mutex, &wait);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    Rux_MutexUnlock(&mutex);
    EXPECT_GE(elapsed.count(), 1.45);
    EXPECT_LT(elapsed.count(), 2.5);
    // The wait itself made the condition, as no earlier call touched it.
    EXPECT_NE(cond, nullptr);
    Rux_ConditionFinalize(&cond);
    Rux_MutexFinalize(&mutex);
    EXPECT_EQ(cond, nullptr);
}

TEST(Condition, NotifyWakesEveryWaiter) {
    static Rux_Mutex mutex;
    static Rux_Condition cond;
    static bool go;
    static int waiting, woken;
    // Statics keep their values when the test is repeated in one process, so they are reset before
    // any thread starts.
    go = false;
    waiting = woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; i++) {
        waiters.emplace_back([] {
            Rux_MutexLock(&mutex);
            waiting++;
            // The same condition carries both messages, "one more is waiting" and "go". A
            // notification may therefore reach a thread it does not concern, which is why both
            // sides recheck their own predicate in a loop.
            Rux_ConditionNotify(&cond);
            while (!go) {
                Rux_ConditionWait(&cond, &mutex, nullptr);
            }
            woken++;
            Rux_MutexUnlock(&mutex);
        });
    }
    Rux_MutexLock(&mutex);
    // A waiter counts itself under the mutex and gives the mutex up only inside its wait. Once 3
    // is seen here, all three are waiting, so the single notification below has to wake every one
    // of them.
    while (waiting < 3) {
        Rux_ConditionWait(&cond, &mutex, nullptr);
    }
    go = true;
    Rux_ConditionNotify(&cond);
    Rux_MutexUnlock(&mutex);
    for (auto &t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken, 3);
    // Only after the joins is it certain that no thread still uses the handles.
    Rux_ConditionFinalize(&cond);
    Rux_MutexFinalize(&mutex);
}

// Ends the process: run only in a forked child.
[[noreturn]] void FinalizeSynchronizationAndCheck() {
    static Rux_Mutex mutex;
    static Rux_Condition cond;
    static Rux_ThreadDataKey key;
    // A zero timeout makes the condition through the normal wait path without blocking the child.
    const Rux_Time none = {0, 0};
    Rux_MutexLock(&mutex);
    Rux_ConditionWait(&cond, &mutex, &none);
    Rux_MutexUnlock(&mutex);
    RuxFinalizeSynchronization();
    bool zeroed = mutex == nullptr && cond == nullptr;
    // The handles must work again after finalization: this lock has to make a new mutex, which the
    // exit code checks.
    Rux_MutexLock(&mutex);
    Rux_MutexUnlock(&mutex);
    bool dataWorks = Rux_GetThreadData(&key, 8) != nullptr;
    // _exit skips the exit handlers and stream flushing the child inherited from the test process.
    // Status 0 needs all three results to hold.
    _exit(zeroed && mutex != nullptr && dataWorks ? 0 : 1);
}

TEST(Synchronization, ProcessFinalizationZeroesLiveHandles) {
    // Run in a child process, since finalizing synchronization for the whole process would reach
    // into the tests that follow.
    EXPECT_EXIT(FinalizeSynchronizationAndCheck(), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------ threads

TEST(Thread, JoinReturnsTheExitStatus) {
    struct Case {
        const char *how;
        Rux_ThreadCreateProc *proc;
        int status;
    };
    const Case kCases[] = {
        {"Rux_ExitThread", [](Rux_ClientData) -> void * { Rux_ExitThread(42); }, 42},
        {"RuxpThreadExit", [](Rux_ClientData) -> void * { RuxpThreadExit(-3); }, -3},
        {"return", [](Rux_ClientData) -> void * { return reinterpret_cast<void *>(7); }, 7},
    };
    for (const Case &c : kCases) {
        Rux_ThreadId id;
        ASSERT_EQ(Rux_CreateThread(&id, c.proc, nullptr, RUX_THREAD_DEFAULT_STACK,
                                   RUX_THREAD_JOINABLE),
                  RUX_OK);
        // Starts at 0, which differs from each expected status (42, -3, 7), so a join that stored
        // nothing is noticed. The -3 also checks that the sign survives the trip through a
        // pointer-sized result.
        int state = 0;
        EXPECT_EQ(Rux_JoinThread(id, &state), RUX_OK) << c.how;
        EXPECT_EQ(state, c.status) << c.how;
    }
}

TEST(Thread, CurrentThreadIdMatchesTheCreatedId) {
    // Static, so that the lambda can write it without a capture; the join orders that write before
    // the reads below.
    static Rux_ThreadId seen;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData) -> void * {
                      seen = Rux_GetCurrentThread();
                      return nullptr;
                  },
                  nullptr, 0, RUX_THREAD_JOINABLE),
              RUX_OK);
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
    EXPECT_EQ(seen, id);
    EXPECT_NE(seen, Rux_GetCurrentThread());
}

struct StackReport {
    size_t stackSize;
    int detachState;
};

StackReport ReportOwnAttributes() {
    // pthread_getattr_np describes a running thread, here the caller, so this must run inside the
    // thread being examined. It fills attr with resources that pthread_attr_destroy releases.
    pthread_attr_t attr;
    StackReport report{};
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &report.stackSize);
    pthread_attr_getdetachstate(&attr, &report.detachState);
    pthread_attr_destroy(&attr);
    return report;
}

TEST(Thread, RequestedStackSizeIsUsed) {
    // 4 << 20 is 4194304 bytes. The check is for at least that much, because the system may round
    // the size up.
    constexpr int kStack = 4 << 20;
    StackReport report{};
    RunInThread([&] { report = ReportOwnAttributes(); }, kStack);
    EXPECT_GE(report.stackSize, size_t{kStack});
    EXPECT_EQ(report.detachState, PTHREAD_CREATE_JOINABLE);
}

// A detached thread hands its report over through this record.
struct DetachedReport {
    // A zeroed record is ready for use, as mutex and condition are made on first lock and first
    // wait. The mutex guards done and report.
    Rux_Mutex mutex;
    Rux_Condition cond;
    bool done;
    StackReport report;
};

void *ReportAndFinish(Rux_ClientData cd) {
    auto *r = static_cast<DetachedReport *>(cd);
    StackReport report = ReportOwnAttributes();
    // report and done change under one lock, so whoever sees done set also sees the complete
    // report.
    Rux_MutexLock(&r->mutex);
    r->report = report;
    r->done = true;
    Rux_ConditionNotify(&r->cond);
    Rux_MutexUnlock(&r->mutex);
    return nullptr;
}

StackReport WaitForReport(DetachedReport &r) {
    Rux_MutexLock(&r.mutex);
    // The flag is tested before the first wait, so a thread that finished early is not missed, and
    // again after each wakeup.
    while (!r.done) {
        Rux_ConditionWait(&r.cond, &r.mutex, nullptr);
    }
    StackReport report = r.report;
    Rux_MutexUnlock(&r.mutex);
    return report;
}

TEST(Thread, ThreadsAreDetachedUnlessJoinableIsAsked) {
    // The record sits in this frame and a detached thread cannot be joined, so the test must hear
    // from the thread before it may return.
    DetachedReport r{};
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(&id, ReportAndFinish, &r, 0, RUX_THREAD_NOFLAGS), RUX_OK);
    EXPECT_EQ(WaitForReport(r).detachState, PTHREAD_CREATE_DETACHED);
    // The thread may still be unwinding; give it a moment before r goes away.
    usleep(20000);
    Rux_ConditionFinalize(&r.cond);
    Rux_MutexFinalize(&r.mutex);
}

#if !defined(RUX_SANITIZE)
// With the address space capped, the first attempt with a 1 GB stack must
// fail; the retry runs on the default stack and must still be detached.
// Ends the process: run only in a forked child.
[[noreturn]] void CreateDetachedUnderAddressLimit() {
    long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) {
        _exit(3);
    }
    fclose(statm);
    struct rlimit limit;
    // The first field of statm is the total program size in pages. Adding 256 MiB to the current
    // size leaves room for an ordinary stack but not for one of 1 << 30 bytes.
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        _exit(3);
    }
    // Static, so the record stays valid while the detached thread finishes, even after the report
    // has been read. Exit codes: 3 means the setup failed, 4 that no thread was made, 1 that it
    // was not detached.
    static DetachedReport r;
    Rux_ThreadId id;
    if (RuxpThreadCreate(&id, ReportAndFinish, &r, 1 << 30, RUX_THREAD_NOFLAGS) != RUX_OK) {
        _exit(4);
    }
    StackReport report = WaitForReport(r);
    if (report.stackSize >= (1u << 30)) {
        _exit(5); // the first attempt did not fail: nothing was tested
    }
    _exit(report.detachState == PTHREAD_CREATE_DETACHED ? 0 : 1);
}
#endif

TEST(Thread, RetryWithDefaultStackStaysDetached) {
#if defined(RUX_SANITIZE)
    GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizer";
#else
    // The limit also lowers the hard maximum, which an unprivileged process cannot raise again, so
    // it is confined to a child.
    EXPECT_EXIT(CreateDetachedUnderAddressLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

// ------------------------------------------------------------- C-library calls

TEST(Wrappers, InetNtoaFormatsNetworkOrderInAPerThreadBuffer) {
    struct Case {
        uint8_t bytes[4];
        const char *text;
    };
    const Case kCases[] = {
        {{127, 0, 0, 1}, "127.0.0.1"},
        {{255, 255, 255, 255}, "255.255.255.255"},
        {{10, 1, 200, 3}, "10.1.200.3"},
    };
    const char *first = nullptr;
    for (const Case &c : kCases) {
        struct in_addr addr;
        // The bytes are copied in memory order, which is network order on any host, so the table
        // needs no byte swapping.
        memcpy(&addr.s_addr, c.bytes, 4);
        const char *text = RuxpInetNtoa(addr);
        EXPECT_STREQ(text, c.text);
        if (first == nullptr) {
            first = text;
        }
        // Each call on this thread must return the same buffer. The next call overwrites the text,
        // so it is compared before the loop goes on.
        EXPECT_EQ(text, first);
    }
}

TEST(Wrappers, GetTimeFollowsTheWallClock) {
    Rux_Time t, u;
    time_t before = time(nullptr);
    Rux_GetTime(&t);
    RuxpGetTime(&u);
    EXPECT_GE(t.sec, before);
    // Allows for the clock passing into the next second between the two calls.
    EXPECT_LE(t.sec, before + 1);
    EXPECT_GE(t.usec, 0);
    EXPECT_LT(t.usec, 1000000);
    // Compared as whole microseconds, so a second boundary does no harm: 5 s 999999 followed by 6
    // s 1 gives 6000001 >= 5999999.
    EXPECT_GE(u.sec * 1000000 + u.usec, t.sec * 1000000 + t.usec);
}

} // namespace
