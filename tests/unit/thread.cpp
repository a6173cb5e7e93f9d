// thread.cpp - the thread package from C: what scripts alone cannot set up,
// such as two channels of one name in two threads.
//
// The package's objects are linked in with the stub library, which
// Thread_Init binds to the static core of this program.
#include "threadInt.h"
#include "support.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Bytes handed to NullOutput so far. Every channel of this type adds to the one total, so a test
// zeroes it just before the write it measures.
int written;

int NullClose(Rux_ClientData, Rux_Interp *) { return 0; }
int NullInput(Rux_ClientData, char *, int, int *) { return 0; }
// Claims the whole buffer as written, so a flush leaves nothing queued and the total equals the
// bytes sent.
int NullOutput(Rux_ClientData, const char *, int toWrite, int *) {
    written += toWrite;
    return toWrite;
}

const Rux_ChannelType kNullType = {
    "null",  RUX_CHANNEL_VERSION_5, NullClose, NullInput, NullOutput, nullptr,
    nullptr, nullptr,               nullptr,   nullptr,   nullptr,    nullptr,
    nullptr, nullptr,               nullptr,   nullptr,   nullptr};

// Only its address is used, as instance data for both channels; the driver callbacks ignore it.
int instance;

std::string Result(Rux_Interp *interp) { return Rux_GetStringResult(interp); }

// A target that already has a channel of the name refuses the transfer,
// and the channel stays usable where it was.
TEST(ThreadTransfer, NameTakenInTarget) {
    Rux_Interp *interp = Rux_CreateInterp();
    ASSERT_EQ(Thread_Init(interp), RUX_OK) << Result(interp);
    Rux_Channel first = Rux_CreateChannel(&kNullType, "same", &instance, RUX_READABLE | RUX_WRITABLE);
    Rux_RegisterChannel(interp, first);
    // Detaching frees the name in this interpreter while the target takes the channel over, which
    // lets a second channel called "same" be made below. The variable t stays set for the later
    // scripts.
    ASSERT_EQ(Rux_Eval(interp, "set t [thread::create]; thread::detach same;"
                               "thread::send $t {thread::attach same; chan names same}"),
              RUX_OK)
        << Result(interp);
    EXPECT_EQ(Result(interp), "same");

    Rux_Channel second = Rux_CreateChannel(&kNullType, "same", &instance, RUX_READABLE | RUX_WRITABLE);
    Rux_RegisterChannel(interp, second);
    // Here the target still holds the first "same", so this transfer must fail and leave the
    // second channel registered in this interpreter.
    EXPECT_EQ(Rux_Eval(interp, "thread::transfer $t same"), RUX_ERROR);
    EXPECT_EQ(Result(interp), "transfer failed: channel already exists in target");
    written = 0;
    EXPECT_EQ(Rux_Eval(interp, "puts same here; flush same; chan names same"), RUX_OK) << Result(interp);
    EXPECT_EQ(Result(interp), "same");
    // The 4 bytes of "here" and the newline that puts adds: 4 + 1 = 5.
    EXPECT_EQ(written, 5);
    // Waits for the target thread to end before the interpreter that started it is deleted.
    EXPECT_EQ(Rux_Eval(interp, "close same; thread::release -wait $t"), RUX_OK) << Result(interp);
    Rux_DeleteInterp(interp);
}

// The lock functions reach the core through the tables Thread_Init binds.
class ThreadLocks : public ::testing::Test {
  protected:
    // Runs once for a suite, not once for each test, so the tests of a suite share one interpreter
    // and whatever earlier ones left in it. ThreadCopies inherits this pair and gets its own
    // create and delete around its run, through the same static pointer.
    static void SetUpTestSuite() {
        interp_ = Rux_CreateInterp();
        ASSERT_EQ(Thread_Init(interp_), RUX_OK) << Result(interp_);
    }
    static void TearDownTestSuite() { Rux_DeleteInterp(interp_); }
    static Rux_Interp *interp_;
};
Rux_Interp *ThreadLocks::interp_;

