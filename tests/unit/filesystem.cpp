// filesystem.cpp - the virtual file system from C: path values caching their
// answers and dropping them when the directory or the registry changes, a
// registered file system receiving dispatch, copies of files and directory
// trees between an in-memory file system and the native one, normalisation through symbolic links, open
// modes, the native open's error, stat data of real files, temporary files
// and their channels, and file in a safe interpreter.
#include "fs/fsInt.h"
#include "interp/interpInt.h"
#include "io/ioInt.h"
#include "support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <limits.h>
#include <netdb.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <utime.h>
#include <vector>

using namespace testsupport;

namespace {

// A directory of the test's own under the system's temporary directory,
// named by its resolved path, and removed with everything in it at the end.
class TempDir {
  public:
    // mkdtemp writes the generated name over the six X's, so the template must be a writable
    // array. The path is then resolved because the tests compare it with normalised paths: if /tmp
    // were a link to /private/tmp, a name beginning with /tmp would not match what normalising
    // returns.
    TempDir() {
        char templ[] = "/tmp/ruxfsXXXXXX";
        const char *made = mkdtemp(templ);
        char resolved[PATH_MAX];
        path_ = realpath(made, resolved);
    }
    // A destructor cannot use the fatal assertions, which return from a void function, so a failed
    // removal is recorded with ADD_FAILURE. The object is local to a test body and goes before
    // TearDown runs, so the directory may still be the current one when it is removed.
    ~TempDir() {
        std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << path_;
        }
    }
    const std::string &path() const { return path_; }
    // The slash binds tighter than + and <<, so "file copy " + dir / "x" + " /ram/y" joins the
    // path first and needs no parentheses. A name may hold several elements, but should not begin
    // with a slash.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes six bytes, a size that the file query test relies on. The mode is set with fchmod because
// the umask would cut down a mode given to open. A fatal assertion here leaves only this helper,
// and the calling test goes on.
void MakeFile(const std::string &path, mode_t mode) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, "hello\n", 6), 6);
    fchmod(fd, mode);
    close(fd);
}

class FileSystem : public ::testing::Test {
  protected:
    // The starting directory is kept as text, since a test may move the whole process elsewhere.
    // Each test gets a new interpreter, but registered file systems and the static tables further
    // down outlive it, so tests that use them clean up after themselves.
    void SetUp() override {
        char buffer[PATH_MAX];
        startDir = getcwd(buffer, sizeof(buffer));
        interp = Rux_CreateInterp();
    }
    // The current directory belongs to the process and would carry over into the next test. Going
    // back uses the library's own call rather than chdir, so that its record of the directory
    // moves along.
    void TearDown() override {
        Rux_DeleteInterp(interp);
        Value start(startDir);
        Rux_FSChdir(start);
    }
    // Runs a script, checks its completion code and returns the result as a string of its own,
    // which stays valid when the next script replaces the result. A wrong code is recorded without
    // stopping, so the caller's comparison still shows the text, usually the error message.
    std::string Eval(const std::string &script, int expected = RUX_OK) {
        EXPECT_EQ(Rux_Eval(interp, script.c_str()), expected) << script;
        return Text(Rux_GetObjResult(interp));
    }
    // The normalised value is borrowed from the path value that caches it and is not released
    // here, unlike the value from Rux_FSGetCwd, which comes with a reference. A null answer
    // becomes "<null>", so a comparison fails with readable text.
    std::string Normalized(Rux_Obj *pathPtr) {
        Rux_Obj *norm = Rux_FSGetNormalizedPath(interp, pathPtr);
        return norm == nullptr ? "<null>" : Text(norm);
    }
    std::string startDir;
    Rux_Interp *interp = nullptr;
};

TEST_F(FileSystem, RelativePathsFollowTheCurrentDirectory) {
    TempDir dir;
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "b").c_str(), 0755);
    Value a(dir / "a"), b(dir / "b"), rel(std::string("x"));

    ASSERT_EQ(Rux_FSChdir(a), 0);
    // The pointer is kept, not just the text, because the check after it is about identity: an
    // equal but newly built value would mean that the cached answer was not used.
    Rux_Obj *first = Rux_FSGetNormalizedPath(interp, rel);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Text(first), dir / "a/x");
    // Asked again with the directory unchanged: the very same value.
    EXPECT_EQ(Rux_FSGetNormalizedPath(interp, rel), first);
    EXPECT_EQ(Rux_FSGetPathType(rel), RUX_PATH_RELATIVE);

    ASSERT_EQ(Rux_FSChdir(b), 0);
    // The same value object is asked after the directory changed. The a/x cached in it must be
    // dropped, since a relative path means something else in each directory.
    EXPECT_EQ(Normalized(rel), dir / "b/x");

    // Both calls give the same object while the directory stands still, and each adds a reference
    // for its caller. That is why two releases follow for one object.
    Rux_Obj *cwd1 = Rux_FSGetCwd(interp);
    Rux_Obj *cwd2 = Rux_FSGetCwd(interp);
    ASSERT_NE(cwd1, nullptr);
    EXPECT_EQ(cwd1, cwd2);
    EXPECT_EQ(Text(cwd1), dir / "b");
    Rux_DecrRefCount(cwd1);
    Rux_DecrRefCount(cwd2);

    // The process directory really moved: the kernel resolves relative names.
    MakeFile(dir / "b/made", 0644);
    Value made(std::string("made"));
    Rux_StatBuf buf;
    EXPECT_EQ(Rux_FSStat(made, &buf), 0);
}

TEST_F(FileSystem, AppendedPathsBuildTheirStringOnDemand) {
    Value base(std::string("/nosuch/dir"));
    // The base becomes a path value first, so that the join can refer to it instead of copying its
    // text.
    ASSERT_EQ(Rux_FSConvertToPathType(interp, base), RUX_OK);
    Rux_Obj *objv[2] = {base, Rux_NewStringObj("f.txt", -1)};
    Value joined(RuxJoinPath(2, objv));
    ASSERT_EQ(joined->typePtr, &ruxFsPathType);
    // An appended path holds its directory and its tail, and a null bytes field means that no
    // string has been made yet. This has to be checked before Text is called, because asking for
    // the string builds it.
    EXPECT_EQ(joined->bytes, nullptr);
    EXPECT_EQ(PathRecord(joined)->cwdPtr, base.get());
    EXPECT_EQ(Text(joined), "/nosuch/dir/f.txt");
    EXPECT_EQ(Normalized(joined), "/nosuch/dir/f.txt");

    // The three dots are an ordinary name, yet an element that begins with a dot inside the tail
    // is enough to set the flag that asks for a full normalisation. Only the flag is checked here,
    // not the text.
    Rux_Obj *dotted[2] = {base, Rux_NewStringObj("x/.../y", -1)};
    Value needsNorm(RuxJoinPath(2, dotted));
    // A leading "." takes the general join: a plain value, not appended.
    Rux_Obj *up[2] = {base, Rux_NewStringObj("../x", -1)};
    Value general(RuxJoinPath(2, up));
    EXPECT_EQ(Text(general), "/nosuch/dir/../x");
    Rux_Obj *abs[2] = {base, Rux_NewStringObj("/etc", -1)};
    // An absolute element discards what comes before it, and the join returns that very object
    // rather than a copy.
    EXPECT_EQ(RuxJoinPath(2, abs), abs[1]);
    Value keep(abs[1]);
    Value tail(dotted[1]);
    Value upTail(up[1]);
    Value fTail(objv[1]);
    ASSERT_EQ(needsNorm->typePtr, &ruxFsPathType);
    EXPECT_TRUE(PathRecord(needsNorm)->flags & RUXPATH_NEEDNORM);
}

// A file system of a few fixed files below /mem/, counting what it is asked.
struct MemFs {
    // The operations are plain functions in a table, with no object to keep state in, so the
    // counters are static. They keep their values between uses, which is why the test compares
    // them with an earlier reading instead of a fixed number.
    static int stats, accesses, claims;
    // Answers 0 to claim a path and -1 to decline it, and counts the question either way. The five
    // characters compared include the last slash, so "/mem" alone is not claimed.
    static int PathIn(Rux_Obj *pathPtr, Rux_ClientData *) {
        claims++;
        return strncmp(Rux_GetString(pathPtr), "/mem/", 5) == 0 ? 0 : -1;
    }
    // Knows one file, of 42 bytes, a size that can come from nowhere else. For other names errno
    // has to be set, because the script's message is made from it: ENOENT gives "no such file or
    // directory" for /mem/g.
    static int Stat(Rux_Obj *pathPtr, Rux_StatBuf *buf) {
        stats++;
        if (strcmp(Rux_GetString(pathPtr), "/mem/f") != 0) {
            errno = ENOENT;
            return -1;
        }
        memset(buf, 0, sizeof(*buf));
        buf->st_mode = S_IFREG | 0644;
        buf->st_size = 42;
        return 0;
    }
    static int Access(Rux_Obj *pathPtr, int) {
        accesses++;
        return strcmp(Rux_GetString(pathPtr), "/mem/f") == 0 ? 0 : -1;
    }
    // The list is handed over with one reference already counted for the receiver.
    static Rux_Obj *Volumes() {
        Rux_Obj *volumes = Rux_NewStringObj("/mem/", -1);
        Rux_IncrRefCount(volumes);
        return volumes;
    }
    // Reports success without doing anything. When a rename still fails with EXDEV, the dispatch
    // must have refused it before it got here.
    static int Rename(Rux_Obj *, Rux_Obj *) { return 0; }
};
int MemFs::stats, MemFs::accesses, MemFs::claims;

