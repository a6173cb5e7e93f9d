#!/usr/bin/env python3
# mkencodings.py - writes library/encoding/*.enc from the C library's
# character sets (iconv), so that the tables match what the system's own
# converters do.
#
# Run by hand and commit its output: the tables then do not change with the
# C library of whichever machine builds, and a build never pays for them.
#   tools/mkencodings.py [output-directory]
# Character sets the C library lacks are named on standard error and skipped.
import ctypes
import ctypes.util
import os
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]
FAILED = ctypes.c_size_t(-1).value


class Converter:
    """One iconv descriptor, reset before every call."""

    def __init__(self, to, frm):
        self.cd = libc.iconv_open(to.encode(), frm.encode())
        if self.cd is None or self.cd == FAILED:
            raise LookupError(frm + " -> " + to)

    def run(self, data):
        """One conversion from the initial state: (result, errno, output
        bytes so far, output buffer pointer and room)."""
        libc.iconv(self.cd, None, None, None, None)
        src = ctypes.create_string_buffer(data, len(data))
        out = ctypes.create_string_buffer(64)
        sp = ctypes.c_char_p(ctypes.addressof(src))
        sl = ctypes.c_size_t(len(data))
        dp = ctypes.c_char_p(ctypes.addressof(out))
        dl = ctypes.c_size_t(64)
        ctypes.set_errno(0)
        r = libc.iconv(self.cd, ctypes.byref(sp), ctypes.byref(sl),
                       ctypes.byref(dp), ctypes.byref(dl))
        return r, ctypes.get_errno(), out, dp, dl

    def __call__(self, data):
        """Converted bytes of the whole input, or None when any of it fails
        or is left incomplete."""
        r, _, out, dp, dl = self.run(data)
        if r == FAILED:
            return None
        if libc.iconv(self.cd, None, None, ctypes.byref(dp),
                      ctypes.byref(dl)) == FAILED:
            return None
        return out.raw[:64 - dl.value]


def single_char(utf16):
    """The one 16-bit character of a UTF-16BE text, or 0."""
    if utf16 is None or len(utf16) != 2:
        return 0
    c = (utf16[0] << 8) | utf16[1]
    return 0 if 0xD800 <= c <= 0xDFFF else c


def incomplete(dec, data):
    """Whether the bytes are the start of a longer character."""
    r, err, _, _, _ = dec.run(data)
    return r == FAILED and err == 22  # EINVAL


def table_of(charset, kind):
    """pages: {lead byte: [256 characters]}; encode: character -> code."""
    dec = Converter("UTF-16BE", charset)
    enc = Converter(charset, "UTF-16BE")
    pages = {}
    page0 = [0] * 256
    leads = []
    for b in range(256):
        page0[b] = single_char(dec(bytes([b])))
        if page0[b] == 0 and b != 0 and kind == "M" and incomplete(dec, bytes([b])):
            leads.append(b)
    pages[0] = page0
    for h in leads:
        page = [0] * 256
        for l in range(256):
            page[l] = single_char(dec(bytes([h, l])))
        if any(page):
            pages[h] = page

    def encode(c):
        out = enc(bytes([c >> 8, c & 0xFF]))
        if out is None or not 1 <= len(out) <= 2:
            return 0
        return out[0] if len(out) == 1 else (out[0] << 8) | out[1]
    return pages, encode


def raw_table_of(charset, prefix):
    """A 94x94 set in its plain two-byte form, read through the EUC form
    that carries it (the prefix picks a supplementary set)."""
    dec = Converter("UTF-16BE", charset)
    enc = Converter(charset, "UTF-16BE")
    pages = {}
    for h in range(0x21, 0x7F):
        page = [0] * 256
        for l in range(0x21, 0x7F):
            page[l] = single_char(dec(prefix + bytes([h | 0x80, l | 0x80])))
        if any(page):
            pages[h] = page

    def encode(c):
        out = enc(bytes([c >> 8, c & 0xFF]))
        if out is None or len(out) != len(prefix) + 2 or not out.startswith(prefix):
            return 0
        h, l = out[-2], out[-1]
        if h < 0xA1 or l < 0xA1:
            return 0
        return ((h & 0x7F) << 8) | (l & 0x7F)
    return pages, encode


