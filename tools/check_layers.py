#!/usr/bin/env python3
"""Counts the reaches between parts of the package tree that run upward.

The floors come from ARCHITECTURE.md's "Layers" table, top floor first: each row names a
floor and what makes it, below `qyrbelrte/`: folders (a file belongs to the part whose folder
is the longest prefix of its path), single modules (`fwcore/wardoverseer`: its files
`wardoverseer.hpp`, `.cpp`, `_py.cpp`, `_bind.hpp`, `_<concern>.cpp`), patterns of file names
(`_*probe_py.cpp`, matched against a file's name; a pattern places a file before any
folder does) and `__init__.py` (the
package files of the folders above the floors). Every source file belongs to one floor: a
file that none names fails the check.

Two kinds of reach are counted, from core files and binding files (`*_py.cpp`) alike:
- an include of a header of a part on a higher floor;
- an import by module name of a module on a higher floor: a string in C++ that names a
  module of the package (in full, by a short root `_raz.`, `_rfwa.`, `_rfwg.`, `_rfwpia.`,
  below `qyrbelrte._qrte._raz.` as the bindings' `ImportRuntime`/`RuntimeModule` take it,
  or below a package whose dotted name, ending in a dot, the same file spells out: the
  lazy-import tables), and a Python file's `import`; one reach per file and module.
Each upward reach must have its row in ARCHITECTURE.md's table of kept upward reaches
(a row names the file and what it reaches); a row that names no reach is stale and fails
too. Exits non-zero above --max reaches in all.
"""
import argparse
import ast
import collections
import fnmatch
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"(qyrbelrte/[^"]+)"', re.M)
ROW = re.compile(r'^\|\s*(\d+)\s*\|\s*([^|]+?)\s*\|\s*([^|]+?)\s*\|', re.M)
# A row of the kept reaches: | `file` | `target` | why |
KEPT_ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|\s*(.*?)\s*\|\s*$', re.M)
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
LINE_COMMENT = re.compile(r'//[^\n]*')
DOTTED = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*$')
SOURCES = (".cpp", ".hpp", ".inc", ".py")
PKG_NAME = "qyrbelrte"
# Names that stand for a longer one (the package's short roots, and the base the bindings'
# runtime imports name their modules from).
ROOTS = {
    "_raz.": "qyrbelrte._qrte._raz.",
    "_rfwa.": "qyrbelrte._qrtea._rfwa.",
    "_rfwg.": "qyrbelrte._qrteg._rfwg.",
    "_rfwpia.": "qyrbelrte._rfwpia.",
    "fwssys.": "qyrbelrte._qrte._raz.fwssys.",
    "fwtdb.": "qyrbelrte._qrte._raz.fwtdb.",
}
KEPT_HEADING = "Kept upward reaches"


def layers_section(arch_text):
    section = arch_text.split("\n## Layers", 1)
    if len(section) < 2:
        sys.exit("ARCHITECTURE.md has no '## Layers' section")
    return section[1].split("\n## ", 1)[0]


def floors(arch_text):
    """Answers [(entry, floor number, floor name)], the longest entries first."""
    body = layers_section(arch_text)
    parts = []
    for number, name, entries in ROW.findall(body):
        for entry in re.findall(r"`([^`]+)`", entries):
            parts.append((entry.rstrip("/"), int(number), name))
    if not parts:
        sys.exit("ARCHITECTURE.md's '## Layers' table has no rows")
    return sorted(parts, key=lambda p: -len(p[0]))


def kept_rows(arch_text):
    """The table of kept upward reaches: {(file, target): why}."""
    body = layers_section(arch_text)
    part = body.split(KEPT_HEADING, 1)
    if len(part) < 2:
        return {}
    return {(f, t): why for f, t, why in KEPT_ROW.findall(part[1])}


def module_stem(name):
    """The module a file of the package tree belongs to: `gatecore_dispatch.cpp` ->
    `gatecore_dispatch` (its own stem); the caller tries shorter stems at `_`."""
    return name.split(".", 1)[0]


def part_of(path, parts, modules=None):
    """The part of `path` (below qyrbelrte/), or None."""
    folder, _, name = path.rpartition("/")
    for entry, number, fname in parts:
        if "*" in entry and fnmatch.fnmatchcase(name, entry):
            return entry, number, fname
    for entry, number, fname in parts:
        if entry == "__init__.py" or "*" in entry:
            continue
        if path == entry or path.startswith(entry + "/"):
            return entry, number, fname
        efolder, _, ename = entry.rpartition("/")
        if efolder == folder:
            stem = module_stem(name)
            if stem == ename or stem.startswith(ename + "_"):
                return entry, number, fname
    if name == "__init__.py":
        for entry, number, fname in parts:
            if entry == "__init__.py":
                return entry, number, fname
    return None


def package_modules(pkg):
    """{dotted module name: its path below qyrbelrte/}: every binding file's module, every
    Python module and package."""
    mods = {}
    for src in pkg.rglob("*"):
        rel = src.relative_to(pkg).as_posix()
        if src.name.endswith("_py.cpp"):
            mod = rel[: -len("_py.cpp")]
        elif src.name == "__init__.py":
            mod = rel[: -len("/__init__.py")] if "/" in rel else ""
        elif src.suffix == ".py":
            mod = rel[: -len(".py")]
        else:
            continue
        dotted = PKG_NAME + ("." + mod.replace("/", ".") if mod else "")
        mods[dotted] = rel
    return mods


def expand(text):
    for short, long in ROOTS.items():
        if text.startswith(short):
            return long + text[len(short):]
    return text