// Runs body in a thread of its own and waits for it.
template <typename Body> void InOtherThread(Body body) {
    Rux_ThreadId id;
    // A lambda without captures converts to the plain function pointer the library wants; the body
    // itself travels as client data. Its address points into this call's frame, which stays valid
    // because the join comes before the return.
    auto trampoline = [](Rux_ClientData data) -> void * {
        (*static_cast<Body *>(data))();
        return nullptr;
    };
    // A failed assertion returns from this helper only, not from the test that called it. Callers
    // therefore preset their result to a value the body would not produce.
    ASSERT_EQ(Rux_CreateThread(&id, trampoline, &body, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE), RUX_OK);
    int status;
    ASSERT_EQ(Rux_JoinThread(id, &status), RUX_OK);
}

// A handle starts as a null pointer and is passed by address. Before any lock, unlocking reports
// 0, and finalizing leaves the handle null.
TEST_F(ThreadLocks, NullHandlesAreFree) {
    Sp_ExclusiveMutex exclusive = nullptr;
    Sp_RecursiveMutex recursive = nullptr;
    Sp_ReadWriteMutex readWrite = nullptr;
    EXPECT_FALSE(Sp_ExclusiveMutexIsLocked(&exclusive));
    EXPECT_EQ(Sp_ExclusiveMutexUnlock(&exclusive), 0);
    EXPECT_EQ(Sp_RecursiveMutexUnlock(&recursive), 0);
    EXPECT_EQ(Sp_ReadWriteMutexUnlock(&readWrite), 0);
    Sp_ExclusiveMutexFinalize(&exclusive);
    EXPECT_EQ(exclusive, nullptr);
}

// The lock calls return 1 when they take or release the mutex and 0 when they refuse. A second
// lock by the holder comes back with 0 instead of blocking, so this test cannot hang on itself.
TEST_F(ThreadLocks, ExclusiveRefusesTheHolderTwiceAndAnyoneElsesUnlock) {
    Sp_ExclusiveMutex mutex = nullptr;
    EXPECT_EQ(Sp_ExclusiveMutexLock(&mutex), 1);
    EXPECT_EQ(Sp_ExclusiveMutexLock(&mutex), 0);
    EXPECT_TRUE(Sp_ExclusiveMutexIsLocked(&mutex));
    // Starts at -1 so that a thread that never ran is not mistaken for a refused unlock, which
    // gives 0.
    int othersUnlock = -1;
    InOtherThread([&] { othersUnlock = Sp_ExclusiveMutexUnlock(&mutex); });
    EXPECT_EQ(othersUnlock, 0);
    EXPECT_TRUE(Sp_ExclusiveMutexIsLocked(&mutex));
    EXPECT_EQ(Sp_ExclusiveMutexUnlock(&mutex), 1);
    EXPECT_EQ(Sp_ExclusiveMutexUnlock(&mutex), 0);
    EXPECT_FALSE(Sp_ExclusiveMutexIsLocked(&mutex));
    Sp_ExclusiveMutexFinalize(&mutex);
}

// Three locks by one thread stack up: the mutex still reads as locked ahead of each of the three
// unlocks, is free after the third, and refuses a fourth.
TEST_F(ThreadLocks, RecursiveNeedsAnUnlockPerLock) {
    Sp_RecursiveMutex mutex = nullptr;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Sp_RecursiveMutexLock(&mutex), 1);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(Sp_RecursiveMutexIsLocked(&mutex));
        EXPECT_EQ(Sp_RecursiveMutexUnlock(&mutex), 1);
    }
    EXPECT_FALSE(Sp_RecursiveMutexIsLocked(&mutex));
    EXPECT_EQ(Sp_RecursiveMutexUnlock(&mutex), 0);
    Sp_RecursiveMutexFinalize(&mutex);
}

