#!/usr/bin/env python3
"""uniTables.py - builds generic/base/uniTables.h from the Unicode Character Database.

    tools/uniTables.py [UnicodeData.txt] [output] [class output]

It also writes generic/regex/regClassTables.h, the member tables of the
regular-expression character classes (see class_tables below).

Reads the general category and the simple case mappings of every 16-bit
character and packs them into three tables: a group word per distinct
(category, case) combination, a group number per character, and a page map
that lets identical 32-character pages share their group numbers.  The output
is committed; the build never runs this script.

A group word holds the category in bits 0-4, bit 5 for the outer members of a
three-member title-case set (the upper and lower forms whose title form is the
character between them), bit 6 when there is a lower-case mapping, bit 7 when
there is an upper-case mapping, and from bit 8 up the signed case delta:
lower = ch + delta, upper = ch - delta.
"""

import os
import re
import sys

CATEGORIES = [
    "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No",
    "Zs", "Zl", "Zp", "Cc", "Cf", "Co", "Cs", "Pc", "Pd", "Ps", "Pe", "Pi",
    "Pf", "Po", "Sm", "Sc", "Sk", "So",
]
CATEGORY_NUMBER = {name: i for i, name in enumerate(CATEGORIES)}

TITLE_PAIR = 0x20
HAS_LOWER = 0x40
HAS_UPPER = 0x80
PAGE_BITS = 5
PAGE_SIZE = 1 << PAGE_BITS
NUM_CHARS = 0x10000


def read_database(path):
    """Returns per-character lists: category number, upper, lower, title (or None)."""
    category = [0] * NUM_CHARS
    upper = [None] * NUM_CHARS
    lower = [None] * NUM_CHARS
    title = [None] * NUM_CHARS
    range_start = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            code = int(fields[0], 16)
            name = fields[1]
            cat = CATEGORY_NUMBER[fields[2]]
            # Large blocks (ideographs, syllables, surrogates, private use)
            # appear as a First/Last pair of lines that share one category.
            if name.endswith(", First>"):
                range_start = code
                continue
            if name.endswith(", Last>"):
                first, range_start = range_start, None
            else:
                first = code
            for c in range(first, min(code, NUM_CHARS - 1) + 1):
                category[c] = cat
            if code >= NUM_CHARS:
                continue

            def mapping(text):
                if not text:
                    return None
                target = int(text, 16)
                # A 16-bit character cannot map outside the 16-bit range here.
                return target if target < NUM_CHARS else None

            upper[code] = mapping(fields[12])
            lower[code] = mapping(fields[13])
            # An empty title field means "the same as the upper-case mapping".
            title[code] = mapping(fields[14]) if fields[14] else upper[code]
    return category, upper, lower, title


def group_word(c, cat, up, lo, ti, notes):
    delta = None
    flags = 0
    if up is not None and up != c:
        flags |= HAS_UPPER
        delta = c - up
    if lo is not None and lo != c:
        flags |= HAS_LOWER
        if delta is not None and delta != lo - c:
            notes.append("U+%04X: upper and lower deltas differ; lower dropped" % c)
            flags &= ~HAS_LOWER
        else:
            delta = lo - c
    if delta is None:
        delta = 0
    want = ti if ti is not None else c

    def title_of(bits):
        if bits & TITLE_PAIR:
            return c - 1 if bits & HAS_UPPER else c + 1
        if bits & (TITLE_PAIR | HAS_LOWER | HAS_UPPER) == HAS_UPPER:
            return c - delta
        return c

    if title_of(flags) != want:
        if title_of(flags | TITLE_PAIR) == want:
            flags |= TITLE_PAIR
        else:
            notes.append("U+%04X: title case U+%04X not expressible; gives U+%04X"
                         % (c, want, title_of(flags)))
    return (delta << 8) | flags | cat


def build(path):
    category, upper, lower, title = read_database(path)
    notes = []
    groups = [0]  # group 0: unassigned, no mappings
    group_index = {0: 0}
    char_group = [0] * NUM_CHARS
    for c in range(NUM_CHARS):
        word = group_word(c, category[c], upper[c], lower[c], title[c], notes)
        if word not in group_index:
            group_index[word] = len(groups)
            groups.append(word)
        char_group[c] = group_index[word]
    if len(groups) > 256:
        sys.exit("uniTables.py: %d groups do not fit 8-bit group numbers" % len(groups))

    page_map = []
    group_map = []
    page_index = {}
    for p in range(NUM_CHARS // PAGE_SIZE):
        page = tuple(char_group[p * PAGE_SIZE:(p + 1) * PAGE_SIZE])
        if page not in page_index:
            page_index[page] = len(group_map)
            group_map.extend(page)
        page_map.append(page_index[page])
    if len(group_map) > 0x10000:
        sys.exit("uniTables.py: groupMap too large for 16-bit page entries")
    return page_map, group_map, groups, notes


def compact(notes):
    """Folds runs of consecutive characters with the same kind of note into one line."""
    out = []
    run = None
    for note in notes:
        code = int(note[2:6], 16)
        kind = note.split(":", 1)[1].split(";")[0].split("U+")[0]
        if run and run[1] == code - 1 and run[2] == kind:
            run[1] = code
            continue
        if run:
            out.append(run)
        run = [code, code, kind, note]
    if run:
        out.append(run)
    return ["U+%04X-U+%04X:%s(e.g. %s)" % (a, b, k, n) if a != b else n
            for a, b, k, n in out]


def unicode_version(path):
    readme = os.path.join(os.path.dirname(path), "ReadMe.txt")
    try:
        with open(readme, encoding="utf-8") as f:
            m = re.search(r"Version (\d+\.\d+\.\d+)", f.read())
            return m.group(1) if m else "unknown"
    except OSError:
        return "unknown"


def rows(values, per_line, fmt):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt % v for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


# Classes of the regular-expression engine: general-category unions, and two
# fixed lists.  Each table lists maximal runs of three or more members as
# ranges and shorter runs as singles.
CLASS_CATEGORIES = [
    ("alpha", ["Lu", "Ll", "Lt", "Lm", "Lo"]),
    ("digit", ["Nd"]),
    ("punct", ["Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po"]),
    ("lower", ["Ll"]),
    ("upper", ["Lu"]),
    ("graph", ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No",
               "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"]),
]
SPACE_MEMBERS = (list(range(0x0009, 0x000E)) + list(range(0x2000, 0x200C)) +
                 [0x0020, 0x0085, 0x00A0, 0x1680, 0x180E, 0x2028, 0x2029, 0x202F,
                  0x205F, 0x2060, 0x3000, 0xFEFF])
