// saroodbc.cpp - the ODBC driver from C, over a stand-in driver manager
// (tests/ext/fakeodbc.c, found as odbc32.so on the loader's path): the
// shared environment, the error codes made of diagnostic records, and the
// connection texts, which no buffer of the driver gives back to the
// allocator unwiped.
//
// The driver's objects are linked in with the stub library.  Its calls of
// the allocator go through the table the interpreter hands it, which here
// is a copy, provided as package Rux, whose allocation calls note every
// block and look into it as it is freed.
#include "saro.h"
#include "support.h"

#include <dlfcn.h>
#include <string.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

extern "C" int Saroodbc_Init(Rux_Interp *interp);

namespace {

using namespace testsupport;

RuxStubs spyTable;
const RuxStubs *realTable = nullptr;
std::map<char *, unsigned> liveBlocks;
int blocksFreedHoldingSecret = 0;

// The password of the fake's completed string, as the wide text the
// driver handles it in.
bool HoldsSecret(const char *block, unsigned size) {
    static const char secret[] = "fake-secret-4711";
    const size_t units = sizeof(secret) - 1;
    for (unsigned i = 0; i + 2 * units <= size; i++) {
        size_t j = 0;
        while (j < units && block[i + 2 * j] == secret[j] && block[i + 2 * j + 1] == 0) {
            j++;
        }
        if (j == units) {
            return true;
        }
    }
    return false;
}

char *SpyAlloc(unsigned size) {
    char *block = realTable->rux_Alloc(size);
    liveBlocks[block] = size;
    return block;
}

char *SpyRealloc(char *block, unsigned size) {
    liveBlocks.erase(block);
    char *moved = realTable->rux_Realloc(block, size);
    liveBlocks[moved] = size;
    return moved;
}

void SpyFree(char *block) {
    auto found = liveBlocks.find(block);
    if (found != liveBlocks.end()) {
        if (HoldsSecret(block, found->second)) {
            blocksFreedHoldingSecret++;
        }
        liveBlocks.erase(found);
    }
    realTable->rux_Free(block);
}

template <typename T> T *FakeSymbol(const char *name) {
    void *handle = dlopen("odbc32.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << "the fake driver manager is not loaded";
    if (handle == nullptr) {
        return nullptr;
    }
    auto *symbol = static_cast<T *>(dlsym(handle, name));
    dlclose(handle);
    return symbol;
}

// An interpreter with the driver loaded over the fake, its script layer
// sourced from the sources and package saro from the linked core.
class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        Rux_Interp *ip = interp;
        realTable = ip->functionTable;
        spyTable = *realTable;
        spyTable.rux_Alloc = SpyAlloc;
        spyTable.rux_Realloc = SpyRealloc;
        spyTable.rux_Free = SpyFree;
        // The stub library binds the table package Rux hands out.
        std::string version = Rux_PkgPresent(interp, "Rux", nullptr, 0);
        ASSERT_EQ(Eval("package forget Rux"), RUX_OK);
        ASSERT_EQ(Rux_PkgProvideEx(interp, "Rux", version.c_str(), &spyTable), RUX_OK);
        ASSERT_EQ(Saro_Init(interp), RUX_OK) << interp.Result();
        for (const char *script : {SARO_LIBRARY "/saro.rux", SAROODBC_LIBRARY "/saroodbc.rux"}) {
            ASSERT_EQ(Rux_EvalFile(interp, script), RUX_OK) << interp.Result();
        }
        ASSERT_EQ(Saroodbc_Init(interp), RUX_OK) << interp.Result();
    }
    int Eval(const char *script) { return Rux_Eval(interp, script); }
    TestInterp interp;
};

