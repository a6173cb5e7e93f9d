// encfile.cpp - encodings defined by encoding files: table encodings, whose
// pages of 256 codes map one- and two-byte codes to characters, and escape
// encodings, which switch between table encodings with escape sequences.
//
// A file is read whole, by the reader start-up hands in, and its text parsed
// on its own, so that any buffer can define an encoding.  Every page array
// is one block: 256 pointers and then exactly the pages in use, the absent
// ones pointing at the shared page of zeros, which nothing ever writes.
#include "base/baseInt.h"

#include <string.h>

#include <array>
#include <string_view>

namespace {

// Value initialisation leaves the other entries 0, so HexDigit gives 0 for a newline or a space as
// well; ReadPage relies on this when it passes line ends through the same lookup. One loop fills
// both letter cases: for 'f' it stores 15 at 'f' and at 'F'.
constexpr std::array<unsigned char, 256> MakeHexTable() {
    std::array<unsigned char, 256> table{};
    for (int c = '0'; c <= '9'; c++) {
        table[c] = static_cast<unsigned char>(c - '0');
    }
    for (int c = 'a'; c <= 'f'; c++) {
        table[c] = static_cast<unsigned char>(c - 'a' + 10);
        table[c - 'a' + 'A'] = static_cast<unsigned char>(c - 'a' + 10);
    }
    return table;
}
constexpr std::array<unsigned char, 256> kHexDigit = MakeHexTable();

// Any other character reads as the digit 0.
inline int HexDigit(int ch) { return ch < 256 ? kHexDigit[ch] : 0; }

// The characters of a text in internal UTF-8; a character cut short by the
// end is its first byte alone.
struct Cursor {
    // Both pointers borrow the text: the cursor and the views that Line hands out are valid only
    // as long as that buffer is.
    const char *p;
    const char *end;

    bool AtEnd() const { return p >= end; }
    // The caller must check AtEnd first, since the byte at p is read at once. A byte below 0xC0,
    // stray continuation bytes included, counts as one character, so each call moves at least one
    // byte on.
    int Next() {
        auto b = static_cast<unsigned char>(*p);
        if (b < 0xC0 || !Rux_UtfCharComplete(p, static_cast<int>(end - p))) {
            p++;
            return b;
        }
        Rux_UniChar ch;
        p += Rux_UtfToUniChar(p, &ch);
        return ch;
    }
    // The next line without its newline; false at the end of the text.
    bool Line(std::string_view *linePtr) {
        if (AtEnd()) {
            return false;
        }
        const void *nl = memchr(p, '\n', static_cast<size_t>(end - p));
        const char *stop = nl != nullptr ? static_cast<const char *>(nl) : end;
        *linePtr = std::string_view(p, static_cast<size_t>(stop - p));
        // Stepping over the newline means a text that ends in one yields no extra empty line after
        // it, while a last line without a newline is still returned.
        p = nl != nullptr ? stop + 1 : end;
        return true;
    }
};

// A number as far as its digits go, after white space and a sign; none
// reads as 0.
long ReadNumber(std::string_view *textPtr, int base) {
    std::string_view &text = *textPtr;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' ||
                               text[i] == '\f' || text[i] == '\r')) {
        i++;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    long value = 0;
    for (; i < text.size(); i++) {
        auto c = static_cast<unsigned char>(text[i]);
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
            digit = (c | 0x20) - 'a' + 10;
        } else {
            break;
        }
        // Once the value has reached 0x10000000, further digits are still consumed but no longer
        // added, so a long run of digits stops growing the number and the next field still starts
        // in the right place.
        if (value < 0x10000000) {
            value = value * base + digit;
        }
    }
    text.remove_prefix(i);
    return negative ? -value : value;
}

inline int WriteUtf(int ch, char *dst) {
    // Plain ASCII is stored directly as a short cut. The character 0 is deliberately left out of
    // it and goes through Rux_UniCharToUtf, which decides how a zero is written in internal text.
    if (ch > 0 && ch < 0x80) {
        *dst = static_cast<char>(ch);
        return 1;
    }
    return Rux_UniCharToUtf(ch, dst);
}

// Whether the character at p, starting within the last 3 bytes of the
// source, is cut short; only asked without RUX_ENCODING_LAST.
inline bool Incomplete(const char *p, const char *end, int flags) {
    // With RUX_ENCODING_LAST nothing more can arrive, so a cut character is not waited for;
    // ReadUtf then takes its first byte alone and the conversion can reach the end.
    return !(flags & RUX_ENCODING_LAST) && end - p <= 3 &&
           !Rux_UtfCharComplete(p, static_cast<int>(end - p));
}

inline int ReadUtf(const char *p, const char *end, Rux_UniChar *chPtr) {
    auto b = static_cast<unsigned char>(*p);
    // The byte value itself becomes the character when no whole sequence starts here: a final lone
    // 0xE2 reads as character 0xE2 with length 1. The result is never a length of 0 on this path,
    // which NextUtf keeps for "wait for more".
    if (b < 0xC0 || !Rux_UtfCharComplete(p, static_cast<int>(end - p))) {
        *chPtr = b;
        return 1;
    }
    return Rux_UtfToUniChar(p, chPtr);
}

// The length of the next character of internal text, or 0 when it is cut
// short and more text may follow.
inline int NextUtf(const char *src, const char *end, int flags, Rux_UniChar *chPtr) {
    return Incomplete(src, end, flags) ? 0 : ReadUtf(src, end, chPtr);
}

