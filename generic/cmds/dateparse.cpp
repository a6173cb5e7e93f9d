// dateparse.cpp - the free-form date scanner behind "clock scan" without a
// format: a lexer with its keyword tables and a parser of the date grammar,
// giving up to six groups of numbers that the script library combines with
// a base time.
//
// The parser is written by hand, one function per kind of item, but it takes
// every decision an LR parser of the grammar would: it reads one token ahead
// only where a choice needs it, prefers to extend the item it is in over
// starting a new one, and reports a syntax error at the first token that no
// reading of the text so far can accept.  A number standing alone takes its
// digit count from the lexer after the lookahead has been read, exactly as
// the grammar's reduction of it sees it.  The items follow one another
// without nesting, so the parse needs no stack at all.
#include "cmdsInt.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Named codes start above 255 because the lexer returns a punctuation byte as its own code, so ':'
// or '-' can stand beside these names in one switch.
enum TokenCode : int {
    T_END = 0,
    T_AGO = 258,
    T_DAY = 259,
    T_DAY_ZONE = 260,
    T_WORD = 261,
    T_MERIDIAN = 262,
    T_MONTH = 263,
    T_MONTH_UNIT = 264,
    T_STARDATE = 265,
    T_SEC_UNIT = 266,
    T_NUMBER = 268,
    T_ZONE = 269,
    T_EPOCH = 270,
    T_DST = 271,
    T_ISO_NUMBER = 272,
    T_DAY_UNIT = 273,
    T_NEXT = 274,
};

// With kMeridian24 the hour runs from 0 to 23, while the other two expect 1 to 12. It is also the
// value for a time that names no am or pm.
constexpr int kMeridianAm = 0;
constexpr int kMeridianPm = 1;
constexpr int kMeridian24 = 2;
// The command reports 1 minus this value, so kDstOn comes out as 1 and kDstOff as 0. Whatever
// raises haveZone also sets one of these two, so kDstMaybe stays behind only when no zone was
// read.
constexpr int kDstOn = 0;
constexpr int kDstOff = 1;
constexpr int kDstMaybe = 2;
// The ZONE value of the letter t, the only one allowed between the date and
// the time of a compact ISO 8601 stamp.
constexpr long long kIsoTimeSeparator = 420;
// Longer words are cut to this length but consumed whole. The longest keyword has nine letters, so
// a cut run of plain letters still matches nothing.
constexpr size_t kMaxWordLength = 19;

// The meaning of value depends on token: a month from 1 to 12, a weekday from 0 for Sunday, a
// multiplier for a unit, or minutes west of Greenwich for a zone.
struct Keyword {
    const char *name;
    int token;
    long long value;
};

// Three-letter forms match by prefix and the first hit wins, so months and weekdays must keep
// distinct first three letters unless they share a value, as "sept" and "september" do. Longer
// short forms such as "tues" and "thurs" need rows of their own.
constexpr Keyword kMonthDayTable[] = {
    {"january", T_MONTH, 1},    {"february", T_MONTH, 2},  {"march", T_MONTH, 3},
    {"april", T_MONTH, 4},      {"may", T_MONTH, 5},       {"june", T_MONTH, 6},
    {"july", T_MONTH, 7},       {"august", T_MONTH, 8},    {"september", T_MONTH, 9},
    {"sept", T_MONTH, 9},       {"october", T_MONTH, 10},  {"november", T_MONTH, 11},
    {"december", T_MONTH, 12},  {"sunday", T_DAY, 0},      {"monday", T_DAY, 1},
    {"tuesday", T_DAY, 2},      {"tues", T_DAY, 2},        {"wednesday", T_DAY, 3},
    {"wednes", T_DAY, 3},       {"thursday", T_DAY, 4},    {"thur", T_DAY, 4},
    {"thurs", T_DAY, 4},        {"friday", T_DAY, 5},      {"saturday", T_DAY, 6},
};

// Each value is counted in the base of its token: months, days or seconds, so a year is 12 and a
// fortnight 14. Names are singular here, since LookupWord strips a final s itself.
constexpr Keyword kUnitsTable[] = {
    {"year", T_MONTH_UNIT, 12}, {"month", T_MONTH_UNIT, 1}, {"fortnight", T_DAY_UNIT, 14},
    {"week", T_DAY_UNIT, 7},    {"day", T_DAY_UNIT, 1},     {"hour", T_SEC_UNIT, 3600},
    {"minute", T_SEC_UNIT, 60}, {"min", T_SEC_UNIT, 60},    {"second", T_SEC_UNIT, 1},
    {"sec", T_SEC_UNIT, 1},
};

