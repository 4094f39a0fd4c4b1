#!/usr/bin/env python3
"""Finds data members of records (class and struct bodies) that start uninitialised.

A member that no constructor sets and that has no default member initialiser holds
whatever the memory held: a copy of the record copies garbage, a read answers it, and no
sanitizer sees it (the memory is written, only not by us). So every data member whose type
leaves it indeterminate when default-initialised has its initialiser at its declaration
(`int n_ = 0;`, `T* p_ = nullptr;`, `EKind k_{};`), whatever the constructors do.

Types that leave a member indeterminate, as the check tells them from the text:
  * the built-in arithmetic types and the C and C++ library's aliases of them (size_t,
    int64_t, Py_ssize_t, pid_t, ...), and aliases of the package that name one (`using
    Id = int64_t;`);
  * pointers (`T*`, `T* const`, a function pointer), raw arrays of such types;
  * enumerations defined in the package;
  * `std::chrono` durations (their count is a plain number), the package's aliases of them,
    and `std::array`s of any of the above;
  * a template parameter of the enclosing record (`T v_;` may be an `int`);
  * the host's and the system's plain structs (`PyGILState_STATE`, `timespec`, ...).
Members of class types (std::string, py::object, std::atomic, a record of the package,
which this check looks at by itself) are set by their own constructor and pass. Exempt as
the compiler checks them itself: references and `const` members (every constructor must set
them), static members, unions (one member at most may have an initialiser).

The sources are read with comments, literals and preprocessor lines blanked; a record is a
`class`/`struct` head followed by its `{...}` body; the body's declarations are split at
`;` at its own level, function bodies and nested records skipped. A member that has to
stay without one (none today) would be named here, not skipped silently.

Usage: check_member_inits.py [paths...]  (default: the package's C++ sources; the
enumerations and aliases it knows are those of the files it reads).
Exits 1 and lists `file:line: record::member (type)` for each member found.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from check_accessor_returns import blank_literals_and_comments, match_forward  # noqa: E402

SUFFIXES = (".hpp", ".cpp", ".inc")
BUILTIN = {"bool", "char", "wchar_t", "char8_t", "char16_t", "char32_t", "short", "int", "long", "signed",
           "unsigned", "float", "double"}
LIB_SCALARS = {
    "size_t", "ssize_t", "ptrdiff_t", "intptr_t", "uintptr_t", "intmax_t", "uintmax_t", "max_align_t",
    "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t",
    "int_fast8_t", "int_fast16_t", "int_fast32_t", "int_fast64_t", "uint_fast8_t", "uint_fast16_t",
    "uint_fast32_t", "uint_fast64_t", "int_least32_t", "uint_least32_t",
    "pid_t", "uid_t", "gid_t", "time_t", "off_t", "mode_t", "socklen_t", "sig_atomic_t", "clockid_t",
    "pthread_t", "nfds_t", "useconds_t", "suseconds_t", "ino_t", "dev_t", "nlink_t", "blksize_t",
    "Py_ssize_t", "Py_hash_t", "Py_UCS1", "Py_UCS2", "Py_UCS4", "PyGILState_STATE", "PyThread_type_lock",
    "vectorcallfunc", "destructor", "binaryfunc", "unaryfunc", "getter", "setter", "PyCFunction",
    "timespec", "timeval", "sigset_t", "sigaction", "pollfd", "sockaddr", "sockaddr_in", "sockaddr_in6",
    "sockaddr_un", "sockaddr_storage", "stat", "rlimit", "tm", "pthread_mutex_t", "pthread_cond_t",
    "pthread_attr_t", "pthread_once_t", "sem_t", "jmp_buf", "sigjmp_buf", "va_list", "FILE",
    "nullptr_t", "byte",
}
DURATIONS = {"duration", "nanoseconds", "microseconds", "milliseconds", "seconds", "minutes", "hours", "days",
             "weeks", "months", "years"}
QUALIFIERS = {"const", "volatile", "mutable", "inline", "constexpr", "constinit", "typename", "struct", "class",
              "union", "enum", "register", "thread_local"}
SKIP_FIRST = {"using", "typedef", "friend", "static_assert", "template", "extern", "namespace", "return", "public",
              "private", "protected", "operator", "explicit", "virtual", "concept", "requires"}
# A nested record or enumeration, its definition or its forward declaration (not a member
# declared with an elaborated type, `struct timespec ts_;`).
NESTED = re.compile(r"(?:class|struct|union|enum)\b(?:[^;{]*\{|\s*(?:class\s+|struct\s+)?[\w:]+\s*(?::[^;{]*)?$)", re.S)

IDENT = re.compile(r"[A-Za-z_]\w*")
RECORD = re.compile(r"(?<![\w:])(class|struct|union)\b")
ENUM_DEF = re.compile(r"\benum\s+(?:class\s+|struct\s+)?(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?::[^;{]*)?\{")
ALIAS = re.compile(r"\busing\s+([A-Za-z_]\w*)\s*=\s*([^;]+);")
TYPEDEF = re.compile(r"\btypedef\s+([^;{}]+?)\s*\b([A-Za-z_]\w*)\s*;")
TEMPLATE_HEAD = re.compile(r"template\s*<$")


def blank_preprocessor(s):
    """Preprocessor lines (with their continuations) blanked, lengths kept."""
    out = []
    cont = False
    for line in s.split("\n"):
        if cont or line.lstrip().startswith("#"):
            cont = line.endswith("\\")
            out.append(" " * len(line))
        else:
            out.append(line)
    return "\n".join(out)


def match_angle(s, i, end):
    """The index after the `>` that closes the `<` at s[i], parens and braces skipped;
    `end` when none does (a less-than)."""
    depth = 0
    j = i
    while j < end:
        c = s[j]
        if c in "({[":
            j = match_forward(s, j, c, {"(": ")", "{": "}", "[": "]"}[c])
            continue
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                return j + 1
        elif c in ";":
            return end
        j += 1
    return end


def top_level(s):
    """Yields (index, char) of `s` outside (), [], {} and template <...>; a bracketed group
    as (index of its closing bracket, its opening bracket)."""
    i, n = 0, len(s)
    while i < n:
        c = s[i]
        if c in "([{":
            i = match_forward(s, i, c, {"(": ")", "[": "]", "{": "}"}[c])
            yield i - 1, c
            continue
        if c == "<" and i > 0 and (s[i - 1].isalnum() or s[i - 1] in "_ ") and not s.startswith("<<", i) \
                and not re.search(r"\boperator\s*$", s[:i]):
            j = match_angle(s, i, n)
            if j < n or s.rstrip().endswith(">"):
                i = j
                continue
        yield i, c
        i += 1


def is_function(head):
    """Whether a declaration's text (up to its `{`, `;`) declares a function: a parameter
    list at its own level before any initialiser, or an operator."""
    if re.search(r"\boperator\b", head):
        return True
    for i, c in top_level(head):
        if c == "=":
            return False
        if c == "(":
            opened = group_open(head, i)
            before = head[:opened].rstrip()
            if re.search(r"\b(decltype|alignas|noexcept|__attribute__|sizeof)$", before):
                continue
            if head[opened + 1:i].lstrip().startswith(("*", "&")) and not before.endswith((")", "]")):
                return False  # a function pointer: a data member
            return True
    return False


def group_open(s, close):
    """The index of the bracket that the one at `close` closes."""
    pairs = {")": "(", "]": "[", "}": "{"}
    c = s[close]
    depth = 0
    for j in range(close, -1, -1):
        if s[j] == c:
            depth += 1
        elif s[j] == pairs[c]:
            depth -= 1
            if depth == 0:
                return j
    return 0


def line_of(s, i):
    return s.count("\n", 0, i) + 1


class Record:
    def __init__(self, name, params, start, end, kind):
        self.name, self.params, self.start, self.end, self.kind = name, params, start, end, kind


def template_params(s, kw):
    """The type parameters of a `template <...>` right before the record head at `kw`."""
    before = s[:kw].rstrip()
    if not before.endswith(">"):
        return set()
    # Walk back to the matching `<` of `template <`.
    depth = 0
    for j in range(len(before) - 1, -1, -1):
        if before[j] == ">":
            depth += 1
        elif before[j] == "<":
            depth -= 1
            if depth == 0:
                if TEMPLATE_HEAD.search(before[:j + 1]):
                    inner = before[j + 1:-1]
                    return set(re.findall(r"\b(?:class|typename)\s*(?:\.\.\.)?\s*([A-Za-z_]\w*)", inner))
                return set()
    return set()


def records(s):
    """Every record definition of `s`: name, template type parameters, body span."""
    found = []
    for m in RECORD.finditer(s):
        kind = m.group(1)
        before = s[:m.start()].rstrip()
        if re.search(r"\benum$", before) or before.endswith(("<", ",")) or re.search(r"\bfriend$", before):
            continue
        i = m.end()
        n = len(s)
        name = ""
        while True:  # attributes
            while i < n and s[i].isspace():
                i += 1
            if s.startswith("[[", i):
                i = match_forward(s, i, "[", "]")
            elif s.startswith("alignas", i) or s.startswith("__attribute__", i):
                i = s.find("(", i)
                i = match_forward(s, i, "(", ")")
            else:
                break
        nm = re.compile(r"([A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*)").match(s, i)
        if nm:
            name = nm.group(1).split("::")[-1].strip()
            i = nm.end()
            while i < n and s[i].isspace():
                i += 1
            if s.startswith("<", i):  # a specialisation
                i = match_angle(s, i, n)
        while i < n and s[i].isspace():
            i += 1
        if re.match(r"final\b", s[i:i + 6]):
            i += 5
            while i < n and s[i].isspace():
                i += 1
        if i < n and s[i] == ":" and not s.startswith("::", i):
            j = i + 1
            while j < n and s[j] not in "{;()=":
                if s[j] == "<":
                    j = match_angle(s, j, n)
                    continue
                j += 1
            i = j
        if i < n and s[i] == "{":
            end = match_forward(s, i, "{", "}")
            found.append(Record(name or "(anonymous)", template_params(s, m.start()), i + 1, end - 1, kind))
    return found


def declarations(s, rec):
    """(start, text) of the declarations of a record's own level, function bodies and
    nested records left out."""
    i, end = rec.start, rec.end
    seg = i
    out = []
    while i < end:
        c = s[i]
        if c in "([":
            i = match_forward(s, i, c, ")" if c == "(" else "]")
            continue
        if c == "<":
            head = s[seg:i]
            if re.search(r"(?:^|[\w>\s])$", head) and not re.search(r"\boperator\s*$", head):
                j = match_angle(s, i, end)
                if j < end:
                    i = j
                    continue
        if c == "{":
            head = strip_head(s[seg:i])
            j = match_forward(s, i, "{", "}")
            first = IDENT.match(head)
            if first and first.group(0) in ("class", "struct", "union", "enum"):
                i = j  # a nested type: its declarators, if any, up to `;`
                continue
            if is_function(head):
                if in_member_inits(head) and re.search(r"[\w>]\s*$", head):
                    i = j  # a member's braced initialiser in a constructor's list
                    continue
                i = j
                seg = i
                continue
            i = j  # a braced initialiser
            continue
        if c == ":" and not s.startswith("::", i) and s[i - 1] != ":":
            if re.fullmatch(r"\s*(public|private|protected)\s*", s[seg:i]):
                seg = i + 1
        if c == ";":
            out.append((seg, s[seg:i]))
            seg = i + 1
        i += 1
    return out


def in_member_inits(head):
    """Whether a function head has reached its constructor's member-initialiser list."""
    for i, c in top_level(head):
        if c == ":" and not head.startswith("::", i) and (i == 0 or head[i - 1] != ":"):
            before = head[:i].rstrip()
            if before.endswith(")") or re.search(r"\b(noexcept|const)$", before):
                return True
    return False