def cpp_strings(text):
    # Comments name modules too ("as `gatecore` does"); only code counts.
    return STRING.findall(LINE_COMMENT.sub("", text))


def named_modules_cpp(text, mods):
    """The modules of the package that a C++ file names in its strings."""
    found = set()
    strings = cpp_strings(text)
    prefixes = set()
    for s in strings:
        full = expand(s)
        if full.endswith(".") and full.startswith(PKG_NAME + ".") and DOTTED.match(full[:-1]):
            if full[:-1] in mods:
                prefixes.add(full)
        if full in mods and full != PKG_NAME:
            found.add(full)
    for s in strings:
        if not DOTTED.match(s):
            continue
        for prefix in prefixes:
            if prefix + s in mods:
                found.add(prefix + s)
    return found


def named_modules_py(text, rel, mods):
    """The modules of the package that a Python file imports."""
    found = set()
    try:
        tree = ast.parse(text)
    except SyntaxError:
        return found
    package = (PKG_NAME + "." + rel.rpartition("/")[0].replace("/", ".")).rstrip(".")
    if rel.endswith("__init__.py"):
        package = (PKG_NAME + "." + rel[: -len("/__init__.py")].replace("/", ".")) if "/" in rel else PKG_NAME
    for node in ast.walk(tree):
        names = []
        if isinstance(node, ast.Import):
            names = [a.name for a in node.names]
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                up = package.split(".")
                up = up[: len(up) - node.level + 1]
                base = ".".join(up + ([base] if base else []))
            # `from pkg import mod` reaches the module; the package only for a name it holds.
            subs = [base + "." + a.name for a in node.names]
            names = [n if expand(n) in mods else base for n in subs]
        for n in names:
            n = expand(n)
            if n in mods and n != PKG_NAME:
                found.add(n)
    return found


def scan(parts):
    pkg = ROOT / PKG_NAME
    mods = package_modules(pkg)
    unplaced = []
    includes = []  # (rel, target, mine, theirs)
    imports = []
    between = collections.Counter()
    for src in sorted(pkg.rglob("*")):
        if src.suffix not in SOURCES or not src.is_file():
            continue
        rel = src.relative_to(pkg).as_posix()
        mine = part_of(rel, parts)
        if mine is None:
            unplaced.append(rel)
            continue
        text = src.read_text(errors="replace")
        if src.suffix == ".py":
            named = named_modules_py(text, rel, mods)
        else:
            for target in INCLUDE.findall(text):
                theirs = part_of(target[len(PKG_NAME) + 1:], parts)
                if theirs is None or theirs[0] == mine[0]:
                    continue
                between["include"] += 1
                if theirs[1] < mine[1]:  # floor 1 is the top: a smaller number stands higher
                    includes.append((rel, target, mine, theirs))
            named = named_modules_cpp(text, mods)
        for mod in sorted(named):
            theirs = part_of(mods[mod], parts)
            if theirs is None or theirs[0] == mine[0]:
                continue
            between["import"] += 1
            if theirs[1] < mine[1]:
                imports.append((rel, mod, mine, theirs))
    return unplaced, includes, imports, between


def is_binding(rel):
    return rel.endswith("_py.cpp")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--max", type=int, default=None, help="fail above this many upward reaches")
    ap.add_argument("--list", action="store_true", help="print every upward reach")
    ap.add_argument("--quiet", action="store_true", help="only the counts, unless something fails")
    args = ap.parse_args()
    arch = (ROOT / "ARCHITECTURE.md").read_text()
    parts = floors(arch)
    unplaced, includes, imports, between = scan(parts)
    reaches = includes + imports
    kept = kept_rows(arch)
    unexplained = [r for r in reaches if (r[0], r[1]) not in kept]
    stale = sorted(set(kept) - {(r[0], r[1]) for r in reaches})
    over = args.max is not None and len(reaches) > args.max
    failed = over or unplaced or unexplained or stale

    def split(rs):
        b = sum(1 for r in rs if is_binding(r[0]))
        return f"{len(rs) - b} from core files, {b} from bindings"

    print(f"{between['include']} includes between parts, {len(includes)} upward ({split(includes)}); "
          f"{between['import']} imports by name between parts, {len(imports)} upward ({split(imports)}); "
          f"{len(reaches)} upward reaches in all")
    if unplaced:
        print(f"{len(unplaced)} files on no floor:", file=sys.stderr)
        for rel in unplaced:
            print(f"    {rel}", file=sys.stderr)
    if unexplained:
        print(f"{len(unexplained)} upward reaches without their row in ARCHITECTURE.md's "
              f"'{KEPT_HEADING}':", file=sys.stderr)
        for rel, target, _, _ in unexplained:
            print(f"    | `{rel}` | `{target}` | |", file=sys.stderr)
    if stale:
        print(f"{len(stale)} rows of '{KEPT_HEADING}' name no upward reach:", file=sys.stderr)
        for rel, target in stale:
            print(f"    {rel} -> {target}", file=sys.stderr)
    if args.quiet and not failed:
        return 0
    edges = collections.Counter((m[0], t[0]) for _, _, m, t in reaches)
    for (frm, to), n in edges.most_common():
        print(f"  {n:4d}  {frm} -> {to}")
    if args.list or over:
        for kind, rs in (("include", includes), ("import", imports)):
            for rel, target, _, _ in rs:
                print(f"    {kind:7s} {rel}: {target}")
    if over:
        print(f"more than {args.max} upward reaches", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