// These words reuse the codes of other items so that the grammar needs no special cases.
// "tomorrow" is a unit of one day, "now" a unit of zero seconds, and "last" a number of -1, which
// makes "last week" add -7 days.
constexpr Keyword kOtherTable[] = {
    {"tomorrow", T_DAY_UNIT, 1}, {"yesterday", T_DAY_UNIT, -1}, {"today", T_DAY_UNIT, 0},
    {"now", T_SEC_UNIT, 0},      {"last", T_NUMBER, -1},        {"this", T_SEC_UNIT, 0},
    {"next", T_NEXT, 1},         {"ago", T_AGO, 1},             {"epoch", T_EPOCH, 0},
    {"stardate", T_STARDATE, 0},
};

// Offsets count minutes west, so zones east of Greenwich are negative. A daylight zone holds the
// offset of its standard time and leaves the extra hour to the DST flag: "est" and "edt" are both
// 300. "dst" is accepted only straight after a standard zone.
constexpr Keyword kTimezoneTable[] = {
    {"gmt", T_ZONE, 0},        {"ut", T_ZONE, 0},         {"utc", T_ZONE, 0},
    {"uct", T_ZONE, 0},        {"wet", T_ZONE, 0},        {"bst", T_DAY_ZONE, 0},
    {"wat", T_ZONE, 60},       {"at", T_ZONE, 120},       {"nft", T_ZONE, 210},
    {"nst", T_ZONE, 210},      {"ndt", T_DAY_ZONE, 210},  {"ast", T_ZONE, 240},
    {"adt", T_DAY_ZONE, 240},  {"est", T_ZONE, 300},      {"edt", T_DAY_ZONE, 300},
    {"cst", T_ZONE, 360},      {"cdt", T_DAY_ZONE, 360},  {"mst", T_ZONE, 420},
    {"mdt", T_DAY_ZONE, 420},  {"pst", T_ZONE, 480},      {"pdt", T_DAY_ZONE, 480},
    {"yst", T_ZONE, 540},      {"ydt", T_DAY_ZONE, 540},  {"hst", T_ZONE, 600},
    {"hdt", T_DAY_ZONE, 600},  {"cat", T_ZONE, 600},      {"ahst", T_ZONE, 600},
    {"nt", T_ZONE, 660},       {"idlw", T_ZONE, 720},     {"cet", T_ZONE, -60},
    {"cest", T_DAY_ZONE, -60}, {"met", T_ZONE, -60},      {"mewt", T_ZONE, -60},
    {"mest", T_DAY_ZONE, -60}, {"swt", T_ZONE, -60},      {"sst", T_DAY_ZONE, -60},
    {"fwt", T_ZONE, -60},      {"fst", T_DAY_ZONE, -60},  {"eet", T_ZONE, -120},
    {"bt", T_ZONE, -180},      {"it", T_ZONE, -210},      {"ist", T_ZONE, -330},
    {"wast", T_ZONE, -420},    {"wadt", T_DAY_ZONE, -420}, {"jt", T_ZONE, -450},
    {"cct", T_ZONE, -480},     {"jst", T_ZONE, -540},     {"kst", T_ZONE, -540},
    {"jdt", T_DAY_ZONE, -540}, {"kdt", T_DAY_ZONE, -540}, {"cast", T_ZONE, -570},
    {"cadt", T_DAY_ZONE, -570}, {"east", T_ZONE, -600},   {"eadt", T_DAY_ZONE, -600},
    {"gst", T_ZONE, -600},     {"nzt", T_ZONE, -720},     {"nzst", T_ZONE, -720},
    {"nzdt", T_DAY_ZONE, -720}, {"idle", T_ZONE, -720},   {"dst", T_DST, 0},
};

// The military letters a to z but j, all standard-time zones.
constexpr long long kMilitaryMinutesWest[26] = {
    -60, -120, -180, -240, -300, -360, -420, -480, -540, 0,   -600, -660, -720,
    60,  120,  180,  240,  300,  360,  420,  480,  540,  600, 660,  720,  0,
};

