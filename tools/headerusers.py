#!/usr/bin/env python3
"""headerusers.py - which folders use each name a header declares.

    tools/headerusers.py [--all] [--min N] [HEADER]

Reads the top-level declarations of HEADER (default generic/ruxInt.h):
functions, variables, types, macros, enumerators.  A folder uses a name
when one of its files (generic/<folder>/ or unix/, the header itself left
out) names it outside comments and strings; a name the header's own
declarations name is used wherever those are, since it must be seen with
them.  Prints the names used by fewer than N folders (default 2), each with
the folders that use it, and exits 1 when there are any; --all prints every
name.

The scan is textual: a local variable or member that happens to share a
declared name counts as a use.  That errs on the side of keeping a name
shared, never of moving one that is.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
KEYWORDS = {
    "int", "char", "void", "long", "short", "unsigned", "signed", "double", "float", "bool",
    "const", "static", "inline", "extern", "struct", "union", "enum", "class", "typedef",
    "constexpr", "constinit", "thread_local", "template", "typename", "return", "if", "else",
    "while", "for", "do", "sizeof", "nullptr", "true", "false", "operator", "explicit",
    "public", "private", "protected", "delete", "default", "volatile", "auto", "noexcept",
    "RUX_INT_EXTERN", "__attribute__", "size_t", "uintptr_t", "intptr_t",
}


def strip(text):
    """Blanks comments, string and character literals, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j) or " ")
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def join_continuations(text):
    return re.sub(r"\\\n", " ", text)


def drop_attributes(text):
    """Removes __attribute__((...)) so that its parentheses fool nothing."""
    while True:
        m = re.search(r"__attribute__\s*\(", text)
        if not m:
            return text
        depth, j = 0, m.end() - 1
        while j < len(text):
            if text[j] == "(":
                depth += 1
            elif text[j] == ")":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        text = text[: m.start()] + text[j + 1 :]


def statements(text):
    """Top-level statements: (text, names it declares).

    A statement ends at a semicolon outside braces, or at the closing brace of
    a function body.  Preprocessor lines are statements of their own.
    """
    result = []
    buf = []
    depth = 0
    for line in text.split("\n"):
        stripped = line.strip()
        if depth == 0 and not "".join(buf).strip() and stripped.startswith("#"):
            result.append((stripped, "pp"))
            continue
        for ch in line + "\n":
            buf.append(ch)
            if ch == "{":
                depth += 1
            elif ch == "}":
                depth -= 1
                if depth == 0:
                    head = "".join(buf)
                    before = head[: head.find("{")]
                    # A function body ends the statement; a type's body waits
                    # for its semicolon.
                    if "(" in before and not re.search(r"\b(struct|class|union|enum)\b", before.split("(")[0]):
                        result.append((head, "code"))
                        buf = []
            elif ch == ";" and depth == 0:
                result.append(("".join(buf), "code"))
                buf = []
    return result


def declared_names(stmt, kind):
    if kind == "pp":
        m = re.match(r"#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)", stmt)
        return [m.group(1)] if m else []
    s = drop_attributes(stmt).strip()
    s = re.sub(r"^(template\s*<[^>]*>\s*)", "", s)
    if not s:
        return []
    names = []
    # Types with a body: struct X {...} Y; enum {A, B}.
    m = re.match(r"(typedef\s+)?(struct|class|union|enum)\s*([A-Za-z_][A-Za-z0-9_]*)?\s*(:[^{]*)?\{", s)
    if m:
        if m.group(3):
            names.append(m.group(3))
        body = s[m.end() : s.rfind("}")]
        if m.group(2) == "enum":
            for part in body.split(","):
                idm = IDENT.search(part)
                if idm:
                    names.append(idm.group(0))
        tail = s[s.rfind("}") + 1 :]
        names += [t for t in IDENT.findall(tail) if t not in KEYWORDS]
        return names
    # Forward declarations: struct X; typedef struct X Y;
    m = re.match(r"(typedef\s+)?(struct|class|union)\s+([A-Za-z_][A-Za-z0-9_]*)\s*([^;(]*);", s)
    if m:
        names.append(m.group(3))
        names += [t for t in IDENT.findall(m.group(4)) if t not in KEYWORDS]
        return names
    head = s.split("{")[0] if "{" in s else s
    paren = head.find("(")
    if paren >= 0:
        # typedef int(Name)(...): the name in the first parentheses.
        m = re.match(r"\s*\(\s*\*?\s*([A-Za-z_][A-Za-z0-9_]*)\s*\)\s*\(", head[paren:])
        if m and head.lstrip().startswith("typedef"):
            return [m.group(1)]
        before = IDENT.findall(head[:paren])
        before = [t for t in before if t not in KEYWORDS or t == "operator"]
        if before and before[-1] != "operator":
            return [before[-1]]
        return []
    # Variables and comma lists of declarations of one type.
    head = head.rstrip(";")
    for part in re.split(r",", head):
        part = part.split("=")[0].split("[")[0]
        ids = [t for t in IDENT.findall(part) if t not in KEYWORDS]
        if ids:
            names.append(ids[-1])
    return names