TEST_F(ThreadLocks, ReadWriteRefusesTheWriterItsOwnLocks) {
    Sp_ReadWriteMutex mutex = nullptr;
    EXPECT_EQ(Sp_ReadWriteMutexWLock(&mutex), 1);
    EXPECT_EQ(Sp_ReadWriteMutexRLock(&mutex), 0);
    EXPECT_EQ(Sp_ReadWriteMutexWLock(&mutex), 0);
    // One unlock is enough, since the two refused requests above added no hold.
    EXPECT_EQ(Sp_ReadWriteMutexUnlock(&mutex), 1);
    EXPECT_EQ(Sp_ReadWriteMutexUnlock(&mutex), 0);
    // Readers share it, and any thread may drop a read hold.
    EXPECT_EQ(Sp_ReadWriteMutexRLock(&mutex), 1);
    int othersRead = -1;
    InOtherThread([&] { othersRead = Sp_ReadWriteMutexRLock(&mutex); });
    EXPECT_EQ(othersRead, 1);
    // Two read holds exist now, one left by a thread that has already ended. The first unlock
    // leaves the mutex locked, and the second, made here too, drops the other thread's hold.
    EXPECT_EQ(Sp_ReadWriteMutexUnlock(&mutex), 1);
    EXPECT_TRUE(Sp_ReadWriteMutexIsLocked(&mutex));
    EXPECT_EQ(Sp_ReadWriteMutexUnlock(&mutex), 1);
    EXPECT_FALSE(Sp_ReadWriteMutexIsLocked(&mutex));
    Sp_ReadWriteMutexFinalize(&mutex);
}

// Eight threads of 10,000 locked increments each lose none.
TEST_F(ThreadLocks, ExclusiveCounterIsExact) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 10000;
    // The handle is still null when the threads start, so they also compete over its first use.
    struct Shared {
        Sp_ExclusiveMutex mutex = nullptr;
        long counter = 0;
    } shared;
    auto body = [](Rux_ClientData data) -> void * {
        auto *sharedPtr = static_cast<Shared *>(data);
        for (int i = 0; i < kRounds; i++) {
            Sp_ExclusiveMutexLock(&sharedPtr->mutex);
            // A plain increment is a read, an add and a write; without the mutex two threads could
            // read the same number and lose a step.
            sharedPtr->counter++;
            Sp_ExclusiveMutexUnlock(&sharedPtr->mutex);
        }
        return nullptr;
    };
    // Sized up front because each thread's id is written straight into its element.
    std::vector<Rux_ThreadId> ids(kThreads);
    for (Rux_ThreadId &id : ids) {
        ASSERT_EQ(Rux_CreateThread(&id, body, &shared, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE), RUX_OK);
    }
    for (Rux_ThreadId id : ids) {
        int status;
        ASSERT_EQ(Rux_JoinThread(id, &status), RUX_OK);
    }
    // Read without the lock, which is fine once all the threads are joined. The expected total is
    // 8 * 10000 = 80000.
    EXPECT_EQ(shared.counter, long{kThreads} * kRounds);
    Sp_ExclusiveMutexFinalize(&shared.mutex);
}

// Every value record and string buffer of a value and of its nested lists.
void Records(Rux_Obj *objPtr, std::set<const void *> &seen, int depth = 0) {
    seen.insert(objPtr);
    // Empty text is left out, so the buffer address of an empty string never counts as a shared
    // one.
    if (objPtr->bytes != nullptr && objPtr->length > 0) {
        seen.insert(objPtr->bytes);
    }
    int count;
    Rux_Obj **elems;
    // A plain word such as "a" also reads as a list of one element, so descent needs at least two;
    // this keeps the walk from entering single words again and again. The depth limit bounds it in
    // any case.
    if (depth < 4 && Rux_ListObjGetElements(nullptr, objPtr, &count, &elems) == RUX_OK && count > 1) {
        for (int i = 0; i < count; i++) {
            Records(elems[i], seen, depth + 1);
        }
    }
}

// A nested list (and a nested keyed list) stored in one thread reads back
// equal in another, as a value that shares no record or buffer with the
// stored one.
struct Nested {
    const char *array;
    const char *store;
    const char *read;
    const char *text;
};
// Each array name must match the one inside its scripts, since the test looks the stored value up
// by that name. In the keyed list the path a.b.c becomes one nested level for each part, hence {a
// {{b {{c 1}}}}}.
const Nested kNested[] = {
    {"nested", "tsv::set nested k {a {b {c d}} {e f}}", "tsv::get nested k", "a {b {c d}} {e f}"},
    {"nestedkl", "tsv::keylset nestedkl k a.b.c 1 d 2", "tsv::get nestedkl k", "{a {{b {{c 1}}}}} {d 2}"},
};

