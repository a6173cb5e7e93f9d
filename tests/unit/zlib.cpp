// zlib.cpp - the compression interface from the C side: streams without an
// interpreter, one-shot calls, the checksums, and decompression that would
// outgrow what a value or memory holds.
#include "support.h"
#include "io/zlibInt.h"

#include <string>

using testsupport::TestInterp;
using testsupport::Text;

namespace {

// The length is passed on, so zero bytes inside the text survive. The new value comes back without
// a reference taken here; callers that keep it take one first.
Rux_Obj *Bytes(const std::string &text) {
    return Rux_NewByteArrayObj(reinterpret_cast<const unsigned char *>(text.data()),
                               static_cast<int>(text.size()));
}

// Returns a copy, which stays valid after the value is changed or released.
std::string BytesOf(Rux_Obj *obj) {
    int length;
    unsigned char *bytes = Rux_GetByteArrayFromObj(obj, &length);
    return std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(length));
}

// The starting values are 0 for CRC-32 and 1 for Adler-32. Passing an earlier sum as the start
// continues it, so "a" then "bc" must equal "abc". For Adler-32 the low half is 1+97+98+99 = 295
// and the high half 98+196+295 = 589, and 589*65536+295 = 38600999.
TEST(Zlib, ChecksumsAreTheStandardOnesAndChain) {
    const auto *abc = reinterpret_cast<const unsigned char *>("abc");
    EXPECT_EQ(Rux_ZlibCRC32(0, abc, 3), 891568578u);
    EXPECT_EQ(Rux_ZlibAdler32(1, abc, 3), 38600999u);
    EXPECT_EQ(Rux_ZlibCRC32(Rux_ZlibCRC32(0, abc, 1), abc + 1, 2), 891568578u);
    EXPECT_EQ(Rux_ZlibAdler32(Rux_ZlibAdler32(1, abc, 2), abc + 2, 1), 38600999u);
}

// A one-shot call leaves its output as the interpreter's result, so without an interpreter it has
// nowhere to put it and must return an error.
TEST(Zlib, OneShotCallsNeedAnInterpreter) {
    Rux_Obj *data = Bytes("abc");
    Rux_IncrRefCount(data);
    EXPECT_EQ(Rux_ZlibDeflate(nullptr, RUX_ZLIB_FORMAT_ZLIB, data, -1, nullptr), RUX_ERROR);
    EXPECT_EQ(Rux_ZlibInflate(nullptr, RUX_ZLIB_FORMAT_ZLIB, data, 0, nullptr), RUX_ERROR);
    Rux_DecrRefCount(data);
}

TEST(Zlib, StreamWithoutInterpreterHasNoCommand) {
    Rux_ZlibStream deflater;
    ASSERT_EQ(Rux_ZlibStreamInit(nullptr, RUX_ZLIB_STREAM_DEFLATE, RUX_ZLIB_FORMAT_GZIP, 9, nullptr,
                                 &deflater),
              RUX_OK);
    EXPECT_EQ(Rux_ZlibStreamGetCommandName(deflater), nullptr);
    Rux_Obj *data = Bytes(std::string(100000, 'q'));
    Rux_IncrRefCount(data);
    // Finalizing closes the compressed stream, so the get below can fetch it whole, including its
    // trailer.
    ASSERT_EQ(Rux_ZlibStreamPut(deflater, data, RUX_ZLIB_FINALIZE), RUX_OK);
    Rux_DecrRefCount(data);
    Rux_Obj *packed = Rux_NewByteArrayObj(nullptr, 0);
    Rux_IncrRefCount(packed);
    ASSERT_EQ(Rux_ZlibStreamGet(deflater, packed, -1), RUX_OK);
    // For gzip the stream's checksum is the CRC-32 of the uncompressed bytes, so it can be
    // compared with a direct call on the same text.
    EXPECT_EQ(static_cast<unsigned>(Rux_ZlibStreamChecksum(deflater)),
              Rux_ZlibCRC32(0, reinterpret_cast<const unsigned char *>(std::string(100000, 'q').data()),
                            100000));
    Rux_ZlibStreamClose(deflater);

    Rux_ZlibStream inflater;
    // The format is left to be detected from the data, which here begins with the gzip header
    // written above.
    ASSERT_EQ(Rux_ZlibStreamInit(nullptr, RUX_ZLIB_STREAM_INFLATE, RUX_ZLIB_FORMAT_AUTO, -1, nullptr,
                                 &inflater),
              RUX_OK);
    ASSERT_EQ(Rux_ZlibStreamPut(inflater, packed, RUX_ZLIB_NO_FLUSH), RUX_OK);
    std::string out;
    // Takes at most 4096 bytes a time, so the 100000 bytes need at least 25 rounds. The end is
    // asked of the stream and not judged from a short chunk.
    while (!Rux_ZlibStreamEof(inflater)) {
        Rux_Obj *chunk = Rux_NewByteArrayObj(nullptr, 0);
        Rux_IncrRefCount(chunk);
        ASSERT_EQ(Rux_ZlibStreamGet(inflater, chunk, 4096), RUX_OK);
        ASSERT_LE(BytesOf(chunk).size(), 4096u);
        out += BytesOf(chunk);
        Rux_DecrRefCount(chunk);
    }
    EXPECT_EQ(out, std::string(100000, 'q'));
    // Past the end a put fails, quietly without an interpreter.
    EXPECT_EQ(Rux_ZlibStreamPut(inflater, packed, RUX_ZLIB_NO_FLUSH), RUX_ERROR);
    Rux_DecrRefCount(packed);
    // After a reset the same handle is ready for new input, so it no longer reports the end.
    ASSERT_EQ(Rux_ZlibStreamReset(inflater), RUX_OK);
    EXPECT_EQ(Rux_ZlibStreamEof(inflater), 0);
    Rux_ZlibStreamClose(inflater);
}

