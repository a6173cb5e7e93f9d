// chan_lines.cpp - reads a large text line by line through a channel and
// writes every line back through another, and tells how many times the
// bytes went through an encoding converter on the way.
//
// Built on request only:  cmake --build build --target bench_chan_lines
// Run:                    build/bench/bench_chan_lines [megabytes]
//
// The first run counts: the channels use an "ascii" encoding of its own that copies
// and counts what it converts, so "passes" is the bytes converted in both
// directions over the bytes of the text (one read and one write: 2).  The
// second run times the same work with the utf-8 encoding.
#include "rux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long converted;

int CountingProc(Rux_ClientData, const char *src, int srcLen, int, Rux_EncodingState *, char *dst,
                 int dstLen, int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr) {
    int room = dstLen - 1 > 0 ? dstLen - 1 : 0;
    int n = srcLen < room ? srcLen : room;
    memcpy(dst, src, static_cast<size_t>(n));
    converted += n;
    *srcReadPtr = *dstWrotePtr = *dstCharsPtr = n;
    return n < srcLen ? RUX_CONVERT_FULL : 0;
}

struct Source {
    std::string text;
    size_t pos = 0;
};

int SourceInput(Rux_ClientData cd, char *buf, int toRead, int *) {
    auto *s = static_cast<Source *>(cd);
    size_t n = std::min(static_cast<size_t>(toRead), s->text.size() - s->pos);
    memcpy(buf, s->text.data() + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

int SinkOutput(Rux_ClientData cd, const char *, int toWrite, int *) {
    *static_cast<long long *>(cd) += toWrite;
    return toWrite;
}

int Close(Rux_ClientData, Rux_Interp *) { return 0; }

const Rux_ChannelType kSourceType = {"source", RUX_CHANNEL_VERSION_5, Close, SourceInput,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr};
const Rux_ChannelType kSinkType = {"sink", RUX_CHANNEL_VERSION_5, Close, nullptr, SinkOutput,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Lines of 1 to 120 characters, in a repeatable order.
std::string MakeText(size_t bytes) {
    std::string text;
    text.reserve(bytes + 128);
    unsigned seed = 12345;
    while (text.size() < bytes) {
        seed = seed * 1103515245 + 12345;
        size_t length = 1 + (seed >> 16) % 120;
        for (size_t i = 0; i < length; i++) {
            text += static_cast<char>('a' + (i + seed) % 26);
        }
        text += '\n';
    }
    return text;
}

void Run(const char *encoding, const std::string &text) {
    Rux_SetSystemEncoding(nullptr, encoding);
    Source source{text};
    long long sunk = 0;
    Rux_Channel in = Rux_CreateChannel(&kSourceType, "in", &source, RUX_READABLE);
    Rux_Channel out = Rux_CreateChannel(&kSinkType, "out", &sunk, RUX_WRITABLE);
    converted = 0;
    long lines = 0;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        Rux_Obj *line = Rux_NewObj();
        Rux_IncrRefCount(line);
        int n = Rux_GetsObj(in, line);
        if (n >= 0) {
            Rux_WriteObj(out, line);
            Rux_WriteChars(out, "\n", 1);
            lines++;
        }
        Rux_DecrRefCount(line);
        if (n < 0) {
            break;
        }
    }
    Rux_Flush(out);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    Rux_Close(nullptr, in);
    Rux_Close(nullptr, out);
    double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("%-14s %ld lines, %.0f MB in %.2f s (%.0f MB/s)", encoding, lines, mb,
                elapsed.count(), mb / elapsed.count());
    if (converted > 0) {
        std::printf(", %.3f passes in conversion",
                    static_cast<double>(converted) / static_cast<double>(text.size()));
    }
    std::printf("%s\n", sunk == static_cast<long long>(text.size()) ? "" : "  OUTPUT DIFFERS");
}

} // namespace

int main(int argc, char **argv) {
    Rux_FindExecutable(argv[0]);
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const Rux_EncodingType counting = {"ascii", CountingProc, CountingProc, nullptr,
                                       nullptr, 1};
    Rux_CreateEncoding(&counting);
    std::string text = MakeText(megabytes * 1000000);
    Run("ascii", text);
    Run("utf-8", text);
    return 0;
}
