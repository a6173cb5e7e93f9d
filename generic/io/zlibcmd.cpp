// zlibcmd.cpp - the zlib command: one-shot compression and decompression,
// the checksums, stream objects with a command each, and zlib push.
//
// The command only reads words and checks them; the work is the streams'
// (zlib.cpp) and the channel transformation's (zlibchan.cpp).
#include "io/zlibInt.h"

#include <climits>

namespace {

// Upper limit shared by four checks: GetBufferSize, the -limit option of push, the -buffer option
// of add, and the messages those raise. Changing it moves the ranges and their texts together,
// since the texts print it through RuxDecimal.
constexpr int MAX_BUFFER_SIZE = 65536;

int BadLevel(Rux_Interp *interp) {
    return RuxRaise(interp, {"level must be 0 to 9"}, {"RUX", "VALUE", "COMPRESSIONLEVEL"});
}

// A level word: an integer 0 to 9.
int GetLevel(Rux_Interp *interp, Rux_Obj *objPtr, int *levelPtr) {
    // The parsed number is written to *levelPtr before the range test, so after an error the
    // caller's variable may hold a rejected level. Callers must return at once and not go on with
    // it.
    if (Rux_GetIntFromObj(interp, objPtr, levelPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (*levelPtr < 0 || *levelPtr > 9) {
        return BadLevel(interp);
    }
    return RUX_OK;
}

// Parses a buffer size of 16 to 65536 for the one-shot decompressors. Zero can't get through,
// which lets Decompress and Gunzip use 0 to mean that no size was given.
int GetBufferSize(Rux_Interp *interp, Rux_Obj *objPtr, int *sizePtr) {
    if (Rux_GetIntFromObj(interp, objPtr, sizePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (*sizePtr < 16 || *sizePtr > MAX_BUFFER_SIZE) {
        return RuxRaise(interp, {"buffer size must be 16 to ", RuxDecimal(MAX_BUFFER_SIZE)},
                        {"RUX", "VALUE", "BUFFERSIZE"});
    }
    return RUX_OK;
}

// Adds a line to the error trace saying which option was being read. It doesn't touch the error
// message, so it has to run after the error was raised.
void InOption(Rux_Interp *interp, const char *option) {
    Rux_Obj *noteObj = Rux_ObjPrintf("\n    (in %s option)", option);
    // The note is held by a reference for the length of the call and released afterwards, so it is
    // freed here unless the callee kept one of its own.
    Rux_IncrRefCount(noteObj);
    Rux_AppendObjToErrorInfo(interp, noteObj);
    Rux_DecrRefCount(noteObj);
}

// Serves both adler32 and crc32; the flag picks the starting value and the function.
int Checksum(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool adler) {
    if (objc < 3 || objc > 4) {
        Rux_WrongNumArgs(interp, 2, objv, "data ?startValue?");
        return RUX_ERROR;
    }
    // These are the standard initial values: Adler-32 begins at 1, CRC-32 at 0. With empty data
    // and no start value the results are therefore 1 and 0.
    unsigned int start = adler ? 1 : 0;
    if (objc == 4) {
        int value;
        if (Rux_GetIntFromObj(interp, objv[3], &value) != RUX_OK) {
            return RUX_ERROR;
        }
        // The start value is read as a signed int and reinterpreted bit for bit, so -1 becomes
        // 4294967295.
        start = static_cast<unsigned int>(value);
    }
    int length;
    // The bytes still belong to objv[2]; nothing here frees them, and they are used only while
    // that word is alive.
    unsigned char *bytes = Rux_GetByteArrayFromObj(objv[2], &length);
    unsigned int sum = adler ? Rux_ZlibAdler32(start, bytes, length)
                             : Rux_ZlibCRC32(start, bytes, length);
    // The sum fills 32 unsigned bits, so it is widened before becoming a number. A sum of
    // 0xFFFFFFFF is reported as 4294967295; through a plain int it would come out as -1.
    Rux_SetObjResult(interp, Rux_NewWideIntObj(static_cast<Rux_WideInt>(sum)));
    return RUX_OK;
}

// One-shot compression for the zlib and raw formats. Gzip has its own function because it also
// takes a header.
int Compress(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int format) {
    if (objc < 3 || objc > 4) {
        Rux_WrongNumArgs(interp, 2, objv, "data ?level?");
        return RUX_ERROR;
    }
    // -1 means no level was given, and is also the value of zlib's Z_DEFAULT_COMPRESSION. A script
    // can't pass it, as GetLevel refuses negative numbers.
    int level = -1;
    if (objc == 4 && GetLevel(interp, objv[3], &level) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_ZlibDeflate(interp, format, objv[2], level, nullptr);
}

// Mirror of Compress: the optional fourth word is a buffer size here, not a level.
int Decompress(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int format) {
    if (objc < 3 || objc > 4) {
        Rux_WrongNumArgs(interp, 2, objv, "data ?bufferSize?");
        return RUX_ERROR;
    }
    int size = 0;
    if (objc == 4 && GetBufferSize(interp, objv[3], &size) != RUX_OK) {
        return RUX_ERROR;
    }
    return Rux_ZlibInflate(interp, format, objv[2], size, nullptr);
}

int Gunzip(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // Either no option or exactly one option with its value: 3 words or 5. A -buffersize and a
    // -headerVar therefore can't be combined in one call.
    if (objc != 3 && objc != 5) {
        Rux_WrongNumArgs(interp, 2, objv, "data ?-headerVar varName?");
        return RUX_ERROR;
    }
    int size = 0;
    Rux_Obj *varName = nullptr;
    if (objc == 5) {
        static const char *const options[] = {"-buffersize", "-headerVar", nullptr};
        int index;
        if (Rux_GetIndexFromObj(interp, objv[3], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        // The index follows the order of the options table, so 0 is -buffersize. Reordering the
        // table would swap the two meanings.
        if (index == 0) {
            if (GetBufferSize(interp, objv[4], &size) != RUX_OK) {
                return RUX_ERROR;
            }
        } else {
            varName = objv[4];
        }
    }
    if (varName == nullptr) {
        return Rux_ZlibInflate(interp, RUX_ZLIB_FORMAT_GZIP, objv[2], size, nullptr);
    }
    Rux_Obj *headerObj = Rux_NewObj();
    // This function needs its own reference because it uses the object after the inflate call,
    // both to store it in the variable and to release it on either outcome.
    Rux_IncrRefCount(headerObj);
    int code = Rux_ZlibInflate(interp, RUX_ZLIB_FORMAT_GZIP, objv[2], size, headerObj);
    // The variable is written only after a successful inflate, so a failed one leaves it as it
    // was. If the write itself fails, the whole command fails although the data was decompressed.
    if (code == RUX_OK &&
        Rux_ObjSetVar2(interp, varName, nullptr, headerObj, RUX_LEAVE_ERR_MSG) == nullptr) {
        code = RUX_ERROR;
    }
    Rux_DecrRefCount(headerObj);
    return code;
}

int Gzip(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 2, objv, "data ?-level level? ?-header header?");
        return RUX_ERROR;
    }
    int level = -1;
    Rux_Obj *headerObj = nullptr;
    int ignored;
    // Accepts a bare level, as in "zlib gzip data 9". Those 4 words would fail the option pair
    // test below, since (4 - 3) % 2 is 1. The probe passes no interpreter because a word that
    // isn't an integer is no error yet. An integer out of range, such as 12, passes the probe and
    // is then refused by GetLevel.
    if (objc == 4 && Rux_GetIntFromObj(nullptr, objv[3], &ignored) == RUX_OK) {
        if (GetLevel(interp, objv[3], &level) != RUX_OK) {
            return RUX_ERROR;
        }
        return Rux_ZlibDeflate(interp, RUX_ZLIB_FORMAT_GZIP, objv[2], level, nullptr);
    }
    // After the data come whole option and value pairs, at most two: 3 + 2 * 2 = 7 words. The
    // parity test is what makes reading objv[i + 1] in the loop valid. An option given twice is
    // accepted and the later value wins.
    if (objc > 7 || (objc - 3) % 2 != 0) {
        Rux_WrongNumArgs(interp, 2, objv, "data ?-level level? ?-header header?");
        return RUX_ERROR;
    }
    for (int i = 3; i < objc; i += 2) {
        static const char *const options[] = {"-header", "-level", nullptr};
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        if (index == 0) {
            headerObj = objv[i + 1];
        } else if (GetLevel(interp, objv[i + 1], &level) != RUX_OK) {
            InOption(interp, "-level");
            return RUX_ERROR;
        }
    }
    return Rux_ZlibDeflate(interp, RUX_ZLIB_FORMAT_GZIP, objv[2], level, headerObj);
}

// One row per stream mode: its direction, its data format, and the options it accepts. A null
// options pointer means the mode takes none.
struct StreamMode {
    const char *name;
    int mode;
    int format;
    const char *const *options;
};

const char *const dictLevelOptions[] = {"-dictionary", "-level", nullptr};
const char *const dictOptions[] = {"-dictionary", nullptr};
const char *const headerLevelOptions[] = {"-header", "-level", nullptr};

// Rux_GetIndexFromObjStruct walks this table by row size and reads the name at offset 0, so name
// must stay the first member and the row with a null name must stay last.
const StreamMode streamModes[] = {
    {"compress", RUX_ZLIB_STREAM_DEFLATE, RUX_ZLIB_FORMAT_ZLIB, dictLevelOptions},
    {"decompress", RUX_ZLIB_STREAM_INFLATE, RUX_ZLIB_FORMAT_ZLIB, dictOptions},
    {"deflate", RUX_ZLIB_STREAM_DEFLATE, RUX_ZLIB_FORMAT_RAW, dictLevelOptions},
    {"gunzip", RUX_ZLIB_STREAM_INFLATE, RUX_ZLIB_FORMAT_GZIP, nullptr},
    {"gzip", RUX_ZLIB_STREAM_DEFLATE, RUX_ZLIB_FORMAT_GZIP, headerLevelOptions},
    {"inflate", RUX_ZLIB_STREAM_INFLATE, RUX_ZLIB_FORMAT_RAW, dictOptions},
    {nullptr, 0, 0, nullptr},
};

// Creates a stream object: looks up the mode, gathers the options, then initialises the stream. No
// stream exists until the options have been accepted, so the error returns in the loop have
// nothing to close.
int StreamSubcmd(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 3 || (objc - 3) % 2 != 0) {
        Rux_WrongNumArgs(interp, 2, objv, "mode ?-option value...?");
        return RUX_ERROR;
    }
    int modeIndex;
    if (Rux_GetIndexFromObjStruct(interp, objv[2], streamModes, sizeof(StreamMode), "mode", 0,
                                  &modeIndex) != RUX_OK) {
        return RUX_ERROR;
    }
    const StreamMode &mode = streamModes[modeIndex];
    int level = -1;
    Rux_Obj *dictObj = nullptr;
    Rux_Obj *headerObj = nullptr;
    for (int i = 3; i < objc; i += 2) {
        const char *option = Rux_GetString(objv[i]);
        // Only gunzip has no option table. There is nothing to look the word up in, so the error
        // is raised by hand.
        if (mode.options == nullptr) {
            return RuxRaise(interp, {"unknown option \"", option, "\""},
                            {"RUX", "LOOKUP", "INDEX", "option", option});
        }
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], mode.options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        // Compared by name and not by index because the tables differ: index 0 is -dictionary in
        // dictLevelOptions but -header in headerLevelOptions. The string_view makes == compare
        // characters; with plain char pointers it would compare addresses.
        std::string_view name = mode.options[index];
        if (name == "-dictionary") {
            dictObj = objv[i + 1];
        } else if (name == "-header") {
            headerObj = objv[i + 1];
        } else if (GetLevel(interp, objv[i + 1], &level) != RUX_OK) {
            InOption(interp, "-level");
            return RUX_ERROR;
        }
    }
    Rux_ZlibStream zsh;
    if (Rux_ZlibStreamInit(interp, mode.mode, mode.format, level, headerObj, &zsh) != RUX_OK) {
        return RUX_ERROR;
    }
    // The dictionary isn't an argument of the initialisation, so it is set once the handle exists
    // and before the script learns the stream's name.
    if (dictObj != nullptr) {
        Rux_ZlibStreamSetCompressionDictionary(zsh, dictObj);
    }
    // The result is the name of the stream's command, which is how the script reaches the new
    // stream.
    Rux_SetObjResult(interp, Rux_ZlibStreamGetCommandName(zsh));
    return RUX_OK;
}

// Like StreamMode but without option tables: in push the choice of options depends only on the
// direction. Here too name must come first and the null row last.
struct PushMode {
    const char *name;
    int mode;
    int format;
};

const PushMode pushModes[] = {
    {"compress", RUX_ZLIB_STREAM_DEFLATE, RUX_ZLIB_FORMAT_ZLIB},
    {"decompress", RUX_ZLIB_STREAM_INFLATE, RUX_ZLIB_FORMAT_ZLIB},
    {"deflate", RUX_ZLIB_STREAM_DEFLATE, RUX_ZLIB_FORMAT_RAW},
    {"gunzip", RUX_ZLIB_STREAM_INFLATE, RUX_ZLIB_FORMAT_GZIP},
    {"gzip", RUX_ZLIB_STREAM_DEFLATE, RUX_ZLIB_FORMAT_GZIP},
    {"inflate", RUX_ZLIB_STREAM_INFLATE, RUX_ZLIB_FORMAT_RAW},
    {nullptr, 0, 0},
};

// Stacks a compressing or decompressing transformation on an open channel. Mode, channel and
// direction are checked before the options, so with several mistakes in one call those are
// reported first.
int PushSubcmd(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 4) {
        Rux_WrongNumArgs(interp, 2, objv, "mode channel ?options...?");
        return RUX_ERROR;
    }
    int modeIndex;
    if (Rux_GetIndexFromObjStruct(interp, objv[2], pushModes, sizeof(PushMode), "mode", 0,
                                  &modeIndex) != RUX_OK) {
        return RUX_ERROR;
    }
    const PushMode &mode = pushModes[modeIndex];
    int chanMode;
    Rux_Channel chan = Rux_GetChannel(interp, Rux_GetString(objv[3]), &chanMode);
    if (chan == nullptr) {
        return RUX_ERROR;
    }
    // Compression acts on what is written and decompression on what is read, so the channel must
    // be open in the matching direction. A channel open both ways passes either test.
    if (mode.mode == RUX_ZLIB_STREAM_DEFLATE && !(chanMode & RUX_WRITABLE)) {
        return RuxRaise(interp, {"compression may only be applied to writable channels"},
                        {"RUX", "ZIP", "UNWRITABLE"});
    }
    if (mode.mode == RUX_ZLIB_STREAM_INFLATE && !(chanMode & RUX_READABLE)) {
        return RuxRaise(interp, {"decompression may only be applied to readable channels"},
                        {"RUX", "ZIP", "UNREADABLE"});
    }
    // The first three entries must keep the same positions in both lists, because the loop below
    // tests the index for either direction. -limit comes last and exists only for decompression,
    // so index 3 can't occur when compressing.
    static const char *const compressOptions[] = {"-dictionary", "-header", "-level", nullptr};
    static const char *const decompressOptions[] = {"-dictionary", "-header", "-level", "-limit",
                                                    nullptr};
    const char *const *options =
        mode.mode == RUX_ZLIB_STREAM_DEFLATE ? compressOptions : decompressOptions;
    int level = -1;
    // The read-ahead limit stays at 1 unless -limit changes it, which only the decompressing modes
    // allow.
    int limit = 1;
    Rux_Obj *dictObj = nullptr;
    Rux_Obj *headerObj = nullptr;
    for (int i = 4; i < objc; i += 2) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        const char *name = options[index];
        int code = RUX_OK;
        // A missing value is caught here, not by a parity test up front, so the error can name the
        // option. In "zlib push gzip chan -level" objc is 5 and i is 4, so i + 1 reaches objc.
        // This test must stay ahead of the branches that read objv[i + 1].
        if (i + 1 >= objc) {
            code = RuxRaise(interp, {"value missing for ", name, " option"}, {"RUX", "ZIP", "NOVAL"});
        } else if (index == 0) {
            // Refused by hand because the option list is shared by the formats of one direction.
            // The stream subcommand gets the same effect by leaving -dictionary out of its gzip
            // tables.
            if (mode.format == RUX_ZLIB_FORMAT_GZIP) {
                code = RuxRaise(interp, {"a compression dictionary may not be set in the gzip format"},
                                {"RUX", "ZIP", "BADOPT"});
            } else {
                dictObj = objv[i + 1];
            }
        } else if (index == 1) {
            int size;
            // Only the return code matters: asking for the size is a way to check that the value
            // is a dictionary. The size itself is not used.
            code = Rux_DictObjSize(interp, objv[i + 1], &size);
            headerObj = objv[i + 1];
        } else if (index == 2) {
            code = GetLevel(interp, objv[i + 1], &level);
        } else {
            code = Rux_GetIntFromObj(interp, objv[i + 1], &limit);
            if (code == RUX_OK && (limit < 1 || limit > MAX_BUFFER_SIZE)) {
                code = RuxRaise(interp, {"read ahead limit must be 1 to ", RuxDecimal(MAX_BUFFER_SIZE)},
                                {"RUX", "VALUE", "BUFFERSIZE"});
            }
        }
        // The branches set code instead of returning, so each error from a value, including a
        // missing one, gets the option note in one place. An unknown option returned earlier and
        // carries no note.
        if (code != RUX_OK) {
            InOption(interp, name);
            return RUX_ERROR;
        }
    }
    if (RuxZlibStackChannelTransform(interp, mode.mode, mode.format, level, limit, chan, headerObj,
                                     dictObj) == nullptr) {
        return RUX_ERROR;
    }
    // Returns the channel word just as the caller gave it, so the call can be used where a channel
    // name is expected.
    Rux_SetObjResult(interp, objv[3]);
    return RUX_OK;
}

int ZlibCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const commands[] = {"adler32", "compress", "crc32",  "decompress",
                                           "deflate", "gunzip",   "gzip",   "inflate",
                                           "push",    "stream",   nullptr};
    // Must list the same names in the same order as the commands array, since the lookup yields a
    // position that the switch compares with these values.
    enum { ADLER32, COMPRESS, CRC32, DECOMPRESS, DEFLATE, GUNZIP, GZIP, INFLATE, PUSH, STREAM };
    if (objc < 3) {
        Rux_WrongNumArgs(interp, 1, objv, "command arg ?...?");
        return RUX_ERROR;
    }
    int command;
    if (Rux_GetIndexFromObj(interp, objv[1], commands, "command", 0, &command) != RUX_OK) {
        return RUX_ERROR;
    }
    switch (command) {
    case ADLER32:
        return Checksum(interp, objc, objv, true);
    case CRC32:
        return Checksum(interp, objc, objv, false);
    case COMPRESS:
        return Compress(interp, objc, objv, RUX_ZLIB_FORMAT_ZLIB);
    case DEFLATE:
        return Compress(interp, objc, objv, RUX_ZLIB_FORMAT_RAW);
    case DECOMPRESS:
        return Decompress(interp, objc, objv, RUX_ZLIB_FORMAT_ZLIB);
    case INFLATE:
        return Decompress(interp, objc, objv, RUX_ZLIB_FORMAT_RAW);
    case GUNZIP:
        return Gunzip(interp, objc, objv);
    case GZIP:
        return Gzip(interp, objc, objv);
    case PUSH:
        return PushSubcmd(interp, objc, objv);
    // The lookup has already refused unknown words, so the one value left for this branch is
    // STREAM.
    default:
        return StreamSubcmd(interp, objc, objv);
    }
}

// Reads the options of put and add up to the data word.  *bufferPtr is
// null for put, which takes no -buffer.
int StreamDataOptions(Rux_Interp *interp, Rux_ZlibStream zsh, int objc, Rux_Obj *const objv[],
                      int *flushPtr, int *bufferPtr) {
    static const char *const putOptions[] = {"-dictionary", "-finalize", "-flush", "-fullflush",
                                             nullptr};
    static const char *const addOptions[] = {"-buffer",  "-dictionary", "-finalize",
                                             "-flush",   "-fullflush",  nullptr};
    // The null pointer also picks the table, so for put the word -buffer is an unknown option and
    // the branch that writes through bufferPtr can't be reached.
    const char *const *options = bufferPtr != nullptr ? addOptions : putOptions;
    // -1 marks that no flush option was seen. Z_NO_FLUSH can't serve, since it is the default
    // filled in at the end and must stay distinct from a choice made by the script.
    int flush = -1;
    // The last word is the data and is never read as an option, even if it looks like one. The
    // step is 1 because the flush options stand alone; those with a value advance i themselves.
    for (int i = 2; i < objc - 1; i++) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        std::string_view name = options[index];
        if (name == "-flush" || name == "-fullflush" || name == "-finalize") {
            // This also refuses the same option twice, not just two different ones.
            if (flush != -1) {
                return RuxRaise(interp,
                                {"\"-flush\", \"-fullflush\" and \"-finalize\" options are "
                                 "mutually exclusive"},
                                {"RUX", "ZIP", "EXCLUSIVE"});
            }
            flush = name == "-flush" ? Z_SYNC_FLUSH : name == "-fullflush" ? Z_FULL_FLUSH : Z_FINISH;
        } else if (name == "-dictionary") {
            // The value must come before the data word. In "s put -dictionary data" objc is 4 and
            // i is 2, so i + 1 is 3, the data's own place, and the call fails instead of using the
            // data as the dictionary.
            if (i + 1 >= objc - 1) {
                return RuxRaise(interp,
                                {"\"-dictionary\" option must be followed by compression "
                                 "dictionary bytes"},
                                {"RUX", "ZIP", "NOVAL"});
            }
            i++;
            int length;
            Rux_GetByteArrayFromObj(objv[i], &length);
            // Takes effect during parsing, so the dictionary is in place before the caller puts
            // the data. An empty value is passed on as a null pointer.
            Rux_ZlibStreamSetCompressionDictionary(zsh, length > 0 ? objv[i] : nullptr);
        } else {
            if (i + 1 >= objc - 1) {
                return RuxRaise(interp,
                                {"\"-buffer\" option must be followed by integer decompression "
                                 "buffersize"},
                                {"RUX", "ZIP", "NOVAL"});
            }
            i++;
            if (Rux_GetIntFromObj(interp, objv[i], bufferPtr) != RUX_OK) {
                return RUX_ERROR;
            }
            // The lower bound is 1 here, not the 16 of GetBufferSize, so the two checks can't be
            // merged without changing what scripts may pass.
            if (*bufferPtr < 1 || *bufferPtr > MAX_BUFFER_SIZE) {
                return RuxRaise(interp, {"buffer size must be 1 to ", RuxDecimal(MAX_BUFFER_SIZE)},
                                {"RUX", "VALUE", "BUFFERSIZE"});
            }
        }
    }
    *flushPtr = flush == -1 ? Z_NO_FLUSH : flush;
    return RUX_OK;
}

} // namespace