// The entries go by position, so each null holds the place of an operation this file system does
// not offer. It has a rename but no copy and no utime, and the test checks what the dispatch
// answers in those cases.
const Rux_Filesystem memFilesystem = {
    "memfs", sizeof(Rux_Filesystem), RUX_FILESYSTEM_VERSION_1,
    MemFs::PathIn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    MemFs::Stat, MemFs::Access, nullptr, nullptr, nullptr, nullptr, MemFs::Volumes,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, MemFs::Rename,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST_F(FileSystem, ARegisteredFileSystemReceivesItsPaths) {
    Value early(std::string("/mem/f"));
    // Asking now stores the native file system in the value as its owner. The check after the
    // registration depends on this stale answer being there.
    EXPECT_EQ(Rux_FSGetFileSystemForPath(early), &ruxNativeFilesystem);

    ASSERT_EQ(Rux_FSRegister(Data("memdata"), &memFilesystem), RUX_OK);
    EXPECT_EQ(Rux_FSData(&memFilesystem), Data("memdata"));
    // The owner cached before the registration is asked for again.
    EXPECT_EQ(Rux_FSGetFileSystemForPath(early), &memFilesystem);
    // Once the owner is stored again, asking must not reach PathIn, so the counter has to stand
    // still.
    int claimsBefore = MemFs::claims;
    EXPECT_EQ(Rux_FSGetFileSystemForPath(early), &memFilesystem);
    EXPECT_EQ(MemFs::claims, claimsBefore) << "the owner is cached in the value";

    int statsBefore = MemFs::stats;
    EXPECT_EQ(Eval("list [file size /mem/f] [file exists /mem/f] [file exists /mem/g] "
                   "[file isfile /mem/f] [file system /mem/f] [file pathtype /mem/f]"),
              "42 1 0 1 memfs absolute");
    EXPECT_GT(MemFs::stats, statsBefore);
    EXPECT_EQ(Eval("file volumes"), "/mem/ /");
    // The registered volume counts as one element although it contains two slashes. The tail gets
    // "./" in front, so that joining the list again does not take "~b" for a user's home
    // directory.
    EXPECT_EQ(Eval("file split /mem/a/~b"), "/mem/ a ./~b");
    EXPECT_EQ(Eval("file size /mem/g", RUX_ERROR),
              "could not read \"/mem/g\": no such file or directory");

    // Rename and copy never cross file systems, whatever the tables offer.
    Value native(std::string("/nosuch/x"));
    // errno is cleared first, so that the EXDEV found afterwards can only have come from the call.
    errno = 0;
    EXPECT_EQ(Rux_FSRenameFile(early, native), -1);
    EXPECT_EQ(errno, EXDEV);
    Value other(std::string("/mem/g"));
    // With both paths in one file system the table's rename is used. The copy after it fails with
    // EXDEV even so, because this table has no copy operation.
    EXPECT_EQ(Rux_FSRenameFile(early, other), 0);
    errno = 0;
    EXPECT_EQ(Rux_FSCopyFile(early, other), -1);
    EXPECT_EQ(errno, EXDEV);
    // Without a utime operation the error number is left as it was.
    errno = EPERM;
    struct utimbuf times = {0, 0};
    EXPECT_EQ(Rux_FSUtime(early, &times), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(Rux_FSLink(early, nullptr, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);

    // The second attempt fails because the entry is already gone, and the native file system
    // cannot be taken out at all. Removing an entry makes cached owners stale just as adding one
    // does, so the same value reports the native file system again.
    EXPECT_EQ(Rux_FSUnregister(&memFilesystem), RUX_OK);
    EXPECT_EQ(Rux_FSUnregister(&memFilesystem), RUX_ERROR);
    EXPECT_EQ(Rux_FSUnregister(&ruxNativeFilesystem), RUX_ERROR);
    EXPECT_EQ(Rux_FSRegister(nullptr, nullptr), RUX_ERROR);
    EXPECT_EQ(Rux_FSGetFileSystemForPath(early), &ruxNativeFilesystem);
    EXPECT_EQ(Eval("file volumes"), "/");
}

// A file system whose files are strings in memory, below /ram/, with
// channels of its own: the copy between it and the native file system can
// only go through channels.  A file named closefail fails as it closes.
// Directories are names of their own; /ram is always one.
struct RamFs {
    // An inode number of 0 is what a file gets unless a test sets one, and the file then has to be
    // told apart by its path. The tests with explicit numbers use them to make two names look like
    // one file or two.
    struct File {
        std::string data;
        time_t mtime = 0;
        ino_t ino = 0;
    };
    // Shared by all uses of this file system and keyed by full path such as /ram/x. Files and
    // directories are kept apart, in sorted containers, which RemoveDirectory depends on when it
    // looks for names below a directory.
    static std::map<std::string, File> files;
    static std::set<std::string> dirs;
    static int counter;

    // The path's name with no separator at its end.
    static std::string Key(Rux_Obj *pathPtr) {
        std::string key = Rux_GetString(pathPtr);
        while (key.size() > 1 && key.back() == '/') {
            key.pop_back();
        }
        return key;
    }
    static bool IsDir(const std::string &key) { return key == "/ram" || dirs.count(key) != 0; }
    static bool Exists(const std::string &key) { return IsDir(key) || files.count(key) != 0; }
    // Cuts at the last slash: /ram/m/t gives /ram/m, and /ram/x gives /ram, which counts as a
    // directory without being in the set.
    static std::string Parent(const std::string &key) { return key.substr(0, key.rfind('/')); }

    // The state of one open channel, made by OpenChannel and freed by Close. It keeps the file's
    // name instead of a pointer, so each read or write looks the file up again, and one position
    // serves both directions.
    struct Open {
        std::string name;
        size_t pos;
    };
    // Returns 0 or an error number, not -1. The name is a reference into the object that is about
    // to be freed, so the comparison must be finished before the delete. The suffix "/closefail"
    // is ten characters long, slash included.
    static int Close(Rux_ClientData clientData, Rux_Interp *) {
        auto *openPtr = static_cast<Open *>(clientData);
        const std::string &name = openPtr->name;
        bool fail = name.size() >= 10 && name.compare(name.size() - 10, 10, "/closefail") == 0;
        delete openPtr;
        return fail ? EIO : 0;
    }
    // Copies what is asked for or what is left, whichever is less, and a count of 0 tells the
    // channel layer that the file has ended. With 10 bytes of data and the position at 8, a
    // request for 4096 gives 2 and the next gives 0. The position must not lie beyond the data, as
    // the subtraction is unsigned.
    static int Input(Rux_ClientData clientData, char *buf, int toRead, int *) {
        auto *openPtr = static_cast<Open *>(clientData);
        const std::string &data = files[openPtr->name].data;
        size_t n = std::min(static_cast<size_t>(toRead), data.size() - openPtr->pos);
        memcpy(buf, data.data() + openPtr->pos, n);
        openPtr->pos += n;
        return static_cast<int>(n);
    }
    // Overwrites from the position and grows the file where the data runs past its end: "XY"
    // written at 3 into "abcd" gives "abcXY". The position must not be greater than the size, or
    // replace throws.
    static int Output(Rux_ClientData clientData, const char *buf, int toWrite, int *) {
        auto *openPtr = static_cast<Open *>(clientData);
        std::string &data = files[openPtr->name].data;
        data.replace(openPtr->pos, static_cast<size_t>(toWrite), buf, static_cast<size_t>(toWrite));
        openPtr->pos += static_cast<size_t>(toWrite);
        return toWrite;
    }
    // Data in memory never has to be waited for, so there is no event source to set up.
    static void Watch(Rux_ClientData, int) {}

    static int PathIn(Rux_Obj *pathPtr, Rux_ClientData *) {
        return strncmp(Rux_GetString(pathPtr), "/ram/", 5) == 0 ? 0 : -1;
    }
    // Directories are looked up first, by the name without its last slash, and files by the exact
    // string. All entries report the same device, so only the inode number can tell two of them
    // apart. The buffer is cleared first, so fields not set here read as zero.
    static int Stat(Rux_Obj *pathPtr, Rux_StatBuf *buf) {
        if (IsDir(Key(pathPtr))) {
            memset(buf, 0, sizeof(*buf));
            buf->st_dev = 7;
            buf->st_mode = S_IFDIR | 0755;
            return 0;
        }
        auto it = files.find(Rux_GetString(pathPtr));
        if (it == files.end()) {
            errno = ENOENT;
            return -1;
        }
        memset(buf, 0, sizeof(*buf));
        buf->st_dev = 7;
        buf->st_ino = it->second.ino;
        buf->st_mode = S_IFREG | 0644;
        buf->st_size = static_cast<off_t>(it->second.data.size());
        buf->st_mtime = it->second.mtime;
        buf->st_atime = it->second.mtime;
        return 0;
    }
    static int Access(Rux_Obj *pathPtr, int) {
        if (!Exists(Key(pathPtr))) {
            errno = ENOENT;
            return -1;
        }
        return 0;
    }
    // Keeps only the modification time, and Stat reports it as the access time too. Directories
    // are not in the file table, so setting the time of one fails with ENOENT.
    static int Utime(Rux_Obj *pathPtr, struct utimbuf *tval) {
        auto it = files.find(Rux_GetString(pathPtr));
        if (it == files.end()) {
            errno = ENOENT;
            return -1;
        }
        it->second.mtime = tval->modtime;
        return 0;
    }
    static int Delete(Rux_Obj *pathPtr) {
        if (files.erase(Rux_GetString(pathPtr)) == 0) {
            errno = ENOENT;
            return -1;
        }
        return 0;
    }
    static Rux_Channel OpenChannel(Rux_Interp *interp, Rux_Obj *pathPtr, int mode, int);
    static Rux_Obj *Volumes() {
        Rux_Obj *volumes = Rux_NewStringObj("/ram/", -1);
        Rux_IncrRefCount(volumes);
        return volumes;
    }
    // The order of the checks decides the error: a name already taken by a file or a directory
    // gives EEXIST, and only then does an absent parent give ENOENT. Parents are not created on
    // the way.
    static int CreateDirectory(Rux_Obj *pathPtr) {
        std::string key = Key(pathPtr);
        if (Exists(key)) {
            errno = EEXIST;
            return -1;
        }
        if (!IsDir(Parent(key))) {
            errno = ENOENT;
            return -1;
        }
        dirs.insert(key);
        return 0;
    }
    static int RemoveDirectory(Rux_Obj *pathPtr, int recursive, Rux_Obj **) {
        std::string key = Key(pathPtr);
        if (!IsDir(key)) {
            errno = ENOTDIR;
            return -1;
        }
        std::string below = key + "/";
        // Names that begin with "key/" stand next to each other in sorted order, and lower_bound
        // finds where they would start, so one look at each container settles whether the
        // directory is empty. For /ram/m the name /ram/m.x sorts before "/ram/m/", while /ram/m/a
        // comes right after it.
        auto firstFile = files.lower_bound(below);
        auto firstDir = dirs.lower_bound(below);
        bool empty = (firstFile == files.end() || firstFile->first.rfind(below, 0) != 0) &&
                     (firstDir == dirs.end() || firstDir->rfind(below, 0) != 0);
        if (!empty && !recursive) {
            errno = EEXIST;
            return -1;
        }
        // The prefix ends in a slash, so removing /ram/m leaves /ram/mm alone. Its own entry goes
        // last; for /ram there is none to erase, so the root continues to exist.
        std::erase_if(files, [&](const auto &entry) { return entry.first.rfind(below, 0) == 0; });
        std::erase_if(dirs, [&](const std::string &name) { return name.rfind(below, 0) == 0; });
        dirs.erase(key);
        return 0;
    }
    // No filter, or a filter with no type bits, accepts everything. Otherwise the bits are
    // alternatives, and an entry needs to fit just one of them.
    static bool TypeFits(const std::string &key, const Rux_GlobTypeData *types) {
        if (types == nullptr || types->type == 0) {
            return true;
        }
        return (IsDir(key) && (types->type & RUX_GLOB_TYPE_DIR)) ||
               (files.count(key) != 0 && (types->type & RUX_GLOB_TYPE_FILE));
    }
    // Entries in name order, the hidden ones only for a pattern that asks
    // for them, as the native file system has it.
    static int Match(Rux_Interp *, Rux_Obj *resultPtr, Rux_Obj *pathPtr, const char *pattern,
                     Rux_GlobTypeData *types) {
        // There are no mounts within this file system, so a search for them succeeds with an empty
        // result.
        if (types != nullptr && (types->type & RUX_GLOB_TYPE_MOUNT)) {
            return RUX_OK;
        }
        std::string key = Key(pathPtr);
        // Without a pattern the question is about the path itself, and the value is added just as
        // it was passed in.
        if (pattern == nullptr || *pattern == '\0') {
            if (Exists(key) && TypeFits(key, types)) {
                Rux_ListObjAppendElement(nullptr, resultPtr, pathPtr);
            }
            return RUX_OK;
        }
        // Joins the keys of both containers into one sorted set, so files and directories come out
        // mixed in name order.
        std::set<std::string> names;
        std::string below = key + "/";
        for (const auto &entry : files) {
            names.insert(entry.first);
        }
        names.insert(dirs.begin(), dirs.end());
        bool hidden = pattern[0] == '.';
        for (const std::string &name : names) {
            // Keeps direct children only: below /ram/m/ the name /ram/m/a stays, while /ram/m/t/f
            // has another slash after the prefix and is passed over.
            if (name.rfind(below, 0) != 0 || name.find('/', below.size()) != std::string::npos) {
                continue;
            }
            std::string tail = name.substr(below.size());
            if ((tail[0] == '.') != hidden || !Rux_StringCaseMatch(tail.c_str(), pattern, 0) ||
                !TypeFits(name, types)) {
                continue;
            }
            // Each match is built from the directory value as the caller gave it plus the tail, so
            // results keep the caller's spelling of the directory.
            Rux_ListObjAppendElement(nullptr, resultPtr,
                                     RuxNewFSPathObj(pathPtr, tail.c_str(),
                                                     static_cast<int>(tail.size())));
        }
        return RUX_OK;
    }
};
std::map<std::string, RamFs::File> RamFs::files;
std::set<std::string> RamFs::dirs;
int RamFs::counter;

// As in the file system tables, the entries go by position and a null marks an operation that is
// not offered. There is no seek, for example, so these channels are only used from start to end.
const Rux_ChannelType ramChannelType = {
    "ramfile", RUX_CHANNEL_VERSION_5, RamFs::Close, RamFs::Input, RamFs::Output,
    nullptr,   nullptr,               nullptr,      RamFs::Watch, nullptr,
    nullptr,   nullptr,               nullptr,      nullptr,      nullptr,
    nullptr,   nullptr,
};

// Only opening for reading requires the file to exist. A message is left when there is an
// interpreter, while errno is set in both cases, so that a caller in C can learn the reason too.
Rux_Channel RamFs::OpenChannel(Rux_Interp *interp, Rux_Obj *pathPtr, int mode, int) {
    std::string name = Rux_GetString(pathPtr);
    if ((mode & O_ACCMODE) == O_RDONLY && files.count(name) == 0) {
        errno = ENOENT;
        if (interp != nullptr) {
            Rux_SetObjResult(interp, Rux_NewStringObj(("couldn't open \"" + name +
                                                        "\": no such file or directory").c_str(),
                                                       -1));
        }
        return nullptr;
    }
    // Looking the name up with [] also creates the entry, so a target opened with O_TRUNC exists
    // from here on, even if nothing is ever written to it.
    if (mode & O_TRUNC) {
        files[name].data.clear();
    }
    // The access mode is a field of its own and not a set of flags: O_RDONLY is 0 on this
    // platform, so it can only be recognised by comparing the masked value.
    int chanMode = (mode & O_ACCMODE) == O_RDONLY ? RUX_READABLE
                   : (mode & O_ACCMODE) == O_WRONLY ? RUX_WRITABLE
                                                    : RUX_READABLE | RUX_WRITABLE;
    std::string chanName = "ram" + std::to_string(counter++);
    // The counter gives every channel a name of its own, also when one file is open twice. The new
    // Open object belongs to the channel until Close deletes it.
    return Rux_CreateChannel(&ramChannelType, chanName.c_str(), new Open{name, 0}, chanMode);
}

// Stat stands in two places, since a file system without links has the same answer for a path and
// for a link. The places for copy, rename and directory copy are null, and this sends such
// requests to the copy through channels.
const Rux_Filesystem ramFilesystem = {
    "ramfs", sizeof(Rux_Filesystem), RUX_FILESYSTEM_VERSION_1,
    RamFs::PathIn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    RamFs::Stat, RamFs::Access, RamFs::OpenChannel, RamFs::Match, RamFs::Utime, nullptr,
    RamFs::Volumes, nullptr, nullptr, nullptr, RamFs::CreateDirectory, RamFs::RemoveDirectory,
    RamFs::Delete, nullptr, nullptr, nullptr, RamFs::Stat, nullptr, nullptr, nullptr,
};

// Reads until the end or an error, with no translation by the channel layer. A file that cannot be
// opened gives an empty string too, so a comparison with non-empty text also proves that the file
// exists.
std::string ReadNative(const std::string &path) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY);
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0) {
        data.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) {
        close(fd);
    }
    return data;
}

