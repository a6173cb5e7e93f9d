// channel.cpp - the channel core through an in-memory driver that records
// every call made to it: buffering, translation, encodings, end of file,
// nonblocking reads and writes, seeking, stacking, closing and error passing.
#include "io/ioInt.h"
#include "support.h"

#include <cerrno>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::TestInterp;
using testsupport::Text;
using testsupport::Value;

namespace {

// One device: input comes in the chunks the test queues, output gathers in
// `written`; every call is noted in `calls`.
struct Device {
    // Prefixes this device's entries in `log`. Layers that share a log need different names, or
    // their entries can't be told apart.
    std::string name = "mem";
    std::deque<std::string> input; // each read takes (part of) the first chunk
    bool eof = false;              // once input is used up: end of file, else EAGAIN
    bool writable = true;          // false: writes fail with EAGAIN
    int writeError = 0;            // non-zero: writes fail with it
    int closeError = 0;
    int blockModeError = 0;        // non-zero: changing the blocking mode fails with it
    // Moves with reads, writes and seeks, and is what DevSeek reports as the new offset. Bytes the
    // channel has read ahead are already counted here, so it can be past the point the reader has
    // reached.
    long position = 0;
    std::string written;
    std::vector<std::string> calls;
    std::vector<std::string> *log = nullptr; // shared by the layers of a stack

