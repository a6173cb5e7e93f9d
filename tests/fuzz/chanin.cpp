// chanin.cpp - bytes read through a channel of ours, with the input
// translation, encoding and end-of-file character chosen by the input, by
// gets, by reads of given counts or by one read of everything.
//
// The first five bytes choose: translation (and, above it, the buffer size),
// encoding, end-of-file character, reading method, and the seed of the piece
// sizes; the rest is the data.  Small buffers put the ends of full buffers
// inside characters and lines, which the default size rarely does.  The
// same data is read twice, once handed over by the device in one piece and
// once in pieces of varying size: what the reader sees must not depend on
// where the device's reads happened to end.
#include "fuzz.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Device {
    std::string data;
    size_t position = 0;
    uint32_t seed = 0; // 0: everything at once
    int NextPiece(int room) {
        if (seed == 0) {
            return room;
        }
        seed = seed * 1103515245u + 12345u;
        return 1 + static_cast<int>((seed >> 16) % 7);
    }
};

int DevClose(Rux_ClientData, Rux_Interp *) {
    return 0;
}

int DevInput(Rux_ClientData cd, char *buf, int toRead, int *) {
    auto *d = static_cast<Device *>(cd);
    int n = d->NextPiece(toRead);
    if (n > toRead) {
        n = toRead;
    }
    const size_t left = d->data.size() - d->position;
    if (static_cast<size_t>(n) > left) {
        n = static_cast<int>(left);
    }
    std::memcpy(buf, d->data.data() + d->position, static_cast<size_t>(n));
    d->position += static_cast<size_t>(n);
    return n;
}

void DevWatch(Rux_ClientData, int) {}

const Rux_ChannelType kType = {
    "fuzzin", RUX_CHANNEL_VERSION_5, DevClose, DevInput, nullptr, nullptr, nullptr, nullptr,
    DevWatch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const char *const kTranslations[] = {"auto", "lf", "cr", "crlf", "binary"};
// 0 keeps the channel's own size.
const int kBufferSizes[] = {0, 0, 0, 0, 1, 2, 3, 4, 7, 16, 17, 64};
const char *const kEncodings[] = {"utf-8",  "iso8859-1", "utf-16",   "ucs-2",   "cp1252",
                                  "ascii",  "shiftjis",  "euc-jp",   "gb2312",  "iso2022-jp",
                                  "koi8-r", "big5",      "unicode",  "cp437",   "euc-kr"};

// Reads everything the chosen way; the pieces are kept apart by markers.
std::string ReadAll(Rux_Interp *interp, const std::string &data, uint8_t translation,
                    uint8_t encoding, uint8_t eofChar, uint8_t method, uint32_t seed) {
    Device dev{data, 0, seed};
    Rux_Channel chan = Rux_CreateChannel(&kType, "fuzzin0", &dev, RUX_READABLE);
    Rux_RegisterChannel(interp, chan);
    const int bufSize =
        kBufferSizes[translation / 5 % (sizeof kBufferSizes / sizeof *kBufferSizes)];
    if (bufSize != 0) {
        Rux_SetChannelBufferSize(chan, bufSize);
    }
    Rux_SetChannelOption(interp, chan, "-translation",
                         kTranslations[translation % (sizeof kTranslations / sizeof *kTranslations)]);
    if (translation % 5 != 4) {
        Rux_SetChannelOption(interp, chan, "-encoding",
                             kEncodings[encoding % (sizeof kEncodings / sizeof *kEncodings)]);
    }
    if (eofChar & 0x80) {
        const std::string eof(1, static_cast<char>(eofChar & 0x7F));
        Rux_SetChannelOption(interp, chan, "-eofchar", eof.c_str());
    }
    std::string seen;
    Rux_Obj *objPtr = Rux_NewObj();
    Rux_IncrRefCount(objPtr);
    switch (method % 3) {
    case 0:
        for (int i = 0; i < 10000; i++) {
            Rux_SetObjLength(objPtr, 0);
            const int n = Rux_GetsObj(chan, objPtr);
            seen += "<" + std::to_string(n) + ":" + fuzz::Text(objPtr) + ">";
            if (n < 0) {
                break;
            }
        }
        break;
    case 1: {
        int count = 1 + method / 3;
        for (int i = 0; i < 10000; i++) {
            const int n = Rux_ReadChars(chan, objPtr, count, 0);
            seen += "<" + std::to_string(n) + ":" + fuzz::Text(objPtr) + ">";
            if (n <= 0) {
                break;
            }
        }
        break;
    }
    default:
        seen += "<" + std::to_string(Rux_ReadChars(chan, objPtr, -1, 0)) + ":" +
                fuzz::Text(objPtr) + ">";
        break;
    }
    seen += Rux_Eof(chan) ? "eof" : "more";
    Rux_DecrRefCount(objPtr);
    Rux_UnregisterChannel(interp, chan);
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput || size < 5) {
        return -1;
    }
    Rux_Interp *interp = fuzz::SharedInterp();
    const std::string bytes(reinterpret_cast<const char *>(data) + 5, size - 5);
    const uint32_t seed = data[4] | 0x100u;
    const std::string whole = ReadAll(interp, bytes, data[0], data[1], data[2], data[3], 0);
    const std::string pieces = ReadAll(interp, bytes, data[0], data[1], data[2], data[3], seed);
    if (whole != pieces) {
        fuzz::Fail("the text depends on where the device's reads end",
                   std::string(reinterpret_cast<const char *>(data), size), pieces, whole);
    }
    return 0;
}