def strip_head(t):
    """A declaration's text without access specifiers and leading attributes."""
    t = t.strip()
    while True:
        m = re.match(r"(public|private|protected)\s*:(?!:)\s*", t)
        if m:
            t = t[m.end():]
            continue
        if t.startswith("[["):
            t = t[match_forward(t, 0, "[", "]"):].lstrip()
            continue
        m = re.match(r"(alignas|__attribute__)\s*\(", t)
        if m:
            t = t[match_forward(t, m.end() - 1, "(", ")"):].lstrip()
            continue
        return t


def split_declarators(t):
    """The declaration's comma-separated parts at its own level."""
    parts, start = [], 0
    for i, c in top_level(t):
        if c == ",":
            parts.append(t[start:i])
            start = i + 1
    parts.append(t[start:])
    return parts


def has_init(part):
    for i, c in top_level(part):
        if c in "={":
            return True
    return False


def declarator_name(part):
    """The member's name and the text before it: the last identifier before its
    initialiser, array bound or bit width; a function pointer's `(*name)`."""
    m = re.search(r"\(\s*[*&]\s*([A-Za-z_]\w*)\s*\)", part)
    if m:
        return m.group(1), part[:m.start(1)]
    cut = len(part)
    for i, c in top_level(part):
        if c == "[":
            cut = group_open(part, i)
            break
        if c in "={" or (c == ":" and not part.startswith("::", i) and part[i - 1] != ":"):
            cut = i if c != "{" else group_open(part, i)
            break
    names = list(IDENT.finditer(part[:cut]))
    if not names:
        return "", ""
    return names[-1].group(0), part[:names[-1].start()]