// Replaces what the file held. The data goes out in a single write, and a short count fails the
// check.
void WriteNative(const std::string &path, const std::string &data) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
}

TEST_F(FileSystem, CopiesBetweenFileSystemsGoThroughChannels) {
    TempDir dir;
    // Every byte value, line ends and the end-of-file character among them,
    // over many buffers.
    std::string bytes;
    // Multiplying by 7, an odd number, runs through all 256 byte values in each block of 256. The
    // i / 256 shifts every block by one, so index 0 gives 0 and index 256 gives 1. Neighbouring
    // blocks differ, and a lost or repeated buffer would show.
    for (int i = 0; i < 40000; i++) {
        bytes += static_cast<char>((i * 7 + i / 256) % 256);
    }
    bytes += "\r\n\r\x1a\n";
    ASSERT_EQ(Rux_FSRegister(nullptr, &ramFilesystem), RUX_OK);
    RamFs::files.clear();

    Value native(dir / "native.bin"), ram(std::string("/ram/copy.bin"));
    WriteNative(dir / "native.bin", bytes);
    // A time far in the past can only appear on the copy if it was carried over, never by writing
    // the file now.
    struct utimbuf times = {1000000000, 1000000000};
    ASSERT_EQ(utime((dir / "native.bin").c_str(), &times), 0);
    errno = 0;
    // The plain copy refuses with EXDEV and does no work itself. It is the caller who then turns
    // to the copy through channels, and the test takes the same two steps.
    EXPECT_EQ(Rux_FSCopyFile(native, ram), -1);
    EXPECT_EQ(errno, EXDEV);
    ASSERT_EQ(RuxCrossFilesystemCopy(interp, native, ram), RUX_OK) << Text(Rux_GetObjResult(interp));
    EXPECT_TRUE(RamFs::files["/ram/copy.bin"].data == bytes);
    EXPECT_EQ(RamFs::files["/ram/copy.bin"].mtime, 1000000000);

    // The other way, into a native file that held something longer.
    std::string reversed(bytes.rbegin(), bytes.rend());
    RamFs::files["/ram/in.bin"] = {reversed, 1200000000};
    Value ramIn(std::string("/ram/in.bin")), nativeOut(dir / "out.bin");
    // The old contents are twice as long as the new ones, so a target that was not truncated would
    // keep a tail of old bytes.
    WriteNative(dir / "out.bin", bytes + bytes);
    errno = 0;
    EXPECT_EQ(Rux_FSCopyFile(ramIn, nativeOut), -1);
    EXPECT_EQ(errno, EXDEV);
    // No interpreter is needed when the copy succeeds.
    ASSERT_EQ(RuxCrossFilesystemCopy(nullptr, ramIn, nativeOut), RUX_OK);
    EXPECT_TRUE(ReadNative(dir / "out.bin") == reversed);
    struct stat st;
    ASSERT_EQ(stat((dir / "out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);

    // Scripts reach the same files through the dispatch.
    EXPECT_EQ(Eval("set f [open /ram/in.bin rb]; set d [read $f]; close $f; "
                   "list [string length $d] [file size /ram/in.bin] [file system /ram/in.bin] "
                   "[file exists /ram/nosuch] [file exists " + dir / "out.bin" + "]"),
              std::to_string(reversed.size()) + " " + std::to_string(reversed.size()) +
                  " ramfs 0 1");

    // A source that cannot be opened leaves the target as it was.
    Value missing(std::string("/ram/nosuch"));
    WriteNative(dir / "keep.txt", "keep");
    Value keep(dir / "keep.txt");
    EXPECT_EQ(RuxCrossFilesystemCopy(interp, missing, keep), RUX_ERROR);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)),
              "couldn't open \"/ram/nosuch\": no such file or directory");
    EXPECT_EQ(ReadNative(dir / "keep.txt"), "keep");

    // A target that fails as it closes fails the copy.
    Value closefail(std::string("/ram/closefail"));
    errno = 0;
    // The data was written without trouble and the failure arrives only with the close. Its number
    // has to reach errno, the message and the error code, as the caller would otherwise take the
    // copy for complete.
    EXPECT_EQ(RuxCrossFilesystemCopy(interp, keep, closefail), RUX_ERROR);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "error closing \"/ram/closefail\": I/O error");
    EXPECT_EQ(ErrorCodeOf(interp), "POSIX EIO {I/O error}");

    EXPECT_EQ(Rux_FSUnregister(&ramFilesystem), RUX_OK);
    RamFs::files.clear();
}

