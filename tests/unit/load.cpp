// load.cpp - loading shared libraries from C: symbols looked up in order and
// a missing one undoing the load, names with a leading underscore, the
// loader's own search for a bare name, never the current directory's file
// when the caller asks for the search, copies of libraries that live in
// another file system (deleted at once, or kept behind a diverting handle
// until the unload), the private place of such a copy, and packages linked
// into the host.
#include "fs/fsInt.h"
#include "support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

const std::string kExtDir = RUX_TEST_EXT;
const std::string kPlain = kExtDir + "/libplain.so";

typedef int(PlainInit)(void *);
typedef int(Underscored)(void);

// The names in a directory, "." and ".." left out.
std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return {"<no directory>"};
    }
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

// A private temporary directory for copies, made the one TMPDIR names while
// the test runs.
class CopyDir {
  public:
    CopyDir() {
        char templ[] = "/tmp/ruxloadXXXXXX";
        char resolved[PATH_MAX];
        path_ = realpath(mkdtemp(templ), resolved);
        const char *old = getenv("TMPDIR");
        hadOld_ = old != nullptr;
        old_ = hadOld_ ? old : "";
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~CopyDir() {
        if (hadOld_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << path_;
        }
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_, old_;
    bool hadOld_;
};

class Load : public ::testing::Test {
  protected:
    TestInterp interp;
};

TEST_F(Load, SymbolsAreFoundInOrder) {
    Value path(kPlain);
    const char *symbols[] = {"Plain_Init", "plainValue", nullptr};
    void *procs[2] = {nullptr, nullptr};
    Rux_LoadHandle handle = nullptr;
    ASSERT_EQ(Rux_LoadFile(interp, path, symbols, 0, procs, &handle), RUX_OK) << interp.Result();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(reinterpret_cast<PlainInit *>(procs[0])(nullptr), 42);
    EXPECT_EQ(*static_cast<int *>(procs[1]), 7);
    EXPECT_EQ(interp.Result(), "");
    EXPECT_EQ(Rux_FindSymbol(interp, handle, "plainValue"), procs[1]);
    EXPECT_EQ(Rux_FSUnloadFile(interp, handle), RUX_OK);
}

TEST_F(Load, AMissingSymbolUnloadsTheLibraryAgain) {
    Value path(kPlain);
    const char *symbols[] = {"Plain_Init", "Nosuch", nullptr};
    void *procs[2] = {nullptr, nullptr};
    Rux_LoadHandle handle = reinterpret_cast<Rux_LoadHandle>(&procs);
    ASSERT_EQ(Rux_LoadFile(interp, path, symbols, 0, procs, &handle), RUX_ERROR);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(interp.Result().rfind("cannot find symbol \"Nosuch\": ", 0), 0u) << interp.Result();
    EXPECT_EQ(interp.ErrorCode(), "RUX LOOKUP LOAD_SYMBOL Nosuch");
}

TEST_F(Load, ANameExportedWithAnUnderscoreIsFoundByItsPlainName) {
    Value path(kPlain);
    const char *symbols[] = {"Underscored", nullptr};
    void *procs[1] = {nullptr};
    Rux_LoadHandle handle = nullptr;
    ASSERT_EQ(Rux_LoadFile(interp, path, symbols, RUX_LOAD_LAZY | RUX_LOAD_GLOBAL, procs, &handle),
              RUX_OK)
        << interp.Result();
    EXPECT_EQ(reinterpret_cast<Underscored *>(procs[0])(), 5);
    // Without an interpreter a missing symbol is only a null.
    EXPECT_EQ(Rux_FindSymbol(nullptr, handle, "Nosuch"), nullptr);
    EXPECT_EQ(Rux_FSUnloadFile(nullptr, handle), RUX_OK);
}

TEST_F(Load, ABareNameIsFoundOnTheLoadersPath) {
    char buffer[PATH_MAX];
    std::string startDir = getcwd(buffer, sizeof(buffer));
    ASSERT_EQ(chdir("/"), 0);
    Value path(std::string("libm.so.6"));
    const char *symbols[] = {"cos", nullptr};
    void *procs[1] = {nullptr};
    Rux_LoadHandle handle = nullptr;
    EXPECT_EQ(Rux_LoadFile(interp, path, symbols, 0, procs, &handle), RUX_OK) << interp.Result();
    EXPECT_NE(procs[0], nullptr);
    if (handle != nullptr) {
        Rux_FSUnloadFile(interp, handle);
    }
    ASSERT_EQ(chdir(startDir.c_str()), 0);
}

// A library planted in the current directory under a name meant for the
// loader's search: a search for libm.so.6 finds the system's, which has cos
// and no Plain_Init, and a name found nowhere but here is not loaded at all.
TEST_F(Load, ASearchedNameNeverResolvesAgainstTheCurrentDirectory) {
    CopyDir tmp;
    for (const char *name : {"libm.so.6", "libruxplanted.so"}) {
        ASSERT_EQ(system(("cp '" + kPlain + "' '" + tmp.path() + "/" + name + "'").c_str()), 0);
    }
    char buffer[PATH_MAX];
    std::string startDir = getcwd(buffer, sizeof(buffer));
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);

    Value libm(std::string("libm.so.6"));
    const char *symbols[] = {"cos", nullptr};
    void *procs[1] = {nullptr};
    Rux_LoadHandle handle = nullptr;
    EXPECT_EQ(Rux_LoadFile(interp, libm, symbols, RUX_LOAD_SEARCH, procs, &handle), RUX_OK)
        << interp.Result();
    if (handle != nullptr) {
        EXPECT_EQ(Rux_FindSymbol(nullptr, handle, "Plain_Init"), nullptr);
        Rux_FSUnloadFile(interp, handle);
    }

    Value planted(std::string("libruxplanted.so"));
    handle = nullptr;
    EXPECT_EQ(Rux_LoadFile(interp, planted, nullptr, RUX_LOAD_SEARCH, nullptr, &handle), RUX_ERROR);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(interp.Result().rfind("couldn't load file \"libruxplanted.so\": ", 0), 0u)
        << interp.Result();
    // Without the flag the file of that name here is the one meant.
    EXPECT_EQ(Rux_LoadFile(interp, planted, nullptr, 0, nullptr, &handle), RUX_OK) << interp.Result();
    if (handle != nullptr) {
        Rux_FSUnloadFile(interp, handle);
    }
    ASSERT_EQ(chdir(startDir.c_str()), 0);
}

TEST_F(Load, TheLoadersErrorNamesThePath) {
    Value path(std::string("/nosuch/libx.so"));
    Rux_LoadHandle handle = nullptr;
    EXPECT_EQ(Rux_LoadFile(interp, path, nullptr, 0, nullptr, &handle), RUX_ERROR);
    EXPECT_EQ(interp.Result().rfind("couldn't load file \"/nosuch/libx.so\": ", 0), 0u)
        << interp.Result();
}

TEST_F(Load, TheOlderFormFillsTwoProcedures) {
    Value path(kPlain);
    Rux_PackageInitProc *proc1 = nullptr, *proc2 = nullptr;
    Rux_LoadHandle handle = nullptr;
    ASSERT_EQ(Rux_FSLoadFile(interp, path, "Plain_Init", "Underscored", &proc1, &proc2, &handle,
                             nullptr),
              RUX_OK);
    EXPECT_EQ(reinterpret_cast<PlainInit *>(proc1)(nullptr), 42);
    EXPECT_EQ(reinterpret_cast<Underscored *>(reinterpret_cast<void *>(proc2))(), 5);
    EXPECT_EQ(Rux_FSUnloadFile(interp, handle), RUX_OK);

    proc1 = proc2 = reinterpret_cast<Rux_PackageInitProc *>(&handle);
    EXPECT_EQ(Rux_FSLoadFile(interp, path, "Plain_Init", "Nosuch", &proc1, &proc2, &handle,
                             nullptr),
              RUX_ERROR);
    EXPECT_EQ(proc1, nullptr);
    EXPECT_EQ(proc2, nullptr);
}

TEST_F(Load, AHandleWithoutUnloadingCannotBeUnloaded) {
    Rux_LoadHandle_ record = {nullptr, nullptr, nullptr};
    EXPECT_EQ(Rux_FSUnloadFile(interp, &record), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "cannot unload: filesystem does not support unloading");
    EXPECT_EQ(Rux_FSUnloadFile(nullptr, &record), RUX_ERROR);
}

TEST_F(Load, TheCopysPlaceIsAPrivateDirectory) {
    CopyDir tmp;
    Value library(kPlain);
    Rux_Obj *copy = RuxpTempFileNameForLibrary(interp, library);
    ASSERT_NE(copy, nullptr) << interp.Result();
    std::string name = Text(copy);
    Rux_DecrRefCount(copy);
    std::string dir = name.substr(0, name.rfind('/'));
    EXPECT_EQ(name.substr(name.rfind('/')), "/libplain.so") << "the copy keeps the library's name";
    EXPECT_EQ(dir.substr(0, tmp.path().size() + 8), tmp.path() + "/ruxlib_") << name;
    struct stat buf;
    ASSERT_EQ(stat(dir.c_str(), &buf), 0);
    EXPECT_TRUE(S_ISDIR(buf.st_mode));
    EXPECT_EQ(buf.st_mode & 0777, 0700u);
    EXPECT_NE(access(name.c_str(), F_OK), 0) << "no file is made under the name";
    RuxpRemoveTempLibraryDir(name.c_str());
    EXPECT_TRUE(Entries(tmp.path()).empty());

    // A directory not made for a copy is never removed.
    std::string other = tmp.path() + "/keep";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    RuxpRemoveTempLibraryDir((other + "/libplain.so").c_str());
    EXPECT_EQ(access(other.c_str(), F_OK), 0);
}

// A file system that shows the extensions' directory below /mirror/ and
// cannot hand the loader a file; under /mirrorx/ it says so with EXDEV.
struct Mirror {
    static int loadCalls;
    static std::string Native(Rux_Obj *pathPtr) {
        std::string path = Rux_GetString(pathPtr);
        return kExtDir + path.substr(path.find('/', 1));
    }
    static int PathIn(Rux_Obj *pathPtr, Rux_ClientData *) {
        const char *path = Rux_GetString(pathPtr);
        return strncmp(path, "/mirror/", 8) == 0 || strncmp(path, "/mirrorx/", 9) == 0 ? 0 : -1;
    }
    static int Stat(Rux_Obj *pathPtr, Rux_StatBuf *buf) { return stat(Native(pathPtr).c_str(), buf); }
    static int Access(Rux_Obj *pathPtr, int mode) { return access(Native(pathPtr).c_str(), mode); }
    static Rux_Channel Open(Rux_Interp *interp, Rux_Obj *pathPtr, int mode, int permissions) {
        Value native(Native(pathPtr));
        return RuxpOpenFileChannel(interp, native, mode, permissions);
    }
    static int LoadFile(Rux_Interp *, Rux_Obj *pathPtr, Rux_LoadHandle *, Rux_FSUnloadFileProc **,
                        int) {
        loadCalls++;
        errno = strncmp(Rux_GetString(pathPtr), "/mirrorx/", 9) == 0 ? EXDEV : ENOENT;
        return RUX_ERROR;
    }
};
int Mirror::loadCalls;

Rux_Filesystem MirrorTable(bool loads) {
    Rux_Filesystem table = {};
    table.typeName = "mirror";
    table.structureLength = sizeof(Rux_Filesystem);
    table.version = RUX_FILESYSTEM_VERSION_1;
    table.pathInFilesystemProc = Mirror::PathIn;
    table.statProc = Mirror::Stat;
    table.accessProc = Mirror::Access;
    table.openFileChannelProc = Mirror::Open;
    table.loadFileProc = loads ? Mirror::LoadFile : nullptr;
    return table;
}
const Rux_Filesystem mirrorFilesystem = MirrorTable(false);
const Rux_Filesystem mirrorLoadingFilesystem = MirrorTable(true);

// Registers a file system for the length of a test.
class Registered {
  public:
    explicit Registered(const Rux_Filesystem *fsPtr) : fsPtr_(fsPtr) {
        EXPECT_EQ(Rux_FSRegister(nullptr, fsPtr_), RUX_OK);
    }
    ~Registered() { Rux_FSUnregister(fsPtr_); }