template <size_t N>
const Keyword *FindExact(const Keyword (&table)[N], std::string_view word) {
    for (const Keyword &entry : table) {
        if (word == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

// The first and last fields are inclusive byte offsets used in error messages. LookupWord leaves
// them at zero and DateLexer::Next fills them in.
struct Token {
    int code;
    long long value;
    int first;
    int last;
};

Token Keyworded(const Keyword *entry) { return Token{entry->token, entry->value, 0, 0}; }

// Tables are tried from the most specific reading to the loosest, and the first match ends the
// search. A word that matches nothing becomes T_WORD, which no grammar rule accepts, so it ends in
// a syntax error.
Token LookupWord(std::string word) {
    for (char &c : word) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // This has to come before the abbreviation step, which would take "a.m." for a three-letter
    // form with a closing dot and cut it to "a.m".
    if (word == "am" || word == "a.m.") {
        return Token{T_MERIDIAN, kMeridianAm, 0, 0};
    }
    if (word == "pm" || word == "p.m.") {
        return Token{T_MERIDIAN, kMeridianPm, 0, 0};
    }

    bool abbreviation = false;
    // Both "jan" and "jan." count as abbreviations. The dot stays removed for the later lookups
    // too, so "min." is found as the unit "min" and "est." as a zone.
    if (word.size() == 3) {
        abbreviation = true;
    } else if (word.size() == 4 && word[3] == '.') {
        abbreviation = true;
        word.pop_back();
    }
    for (const Keyword &entry : kMonthDayTable) {
        if (abbreviation ? std::strncmp(word.c_str(), entry.name, 3) == 0 : word == entry.name) {
            return Keyworded(&entry);
        }
    }

    if (const Keyword *entry = FindExact(kTimezoneTable, word)) {
        return Keyworded(entry);
    }
    if (const Keyword *entry = FindExact(kUnitsTable, word)) {
        return Keyworded(entry);
    }
    // The plural is tried after the exact name. The view points into word, so word must not change
    // while singular is in use.
    if (word.size() >= 2 && word.back() == 's') {
        const std::string_view singular(word.data(), word.size() - 1);
        if (const Keyword *entry = FindExact(kUnitsTable, singular)) {
            return Keyworded(entry);
        }
    }
    if (const Keyword *entry = FindExact(kOtherTable, word)) {
        return Keyworded(entry);
    }
    if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z' && word[0] != 'j') {
        return Token{T_ZONE, kMilitaryMinutesWest[word[0] - 'a'], 0, 0};
    }
    // Dots inside a word are dropped for zone names alone, so that "e.s.t." is read as "est". The
    // size comparison skips a second search when there was no dot.
    std::string undotted;
    for (char c : word) {
        if (c != '.') {
            undotted += c;
        }
    }
    if (undotted.size() != word.size()) {
        if (const Keyword *entry = FindExact(kTimezoneTable, undotted)) {
            return Keyworded(entry);
        }
    }
    return Token{T_WORD, 0, 0, 0};
}

// These tests cover ASCII only and do not depend on the locale. A byte above 127 fails all three,
// so the lexer hands it on as a one-byte token.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The lexer keeps a view, not a copy, so the text must outlive it and any parser that holds it.
class DateLexer {
  public:
    explicit DateLexer(std::string_view text) : text_(text) {}

    Token Next() {
        // The start is noted before blanks and parenthesised text are skipped, so they count in
        // the reported range. In "12:30 foo" the word foo is reported as characters 5-8, with the
        // space included.
        const int first = static_cast<int>(pos_);
        for (;;) {
            while (pos_ < text_.size() && IsSpace(Byte(pos_))) {
                pos_++;
            }
            if (pos_ >= text_.size()) {
                return Token{T_END, 0, first, static_cast<int>(pos_)};
            }
            const unsigned char c = Byte(pos_);
            if (IsDigit(c)) {
                // Unsigned, so that a run of digits too long for 64 bits
                // wraps instead of overflowing.
                uint64_t value = 0;
                int count = 0;
                while (pos_ < text_.size() && IsDigit(Byte(pos_))) {
                    value = value * 10 + (Byte(pos_) - '0');
                    count++;
                    pos_++;
                }
                // The count is stored apart from the value because leading zeros are lost there:
                // "0930" has the value 930 but four digits.
                digitCount_ = count;
                // Length alone separates the two kinds, leading zeros included: up to five digits
                // make a plain number, six or more a packed date or time.
                return Token{count < 6 ? T_NUMBER : T_ISO_NUMBER, static_cast<long long>(value),
                             first, static_cast<int>(pos_) - 1};
            }
            if (IsLetter(c)) {
                std::string word;
                // Digits end a word, so "jan5" gives two tokens, and "T103045" gives the letter t
                // followed by a six-digit number, which IsoItem relies on.
                while (pos_ < text_.size() && (IsLetter(Byte(pos_)) || Byte(pos_) == '.')) {
                    if (word.size() < kMaxWordLength) {
                        word += static_cast<char>(Byte(pos_));
                    }
                    pos_++;
                }
                Token token = LookupWord(std::move(word));
                token.first = first;
                token.last = static_cast<int>(pos_) - 1;
                return token;
            }
            // Text in parentheses is a comment and may be nested. The loop consumes the opening
            // parenthesis itself, which is what raises depth to 1. If the closing one is absent,
            // the rest of the text is swallowed and the input ends there.
            if (c == '(') {
                int depth = 0;
                do {
                    if (pos_ >= text_.size()) {
                        return Token{T_END, 0, first, static_cast<int>(pos_)};
                    }
                    const unsigned char d = Byte(pos_++);
                    if (d == '(') {
                        depth++;
                    } else if (d == ')') {
                        depth--;
                    }
                } while (depth > 0);
                continue;
            }
            pos_++;
            return Token{c, 0, first, static_cast<int>(pos_) - 1};
        }
    }

    // This describes the latest run of digits scanned, which may belong to the lookahead and not
    // to the number the parser is working on.
    int DigitCount() const { return digitCount_; }

  private:
    unsigned char Byte(size_t i) const { return static_cast<unsigned char>(text_[i]); }

    std::string_view text_;
    size_t pos_ = 0;
    int digitCount_ = 0;
};

enum class RelField { Month, Day, Seconds };

// The have fields are counters, not flags: the parser just raises them, and the command later
// rejects repeats. Year, month and day have no initial value, so the caller must store the base
// date first. An ordinal month such as "next january" shares the month field with dates.
struct DateParseState {
    std::string messages;
    long long year, month, day;
    int haveDate = 0;
    long long hour = 0, minutes = 0, seconds = 0;
    int meridian = kMeridian24;
    int haveTime = 0;
    long long timezone = 0;
    int dstMode = kDstMaybe;
    int haveZone = 0;
    long long relMonth = 0, relDay = 0, relSeconds = 0;
    int haveRel = 0;
    long long monthOrdinal = 0;
    int haveOrdinalMonth = 0;
    long long dayOrdinal = 0, dayNumber = 0;
    int haveDay = 0;
};

constexpr int kParseOk = 0;
constexpr int kParseFailed = 1;

bool IsUnit(int code) { return code == T_SEC_UNIT || code == T_DAY_UNIT || code == T_MONTH_UNIT; }

class DateParser {
  public:
    DateParser(std::string_view text, DateParseState *state) : lexer_(text), s_(*state) {}

    // Each pass handles one whole item. Every branch must take at least one token or return,
    // otherwise the loop would see the same lookahead for ever.
    int Parse() {
        for (;;) {
            const Token t = Peek();
            int status;
            switch (t.code) {
            case T_END:
                return kParseOk;
            case T_NUMBER:
                status = NumberItem();
                break;
            case T_ISO_NUMBER:
                status = IsoItem();
                break;
            case T_ZONE:
                Take();
                s_.timezone = t.value;
                // A standard zone turns into daylight time when "dst" follows, as in "est dst".
                // Without it the flag is set to off explicitly, so a named zone leaves no doubt
                // for the caller.
                if (Peek().code == T_DST) {
                    Take();
                    s_.dstMode = kDstOn;
                } else {
                    s_.dstMode = kDstOff;
                }
                s_.haveZone++;
                status = kParseOk;
                break;
            case T_DAY_ZONE:
                s_.timezone = Take().value;
                s_.dstMode = kDstOn;
                s_.haveZone++;
                status = kParseOk;
                break;
            case T_DAY:
                // A bare weekday has ordinal 1, whereas NextItem uses 2 for "next monday". The
                // comma is optional, to allow "Mon, 15 Jan".
                s_.dayOrdinal = 1;
                s_.dayNumber = Take().value;
                if (Peek().code == ',') {
                    Take();
                }
                s_.haveDay++;
                status = kParseOk;
                break;
            case T_NEXT:
                status = NextItem();
                break;
            case T_MONTH:
                status = MonthItem();
                break;
            case T_EPOCH:
                Take();
                s_.year = 1970;
                s_.month = 1;
                s_.day = 1;
                s_.haveDate++;
                status = kParseOk;
                break;
            case T_STARDATE:
                status = StardateItem();
                break;
            case '-':
            case '+':
                status = SignedItem();
                break;
            // A unit without a number counts once, which is how "tomorrow", "now" and "week" work
            // as complete items.
            default:
                if (IsUnit(t.code)) {
                    const Token unit = Take();
                    AddToUnit(unit, 1);
                    RelativeEnd();
                    status = kParseOk;
                    break;
                }
                return SyntaxError();
            }
            if (status != kParseOk) {
                return status;
            }
        }
    }

  private:
    // The token is read only when asked for, since reading it also changes the lexer's digit
    // count. The reference points to a buffer that the next read overwrites, so callers copy the
    // token if they need it after Take.
    const Token &Peek() {
        if (!haveLookahead_) {
            lookahead_ = lexer_.Next();
            haveLookahead_ = true;
        }
        return lookahead_;
    }

    Token Take() {
        Peek();
        haveLookahead_ = false;
        return lookahead_;
    }

    // The range comes from the current lookahead, so the offending token must not have been taken
    // when this is called.
    int SyntaxError() {
        const Token t = Peek();
        s_.messages += "syntax error (characters ";
        s_.messages += std::to_string(t.first);
        s_.messages += '-';
        s_.messages += std::to_string(t.last);
        s_.messages += ')';
        return kParseFailed;
    }

    // Takes a token of the given code into *tokenPtr, or fails on it.
    bool Expect(int code, Token *tokenPtr = nullptr) {
        // On a mismatch the token stays in the lookahead, where SyntaxError finds it and reports
        // its position.
        if (Peek().code != code) {
            return false;
        }
        Token t = Take();
        if (tokenPtr != nullptr) {
            *tokenPtr = t;
        }
        return true;
    }

    // Amounts add up across items: "2 years 3 weeks" gives 24 months and 21 days. Callers check
    // with IsUnit first, so the default branch can only mean a month unit.
    void AddToUnit(const Token &unit, long long factor) {
        const long long amount = factor * unit.value;
        switch (unit.code) {
        case T_SEC_UNIT:
            s_.relSeconds += amount;
            break;
        case T_DAY_UNIT:
            s_.relDay += amount;
            break;
        default:
            s_.relMonth += amount;
            break;
        }
    }

    // "ago" turns round everything gathered so far, not just the last amount. "1 day 2 hours ago"
    // first sums to 1 day and 7200 seconds, then becomes -1 and -7200. Each relative item must end
    // here for haveRel to be raised.
    void RelativeEnd() {
        if (Peek().code == T_AGO) {
            Take();
            s_.relMonth = -s_.relMonth;
            s_.relDay = -s_.relDay;
            s_.relSeconds = -s_.relSeconds;
        }
        s_.haveRel++;
    }

    void SetTime(long long hour, long long minutes, long long seconds, int meridian) {
        s_.hour = hour;
        s_.minutes = minutes;
        s_.seconds = seconds;
        s_.meridian = meridian;
    }

    // The digits are read as hours and minutes west: 0530 arrives as 530 and gives 30 + 5 * 60 =
    // 330. Callers come here after a minus sign; a plus sign is left in place and starts a signed
    // item instead.
    void SetNumericZone(long long hhmm) {
        s_.dstMode = kDstOff;
        s_.haveZone++;
        s_.timezone = hhmm % 100 + (hhmm / 100) * 60;
    }

    int MeridianOr24() {
        if (Peek().code == T_MERIDIAN) {
            return static_cast<int>(Take().value);
        }
        return kMeridian24;
    }

    // One token after the number decides what it is. The fields of a date or time are stored once
    // its required parts have been read, so a syntax error on the way leaves them unchanged.
    int NumberItem() {
        const Token n1 = Take();
        const Token next = Peek();
        Token n2, n3, n4;
        switch (next.code) {
        case T_MERIDIAN:
            SetTime(n1.value, 0, 0, static_cast<int>(Take().value));
            s_.haveTime++;
            return kParseOk;
        case ':':
            Take();
            if (!Expect(T_NUMBER, &n2)) {
                return SyntaxError();
            }
            if (Peek().code == ':') {
                Take();
                if (!Expect(T_NUMBER, &n3)) {
                    return SyntaxError();
                }
                // A minus sign after a clock time always opens a numeric zone, even if a unit
                // comes later. "10:00:00 -1 day" is therefore a zone one minute west, followed by
                // one day forward.
                if (Peek().code == '-') {
                    Take();
                    if (!Expect(T_NUMBER, &n4)) {
                        return SyntaxError();
                    }
                    SetTime(n1.value, n2.value, n3.value, kMeridian24);
                    SetNumericZone(n4.value);
                } else {
                    SetTime(n1.value, n2.value, n3.value, MeridianOr24());
                }
            } else if (Peek().code == '-') {
                Take();
                if (!Expect(T_NUMBER, &n3)) {
                    return SyntaxError();
                }
                // The seconds are left alone here. They are still zero unless an earlier time set
                // them, and in that case haveTime reaches 2 and the command refuses the text.
                s_.hour = n1.value;
                s_.minutes = n2.value;
                s_.meridian = kMeridian24;
                SetNumericZone(n3.value);
            } else {
                SetTime(n1.value, n2.value, 0, MeridianOr24());
            }
            s_.haveTime++;
            return kParseOk;
        case T_DAY:
            // The number may be the keyword "last", so "last friday" gets the ordinal -1.
            s_.dayOrdinal = n1.value;
            s_.dayNumber = Take().value;
            s_.haveDay++;
            return kParseOk;
        case '/':
            Take();
            if (!Expect(T_NUMBER, &n2)) {
                return SyntaxError();
            }
            // Slashes mean month before day. With no third number the year keeps the base value,
            // so "1/15" falls in the base year. A year is stored as written, without adding a
            // century.
            s_.month = n1.value;
            s_.day = n2.value;
            if (Peek().code == '/') {
                Take();
                if (!Expect(T_NUMBER, &n3)) {
                    return SyntaxError();
                }
                s_.year = n3.value;
            }
            s_.haveDate++;
            return kParseOk;
        case '-':
            Take();
            // The token after the first dash settles the order: "15-jan-2024" is day, month, year,
            // while "2024-01-15" is year, month, day. All three parts are required in both.
            if (Peek().code == T_MONTH) {
                n2 = Take();
                if (!Expect('-') || !Expect(T_NUMBER, &n3)) {
                    return SyntaxError();
                }
                s_.day = n1.value;
                s_.month = n2.value;
                s_.year = n3.value;
            } else if (Peek().code == T_NUMBER) {
                n2 = Take();
                if (!Expect('-') || !Expect(T_NUMBER, &n3)) {
                    return SyntaxError();
                }
                s_.year = n1.value;
                s_.month = n2.value;
                s_.day = n3.value;
            } else {
                return SyntaxError();
            }
            s_.haveDate++;
            return kParseOk;
        case T_MONTH:
            s_.month = Take().value;
            s_.day = n1.value;
            // A number directly after the month is taken as the year without a comma, unlike in
            // MonthItem.
            if (Peek().code == T_NUMBER) {
                s_.year = Take().value;
            }
            s_.haveDate++;
            return kParseOk;
        default:
            if (IsUnit(next.code)) {
                const Token unit = Take();
                AddToUnit(unit, n1.value);
                RelativeEnd();
                return kParseOk;
            }
            // A number alone: the year once a date and a time are known and
            // no relative part has come, else a time of day.
            if (s_.haveTime && s_.haveDate && !s_.haveRel) {
                s_.year = n1.value;
            } else {
                s_.haveTime++;
                // Up to two digits are an hour, more are hours and minutes, so 930 gives 9 and 30.
                // The lookahead has been scanned by now and its digits count instead if it is a
                // number: in "9 20240115" the count is 8, and the 9 becomes 0 hours 9 minutes.
                if (lexer_.DigitCount() <= 2) {
                    s_.hour = n1.value;
                    s_.minutes = 0;
                } else {
                    s_.hour = n1.value / 100;
                    s_.minutes = n1.value % 100;
                }
                s_.seconds = 0;
                s_.meridian = kMeridian24;
            }
            return kParseOk;
        }
    }

    // The last four digits are month and day and whatever precedes them is the year: 20240115
    // splits into 2024, 1 and 15, and the six-digit 240115 has the year 24.
    void SetIsoDate(long long stamp) {
        s_.year = stamp / 10000;
        s_.month = (stamp % 10000) / 100;
        s_.day = stamp % 100;
    }

    // The split is the same as for dates, so 103045 gives 10:30:45. Ranges are left to ToSeconds.
    void SetIsoTime(long long stamp) {
        s_.hour = stamp / 10000;
        s_.minutes = (stamp % 10000) / 100;
        s_.seconds = stamp % 100;
    }

    // A long number is a date first. A zone token after it commits the item to a full stamp, so a
    // time must follow, either packed as in "20240115T103045" or with colons. A second long number
    // is the time even without a separator.
    int IsoItem() {
        const Token date = Take();
        if (Peek().code == T_ZONE) {
            const Token zone = Take();
            Token h, m, sec;
            if (Peek().code == T_ISO_NUMBER) {
                const Token time = Take();
                // The separator is tested after the time has been read, so a syntax error inside
                // the time is reported in preference to a wrong separator.
                if (zone.value != kIsoTimeSeparator) {
                    return kParseFailed;
                }
                SetIsoDate(date.value);
                SetIsoTime(time.value);
            } else if (Peek().code == T_NUMBER) {
                h = Take();
                if (!Expect(':') || !Expect(T_NUMBER, &m) || !Expect(':') ||
                    !Expect(T_NUMBER, &sec)) {
                    return SyntaxError();
                }
                if (zone.value != kIsoTimeSeparator) {
                    return kParseFailed;
                }
                SetIsoDate(date.value);
                s_.hour = h.value;
                s_.minutes = m.value;
                s_.seconds = sec.value;
            } else {
                return SyntaxError();
            }
        } else if (Peek().code == T_ISO_NUMBER) {
            SetIsoDate(date.value);
            SetIsoTime(Take().value);
        } else {
            // The date stands alone here and the lookahead stays untouched, so "20240115 10:30"
            // continues with an ordinary time item.
            SetIsoDate(date.value);
            s_.haveDate++;
            return kParseOk;
        }
        s_.haveTime++;
        s_.haveDate++;
        return kParseOk;
    }

    int NextItem() {
        Take();
        const Token next = Peek();
        if (next.code == T_DAY) {
            // "next" means the second coming weekday but the first coming month, hence 2 here and
            // 1 below.
            s_.dayOrdinal = 2;
            s_.dayNumber = Take().value;
            s_.haveDay++;
            return kParseOk;
        }
        if (next.code == T_MONTH) {
            s_.monthOrdinal = 1;
            s_.month = Take().value;
            s_.haveOrdinalMonth++;
            return kParseOk;
        }
        if (next.code == T_NUMBER) {
            const Token count = Take();
            if (Peek().code == T_MONTH) {
                s_.monthOrdinal = count.value;
                s_.month = Take().value;
                s_.haveOrdinalMonth++;
                return kParseOk;
            }
            // "next 3 weeks" adds the same 21 days as "3 weeks"; the word "next" changes nothing
            // before a counted unit.
            if (IsUnit(Peek().code)) {
                const Token unit = Take();
                AddToUnit(unit, count.value);
                RelativeEnd();
                return kParseOk;
            }
            return SyntaxError();
        }
        if (IsUnit(next.code)) {
            const Token unit = Take();
            AddToUnit(unit, 1);
            RelativeEnd();
            return kParseOk;
        }
        return SyntaxError();
    }

    int MonthItem() {
        const Token month = Take();
        Token day, year;
        // The day is mandatory, and a year needs a comma. In "january 15 10:30" the number after
        // the day is therefore free to start a time.
        if (!Expect(T_NUMBER, &day)) {
            return SyntaxError();
        }
        s_.month = month.value;
        s_.day = day.value;
        if (Peek().code == ',') {
            Take();
            if (!Expect(T_NUMBER, &year)) {
                return SyntaxError();
            }
            s_.year = year.value;
        }
        s_.haveDate++;
        return kParseOk;
    }

    int StardateItem() {
        Take();
        Token whole, fraction;
        if (!Expect(T_NUMBER, &whole) || !Expect('.') || !Expect(T_NUMBER, &fraction)) {
            return SyntaxError();
        }
        // The thousands count years from 1946 and the remainder is in thousandths of a year. For
        // 78123.5 the year is 2024, a leap year, and 123 * 366 / 1000 gives 45 days after cutting
        // the fraction. The digit 5 adds 5 * 8640 = 43200 seconds, half a day.
        s_.year = whole.value / 1000 + 1946;
        s_.month = 1;
        s_.day = 1;
        const bool leap = s_.year % 4 == 0 && (s_.year % 100 != 0 || s_.year % 400 == 0);
        s_.relDay += (whole.value % 1000) * (365 + (leap ? 1 : 0)) / 1000;
        s_.relSeconds += fraction.value * 8640;
        // The day and the fraction travel as relative amounts on top of January 1, so all three
        // counters must rise, or the command would leave one of the groups empty.
        s_.haveDate++;
        s_.haveTime++;
        s_.haveRel++;
        return kParseOk;
    }

    // A sign belongs to a counted weekday or unit: "-2 days" adds -2 and "-1 monday" has the
    // ordinal -1. Anything else after the number is a syntax error.
    int SignedItem() {
        const long long sign = Take().code == '-' ? -1 : 1;
        Token count;
        if (!Expect(T_NUMBER, &count)) {
            return SyntaxError();
        }
        if (Peek().code == T_DAY) {
            s_.dayOrdinal = sign * count.value;
            s_.dayNumber = Take().value;
            s_.haveDay++;
            return kParseOk;
        }
        if (IsUnit(Peek().code)) {
            const Token unit = Take();
            AddToUnit(unit, sign * count.value);
            RelativeEnd();
            return kParseOk;
        }
        return SyntaxError();
    }

    DateLexer lexer_;
    // Results go straight into the caller's state. After a failed parse it may be half filled, and
    // only its messages are of use.
    DateParseState &s_;
    Token lookahead_{};
    bool haveLookahead_ = false;
};

// A time out of range gives -1 rather than an error, and the command passes that on in its result.
// The tests for negative values matter because "last" is a number of -1 and can stand where an
// hour or minute is expected.
long long ToSeconds(long long hours, long long minutes, long long seconds, int meridian) {
    if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
        return -1;
    }
    switch (meridian) {
    case kMeridian24:
        if (hours < 0 || hours > 23) {
            return -1;
        }
        return hours * 3600 + minutes * 60 + seconds;
    case kMeridianAm:
        if (hours < 1 || hours > 12) {
            return -1;
        }
        return (hours % 12) * 3600 + minutes * 60 + seconds;
    default:
        if (hours < 1 || hours > 12) {
            return -1;
        }
        // Taking the hour modulo 12 makes twelve the start of its half day: 12:30 am is 1800
        // seconds, and 12:30 pm is 1800 + 43200 = 45000.
        return (hours % 12) * 3600 + minutes * 60 + seconds + 43200;
    }
}

Rux_Obj *WideList(std::initializer_list<long long> values) {
    Rux_Obj *list = Rux_NewListObj(0, nullptr);
    for (long long value : values) {
        Rux_ListObjAppendElement(nullptr, list, Rux_NewWideIntObj(value));
    }
    return list;
}

} // namespace