# The C0 controls belong to the control class with the format and private-use
# characters: a class of control characters without tab and NUL is useless.
CONTROL_RANGES = [(0x0000, 0x001F), (0x007F, 0x009F), (0x0600, 0x0604), (0x200B, 0x200F),
                  (0x202A, 0x202E), (0x2060, 0x2064), (0x206A, 0x206F), (0xE000, 0xF8FF),
                  (0xFFF9, 0xFFFB)]
CONTROL_SINGLES = [0x00AD, 0x06DD, 0x070F, 0xFEFF]


def runs(members):
    ranges, singles = [], []
    members = sorted(set(members))
    i = 0
    while i < len(members):
        j = i
        while j + 1 < len(members) and members[j + 1] == members[j] + 1:
            j += 1
        if j - i >= 2:
            ranges.append((members[i], members[j]))
        else:
            singles.extend(members[i:j + 1])
        i = j + 1
    return ranges, singles


def class_tables(category):
    tables = []
    for name, cats in CLASS_CATEGORIES:
        want = {CATEGORY_NUMBER[c] for c in cats}
        tables.append((name,) + runs([c for c in range(NUM_CHARS) if category[c] in want]))
    tables.append(("space",) + runs(SPACE_MEMBERS))
    members = CONTROL_SINGLES[:]
    for a, b in CONTROL_RANGES:
        members.extend(range(a, b + 1))
    tables.append(("control",) + runs(members))
    return tables


def class_header(tables, version):
    out = [f"""// regClassTables.h - members of the regular-expression character classes,
// from Unicode {version}.
//
// Generated by tools/uniTables.py; do not edit.  Only regcvec.cpp includes it.
#ifndef RUX_REGCLASSTABLES_H
#define RUX_REGCLASSTABLES_H

#include <cstdint>

namespace rux::regex::classes {{

struct Range {{
    uint16_t first;
    uint16_t last;
}};
"""]
    for name, ranges, singles in tables:
        out.append(f"inline constexpr Range {name}Ranges[{max(len(ranges), 1)}] = {{")
        out.append(rows(ranges or [(1, 0)], 6, "{0x%04X, 0x%04X}"))
        out.append("};")
        out.append(f"inline constexpr int {name}RangeCount = {len(ranges)};")
        out.append(f"inline constexpr uint16_t {name}Chars[{max(len(singles), 1)}] = {{")
        out.append(rows(singles or [0], 10, "0x%04X"))
        out.append("};")
        out.append(f"inline constexpr int {name}CharCount = {len(singles)};\n")
    out.append("} // namespace rux::regex::classes\n\n#endif // RUX_REGCLASSTABLES_H\n")
    return "\n".join(out)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/UnicodeData.txt"
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        here, "..", "generic", "base", "uniTables.h")
    page_map, group_map, groups, notes = build(path)
    for note in compact(notes):
        print("uniTables.py: " + note, file=sys.stderr)

    text = f"""// uniTables.h - general category and simple case mappings of every 16-bit
// character, from Unicode {unicode_version(path)}.
//
// Generated by tools/uniTables.py; do not edit.  Only utf.cpp includes it.
// The group word of ch is groups[groupMap[pageMap[ch >> 5] | (ch & 31)]].
#ifndef RUX_UNITABLES_H
#define RUX_UNITABLES_H

#include <cstdint>

namespace rux::unicode {{

inline constexpr int kPageShift = {PAGE_BITS};
inline constexpr int kOffsetMask = {PAGE_SIZE - 1};

inline constexpr uint16_t pageMap[{len(page_map)}] = {{
{rows(page_map, 12, "%5d")}
}};

inline constexpr uint8_t groupMap[{len(group_map)}] = {{
{rows(group_map, 16, "%3d")}
}};

inline constexpr int32_t groups[{len(groups)}] = {{
{rows(groups, 8, "%d")}
}};

}} // namespace rux::unicode

#endif // RUX_UNITABLES_H
"""
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)

    class_out = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
        here, "..", "generic", "regex", "regClassTables.h")
    category = read_database(path)[0]
    with open(class_out, "w", encoding="utf-8") as f:
        f.write(class_header(class_tables(category), unicode_version(path)))


if __name__ == "__main__":
    main()