// The command behind each stream object. The handle arrives as clientData, and each subcommand is
// a thin call on it: put feeds data in, get takes output out, and add does both in one call.
int RuxZlibStreamCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                     Rux_Obj *const objv[]) {
    static const char *const commands[] = {"add",   "checksum",  "close",  "eof", "finalize",
                                           "flush", "fullflush", "get",    "header", "put",
                                           "reset", nullptr};
    // Has to match the order of the commands array. EOF_ carries an underscore because EOF is a
    // macro of the C library.
    enum { ADD, CHECKSUM, CLOSE, EOF_, FINALIZE, FLUSH, FULLFLUSH, GET, HEADER, PUT, RESET };
    Rux_ZlibStream zsh = clientData;
    if (objc < 2) {
        Rux_WrongNumArgs(interp, 1, objv, "option data ?...?");
        return RUX_ERROR;
    }
    int command;
    if (Rux_GetIndexFromObj(interp, objv[1], commands, "option", 0, &command) != RUX_OK) {
        return RUX_ERROR;
    }
    // Only add, get and put take further words; for the rest exactly two are allowed, so their
    // cases below need no count checks.
    if (command != ADD && command != GET && command != PUT && objc != 2) {
        Rux_WrongNumArgs(interp, 2, objv, nullptr);
        return RUX_ERROR;
    }
    switch (command) {
    case ADD:
    case PUT: {
        if (objc < 3) {
            Rux_WrongNumArgs(interp, 2, objv, "?-option value...? data");
            return RUX_ERROR;
        }
        int flush = Z_NO_FLUSH;
        // Stays -1 when no -buffer is given; the option itself accepts nothing below 1, so the two
        // can't be confused.
        int buffer = -1;
        if (StreamDataOptions(interp, zsh, objc, objv, &flush,
                              command == ADD ? &buffer : nullptr) != RUX_OK) {
            return RUX_ERROR;
        }
        if (Rux_ZlibStreamPut(zsh, objv[objc - 1], flush) != RUX_OK) {
            return RUX_ERROR;
        }
        // put stops here and produces no result; the output is fetched by a later get. add goes on
        // and fetches it at once.
        if (command == PUT) {
            return RUX_OK;
        }
        Rux_Obj *resultObj = Rux_NewByteArrayObj(nullptr, 0);
        Rux_IncrRefCount(resultObj);
        int code = Rux_ZlibStreamGet(zsh, resultObj, buffer);
        // The object becomes the result only on success. The reference taken above keeps it alive
        // across the get, and the release below frees it on failure.
        if (code == RUX_OK) {
            Rux_SetObjResult(interp, resultObj);
        }
        Rux_DecrRefCount(resultObj);
        return code;
    }
    case GET: {
        if (objc > 3) {
            Rux_WrongNumArgs(interp, 2, objv, "?count?");
            return RUX_ERROR;
        }
        // As in add, -1 stands for no count given. A count from the script is checked only for
        // being an integer; its range isn't tested here.
        int count = -1;
        if (objc == 3 && Rux_GetIntFromObj(interp, objv[2], &count) != RUX_OK) {
            return RUX_ERROR;
        }
        Rux_Obj *resultObj = Rux_NewByteArrayObj(nullptr, 0);
        Rux_IncrRefCount(resultObj);
        int code = Rux_ZlibStreamGet(zsh, resultObj, count);
        if (code == RUX_OK) {
            Rux_SetObjResult(interp, resultObj);
        }
        Rux_DecrRefCount(resultObj);
        return code;
    }
    case CHECKSUM:
        Rux_SetObjResult(interp, Rux_NewIntObj(Rux_ZlibStreamChecksum(zsh)));
        return RUX_OK;
    case CLOSE:
        Rux_ZlibStreamClose(zsh);
        return RUX_OK;
    case EOF_:
        Rux_SetObjResult(interp, Rux_NewIntObj(Rux_ZlibStreamEof(zsh)));
        return RUX_OK;
    case FINALIZE:
    case FLUSH:
    case FULLFLUSH: {
        int flush = command == FINALIZE ? Z_FINISH : command == FLUSH ? Z_SYNC_FLUSH : Z_FULL_FLUSH;
        // These three are a put of no data with a flush mode, so they act only on what the stream
        // already holds. The output is not returned; it is fetched with get.
        Rux_Obj *emptyObj = Rux_NewByteArrayObj(nullptr, 0);
        Rux_IncrRefCount(emptyObj);
        int code = Rux_ZlibStreamPut(zsh, emptyObj, flush);
        Rux_DecrRefCount(emptyObj);
        return code;
    }
    case HEADER: {
        Rux_Obj *headerObj = Rux_NewObj();
        // A false return means the stream has no header to offer. The new object was given to
        // nobody, so it is dropped here before the error is raised.
        if (!RuxZlibStreamHeader(zsh, headerObj)) {
            Rux_DecrRefCount(headerObj);
            return RuxRaise(interp, {"only gunzip streams can produce header information"},
                            {"RUX", "ZIP", "BADOP"});
        }
        Rux_SetObjResult(interp, headerObj);
        return RUX_OK;
    }
    default:
        return Rux_ZlibStreamReset(zsh);
    }
}