TEST_F(FileSystem, FileCommandsCrossFileSystems) {
    TempDir dir;
    ASSERT_EQ(Rux_FSRegister(nullptr, &ramFilesystem), RUX_OK);
    RamFs::files.clear();
    std::string bytes;
    for (int i = 0; i < 20000; i++) {
        // The pattern repeats every 251 bytes, a prime, so it does not line up with buffers whose
        // size is a power of two and misplaced blocks would be noticed.
        bytes += static_cast<char>(i % 251);
    }
    // The old time is checked on the native copy further down.
    RamFs::files["/ram/x"] = {bytes, 1100000000};
    std::string native = dir / "x";

    // Out of the in-memory file system and back, with the times kept.
    EXPECT_EQ(Eval("file copy /ram/x " + native), "");
    EXPECT_TRUE(ReadNative(native) == bytes);
    struct stat st;
    ASSERT_EQ(stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1100000000);
    WriteNative(native, "native");
    EXPECT_EQ(Eval("file copy " + native + " /ram/y"), "");
    EXPECT_EQ(RamFs::files["/ram/y"].data, "native");

    // An existing target needs -force, in either direction.
    EXPECT_EQ(Eval("file copy " + native + " /ram/x", RUX_ERROR),
              "error copying \"" + native + "\" to \"/ram/x\": file already exists");
    // The refusal has to come before the target is opened, since opening it for writing would
    // already have emptied it.
    EXPECT_TRUE(RamFs::files["/ram/x"].data == bytes);
    EXPECT_EQ(Eval("file copy -force " + native + " /ram/x"), "");
    EXPECT_EQ(RamFs::files["/ram/x"].data, "native");

    // A rename is a copy, then the source goes.
    EXPECT_EQ(Eval("file rename /ram/y " + dir / "moved"), "");
    EXPECT_EQ(RamFs::files.count("/ram/y"), 0u);
    EXPECT_EQ(ReadNative(dir / "moved"), "native");
    EXPECT_EQ(Eval("file rename " + dir / "moved" + " /ram/back"), "");
    EXPECT_EQ(access((dir / "moved").c_str(), F_OK), -1);
    EXPECT_EQ(RamFs::files["/ram/back"].data, "native");

    // Into a native directory under the source's own name.
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    EXPECT_EQ(Eval("file copy /ram/back " + dir / "sub"), "");
    EXPECT_EQ(ReadNative(dir / "sub/back"), "native");

    // A source that cannot be read is an error on the target, which is left
    // as it was.
    EXPECT_EQ(Eval("file copy /ram/nosuch " + native, RUX_ERROR),
              "error copying \"/ram/nosuch\": no such file or directory");

    // Deleting goes to the file system of the path.
    EXPECT_EQ(Eval("file delete /ram/back /ram/nosuch"), "");
    EXPECT_EQ(RamFs::files.count("/ram/back"), 0u);
    EXPECT_EQ(Eval("list [file exists /ram/back] [file exists /ram/x]"), "0 1");

    // Inode numbers that agree only in their low 32 bits are two files: a
    // forced copy between them must copy.
    RamFs::files["/ram/lo"] = {"low", 0, static_cast<ino_t>(5)};
    // The number is 4294967301, and cut down to 32 bits it is 5, the same as for /ram/lo. A
    // comparison that lost the upper half would see one file and skip the copy, leaving "high"
    // here.
    RamFs::files["/ram/hi"] = {"high", 0, static_cast<ino_t>((1ULL << 32) + 5)};
    EXPECT_EQ(Eval("file copy -force /ram/lo /ram/hi"), "");
    EXPECT_EQ(RamFs::files["/ram/hi"].data, "low");
    RamFs::files["/ram/hi2"] = {"high", 0, static_cast<ino_t>((1ULL << 32) + 5)};
    EXPECT_EQ(Eval("file rename -force /ram/hi2 /ram/lo"), "");
    EXPECT_EQ(RamFs::files["/ram/lo"].data, "high");
    EXPECT_EQ(RamFs::files.count("/ram/hi2"), 0u);
    // Numbers that agree whole are one file, which is left alone.
    RamFs::files["/ram/same1"] = {"one", 0, static_cast<ino_t>(9)};
    RamFs::files["/ram/same2"] = {"two", 0, static_cast<ino_t>(9)};
    // Success with nothing done is the expected outcome. Opening the target would truncate it,
    // which for a file that really was the source would destroy the data.
    EXPECT_EQ(Eval("file copy -force /ram/same1 /ram/same2"), "");
    EXPECT_EQ(RamFs::files["/ram/same2"].data, "two");

    // Without inode numbers, one path named twice is still one file.
    RamFs::files["/ram/self"] = {"keep", 0, static_cast<ino_t>(0)};
    // Both files report inode 0, so only the equal paths reveal that source and target are one.
    EXPECT_EQ(Eval("file copy -force /ram/self /ram/self; file rename -force /ram/self /ram/self"),
              "");
    EXPECT_EQ(RamFs::files["/ram/self"].data, "keep");

    // Without attribute names of its own the file system has none to show.
    EXPECT_EQ(Eval("file attributes /ram/x", RUX_ERROR),
              "could not read \"/ram/x\": no such file or directory");

    EXPECT_EQ(Rux_FSUnregister(&ramFilesystem), RUX_OK);
    RamFs::files.clear();
}

// Every name below root with its contents, "<dir>" for a directory.
std::map<std::string, std::string> NativeTree(const std::string &root) {
    std::map<std::string, std::string> tree;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string rel = pending.back();
        pending.pop_back();
        DIR *d = opendir((root + rel).c_str());
        if (d == nullptr) {
            continue;
        }
        while (struct dirent *entryPtr = readdir(d)) {
            std::string name = entryPtr->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string path = rel + "/" + name;
            struct stat st;
            // lstat keeps a link to a directory from being entered. A link to a file is then read
            // through, so it appears with the contents of its target, just like a regular copy of
            // that file.
            lstat((root + path).c_str(), &st);
            if (S_ISDIR(st.st_mode)) {
                tree[path] = "<dir>";
                pending.push_back(path);
            } else {
                tree[path] = ReadNative(root + path);
            }
        }
        closedir(d);
    }
    return tree;
}

// Gives the same form as NativeTree, so the two maps can be compared with ==. The prefix test
// includes the slash, but only the root is cut off, so /ram/m/t/sub below the root /ram/m/t
// becomes "/sub".
std::map<std::string, std::string> RamTree(const std::string &root) {
    std::map<std::string, std::string> tree;
    for (const auto &entry : RamFs::files) {
        if (entry.first.rfind(root + "/", 0) == 0) {
            tree[entry.first.substr(root.size())] = entry.second.data;
        }
    }
    for (const std::string &name : RamFs::dirs) {
        if (name.rfind(root + "/", 0) == 0) {
            tree[name.substr(root.size())] = "<dir>";
        }
    }
    return tree;
}

