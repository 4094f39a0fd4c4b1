#!/usr/bin/env python3
"""Finds lambdas and `auto` functions whose answer is a pybind11 accessor.

`obj.attr("x")`, `obj["k"]` and a tuple's or list's `t[i]` are lazy accessors that keep a
borrowed handle to `obj` and read it only when converted. A lambda without a return type
(or a function declared `auto`) whose `return` ends in one of them answers the accessor,
not the object: when `obj` is a temporary (`X.attr("__dict__")["__init__"]`) it is freed
before the caller converts the answer, which then reads freed memory.

Every `return` of such a lambda or function whose expression ends in `.attr(...)` or a
subscript is reported; give the lambda a `-> py::object` return type (or wrap the
expression in a py::object). A subscript of a C++ container is told apart only by a
comment `// plain subscript` on the line of the `return`.

Usage: check_accessor_returns.py [paths...]  (default: the package's C++ sources).
Exits 1 and lists the places when any is found.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SPECIFIERS = ("mutable", "constexpr", "consteval", "noexcept", "const", "override", "final")
EXEMPT = "plain subscript"


def blank_literals_and_comments(text):
    """The text with comments and the insides of literals blanked, lengths kept."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            for k in range(i + 2, end - 1):
                if out[k] != "\n":
                    out[k] = "_"
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                out[k] = "_"
            i = j + 1
        else:
            i += 1
    return "".join(out)


def match_forward(s, i, open_c, close_c):
    """The index after the bracket that closes the one at s[i]."""
    depth = 0
    for j in range(i, len(s)):
        if s[j] == open_c:
            depth += 1
        elif s[j] == close_c:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(s)


def skip_ws(s, i):
    while i < len(s) and s[i].isspace():
        i += 1
    return i


def deduced_body(s, i):
    """From just after a lambda's `]` or a function's `(`-list: the `{` of its body when its
    answer is deduced, else None."""
    i = skip_ws(s, i)
    if i < len(s) and s[i] == "(":
        i = skip_ws(s, match_forward(s, i, "(", ")"))
    while True:
        for word in SPECIFIERS:
            if s.startswith(word, i) and not (s[i + len(word)].isalnum() or s[i + len(word)] == "_"):
                i = skip_ws(s, i + len(word))
                if s.startswith("(", i):  # noexcept(...)
                    i = skip_ws(s, match_forward(s, i, "(", ")"))
                break
        else:
            break
    if s.startswith("->", i):
        return None
    return i if i < len(s) and s[i] == "{" else None


FUNC = re.compile(r"(?<![\w:])(?:decltype\(auto\)|auto)\s*&{0,2}\s+(?:[\w:~]+::)?(?:[A-Za-z_]\w*|operator\s*\S+?)\s*\(")


def bodies(s):
    """[(start, end)] of the bodies of lambdas and functions whose answer is deduced."""
    found = []
    for i, c in enumerate(s):
        if c != "]":
            continue
        # The `[` that opens it; a lambda's introducer follows no operand.
        depth, j = 0, i
        while j >= 0:
            if s[j] == "]":
                depth += 1
            elif s[j] == "[":
                depth -= 1
                if depth == 0:
                    break
            j -= 1
        if j < 0:
            continue
        k = j - 1
        while k >= 0 and s[k].isspace():
            k -= 1
        if k >= 0 and (s[k].isalnum() or s[k] in "_)]"):
            if not re.search(r"(?<![\w])(return|co_return|co_yield)$", s[: k + 1]):
                continue  # a subscript
        if s.startswith("[[", j):
            continue  # an attribute
        b = deduced_body(s, i + 1)
        if b is not None:
            found.append((b, match_forward(s, b, "{", "}")))
    for m in FUNC.finditer(s):
        line_start = s.rfind("\n", 0, m.start()) + 1
        if "=" in s[line_start : m.start()]:
            continue
        b = deduced_body(s, m.end() - 1)
        if b is not None:
            found.append((b, match_forward(s, b, "{", "}")))
    return found


def top_level(expr):
    """The expression with what lies inside brackets dropped."""
    out, depth = [], 0
    for ch in expr:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def opening(expr, open_, close_):
    """The index of the bracket that opens the one `expr` ends with (-1 if none)."""
    depth, j = 0, len(expr) - 1
    while j >= 0:
        if expr[j] == close_:
            depth += 1
        elif expr[j] == open_:
            depth -= 1
            if depth == 0:
                break
        j -= 1
    return j


def answers_accessor(expr):
    expr = expr.strip()
    if expr.startswith("!") or re.search(r"&&|\|\||[=!<>]=", top_level(expr)):
        return False  # a truth value or a comparison
    if expr.endswith("]"):
        before = expr[:opening(expr, "[", "]")].rstrip()
        return bool(before) and (before[-1].isalnum() or before[-1] in "_)]")
    if expr.endswith(")"):
        return bool(re.search(r"(?:\.|->)\s*attr\s*$", expr[:opening(expr, "(", ")")]))
    return False


RETURN = re.compile(r"(?<![\w])return\b")


def check_file(path):
    raw = path.read_text(encoding="utf-8", errors="replace")
    s = blank_literals_and_comments(raw)
    lines = raw.splitlines()
    spans = bodies(s)
    hits = []
    for m in RETURN.finditer(s):
        inner = [b for b in spans if b[0] < m.start() < b[1]]
        if not inner:
            continue
        body = max(inner, key=lambda b: b[0])  # the innermost
        # Returns of a nested function with a declared type (a lambda inside) are its own.
        own = [b for b in bodies_between(s, body, m.start())]
        if own:
            continue
        end = m.end()
        depth = 0
        while end < len(s):
            ch = s[end]
            if ch in "([{":
                depth += 1
            elif ch in ")]}":
                depth -= 1
            elif ch == ";" and depth == 0:
                break
            end += 1
        if answers_accessor(s[m.end() : end]):
            line = s.count("\n", 0, m.start()) + 1
            if EXEMPT in lines[line - 1]:
                continue
            hits.append((line, lines[line - 1].strip()))
    return hits


def bodies_between(s, body, pos):
    """The `{` blocks with a declared answer (lambdas `-> T {`) that hold pos inside body."""
    held = []
    for m in re.finditer(r"->\s*[\w:<>,\s*&]+?\s*\{", s[body[0] : pos]):
        b = body[0] + m.end() - 1
        if match_forward(s, b, "{", "}") > pos:
            held.append(b)
    return held


def main(argv):
    paths = [pathlib.Path(a) for a in argv] or [ROOT / "qyrbelrte"]
    files = []
    for p in paths:
        files += sorted(p.rglob("*")) if p.is_dir() else [p]
    total = 0
    for f in files:
        if f.suffix not in (".cpp", ".hpp", ".h", ".cc"):
            continue
        for line, text in check_file(f):
            rel = f.resolve().relative_to(ROOT) if f.resolve().is_relative_to(ROOT) else f
            print(f"{rel}:{line}: answers an accessor: {text}")
            total += 1
    if total:
        print(f"{total} lambda(s) or function(s) answer a pybind11 accessor; give them a py::object answer")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