// The result is a list of six places in fixed order: date, seconds of the day, zone, relative
// amounts, weekday and ordinal month. A part that was not given is an empty object, so the
// positions never shift.
int RuxClockOldscanObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 5) {
        Rux_WrongNumArgs(interp, 1, objv, "stringToParse baseYear baseMonth baseDay");
        return RUX_ERROR;
    }
    int baseYear, baseMonth, baseDay;
    if (Rux_GetIntFromObj(interp, objv[2], &baseYear) != RUX_OK ||
        Rux_GetIntFromObj(interp, objv[3], &baseMonth) != RUX_OK ||
        Rux_GetIntFromObj(interp, objv[4], &baseDay) != RUX_OK) {
        return RUX_ERROR;
    }
    DateParseState state;
    // The base date fills the fields before parsing, so that a date without a year takes the base
    // year.
    state.year = baseYear;
    state.month = baseMonth;
    state.day = baseDay;
    int length;
    const char *text = Rux_GetStringFromObj(objv[1], &length);
    DateParser parser(std::string_view(text, static_cast<size_t>(length)), &state);
    if (parser.Parse() != kParseOk) {
        return RuxRaise(interp, {state.messages}, {"RUX", "VALUE", "DATE", "PARSE"});
    }

    // The parser keeps just the last value of each kind, so a repeat has to be refused here. The
    // first test that holds picks the message. Relative amounts are not tested, since they add up
    // and may be repeated.
    const char *multiple = nullptr;
    if (state.haveDate > 1) {
        multiple = "more than one date in string";
    } else if (state.haveTime > 1) {
        multiple = "more than one time of day in string";
    } else if (state.haveZone > 1) {
        multiple = "more than one time zone in string";
    } else if (state.haveDay > 1) {
        multiple = "more than one weekday in string";
    } else if (state.haveOrdinalMonth > 1) {
        multiple = "more than one ordinal month in string";
    }
    if (multiple != nullptr) {
        return RuxRaise(interp, {multiple}, {"RUX", "VALUE", "DATE", "MULTIPLE"});
    }

    Rux_Obj *groups[6];
    groups[0] = state.haveDate ? WideList({state.year, state.month, state.day})
                               : Rux_NewObj();
    groups[1] = state.haveTime ? Rux_NewWideIntObj(ToSeconds(state.hour, state.minutes,
                                                             state.seconds, state.meridian))
                               : Rux_NewObj();
    // The sign is turned to minutes east: "est" is stored as 300 and reported as -300, with 0 for
    // standard time. "edt" gives -300 and 1.
    groups[2] = state.haveZone ? WideList({-state.timezone, 1 - state.dstMode}) : Rux_NewObj();
    groups[3] = state.haveRel ? WideList({state.relMonth, state.relDay, state.relSeconds})
                              : Rux_NewObj();
    // A weekday is dropped when a date was given, so "Mon Jan 15" relies on the date alone and
    // does not compare the two.
    groups[4] = state.haveDay && !state.haveDate ? WideList({state.dayOrdinal, state.dayNumber})
                                                 : Rux_NewObj();
    groups[5] = state.haveOrdinalMonth ? WideList({state.monthOrdinal, state.month})
                                       : Rux_NewObj();
    Rux_SetObjResult(interp, Rux_NewListObj(6, groups));
    return RUX_OK;
}