TEST_F(FileSystem, DirectoryTreesCrossFileSystemsThroughTheScriptLibrary) {
    // The script library of this source tree, which supplies the copy.
    std::string source = __FILE__;
    // Finds the source tree from the path this file was compiled under:
    // /src/tests/unit/filesystem.cpp leads to /src/library. The path given to the compiler must
    // therefore contain "/tests/unit/".
    std::string library = source.substr(0, source.rfind("/tests/unit/")) + "/library";
    Value libraryDir(library);
    // The variable must be set before Rux_Init, which needs it to find the library's scripts.
    Rux_SetVar2Ex(interp, "rux_library", nullptr, libraryDir, RUX_GLOBAL_ONLY);
    ASSERT_EQ(Rux_Init(interp), RUX_OK) << Text(Rux_GetObjResult(interp));

    TempDir dir;
    ASSERT_EQ(Rux_FSRegister(nullptr, &ramFilesystem), RUX_OK);
    RamFs::files.clear();
    RamFs::dirs.clear();
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "t/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "t/sub/~deeper").c_str(), 0755), 0);
    WriteNative(dir / "t/.hidden", "hidden");
    WriteNative(dir / "t/sub/inner", "inner");
    WriteNative(dir / "t/sub/~deeper/x", "tilde");
    for (int i = 0; i < 100; i++) {
        // The sizes run from 0 bytes for f0 to 3663 for f99, and the letter changes from file to
        // file. A copy under the wrong name would hardly go unnoticed, and the empty file is a
        // case of its own.
        WriteNative(dir / ("t/f" + std::to_string(i)), std::string(static_cast<size_t>(i) * 37, 'a' + i % 26));
    }
    // The in-memory file system makes no links: it gets what one points to.
    ASSERT_EQ(symlink("f3", (dir / "t/link").c_str()), 0);
    const auto original = NativeTree(dir / "t");
    // The 100 numbered files, .hidden, link, sub, sub/inner, sub/~deeper and sub/~deeper/x make
    // 106. The count guards the comparisons below, which would also hold between two trees that
    // were read incompletely.
    ASSERT_EQ(original.size(), 106u);
    EXPECT_EQ(original.at("/link"), original.at("/f3"));
    // From here the scripts use relative names such as t and back, and the error messages must
    // repeat them in that form.
    ASSERT_EQ(Rux_FSChdir(Value(dir.path())), 0);
    EXPECT_EQ(Eval("file mkdir /ram/m; file isdirectory /ram/m"), "1");

    // Into the in-memory file system and back: the same tree.
    EXPECT_EQ(Eval("file copy t /ram/m"), "");
    // The target was an existing directory, so the tree lands in it under its own name. The link
    // has become a regular file there, and the trees are still equal because NativeTree reads
    // links through.
    EXPECT_EQ(RamTree("/ram/m/t"), original);
    EXPECT_EQ(Eval("file copy /ram/m/t back"), "");
    EXPECT_EQ(NativeTree(dir / "back"), original);
    // The hidden name is found only through the pattern that starts with a dot, which exercises
    // RamFs::Match from a script.
    EXPECT_EQ(Eval("lsort [glob -directory /ram/m/t -tails .* s*]"), ".hidden sub");

    // An existing target is an error, named by the action, even when forced.
    EXPECT_EQ(Eval("file copy -force t /ram/m", RUX_ERROR),
              "error copying \"t\" to \"/ram/m/t\": file already exists");
    EXPECT_EQ(ErrorCodeOf(interp), "POSIX EEXIST {file already exists}");
    EXPECT_EQ(Eval("file rename -force t /ram/m", RUX_ERROR),
              "error renaming \"t\" to \"/ram/m/t\": file already exists");
    // A rename that fails must not have removed any of its source.
    EXPECT_EQ(NativeTree(dir / "t"), original);
    EXPECT_EQ(Eval("file copy t /ram/nosuch/t", RUX_ERROR),
              "error copying \"t\" to \"/ram/nosuch/t\": no such file or directory");
    EXPECT_FALSE(RamFs::IsDir("/ram/nosuch/t"));

    // A rename out of it leaves the copy and no source, and one into it the
    // same the other way.
    EXPECT_EQ(Eval("file rename /ram/m/t moved"), "");
    // All three parts matter here: the copy is whole, nothing is left below the old name, and the
    // old directory itself is gone as well.
    EXPECT_EQ(NativeTree(dir / "moved"), original);
    EXPECT_TRUE(RamTree("/ram/m/t").empty());
    EXPECT_FALSE(RamFs::IsDir("/ram/m/t"));
    EXPECT_EQ(Eval("file rename moved /ram/m/again"), "");
    EXPECT_EQ(RamTree("/ram/m/again"), original);
    EXPECT_EQ(access((dir / "moved").c_str(), F_OK), -1);

    // The first failure stops the copy and keeps what was copied before it.
    ASSERT_EQ(mkdir((dir / "u").c_str(), 0755), 0);
    WriteNative(dir / "u/closefail", "x");
    // The message names the file at which the copy stopped, on both sides, and not the two
    // directories given in the command.
    EXPECT_EQ(Eval("file copy u /ram/m/u", RUX_ERROR),
              "error copying \"u/closefail\" to \"/ram/m/u/closefail\": I/O error");
    EXPECT_TRUE(RamFs::IsDir("/ram/m/u"));
    // A fifo is refused, not opened: reading one would wait for a writer.
    ASSERT_EQ(mkdir((dir / "v").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "v/fifo").c_str(), 0644), 0);
    EXPECT_EQ(Eval("file copy v /ram/m/v", RUX_ERROR),
              "error copying \"v/fifo\" to \"/ram/m/v/fifo\": operation not supported");
    EXPECT_EQ(ErrorCodeOf(interp), "POSIX ENOTSUP {operation not supported}");

    // Where the target's file system keeps them, links stay links and
    // permissions and times go along, a directory's too.
    ASSERT_EQ(mkdir((dir / "n").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "n/private").c_str(), 0755), 0);
    WriteNative(dir / "n/private/secret", "s");
    ASSERT_EQ(symlink("private/secret", (dir / "n/link").c_str()), 0);
    ASSERT_EQ(symlink("nosuch", (dir / "n/dangling").c_str()), 0);
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(utime((dir / "n/private/secret").c_str(), &old), 0);
    ASSERT_EQ(chmod((dir / "n/private/secret").c_str(), 0640), 0);
    // The directory's time is set after the file inside it was written, because creating an entry
    // updates the time of its directory. The copy is bound by the same order. The chmod that
    // follows does not touch the modification time.
    ASSERT_EQ(utime((dir / "n/private").c_str(), &old), 0);
    ASSERT_EQ(chmod((dir / "n/private").c_str(), 0750), 0);
    // The library's procedure is called directly, between two native directories. The first word
    // only chooses the verb in its messages, as the later call with renaming shows.
    EXPECT_EQ(Eval("::rux::CopyDirectory copying n n2"), "");
    char linkText[64];
    // readlink adds no zero at the end and returns -1 on failure. The length is therefore used
    // explicitly, and raising it to at least 0 turns a failure into an empty string that does not
    // match.
    ssize_t linkLength = readlink((dir / "n2/link").c_str(), linkText, sizeof(linkText));
    EXPECT_EQ(std::string(linkText, static_cast<size_t>(std::max<ssize_t>(linkLength, 0))),
              "private/secret");
    // The target of this link does not exist, so a copy that followed the link instead of reading
    // it would fail here.
    linkLength = readlink((dir / "n2/dangling").c_str(), linkText, sizeof(linkText));
    EXPECT_EQ(std::string(linkText, static_cast<size_t>(std::max<ssize_t>(linkLength, 0))),
              "nosuch");
    for (const char *name : {"n2/private/secret", "n2/private"}) {
        struct stat copied;
        ASSERT_EQ(stat((dir / name).c_str(), &copied), 0) << name;
        EXPECT_EQ(copied.st_mtime, 1000000000) << name;
        // The mask also covers the set-id and sticky bits, so the copy must not have gained any of
        // those either.
        EXPECT_EQ(copied.st_mode & 07777, S_ISDIR(copied.st_mode) ? 0750u : 0640u) << name;
    }
    EXPECT_EQ(ReadNative(dir / "n2/private/secret"), "s");
    EXPECT_EQ(Eval("::rux::CopyDirectory renaming n n2", RUX_ERROR),
              "error renaming \"n\" to \"n2\": file already exists");

    EXPECT_EQ(Rux_FSUnregister(&ramFilesystem), RUX_OK);
    RamFs::files.clear();
    RamFs::dirs.clear();
}

TEST_F(FileSystem, PathsWithinComparesWholeElements) {
    struct Case {
        const char *outer, *path;
        bool within;
    };
    // A common run of bytes is not enough: /srv/ab begins with /srv/a but is a sibling of it. A
    // path is within itself, a slash at the end of the outer path changes nothing, and an empty
    // outer path contains nothing.
    const Case cases[] = {
        {"/srv/a", "/srv/a", true},     {"/srv/a", "/srv/a/b", true},
        {"/srv/a", "/srv/ab", false},   {"/srv/a", "/srv/ab/c", false},
        {"/srv/a/", "/srv/a/b", true},  {"/", "/srv", true},
        {"/srv/a", "/srv", false},      {"", "/srv", false},
        {"/srv/a", "/srv/a-b", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RuxPathIsWithin(c.outer, c.path), c.within) << c.outer << " " << c.path;
    }
}