class ThreadCopies : public ThreadLocks, public ::testing::WithParamInterface<Nested> {};

TEST_P(ThreadCopies, NestedValueCrossesAsADeepCopy) {
    const Nested &c = GetParam();
    ASSERT_EQ(Rux_Eval(interp_, c.store), RUX_OK) << Result(interp_);
    struct Reader {
        std::string text;
        std::set<const void *> records;
    } reader;
    // The reader makes its own interpreter, as one may be used only in the thread that created it.
    // If setup or the read fails, text stays empty and the comparison after the join reports it.
    InOtherThread([&] {
        Rux_Interp *other = Rux_CreateInterp();
        if (Thread_Init(other) == RUX_OK && Rux_Eval(other, c.read) == RUX_OK) {
            Rux_Obj *value = Rux_GetObjResult(other);
            // Only addresses are kept. They outlive the interpreter but are later compared, never
            // followed.
            Records(value, reader.records);
            reader.text = Rux_GetString(value);
        }
        Rux_DeleteInterp(other);
        Rux_FinalizeThread();
    });
    EXPECT_EQ(reader.text, c.text);

    // Laid out like the words of a tsv::get command, with the array name second and the key third.
    // New values start without a reference, so each is held for as long as the lookup needs it.
    Rux_Obj *words[3] = {Rux_NewStringObj("tsv::get", -1), Rux_NewStringObj(c.array, -1), Rux_NewStringObj("k", -1)};
    for (Rux_Obj *word : words) {
        Rux_IncrRefCount(word);
    }
    Container *container = nullptr;
    int offset;
    ASSERT_EQ(Sv_GetContainer(interp_, 3, words, &container, &offset, 0), RUX_OK) << Result(interp_);
    std::set<const void *> stored;
    Records(SvContainerValue(container), stored);
    // Pairs with the get above and hands the container back; the flag says that its value was only
    // looked at.
    EXPECT_EQ(Sv_PutContainer(interp_, container, RELEASE_UNCHANGED), RUX_OK);
    for (Rux_Obj *word : words) {
        Rux_DecrRefCount(word);
    }
    // Guards the loop below against passing for nothing: with too few records collected, no
    // overlap would prove little.
    EXPECT_GE(stored.size(), 4u);
    for (const void *record : reader.records) {
        EXPECT_EQ(stored.count(record), 0u);
    }
}
INSTANTIATE_TEST_SUITE_P(ListAndKeyedList, ThreadCopies, ::testing::ValuesIn(kNested));

// A store in memory: what the array writes through is seen in its map,
// and every call is counted.
struct MemoryStore {
    std::map<std::string, std::string> data;
    // Position of the walk over data: MemFirst rewinds it and MemEntry moves it on.
    std::map<std::string, std::string>::iterator walk;
    // Tells a store that was never opened from one opened with a null address, which is recorded
    // as "(null)".
    std::string address = "(unset)";
    // Open, put, delete and close are logged in order; gets and walks are not.
    std::vector<std::string> calls;
    bool failPut = false;
} memory;