// Common exit of the converters. It sets all three counts whatever the result, so after a stop the
// caller knows how much source was consumed and can continue from there.
inline int Finish(const char *src, const char *srcStart, int written, int chars, int result,
                  int *srcReadPtr, int *dstWrotePtr, int *dstCharsPtr) {
    *srcReadPtr = static_cast<int>(src - srcStart);
    *dstWrotePtr = written;
    *dstCharsPtr = chars;
    return result;
}

// An external code as one byte, or two when its high byte is a lead byte;
// false when it does not fit.
inline bool WriteCode(const TableEncodingRecord *table, int code, char *dst, int dstLen,
                      int *writtenPtr) {
    int written = *writtenPtr;
    if (table->leadBytes[(code >> 8) & 0xFF]) {
        if (written + 2 > dstLen) {
            return false;
        }
        dst[written++] = static_cast<char>(code >> 8);
    } else if (written + 1 > dstLen) {
        return false;
    }
    dst[written++] = static_cast<char>(code);
    *writtenPtr = written;
    return true;
}

// ----------------------------------------------------------- page arrays

constexpr size_t kPageBytes = 256 * sizeof(Rux_UniChar);

// 256 page pointers, all at the page of zeros, followed by count pages.
Rux_UniChar **NewPageArray(int count) {
    size_t pointers = 256 * sizeof(Rux_UniChar *);
    size_t size = pointers + static_cast<size_t>(count) * kPageBytes;
    char *block = Rux_Alloc(static_cast<unsigned>(size));
    // A zero entry means "no mapping" to the converters, so pages have to start out cleared: the
    // from-UTF pages are filled only where a character is known.
    memset(block + pointers, 0, size - pointers);
    auto **pages = reinterpret_cast<Rux_UniChar **>(block);
    for (int i = 0; i < 256; i++) {
        pages[i] = ruxEmptyEncodingPage;
    }
    return pages;
}

// Hands out the pages of a block in turn.
struct PageSupply {
    Rux_UniChar **pages;
    int next = 0;
    int count;
    // The first request for an absent page claims the next free one, and later requests return the
    // same page. When the supply is used up the shared page comes back, and that one must not be
    // written, so the count given at construction has to include each page that is going to be
    // filled.
    Rux_UniChar *Take(int index) {
        if (pages[index] == ruxEmptyEncodingPage && next < count) {
            pages[index] = reinterpret_cast<Rux_UniChar *>(reinterpret_cast<char *>(pages) +
                                                           256 * sizeof(Rux_UniChar *) +
                                                           static_cast<size_t>(next++) * kPageBytes);
        }
        return pages[index];
    }
};

// Three blocks make up a table encoding: the record and one block for each direction. The pages
// lie inside those blocks and are not freed one by one.
void TableFreeProc(Rux_ClientData clientData) {
    auto *record = static_cast<TableEncodingRecord *>(clientData);
    Rux_Free(reinterpret_cast<char *>(record->toCharPages));
    Rux_Free(reinterpret_cast<char *>(record->fromCharPages));
    Rux_Free(reinterpret_cast<char *>(record));
}

// A null interp means the caller wants no message; the failure then shows only in the null
// encoding that the loaders return.
void SetInvalidFile(Rux_Interp *interp, const char *name) {
    if (interp != nullptr) {
        RuxSetResultPieces(interp, {"invalid encoding file \"", name, "\""});
        Rux_SetErrorCode(interp, "RUX", "LOOKUP", "ENCODING", name, nullptr);
    }
}

// ------------------------------------------------------ table encodings

// Reads one page: the page number, then 16 lines of 64 digits.  False when
// the text ends first, having read no further than it goes.
bool ReadPage(Cursor *cursor, int *pageNumberPtr, Rux_UniChar codes[256]) {
    // The size is 3 characters for the page number line (two digits and a newline) plus 16 lines
    // of 65 (64 digits and a newline): 3 + 16 * 65 = 1043. The last newline is counted, so a page
    // whose final line lacks it is refused.
    constexpr int kPageChars = 1043;
    int digits[kPageChars];
    for (int i = 0; i < kPageChars; i++) {
        if (cursor->AtEnd()) {
            return false;
        }
        digits[i] = HexDigit(cursor->Next());
    }
    *pageNumberPtr = (digits[0] << 4) | digits[1];
    const int *d = digits + 3;
    for (int line = 0; line < 16; line++, d += 65) {
        for (int group = 0; group < 16; group++) {
            const int *g = d + 4 * group;
            codes[line * 16 + group] =
                static_cast<Rux_UniChar>((g[0] << 12) | (g[1] << 8) | (g[2] << 4) | g[3]);
        }
    }
    return true;
}

// Pairs are collected as raw bytes in a dynamic string, since how many there are is not known
// until the text ends.
struct ReverseEntry {
    Rux_UniChar code;
    Rux_UniChar ch;
};