TEST_F(FileSystem, NativeCopiesOfLinksAndTrees) {
    TempDir dir;
    // A link is copied whole, however long its contents.
    std::string longTarget(3000, 'x');
    // A slash at every hundredth character keeps each element at 100 characters or fewer, below
    // the usual limit on a file name, while the whole stays shorter than PATH_MAX. The link can be
    // made although it points nowhere.
    for (size_t i = 100; i < longTarget.size(); i += 100) {
        longTarget[i] = '/';
    }
    ASSERT_EQ(symlink(longTarget.c_str(), (dir / "long").c_str()), 0);
    EXPECT_EQ(Eval("file copy " + dir / "long" + " " + dir / "copy"), "");
    char buf[4096];
    ssize_t n = readlink((dir / "copy").c_str(), buf, sizeof(buf));
    // The buffer is larger than the link's text, so the returned length shows that nothing was cut
    // off.
    ASSERT_EQ(n, static_cast<ssize_t>(longTarget.size()));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), longTarget);

    // A fifo is made again, not read.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0640), 0);
    EXPECT_EQ(Eval("file copy " + dir / "fifo" + " " + dir / "fifo2" + "; file type " +
                   dir / "fifo2"),
              "fifo");

    // A new directory takes what the umask allows, and its owner always
    // gets full access; the umask itself is left as it was.
    struct UmaskCase {
        mode_t mask, mode;
    };
    // The expected mode is 0777 without the masked bits, with 0700 added back. For 0277 that is
    // 0500, raised to 0700, and for 0777 nothing is left but the owner's 0700.
    const UmaskCase umasks[] = {{022, 0755}, {0277, 0700}, {0777, 0700}, {0, 0777}};
    int n2 = 0;
    for (const UmaskCase &c : umasks) {
        mode_t old = umask(c.mask);
        std::string made = dir / ("umask" + std::to_string(n2++));
        std::string result = Eval("file mkdir " + made);
        // The umask can only be read by setting it. This one call puts the test's own mask back
        // and returns what the command left behind, and the checks wait until the mask is
        // restored.
        mode_t after = umask(old);
        EXPECT_EQ(result, "");
        EXPECT_EQ(after, c.mask);
        struct stat st;
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mask;
    }

    // The native operations answer 0 or 1 with errno, and a failing
    // directory copy names the path it stopped at.
    Value src(dir / "tree"), dst(dir / "tree2");
    ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "tree2").c_str(), 0755), 0);
    Rux_Obj *errorPtr = nullptr;
    errno = 0;
    // The error path comes back as a value with a reference that the caller has to release. It
    // names the target here, because the existing directory is what stopped the copy.
    EXPECT_EQ(Rux_FSCopyDirectory(src, dst, &errorPtr), 1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_NE(errorPtr, nullptr);
    EXPECT_EQ(Text(errorPtr), dir / "tree2");
    Rux_DecrRefCount(errorPtr);
    Value missing(dir / "nosuch");
    errno = 0;
    // These operations answer 1 for failure, not the -1 of the system calls, and leave the reason
    // in errno.
    EXPECT_EQ(Rux_FSDeleteFile(missing), 1);
    EXPECT_EQ(errno, ENOENT);
    errorPtr = nullptr;
    EXPECT_EQ(Rux_FSRemoveDirectory(missing, 1, &errorPtr), 1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_NE(errorPtr, nullptr);
    EXPECT_EQ(Text(errorPtr), dir / "nosuch");
    Rux_DecrRefCount(errorPtr);
}

TEST_F(FileSystem, NormalizingResolvesSymbolicLinks) {
    TempDir dir;
    mkdir((dir / "p").c_str(), 0755);
    mkdir((dir / "p/q").c_str(), 0755);
    // One link holds an absolute path, one a path relative to its own directory, and one points to
    // nothing. The cases below go through each of them.
    ASSERT_EQ(symlink((dir / "p/q").c_str(), (dir / "l").c_str()), 0);
    ASSERT_EQ(symlink("p/q", (dir / "rl").c_str()), 0);
    ASSERT_EQ(symlink("/nosuch", (dir / "gone").c_str()), 0);

    struct Case {
        const char *path;
        const char *expected;
    };
    const Case cases[] = {
        {"l/../c", "p/c"},        // ".." of a link leaves where it points
        {"rl/../c", "p/c"},       // a relative link is read from its directory
        {"l/x", "p/q/x"},         // the existing prefix goes through realpath
        {"l", "l"},               // the last element is never resolved
        {"p/./q/../q", "p/q"},
        {"gone/x", "gone/x"},     // a broken link stays as written
    };
    for (const Case &c : cases) {
        Value path(dir / c.path);
        EXPECT_EQ(Normalized(path), dir / c.expected) << c.path;
    }
    EXPECT_EQ(Eval("file normalize " + (dir / "l/../c")), dir / "p/c");

    Value viaLink(dir / "l/.."), direct(dir / "p");
    // The two spellings share no text after the test directory, yet name one place: l leads to
    // p/q, and its parent is p.
    EXPECT_EQ(Rux_FSEqualPaths(viaLink, direct), 1);
    Value elsewhere(dir / "q");
    // The second path does not exist, so looking at it may fail inside the comparison. The
    // caller's errno must come through unchanged all the same.
    errno = EPERM;
    EXPECT_EQ(Rux_FSEqualPaths(viaLink, elsewhere), 0);
    EXPECT_EQ(errno, EPERM);

    // The native pass alone, from checkpoint 0: the link prefix is resolved
    // and the checkpoint covers the resolved part and its separator.
    Value unique(dir / "l/b");
    // The native pass rewrites the string of the value it is given, so it gets a new value that
    // nothing else refers to.
    Rux_Obj *copy = Rux_NewStringObj(Rux_GetString(unique), -1);
    Rux_IncrRefCount(copy);
    int checkpoint = RuxpObjNormalizePath(nullptr, copy, 0);
    EXPECT_EQ(Text(copy), dir / "p/q/b");
    // The checkpoint is an offset into the rewritten string, not the one passed in. If the test
    // directory were /t, the result would be /t/p/q/b and the checkpoint 7, the position of "b".
    EXPECT_EQ(checkpoint, static_cast<int>((dir / "p/q").size()) + 1);
    Rux_DecrRefCount(copy);
}

TEST_F(FileSystem, FileQueriesOfRealFiles) {
    TempDir dir;
    MakeFile(dir / "f", 0644);
    mkdir((dir / "d").c_str(), 0755);
    ASSERT_EQ(symlink((dir / "d").c_str(), (dir / "ld").c_str()), 0);
    ASSERT_EQ(symlink("/nosuch", (dir / "broken").c_str()), 0);
    std::string f = dir / "f", ld = dir / "ld";

    // 33188 is octal 100644, the regular file type together with the permissions 0644.
    EXPECT_EQ(Eval("file stat " + f + " s; set s(mode)"), "33188");
    EXPECT_EQ(Eval("list $s(type) $s(size) $s(nlink)"), "file 6 1");
    struct stat st;
    stat(f.c_str(), &st);
    EXPECT_EQ(Eval("list $s(ino) $s(dev)"),
              std::to_string(st.st_ino) + " " + std::to_string(st.st_dev));
    // The type is that of the link itself, which is why a broken link has one. The size queries
    // after this follow the link instead, so the link and its directory report the same number.
    EXPECT_EQ(Eval("list [file type " + ld + "] [file type " + f + "] [file type " + dir.path() +
                   "/broken]"),
              "link file link");
    EXPECT_EQ(Eval("expr {[file size " + ld + "] == [file size " + dir.path() + "/d]}"), "1");
    EXPECT_EQ(Eval("file lstat " + ld + " l; set l(type)"), "link");
    EXPECT_EQ(Eval("list [file isdirectory " + ld + "] [file isfile " + f + "] [file owned " + f +
                   "] [file readable " + f + "] [file executable " + f + "]"),
              "1 1 1 1 0");
    // Setting one of the two times must leave the other alone. The last query reads the access
    // time again after the modification time was set and still finds 0.
    EXPECT_EQ(Eval("list [file atime " + f + " 0] [file mtime " + f + " 86400] [file atime " + f +
                   "]"),
              "0 86400 0");

    // Through a relative name after cd, the same file.
    EXPECT_EQ(Eval("cd " + dir.path() + "; list [file size f] [file normalize f] [pwd]"),
              "6 " + f + " " + dir.path());
}

TEST_F(FileSystem, OpenModes) {
    struct Case {
        const char *mode;
        int flags; // -1: refused
        // Seek and binary are answers separate from the open flags: the first says that the caller
        // has to move to the end of the file, the second that the channel should not translate its
        // data.
        int seek;
        int binary;
        const char *message;
    };
    // A mode starting with a lower case letter is read in the short form, and anything else as a
    // list of words, so "x" and "R" fail with different messages. Of two access words the later
    // wins, which makes "RDONLY WRONLY" open for writing only.
    const Case cases[] = {
        {"r", O_RDONLY, 0, 0, ""},
        {"r+", O_RDWR, 0, 0, ""},
        {"rb+", O_RDWR, 0, 1, ""},
        {"r+b", O_RDWR, 0, 1, ""},
        {"w", O_WRONLY | O_CREAT | O_TRUNC, 0, 0, ""},
        {"a", O_WRONLY | O_CREAT | O_APPEND, 1, 0, ""},
        {"a+", O_RDWR | O_CREAT, 1, 0, ""},
        {"rr", -1, 0, 0, "illegal access mode \"rr\""},
        {"r++", -1, 0, 0, "illegal access mode \"r++\""},
        {"rbb", -1, 0, 0, "illegal access mode \"rbb\""},
        {"r+b+", -1, 0, 0, "illegal access mode \"r+b+\""},
        {"x", -1, 0, 0, "illegal access mode \"x\""},
        {"R", -1, 0, 0,
         "invalid access mode \"R\": must be RDONLY, WRONLY, RDWR, APPEND, BINARY, CREAT, EXCL, "
         "NOCTTY, NONBLOCK, or TRUNC"},
        {"CREAT", -1, 0, 0, "access mode must include either RDONLY, WRONLY, or RDWR"},
        {"", -1, 0, 0, "access mode must include either RDONLY, WRONLY, or RDWR"},
        {"RDONLY WRONLY", O_WRONLY, 0, 0, ""},
        {"RDWR APPEND CREAT EXCL TRUNC", O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_TRUNC, 1, 0, ""},
        {"WRONLY BINARY NOCTTY NONBLOCK", O_WRONLY | O_NOCTTY | O_NONBLOCK, 0, 1, ""},
    };
    for (const Case &c : cases) {
        Rux_ResetResult(interp);
        // Both start at -1, a value that no case expects, so the zeros for a refused mode show
        // that the function sets its answers even when it fails.
        int seek = -1, binary = -1;
        EXPECT_EQ(RuxGetOpenModeEx(interp, c.mode, &seek, &binary), c.flags) << c.mode;
        EXPECT_EQ(seek, c.seek) << c.mode;
        EXPECT_EQ(binary, c.binary) << c.mode;
        EXPECT_EQ(Text(Rux_GetObjResult(interp)), c.message) << c.mode;
    }
    Rux_ResetResult(interp);
    int seek, binary;
    // The open brace makes the mode an invalid list. The list parser's message is kept as the
    // result, and a line naming the mode is added to errorInfo.
    EXPECT_EQ(RuxGetOpenModeEx(interp, "RDONLY {", &seek, &binary), -1);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "unmatched open brace in list");
    Rux_Obj *info = Rux_GetVar2Ex(interp, "errorInfo", nullptr, RUX_GLOBAL_ONLY);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(Text(info).find("\n    while processing open access modes \"RDONLY {\""),
              std::string::npos);
    // Without an interpreter nothing is reported, the answer is the same.
    EXPECT_EQ(RuxGetOpenModeEx(nullptr, "rr", &seek, &binary), -1);
}

TEST_F(FileSystem, TheNativeOpenFailsBeforeAnyChannelIsMade) {
    EXPECT_EQ(Rux_OpenFileChannel(interp, "/nonexistent/x", "r", 0), nullptr);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)),
              "couldn't open \"/nonexistent/x\": no such file or directory");
    EXPECT_EQ(ErrorCodeOf(interp), "POSIX ENOENT {no such file or directory}");
    Rux_ResetResult(interp);
    // The file does not exist either, but the mode is examined first and its error is the one
    // reported.
    EXPECT_EQ(Rux_OpenFileChannel(interp, "/nonexistent/x", "rr", 0), nullptr);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "illegal access mode \"rr\"");
}

TEST_F(FileSystem, ThreadSafeLookups) {
    struct passwd *pw = RuxpGetPwUid(getuid());
    ASSERT_NE(pw, nullptr);
    // The strings are copied before another lookup is made, so nothing below reads a record that a
    // later call may have replaced.
    std::string name = pw->pw_name;
    std::string home = pw->pw_dir;
    ASSERT_NE(RuxpGetPwNam(name.c_str()), nullptr);
    EXPECT_EQ(RuxpGetPwNam(name.c_str())->pw_uid, getuid());
    EXPECT_EQ(RuxpGetPwNam("nosuchuser"), nullptr);
    struct group *gr = RuxpGetGrGid(getgid());
    ASSERT_NE(gr, nullptr);
    std::string group = gr->gr_name;
    ASSERT_NE(RuxpGetGrNam(group.c_str()), nullptr);
    EXPECT_EQ(RuxpGetGrNam(group.c_str())->gr_gid, getgid());
    Rux_DString ds;
    Rux_DStringInit(&ds);
    // The home directory is written into the caller's string, which the caller frees. Null stands
    // for an unknown user, as the second call shows.
    ASSERT_NE(RuxpGetUserHome(name.c_str(), &ds), nullptr);
    EXPECT_EQ(std::string(Rux_DStringValue(&ds)), home);
    EXPECT_EQ(RuxpGetUserHome("nosuchuser", &ds), nullptr);
    Rux_DStringFree(&ds);
    EXPECT_EQ(Eval("file normalize ~" + name), home);
    struct hostent *host = RuxpGetHostByName("localhost");
    ASSERT_NE(host, nullptr);
    EXPECT_NE(host->h_name, nullptr);
}

TEST_F(FileSystem, PosixErrorNamesTheErrorNumber) {
    errno = ENOENT;
    EXPECT_STREQ(Rux_PosixError(interp), "no such file or directory");
    EXPECT_EQ(ErrorCodeOf(interp), "POSIX ENOENT {no such file or directory}");
    // Composing the message and the error code must not disturb errno, since callers may still
    // want to read it.
    EXPECT_EQ(errno, ENOENT);
    Rux_SetErrno(EXDEV);
    EXPECT_EQ(Rux_GetErrno(), EXDEV);
}

TEST_F(FileSystem, SafeInterpretersKeepOnlyThePurePathSubcommands) {
    ASSERT_EQ(RuxHideUnsafeCommands(interp), RUX_OK);
    // The subcommands are called by their full names because the file command itself is hidden, as
    // the last call by a script in this test shows. Those which only work on the text of a path
    // remain.
    EXPECT_EQ(Eval("::rux::file::dirname /a/b", RUX_ERROR),
              "not allowed to invoke subcommand dirname of file");
    EXPECT_EQ(ErrorCodeOf(interp), "RUX SAFE SUBCOMMAND");
    EXPECT_EQ(Eval("list [::rux::file::join a b] [::rux::file::split /a/b] "
                   "[::rux::file::pathtype a] [::rux::file::separator]"),
              "a/b {/ a b} relative /");
    EXPECT_EQ(Eval("file join a b", RUX_ERROR), "invalid command name \"file\"");
    // The master still reaches the real subcommand through its hidden name.
    Rux_Obj *words[2] = {Rux_NewStringObj("rux:file:dirname", -1), Rux_NewStringObj("/a/b", -1)};
    Value w0(words[0]), w1(words[1]);
    EXPECT_EQ(RuxObjInvoke(interp, 2, words, RUX_INVOKE_HIDDEN), RUX_OK);
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "/a");
}