class Kinds:
    """The package's enumerations, records and type aliases, each file's own apart: a name
    is taken as the file defines it, else as the package does (a record wins over an
    enumeration or alias of the same name elsewhere)."""

    def __init__(self, texts):
        self.local = {}
        self.enums, self.records, self.aliases = set(), set(), {}
        for f, s in texts.items():
            enums = set(ENUM_DEF.findall(s))
            recs = {r.name for r in records(s)}
            aliases = {}
            for name, target in ALIAS.findall(s):
                aliases.setdefault(name, []).append(target)
            for target, name in TYPEDEF.findall(s):
                if "(" not in target:
                    aliases.setdefault(name, []).append(target)
            self.local[f] = (enums, recs, aliases)
            self.enums |= enums
            self.records |= recs
            for name, targets in aliases.items():
                self.aliases.setdefault(name, []).extend(targets)

    def named(self, name, f, params, seen):
        """Whether the type `name` leaves a member indeterminate, read in file `f`."""
        if name in seen:
            return False
        seen = seen | {name}
        enums, recs, aliases = self.local.get(f, (set(), set(), {}))
        if name in aliases:
            return all(self.indeterminate(t, f, params, seen) for t in aliases[name])
        if name in enums:
            return True
        if name in recs:
            return False
        if name in self.records:
            return False
        if name in self.enums:
            return True
        if name in self.aliases:
            return all(self.indeterminate(t, f, params, seen) for t in self.aliases[name])
        return False

    def indeterminate(self, type_text, f, params, seen=frozenset()):
        """Whether a member of this type (declarator part apart) is left indeterminate."""
        t = type_text.strip()
        outer = re.sub(r"<.*>", "<>", t)
        # `const` that applies to the member itself (after its last `*`, or in a type
        # without one): every constructor must set it, the compiler checks.
        if re.search(r"\bconst\b", outer.rsplit("*", 1)[-1]):
            return False
        if "*" in outer or "(" in outer:
            return True
        # std::array<T, N> of an indeterminate T; a duration.
        m = re.match(r"(?:::)?\s*(?:std\s*::\s*)?array\s*<(.*),[^,]*>\s*$", t)
        if m:
            return self.indeterminate(m.group(1), f, params, seen)
        if re.match(r"(?:::)?\s*(?:std\s*::\s*)?(?:chrono\s*::\s*)?duration\s*<", t):
            return True
        if "<" in t:
            return False  # another class template
        words = [w for w in IDENT.findall(t) if w not in QUALIFIERS]
        if not words:
            return False
        if all(w in BUILTIN for w in words):
            return True
        last = words[-1]
        if last in params:
            return True
        if last in DURATIONS and (re.search(r"\bchrono\b", t) or "::" in t):
            return True
        # A library's name, plain or in std (not a namesake in another namespace).
        if last in LIB_SCALARS and not re.search(r"\w\s*::\s*" + last + r"\b", t.replace("std::", "")):
            return True
        return self.named(last, f, params, seen)


