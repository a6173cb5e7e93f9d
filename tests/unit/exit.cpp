// exit.cpp - exit handlers, thread exit handlers, Rux_Exit and thread start.
//
// Anything that ends the process runs in a forked child (EXPECT_EXIT); the
// handlers write to standard error so that the order can be matched.
#include "events/eventsInt.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

void Say(Rux_ClientData cd) { std::fprintf(stderr, "%s\n", static_cast<const char *>(cd)); }

void SayInExit(Rux_ClientData cd) {
    std::fprintf(stderr, "%s in exit %d\n", static_cast<const char *>(cd), RuxInExit());
}

std::string trace;
void Record(Rux_ClientData cd) { trace += static_cast<const char *>(cd); }

using testsupport::RunInThread;

// ------------------------------------------------------------ process exit

TEST(ExitDeathTest, ExitHandlersRunLastRegisteredFirst) {
    EXPECT_EXIT(
        {
            unsetenv("RUX_FINALIZE_ON_EXIT");
            EXPECT_EQ(RuxInExit(), 0);
            Rux_CreateExitHandler(Say, const_cast<char *>("first"));
            Rux_CreateExitHandler(Say, const_cast<char *>("deleted"));
            Rux_CreateExitHandler(SayInExit, const_cast<char *>("second"));
            Rux_CreateExitHandler(Say, const_cast<char *>("third"));
            Rux_DeleteExitHandler(Say, const_cast<char *>("deleted"));
            Rux_Exit(7);
        },
        ::testing::ExitedWithCode(7), "^third\nsecond in exit 1\nfirst\n$");
}

TEST(ExitDeathTest, FinalisationLevelDependsOnTheEnvironment) {
    struct Case {
        const char *setting; // null: unset
        const char *output;
    };
    const Case kCases[] = {
        {nullptr, "^exit\nthread\n$"},
        {"0", "^exit\nthread\n$"},
        {"1", "^exit\nthread\nlate\n$"},
        {"yes", "^exit\nthread\nlate\n$"},
    };
    for (const Case &c : kCases) {
        EXPECT_EXIT(
            {
                if (c.setting != nullptr) {
                    setenv("RUX_FINALIZE_ON_EXIT", c.setting, 1);
                } else {
                    unsetenv("RUX_FINALIZE_ON_EXIT");
                }
                RuxInitSubsystems();
                RuxCreateLateExitHandler(Say, const_cast<char *>("late"));
                Rux_CreateThreadExitHandler(Say, const_cast<char *>("thread"));
                Rux_CreateExitHandler(Say, const_cast<char *>("exit"));
                Rux_Exit(3);
            },
            ::testing::ExitedWithCode(3), c.output)
            << (c.setting ? c.setting : "(unset)");
    }
}