// The reverse lines: an external code, then from the sixth character on
// groups of four digits 5 characters apart, each a character that is to
// convert to that code.  A group cut short by the end of its line is not
// read.
void ReadReverse(Cursor *cursor, Rux_DString *entries) {
    std::string_view line;
    while (cursor->Line(&line)) {
        int chars[5 + 4];
        Cursor lineCursor{line.data(), line.data() + line.size()};
        int count = 0;
        while (count < 5 && !lineCursor.AtEnd()) {
            chars[count++] = lineCursor.Next();
        }
        if (count < 5) {
            continue;
        }
        int code = (HexDigit(chars[0]) << 12) | (HexDigit(chars[1]) << 8) |
                   (HexDigit(chars[2]) << 4) | HexDigit(chars[3]);
        // Code 0 cannot be stored as a target, because a zero in a from-UTF page reads as "no
        // mapping". Lines shorter than five characters are passed over in the same way.
        if (code == 0) {
            continue;
        }
        while (!lineCursor.AtEnd()) {
            int group = 0, n = 0;
            while (n < 4 && !lineCursor.AtEnd()) {
                group = (group << 4) | HexDigit(lineCursor.Next());
                n++;
            }
            if (n < 4) {
                break;
            }
            if (group != 0) {
                ReverseEntry entry{static_cast<Rux_UniChar>(code), static_cast<Rux_UniChar>(group)};
                Rux_DStringAppend(entries, reinterpret_cast<const char *>(&entry), sizeof entry);
            }
            if (!lineCursor.AtEnd()) {
                lineCursor.Next();
            }
        }
    }
}

// Builds both directions of a table encoding. The to-UTF pages come straight from the text, and
// the from-UTF pages are derived by inverting them, with special cases laid on top. The cursor
// must stand at the header line, just after the line that gave the kind.
Rux_Encoding LoadTableEncoding(Rux_Interp *interp, const char *name, int kind, Cursor *cursor) {
    // A file that ends inside its header line has been cut short: it is not
    // an empty table.
    std::string_view header;
    if (cursor->AtEnd() ||
        memchr(cursor->p, '\n', static_cast<size_t>(cursor->end - cursor->p)) == nullptr) {
        SetInvalidFile(interp, name);
        return nullptr;
    }
    cursor->Line(&header);
    long fallback = ReadNumber(&header, 16);
    long symbol = ReadNumber(&header, 10);
    long numPages = ReadNumber(&header, 10);
    // The pointer array has 256 slots, one for each possible high byte, so the claimed page count
    // is held to the range 0 to 256 before it sizes the allocation.
    numPages = numPages < 0 ? 0 : numPages > 256 ? 256 : numPages;

    auto *record = reinterpret_cast<TableEncodingRecord *>(Rux_Alloc(sizeof(TableEncodingRecord)));
    // Clearing the record leaves every lead byte flag at 0, so for kinds other than D the flags
    // not set below mean a one-byte code.
    memset(record, 0, sizeof *record);
    record->fallbackCode = static_cast<int>(fallback);
    record->toCharPages = NewPageArray(static_cast<int>(numPages));
    Rux_UniChar **toPages = record->toCharPages;
    char *toBlock = reinterpret_cast<char *>(toPages) + 256 * sizeof(Rux_UniChar *);
    for (long i = 0; i < numPages; i++) {
        auto *page = reinterpret_cast<Rux_UniChar *>(toBlock + static_cast<size_t>(i) * kPageBytes);
        int number;
        if (!ReadPage(cursor, &number, page)) {
            // The from-UTF block has not been allocated at this point, so these two blocks are all
            // there is to give back. No encoding has been created yet either.
            Rux_Free(reinterpret_cast<char *>(toPages));
            Rux_Free(reinterpret_cast<char *>(record));
            SetInvalidFile(interp, name);
            return nullptr;
        }
        // Two digits give a number from 0 to 255, so the index fits. If a number occurs twice, the
        // later page replaces the earlier one, whose memory stays part of the block.
        toPages[number] = page;
    }

    // In kind D each code is two bytes, so even byte 0 is a lead byte. In the other kinds a byte
    // is a lead byte if a page exists for it. Page 0 is left out there because it holds the
    // one-byte codes: with pages 00 and 81 present, 0x41 stands alone and 0x81 takes a second
    // byte.
    if (kind == 'D') {
        memset(record->leadBytes, 1, sizeof record->leadBytes);
    } else {
        for (int b = 1; b < 256; b++) {
            record->leadBytes[b] = toPages[b] != ruxEmptyEncodingPage;
        }
    }

    // The reverse section is read before the from-UTF pages are counted, so
    // that a character it names on a page the table lacks gets a page of
    // its own instead of a write into the shared page of zeros.
    Rux_DString reverse;
    Rux_DStringInit(&reverse);
    std::string_view line;
    bool more;
    // Blank lines between the last page and the reverse section are skipped. If the text ends
    // first, more is false, and the test below then does not look at line[0], which may not exist.
    while ((more = cursor->Line(&line)) && line.empty()) {
    }
    if (more && line[0] == 'R') {
        ReadReverse(cursor, &reverse);
    }
    const char *entries = Rux_DStringValue(&reverse);
    size_t numEntries = static_cast<size_t>(Rux_DStringLength(&reverse)) / sizeof(ReverseEntry);
    // Entries are copied out with memcpy because the dynamic string is a plain byte buffer that
    // promises no alignment for ReverseEntry. The pointer it captures holds only while nothing is
    // appended to the string and it has not been freed.
    auto entry = [entries](size_t i) {
        ReverseEntry e;
        memcpy(&e, entries + i * sizeof e, sizeof e);
        return e;
    };

    // This pass counts before anything is filled: a from-UTF page is needed for each high byte
    // among the mapped characters. A table with 0x0041 and 0x3042 needs pages 00 and 30, so two.
    bool needed[256] = {};
    for (int h = 0; h < 256; h++) {
        if (toPages[h] != ruxEmptyEncodingPage) {
            for (int l = 0; l < 256; l++) {
                needed[toPages[h][l] >> 8] |= toPages[h][l] != 0;
            }
        }
    }
    // The symbol step below writes to page 0 even if no mapped character lies there, so that page
    // has to be in the count.
    if (symbol != 0) {
        needed[0] = true;
    }
    bool neededByReverse[256] = {};
    // Only pages the table itself does not need are marked, and several entries for one page set
    // the same flag, so no page is counted twice.
    for (size_t i = 0; i < numEntries; i++) {
        int page = entry(i).ch >> 8;
        neededByReverse[page] = !needed[page];
    }
    int numFromPages = 0;
    for (int i = 0; i < 256; i++) {
        numFromPages += needed[i] || neededByReverse[i];
    }
    record->fromCharPages = NewPageArray(numFromPages);
    PageSupply from{record->fromCharPages, 0, numFromPages};
    Rux_UniChar **fromPages = record->fromCharPages;

    for (int h = 0; h < 256; h++) {
        if (toPages[h] == ruxEmptyEncodingPage) {
            continue;
        }
        for (int l = 0; l < 256; l++) {
            Rux_UniChar ch = toPages[h][l];
            if (ch != 0) {
                // Codes are visited in rising order, so when two codes map to one character the
                // higher one is kept: if 0x41 and 0x8141 both mean the same character, it converts
                // back to 0x8141. Reverse entries, applied last, can override that choice.
                from.Take(ch >> 8)[ch & 0xFF] = static_cast<Rux_UniChar>((h << 8) + l);
            }
        }
    }
    constexpr unsigned char backslash = '\\';
    // A backslash that the table leaves unmapped converts to itself in kind M. The page test
    // matters: without a page 0 of its own, this write would land in the shared page of zeros.
    if (kind == 'M' && fromPages[0] != ruxEmptyEncodingPage && fromPages[0][backslash] == 0) {
        fromPages[0][backslash] = backslash;
    }
    // Each one-byte code the table defines also becomes reachable from the character with the same
    // number. If code 0x61 maps to U+03B1, then both U+03B1 and U+0061 convert to 0x61.
    if (symbol != 0) {
        Rux_UniChar *page0 = from.Take(0);
        for (int l = 0; l < 256; l++) {
            if (toPages[0][l] != 0) {
                page0[l] = static_cast<Rux_UniChar>(l);
            }
        }
    }
    // This has to come after the inversion, the backslash and the symbol step, since an explicit
    // entry is meant to replace whatever they stored.
    for (size_t i = 0; i < numEntries; i++) {
        ReverseEntry e = entry(i);
        from.Take(e.ch >> 8)[e.ch & 0xFF] = e.code;
    }
    Rux_DStringFree(&reverse);

    const Rux_EncodingType type = {name, TableToUtfProc, TableFromUtfProc, TableFreeProc, record,
                                   kind == 'D' ? 2 : 1};
    return Rux_CreateEncoding(&type);
}