def members_without_init(path, text, kinds):
    """[(line, record, member, type)] of the members of `text` that start indeterminate."""
    s = blank_preprocessor(blank_literals_and_comments(text))
    found = []
    recs = records(s)
    for rec in recs:
        if rec.kind == "union":
            continue
        params = set(rec.params)
        for outer in recs:  # the type parameters of enclosing templates
            if outer.start < rec.start and rec.end <= outer.end:
                params |= outer.params
        for start, raw in declarations(s, rec):
            t = strip_head(raw)
            first = IDENT.match(t)
            if not t or (first and first.group(0) in SKIP_FIRST) or t.startswith("~") or NESTED.match(t):
                continue
            # A static member, whatever specifiers come before `static`.
            if "static" in IDENT.findall(t.split("<", 1)[0].split("=", 1)[0]) or is_function(t):
                continue
            at = start + raw.find(t)
            parts = split_declarators(t)
            name, before = declarator_name(parts[0])
            if not name:
                continue
            # What the declarators share: the type without the first one's `*` and `&`.
            shared = re.sub(r"[*&\s]+$", "", before)
            offset = 0
            for k, part in enumerate(parts):
                if k:
                    name, before = declarator_name(part)
                    before = shared + " " + before
                here = at + offset + (part.find(name) if name else 0)
                offset += len(part) + 1
                if not name or has_init(part):
                    continue
                if re.search(r"&\s*$", before.strip()):
                    continue  # a reference
                if kinds.indeterminate(before, path, params):
                    found.append((line_of(s, here), rec.name, name, " ".join(before.split())))
    return found


def sources(paths):
    if not paths:
        return sorted(p for p in (ROOT / "qyrbelrte").rglob("*") if p.suffix in SUFFIXES)
    out = []
    for p in map(pathlib.Path, paths):
        out += sorted(q for q in p.rglob("*") if q.suffix in SUFFIXES) if p.is_dir() else [p]
    return out


def main(argv):
    files = sources(argv)
    texts = {f: f.read_text(errors="replace") for f in files}
    # The enumerations and aliases are those of the files checked.
    kinds = Kinds({f: blank_preprocessor(blank_literals_and_comments(t)) for f, t in texts.items()})
    found = []
    for f, text in texts.items():
        for line, rec, name, type_text in members_without_init(f, text, kinds):
            try:
                shown = f.relative_to(ROOT)
            except ValueError:
                shown = f
            found.append(f"{shown}:{line}: {rec}::{name} ({type_text}) has no initialiser")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