TEST_F(FileSystem, WindowsSyntax) {
    struct Case {
        const char *path;
        const char *split;
        const char *type;
    };
    // A drive without a slash is relative to that drive, and a leading slash without a drive is
    // relative to a volume. "//host" needs a share to be a volume of its own and is otherwise a
    // plain root and a name. "C:b" as a later element gets "./", so that it is not taken for a
    // drive when joined again.
    const Case cases[] = {
        {"C:/x/y", "C:/ x y", "absolute"},
        {"C:\\x\\y", "C:/ x y", "absolute"},
        {"C:x", "C: x", "volumerelative"},
        {"/x", "/ x", "volumerelative"},
        {"//host/share/x", "//host/share x", "absolute"},
        {"//host", "/ host", "volumerelative"},
        {"C:///x", "C:/ x", "absolute"},
        {"COM1", "COM1", "absolute"},
        {"com1:", "com1:", "absolute"},
        {"Nul", "Nul", "absolute"},
        {"com5", "com5", "relative"},
        {"con.txt", "con.txt", "relative"},
        {"//?/C:/x", "//?/C:/ x", "absolute"},
        {"a/C:b", "a ./C:b", "relative"},
    };
    // The switch is global to the process. It is set back at the end of the test, as everything
    // after it would otherwise read paths in Windows syntax, the fixture's return to the starting
    // directory included.
    ruxPlatform = RUX_PLATFORM_WINDOWS;
    for (const Case &c : cases) {
        Value path(std::string(c.path));
        int count;
        Value split(Rux_FSSplitPath(path, &count));
        EXPECT_EQ(Text(split), c.split) << c.path;
        // The type is asked of a new value, so the answer comes from the text and not from
        // anything the split may have stored in the first one.
        Value typePath(std::string(c.path));
        int type = Rux_FSGetPathType(typePath);
        // Indexed directly by the path type, so the order of the names has to follow the numbers
        // of the constants.
        const char *names[] = {"absolute", "relative", "volumerelative"};
        EXPECT_STREQ(names[type], c.type) << c.path;
    }
    // Four backslashes in this source are two in the script and one in the argument. The
    // separator, a single backslash, is shown doubled because the result is a list and the element
    // has to be quoted.
    EXPECT_EQ(Eval("list [file join C: x] [file join a\\\\b c] [file separator] "
                   "[file nativename C:/a/b]"),
              "C:x a/b/c \\\\ {C:\\a\\b}");
    ruxPlatform = RUX_PLATFORM_UNIX;
}

TEST_F(FileSystem, GlobInWindowsSyntax) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    MakeFile(dir / "d/x1", 0644);
    MakeFile(dir / "d/y1", 0644);
    // The directory is entered before the syntax changes. In Windows syntax an absolute path of
    // this system has no drive and would only be relative to a volume.
    ASSERT_EQ(Rux_FSChdir(Value(dir.path())), 0);
    ruxPlatform = RUX_PLATFORM_WINDOWS;
    struct Case {
        const char *script;
        const char *expected;
    };
    // Backslashes separate like "/"; a drive takes its separators along.
    const Case cases[] = {
        {"glob d\\\\x*", "d/x1"},
        {"glob d\\\\x1", "d/x1"},
        {"lsort [glob -directory d -tails *]", "x1 y1"},
        {"glob -tails -path d\\\\x *", "x1"},
        {"glob -nocomplain Q:/nosuch*", ""},
        {"glob -nocomplain Q:\\\\nosuch\\\\*", ""},
        {"glob -nocomplain Q:nosuch*", ""},
        {"glob -nocomplain //host/share/nosuch*", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Eval(c.script), c.expected) << c.script;
    }
    ruxPlatform = RUX_PLATFORM_UNIX;
}

// Claims the directories below one root whose names begin with "a", and
// only records removals.
struct RemoveFs {
    // Set by the test without a slash at the end, so that /T/a claims /T/ab as well and the
    // removals of both directories arrive here.
    static std::string prefix;
    static int removes;
    static int PathIn(Rux_Obj *pathPtr, Rux_ClientData *) {
        return strncmp(Rux_GetString(pathPtr), prefix.c_str(), prefix.size()) == 0 ? 0 : -1;
    }
    // Stat and Access ask the real directories, so the paths behave as existing ones and only the
    // removal is kept away from the disk.
    static int Stat(Rux_Obj *pathPtr, Rux_StatBuf *buf) { return stat(Rux_GetString(pathPtr), buf); }
    static int Access(Rux_Obj *pathPtr, int mode) { return access(Rux_GetString(pathPtr), mode); }
    // Counts and reports success but leaves the directory in place. A change of the current
    // directory must therefore come from the dispatch and not from the directory having vanished.
    static int Remove(Rux_Obj *, int, Rux_Obj **) {
        removes++;
        return 0;
    }
};
std::string RemoveFs::prefix;
int RemoveFs::removes;

const Rux_Filesystem removeFilesystem = {
    "removefs", sizeof(Rux_Filesystem), RUX_FILESYSTEM_VERSION_1,
    RemoveFs::PathIn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    RemoveFs::Stat, RemoveFs::Access, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, RemoveFs::Remove, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST_F(FileSystem, RecursiveRemovalLeavesOnlyADirectoryReallyInside) {
    TempDir dir;
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "ab").c_str(), 0755);
    RemoveFs::prefix = dir / "a";
    ASSERT_EQ(Rux_FSRegister(nullptr, &removeFilesystem), RUX_OK);
    Value a(dir / "a"), ab(dir / "ab");
    ASSERT_EQ(Rux_FSChdir(ab), 0);
    // /T/ab shares its first bytes with /T/a but is not inside it.
    EXPECT_EQ(Rux_FSRemoveDirectory(a, 1, nullptr), 0);
    Rux_Obj *cwd = Rux_FSGetCwd(interp);
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(Text(cwd), dir / "ab");
    Rux_DecrRefCount(cwd);
    // Now the current directory is the one to be removed, so the process is expected in its parent
    // afterwards.
    EXPECT_EQ(Rux_FSRemoveDirectory(ab, 1, nullptr), 0);
    cwd = Rux_FSGetCwd(interp);
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(Text(cwd), dir.path());
    Rux_DecrRefCount(cwd);
    EXPECT_EQ(RemoveFs::removes, 2);
    EXPECT_EQ(Rux_FSUnregister(&removeFilesystem), RUX_OK);
}