TEST_F(Driver, ConnectionTextsAreWipedBeforeTheyAreFreed) {
    blocksFreedHoldingSecret = 0;
    ASSERT_EQ(Eval("set c [saro::odbc::connection new \"DRIVER=Fake;UID=u;PWD=fake-secret-4711\"]"), RUX_OK)
        << interp.Result();
    ASSERT_EQ(Eval("$c destroy"), RUX_OK) << interp.Result();
    EXPECT_EQ(blocksFreedHoldingSecret, 0);
    // A failed connection goes the same way.
    *FakeSymbol<int>("fakeFailConnect") = 1;
    EXPECT_EQ(Eval("saro::odbc::connection new \"DRIVER=Fake;UID=u;PWD=fake-secret-4711\""), RUX_ERROR);
    EXPECT_EQ(blocksFreedHoldingSecret, 0);
}

TEST_F(Driver, DiagnosticRecordsMakeTheErrorCode) {
    struct Case {
        int records;
        const char *message;
        const char *errorCode;
    };
    const Case cases[] = {
        {0, "\n(connecting to database)", "SARO"},
        {1, "fake failure 1\n(connecting to database)", "SARO SYNTAX_ERROR_OR_ACCESS_RULE_VIOLATION 42001 ODBC 101"},
        {3, "fake failure 1\nfake failure 2\nfake failure 3\n(connecting to database)",
         "SARO SYNTAX_ERROR_OR_ACCESS_RULE_VIOLATION 42001 ODBC 101 42002 102 42003 103"},
    };
    for (const Case &c : cases) {
        *FakeSymbol<int>("fakeDiagRecords") = c.records;
        *FakeSymbol<int>("fakeFailConnect") = 1;
        EXPECT_EQ(Eval("saro::odbc::connection new DRIVER=Fake"), RUX_ERROR);
        EXPECT_EQ(interp.Result(), c.message);
        EXPECT_EQ(interp.ErrorCode(), c.errorCode);
    }
    *FakeSymbol<int>("fakeDiagRecords") = 0;
}

// Every interpreter holds the one environment; it goes with the last.
TEST(DriverEnvironment, SharedByInterpretersAndFreedWithTheLast) {
    auto *first = new TestInterp;
    ASSERT_EQ(Saro_Init(*first), RUX_OK);
    for (const char *script : {SARO_LIBRARY "/saro.rux", SAROODBC_LIBRARY "/saroodbc.rux"}) {
        ASSERT_EQ(Rux_EvalFile(*first, script), RUX_OK) << first->Result();
    }
    ASSERT_EQ(Saroodbc_Init(*first), RUX_OK) << first->Result();
    int *environments = FakeSymbol<int>("fakeEnvironments");
    ASSERT_NE(environments, nullptr);
    EXPECT_EQ(*environments, 1);

    auto *second = new TestInterp;
    ASSERT_EQ(Saro_Init(*second), RUX_OK);
    for (const char *script : {SARO_LIBRARY "/saro.rux", SAROODBC_LIBRARY "/saroodbc.rux"}) {
        ASSERT_EQ(Rux_EvalFile(*second, script), RUX_OK) << second->Result();
    }
    ASSERT_EQ(Saroodbc_Init(*second), RUX_OK) << second->Result();
    EXPECT_EQ(*environments, 1);
    ASSERT_EQ(Rux_Eval(*second, "set c [saro::odbc::connection new DRIVER=Fake]"), RUX_OK) << second->Result();

    delete first;
    EXPECT_EQ(*environments, 1);
    // The connection holds the second interpreter's record to the end.
    delete second;
    void *loaded = dlopen("odbc32.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(loaded, nullptr) << "the driver manager stays loaded after its last user";
    if (loaded != nullptr) {
        dlclose(loaded);
    }
}

// A driver loaded before its classes exist fails with the object
// system's message.
TEST(DriverInit, WithoutTheScriptLayer) {
    TestInterp interp;
    ASSERT_EQ(Saro_Init(interp), RUX_OK);
    EXPECT_EQ(Saroodbc_Init(interp), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "::saro::odbc::connection does not refer to an object");
}

} // namespace