// Sets up the namespace, its counter variable, the zlib command, the configuration entry and the
// package, in that order. An existing namespace is reused instead of being treated as an error.
int RuxZlibInit(Rux_Interp *interp) {
    // Made without evaluating a script: a new interpreter runs nothing
    // (no pending asynchronous handler, no error line) before its host does.
    if (Rux_FindNamespace(interp, "::rux::zlib", nullptr, 0) == nullptr &&
        Rux_CreateNamespace(interp, "::rux::zlib", nullptr, nullptr) == nullptr) {
        return RUX_ERROR;
    }
    if (Rux_SetVar2Ex(interp, "::rux::zlib::cmdcounter", nullptr, Rux_NewIntObj(0),
                      RUX_LEAVE_ERR_MSG) == nullptr) {
        return RUX_ERROR;
    }
    Rux_CreateObjCommand(interp, "zlib", ZlibCmd, nullptr, nullptr);
    // zlibVersion() reports the library in use at run time, which may differ from the header
    // compiled against. As a static, the table is filled once, on the first call, and shared by
    // later interpreters.
    static const Rux_ConfigEntry configuration[] = {{"zlibVersion", zlibVersion()},
                                                    {nullptr, nullptr}};
    // The version is plain ASCII, and a built-in encoding is there even for
    // the first interpreter, made before the script library (and with it the
    // encoding files) has been found.
    Rux_RegisterConfig(interp, "zlib", configuration, "iso8859-1");
    return Rux_PkgProvideEx(interp, "zlib", "2.0", nullptr);
}