TEST_F(FileSystem, TemporaryFiles) {
    TempDir dir;
    Value dirObj(dir.path());
    Value base(std::string("base"));
    Value name(Rux_NewObj());
    // The last argument is a value that receives the generated name. The base is followed by an
    // underscore and six characters, which the two checks below test without knowing the
    // characters.
    int fd = RuxUnixOpenTemporaryFile(dirObj, base, nullptr, name);
    ASSERT_GE(fd, 0);
    std::string made = Text(name);
    EXPECT_EQ(made.substr(0, (dir / "base_").size()), dir / "base_");
    EXPECT_EQ(made.size(), (dir / "base_XXXXXX").size());
    EXPECT_EQ(access(made.c_str(), F_OK), 0);
    close(fd);

    // Without a name variable only the descriptor reaches the file.
    const char *oldTmp = getenv("TMPDIR");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = oldTmp != nullptr ? oldTmp : "";
    std::string empty = dir / "empty";
    mkdir(empty.c_str(), 0755);
    // With a directory of its own as TMPDIR, a listing that finds nothing proves that the file has
    // no name left, while the write shows that the descriptor still works.
    setenv("TMPDIR", empty.c_str(), 1);
    fd = RuxUnixOpenTemporaryFile(nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    Value emptyDir(empty);
    Value found(Rux_NewObj());
    EXPECT_EQ(Rux_FSMatchInDirectory(interp, found, emptyDir, "*", nullptr), RUX_OK);
    EXPECT_EQ(Text(found), "");
    close(fd);
    // A variable that was not set is removed again, since an empty TMPDIR is not the same as none.
    if (oldTmp != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(FileSystem, TemporaryFileChannels) {
    TempDir dir;
    Value dirObj(dir.path());
    Value base(std::string("chan"));
    Value name(Rux_NewObj());
    Rux_Channel chan = RuxpOpenTemporaryFile(dirObj, base, nullptr, name);
    ASSERT_NE(chan, nullptr);
    EXPECT_EQ(Rux_GetChannelMode(chan), RUX_READABLE | RUX_WRITABLE);
    std::string made = Text(name);
    EXPECT_EQ(made.substr(0, (dir / "chan_").size()), dir / "chan_");
    EXPECT_EQ(made.size(), (dir / "chan_XXXXXX").size());
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "only the owner may read a temporary file";
    Rux_ClientData handle;
    ASSERT_EQ(Rux_GetChannelHandle(chan, RUX_WRITABLE, &handle), RUX_OK);
    EXPECT_TRUE(fcntl(static_cast<int>(reinterpret_cast<intptr_t>(handle)), F_GETFD) & FD_CLOEXEC);

    // Without translation the zero byte and the line ends pass unchanged, so byte counts and file
    // offsets agree.
    ASSERT_EQ(Rux_SetChannelOption(nullptr, chan, "-translation", "binary"), RUX_OK);
    // The length is given because the text contains a zero byte, at which a count taken from the
    // string would stop after 3.
    ASSERT_EQ(Rux_Write(chan, "one\0two\n", 8), 8);
    // The next line reads the file by its name, past the channel, and would not see bytes still
    // held in the channel's buffer.
    ASSERT_EQ(Rux_Flush(chan), RUX_OK);
    EXPECT_EQ(ReadNative(made), std::string("one\0two\n", 8));
    ASSERT_EQ(Rux_Seek(chan, 0, SEEK_SET), 0);
    char buf[16];
    ASSERT_EQ(Rux_Read(chan, buf, sizeof(buf)), 8);
    EXPECT_EQ(std::string(buf, 8), std::string("one\0two\n", 8));

    // A copy from C, without an interpreter, into a second, unnamed file
    // that no name reaches while its channel is open.
    std::string empty = dir / "empty";
    mkdir(empty.c_str(), 0755);
    Value emptyDir(empty);
    Rux_Channel anon = RuxpOpenTemporaryFile(emptyDir, nullptr, nullptr, nullptr);
    ASSERT_NE(anon, nullptr);
    Value found(Rux_NewObj());
    EXPECT_EQ(Rux_FSMatchInDirectory(interp, found, emptyDir, "*", nullptr), RUX_OK);
    EXPECT_EQ(Text(found), "");
    ASSERT_EQ(Rux_SetChannelOption(nullptr, anon, "-translation", "binary"), RUX_OK);
    // Starting at offset 4 skips "one" and the zero byte, and a length of -1 copies to the end,
    // giving "two" and a line end. The second copy takes 3 bytes from the start, so the target
    // holds 7 bytes in all.
    ASSERT_EQ(Rux_Seek(chan, 4, SEEK_SET), 4);
    EXPECT_EQ(RuxCopyChannel(nullptr, chan, anon, -1, nullptr), RUX_OK);
    ASSERT_EQ(Rux_Seek(chan, 0, SEEK_SET), 0);
    EXPECT_EQ(RuxCopyChannelOld(interp, chan, anon, 3, nullptr), RUX_OK);
    // This call leaves the number of bytes copied as the interpreter's result, so it is given an
    // interpreter, unlike the one before.
    EXPECT_EQ(Text(Rux_GetObjResult(interp)), "3");
    ASSERT_EQ(Rux_Seek(anon, 0, SEEK_SET), 0);
    ASSERT_EQ(Rux_Read(anon, buf, sizeof(buf)), 7);
    EXPECT_EQ(std::string(buf, 7), "two\none");
    EXPECT_EQ(Rux_Close(nullptr, anon), RUX_OK);
    EXPECT_EQ(Rux_Close(nullptr, chan), RUX_OK);
    EXPECT_EQ(unlink(made.c_str()), 0);

    // A directory that is not there: no channel, the reason in errno.
    Value nowhere(dir / "nosuch");
    errno = 0;
    EXPECT_EQ(RuxpOpenTemporaryFile(nowhere, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystem, MatchingInADirectory) {
    TempDir dir;
    MakeFile(dir / "f.txt", 0644);
    MakeFile(dir / ".hidden", 0644);
    mkdir((dir / "d").c_str(), 0755);
    ASSERT_EQ(symlink("/nosuch", (dir / "broken").c_str()), 0);
    Value dirObj(dir.path());
    struct Case {
        const char *pattern;
        int type;
        int perm;
        const char *expected;
    };
    // Names with a leading dot appear only for a pattern that starts with one or for the hidden
    // permission, and then include "." and "..". The broken link has no target to give it a type,
    // so it is listed without a filter or as a link, but not as a file or directory.
    const Case cases[] = {
        {"*", 0, 0, "broken d f.txt"},
        {"*.txt", 0, 0, "f.txt"},
        {".*", 0, 0, ". .. .hidden"},
        {"*", 0, RUX_GLOB_PERM_HIDDEN, ". .. .hidden"},
        {"*", RUX_GLOB_TYPE_DIR, 0, "d"},
        {"*", RUX_GLOB_TYPE_LINK, 0, "broken"},
        {"*", RUX_GLOB_TYPE_DIR | RUX_GLOB_TYPE_FILE, 0, "d f.txt"},
    };
    for (const Case &c : cases) {
        Value result(Rux_NewObj());
        Rux_GlobTypeData types = {c.type, c.perm, nullptr, nullptr};
        // A case without type and permission passes no filter at all, rather than one filled with
        // zeros.
        bool filtered = c.type != 0 || c.perm != 0;
        ASSERT_EQ(Rux_FSMatchInDirectory(interp, result, dirObj, c.pattern,
                                         filtered ? &types : nullptr),
                  RUX_OK)
            << c.pattern;
        // Each match is the directory joined with the entry's name.
        Rux_Obj *tails = Rux_NewObj();
        int count;
        Rux_Obj **elements;
        Rux_ListObjGetElements(nullptr, result, &count, &elements);
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(Text(elements[i]).rfind(dir.path() + "/", 0), 0u);
            // The tail comes with a reference for the caller. The list takes one of its own, so
            // releasing ours afterwards leaves the element alive.
            Rux_Obj *tail = RuxPathPart(nullptr, elements[i], RUX_PATH_TAIL);
            Rux_ListObjAppendElement(nullptr, tails, tail);
            Rux_DecrRefCount(tail);
        }
        Value tailList(tails);
        // The matches arrive in the order in which the directory is read, which is not fixed, so
        // the names go into a variable and a script sorts them.
        Rux_SetVar2Ex(interp, "tails", nullptr, tailList, 0);
        EXPECT_EQ(Eval("lsort $tails"), c.expected) << c.pattern;
    }
    Value missing(dir / "nosuch");
    Value result(Rux_NewObj());
    // A directory that does not exist is no error for a match; the result is simply empty.
    EXPECT_EQ(Rux_FSMatchInDirectory(interp, result, missing, "*", nullptr), RUX_OK);
    EXPECT_EQ(Text(result), "");
    // The system would end these names at the zero byte, reaching the test
    // directory and its file: they name nothing.
    for (const std::string &name :
         {dir.path() + std::string("\0x", 2), dir / std::string("f.txt\0x", 7)}) {
        Value zeroName(name);
        Value zeroResult(Rux_NewObj());
        Rux_GlobTypeData anyFile = {RUX_GLOB_TYPE_FILE, 0, nullptr, nullptr};
        // The name is tried both as the directory to search and, with no pattern, as the file
        // itself.
        EXPECT_EQ(Rux_FSMatchInDirectory(interp, zeroResult, zeroName, "*", nullptr), RUX_OK);
        EXPECT_EQ(Rux_FSMatchInDirectory(interp, zeroResult, zeroName, nullptr, &anyFile), RUX_OK);
        EXPECT_EQ(Text(zeroResult), "");
    }
}

// Owns the paths below one root and names as its current directory whatever
// the test sets, or nothing.
struct CwdFs {
    // Set by the test, as are the answer and whether there is one, because the path depends on the
    // temporary directory. The counter records how often the dispatch asks.
    static std::string root;
    static std::string answer;
    static bool answers;
    static int asked;
    static int PathIn(Rux_Obj *pathPtr, Rux_ClientData *) {
        return strncmp(Rux_GetString(pathPtr), root.c_str(), root.size()) == 0 ? 0 : -1;
    }
    // Makes a new value at every call, with a reference for the receiver. Null says that the file
    // system cannot tell where it is.
    static Rux_Obj *GetCwd(Rux_Interp *) {
        asked++;
        if (!answers) {
            return nullptr;
        }
        Rux_Obj *pathPtr = Rux_NewStringObj(answer.c_str(), -1);
        Rux_IncrRefCount(pathPtr);
        return pathPtr;
    }
    // Accepts any directory without moving the process, so the process's own directory stays the
    // one the test started in.
    static int Chdir(Rux_Obj *) { return 0; }
};
std::string CwdFs::root;
std::string CwdFs::answer;
bool CwdFs::answers;
int CwdFs::asked;

const Rux_Filesystem cwdFilesystem = {
    "cwdfs", sizeof(Rux_Filesystem), RUX_FILESYSTEM_VERSION_1,
    CwdFs::PathIn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    CwdFs::GetCwd, CwdFs::Chdir,
};

// Copies the text and releases the reference that Rux_FSGetCwd gave, so callers can compare
// strings without managing the value.
std::string CwdText(Rux_Interp *interp) {
    Rux_Obj *cwd = Rux_FSGetCwd(interp);
    if (cwd == nullptr) {
        return "<null>";
    }
    std::string text = Text(cwd);
    Rux_DecrRefCount(cwd);
    return text;
}

TEST_F(FileSystem, TheCurrentDirectoryIsAskedOfTheFileSystemThatHoldsIt) {
    TempDir dir;
    CwdFs::root = dir / "v";
    CwdFs::asked = 0;
    ASSERT_EQ(Rux_FSRegister(nullptr, &cwdFilesystem), RUX_OK);
    // This directory is never created on disk, so entering it can only succeed through the
    // registered file system.
    Value v(dir / "v");
    ASSERT_EQ(Rux_FSChdir(v), 0);

    struct Step {
        bool chdirFirst; // enter the file system's root again, so that it holds the directory
        bool answers;
        const char *answer; // below the test directory
        const char *expected; // below the test directory; null: none; "" the process's own
        // A running total over all steps. Every step asks the file system exactly once, and since
        // each one starts from the holder the step before it left, the order of the steps cannot
        // be changed.
        int asked;
    };
    const Step steps[] = {
        {false, true, "/v/sub", "/v/sub", 1},  // the holder moved
        {false, true, "/v/sub", "/v/sub", 2},  // it did not move
        {false, false, nullptr, nullptr, 3},   // it cannot tell: nobody holds the directory
        {false, true, "/v", "/v", 4},          // then the first file system to answer holds it
        {false, false, nullptr, nullptr, 5},
        {false, false, nullptr, "", 6},        // one that cannot tell passes the question on
        {true, true, "/v/x/../y", "/v/y", 7},  // the answer is normalized
    };
    for (const Step &step : steps) {
        if (step.chdirFirst) {
            ASSERT_EQ(Rux_FSChdir(v), 0);
        }
        CwdFs::answers = step.answers;
        CwdFs::answer = step.answer != nullptr ? dir.path() + step.answer : "";
        std::string expected = step.expected == nullptr  ? "<null>"
                               : *step.expected == '\0' ? startDir
                                                         : dir.path() + step.expected;
        EXPECT_EQ(CwdText(interp), expected) << CwdFs::answer;
        EXPECT_EQ(CwdFs::asked, step.asked) << CwdFs::answer;
    }
    Rux_Obj *first = Rux_FSGetCwd(interp);
    Rux_Obj *second = Rux_FSGetCwd(interp);
    // The file system returns a different object each time, so equal pointers mean that the
    // library kept its own value once it saw that the directory had not changed.
    EXPECT_EQ(first, second);
    Rux_DecrRefCount(first);
    Rux_DecrRefCount(second);
    EXPECT_EQ(Rux_FSUnregister(&cwdFilesystem), RUX_OK);
}

TEST_F(FileSystem, ACurrentDirectoryRemovedBeneathTheProcessIsAnError) {
    TempDir dir;
    mkdir((dir / "gone").c_str(), 0755);
    Value gone(dir / "gone");
    ASSERT_EQ(Rux_FSChdir(gone), 0);
    // Asking while the directory exists lets the answer be stored. After the rmdir that stored
    // answer must not be given again.
    EXPECT_EQ(CwdText(interp), dir / "gone");
    ASSERT_EQ(rmdir((dir / "gone").c_str()), 0);
    EXPECT_EQ(CwdText(interp), "<null>");
    EXPECT_EQ(Text(Rux_GetObjResult(interp)),
              "error getting working directory name: no such file or directory");
    // Out of it before the directory's parent goes too.
    Value start(startDir);
    EXPECT_EQ(Rux_FSChdir(start), 0);
}

} // namespace