  private:
    const Rux_Filesystem *fsPtr_;
};

TEST_F(Load, ALibraryOfAnotherFileSystemIsLoadedFromACopy) {
    CopyDir tmp;
    Registered mirror(&mirrorFilesystem);
    Value path(std::string("/mirror/libplain.so"));
    const char *symbols[] = {"Plain_Init", nullptr};
    void *procs[1] = {nullptr};
    Rux_LoadHandle handle = nullptr;
    ASSERT_EQ(Rux_LoadFile(interp, path, symbols, 0, procs, &handle), RUX_OK) << interp.Result();
    EXPECT_EQ(reinterpret_cast<PlainInit *>(procs[0])(nullptr), 42);
    EXPECT_TRUE(Entries(tmp.path()).empty()) << "the copy and its directory go at once";
    EXPECT_EQ(Rux_FSUnloadFile(interp, handle), RUX_OK);
}

TEST_F(Load, AFileSystemThatCannotLoadInPlaceSaysSo) {
    CopyDir tmp;
    Registered mirror(&mirrorLoadingFilesystem);
    Value copied(std::string("/mirrorx/libplain.so"));
    Rux_LoadHandle handle = nullptr;
    int before = Mirror::loadCalls;
    ASSERT_EQ(Rux_LoadFile(interp, copied, nullptr, 0, nullptr, &handle), RUX_OK) << interp.Result();
    EXPECT_EQ(Mirror::loadCalls, before + 1);
    EXPECT_TRUE(Entries(tmp.path()).empty());
    EXPECT_EQ(Rux_FSUnloadFile(interp, handle), RUX_OK);

    // Any other failure is the answer.
    Value failing(std::string("/mirror/libplain.so"));
    EXPECT_EQ(Rux_LoadFile(interp, failing, nullptr, 0, nullptr, &handle), RUX_ERROR);
    EXPECT_EQ(Rux_GetErrno(), ENOENT);
}

TEST_F(Load, AnUnreadableLibraryIsNotCopied) {
    CopyDir tmp;
    Registered mirror(&mirrorFilesystem);
    Value path(std::string("/mirror/nosuch.so"));
    Rux_LoadHandle handle = nullptr;
    EXPECT_EQ(Rux_LoadFile(interp, path, nullptr, 0, nullptr, &handle), RUX_ERROR);
    EXPECT_EQ(interp.Result(),
              "couldn't load library \"/mirror/nosuch.so\": no such file or directory");
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

TEST_F(Load, AMissingSymbolOfACopyLeavesNoCopy) {
    CopyDir tmp;
    Registered mirror(&mirrorFilesystem);
    Value path(std::string("/mirror/libplain.so"));
    const char *symbols[] = {"Nosuch", nullptr};
    void *procs[1] = {nullptr};
    Rux_LoadHandle handle = nullptr;
    EXPECT_EQ(Rux_LoadFile(interp, path, symbols, 0, procs, &handle), RUX_ERROR);
    EXPECT_EQ(interp.Result().rfind("cannot find symbol \"Nosuch\": ", 0), 0u) << interp.Result();
    EXPECT_TRUE(Entries(tmp.path()).empty());
}

// A file system over the directory of copies whose files cannot be deleted
// while they are loaded, as on systems that lock a mapped file.
struct Holding {
    static std::string root;
    static bool locked;
    static int PathIn(Rux_Obj *pathPtr, Rux_ClientData *) {
        std::string path = Rux_GetString(pathPtr);
        return !root.empty() && path.rfind(root + "/", 0) == 0 ? 0 : -1;
    }
    static int Stat(Rux_Obj *pathPtr, Rux_StatBuf *buf) { return stat(Rux_GetString(pathPtr), buf); }
    static int Access(Rux_Obj *pathPtr, int mode) { return access(Rux_GetString(pathPtr), mode); }
    static Rux_Channel Open(Rux_Interp *, Rux_Obj *pathPtr, int mode, int permissions) {
        int fd = open(Rux_GetString(pathPtr), mode | O_CLOEXEC, permissions);
        if (fd < 0) {
            return nullptr;
        }
        int access = (mode & O_ACCMODE) == O_RDONLY ? RUX_READABLE
                     : (mode & O_ACCMODE) == O_WRONLY ? RUX_WRITABLE
                                                      : RUX_READABLE | RUX_WRITABLE;
        return Rux_MakeFileChannel(RuxIntToPtr(fd), access);
    }
    static int LoadFile(Rux_Interp *interp, Rux_Obj *pathPtr, Rux_LoadHandle *handlePtr,
                        Rux_FSUnloadFileProc **unloadProcPtr, int flags) {
        int result = RuxpDlopen(interp, pathPtr, handlePtr, unloadProcPtr, flags);
        locked = result == RUX_OK;
        return result;
    }
    static int Delete(Rux_Obj *pathPtr) {
        if (locked) {
            errno = EBUSY;
            return -1;
        }
        return unlink(Rux_GetString(pathPtr));
    }
    static int RemoveDir(Rux_Obj *pathPtr, int, Rux_Obj **) { return rmdir(Rux_GetString(pathPtr)); }
    static std::string permissionsSet;
    static const char *const *AttrStrings(Rux_Obj *, Rux_Obj **) {
        static const char *const names[] = {"-owner", "-permissions", nullptr};
        return names;
    }
    static int AttrsSet(Rux_Interp *, int index, Rux_Obj *, Rux_Obj *valuePtr) {
        if (index == 1) {
            permissionsSet = Text(valuePtr);
        }
        return RUX_OK;
    }
};
std::string Holding::root;
bool Holding::locked;
std::string Holding::permissionsSet;

Rux_Filesystem HoldingTable(bool loads) {
    Rux_Filesystem table = {};
    table.typeName = "holding";
    table.structureLength = sizeof(Rux_Filesystem);
    table.version = RUX_FILESYSTEM_VERSION_1;
    table.pathInFilesystemProc = Holding::PathIn;
    table.statProc = Holding::Stat;
    table.accessProc = Holding::Access;
    table.openFileChannelProc = Holding::Open;
    table.deleteFileProc = Holding::Delete;
    table.removeDirectoryProc = Holding::RemoveDir;
    table.loadFileProc = loads ? Holding::LoadFile : nullptr;
    table.fileAttrStringsProc = Holding::AttrStrings;
    table.fileAttrsSetProc = Holding::AttrsSet;
    return table;
}
const Rux_Filesystem holdingFilesystem = HoldingTable(true);
const Rux_Filesystem holdingOnlyFilesystem = HoldingTable(false);

TEST_F(Load, ACopyThatCannotGoWhileLoadedGoesAtTheUnload) {
    CopyDir tmp;
    Holding::root = tmp.path();
    Registered mirror(&mirrorFilesystem);
    Registered holding(&holdingFilesystem);
    Value path(std::string("/mirror/libplain.so"));
    const char *symbols[] = {"Plain_Init", nullptr};
    void *procs[1] = {nullptr};
    Rux_LoadHandle handle = nullptr;
    ASSERT_EQ(Rux_LoadFile(interp, path, symbols, 0, procs, &handle), RUX_OK) << interp.Result();
    EXPECT_EQ(reinterpret_cast<PlainInit *>(procs[0])(nullptr), 42);
    EXPECT_EQ(interp.Result(), "");
    std::vector<std::string> dirs = Entries(tmp.path());
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(Entries(tmp.path() + "/" + dirs[0]), std::vector<std::string>{"libplain.so"});
    EXPECT_EQ(Holding::permissionsSet, "0700") << "only the owner may touch the copy";
    // Symbols are looked up through the copy's own handle.
    EXPECT_EQ(Rux_FindSymbol(interp, handle, "plainValue") != nullptr, true);
    Holding::locked = false;
    EXPECT_EQ(Rux_FSUnloadFile(interp, handle), RUX_OK);
    EXPECT_TRUE(Entries(tmp.path()).empty()) << "the copy and its directory go with the library";
    Holding::root.clear();
}

TEST_F(Load, ACopyIntoTheLibrarysOwnFileSystemIsRefused) {
    CopyDir tmp;
    Holding::root = tmp.path();
    ASSERT_EQ(system(("cp '" + kPlain + "' '" + tmp.path() + "/libplain.so'").c_str()), 0);
    Registered holding(&holdingOnlyFilesystem);
    Value path(tmp.path() + "/libplain.so");
    Rux_LoadHandle handle = nullptr;
    EXPECT_EQ(Rux_LoadFile(interp, path, nullptr, 0, nullptr, &handle), RUX_ERROR);
    EXPECT_EQ(interp.Result(), "couldn't load from current filesystem");
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"libplain.so"})
        << "the private directory goes again";
    Holding::root.clear();
}