TEST(ExitDeathTest, DeletedLateHandlerDoesNotRun) {
    EXPECT_EXIT(
        {
            RuxInitSubsystems();
            RuxCreateLateExitHandler(Say, const_cast<char *>("kept"));
            RuxCreateLateExitHandler(Say, const_cast<char *>("gone"));
            RuxDeleteLateExitHandler(Say, const_cast<char *>("gone"));
            Rux_Finalize();
            std::fprintf(stderr, "after\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^kept\nafter\n$");
}

void AppExit(Rux_ClientData cd) {
    std::fprintf(stderr, "app exit %d\n", static_cast<int>(reinterpret_cast<intptr_t>(cd)));
    _exit(static_cast<int>(reinterpret_cast<intptr_t>(cd)));
}

void ReturningAppExit(Rux_ClientData) {}

TEST(ExitDeathTest, ApplicationExitProcedureReplacesFinalisation) {
    EXPECT_EXIT(
        {
            Rux_CreateExitHandler(Say, const_cast<char *>("handler"));
            EXPECT_EQ(Rux_SetExitProc(AppExit), nullptr);
            Rux_Exit(3);
        },
        ::testing::ExitedWithCode(3), "^app exit 3\n$");
}

TEST(ExitDeathTest, ApplicationExitProcedureThatReturnsPanics) {
    EXPECT_DEATH(
        {
            Rux_SetExitProc(ReturningAppExit);
            Rux_Exit(0);
        },
        "^AppExitProc returned unexpectedly\n$");
}

TEST(Exit, SetExitProcReturnsThePreviousProcedure) {
    EXPECT_EQ(Rux_SetExitProc(AppExit), nullptr);
    EXPECT_EQ(Rux_SetExitProc(ReturningAppExit), AppExit);
    EXPECT_EQ(Rux_SetExitProc(nullptr), ReturningAppExit);
}

void RegisterExitHandler(Rux_ClientData) { Rux_CreateExitHandler(Say, nullptr); }

TEST(ExitDeathTest, HandlerRegisteredDuringFinalisationPanics) {
    EXPECT_DEATH(
        {
            RuxInitSubsystems();
            RuxCreateLateExitHandler(RegisterExitHandler, nullptr);
            Rux_Finalize();
        },
        "^exit handlers were created during Rux_Finalize\n$");
}

void InitWhileExiting(Rux_ClientData) { RuxInitSubsystems(); }

TEST(ExitDeathTest, InitialisingWhileExitingPanics) {
    EXPECT_DEATH(
        {
            Rux_CreateExitHandler(InitWhileExiting, nullptr);
            Rux_Exit(0);
        },
        "^RuxInitSubsystems called while exiting\n$");
}

void RegisterAnother(Rux_ClientData cd) {
    Say(cd);
    Rux_CreateExitHandler(Say, const_cast<char *>("registered by a handler"));
}

TEST(ExitDeathTest, HandlerMayRegisterAnotherHandler) {
    EXPECT_EXIT(
        {
            Rux_CreateExitHandler(RegisterAnother, const_cast<char *>("outer"));
            Rux_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^outer\nregistered by a handler\n$");
}

TEST(ExitDeathTest, FinaliseAfterInitialisationCanBeFollowedByThreadData) {
    EXPECT_EXIT(
        {
            RuxInitSubsystems();
            RuxInitSubsystems();
            static Rux_ThreadDataKey key;
            Rux_GetThreadData(&key, 16);
            static Rux_Mutex mutex;
            Rux_MutexLock(&mutex);
            Rux_MutexUnlock(&mutex);
            Rux_Finalize();
            bool ok = mutex == nullptr && RuxThreadDataKeyGet(&key) == nullptr &&
                      Rux_GetThreadData(&key, 16) != nullptr;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------- thread exit handlers

void DeleteSelf(Rux_ClientData cd) {
    Record(cd);
    // Already unlinked: this must neither find nor free it again.
    Rux_DeleteThreadExitHandler(DeleteSelf, cd);
}

void RegisterFromHandler(Rux_ClientData cd) {
    Record(cd);
    Rux_CreateThreadExitHandler(Record, const_cast<char *>("N"));
}

void RecordInThreadExit(Rux_ClientData cd) {
    Record(cd);
    trace += RuxInThreadExit() ? "1" : "0";
}

TEST(ThreadExit, HandlersRunAtThreadFinalisationLastRegisteredFirst) {
    trace.clear();
    RunInThread([] {
        EXPECT_EQ(RuxInThreadExit(), 0);
        Rux_CreateThreadExitHandler(Record, const_cast<char *>("A"));
        Rux_CreateThreadExitHandler(DeleteSelf, const_cast<char *>("B"));
        Rux_CreateThreadExitHandler(Record, const_cast<char *>("X"));
        Rux_CreateThreadExitHandler(RegisterFromHandler, const_cast<char *>("C"));
        Rux_CreateThreadExitHandler(RecordInThreadExit, const_cast<char *>("D"));
        Rux_DeleteThreadExitHandler(Record, const_cast<char *>("X"));
        Rux_FinalizeThread();
        EXPECT_EQ(RuxInThreadExit(), 0); // its data went with the finalisation
        Rux_FinalizeThread();            // nothing left to run
    });
    EXPECT_EQ(trace, "D1CNBA");
}

TEST(ThreadExit, HandlersBelongToTheirThread) {
    trace.clear();
    std::string seenByOther = "unset";
    RunInThread([&] {
        Rux_CreateThreadExitHandler(Record, const_cast<char *>("mine"));
        RunInThread([] { Rux_FinalizeThread(); });
        seenByOther = trace;
        Rux_FinalizeThread();
    });
    EXPECT_EQ(seenByOther, "");
    EXPECT_EQ(trace, "mine");
}

TEST(ThreadExit, ExitThreadRunsHandlersAndReportsTheStatus) {
    trace.clear();
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData cd) -> void * {
                      Rux_CreateThreadExitHandler(Record, cd);
                      Rux_ExitThread(9);
                  },
                  const_cast<char *>("E"), 0, RUX_THREAD_JOINABLE),
              RUX_OK);
    int state = 0;
    ASSERT_EQ(Rux_JoinThread(id, &state), RUX_OK);
    EXPECT_EQ(state, 9);
    EXPECT_EQ(trace, "E");
}

TEST(CreateThread, ProcReceivesItsClientData) {
    static int datum;
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id, [](Rux_ClientData cd) -> void * { return cd; }, &datum, 0,
                  RUX_THREAD_JOINABLE),
              RUX_OK);
    int state = 0;
    ASSERT_EQ(Rux_JoinThread(id, &state), RUX_OK);
    EXPECT_EQ(state, static_cast<int>(reinterpret_cast<intptr_t>(&datum)));
}

} // namespace