    // The entry always goes into the device's own `calls`. It is repeated in `log` only when a
    // test has set that pointer, which gives one ordered trace across several devices.
    void Note(const std::string &call) {
        calls.push_back(call);
        if (log != nullptr) {
            log->push_back(name + ":" + call);
        }
    }
    // Picks the calls that begin with `prefix` and joins them with "|". After read:4, write:ab,
    // write:c the prefix "write" gives "write:ab|write:c". The match is by leading text alone, so
    // "close" also picks up "close2:4", and an empty prefix returns every call. An empty result
    // means that no such call was made.
    std::string Calls(const std::string &prefix) const {
        std::string all;
        for (const std::string &call : calls) {
            if (call.compare(0, prefix.size(), prefix) == 0) {
                all += (all.empty() ? "" : "|") + call;
            }
        }
        return all;
    }
};

// Channels take the system encoding and thread data of a started library.
const auto *const kStarted = ::testing::AddGlobalTestEnvironment([] {
    // googletest calls SetUp once per run before the first test, so every test finds the library
    // started.
    struct Start : ::testing::Environment {
        void SetUp() override { RuxInitSubsystems(); }
    };
    // googletest takes ownership of the object and deletes it, so nothing here may free it.
    // Registering from a static initializer puts it in place before the tests are run.
    return new Start;
}());

// The client data is the Device pointer handed over when a channel is created or stacked, so every
// driver procedure below must be given a Device and nothing else.
Device *Dev(Rux_ClientData cd) { return static_cast<Device *>(cd); }

// Makes line ends visible in the recorded calls, so the three bytes a, CR, LF become the text
// a\r\n with real backslashes. Other bytes are copied as they are.
std::string Escape(const char *bytes, int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        char c = bytes[i];
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// The Device is not freed here. It belongs to the test, which can therefore still look at its
// calls and written bytes after the channel is gone.
int DevClose(Rux_ClientData cd, Rux_Interp *) {
    Dev(cd)->Note("close");
    return Dev(cd)->closeError;
}
// Serves both half-closes and full closes. The flags in the record tell them apart: the tests see
// 4 for the write side, 2 for the read side and 0 for the whole channel.
int DevClose2(Rux_ClientData cd, Rux_Interp *, int flags) {
    Dev(cd)->Note("close2:" + std::to_string(flags));
    return Dev(cd)->closeError;
}
// Hands over at most one queued chunk per call, so the chunk borders are the places where device
// reads end. With "abcdef" queued and 4 bytes asked, it returns "abcd" and leaves "ef" for the
// next call.
int DevInput(Rux_ClientData cd, char *buf, int toRead, int *errorCodePtr) {
    Device *d = Dev(cd);
    d->Note("read:" + std::to_string(toRead));
    // With nothing queued, 0 means end of file and -1 with EAGAIN means no data for now. The `eof`
    // field chooses between them, and a test can queue more input or change the field between
    // reads.
    if (d->input.empty()) {
        if (d->eof) {
            return 0;
        }
        *errorCodePtr = EAGAIN;
        return -1;
    }
    std::string &chunk = d->input.front();
    int n = std::min<int>(toRead, static_cast<int>(chunk.size()));
    memcpy(buf, chunk.data(), static_cast<size_t>(n));
    chunk.erase(0, static_cast<size_t>(n));
    // A used-up chunk goes at once. Left in the queue it would make the next call return 0 bytes,
    // which the channel takes for end of file. For the same reason a test must not queue an empty
    // chunk.
    if (chunk.empty()) {
        d->input.pop_front();
    }
    d->position += n;
    return n;
}
// Accepts everything or nothing: there are no partial writes. An error in `writeError` comes
// before the blocked state, and a refused call is noted without its data, so "write-failed" and
// "write-blocked" also match the prefix "write".
int DevOutput(Rux_ClientData cd, const char *buf, int toWrite, int *errorCodePtr) {
    Device *d = Dev(cd);
    if (d->writeError != 0) {
        d->Note("write-failed");
        *errorCodePtr = d->writeError;
        return -1;
    }
    if (!d->writable) {
        d->Note("write-blocked");
        *errorCodePtr = EAGAIN;
        return -1;
    }
    d->Note("write:" + Escape(buf, toWrite));
    d->written.append(buf, static_cast<size_t>(toWrite));
    d->position += toWrite;
    return toWrite;
}
// SEEK_SET is absolute, and any other mode counts from the present position. The mode is noted as
// its number, so a relative seek by -10 shows as "seek:-10,1".
int DevSeek(Rux_ClientData cd, long offset, int mode, int *) {
    Device *d = Dev(cd);
    d->Note("seek:" + std::to_string(offset) + "," + std::to_string(mode));
    d->position = mode == SEEK_SET ? offset : d->position + offset;
    return static_cast<int>(d->position);
}
// Records the mask and does nothing else. The device raises no events by itself, so tests that
// need one call Rux_NotifyChannel or run the timer.
void DevWatch(Rux_ClientData cd, int mask) { Dev(cd)->Note("watch:" + std::to_string(mask)); }
// The call is noted even when `blockModeError` makes it fail. In the records 0 is blocking and 1
// is nonblocking.
int DevBlockMode(Rux_ClientData cd, int mode) {
    Dev(cd)->Note("block:" + std::to_string(mode));
    return Dev(cd)->blockModeError;
}
// In the records 0 is a channel joining a thread and 1 is one leaving it, as cutting and splicing
// show further down.
void DevThreadAction(Rux_ClientData cd, int action) {
    Dev(cd)->Note("thread:" + std::to_string(action));
}

// The fullest of the three tables, with both close procedures, seeking and thread actions, and so
// the default for Chan. The entries are filled by position and must keep the order of the
// structure's fields.
const Rux_ChannelType kMemType = {
    "mem",      RUX_CHANNEL_VERSION_5, DevClose,     DevInput, DevOutput, DevSeek,
    nullptr,    nullptr,               DevWatch,     nullptr,  DevClose2, DevBlockMode,
    nullptr,    nullptr,               nullptr,      DevThreadAction, nullptr};

// A stream: no seek, closed through the two-way close.
const Rux_ChannelType kStreamType = {
    "stream",   RUX_CHANNEL_VERSION_5, RUX_CLOSE2PROC, DevInput, DevOutput, nullptr,
    nullptr,    nullptr,               DevWatch,       nullptr,  DevClose2, DevBlockMode,
    nullptr,    nullptr,               nullptr,        DevThreadAction, nullptr};

// Neither half-close nor seek.
const Rux_ChannelType kPlainType = {
    "plain",    RUX_CHANNEL_VERSION_5, DevClose, DevInput, DevOutput, nullptr,
    nullptr,    nullptr,               DevWatch, nullptr,  nullptr,   nullptr,
    nullptr,    nullptr,               nullptr,  nullptr,  nullptr};

// Channel settings the option commands will set; here straight on the state.
struct Settings {
    // Tests fill these fields by position: {nullptr, RUX_TRANSLATE_LF, RUX_TRANSLATE_CRLF, 4} is a
    // binary channel that writes CR LF through 4-byte buffers. Reordering the fields would
    // silently change what those tests set up.
    const char *encoding = nullptr; // null: binary
    int in = RUX_TRANSLATE_LF;
    int out = RUX_TRANSLATE_LF;
    int bufSize = 4096;
    // 0 stands for no end-of-file character; null bytes in the input are then ordinary data.
    int eofChar = 0;
};

// Writes the channel state directly, so these tests of the core don't depend on the parsing of
// option values. Chan calls it right after creating the channel, before any data has passed
// through.
void Configure(Rux_Channel chan, const Settings &s) {
    ChannelState *statePtr = AsChannel(chan)->state;
    Rux_FreeEncoding(statePtr->encoding);
    // The old encoding was released just above, since this overwrites the state's one pointer to
    // it. The new encoding then stays with the state.
    statePtr->encoding = s.encoding != nullptr ? Rux_GetEncoding(nullptr, s.encoding) : nullptr;
    statePtr->inputTranslation = s.in;
    statePtr->outputTranslation = s.out;
    statePtr->inEofChar = s.eofChar;
    Rux_SetChannelBufferSize(chan, s.bufSize);
}

// Clears both flags before setting the wanted one, so a channel is never line buffered and
// unbuffered at once. Passing 0 leaves both off, which is full buffering.
void SetBuffering(Rux_Channel chan, int bits) {
    ChannelState *statePtr = AsChannel(chan)->state;
    ResetFlag(statePtr, CHANNEL_LINEBUFFERED | CHANNEL_UNBUFFERED);
    SetFlag(statePtr, bits);
}

// A channel over a device, closed at the end of the test unless closed before.
struct Chan {
    // The channel keeps a pointer to this member, so a Chan must stay where it was built. The
    // destructor's body runs before members are destroyed, so the driver calls made by the closing
    // still reach a live Device.
    Device dev;
    Rux_Channel chan;
    // A test sets this itself when something else closes the channel, such as an interpreter it is
    // registered in. Otherwise the destructor would close it a second time.
    bool closed = false;
    explicit Chan(const Settings &s = {}, int mode = RUX_READABLE | RUX_WRITABLE,
                  const Rux_ChannelType *typePtr = &kMemType, const char *name = "mem0") {
        chan = Rux_CreateChannel(typePtr, name, &dev, mode);
        Configure(chan, s);
    }
    ~Chan() {
        if (!closed) {
            Close();
        }
    }
    int Close(Rux_Interp *interp = nullptr) {
        // Set before the call, so that a close that reports an error is not repeated by the
        // destructor.
        closed = true;
        return Rux_Close(interp, chan);
    }
    // Lets a Chan be passed directly wherever the library takes a Rux_Channel.
    operator Rux_Channel() const { return chan; }
    // Reads one line into a fresh object, because Rux_GetsObj appends to what the object already
    // holds. A negative result is shown in angle brackets, such as "<-1>", which keeps a failed
    // read apart from an empty line, returned as "".
    std::string Gets() {
        Value line(Rux_NewObj());
        int n = Rux_GetsObj(chan, line);
        return n < 0 ? "<" + std::to_string(n) + ">" : Text(line);
    }
};

// ------------------------------------------------------------------ output

TEST(ChannelOutput, CrlfLeavesTheLfOfAFullBufferForTheFlush) {
    // Translated, "abc\n" is five bytes: a, b, c, CR, LF. The 4-byte buffer is full after the CR
    // and goes out, and the LF starts the next buffer.
    Chan c({nullptr, RUX_TRANSLATE_LF, RUX_TRANSLATE_CRLF, 4});
    // The result counts the caller's bytes, 4, and not the 5 that go to the device.
    EXPECT_EQ(Rux_Write(c, "abc\n", 4), 4);
    EXPECT_EQ(c.dev.Calls("write"), "write:abc\\r");
    // One byte waits, the LF. A buffer that isn't full stays until a flush or a close.
    EXPECT_EQ(Rux_OutputBuffered(c), 1);
    EXPECT_EQ(Rux_Flush(c), RUX_OK);
    EXPECT_EQ(c.dev.Calls("write"), "write:abc\\r|write:\\n");
}

TEST(ChannelOutput, EveryWriterTranslatesTheSameWay) {
    struct Case {
        int translation;
        int bufSize;
        const char *expected;
    };
    // The text is "abc\nd\n". With LF and 2-byte buffers its six bytes leave as ab, c\n and d\n.
    // With CRLF it grows to eight bytes, so 1-byte buffers need eight writes, with the CR and LF
    // of each pair in separate ones.
    const Case cases[] = {
        {RUX_TRANSLATE_CRLF, 4, "write:abc\\r|write:\\nd\\r\\n"},
        {RUX_TRANSLATE_CR, 4, "write:abc\\r|write:d\\r"},
        {RUX_TRANSLATE_LF, 2, "write:ab|write:c\\n|write:d\\n"},
        {RUX_TRANSLATE_CRLF, 1, "write:a|write:b|write:c|write:\\r|write:\\n|write:d|write:\\r|write:\\n"},
    };
    using Writer = int (*)(Rux_Channel, const char *, int);
    // The byte writer and the character writer share a signature. The text is plain ASCII, which
    // has the same bytes in binary and in UTF-8, so one expected string serves all four
    // combinations.
    const Writer writers[] = {Rux_Write, Rux_WriteChars};
    for (const char *encoding : {static_cast<const char *>(nullptr), "utf-8"}) {
        for (Writer writer : writers) {
            for (const Case &k : cases) {
                Chan c({encoding, RUX_TRANSLATE_LF, k.translation, k.bufSize});
                EXPECT_GT(writer(c, "abc\nd\n", 6), 0);
                // Sends the last, partly filled buffer; without it the end of the text would be
                // missing from the record.
                Rux_Flush(c);
                EXPECT_EQ(c.dev.Calls("write"), k.expected)
                    << (encoding ? encoding : "binary") << " translation " << k.translation
                    << " size " << k.bufSize;
            }
        }
    }
}

TEST(ChannelOutput, BufferingModesDecideWhenTheDriverWrites) {
    struct Case {
        int bits;
        const char *afterWrites;
    };
    // The writes are "a\n" and then "b". Line buffering sends the buffer at the newline and keeps
    // "b", unbuffered mode sends both, and full buffering sends neither. The comparison is made
    // without a flush, so it shows just what the writes themselves caused.
    const Case cases[] = {
        {0, ""},
        {CHANNEL_LINEBUFFERED, "write:a\\n"},
        {CHANNEL_UNBUFFERED, "write:a\\n|write:b"},
    };
    for (const Case &k : cases) {
        Chan c;
        SetBuffering(c, k.bits);
        Rux_Write(c, "a\n", 2);
        Rux_Write(c, "b", 1);
        EXPECT_EQ(c.dev.Calls("write"), k.afterWrites) << k.bits;
    }
}

TEST(ChannelOutput, AnIncompleteCharacterWritesNothing) {
    Chan c({"utf-8"});
    // Cleared first so that the value checked below must come from the call under test. Other
    // tests do the same.
    errno = 0;
    // E2 82 are the first two bytes of a three-byte UTF-8 sequence. The call fails with EINVAL and
    // queues nothing, so the flush below has nothing to send.
    EXPECT_EQ(Rux_WriteChars(c, "\xE2\x82", 2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Rux_OutputBuffered(c), 0);
    EXPECT_EQ(Rux_Flush(c), RUX_OK);
    EXPECT_EQ(c.dev.Calls("write"), "");
}

TEST(ChannelOutput, BinaryChannelsWriteTheLowByteOfEachCharacter) {
    Chan c;
    // C3 A9 is the UTF-8 form of U+00E9, whose low byte is E9. The result counts characters, so é
    // and x make 2, and the length -1 means up to the terminating null.
    EXPECT_EQ(Rux_WriteChars(c, "\xC3\xA9x", -1), 2);
    Value v(Rux_NewStringObj("\xC3\xA9", -1));
    EXPECT_EQ(Rux_WriteObj(c, v), 1);
    Rux_Flush(c);
    EXPECT_EQ(c.dev.written, "\xE9x\xE9");
}

TEST(ChannelOutput, OperationsOnAMissingDirectionFailWithEacces) {
    // Opened for reading alone, so both the flush and the write must fail. The channel after it is
    // the reverse case, where reading, reading a line and pushing back all fail.
    Chan r({}, RUX_READABLE);
    errno = 0;
    EXPECT_EQ(Rux_Flush(r), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(Rux_Write(r, "x", 1), -1);
    Chan w({}, RUX_WRITABLE);
    char buf[4];
    errno = 0;
    EXPECT_EQ(Rux_Read(w, buf, 4), -1);
    EXPECT_EQ(errno, EACCES);
    Value v(Rux_NewObj());
    EXPECT_EQ(Rux_GetsObj(w, v), -1);
    EXPECT_EQ(Rux_Ungets(w, "x", 1, 0), -1);
}

TEST(ChannelOutput, BufferSizeIsClamped) {
    Chan c;
    // Each pair is the size asked and the size kept. The limits are 1 and 1048576, so 0 and -5
    // both become 1, and a size between the limits is taken as it is.
    const int cases[][2] = {{0, 1}, {-5, 1}, {2000000, 1048576}, {100, 100}};
    for (const auto &k : cases) {
        Rux_SetChannelBufferSize(c, k[0]);
        EXPECT_EQ(Rux_GetChannelBufferSize(c), k[1]);
    }
}

// Without an interpreter to tell, a bad -buffering value is ignored; other
// bad values still fail.
TEST(ChannelOutput, OptionValuesWithoutAnInterpreter) {
    Chan c;
    ASSERT_EQ(Rux_SetChannelOption(nullptr, c, "-buffering", "line"), RUX_OK);
    EXPECT_EQ(Rux_SetChannelOption(nullptr, c, "-buffering", "sometimes"), RUX_OK);
    Rux_DString ds;
    Rux_DStringInit(&ds);
    // Reading the option back shows that the ignored value changed nothing: the channel is still
    // line buffered.
    Rux_GetChannelOption(nullptr, c, "-buffering", &ds);
    EXPECT_STREQ(Rux_DStringValue(&ds), "line");
    Rux_DStringFree(&ds);
    // A list of three elements is refused even though there is no interpreter to receive a
    // message.
    EXPECT_EQ(Rux_SetChannelOption(nullptr, c, "-eofchar", "a b c"), RUX_ERROR);
    EXPECT_EQ(Rux_SetChannelOption(nullptr, c, "-translation", "sideways"), RUX_ERROR);
    errno = 0;
    EXPECT_EQ(Rux_SetChannelOption(nullptr, c, "-nosuch", "1"), RUX_ERROR);
    EXPECT_EQ(errno, EINVAL);
}

TEST(ChannelOutput, AWriteErrorOfTheFlushIsReported) {
    Chan c;
    c.dev.writeError = EPIPE;
    // Three bytes fit in the 4096-byte buffer, so nothing reaches the device yet and the error
    // comes up first in the flush.
    Rux_Write(c, "abc", 3);
    errno = 0;
    EXPECT_EQ(Rux_Flush(c), RUX_ERROR);
    EXPECT_EQ(errno, EPIPE);
    // Output refused with a real error is dropped, unlike output refused with EAGAIN, which stays
    // queued for later.
    EXPECT_EQ(Rux_OutputBuffered(c), 0);
}

// ------------------------------------------------------------------- input

TEST(ChannelInput, AutoDropsTheLfOfACrLfSplitAcrossReads) {
    Chan c({nullptr, RUX_TRANSLATE_AUTO});
    // The CR ends the first line without waiting for the next byte. The LF that opens the second
    // chunk must then be recognised as the rest of that line end, or an empty line would appear
    // between "a" and "b".
    c.dev.input = {"a\r", "\nb"};
    c.dev.eof = true;
    EXPECT_EQ(c.Gets(), "a");
    EXPECT_EQ(c.Gets(), "b");
    EXPECT_EQ(c.Gets(), "<-1>");
    EXPECT_TRUE(Rux_Eof(c));
}

TEST(ChannelInput, LineEndsOfEveryTranslation) {
    struct Case {
        int translation;
        const char *encoding;
        std::vector<std::string> input;
        std::vector<std::string> lines;
    };
    // In crlf mode a CR not followed by an LF is data, even at the end of the input: "a\r" is one
    // line that keeps its CR. In "b\r\r\nc" the first CR stays in the line and the second belongs
    // to the line end. The last line needs no line end before the end of the input.
    const Case cases[] = {
        {RUX_TRANSLATE_CRLF, nullptr, {"a\r"}, {"a\r", "<-1>"}},
        {RUX_TRANSLATE_CRLF, "utf-8", {"a\r"}, {"a\r", "<-1>"}},
        {RUX_TRANSLATE_CRLF, nullptr, {"a\r", "\nb\r\r\nc"}, {"a", "b\r", "c", "<-1>"}},
        {RUX_TRANSLATE_AUTO, "utf-8", {"a\rb\r\nc\nd"}, {"a", "b", "c", "d", "<-1>"}},
        {RUX_TRANSLATE_AUTO, nullptr, {"a\r", "\nb"}, {"a", "b", "<-1>"}},
        {RUX_TRANSLATE_LF, nullptr, {"a\r\nb", "c\n"}, {"a\r", "bc", "<-1>"}},
        {RUX_TRANSLATE_CR, "utf-8", {"a\rb\nc\r"}, {"a", "b\nc", "<-1>"}},
        {RUX_TRANSLATE_LF, "utf-8", {"\n\n"}, {"", "", "<-1>"}},
    };
    for (const Case &k : cases) {
        Chan c({k.encoding, k.translation});
        c.dev.input.assign(k.input.begin(), k.input.end());
        c.dev.eof = true;
        std::vector<std::string> lines;
        // Makes one read per expected entry. The last entry is "<-1>", which checks that no extra
        // line follows.
        for (size_t i = 0; i < k.lines.size(); i++) {
            lines.push_back(c.Gets());
        }
        EXPECT_EQ(lines, k.lines) << "translation " << k.translation << " "
                                  << (k.encoding ? k.encoding : "binary") << " " << k.input[0];
    }
}

TEST(ChannelInput, ReadsOfCharactersTranslateAcrossDriverReads) {
    struct Case {
        int translation;
        std::vector<std::string> input;
        const char *text;
    };
    // In crlf mode the CR that ends a chunk is held back: with "\ny" next the pair becomes one
    // newline, with "y" or the end of the input the CR is kept. Auto mode turns the final CR of
    // "y\r" into a newline.
    const Case cases[] = {
        {RUX_TRANSLATE_CRLF, {"x\r", "\ny"}, "x\ny"},
        {RUX_TRANSLATE_CRLF, {"x\r", "y"}, "x\ry"},
        {RUX_TRANSLATE_CRLF, {"x\r"}, "x\r"},
        {RUX_TRANSLATE_AUTO, {"x\r", "\ny\r"}, "x\ny\n"},
        {RUX_TRANSLATE_CR, {"x\ry\n"}, "x\ny\n"},
    };
    for (const char *encoding : {static_cast<const char *>(nullptr), "utf-8"}) {
        for (const Case &k : cases) {
            Chan c({encoding, k.translation});
            c.dev.input.assign(k.input.begin(), k.input.end());
            c.dev.eof = true;
            Value v(Rux_NewObj());
            // A count of -1 reads up to the end of the input, so the channel crosses both chunks
            // within one call.
            Rux_ReadChars(c, v, -1, 0);
            std::string got = encoding != nullptr
                                  ? Text(v)
                                  : [&] {
                                        int n;
                                        // A binary channel delivers bytes, so they are compared as
                                        // a byte array and not through the string form. The memory
                                        // belongs to `v`, hence the copy into a string.
                                        unsigned char *b = Rux_GetByteArrayFromObj(v, &n);
                                        return std::string(reinterpret_cast<char *>(b), n);
                                    }();
            EXPECT_EQ(got, k.text) << (encoding ? encoding : "binary") << " " << k.translation;
            // The old-style byte reads give the same.
            Chan d({nullptr, k.translation});
            d.dev.input.assign(k.input.begin(), k.input.end());
            d.dev.eof = true;
            char buf[16];
            int n = 0, got2;
            // Reading one byte per call means that the state of a pending CR must survive from
            // call to call. The loop ends at 0 for end of file or at a negative error, and the
            // results fit easily in the 16 bytes.
            while ((got2 = Rux_Read(d, buf + n, 1)) > 0) {
                n += got2;
            }
            EXPECT_EQ(std::string(buf, n), k.text) << "Rux_Read " << k.translation;
        }
    }
}

TEST(ChannelInput, TheEndOfFileCharacterIsSticky) {
    for (const char *encoding : {static_cast<const char *>(nullptr), "utf-8"}) {
        Chan c({encoding, RUX_TRANSLATE_AUTO, RUX_TRANSLATE_LF, 4096, 0x1A});
        // The literal is split after \x1A because a hex escape takes every hex digit that follows,
        // and d, e and f are hex digits.
        c.dev.input = {"abc\x1A" "def"};
        c.dev.eof = false; // were the end of file not sticky, this read would wait
        EXPECT_EQ(c.Gets(), "abc");
        EXPECT_TRUE(Rux_Eof(c));
        EXPECT_EQ(c.Gets(), "<-1>");
        Value v(Rux_NewObj());
        EXPECT_EQ(Rux_ReadChars(c, v, -1, 0), 0);
        // Pushed-back bytes are not stored while the end of file is sticky.
        EXPECT_EQ(Rux_Ungets(c, "xy\n", 3, 0), 3);
        EXPECT_EQ(c.Gets(), "<-1>");
        // Setting the character again lets input through.
        ResetFlag(AsChannel(c)->state, CHANNEL_EOF | CHANNEL_STICKY_EOF | CHANNEL_BLOCKED);
        EXPECT_EQ(Rux_Ungets(c, "xy\n", 3, 0), 3);
        EXPECT_EQ(c.Gets(), "xy");
        // A seek clears it too.
        SetFlag(AsChannel(c)->state, CHANNEL_EOF | CHANNEL_STICKY_EOF);
        EXPECT_GE(Rux_Seek(c, 0, SEEK_SET), 0);
        EXPECT_FALSE(Rux_Eof(c));
    }
    Chan r({nullptr, RUX_TRANSLATE_LF, RUX_TRANSLATE_LF, 4096, 0x1A});
    r.dev.input = {"ab\x1A" "cd"};
    char buf[8];
    // The byte reader stops at the character too: 2 bytes of the 5 queued, and the character
    // itself is not delivered.
    EXPECT_EQ(Rux_Read(r, buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_TRUE(Rux_Eof(r));
}

TEST(ChannelInput, ACharacterSplitAcrossReadsArrivesWhole) {
    // A buffer of 1 byte separates the two bytes of every é, while 2 and 3 place the border
    // elsewhere. The partial character has to be carried over to the next buffer each time.
    for (int size : {1, 2, 3}) {
        Chan c({"utf-8", RUX_TRANSLATE_LF, RUX_TRANSLATE_LF, size});
        c.dev.input = {"x\xC3\xA9y\n\xC3\xA9z"};
        c.dev.eof = true;
        EXPECT_EQ(c.Gets(), "x\xC3\xA9y") << size;
        Value v(Rux_NewObj());
        EXPECT_EQ(Rux_ReadChars(c, v, -1, 0), 2) << size;
        EXPECT_EQ(Text(v), "\xC3\xA9z") << size;
        // Checks that no driver read asked for more bytes than the configured buffer holds.
        for (const std::string &call : c.dev.calls) {
            if (call.compare(0, 5, "read:") == 0) {
                EXPECT_LE(std::stoi(call.substr(5)), size);
            }
        }
    }
}

// However the device cuts the bytes, a counted read of a blocking channel
// goes on until it has its characters or the input ends.
TEST(ChannelInput, ACountedReadIsNotCutShortWhereTheDevicesReadsEnd) {
    // The length is given because the string contains null bytes, which would end it early. F1 8E
    // 8E 8E is U+4E38E, held inside the library as the two halves D8F8 and DF8E, and each null
    // becomes C0 80.
    const std::string bytes(";\0\0\xF1\x8E\x8E\x8E", 7);
    for (int translation : {RUX_TRANSLATE_LF, RUX_TRANSLATE_CRLF, RUX_TRANSLATE_AUTO}) {
        for (size_t cut = 1; cut < bytes.size(); cut++) {
            Chan c({"utf-8", translation});
            c.dev.input = {bytes.substr(0, cut), bytes.substr(cut)};
            c.dev.eof = true;
            Value v(Rux_NewObj());
            // Six are asked and five come: the semicolon, two nulls and two halves. The read stops
            // there because the input ends, not because a chunk did, so the result is the same for
            // every cut.
            EXPECT_EQ(Rux_ReadChars(c, v, 6, 0), 5) << translation << " " << cut;
            EXPECT_EQ(Text(v), std::string(";\xC0\x80\xC0\x80\xED\xA3\xB8\xED\xBE\x8E"))
                << translation << " " << cut;
            EXPECT_EQ(Rux_ReadChars(c, v, 6, 0), 0) << translation << " " << cut;
        }
    }
}

// A character outside the 16-bit range is two halves read together: a
// count that ends between them takes both, and the read goes on from the
// character after them.
TEST(ChannelInput, ACountEndingBetweenTwoHalvesTakesBoth) {
    for (int cut : {0, 2, 4}) {
        const char *encoding = "utf-8";
        Chan c({encoding});
        // F0 9F 98 80 is U+1F600, stored as the halves D83D and DE00. With "a" and "b" around it
        // the input counts as four characters. The literal is split so that the "b" isn't taken
        // into the hex escape.
        const std::string bytes("a\xF0\x9F\x98\x80" "b");
        c.dev.input = {bytes.substr(0, cut), bytes.substr(cut)};
        // Cutting at 0 would queue an empty first chunk, which the device would report as end of
        // file. The whole text is queued as one chunk instead.
        if (cut == 0) {
            c.dev.input = {bytes};
        }
        c.dev.eof = true;
        Value v(Rux_NewObj());
        // Two are asked, which is "a" and the first half. Both halves are delivered, so the count
        // is 3, and the next read begins at "b".
        EXPECT_EQ(Rux_ReadChars(c, v, 2, 0), 3) << encoding;
        EXPECT_EQ(Text(v), "a\xED\xA0\xBD\xED\xB8\x80") << encoding;
        EXPECT_EQ(Rux_ReadChars(c, v, 1, 0), 1) << encoding;
        EXPECT_EQ(Text(v), "b") << encoding;
        EXPECT_EQ(Rux_ReadChars(c, v, 1, 0), 0) << encoding << cut;
    }
}

TEST(ChannelInput, ACountedReadStopsAtItsCharacters) {
    Chan c({"utf-8"});
    c.dev.input = {"\xC3\xA9\xC3\xA9" "abc"};
    c.dev.eof = true;
    Value v(Rux_NewObj());
    // Counts characters and not bytes: two é of two bytes each and an "a" make 3 characters in 5
    // bytes.
    EXPECT_EQ(Rux_ReadChars(c, v, 3, 0), 3);
    EXPECT_EQ(Text(v), "\xC3\xA9\xC3\xA9" "a");
    // The last argument 1 appends to the object, so "bc" joins the text of the earlier read. The
    // result counts the 2 new characters alone.
    EXPECT_EQ(Rux_ReadChars(c, v, 10, 1), 2);
    EXPECT_EQ(Text(v), "\xC3\xA9\xC3\xA9" "abc");
    EXPECT_EQ(Rux_ReadChars(c, v, 0, 0), 0);
}

TEST(ChannelInput, ANonblockingLineReadWaitsForTheWholeLine) {
    for (const char *encoding : {static_cast<const char *>(nullptr), "utf-8"}) {
        Chan c({encoding});
        ASSERT_EQ(SetBlockMode(nullptr, AsChannel(c), RUX_MODE_NONBLOCKING), RUX_OK);
        // No end of file is set, so after these bytes the device answers EAGAIN and the line stays
        // unfinished.
        c.dev.input = {"abc"};
        Value line(Rux_NewStringObj("old:", -1));
        // The failed read leaves the object as it was and keeps the three bytes in the channel. A
        // caller can simply repeat the call once more input has come.
        EXPECT_EQ(Rux_GetsObj(c, line), -1);
        EXPECT_EQ(Text(line), "old:");
        EXPECT_EQ(Rux_InputBuffered(c), 3);
        EXPECT_TRUE(Rux_InputBlocked(c));
        EXPECT_TRUE(GotFlag(AsChannel(c)->state, CHANNEL_NEED_MORE_DATA));
        c.dev.input = {"\n"};
        // The result is 3, the length of the line, and not the 7 characters the object then holds.
        EXPECT_EQ(Rux_GetsObj(c, line), 3);
        EXPECT_EQ(Text(line), "old:abc");
        EXPECT_EQ(Rux_InputBuffered(c), 0);
    }
}

TEST(ChannelInput, ADeadChannelReadsNothing) {
    Chan c;
    c.dev.input = {"abc\n"};
    // Set by hand to bring about the refusals while the device and its input are still in place.
    SetFlag(AsChannel(c)->state, CHANNEL_DEAD);
    errno = 0;
    EXPECT_EQ(c.Gets(), "<-1>");
    EXPECT_EQ(errno, EINVAL);
    char buf[4];
    EXPECT_EQ(Rux_Read(c, buf, 4), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Rux_Seek(c, 0, SEEK_SET), -1);
    // With the flag gone the line is read in full, so the refused calls took nothing from the
    // device.
    ResetFlag(AsChannel(c)->state, CHANNEL_DEAD);
    EXPECT_EQ(c.Gets(), "abc");
}

TEST(ChannelInput, ReadsCountAndPushBack) {
    Chan c;
    c.dev.input = {"z"};
    c.dev.eof = true;
    char buf[8];
    EXPECT_EQ(Rux_Read(c, buf, 0), 0);
    // A read of 0 bytes returns without calling the driver.
    EXPECT_EQ(c.dev.Calls("read"), "");
    // The pushed-back bytes come before what the device has, and the read then goes on to the
    // device, which gives "xyz" in one call.
    EXPECT_EQ(Rux_Ungets(c, "xy", 2, 0), 2);
    EXPECT_EQ(Rux_Read(c, buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    // The last argument chooses the end of the queue: 1 adds after the bytes waiting there, 0 puts
    // them in front. Adding "1" and "2" behind and "0" in front therefore reads back as "012". The
    // ordinary end of file met above does not keep them out.
    EXPECT_EQ(Rux_Ungets(c, "1", 1, 1), 1);
    EXPECT_EQ(Rux_Ungets(c, "2", 1, 1), 1);
    EXPECT_EQ(Rux_Ungets(c, "0", 1, 0), 1);
    EXPECT_EQ(Rux_Read(c, buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
}

TEST(ChannelInput, ShortReadsOfANonblockingChannelStayBlocked) {
    Chan c;
    SetBlockMode(nullptr, AsChannel(c), RUX_MODE_NONBLOCKING);
    c.dev.input = {"ab"};
    Value v(Rux_NewObj());
    EXPECT_EQ(Rux_ReadChars(c, v, 10, 0), 2);
    EXPECT_TRUE(Rux_InputBlocked(c));
    // A result of 0 is ambiguous for a nonblocking channel. The blocked flag is what tells
    // "nothing yet" from end of file.
    EXPECT_EQ(Rux_ReadChars(c, v, 2, 0), 0);
    EXPECT_TRUE(Rux_InputBlocked(c));
}

// --------------------------------------------- input cut at every place

// Every way of handing the bytes over in one, two or three device reads.
std::vector<std::vector<std::string>> Cuts(const std::string &bytes) {
    // The unsplit text comes first, then each two-way cut followed by the three-way cuts that
    // share its first piece. "abc" gives [abc], [a][bc], [a][b][c] and [ab][c]. No piece is empty,
    // as both indexes stay inside the text, so the device never reports a false end of file. For n
    // bytes there are 1 + (n-1) + (n-1)(n-2)/2 entries.
    std::vector<std::vector<std::string>> all{{bytes}};
    for (size_t i = 1; i < bytes.size(); i++) {
        all.push_back({bytes.substr(0, i), bytes.substr(i)});
        for (size_t j = i + 1; j < bytes.size(); j++) {
            all.push_back({bytes.substr(0, i), bytes.substr(i, j - i), bytes.substr(j)});
        }
    }
    return all;
}

// Shows where the cuts fell when a check fails, for example [a\r][\nb].
std::string Shown(const std::vector<std::string> &pieces) {
    std::string all;
    for (const std::string &piece : pieces) {
        all += "[" + Escape(piece.data(), static_cast<int>(piece.size())) + "]";
    }
    return all;
}

// The line's bytes grow to fill the first step's room exactly up to its end
// of line, and its last characters are lead bytes that nothing continues:
// taken with too few bytes after them, they would look unfinished.
TEST(ChannelInput, ALineEndingInBrokenCharactersIsReadWhole) {
    // These are 30 bytes, none of the FF or E7 bytes being part of a valid sequence. Each is read
    // as the character with its own value, so FF becomes C3 BF and E7 becomes C3 A7, and the
    // expected text is 25*2 + 3 + 2*2 = 57 bytes.
    const std::string raw = std::string(25, '\xFF') + "aaa\xE7\xE7";
    std::string text;
    for (int i = 0; i < 25; i++) {
        text += "\xC3\xBF";
    }
    text += "aaa\xC3\xA7\xC3\xA7";
    struct Case {
        int translation;
        const char *eol;
    };
    const Case cases[] = {
        {RUX_TRANSLATE_CR, "\r"},   {RUX_TRANSLATE_LF, "\n"},   {RUX_TRANSLATE_CRLF, "\r\n"},
        {RUX_TRANSLATE_AUTO, "\r"}, {RUX_TRANSLATE_AUTO, "\n"}, {RUX_TRANSLATE_AUTO, "\r\n"},
    };
    for (const Case &k : cases) {
        // The "g" after the line end shows that the line took neither too much nor too little.
        // With a one-byte line end the 32 bytes give 497 ways of cutting.
        for (const std::vector<std::string> &pieces : Cuts(raw + k.eol + "g")) {
            Chan c({"utf-8", k.translation});
            c.dev.input.assign(pieces.begin(), pieces.end());
            c.dev.eof = true;
            EXPECT_EQ(c.Gets(), text) << k.translation << " " << Shown(pieces);
            EXPECT_EQ(c.Gets(), "g") << k.translation << " " << Shown(pieces);
            EXPECT_EQ(c.Gets(), "<-1>") << k.translation << " " << Shown(pieces);
        }
    }
}

// A CR whose judgement waits for the next character waits for all of it:
// half of an LF is not something else.
TEST(ChannelInput, ACrLfIsOneEndOfLineWhereverTheReadsEnd) {
    const char16_t units[] = {u'x', u'\r', u'\n', u'y', u'\r', u'\r', u'\n'};
    // Takes the units in the machine's own byte order, 14 bytes for 7 units. Many of the cuts
    // therefore fall in the middle of a unit, and some separate the two bytes of an LF.
    const std::string wide(reinterpret_cast<const char *>(units), sizeof units);
    for (const std::vector<std::string> &pieces : Cuts(wide)) {
        // -1 reads everything at once. The small counts make calls end between the CR and what
        // follows it, which tests the state kept between calls as well as between device reads.
        for (int count : {-1, 1, 2, 3}) {
            Chan c({"unicode", RUX_TRANSLATE_CRLF});
            c.dev.input.assign(pieces.begin(), pieces.end());
            c.dev.eof = true;
            Value v(Rux_NewObj());
            std::string got;
            while (Rux_ReadChars(c, v, count, 0) > 0) {
                got += Text(v);
            }
            // The first CR LF becomes a newline. After "y" the first CR is followed by another CR
            // and stays, and the second forms a line end with the LF.
            EXPECT_EQ(got, "x\ny\r\n") << count << " " << Shown(pieces);
        }
    }
    // An LF in two bytes of UTF-8, read whole and in pieces.
    const std::string narrow("x\r\xC0\x8Ay");
    std::string whole;
    for (const std::vector<std::string> &pieces : Cuts(narrow)) {
        Chan c({"utf-8", RUX_TRANSLATE_CRLF});
        c.dev.input.assign(pieces.begin(), pieces.end());
        c.dev.eof = true;
        Value v(Rux_NewObj());
        std::string got;
        while (Rux_ReadChars(c, v, 1, 0) > 0) {
            got += Text(v);
        }
        // Cuts gives the unsplit text first, so `whole` is set before any split result is compared
        // with it. The test asks that cutting changes nothing, without stating how the two-byte
        // form itself has to be read.
        if (pieces.size() == 1) {
            whole = got;
        }
        EXPECT_EQ(got, whole) << Shown(pieces);
    }
}

// A lead byte with nothing to continue it, just before the end of line (as
// in Latin-1 text read as UTF-8), is a character of its own at once: the
// line needs no more input, and a full buffer moves nothing of it on.
TEST(ChannelInput, AMalformedCharacterBeforeTheEndOfLineNeedsNoMoreInput) {
    Chan c({"utf-8", RUX_TRANSLATE_LF});
    // E9 announces a three-byte character, but a newline follows. No end of file is set, so a
    // reader that waited for two more bytes would go back to the device and find it empty.
    c.dev.input = {"caf\xE9\nnext\n"};
    EXPECT_EQ(c.Gets(), "caf\xC3\xA9");
    EXPECT_EQ(c.Gets(), "next");
    // Both lines came from one device read. A second attempt would appear in this record.
    EXPECT_EQ(c.dev.Calls("read"), "read:4096");

    // The line is all the device has for now.
    for (int translation : {RUX_TRANSLATE_LF, RUX_TRANSLATE_CR, RUX_TRANSLATE_AUTO}) {
        Chan alone({"utf-8", translation});
        // The chunk ends with the line end, so nothing after it can help to settle whether the E9
        // is complete.
        alone.dev.input = {translation == RUX_TRANSLATE_CR ? "caf\xE9\r" : "caf\xE9\n"};
        EXPECT_EQ(alone.Gets(), "caf\xC3\xA9") << translation;
        EXPECT_EQ(alone.dev.Calls("read"), "read:4096") << translation;
    }

    for (int translation : {RUX_TRANSLATE_LF, RUX_TRANSLATE_CR, RUX_TRANSLATE_CRLF, RUX_TRANSLATE_AUTO}) {
        const std::string eol = translation == RUX_TRANSLATE_CR     ? "\r"
                                : translation == RUX_TRANSLATE_CRLF ? "\r\n"
                                                                    : "\n";
        Chan full({"utf-8", translation});
        // The second line is longer than the 4096-byte buffer, so the first buffer fills up with
        // the E9 still near its start, and the long line has to be joined from two buffers.
        full.dev.input = {"caf\xE9" + eol + std::string(5000, 'x') + eol + "end"};
        full.dev.eof = true;
        EXPECT_EQ(full.Gets(), "caf\xC3\xA9") << translation;
        EXPECT_EQ(full.Gets(), std::string(5000, 'x')) << translation;
        EXPECT_EQ(full.Gets(), "end") << translation;
        EXPECT_EQ(full.Gets(), "<-1>") << translation;
    }
}

// A CR that is not the end of a line in crlf mode is followed by a
// character that a full buffer splits: the step that moves its first bytes
// on has converted nothing, which is not the end of the input.
TEST(ChannelInput, ACrBeforeACharacterSplitByFullBuffersStaysInTheLine) {
    // The first two CRs are followed by é and by the three-byte E2 82 AC, so they are data; the
    // last CR has its LF. With 4-byte buffers and uncut input the first one holds a, b, CR and C3,
    // which splits the é right behind the undecided CR.
    const std::string bytes("ab\r\xC3\xA9z\r\xE2\x82\xAC\r\nq");
    for (int size : {1, 2, 3, 4, 5, 7}) {
        for (const std::vector<std::string> &pieces : Cuts(bytes)) {
            Chan c({"utf-8", RUX_TRANSLATE_CRLF, RUX_TRANSLATE_LF, size});
            c.dev.input.assign(pieces.begin(), pieces.end());
            c.dev.eof = true;
            EXPECT_EQ(c.Gets(), "ab\r\xC3\xA9z\r\xE2\x82\xAC") << size << " " << Shown(pieces);
            EXPECT_EQ(c.Gets(), "q") << size << " " << Shown(pieces);
            EXPECT_EQ(c.Gets(), "<-1>") << size << " " << Shown(pieces);
        }
    }
}

// The LF of a CR LF that a device read split is dropped from the text in
// which the end-of-file character was already found: the character's place
// moves with it.
TEST(ChannelInput, TheEndOfFileCharacterAfterASplitCrLfEndsTheInput) {
    for (const char *encoding : {static_cast<const char *>(nullptr), "utf-8"}) {
        // The '%' is the end-of-file character here. When a CR and its LF come in different reads,
        // the chunk that begins with the LF may already hold the '%', and dropping the LF shifts
        // its place by one.
        for (const std::vector<std::string> &pieces : Cuts("a\r\nb\r\n%c")) {
            Chan c({encoding, RUX_TRANSLATE_AUTO, RUX_TRANSLATE_LF, 4096, '%'});
            c.dev.input.assign(pieces.begin(), pieces.end());
            c.dev.eof = true;
            const std::string where = (encoding ? encoding : "binary") + std::string(" ") + Shown(pieces);
            EXPECT_EQ(c.Gets(), "a") << where;
            EXPECT_EQ(c.Gets(), "b") << where;
            // The "c" behind the character is not delivered, in any of the cuts.
            EXPECT_EQ(c.Gets(), "<-1>") << where;
            EXPECT_TRUE(Rux_Eof(c)) << where;
        }
    }
}

// ------------------------------------------------------------- positioning

TEST(ChannelSeek, SeekingFromHereAccountsForBufferedInput) {
    Chan c;
    c.dev.input = {"0123456789ABCDEFGHIJ"};
    char buf[10];
    // The driver gives all 20 bytes to the 4096-byte buffer, so after this read the device stands
    // at 20 while the reader stands at 10.
    ASSERT_EQ(Rux_Read(c, buf, 10), 10);
    EXPECT_EQ(Rux_InputBuffered(c), 10);
    // Asks the device for its position with a seek of 0, which answers 20, and takes off the 10
    // bytes still buffered.
    EXPECT_EQ(Rux_Tell(c), 10);
    EXPECT_EQ(Rux_Seek(c, 0, SEEK_CUR), 10);
    // The relative seek is corrected by the buffered input: 0 becomes -10, and 20 - 10 lands on
    // 10. The buffered bytes are then dropped, since the device will deliver them again.
    EXPECT_EQ(c.dev.Calls("seek"), "seek:0,1|seek:-10,1");
    EXPECT_EQ(Rux_InputBuffered(c), 0);
}

TEST(ChannelSeek, SeekAndTellFailures) {
    // This table has no seek procedure, so both calls must fail with EINVAL.
    Chan c({}, RUX_READABLE | RUX_WRITABLE, &kStreamType);
    errno = 0;
    EXPECT_EQ(Rux_Seek(c, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(Rux_Tell(c), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Rux_TruncateChannel(c, 0), RUX_ERROR);

    Chan m;
    m.dev.input = {"abc"};
    char buf[1];
    Rux_Read(m, buf, 1);
    // One byte of "abc" was read, so "bc" is left, and the pushed-back "q" makes 3 buffered bytes.
    // That is the -3 in the seek below; the pushed-back byte counts like any other.
    Rux_Ungets(m, "q", 1, 0);
    // A write first gives the buffered input back to the device.
    Rux_WriteChars(m, "x", 1);
    EXPECT_EQ(m.dev.Calls("seek"), "seek:-3,1");
    // Now there is unsent output, the "x", and buffered input as well. A seek can't account for
    // both at once and fails with EFAULT.
    Rux_Ungets(m, "q", 1, 0);
    errno = 0;
    EXPECT_EQ(Rux_Seek(m, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, EFAULT);
}

// A CR at the end of the bytes at hand waits for the next byte; a seek drops
// it, so what is read at the new place starts clean.
TEST(ChannelSeek, ASeekDropsTheCrThatAwaitsTheNextByte) {
    struct Case {
        int translation;
        const char *before;
        const char *after;
    };
    // In crlf mode the CR is held back, so "ab" is delivered; if it survived the seek it would
    // turn up in front of "xy". In auto mode it has already become a newline, and what must be
    // forgotten is that a following LF would be dropped: the LF at the new place has to be kept.
    const Case cases[] = {
        {RUX_TRANSLATE_CRLF, "ab", "xy\r\nz"},
        {RUX_TRANSLATE_AUTO, "ab\n", "\nxy"},
    };
    for (const char *encoding : {static_cast<const char *>(nullptr), "utf-8"}) {
        for (bool chars : {true, false}) {
            for (const Case &k : cases) {
                const std::string where = std::string(encoding ? encoding : "binary") +
                                          (chars ? " chars " : " bytes ") +
                                          std::to_string(k.translation);
                Chan c({encoding, k.translation});
                // Nonblocking, so that the read returns what it has when the device runs dry
                // behind the CR. The end of file is set later, for the second read.
                SetBlockMode(nullptr, AsChannel(c), RUX_MODE_NONBLOCKING);
                c.dev.input = {"ab\r"};
                Value v(Rux_NewObj());
                char buf[16];
                int n = chars ? Rux_ReadChars(c, v, 10, 0) : Rux_Read(c, buf, 10);
                ASSERT_GE(n, 0) << where;
                EXPECT_EQ(chars ? Text(v) : std::string(buf, static_cast<size_t>(n)), k.before)
                    << where;
                EXPECT_EQ(Rux_Seek(c, 0, SEEK_SET), 0) << where;
                c.dev.input = {k.after};
                c.dev.eof = true;
                n = chars ? Rux_ReadChars(c, v, -1, 0) : Rux_Read(c, buf, 16);
                ASSERT_GE(n, 0) << where;
                const std::string expected = k.translation == RUX_TRANSLATE_CRLF ? "xy\nz" : "\nxy";
                EXPECT_EQ(chars ? Text(v) : std::string(buf, static_cast<size_t>(n)), expected)
                    << where;
            }
        }
    }
}

TEST(ChannelSeek, ASeekOfANonblockingChannelFlushesInBlockingMode) {
    Chan c;
    SetBlockMode(nullptr, AsChannel(c), RUX_MODE_NONBLOCKING);
    // Drops the calls made while the channel was set up, so that the comparison below covers the
    // seek alone.
    c.dev.calls.clear();
    Rux_Write(c, "ab", 2);
    EXPECT_EQ(Rux_Seek(c, 5, SEEK_SET), 5);
    // The order matters: the channel is made blocking so that the queued output is really written,
    // and the seek follows, since writing after it would put the data in the wrong place.
    // Nonblocking mode is then restored.
    EXPECT_EQ(c.dev.Calls(""), "block:0|write:ab|seek:5,0|block:1");
}

// ----------------------------------------------------------------- closing

TEST(ChannelClose, HalfClosingAWaitingWriteSideFinishesAfterTheDrain) {
    TestInterp interp;
    Chan c({}, RUX_READABLE | RUX_WRITABLE, &kStreamType);
    SetBlockMode(nullptr, AsChannel(c), RUX_MODE_NONBLOCKING);
    c.dev.writable = false;
    // The device refuses writes, so the four bytes stay with the channel and the half-close can't
    // be completed yet.
    Rux_Write(c, "data", 4);
    EXPECT_EQ(Rux_CloseEx(interp, c, RUX_CLOSE_WRITE), RUX_OK);
    EXPECT_EQ(c.dev.Calls("close2"), "");
    // Takes the last of the watch calls. With a single entry rfind returns npos, and npos + 1
    // wraps to 0, which keeps the whole string. The mask 4 asks for writable events, which will
    // finish the close.
    EXPECT_EQ(c.dev.Calls("watch").substr(c.dev.Calls("watch").rfind('|') + 1), "watch:4");
    // Before the drain a second half-close is accepted.
    EXPECT_EQ(Rux_CloseEx(interp, c, RUX_CLOSE_WRITE), RUX_OK);
    EXPECT_TRUE(Rux_GetChannelMode(c) & RUX_WRITABLE);

    c.dev.writable = true;
    // The number of rounds is limited so that a close that doesn't finish fails the checks below
    // and can't hang the test.
    for (int i = 0; i < 3 && (Rux_GetChannelMode(c) & RUX_WRITABLE); i++) {
        Rux_NotifyChannel(c, RUX_WRITABLE);
    }
    EXPECT_EQ(c.dev.written, "data");
    EXPECT_EQ(c.dev.Calls("close2"), "close2:4");
    EXPECT_EQ(Rux_GetChannelMode(c), RUX_READABLE);
    // The side is really gone now, so the same call that was accepted during the wait is refused.
    EXPECT_EQ(Rux_CloseEx(interp, c, RUX_CLOSE_WRITE), RUX_ERROR);
    EXPECT_EQ(interp.Result(),
              "Half-close of write-side not possible, side not opened or already closed");
    EXPECT_EQ(c.Close(), RUX_OK);
    // Closing the channel later ends the side that is still open, flag 2, and then the channel
    // itself, flag 0. The write side is not closed again.
    EXPECT_EQ(c.dev.Calls("close2"), "close2:4|close2:2|close2:0");
}

TEST(ChannelClose, HalfCloseRefusals) {
    TestInterp interp;
    struct Case {
        const Rux_ChannelType *typePtr;
        int mode;
        int flags;
        bool stacked;
        const char *message;
    };
    // The first message is built from the type's name, "plain" with an "s". In the last case both
    // sides are open and the type can half-close, so the stack alone is the reason for the
    // refusal.
    const Case cases[] = {
        {&kPlainType, RUX_READABLE, RUX_CLOSE_READ, false,
         "half-close of channels not supported by plains"},
        {&kStreamType, RUX_WRITABLE, RUX_CLOSE_READ, false,
         "Half-close of read-side not possible, side not opened or already closed"},
        {&kStreamType, RUX_READABLE, RUX_CLOSE_WRITE, false,
         "Half-close of write-side not possible, side not opened or already closed"},
        {&kStreamType, RUX_READABLE | RUX_WRITABLE, RUX_CLOSE_READ, true,
         "half-close not applicable to stack of transformations"},
    };
    for (const Case &k : cases) {
        // Declared before the channel, so it is destroyed after it: closing the stack still calls
        // this device.
        Device top;
        Chan c({}, k.mode, k.typePtr);
        Rux_Channel target = c;
        if (k.stacked) {
            Rux_StackChannel(interp, &kStreamType, &top, k.mode, c);
        }
        EXPECT_EQ(Rux_CloseEx(interp, target, k.flags), RUX_ERROR);
        EXPECT_EQ(interp.Result(), k.message);
    }
    Chan r({}, RUX_READABLE | RUX_WRITABLE, &kStreamType);
    r.dev.input = {"abc"};
    char buf[1];
    // Leaves "bc" in the buffer. Closing the read side must throw it away, as nobody can read it
    // any more.
    Rux_Read(r, buf, 1);
    EXPECT_EQ(Rux_CloseEx(interp, r, RUX_CLOSE_READ), RUX_OK);
    EXPECT_EQ(Rux_InputBuffered(r), 0);
    EXPECT_EQ(Rux_GetChannelMode(r), RUX_WRITABLE);
}

TEST(ChannelClose, AStackClosesTopFirstAndKeepsItsNameToTheBottom) {
    std::vector<std::string> log;
    Chan c;
    c.dev.log = &log;
    c.dev.name = "bottom";
    Device top;
    top.name = "top";
    top.log = &log;
    Rux_Channel t = Rux_StackChannel(nullptr, &kMemType, &top, RUX_READABLE | RUX_WRITABLE, c);
    ASSERT_NE(t, nullptr);
    // Either handle gives access to the stack: asked for the top, the bottom channel returns the
    // new layer, and asked for what lies below, the new layer returns the bottom.
    EXPECT_EQ(Rux_GetTopChannel(c), t);
    EXPECT_EQ(Rux_GetStackedChannel(t), c.chan);
    // Written through the bottom's handle, yet it is the top device that gets the data. It is
    // still buffered when the log is cleared, so its write belongs to the closing.
    Rux_Write(c, "hi", 2);
    log.clear();
    EXPECT_EQ(c.Close(), RUX_OK);
    // The output is flushed before anything is torn down. Each layer then leaves the thread before
    // its driver is closed, the top being finished before the bottom begins. The bottom sees no
    // write because the top device passes nothing on.
    const std::vector<std::string> expected = {"top:write:hi", "top:thread:1", "top:close",
                                               "bottom:thread:1", "bottom:close"};
    EXPECT_EQ(log, expected);
}

TEST(ChannelClose, StackingPassesBufferedInputThroughTheTransformation) {
    Chan c;
    c.dev.input = {"abc"};
    char buf[1];
    ASSERT_EQ(Rux_Read(c, buf, 1), 1);
    Device top;
    Rux_Channel t = Rux_StackChannel(nullptr, &kMemType, &top, RUX_READABLE | RUX_WRITABLE, c);
    // The two bytes read ahead now lie below the new layer. They are counted there and go to the
    // layer's raw reads first.
    EXPECT_EQ(Rux_ChannelBuffered(c), 2);
    char raw[4];
    EXPECT_EQ(Rux_ReadRaw(c, raw, 4), 2);
    EXPECT_EQ(std::string(raw, 2), "bc");
    top.input = {"T"};
    top.eof = true;
    char got[4];
    // The top layer's data comes from its own device. The stack's reader sees what the
    // transformation delivers, "T", and not the bytes below.
    EXPECT_EQ(Rux_Read(t, got, 4), 1);
    EXPECT_EQ(Rux_UnstackChannel(nullptr, t), RUX_OK);
    EXPECT_EQ(top.Calls("close"), "close");
    EXPECT_EQ(Rux_GetTopChannel(c), c.chan);
}

// Input a transformation never read waits below it; once the layer is the
// top again it counts as buffered and is read first.
TEST(ChannelClose, InputLeftUnderARemovedTransformationIsReadAgain) {
    Chan c;
    c.dev.input = {"abc", "d"};
    char buf[4];
    ASSERT_EQ(Rux_Read(c, buf, 1), 1);
    Device top;
    Rux_Channel t = Rux_StackChannel(nullptr, &kMemType, &top, RUX_READABLE | RUX_WRITABLE, c);
    // This count is taken at the top of the stack, where nothing is buffered, although "bc" is
    // waiting underneath.
    EXPECT_EQ(Rux_InputBuffered(c), 0);
    EXPECT_EQ(Rux_UnstackChannel(nullptr, t), RUX_OK);
    EXPECT_EQ(Rux_InputBuffered(c), 2);
    EXPECT_EQ(Rux_ChannelBuffered(c), 2);
    // The two old bytes come first and the device then supplies "d", so the order of the input is
    // kept across stacking and unstacking.
    EXPECT_EQ(Rux_Read(c, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "bcd");
    EXPECT_EQ(Rux_InputBuffered(c), 0);
}

// What the transformation delivered but nobody read goes with it.
TEST(ChannelClose, InputTransformedButUnreadGoesWithTheTransformation) {
    Chan c;
    c.dev.input = {"below"};
    Device top;
    Rux_Channel t = Rux_StackChannel(nullptr, &kMemType, &top, RUX_READABLE | RUX_WRITABLE, c);
    top.input = {"TTT"};
    char buf[8];
    ASSERT_EQ(Rux_Read(t, buf, 1), 1);
    // The device gave three bytes and one was read. The other two belong to the top layer and
    // disappear with it, while "below" has not been touched.
    EXPECT_EQ(Rux_InputBuffered(t), 2);
    EXPECT_EQ(Rux_UnstackChannel(nullptr, t), RUX_OK);
    EXPECT_EQ(Rux_InputBuffered(c), 0);
    EXPECT_EQ(Rux_Read(c, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "below");
}

TEST(ChannelClose, CloseCallbacksRunNewestFirstAndCanBeDeleted) {
    std::string trace;
    // A lambda that captures nothing converts to the plain function pointer the library takes, so
    // the string has to come in through the client data.
    auto record = [](Rux_ClientData cd) { *static_cast<std::string *>(cd) += "x"; };
    auto recordY = [](Rux_ClientData cd) { *static_cast<std::string *>(cd) += "y"; };
    auto recordZ = [](Rux_ClientData cd) { *static_cast<std::string *>(cd) += "z"; };
    Chan c;
    Rux_CreateCloseHandler(c, record, &trace);
    Rux_CreateCloseHandler(c, recordY, &trace);
    Rux_CreateCloseHandler(c, recordZ, &trace);
    Rux_DeleteCloseHandler(c, recordY, &trace);
    // Deleting a handler that is no longer registered does nothing. The two others must survive
    // it.
    Rux_DeleteCloseHandler(c, recordY, &trace);
    c.Close();
    EXPECT_EQ(trace, "zx");
}

TEST(ChannelClose, AnEncodingEndsItsOutputAndADriverErrorIsReported) {
    TestInterp interp;
    Chan c({"utf-8"});
    Rux_WriteChars(c, "\xC3\xA9", 2);
    // Set after the write. The output is still delivered before the driver is closed, so the data
    // arrives although the close reports an error.
    c.dev.closeError = EIO;
    EXPECT_EQ(c.Close(interp), RUX_ERROR);
    EXPECT_EQ(c.dev.written, "\xC3\xA9");
}

// ------------------------------------------------------------ registration

TEST(ChannelRegistry, RegisteringCountsEachInterpreterOnce) {
    TestInterp interp;
    Chan c;
    c.closed = true; // the interpreter closes it
    Rux_RegisterChannel(interp, c);
    // Registering again in the same interpreter adds nothing, so the channel is not shared, and
    // one unregister call further down is enough to release this interpreter's hold.
    Rux_RegisterChannel(interp, c);
    EXPECT_FALSE(Rux_IsChannelShared(c));
    EXPECT_TRUE(Rux_IsChannelRegistered(interp, c));
    int mode = 0;
    EXPECT_EQ(Rux_GetChannel(interp, "mem0", &mode), c.chan);
    EXPECT_EQ(mode, RUX_READABLE | RUX_WRITABLE);

    TestInterp other;
    // This interpreter doesn't hold the channel, so the call succeeds without taking a reference
    // away or closing anything.
    EXPECT_EQ(Rux_UnregisterChannel(other, c), RUX_OK);
    EXPECT_EQ(c.dev.Calls("close"), "");
    EXPECT_EQ(Rux_GetChannel(other, "mem0", nullptr), nullptr);
    EXPECT_EQ(other.Result(), "can not find channel named \"mem0\"");
    EXPECT_EQ(other.ErrorCode(), "RUX LOOKUP CHANNEL mem0");

    Rux_RegisterChannel(other, c);
    EXPECT_TRUE(Rux_IsChannelShared(c));
    // The second interpreter still holds the channel, so it stays open. The last unregister call
    // is the one that closes it.
    EXPECT_EQ(Rux_UnregisterChannel(interp, c), RUX_OK);
    EXPECT_EQ(c.dev.Calls("close"), "");
    EXPECT_EQ(Rux_UnregisterChannel(other, c), RUX_OK);
    EXPECT_EQ(c.dev.Calls("close"), "close");
}

// A standard channel is never detached; another one leaves the table but
// stays open.
TEST(ChannelRegistry, DetachingRefusesTheStandardChannels) {
    TestInterp interp;
    Rux_Channel out = Rux_GetStdChannel(RUX_STDOUT);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(Rux_GetChannel(interp, "stdout", nullptr), out);
    EXPECT_EQ(Rux_DetachChannel(interp, out), RUX_ERROR);
    EXPECT_EQ(Rux_GetChannel(interp, "stdout", nullptr), out);
    Chan c;
    Rux_RegisterChannel(interp, c);
    EXPECT_EQ(Rux_DetachChannel(interp, c), RUX_OK);
    EXPECT_EQ(Rux_GetChannel(interp, "mem0", nullptr), nullptr);
    // Detaching took away the registration but not the channel, which the destructor of `c`
    // therefore still has to close.
    EXPECT_EQ(c.dev.Calls("close"), "");
}

TEST(ChannelRegistryDeathTest, ADifferentChannelUnderATakenNamePanics) {
    TestInterp interp;
    Chan a;
    // Both channels get the default name "mem0", which is what makes the second registration a
    // conflict.
    Chan b;
    Rux_RegisterChannel(interp, a);
    // The failing call runs in a child process, so in this one the table still holds `a` and the
    // clean-up below works as usual.
    EXPECT_DEATH(Rux_RegisterChannel(interp, b), "Rux_RegisterChannel: duplicate channel names");
    Rux_UnregisterChannel(interp, a);
    a.closed = true;
}

TEST(ChannelRegistry, AChannelMadeForAnAskedStandardSlotTakesItsName) {
    // Leaves the slot empty but marked as asked for, which makes the next channel created take it.
    Rux_SetStdChannel(nullptr, RUX_STDOUT);
    {
        TestInterp interp;
        Device dev;
        Rux_Channel chan = Rux_CreateChannel(&kMemType, "file7", &dev, RUX_WRITABLE);
        EXPECT_STREQ(Rux_GetChannelName(chan), "stdout");
        EXPECT_EQ(Rux_GetStdChannel(RUX_STDOUT), chan);
        EXPECT_TRUE(Rux_IsStandardChannel(chan));
        // The one reference belongs to the slot. Registering in the interpreter adds another.
        EXPECT_EQ(AsChannel(chan)->state->refCount, 1);
        Rux_RegisterChannel(interp, chan);
        EXPECT_EQ(Rux_GetChannelNamesEx(interp, "stdo*"), RUX_OK);
        EXPECT_EQ(interp.Result(), "stdout");
        EXPECT_EQ(Rux_UnregisterChannel(interp, chan), RUX_OK);
        // Unregistering gives up the slot's reference along with the interpreter's. The slot is
        // therefore emptied and the device closed, though the slot was never cleared explicitly.
        EXPECT_EQ(Rux_GetStdChannel(RUX_STDOUT), nullptr);
        EXPECT_EQ(dev.Calls("close"), "close");
    }
    // The slot was asked and is empty again: give it a channel no test
    // closes, made under another name, which is still listed as stdout.
    static Device keep;
    Rux_Channel kept = Rux_CreateChannel(&kMemType, "x", &keep, RUX_WRITABLE);
    Rux_SetStdChannel(kept, RUX_STDOUT);
    // Registering without an interpreter adds a reference that belongs to none, so the channel
    // stays open when `interp` goes away.
    Rux_RegisterChannel(nullptr, kept);
    TestInterp interp;
    Rux_RegisterChannel(interp, kept);
    EXPECT_EQ(Rux_GetChannelNamesEx(interp, "stdo*"), RUX_OK);
    EXPECT_EQ(interp.Result(), "stdout");
    EXPECT_TRUE(Rux_IsChannelExisting("stdout"));
    EXPECT_FALSE(Rux_IsChannelExisting("x"));
}

TEST(ChannelRegistry, NamesByPatternOrPlainName) {
    Chan a({}, RUX_READABLE, &kMemType, "alpha");
    Chan b({}, RUX_READABLE, &kMemType, "beta");
    // Destruction runs in reverse order, so the interpreter goes first, while the devices inside
    // `a` and `b` still exist. Both are marked closed for that reason.
    TestInterp interp; // deleted first: it closes both
    a.closed = b.closed = true;
    Rux_RegisterChannel(interp, a);
    Rux_RegisterChannel(interp, b);
    struct Case {
        const char *pattern;
        const char *result;
    };
    // A name without wildcards is looked up exactly, and an unknown one gives an empty result, not
    // an error. The others are glob patterns: "*et?" matches "beta" with b for the star and a for
    // the question mark.
    const Case cases[] = {{"alpha", "alpha"}, {"gamma", ""}, {"a*", "alpha"}, {"*et?", "beta"}};
    for (const Case &k : cases) {
        EXPECT_EQ(Rux_GetChannelNamesEx(interp, k.pattern), RUX_OK);
        EXPECT_EQ(interp.Result(), k.result) << k.pattern;
    }
    EXPECT_EQ(Rux_GetChannelNames(interp), RUX_OK);
    Value names(Rux_GetObjResult(interp));
    int n;
    Rux_ListObjLength(nullptr, names, &n);
    EXPECT_GE(n, 2); // and the standard channels the thread has
    EXPECT_TRUE(Rux_IsChannelExisting("alpha"));
    EXPECT_FALSE(Rux_IsChannelExisting("gamma"));
}

TEST(ChannelRegistry, AChannelValueIsLookedUpAgainWhenItsCacheIsStale) {
    TestInterp one, two;
    Chan a({}, RUX_READABLE, &kMemType, "chan1");
    a.closed = true;
    Rux_RegisterChannel(one, a);
    Value name(Rux_NewStringObj("chan1", -1));
    Rux_Channel got = nullptr;
    ASSERT_EQ(RuxGetChannelFromObj(one, name, &got, nullptr, 0), RUX_OK);
    EXPECT_EQ(got, a.chan);
    // The lookup has turned the value into one that remembers its channel. The rest of the test
    // checks when that memory may be used.
    EXPECT_STREQ(name->typePtr->name, "channel");
    // Another interpreter does not know it.
    EXPECT_EQ(RuxGetChannelFromObj(two, name, &got, nullptr, 0), RUX_ERROR);
    EXPECT_EQ(two.Result(), "can not find channel named \"chan1\"");
    // Closed and made again under the same name.
    ASSERT_EQ(RuxGetChannelFromObj(one, name, &got, nullptr, 0), RUX_OK);
    Rux_UnregisterChannel(one, a);
    Device dev;
    Rux_Channel again = Rux_CreateChannel(&kMemType, "chan1", &dev, RUX_WRITABLE);
    Rux_RegisterChannel(one, again);
    int mode;
    // The remembered channel must be rejected and the name looked up again. The mode confirms it:
    // the old channel was readable, the new one is writable.
    ASSERT_EQ(RuxGetChannelFromObj(one, name, &got, &mode, 0), RUX_OK);
    EXPECT_EQ(got, again);
    EXPECT_EQ(mode, RUX_WRITABLE);
    Value copy(Rux_DuplicateObj(name));
    // With its text thrown away the copy has to rebuild it from the channel it remembers, while
    // that channel is still open.
    Rux_InvalidateStringRep(copy);
    EXPECT_EQ(Text(copy), "chan1");
    Rux_UnregisterChannel(one, again);
}

TEST(ChannelRegistry, DeletingAnInterpreterClosesItsChannels) {
    // Lives outside the inner block so that its record can be read after the interpreter and the
    // channel are gone.
    Device dev;
    {
        TestInterp interp;
        Rux_Channel chan = Rux_CreateChannel(&kMemType, "owned", &dev, RUX_WRITABLE);
        Rux_RegisterChannel(interp, chan);
        // Stays in the buffer, as no flush is made. Closing through the deleted interpreter must
        // still send it.
        Rux_Write(chan, "bye", 3);
    }
    EXPECT_EQ(dev.written, "bye");
    EXPECT_EQ(dev.Calls("close"), "close");
}

// ------------------------------------------------------------------ events

TEST(ChannelEvents, BufferedInputKeepsReadableEventsComingByTimer) {
    Chan c;
    c.dev.input = {"ab\ncd\n"};
    ChannelState *statePtr = AsChannel(c)->state;
    statePtr->interestMask = RUX_READABLE; // as a readable handler makes it
    EXPECT_EQ(c.Gets(), "ab");
    // The device would not report the buffered line: a timer stands in.
    EXPECT_NE(statePtr->timer, nullptr);
    // While the timer stands in, the device is not watched for reading.
    EXPECT_EQ(c.dev.calls.back(), "watch:0");
    c.dev.calls.clear();
    EXPECT_EQ(Rux_DoOneEvent(RUX_TIMER_EVENTS | RUX_DONT_WAIT), 1);
    // One line is still unread, so the timer was set again when it fired. Without that a handler
    // reading one line per event would stall with data in the buffer.
    EXPECT_NE(statePtr->timer, nullptr);
    EXPECT_EQ(c.dev.Calls("watch"), "watch:0");
    EXPECT_EQ(c.Gets(), "cd");
    // The buffer is empty by now, so this last event ends the timer and the device is watched
    // again, mask 2 for reading.
    EXPECT_EQ(Rux_DoOneEvent(RUX_TIMER_EVENTS | RUX_DONT_WAIT), 1);
    EXPECT_EQ(statePtr->timer, nullptr);
    EXPECT_EQ(c.dev.calls.back(), "watch:2");
    statePtr->interestMask = 0;
}

// A result of 0 leaves no events for the layers above, so the writable event ends here.
int Swallow(Rux_ClientData cd, int mask) {
    Dev(cd)->Note("handler:" + std::to_string(mask));
    return 0;
}
// Returns the mask unchanged, so the same event goes on to the channel above.
int PassOn(Rux_ClientData cd, int mask) {
    Dev(cd)->Note("handler:" + std::to_string(mask));
    return mask;
}

TEST(ChannelEvents, EventsPassUpTheStackUnlessALayerSwallowsThem) {
    for (auto handler : {Swallow, PassOn}) {
        // A copy, so that the shared table stays as it is. It is declared before the channel
        // because the stacked layer uses it until it is closed.
        Rux_ChannelType transform = kMemType;
        transform.handlerProc = handler;
        Device top;
        Chan c;
        Rux_Channel t = Rux_StackChannel(nullptr, &transform, &top, RUX_READABLE | RUX_WRITABLE, c);
        ASSERT_NE(t, nullptr);
        SetBlockMode(nullptr, AsChannel(c), RUX_MODE_NONBLOCKING);
        top.writable = false;
        Rux_Write(t, "out", 3);
        EXPECT_EQ(Rux_Flush(t), RUX_OK); // waits in the background
        top.writable = true;
        // The event enters at the bottom and meets the top layer's handler on its way up. If that
        // passes it on, the queued "out" is written; if not, the output stays queued.
        Rux_NotifyChannel(c, RUX_WRITABLE);
        EXPECT_EQ(top.Calls("handler"), "handler:4");
        EXPECT_EQ(top.written, handler == PassOn ? "out" : "");
        // The top layer's own events go straight in; the second one finds
        // the output gone and ends the background flush.
        Rux_NotifyChannel(t, RUX_WRITABLE);
        Rux_NotifyChannel(t, RUX_WRITABLE);
        // The same in both rounds: after PassOn the text had already been written, and these
        // events must not write it twice.
        EXPECT_EQ(top.written, "out");
        EXPECT_FALSE(GotFlag(AsChannel(c)->state, BG_FLUSH_SCHEDULED));
    }
}

// ------------------------------------------------------------------ copies

TEST(ChannelCopy, ABackgroundCopyWaitsForTheOutputToDrain) {
    TestInterp interp;
    Chan in({.bufSize = 4}, RUX_READABLE, &kMemType, "in0");
    Chan out({}, RUX_WRITABLE, &kMemType, "out0");
    in.dev.input = {"abcdef"};
    in.dev.eof = true;
    out.dev.writable = false;
    Value cmd(Rux_NewStringObj("set ::done", -1));
    // The count -1 copies up to the end of the input, and the command makes this a background
    // copy. The call just sets it up and returns.
    ASSERT_EQ(RuxCopyChannel(interp, in, out, -1, cmd), RUX_OK);
    ChannelState *inState = AsChannel(in)->state;
    ChannelState *outState = AsChannel(out)->state;
    // Both channels point to one copy record, the input as the reader and the output as the
    // writer.
    EXPECT_EQ(inState->csPtrR, outState->csPtrW);
    EXPECT_EQ(in.dev.Calls("read"), "") << "the first pass only waits";
    EXPECT_EQ(in.dev.Calls("block"), "block:1");

    Rux_NotifyChannel(in, RUX_READABLE);
    // One buffer read; the device refused it, so the copy waits for the
    // output and no longer for the input.
    EXPECT_EQ(in.dev.Calls("read"), "read:4");
    EXPECT_TRUE(GotFlag(outState, BG_FLUSH_SCHEDULED));
    in.dev.calls.clear();
    // The input is still readable, but with the output blocked another read would just pile up
    // data, so none is made.
    Rux_NotifyChannel(in, RUX_READABLE);
    EXPECT_EQ(in.dev.Calls("read"), "");

    out.dev.writable = true;
    Rux_NotifyChannel(out, RUX_WRITABLE); // drains the queued output
    EXPECT_EQ(out.dev.written, "abcd");
    Rux_NotifyChannel(out, RUX_WRITABLE); // the copy's own handler
    // Four of the six bytes are written and the end of the input has not been seen, so the command
    // must not have run yet.
    EXPECT_EQ(Rux_GetVar(interp, "::done", RUX_GLOBAL_ONLY), nullptr);
    for (int i = 0; i < 3 && inState->csPtrR != nullptr; i++) {
        Rux_NotifyChannel(in, RUX_READABLE);
        Rux_NotifyChannel(out, RUX_WRITABLE);
    }
    EXPECT_EQ(inState->csPtrR, nullptr);
    EXPECT_EQ(outState->csPtrW, nullptr);
    const char *done = Rux_GetVar(interp, "::done", RUX_GLOBAL_ONLY);
    ASSERT_NE(done, nullptr);
    // The number of bytes copied is appended to the command, which therefore ran as "set ::done
    // 6".
    EXPECT_STREQ(done, "6");
    EXPECT_EQ(out.dev.written, "abcdef");
    // Both channels are back in blocking mode, the output buffered again.
    EXPECT_FALSE(GotFlag(inState, CHANNEL_NONBLOCKING));
    EXPECT_FALSE(GotFlag(outState, CHANNEL_NONBLOCKING | CHANNEL_UNBUFFERED));
}

TEST(ChannelCopy, ASynchronousCopyAlwaysFinishes) {
    TestInterp interp;
    // A device that has nothing now though the channel blocks, and an
    // output that stays nonblocking and refuses the data.
    Chan in({.bufSize = 4}, RUX_READABLE, &kMemType, "in2");
    Chan out({}, RUX_WRITABLE, &kMemType, "out2");
    // No end of file is set. After these six bytes the device says EAGAIN although the channel is
    // a blocking one, and the copy has to end there and not try forever.
    in.dev.input = {"abcdef"};
    SetFlag(AsChannel(out)->state, CHANNEL_NONBLOCKING);
    // Makes each attempt to switch the mode fail, so the copy can't turn the output into a
    // blocking channel.
    out.dev.blockModeError = EINVAL;
    out.dev.writable = false;
    ASSERT_EQ(RuxCopyChannel(interp, in, out, -1, nullptr), RUX_OK) << interp.Result();
    // Without a command the copy is synchronous and leaves its count as the interpreter's result.
    // The 6 bytes count as copied although the device has accepted none of them.
    EXPECT_EQ(interp.Result(), "6");
    EXPECT_EQ(AsChannel(in)->state->csPtrR, nullptr);
    EXPECT_EQ(AsChannel(out)->state->csPtrW, nullptr);
    // The refused output waits in the queue for the device.
    out.dev.writable = true;
    out.dev.blockModeError = 0;
    EXPECT_EQ(Rux_SetChannelOption(nullptr, out, "-blocking", "1"), RUX_OK);
    EXPECT_EQ(Rux_Flush(out), RUX_OK);
    EXPECT_EQ(out.dev.written, "abcdef");
}

TEST(ChannelCopy, ACopyOutlivesTheInterpreterThatStartedIt) {
    Chan in({}, RUX_READABLE, &kMemType, "in1");
    Chan out({}, RUX_WRITABLE, &kMemType, "out1");
    {
        TestInterp interp;
        Value cmd(Rux_NewStringObj("set ::done", -1));
        ASSERT_EQ(RuxCopyChannel(interp, in, out, -1, cmd), RUX_OK);
    }
    // The channels were never the interpreter's: the copy goes on, and at
    // its end no command runs in the deleted interpreter.
    in.dev.input = {"xyz"};
    in.dev.eof = true;
    for (int i = 0; i < 3 && AsChannel(in)->state->csPtrR != nullptr; i++) {
        Rux_NotifyChannel(in, RUX_READABLE);
    }
    EXPECT_EQ(AsChannel(in)->state->csPtrR, nullptr);
    EXPECT_EQ(out.dev.written, "xyz");
}

TEST(ChannelCopy, BusyChannelsWithoutAnInterpreter) {
    Chan a({}, RUX_READABLE | RUX_WRITABLE, &kMemType, "a0");
    Chan b({}, RUX_READABLE | RUX_WRITABLE, &kMemType, "b0");
    Value cmd(Rux_NewStringObj("list", -1));
    ASSERT_EQ(RuxCopyChannel(nullptr, a, b, -1, cmd), RUX_OK);
    // `a` is being read by the first copy, and on the next line `b` is being written, so each call
    // meets a busy side. With no interpreter the error comes back as the result alone.
    EXPECT_EQ(RuxCopyChannel(nullptr, a, a, 1, nullptr), RUX_ERROR);
    EXPECT_EQ(RuxCopyChannel(nullptr, b, b, 1, nullptr), RUX_ERROR);
    // Reading and writing one channel is one copy.
    EXPECT_EQ(RuxCopyChannel(nullptr, b, a, 1, cmd), RUX_OK);
    EXPECT_EQ(AsChannel(b)->state->csPtrR, AsChannel(a)->state->csPtrW);
    // Closing a channel stops what it takes part in.
    a.Close();
    EXPECT_EQ(AsChannel(b)->state->csPtrR, nullptr);
    EXPECT_EQ(AsChannel(b)->state->csPtrW, nullptr);
}

// ------------------------------------------------------ tables and threads

TEST(ChannelTypes, AccessorsFollowTheVersionOfTheTable) {
    Rux_ChannelType v1 = kMemType;
    // In the oldest form of the table this slot holds the block-mode procedure and not a version.
    // A value that is no known version is therefore taken as that procedure.
    v1.version = reinterpret_cast<Rux_ChannelTypeVersion>(DevBlockMode);
    EXPECT_EQ(Rux_ChannelVersion(&v1), RUX_CHANNEL_VERSION_1);
    EXPECT_EQ(Rux_ChannelBlockModeProc(&v1), DevBlockMode);
    // The copied table does contain a thread procedure, but a table of this version can't be
    // relied on to have that entry, so it is reported as absent.
    EXPECT_EQ(Rux_ChannelThreadActionProc(&v1), nullptr);
    EXPECT_EQ(Rux_ChannelHandlerProc(&v1), nullptr);
    Rux_ChannelType v3 = kMemType;
    v3.version = RUX_CHANNEL_VERSION_3;
    EXPECT_EQ(Rux_ChannelVersion(&v3), RUX_CHANNEL_VERSION_3);
    EXPECT_EQ(Rux_ChannelThreadActionProc(&v3), nullptr);
    EXPECT_EQ(Rux_ChannelBlockModeProc(&v3), DevBlockMode);
    EXPECT_EQ(Rux_ChannelThreadActionProc(&kMemType), DevThreadAction);
    EXPECT_STREQ(Rux_ChannelName(&kMemType), "mem");
    EXPECT_EQ(Rux_ChannelSeekProc(&kMemType), DevSeek);
    EXPECT_EQ(Rux_ChannelClose2Proc(&kMemType), DevClose2);
    // Checks while compiling that the table is 17 pointer-sized entries. Drivers fill it by
    // position, so a field added, removed or resized would break them.
    static_assert(sizeof(Rux_ChannelType) == 17 * sizeof(void *));
}

TEST(ChannelThreads, CuttingAndSplicingTellEveryLayer) {
    Device top;
    Chan c;
    Rux_StackChannel(nullptr, &kMemType, &top, RUX_READABLE | RUX_WRITABLE, c);
    // Clears the bottom's record but not the top's, which is why the top's list below begins with
    // the extra 0 from being stacked.
    c.dev.calls.clear();
    Rux_CutChannel(c);
    // Cutting takes the channel out of this thread's list, so its name is unknown here until the
    // splice puts it back.
    EXPECT_FALSE(Rux_IsChannelExisting("mem0"));
    Rux_SpliceChannel(c);
    EXPECT_TRUE(Rux_IsChannelExisting("mem0"));
    EXPECT_EQ(c.dev.Calls("thread"), "thread:1|thread:0");
    EXPECT_EQ(top.Calls("thread"), "thread:0|thread:1|thread:0");
    EXPECT_EQ(Rux_GetChannelThread(c), Rux_GetCurrentThread());
}

// Runs fn in a new joinable thread made by the library and waits for it.
template <typename Fn> void RunInThread(Fn fn) {
    Rux_ThreadId id;
    ASSERT_EQ(Rux_CreateThread(
                  &id,
                  [](Rux_ClientData cd) -> void * {
                      (*static_cast<Fn *>(cd))();
                      return nullptr;
                  },
                  &fn, RUX_THREAD_DEFAULT_STACK, RUX_THREAD_JOINABLE),
              RUX_OK);
    ASSERT_EQ(Rux_JoinThread(id, nullptr), RUX_OK);
}

TEST(ChannelThreads, AThreadsEndClosesItsChannelsWithoutWaitingForTheDevice) {
    Device stuck, open;
    stuck.writable = false;
    RunInThread([&] {
        Rux_Channel a = Rux_CreateChannel(&kMemType, "stuck", &stuck, RUX_WRITABLE);
        // Being nonblocking lets the close return at once with its output still queued. The
        // driver's own close is put off until then.
        SetBlockMode(nullptr, AsChannel(a), RUX_MODE_NONBLOCKING);
        Rux_Write(a, "x", 1);
        EXPECT_EQ(Rux_Close(nullptr, a), RUX_OK); // its output waits for the device
        Rux_Channel b = Rux_CreateChannel(&kMemType, "open", &open, RUX_WRITABLE);
        Rux_Write(b, "left", 4);
        // Ending the thread has to deal with both channels: the one whose close is still waiting
        // and the one that was never closed. The blocked output is given up, and the output of the
        // open channel is delivered.
        Rux_FinalizeThread();
    });
    EXPECT_EQ(stuck.Calls("close"), "close");
    EXPECT_EQ(stuck.written, "");
    EXPECT_EQ(open.written, "left");
    EXPECT_EQ(open.Calls("close"), "close");
}

// ---------------------------------------------------------- error passing

TEST(ChannelErrors, StoredMessagesReportAnErrorAtTheCallersLevel) {
    struct Case {
        const char *message;
        const char *stored;
    };
    // Numeric codes become 1 and levels become 0, so the message describes an error at the
    // caller's level, while the word "error" is left as it is. In the third message the first
    // -level and the first -code are rewritten in place and the repeated ones dropped. A message
    // made of options alone is kept.
    const Case cases[] = {
        {"-code 2 -level 1 msg", "-code 1 -level 0 msg"},
        {"-code error -level 0 msg", "-code error -level 0 msg"},
        {"-level 3 -x y -level 4 -code 0 -code 5 text", "-level 0 -x y -code 1 text"},
        {"plain", "plain"},
        {"-errorcode {A B}", "-errorcode {A B}"},
    };
    Chan c;
    TestInterp interp;
    for (const Case &k : cases) {
        Rux_SetChannelError(c, Rux_NewStringObj(k.message, -1));
        Rux_Obj *msg;
        // Hands the message over together with its reference, which the test then has to release.
        // The channel keeps nothing, so the next call yields null.
        Rux_GetChannelError(c, &msg);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(Text(msg), k.stored);
        Rux_DecrRefCount(msg);
        Rux_GetChannelError(c, &msg);
        EXPECT_EQ(msg, nullptr);
        Rux_SetChannelErrorInterp(interp, Rux_NewStringObj(k.message, -1));
        Rux_GetChannelErrorInterp(interp, &msg);
        EXPECT_EQ(Text(msg), k.stored);
        Rux_DecrRefCount(msg);
    }
    Rux_SetChannelError(c, Rux_NewStringObj("-code 2 -errorcode {X Y} boom", -1));
    // Returns 1 when a message was waiting and moves its text and error code into the interpreter.
    // The second call finds nothing and returns 0.
    EXPECT_EQ(RuxChanCaughtErrorBypass(interp, c), 1);
    EXPECT_EQ(interp.Result(), "boom");
    EXPECT_EQ(interp.ErrorCode(), "X Y");
    EXPECT_EQ(RuxChanCaughtErrorBypass(interp, c), 0);
}

TEST(ChannelErrorsDeathTest, AMessageThatIsNoListPanics) {
    Chan c;
    // The open brace has no partner, so the text can't be split into options and a message.
    EXPECT_DEATH(Rux_SetChannelError(c, Rux_NewStringObj("{a", -1)),
                 "Rux_SetChannelError: bad syntax of message");
}

TEST(ChannelErrors, AMissingHandleReadsBackAsItsMessage) {
    // The quote and the trailing backslash are special in list syntax. The names must come back
    // unchanged after the message has been stored as a list and taken apart again.
    for (const char *name : {"plain0", "we\"ird", "ends\\"}) {
        TestInterp interp;
        Chan c({}, RUX_READABLE, &kPlainType, name);
        Rux_ClientData handle;
        EXPECT_EQ(Rux_GetChannelHandle(c, RUX_READABLE, &handle), RUX_ERROR);
        EXPECT_EQ(RuxChanCaughtErrorBypass(interp, c), 1);
        EXPECT_EQ(interp.Result(), std::string("channel \"") + name + "\" does not support OS handles");
    }
}

} // namespace