// ----------------------------------------------------- escape encodings

struct EscapeSubTableEntry {
    unsigned seqLen;
    char seq[16];
    char tableName[32];
    Rux_Encoding tableEncoding;
};

// The sub-tables follow the record in the same allocation, and a conversion's state is an index
// into them, 0 being the one in force at the start. leadBytes marks bytes that begin some
// sequence, so that ordinary bytes skip the comparison with all of them.
struct EscapeEncodingRecord {
    unsigned initSeqLen;
    char initSeq[16];
    unsigned finalSeqLen;
    char finalSeq[16];
    char leadBytes[256];
    int subTableCount;
    EscapeSubTableEntry *subTableList;
};

// A sub-table whose table cannot be found converts as a table without a
// single mapping, instead of failing the whole conversion.
const TableEncodingRecord *NoTable() {
    static Rux_UniChar *pages[256];
    // Being a function-local static, the record is set up once even if several threads get here
    // together. All 256 entries share the page of zeros and no lead byte is set, so any character
    // but 0 ends up as the one-byte fallback '?' when writing.
    static const TableEncodingRecord *const record = [] {
        static TableEncodingRecord empty;
        for (auto &page : pages) {
            page = ruxEmptyEncodingPage;
        }
        empty.fallbackCode = '?';
        empty.toCharPages = pages;
        empty.fromCharPages = pages;
        return &empty;
    }();
    return record;
}

// The test is on the conversion function because the escape converters bypass it and read
// clientData as a table record. Another escape encoding carries an EscapeEncodingRecord there,
// which must not be read that way.
bool AcceptableSubTable(Rux_Encoding encoding) {
    return encoding->toUtfProc == TableToUtfProc || encoding->toUtfProc == Iso88591ToUtfProc;
}

