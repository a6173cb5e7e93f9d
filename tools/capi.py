#!/usr/bin/env python3
"""capi.py - holds docs/c-api.md to the public function tables.

    tools/capi.py check [DOC]     every public row has one entry, as declared
    tools/capi.py missing [DOC]   prints an entry to fill in for each row the
                                  page lacks, grouped by rux.h's sections

The public tables are ruxStubs and ruxTomMathStubs of generic/ruxStubs.def
and ruxOOStubs of generic/ruxOOStubs.def: the calls an extension reaches
through the tables that Rux_InitStubs and the packages RuxOO and
rux::tommath hand out.  The functions the public headers declare beyond
them (those a host links by name, and the stub library's own) need an
entry as well.  An entry is a list item whose first line is the
function's signature as a code span, and whose next paragraph, indented,
says what it does:

    - `Rux_Obj *Rux_NewObj(void)`

      A new empty value, reference count 0.

The signature is the row's (or the declaration's) return type, name and
parameters with runs of white space made one space, so a changed row shows up as a stale entry.
An entry for a name that neither a table nor a public header has fails too:
the page documents what a host or an extension can call and nothing else.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PUBLIC = {
    "generic/ruxStubs.def": ("ruxStubs", "ruxTomMathStubs"),
    "generic/ruxOOStubs.def": ("ruxOOStubs",),
}
ENTRY = re.compile(r"^- `([^`]+)`\s*$")
NAME = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")


def split_args(text):
    """The comma-separated arguments of a macro call, nested parentheses kept."""
    args, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    args.append(text[start:].strip())
    return args


def squeeze(text):
    text = re.sub(r"\s+", " ", text).strip()
    return text.replace("( ", "(").replace(" )", ")")


def signature(rtype, name, params):
    rtype = squeeze(rtype)
    return f"{rtype}{'' if rtype.endswith('*') else ' '}{name}{squeeze(params)}"


def rows():
    """(table, slot, name, signature) of every public row, in slot order."""
    found = []
    for rel, tables in PUBLIC.items():
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            text = re.sub(r"//[^\n]*", "", f.read())
        for m in re.finditer(r"\bRUX_STUB_SLOT\(", text):
            depth, i = 1, m.end()
            while depth:
                depth += {"(": 1, ")": -1}.get(text[i], 0)
                i += 1
            args = split_args(text[m.end():i - 1])
            if len(args) != 6 or args[0] not in tables:
                continue
            table, slot, rtype, name, _field, params = args
            found.append((table, int(slot), name, signature(rtype, name, params)))
    return found


HEADERS = ("generic/rux.h", "generic/ruxOO.h", "generic/ruxDecls.h")


def strip_attributes(text):
    """text without its __attribute__((...)) clauses."""
    out = []
    i = 0
    while True:
        j = text.find("__attribute__", i)
        if j < 0:
            return "".join(out) + text[i:]
        out.append(text[i:j])
        k = text.index("(", j)
        depth = 0
        while True:
            depth += {"(": 1, ")": -1}.get(text[k], 0)
            k += 1
            if not depth:
                break
        i = k


DECLARATION = re.compile(r"(?:RUX_EXTERN\s+)?((?:(?:const|unsigned)\s+)?\w+[\s*]*?(?:const[\s*]*)?)\s*\b(Rux\w*)\s*\((.*)\)", re.S)


def declared():
    """(header, name, signature) of every function the public headers declare."""
    found = []
    for rel in HEADERS:
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
        text = re.sub(r"^\s*#.*$", "", text.replace("\\\n", " "), flags=re.M)
        text = re.sub(r"\bRUX_EXTERN_C_(BEGIN|END)\b", ";", strip_attributes(text))
        for statement in re.split(r"[;{}]", text):
            m = DECLARATION.fullmatch(statement.strip())
            if m and not statement.strip().startswith("typedef"):
                found.append((rel, m.group(2), signature(m.group(1), m.group(2), "(" + m.group(3) + ")")))
    return found


def entries(doc):
    """name -> [(line number, signature, description)] of the page's entries."""
    with open(doc, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = {}
    for n, line in enumerate(lines):
        m = ENTRY.match(line)
        if not m:
            continue
        name = NAME.search(m.group(1))
        if not name:
            continue
        description = []
        rest = lines[n + 1:]
        if rest and not rest[0].strip():
            rest = rest[1:]
        for more in rest:
            if not more.startswith("  ") or not more.strip():
                break
            description.append(more.strip())
        found.setdefault(name.group(1), []).append((n + 1, m.group(1), " ".join(description)))
    return found


def check(doc):
    have = entries(doc)
    faults = []
    names = set()
    for table, slot, name, sig in rows():
        names.add(name)
        got = have.get(name)
        if not got:
            faults.append(f"{name} ({table} slot {slot}) has no entry")
            continue
        if len(got) > 1:
            faults.append(f"{name} has entries at lines {', '.join(str(g[0]) for g in got)}")
        line, doc_sig, description = got[0]
        if squeeze(doc_sig) != sig:
            faults.append(f"line {line}: {name} is declared\n    {sig}\n  but the page says\n    {doc_sig}")
        if not description:
            faults.append(f"line {line}: {name} says nothing of what it does")
    for header, name, sig in declared():
        if name in names:
            continue
        names.add(name)
        got = have.get(name)
        if not got:
            faults.append(f"{name} ({header}) has no entry")
            continue
        line, doc_sig, description = got[0]
        if squeeze(doc_sig) != sig:
            faults.append(f"line {line}: {name} is declared\n    {sig}\n  but the page says\n    {doc_sig}")
        if not description:
            faults.append(f"line {line}: {name} says nothing of what it does")
    for name, got in sorted(have.items()):
        if name not in names:
            faults.append(f"line {got[0][0]}: {name} is in no public table or header")
    for fault in faults:
        print(f"{os.path.relpath(doc)}: {fault}")
    total = len(names)
    print(f"{total - sum(1 for f in faults if f.endswith('has no entry'))} of {total} public functions documented, {len(faults)} faults")
    return 1 if faults else 0


def sections():
    """name -> the rux.h or ruxOO.h section that declares it."""
    found = {}
    for rel in ("generic/rux.h", "generic/ruxOO.h"):
        section = os.path.basename(rel)
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            for line in f:
                m = re.match(r"/\* -+ (.*?) \*/", line)
                if m:
                    section = m.group(1)
                    continue
                m = re.match(r"RUX_EXTERN\b.*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", line)
                if m:
                    found.setdefault(m.group(1), section)
    return found


def missing(doc):
    have = entries(doc) if os.path.exists(doc) else {}
    where = sections()
    groups = {}
    seen = set()
    for table, _slot, name, sig in rows():
        seen.add(name)
        if name not in have:
            groups.setdefault(where.get(name, table), []).append(sig)
    for header, name, sig in declared():
        if name not in seen and name not in have:
            seen.add(name)
            groups.setdefault(where.get(name, header), []).append(sig)
    for section, sigs in groups.items():
        print(f"## {section}\n")
        for sig in sigs:
            print(f"- `{sig}`\n\n  TODO\n")
    return 0


def main(argv):
    if len(argv) not in (2, 3) or argv[1] not in ("check", "missing"):
        print(__doc__.strip().split("\n\n")[0], file=sys.stderr)
        return 2
    doc = argv[2] if len(argv) == 3 else os.path.join(ROOT, "docs", "c-api.md")
    return check(doc) if argv[1] == "check" else missing(doc)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