def built_from_map(pages, kind):
    """What the loader makes of the pages alone: the last code of a
    character wins, and a multi-byte set always writes the backslash."""
    frm = {}
    for h in sorted(pages):
        for l, c in enumerate(pages[h]):
            if c:
                frm[c] = (h << 8) + l
    if kind == "M" and any(c < 0x100 for c in frm) and 0x5C not in frm:
        frm[0x5C] = 0x5C
    return frm


def write_table(path, name, kind, pages, encode, fallback, source):
    if kind == "D":
        leads = set(range(256))
    else:
        leads = {h for h in pages if h != 0}
    frm = built_from_map(pages, kind)
    reverse = []
    for c in range(1, 0x10000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        code = encode(c)
        if code == 0 or frm.get(c) == code:
            continue
        # A code whose lead byte the table does not know could not be
        # written as two bytes.
        if (code >> 8) not in leads and code > 0xFF:
            continue
        if code <= 0xFF and code in leads:
            continue
        reverse.append((code, c))
    kinds = {"S": "single-byte", "D": "double-byte", "M": "multi-byte"}
    with open(path, "w", newline="\n") as f:
        f.write("# Encoding file: %s, %s\n" % (name, kinds[kind]))
        f.write("# Written by tools/mkencodings.py from the C library's %s.\n" % source)
        f.write(kind + "\n")
        f.write("%04X 0 %d\n" % (fallback, len(pages)))
        for h in sorted(pages):
            f.write("%02X\n" % h)
            page = pages[h]
            for row in range(16):
                f.write("".join("%04X" % page[row * 16 + i] for i in range(16)) + "\n")
        if reverse:
            byCode = {}
            for code, c in reverse:
                byCode.setdefault(code, []).append(c)
            f.write("R\n")
            for code in sorted(byCode):
                f.write("%04X %s\n" % (code, " ".join("%04X" % c for c in byCode[code])))


SINGLE = [
    ("ascii", "ASCII"), ("cp1250", "CP1250"), ("cp1251", "CP1251"),
    ("cp1252", "CP1252"), ("cp1253", "CP1253"), ("cp1254", "CP1254"),
    ("cp1255", "CP1255"), ("cp1256", "CP1256"), ("cp1257", "CP1257"),
    ("cp1258", "CP1258"), ("cp437", "CP437"), ("cp737", "CP737"),
    ("cp775", "CP775"), ("cp850", "CP850"), ("cp852", "CP852"),
    ("cp855", "CP855"), ("cp857", "CP857"), ("cp860", "CP860"),
    ("cp861", "CP861"), ("cp862", "CP862"), ("cp863", "CP863"),
    ("cp864", "CP864"), ("cp865", "CP865"), ("cp866", "CP866"),
    ("cp869", "CP869"), ("cp874", "WINDOWS-874"), ("ebcdic", "IBM037"),
    ("gb1988", "GB_1988-80"),
    ("koi8-r", "KOI8-R"), ("koi8-u", "KOI8-U"), ("tis-620", "TIS-620"),
    ("macRoman", "MACINTOSH"), ("macCentEuro", "MAC-CENTRALEUROPE"),
    ("macCyrillic", "MAC-CYRILLIC"), ("macUkraine", "MACUKRAINIAN"),
    ("macIceland", "MAC-IS"),
    ("dingbats", "DINGBATS"), ("symbol", "SYMBOL"), ("macCroatian", "MACCROATIAN"),
    ("macDingbats", "MACDINGBATS"), ("macGreek", "MACGREEK"), ("macJapan", "MACJAPAN"),
    ("macRomania", "MACROMANIA"), ("macThai", "MACTHAI"), ("macTurkish", "MACTURKISH"),
] + [("iso8859-%d" % n, "ISO-8859-%d" % n) for n in (2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16)]

MULTI = [
    ("big5", "BIG5"), ("cp932", "CP932"), ("cp936", "CP936"), ("cp949", "CP949"),
    ("cp950", "CP950"), ("euc-cn", "EUC-CN"), ("euc-jp", "EUC-JP"),
    ("euc-kr", "EUC-KR"), ("euc-tw", "EUC-TW"), ("gb2312", "EUC-CN"),
    ("shiftjis", "SHIFT_JIS"), ("gb12345", "GB12345"),
]

# name, EUC form that carries it, prefix of its codes there, fallback code
# (the full-width question mark where the set has one).
RAW = [
    ("jis0208", "EUC-JP", b"", 0x2129), ("jis0212", "EUC-JP", b"\x8f", 0x2237),
    ("ksc5601", "EUC-KR", b"", 0x233F), ("gb2312-raw", "EUC-CN", b"", 0x233F),
]

# Escape encodings switch between the tables above; their sequences are
# those of the ISO 2022 family, written as list elements.
ESCAPE = {
    "iso2022-jp": [("name", "iso2022-jp"), ("init", "{}"), ("final", "{}"),
                   ("ascii", "\\x1b(B"), ("jis0201", "\\x1b(J"),
                   ("jis0208", "\\x1b$B"), ("jis0208", "\\x1b$@"),
                   ("jis0212", "\\x1b$(D")],
    "iso2022-kr": [("name", "iso2022-kr"), ("init", "\\x1b$)C"), ("final", "{}"),
                   ("iso8859-1", "\\x0f"), ("ksc5601", "\\x0e")],
    "iso2022": [("name", "iso2022"), ("init", "{}"), ("final", "{}"),
                ("iso8859-1", "\\x1b(B"), ("jis0201", "\\x1b(J"),
                ("gb1988", "\\x1b(T"), ("jis0208", "\\x1b$B"),
                ("jis0208", "\\x1b$@"), ("jis0212", "\\x1b$(D"),
                ("gb2312-raw", "\\x1b$A"), ("ksc5601", "\\x1b$(C"),
                ("jis0208", "\\x1b&@\\x1b$B")],
}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "library", "encoding")
    os.makedirs(out, exist_ok=True)
    missing = []
    jobs = [(n, c, "S") for n, c in SINGLE] + [(n, c, "M") for n, c in MULTI]
    for name, charset, kind in jobs:
        try:
            pages, encode = table_of(charset, kind)
        except LookupError:
            missing.append(name)
            continue
        write_table(os.path.join(out, name + ".enc"), name, kind, pages, encode, 0x3F, charset)
    # The C library has the two halves of JIS X 0201 apart: the Roman set,
    # and the half-width katakana as Shift_JIS's single bytes.
    pages, encode = table_of("JIS_C6220-1969-RO", "S")
    kana, kanaEncode = table_of("SHIFT_JIS", "S")
    for b in range(0xA1, 0xE0):
        pages[0][b] = kana[0][b]

    def jisEncode(c):
        code = kanaEncode(c) if 0xFF61 <= c <= 0xFF9F else encode(c)
        return code if code < 0x80 or 0xA1 <= code < 0xE0 else 0
    write_table(os.path.join(out, "jis0201.enc"), "jis0201", "S", pages, jisEncode, 0x3F,
                "JIS_C6220-1969-RO and SHIFT_JIS's half-width katakana")
    for name, charset, prefix, fallback in RAW:
        pages, encode = raw_table_of(charset, prefix)
        if not any(fallback >> 8 == h and pages[h][fallback & 0xFF] for h in pages):
            fallback = 0x2129
        write_table(os.path.join(out, name + ".enc"), name, "D", pages, encode, fallback,
                    charset + " (its two-byte codes without the high bits)")
    for name, lines in ESCAPE.items():
        with open(os.path.join(out, name + ".enc"), "w", newline="\n") as f:
            f.write("# Encoding file: %s, escape-driven\n" % name)
            f.write("# Written by tools/mkencodings.py.\n")
            f.write("E\n")
            for key, value in lines:
                f.write("%s\t%s\n" % (key, value))
    if missing:
        sys.stderr.write("not in the C library, skipped: %s\n" % " ".join(missing))


if __name__ == "__main__":
    main()