const TableEncodingRecord *GetTableEncoding(EscapeEncodingRecord *record, int index) {
    EscapeSubTableEntry *sub = &record->subTableList[index];
    Rux_Encoding encoding = __atomic_load_n(&sub->tableEncoding, __ATOMIC_ACQUIRE);
    if (encoding == nullptr) {
        // Failure is not remembered: the slot stays null, so a table that becomes available later
        // is picked up by a later conversion.
        encoding = Rux_GetEncoding(nullptr, sub->tableName);
        if (encoding == nullptr) {
            return NoTable();
        }
        if (!AcceptableSubTable(encoding)) {
            Rux_FreeEncoding(encoding);
            return NoTable();
        }
        // Two threads may resolve the sub-table at once: one keeps its answer.
        Rux_Encoding expected = nullptr;
        if (!__atomic_compare_exchange_n(&sub->tableEncoding, &expected, encoding, false,
                                         __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            // The losing thread gives back the reference it obtained and uses the stored encoding,
            // so the slot owns exactly one reference.
            Rux_FreeEncoding(encoding);
            encoding = expected;
        }
    }
    return static_cast<const TableEncodingRecord *>(encoding->clientData);
}

void EscapeFreeProc(Rux_ClientData clientData) {
    auto *record = static_cast<EscapeEncodingRecord *>(clientData);
    if (record == nullptr) {
        return;
    }
    // During finalisation the registry releases every encoding itself.
    if (encodingsInitialized) {
        for (int i = 0; i < record->subTableCount; i++) {
            Rux_FreeEncoding(record->subTableList[i].tableEncoding);
        }
    }
    Rux_Free(reinterpret_cast<char *>(record));
}

// These declare the two converters ahead of their definitions, because LoadEscapeEncoding needs
// their addresses.
Rux_EncodingConvertProc EscapeToUtfProc;
Rux_EncodingConvertProc EscapeFromUtfProc;

// Longer text is cut to room - 1 bytes, so a 16-byte field keeps at most 15 bytes of a sequence
// and a terminator. The length returned is the one kept, so it never reaches past the field.
unsigned CopySequence(char *dst, size_t room, const char *src) {
    size_t len = strlen(src);
    len = len < room - 1 ? len : room - 1;
    memcpy(dst, src, len);
    dst[len] = '\0';
    return static_cast<unsigned>(len);
}

// Each line is a list whose first word is a keyword or a table name and whose second is a
// sequence. Order matters: the first table line becomes state 0, where every conversion begins.
// Lines that are not valid lists or have fewer than two words are ignored.
Rux_Encoding LoadEscapeEncoding(const char *name, Cursor *cursor) {
    unsigned initLen = 0, finalLen = 0;
    char initSeq[16] = {}, finalSeq[16] = {};
    Rux_DString subTables;
    Rux_DStringInit(&subTables);
    Rux_DString lineCopy;
    Rux_DStringInit(&lineCopy);
    std::string_view line;
    while (cursor->Line(&line)) {
        Rux_DStringSetLength(&lineCopy, 0);
        // The view into the text has no terminator at the end of its line, while Rux_SplitList
        // takes a terminated string, hence the copy. Its buffer is reused from line to line.
        Rux_DStringAppend(&lineCopy, line.data(), static_cast<int>(line.size()));
        int argc;
        const char **argv;
        if (Rux_SplitList(nullptr, Rux_DStringValue(&lineCopy), &argc, &argv) != RUX_OK) {
            continue;
        }
        if (argc >= 2) {
            if (strcmp(argv[0], "name") == 0) {
            } else if (strcmp(argv[0], "init") == 0) {
                initLen = CopySequence(initSeq, sizeof initSeq, argv[1]);
            } else if (strcmp(argv[0], "final") == 0) {
                finalLen = CopySequence(finalSeq, sizeof finalSeq, argv[1]);
            } else {
                EscapeSubTableEntry sub;
                memset(&sub, 0, sizeof sub);
                sub.seqLen = CopySequence(sub.seq, sizeof sub.seq, argv[1]);
                CopySequence(sub.tableName, sizeof sub.tableName, argv[0]);
                // A table that cannot be loaded now, perhaps because its loading is already under
                // way on this thread, leaves a null here and does not fail the whole file.
                Rux_Encoding encoding = Rux_GetEncoding(nullptr, sub.tableName);
                if (encoding != nullptr && !AcceptableSubTable(encoding)) {
                    Rux_FreeEncoding(encoding);
                    encoding = nullptr;
                }
                sub.tableEncoding = encoding;
                Rux_DStringAppend(&subTables, reinterpret_cast<const char *>(&sub), sizeof sub);
            }
        }
        Rux_Free(reinterpret_cast<char *>(argv));
    }
    Rux_DStringFree(&lineCopy);

    int count = Rux_DStringLength(&subTables) / static_cast<int>(sizeof(EscapeSubTableEntry));
    // One block holds the record and its list, so a single Rux_Free releases both and the list
    // pointer simply points just past the record.
    size_t size = sizeof(EscapeEncodingRecord) + static_cast<size_t>(count) * sizeof(EscapeSubTableEntry);
    auto *record = reinterpret_cast<EscapeEncodingRecord *>(Rux_Alloc(static_cast<unsigned>(size)));
    memset(record, 0, sizeof *record);
    record->initSeqLen = initLen;
    memcpy(record->initSeq, initSeq, sizeof initSeq);
    record->finalSeqLen = finalLen;
    memcpy(record->finalSeq, finalSeq, sizeof finalSeq);
    record->subTableCount = count;
    record->subTableList = reinterpret_cast<EscapeSubTableEntry *>(record + 1);
    if (count > 0) {
        memcpy(record->subTableList, Rux_DStringValue(&subTables),
               static_cast<size_t>(count) * sizeof(EscapeSubTableEntry));
    }
    Rux_DStringFree(&subTables);
    // Only a sequence that has bytes begins with one: an empty one must not
    // make the zero byte an escape.
    if (initLen > 0) {
        record->leadBytes[static_cast<unsigned char>(initSeq[0])] = 1;
    }
    if (finalLen > 0) {
        record->leadBytes[static_cast<unsigned char>(finalSeq[0])] = 1;
    }
    for (int i = 0; i < count; i++) {
        if (record->subTableList[i].seqLen > 0) {
            record->leadBytes[static_cast<unsigned char>(record->subTableList[i].seq[0])] = 1;
        }
    }
    const Rux_EncodingType type = {name, EscapeToUtfProc, EscapeFromUtfProc, EscapeFreeProc,
                                   record, 1};
    return Rux_CreateEncoding(&type);
}

int EscapeToUtfProc(Rux_ClientData clientData, const char *srcStart, int srcLen, int flags,
                    Rux_EncodingState *statePtr, char *dst, int dstLen, int *srcReadPtr,
                    int *dstWrotePtr, int *dstCharsPtr) {
    auto *record = static_cast<EscapeEncodingRecord *>(clientData);
    int state = (flags & RUX_ENCODING_FIRST) ? 0
                                              : static_cast<int>(reinterpret_cast<intptr_t>(*statePtr));
    // The state comes back from the caller's variable between calls, so an index outside the list
    // is replaced by sub-table 0 before it is used.
    if (state < 0 || state >= record->subTableCount) {
        state = 0;
    }
    const char *src = srcStart, *srcEnd = srcStart + srcLen;
    int written = 0, chars = 0, result = 0;
    const TableEncodingRecord *table = nullptr;
    while (src < srcEnd) {
        // Stopping while fewer than three bytes are left means a character is written whole or not
        // at all.
        if (written > dstLen - 3) {
            result = RUX_CONVERT_FULL;
            break;
        }
        auto b = static_cast<unsigned char>(*src);
        if (record->leadBytes[b]) {
            long left = srcEnd - src;
            int checked = 0;
            unsigned longest = 0;
            bool matched = false;
            // Counts the sequences there were enough bytes to compare, and notes the longest. The
            // first match wins, in the order initial, final, then the sub-tables. An index of -1
            // marks a sequence that is swallowed without changing the state. An empty sequence
            // must not match: it would consume nothing and the loop would not move on.
            auto check = [&](unsigned len, const char *seq, int index) {
                longest = len > longest ? len : longest;
                if (matched || len > left) {
                    return;
                }
                checked++;
                if (len > 0 && memcmp(src, seq, len) == 0) {
                    matched = true;
                    src += len;
                    if (index >= 0 && index != state) {
                        state = index;
                        // Dropping the table makes the next ordinary byte look it up again for the
                        // new state.
                        table = nullptr;
                    }
                }
            };
            check(record->initSeqLen, record->initSeq, -1);
            check(record->finalSeqLen, record->finalSeq, -1);
            for (int i = 0; i < record->subTableCount; i++) {
                check(record->subTableList[i].seqLen, record->subTableList[i].seq, i);
            }
            if (matched) {
                continue;
            }
            // Some sequence was longer than the bytes left, so it may still match once more
            // arrives. With ESC $ at the end of a block and a known sequence ESC $ B, two bytes
            // are left, three are needed, and the source is left at ESC for the next call.
            if (checked < record->subTableCount + 2 && !(flags & RUX_ENCODING_LAST)) {
                result = RUX_CONVERT_PARTIAL;
                break;
            }
            if (flags & RUX_ENCODING_STRICT) {
                result = RUX_CONVERT_INVALID;
                break;
            }
            // An unknown sequence is skipped without output. The step is at least one byte, since
            // a byte is marked in leadBytes only by a sequence that is not empty.
            src += longest < left ? longest : left;
            continue;
        }
        // GetTableEncoding indexes the list, so an encoding without sub-tables must not reach it.
        if (record->subTableCount == 0) {
            table = NoTable();
        } else if (table == nullptr) {
            table = GetTableEncoding(record, state);
        }
        int ch;
        if (table->leadBytes[b]) {
            // The position stays at the lead byte, so the next call sees both bytes of the code
            // together.
            if (src + 1 >= srcEnd) {
                result = RUX_CONVERT_PARTIAL;
                break;
            }
            ch = table->toCharPages[b][static_cast<unsigned char>(src[1])];
            src += 2;
        } else {
            ch = table->toCharPages[0][b];
            src++;
        }
        written += Rux_UniCharToUtf(ch, dst + written);
        chars++;
    }
    *statePtr = reinterpret_cast<Rux_EncodingState>(static_cast<intptr_t>(state));
    return Finish(src, srcStart, written, chars, result, srcReadPtr, dstWrotePtr, dstCharsPtr);
}

int EscapeFromUtfProc(Rux_ClientData clientData, const char *srcStart, int srcLen, int flags,
                      Rux_EncodingState *statePtr, char *dst, int dstLen, int *srcReadPtr,
                      int *dstWrotePtr, int *dstCharsPtr) {
    auto *record = static_cast<EscapeEncodingRecord *>(clientData);
    const char *src = srcStart, *srcEnd = srcStart + srcLen;
    int written = 0, chars = 0, result = 0;
    int state;
    if (flags & RUX_ENCODING_FIRST) {
        state = 0;
        // The initial sequence is written whole or not at all, and no source is consumed, so the
        // call can be repeated with more room.
        if (static_cast<int>(record->initSeqLen) > dstLen) {
            *statePtr = nullptr;
            return Finish(src, srcStart, 0, 0, RUX_CONVERT_FULL, srcReadPtr, dstWrotePtr,
                          dstCharsPtr);
        }
        memcpy(dst, record->initSeq, record->initSeqLen);
        written = static_cast<int>(record->initSeqLen);
    } else {
        state = static_cast<int>(reinterpret_cast<intptr_t>(*statePtr));
    }
    if (state < 0 || state >= record->subTableCount) {
        state = 0;
    }
    const int count = record->subTableCount;
    const TableEncodingRecord *table = count > 0 ? GetTableEncoding(record, state) : NoTable();
    while (src < srcEnd) {
        Rux_UniChar ch;
        int len = NextUtf(src, srcEnd, flags, &ch);
        if (len == 0) {
            result = RUX_CONVERT_PARTIAL;
            break;
        }
        int code = table->fromCharPages[ch >> 8][ch & 0xFF];
        int newState = state;
        const TableEncodingRecord *newTable = table;
        // The current table is tried first, which avoids needless switches; then the sub-tables
        // are searched in file order and the first that has the character is chosen. The character
        // 0 is exempt, because its code really is 0.
        if (code == 0 && ch != 0) {
            for (int i = 0; i < count; i++) {
                const TableEncodingRecord *other = GetTableEncoding(record, i);
                code = other->fromCharPages[ch >> 8][ch & 0xFF];
                if (code != 0) {
                    newState = i;
                    newTable = other;
                    break;
                }
            }
            if (code == 0) {
                if (flags & RUX_ENCODING_STRICT) {
                    result = RUX_CONVERT_UNMAPPED;
                    break;
                }
                code = table->fallbackCode;
            }
        }
        if (newState != state) {
            const EscapeSubTableEntry &sub = record->subTableList[newState];
            if (written + static_cast<int>(sub.seqLen) > dstLen) {
                result = RUX_CONVERT_FULL;
                break;
            }
            // The switch counts as done as soon as its sequence is written. If the code itself
            // then finds no room, the state returned is already the new one, and the next call
            // writes the character without repeating the sequence.
            memcpy(dst + written, sub.seq, sub.seqLen);
            written += static_cast<int>(sub.seqLen);
            state = newState;
            table = newTable;
        }
        if (!WriteCode(table, code, dst, dstLen, &written)) {
            result = RUX_CONVERT_FULL;
            break;
        }
        src += len;
        chars++;
    }
    // Finished text returns to sub-table 0, if it is elsewhere, and then gets the final sequence.
    // The room for both is checked together: with 10 bytes written, a 3-byte return and no final
    // sequence, a dstLen of 12 gives RUX_CONVERT_FULL, and neither the output nor the state
    // changes.
    if (result == 0 && (flags & RUX_ENCODING_LAST)) {
        unsigned back = state != 0 ? record->subTableList[0].seqLen : 0;
        if (written + static_cast<int>(back + record->finalSeqLen) > dstLen) {
            result = RUX_CONVERT_FULL;
        } else {
            if (state != 0) {
                memcpy(dst + written, record->subTableList[0].seq, back);
                written += static_cast<int>(back);
                state = 0;
            }
            memcpy(dst + written, record->finalSeq, record->finalSeqLen);
            written += static_cast<int>(record->finalSeqLen);
        }
    }
    *statePtr = reinterpret_cast<Rux_EncodingState>(static_cast<intptr_t>(state));
    return Finish(src, srcStart, written, chars, result, srcReadPtr, dstWrotePtr, dstCharsPtr);
}

// The names this thread is loading: an escape file that names itself, or
// two that name each other, must not load each other forever.
constexpr int kMaxLoading = 8;
// The names are borrowed pointers, not copies, so each must outlive the guard that entered it.
thread_local const char *loadingNames[kMaxLoading];
thread_local int loadingDepth = 0;

// Guards are locals of nested LoadEncodingFile calls, so they end in reverse order and lowering
// the depth removes the right name. A guard that was refused, for a repeated name or a ninth
// level, leaves the depth alone.
struct LoadingGuard {
    bool entered = false;
    explicit LoadingGuard(const char *name) {
        for (int i = 0; i < loadingDepth; i++) {
            if (strcmp(loadingNames[i], name) == 0) {
                return;
            }
        }
        if (loadingDepth < kMaxLoading) {
            loadingNames[loadingDepth++] = name;
            entered = true;
        }
    }
    ~LoadingGuard() {
        if (entered) {
            loadingDepth--;
        }
    }
};

} // namespace

