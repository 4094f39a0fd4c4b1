#!/usr/bin/env python3
"""Counts the includes between parts of the package tree that run upward.

The floors come from ARCHITECTURE.md's "Layers" table, top floor first: each row names
a floor and the folders (below `qyrbelrte/`) that make it. A file belongs to the part whose
folder is the longest prefix of its path; an include from a file to a header of a part on
a higher floor runs upward. Binding files (`*_py.cpp`) are glue of their own module and
are not counted. Exits non-zero when more than --max upward includes are found.
"""
import argparse
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"(qyrbelrte/[^"]+)"', re.M)
ROW = re.compile(r'^\|\s*(\d+)\s*\|\s*([^|]+?)\s*\|\s*([^|]+?)\s*\|', re.M)


def floors(arch_text):
    """Answers [(folder, floor number, floor name)], the longest folders first."""
    section = arch_text.split("\n## Layers", 1)
    if len(section) < 2:
        sys.exit("ARCHITECTURE.md has no '## Layers' section")
    body = section[1].split("\n## ", 1)[0]
    parts = []
    for number, name, folders in ROW.findall(body):
        for folder in re.findall(r"`([^`]+)`", folders):
            parts.append((folder.rstrip("/"), int(number), name))
    if not parts:
        sys.exit("ARCHITECTURE.md's '## Layers' table has no rows")
    return sorted(parts, key=lambda p: -len(p[0]))


def part_of(path, parts):
    for folder, number, name in parts:
        if path == folder or path.startswith(folder + "/"):
            return folder, number, name
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--max", type=int, default=None, help="fail above this many")
    ap.add_argument("--list", action="store_true", help="print every upward include")
    ap.add_argument("--quiet", action="store_true", help="only the count, unless above --max")
    args = ap.parse_args()
    parts = floors((ROOT / "ARCHITECTURE.md").read_text())
    pkg = ROOT / "qyrbelrte"
    upward = []
    between = 0
    for src in sorted(pkg.rglob("*")):
        if src.suffix not in (".cpp", ".hpp", ".inc") or src.name.endswith("_py.cpp"):
            continue
        rel = src.relative_to(pkg).as_posix()
        mine = part_of(rel, parts)
        if mine is None:
            continue
        for target in INCLUDE.findall(src.read_text(errors="replace")):
            theirs = part_of(target[len("qyrbelrte/"):], parts)
            if theirs is None or theirs[0] == mine[0]:
                continue
            between += 1
            # Floor 1 is the top: a smaller number stands higher.
            if theirs[1] < mine[1]:
                upward.append((rel, target, mine, theirs))
    edges = collections.Counter((m[0], t[0]) for _, _, m, t in upward)
    over = args.max is not None and len(upward) > args.max
    print(f"{between} includes between parts, {len(upward)} upward")
    if args.quiet and not over:
        return 0
    for (frm, to), n in edges.most_common():
        print(f"  {n:4d}  {frm} -> {to}")
    if args.list or over:
        for rel, target, _, _ in upward:
            print(f"    {rel}: {target}")
    if over:
        print(f"more than {args.max} upward includes", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