TEST(Zlib, StreamCommandGoesWithClose) {
    TestInterp interp;
    Rux_ZlibStream zsh;
    ASSERT_EQ(Rux_ZlibStreamInit(interp, RUX_ZLIB_STREAM_DEFLATE, RUX_ZLIB_FORMAT_RAW, -1, nullptr, &zsh),
              RUX_OK);
    Rux_Obj *name = Rux_ZlibStreamGetCommandName(zsh);
    // The name is used again after the stream is closed, so the test holds its own reference.
    Rux_IncrRefCount(name);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test that leaves the rest of the name open.
    EXPECT_EQ(Text(name).rfind("::rux::zlib::streamcmd_", 0), 0u);
    Rux_ZlibStreamClose(zsh);
    Rux_CommandInfo info;
    EXPECT_EQ(Rux_GetCommandInfo(interp, Rux_GetString(name), &info), 0);
    Rux_DecrRefCount(name);
}

// A raw deflate stream that inflates to about count megabytes of zeros: one
// megabyte compressed with a full flush is a chunk that can be repeated.
Rux_Obj *Bomb(Rux_Interp *interp, int count) {
    z_stream stream{};
    // Negative window bits select raw deflate, with no header or checksum, so repeated chunks need
    // no matching trailer. EXPECT is used because ASSERT cannot appear in a function that returns
    // a value.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string zeros(1 << 20, '\0');
    std::string chunk(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(zeros.data());
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    // A full flush ends on a byte boundary and forgets the earlier data, so the chunk refers to
    // nothing before it and can follow itself any number of times.
    EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
    chunk.resize(chunk.size() - stream.avail_out);
    // The stream was never finished, so zlib reports a data error here even though it frees its
    // state. The result is therefore not checked.
    deflateEnd(&stream);
    std::string data;
    for (int i = 0; i < count; i++) {
        data += chunk;
    }
    // The length is given because the second byte is zero and would otherwise end the string
    // early.
    data += std::string("\x03\x00", 2); // the final, empty block
    (void)interp;
    return Bytes(data);
}

TEST(Zlib, BombsFailCleanlyPastTheLimit) {
    TestInterp interp;
    Rux_Obj *bomb = Bomb(interp, 8);
    Rux_IncrRefCount(bomb);
    ASSERT_LT(BytesOf(bomb).size(), 20000u);
    // Within the limit the whole output comes back.
    ASSERT_EQ(Rux_ZlibInflate(interp, RUX_ZLIB_FORMAT_RAW, bomb, 16, nullptr), RUX_OK);
    EXPECT_EQ(BytesOf(Rux_GetObjResult(interp)).size(), 8u << 20);

    // The limit is a global shared with other tests. No assertion that could return early stands
    // between here and the line that restores it.
    const int saved = ruxZlibInflateLimit;
    struct Case {
        int limit;
        int hint;
    };
    // The first case is one byte short of the 8388608 bytes needed. The others stop much earlier,
    // with a small size hint, with none, and with a hint that is itself above the limit.
    const Case cases[] = {{(8 << 20) - 1, 0}, {1 << 20, 16}, {1 << 20, 0}, {4096, 65536}};
    for (const Case &c : cases) {
        ruxZlibInflateLimit = c.limit;
        EXPECT_EQ(Rux_ZlibInflate(interp, RUX_ZLIB_FORMAT_RAW, bomb, c.hint, nullptr), RUX_ERROR)
            << c.limit;
        EXPECT_STREQ(Rux_GetStringResult(interp), "insufficient memory");
        EXPECT_EQ(testsupport::ErrorCodeOf(interp), "RUX ZLIB MEM");
    }
    // Exactly at the limit is still enough.
    ruxZlibInflateLimit = 8 << 20;
    EXPECT_EQ(Rux_ZlibInflate(interp, RUX_ZLIB_FORMAT_RAW, bomb, 0, nullptr), RUX_OK);
    ruxZlibInflateLimit = saved;
    Rux_DecrRefCount(bomb);
}

TEST(Zlib, AttemptedByteArrayLengthRefusesWhatCannotBeHad) {
    Rux_Obj *obj = Rux_NewByteArrayObj(nullptr, 0);
    Rux_IncrRefCount(obj);
    // A refused length gives null and leaves the value usable, as the next call on the same value
    // shows.
    EXPECT_EQ(RuxAttemptSetByteArrayLength(obj, -1), nullptr);
    ASSERT_NE(RuxAttemptSetByteArrayLength(obj, 10), nullptr);
    EXPECT_EQ(BytesOf(obj).size(), 10u);
    Rux_DecrRefCount(obj);
}

} // namespace