TEST_F(Load, ATemporaryFileRecordOfAFileSystemIsReleased) {
    // A file system's own diverting record: the extra step runs first, then
    // the copy and its directory go.
    CopyDir tmp;
    std::string dir = tmp.path() + "/ruxlib_test";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string copy = dir + "/libplain.so";
    ASSERT_EQ(system(("cp '" + kPlain + "' '" + copy + "'").c_str()), 0);
    Value copyPath(copy);
    Rux_LoadHandle inner = nullptr;
    Rux_FSUnloadFileProc *innerUnload = nullptr;
    ASSERT_EQ(RuxpDlopen(interp, copyPath, &inner, &innerUnload, 0), RUX_OK);
    auto *divertPtr = reinterpret_cast<FsDivertLoad *>(Rux_Alloc(sizeof(FsDivertLoad)));
    divertPtr->loadHandle = inner;
    divertPtr->unloadProcPtr = innerUnload;
    divertPtr->divertedFile = nullptr;
    divertPtr->divertedFilesystem = nullptr;
    divertPtr->divertedFileNativeRep = Rux_Alloc(static_cast<unsigned>(copy.size()) + 1);
    memcpy(divertPtr->divertedFileNativeRep, copy.c_str(), copy.size() + 1);
    RuxFSUnloadTempFile(divertPtr);
    EXPECT_TRUE(Entries(tmp.path()).empty());
    RuxFSUnloadTempFile(nullptr);
}