// Allocated with malloc because MemFree releases it with free. The extra byte carries the
// terminating NUL, so empty text still gives a real buffer.
char *Buffer(const std::string &text) {
    char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

void *MemOpen(const char *address) {
    memory.address = address != nullptr ? address : "(null)";
    memory.calls.push_back("open");
    return &memory;
}
// Returns 0 when the key is found and 1 when it is absent, in which case the outputs are left
// untouched. The length does not count the NUL.
int MemGet(void *, const char *key, char **valuePtr, size_t *lengthPtr) {
    auto found = memory.data.find(key);
    if (found == memory.data.end()) {
        return 1;
    }
    *valuePtr = Buffer(found->second);
    *lengthPtr = found->second.size();
    return 0;
}
int MemPut(void *, const char *key, char *value, size_t length) {
    // Logged before the failure check, so a refused put still shows up in calls while data keeps
    // the old value.
    memory.calls.push_back(std::string("put ") + key + " " + std::string(value, length));
    if (memory.failPut) {
        return -1;
    }
    memory.data[key] = std::string(value, length);
    return 0;
}
// Shared step of MemFirst and MemNext: hands out the current entry and moves on, or returns 1 at
// the end. The key points into the map itself, while the value is a fresh copy for MemFree.
int MemEntry(char **keyPtr, char **valuePtr, size_t *lengthPtr) {
    if (memory.walk == memory.data.end()) {
        return 1;
    }
    *keyPtr = const_cast<char *>(memory.walk->first.c_str());
    *valuePtr = Buffer(memory.walk->second);
    *lengthPtr = memory.walk->second.size();
    ++memory.walk;
    return 0;
}
int MemFirst(void *, char **keyPtr, char **valuePtr, size_t *lengthPtr) {
    memory.walk = memory.data.begin();
    return MemEntry(keyPtr, valuePtr, lengthPtr);
}
int MemNext(void *, char **keyPtr, char **valuePtr, size_t *lengthPtr) {
    return MemEntry(keyPtr, valuePtr, lengthPtr);
}
int MemDelete(void *, const char *key) {
    memory.calls.push_back(std::string("delete ") + key);
    memory.data.erase(key);
    return 0;
}
// Leaves data in place, so the test can inspect what was stored after the unbind.
int MemClose(void *) {
    memory.calls.push_back("close");
    return 0;
}
void MemFree(char *value) { std::free(value); }
const char *MemError(void *) { return "memory store refused"; }

TEST_F(ThreadLocks, PersistentStoreSeesEveryChange) {
    PsStore handler = {"mem",   nullptr,   MemOpen,   MemGet,  MemPut,   MemFirst,
                       MemNext, MemDelete, MemClose, MemFree, MemError, nullptr};
    Sv_RegisterPsStore(&handler);
    // Filled before the bind, so reading "old" through the array shows that existing entries of
    // the store become visible.
    memory.data = {{"old", "kept"}};
    ASSERT_EQ(Rux_Eval(interp_, "tsv::array bind stored mem:/some/where; tsv::get stored old"), RUX_OK)
        << Result(interp_);
    EXPECT_EQ(Result(interp_), "kept");
    EXPECT_EQ(memory.address, "/some/where");
    ASSERT_EQ(Rux_Eval(interp_, "tsv::set stored k {a b}; tsv::incr stored n 4; tsv::unset stored old;"
                                "tsv::array isbound stored"),
              RUX_OK)
        << Result(interp_);
    EXPECT_EQ(Result(interp_), "1");
    // A second array may not bind to the same store. The refusal comes before MemOpen is called,
    // which is why the expected log holds a single "open".
    EXPECT_EQ(Rux_Eval(interp_, "tsv::array bind other mem:/some/where"), RUX_ERROR);
    EXPECT_EQ(Result(interp_), "can't open persistent storage on \"mem:/some/where\"");
    memory.failPut = true;
    EXPECT_EQ(Rux_Eval(interp_, "tsv::set stored k c"), RUX_ERROR);
    EXPECT_EQ(Result(interp_), "memory store refused");
    memory.failPut = false;
    // The refused put must not change the array either: k still reads "a b", not "c".
    ASSERT_EQ(Rux_Eval(interp_, "tsv::get stored k"), RUX_OK) << Result(interp_);
    EXPECT_EQ(Result(interp_), "a b");
    ASSERT_EQ(Rux_Eval(interp_, "tsv::array unbind stored; tsv::array isbound stored"), RUX_OK) << Result(interp_);
    EXPECT_EQ(Result(interp_), "0");
    // "put k c" is the refused write, and "close" comes from the unbind. The failed second bind
    // adds nothing.
    std::vector<std::string> expected = {"open", "put k a b", "put n 4", "delete old", "put k c", "close"};
    EXPECT_EQ(memory.calls, expected);
    EXPECT_EQ(memory.data, (std::map<std::string, std::string>{{"k", "a b"}, {"n", "4"}}));
    EXPECT_EQ(Rux_Eval(interp_, "tsv::array unbind stored"), RUX_ERROR);
    EXPECT_EQ(Result(interp_), "shared variable is not bound");
    // A binding without a colon names the type alone and opens no address.
    ASSERT_EQ(Rux_Eval(interp_, "tsv::array bind plain mem; tsv::array unbind plain"), RUX_OK) << Result(interp_);
    EXPECT_EQ(memory.address, "(null)");
}

} // namespace