def folder_of(path):
    rel = os.path.relpath(path, ROOT)
    parts = rel.split(os.sep)
    if parts[0] == "unix":
        return "unix"
    if parts[0] == "generic" and len(parts) > 2:
        return parts[1]
    return None


def main(argv):
    show_all = "--all" in argv
    argv = [a for a in argv if a != "--all"]
    minimum = 2
    if "--min" in argv:
        k = argv.index("--min")
        minimum = int(argv[k + 1])
        del argv[k : k + 2]
    header = os.path.abspath(argv[0] if argv else os.path.join(ROOT, "generic", "ruxInt.h"))
    text = join_continuations(strip(open(header, encoding="utf-8").read()))

    # A run of #defines on consecutive lines is one declaration: the values
    # of one flag word or one table belong together.
    guard = re.search(r"#\s*ifndef\s+(\w+)\s*\n\s*#\s*define\s+\1\b", text)
    guard = guard.group(1) if guard else None
    decls = []  # [names, text]
    last_define = False
    for stmt, kind in statements(text):
        names = [n for n in dict.fromkeys(declared_names(stmt, kind))
                 if n != guard and not n.startswith("__")]
        is_define = kind == "pp" and stmt.startswith("#") and re.match(r"#\s*define", stmt) is not None
        if kind == "pp" and not stmt:
            last_define = False
            continue
        if names and is_define and last_define:
            decls[-1][0] += names
            decls[-1][1] += "\n" + stmt
        elif names:
            decls.append([names, stmt])
        last_define = bool(names) and is_define
    if not decls:
        print(f"{header}: no declarations found", file=sys.stderr)
        return 2
    owner = {}
    for i, (names, _) in enumerate(decls):
        for name in names:
            owner.setdefault(name, set()).add(i)

    users = [set() for _ in decls]
    for top in ("generic", "unix"):
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            for f in files:
                if not f.endswith((".cpp", ".h", ".def", ".c")):
                    continue
                path = os.path.join(dirpath, f)
                if os.path.abspath(path) == header:
                    continue
                folder = folder_of(path)
                if folder is None:
                    continue
                body = strip(open(path, encoding="utf-8", errors="replace").read())
                for word in set(IDENT.findall(body)):
                    for i in owner.get(word, ()):
                        users[i].add(folder)

    # What the header's own declarations name must be seen wherever they are.
    needs = []
    for i, (names, stmt) in enumerate(decls):
        words = set(IDENT.findall(stmt)) - set(names)
        needs.append({j for w in words for j in owner.get(w, ()) if j != i})
    changed = True
    while changed:
        changed = False
        for i, deps in enumerate(needs):
            for j in deps:
                if not users[i] <= users[j]:
                    users[j] |= users[i]
                    changed = True

    order = sorted(range(len(decls)), key=lambda i: (len(users[i]), decls[i][0][0]))
    lonely = 0
    for i in order:
        names = decls[i][0]
        label = names[0] if len(names) == 1 else f"{names[0]} (+{len(names) - 1})"
        if len(users[i]) < minimum:
            lonely += 1
        if show_all or len(users[i]) < minimum:
            print(f"{label:44} {len(users[i])}  {' '.join(sorted(users[i])) or '-'}")
    if not show_all:
        print(f"{lonely} of {len(decls)} declarations of {os.path.relpath(header, ROOT)} "
              f"are used by fewer than {minimum} folders")
    return 1 if lonely else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
