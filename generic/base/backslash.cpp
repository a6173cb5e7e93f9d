// backslash.cpp - the byte classes and backslash sequences that scripts and
// lists share: the parser, the list syntax and the number parser all read
// text through the same table and the same escapes.
//
// The table has 384 entries so that a plain (signed) char and an unsigned
// byte both index it directly: entries 0-127 stand for the negative char
// values, which are the same bytes as 128-255 and, like them, ordinary.
#include "base/baseInt.h"

namespace {

constexpr bool IsOctal(char c) { return c >= '0' && c <= '7'; }

} // namespace

extern "C" {

#define N CHAR_NORMAL
#define S CHAR_SPACE
#define E CHAR_COMMAND_END
#define U CHAR_SUBST
#define Q CHAR_QUOTE
#define P CHAR_CLOSE_PAREN
#define K CHAR_CLOSE_BRACKET
#define B CHAR_BRACE
#define N16 N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N

const unsigned char ruxCharTypeTable[384] = {
    // -128 to -1: the high bytes seen through a signed char.
    N16, N16, N16, N16, N16, N16, N16, N16,
    // 0 to 31: NUL, tab, newline, vertical tab, form feed, carriage return.
    U, N, N, N, N, N, N, N, N, S, E, S, S, S, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    // space ! " # $ % & ' ( ) * + , - . /
    S, N, Q, N, U, N, N, N, N, P, N, N, N, N, N, N,
    // 0-9 : ; < = > ?
    N, N, N, N, N, N, N, N, N, N, N, E, N, N, N, N,
    // @ A-O
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    // P-Z [ \ ] ^ _
    N, N, N, N, N, N, N, N, N, N, N, U, U, K, N, N,
    // ` a-o
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    // p-z { | } ~ DEL
    N, N, N, N, N, N, N, N, N, N, N, B, N, B, N, N,
    // 128 to 255.
    N16, N16, N16, N16, N16, N16, N16, N16,
};

#undef N
#undef S
#undef E
#undef U
#undef Q
#undef P
#undef K
#undef B
#undef N16

int RuxIsSpaceProc(int byte) {
    // Narrowed first so that any int, signed or unsigned byte, stays in the table.
    signed char c = static_cast<signed char>(byte);
    return (CHAR_TYPE(c) & CHAR_SPACE) || c == '\n';
}

int RuxParseHex(const char *src, int numBytes, int *resultPtr) {
    int result = 0;
    const char *p = src;
    while (numBytes-- > 0) {
        int digit = RuxHexDigitValue(*p);
        if (digit < 0) {
            break;
        }
        p++;
        result = (result << 4) | digit;
        // Stopping here keeps the value within the character range even when
        // more digits follow: one further digit can reach at most 0x10FFFF.
        if (result > 0x10FFF) {
            break;
        }
    }
    *resultPtr = result;
    return static_cast<int>(p - src);
}

int RuxParseBackslash(const char *src, int numBytes, int *readPtr, char *dst) {
    if (numBytes < 0) {
        numBytes = static_cast<int>(strlen(src));
    }
    if (numBytes == 0) {
        if (readPtr != nullptr) {
            *readPtr = 0;
        }
        return 0;
    }
    char scratch[RUX_UTF_MAX];
    if (dst == nullptr) {
        dst = scratch;
    }

    int count = 2;
    int result;
    if (numBytes == 1 || src[1] == '\0') {
        result = '\\';
        count = 1;
    } else {
        const char *p = src + 1;
        switch (*p) {
        case 'a': result = 0x7; break;
        case 'b': result = 0x8; break;
        case 'f': result = 0xC; break;
        case 'n': result = 0xA; break;
        case 'r': result = 0xD; break;
        case 't': result = 0x9; break;
        case 'v': result = 0xB; break;
        case 'x':
        case 'u':
        case 'U': {
            int maxDigits = *p == 'x' ? 2 : *p == 'u' ? 4 : 8;
            int available = numBytes - 2;
            int digits = RuxParseHex(p + 1, available < maxDigits ? available : maxDigits,
                                     &result);
            if (digits == 0) {
                result = *p;
            } else {
                count += digits;
                if (*p == 'x') {
                    result &= 0xFF;
                }
            }
            break;
        }
        case '\n':
            while (count < numBytes && (src[count] == ' ' || src[count] == '\t')) {
                count++;
            }
            result = ' ';
            break;
        default:
            if (IsOctal(*p)) {
                result = *p - '0';
                if (numBytes > 2 && IsOctal(p[1])) {
                    result = result * 8 + (p[1] - '0');
                    count = 3;
                    // A third digit only while the value stays below 256.
                    if (numBytes > 3 && IsOctal(p[2]) && result < 040) {
                        result = result * 8 + (p[2] - '0');
                        count = 4;
                    }
                }
                break;
            }
            {
                Rux_UniChar ch;
                int rest = numBytes - 1;
                int used;
                if (rest < RUX_UTF_MAX && !Rux_UtfCharComplete(p, rest)) {
                    // The decoder reads whole characters; a copy padded with
                    // NULs keeps it inside the counted text.
                    char copy[RUX_UTF_MAX + 1] = {};
                    memcpy(copy, p, static_cast<size_t>(rest));
                    used = RuxUtfToUniChar(copy, &ch);
                } else {
                    used = RuxUtfToUniChar(p, &ch);
                }
                result = ch;
                count = 1 + used;
            }
            break;
        }
    }
    if (readPtr != nullptr) {
        *readPtr = count;
    }
    return Rux_UniCharToUtf(result, dst);
}

} // extern "C"