// ------------------------------------------------ packages linked in

int staticInits, staticSafeInits;
int StaticInit(Rux_Interp *) {
    staticInits++;
    return RUX_OK;
}
int StaticSafeInit(Rux_Interp *) {
    staticSafeInits++;
    return RUX_OK;
}

std::string Eval(Rux_Interp *interp, const char *script, int expected = RUX_OK) {
    EXPECT_EQ(Rux_Eval(interp, script), expected) << script << ": " << Text(Rux_GetObjResult(interp));
    return Text(Rux_GetObjResult(interp));
}

TEST_F(Load, AStaticPackageAttachesToOtherInterpreters) {
    Rux_StaticPackage(interp, "Linked", StaticInit, StaticSafeInit);
    Rux_StaticPackage(interp, "Linked", StaticInit, StaticSafeInit);
    Rux_StaticPackage(nullptr, "Unattached", nullptr, StaticSafeInit);
    EXPECT_EQ(Eval(interp, "info loaded {}"), "{{} Linked}") << "registering attaches no init";
    EXPECT_EQ(staticInits, 0);
    EXPECT_EQ(Eval(interp, "info loaded"), "{{} Unattached} {{} Linked}");
    Eval(interp, "load {} Linked");
    EXPECT_EQ(staticInits, 0) << "already attached here";

    ASSERT_NE(Rux_CreateSlave(interp, "c", 0), nullptr);
    ASSERT_NE(Rux_CreateSlave(interp, "s", 1), nullptr);
    Eval(interp, "load {} lINKED c; load {} Linked c");
    EXPECT_EQ(staticInits, 1);
    EXPECT_EQ(Eval(interp, "info loaded c"), "{{} Linked}");
    Eval(interp, "load {} Linked s");
    EXPECT_EQ(staticSafeInits, 1);
    EXPECT_EQ(Eval(interp, "load {} Unattached c", RUX_ERROR),
              "can't attach package to interpreter: no Unattached_Init procedure");
    EXPECT_EQ(interp.ErrorCode(), "RUX OPERATION LOAD ENTRYPOINT");
    Eval(interp, "load {} Unattached s");
    EXPECT_EQ(staticSafeInits, 2);
    EXPECT_EQ(Eval(interp, "unload {} Linked c", RUX_ERROR),
              "package \"Linked\" is loaded statically and cannot be unloaded");
    EXPECT_EQ(Eval(interp, "info loaded"), "{{} Unattached} {{} Linked}") << "records are kept once";
}

} // namespace