extern "C" {

int TableToUtfProc(Rux_ClientData clientData, const char *srcStart, int srcLen, int flags,
                   Rux_EncodingState *, char *dst, int dstLen, int *srcReadPtr, int *dstWrotePtr,
                   int *dstCharsPtr) {
    const auto *record = static_cast<const TableEncodingRecord *>(clientData);
    Rux_UniChar *const *pages = record->toCharPages;
    const char *src = srcStart, *srcEnd = srcStart + srcLen;
    int written = 0, chars = 0, result = 0;
    while (src < srcEnd) {
        if (written > dstLen - 3) {
            result = RUX_CONVERT_FULL;
            break;
        }
        auto b = static_cast<unsigned char>(*src);
        int ch;
        int len = 1;
        if (record->leadBytes[b]) {
            if (src + 1 >= srcEnd) {
                result = RUX_CONVERT_PARTIAL;
                break;
            }
            ch = pages[b][static_cast<unsigned char>(src[1])];
            len = 2;
        } else {
            ch = pages[0][b];
        }
        // A zero entry for a byte other than 0 means the code is unmapped. Outside strict mode the
        // byte itself is taken as the character and only that byte is consumed, so for an unmapped
        // pair 81 20 the result is U+0081, and 20 is then read afresh.
        if (ch == 0 && b != 0) {
            if (flags & RUX_ENCODING_STRICT) {
                src += len - 1;
                result = RUX_CONVERT_INVALID;
                break;
            }
            ch = b;
            len = 1;
        }
        src += len;
        written += WriteUtf(ch, dst + written);
        chars++;
    }
    return Finish(src, srcStart, written, chars, result, srcReadPtr, dstWrotePtr, dstCharsPtr);
}

int TableFromUtfProc(Rux_ClientData clientData, const char *srcStart, int srcLen, int flags,
                     Rux_EncodingState *, char *dst, int dstLen, int *srcReadPtr,
                     int *dstWrotePtr, int *dstCharsPtr) {
    const auto *record = static_cast<const TableEncodingRecord *>(clientData);
    Rux_UniChar *const *pages = record->fromCharPages;
    const char *src = srcStart, *srcEnd = srcStart + srcLen;
    int written = 0, chars = 0, result = 0;
    while (src < srcEnd) {
        Rux_UniChar ch;
        int len = NextUtf(src, srcEnd, flags, &ch);
        if (len == 0) {
            result = RUX_CONVERT_PARTIAL;
            break;
        }
        int code = pages[ch >> 8][ch & 0xFF];
        if (code == 0 && ch != 0) {
            if (flags & RUX_ENCODING_STRICT) {
                result = RUX_CONVERT_UNMAPPED;
                break;
            }
            // The fallback goes through WriteCode like any other code, so it takes two bytes if
            // its high byte is a lead byte.
            code = record->fallbackCode;
        }
        if (!WriteCode(record, code, dst, dstLen, &written)) {
            result = RUX_CONVERT_FULL;
            break;
        }
        src += len;
        chars++;
    }
    return Finish(src, srcStart, written, chars, result, srcReadPtr, dstWrotePtr, dstCharsPtr);
}

// Picks the loader from the first character of the first line that does not start with '#'. A
// negative length means the text ends at its first zero byte.
Rux_Encoding RuxLoadEncodingText(Rux_Interp *interp, const char *name, const char *text,
                                 int length) {
    if (length < 0) {
        length = static_cast<int>(strlen(text));
    }
    // A channel gives its lines with one newline each; a buffer from
    // elsewhere is brought to the same form.
    Rux_DString copy;
    Rux_DStringInit(&copy);
    // The copy is made only if a carriage return occurs. A pair of carriage return and newline
    // becomes one newline, and so does a lone carriage return; this matters because ReadPage
    // counts characters and an extra one per line would shift its digits.
    if (length > 0 && memchr(text, '\r', static_cast<size_t>(length)) != nullptr) {
        for (int i = 0; i < length; i++) {
            if (text[i] == '\r') {
                Rux_DStringAppend(&copy, "\n", 1);
                if (i + 1 < length && text[i + 1] == '\n') {
                    i++;
                }
            } else {
                Rux_DStringAppend(&copy, text + i, 1);
            }
        }
        text = Rux_DStringValue(&copy);
        length = Rux_DStringLength(&copy);
    }
    Cursor cursor{text, text + length};
    std::string_view line;
    bool found = false;
    while (cursor.Line(&line)) {
        if (line.empty() || line[0] != '#') {
            found = true;
            break;
        }
    }
    Rux_Encoding encoding = nullptr;
    // A text with nothing but comment lines, or whose first other line is empty, gives kind 0 and
    // is reported as invalid.
    int kind = found && !line.empty() ? line[0] : 0;
    switch (kind) {
    case 'S':
    case 'D':
    case 'M':
        encoding = LoadTableEncoding(interp, name, kind, &cursor);
        break;
    case 'E':
        encoding = LoadEscapeEncoding(name, &cursor);
        break;
    default:
        SetInvalidFile(interp, name);
        break;
    }
    // The text and the cursor may point into the copy, so it can go only after the loader has
    // returned; the loaders keep their own copies of what they need from it.
    Rux_DStringFree(&copy);
    return encoding;
}

Rux_Encoding LoadEncodingFile(Rux_Interp *interp, const char *name) {
    // The guard lives until this function returns, so it also covers the tables that an escape
    // file loads while its text is being parsed.
    LoadingGuard guard(name);
    if (!guard.entered) {
        if (interp != nullptr) {
            RuxSetResultPieces(interp, {"unknown encoding \"", name, "\""});
            Rux_SetErrorCode(interp, "RUX", "LOOKUP", "ENCODING", name, nullptr);
        }
        return nullptr;
    }
    Rux_Encoding encoding = nullptr;
    Rux_Obj *text = Rux_NewObj();
    // Holding a reference keeps the object alive while the parser reads from its string; it is
    // released only after the encoding has been built.
    Rux_IncrRefCount(text);
    int found = ReadEncodingFile(interp, name, text);
    if (found == RUX_ENCODING_FILE_READ) {
        int length;
        const char *bytes = Rux_GetStringFromObj(text, &length);
        encoding = RuxLoadEncodingText(interp, name, bytes, length);
    } else if (found == RUX_ENCODING_FILE_UNREADABLE) {
        SetInvalidFile(interp, name);
    }
    Rux_DecrRefCount(text);
    return encoding;
}

} // extern "C"
