#!/usr/bin/env python3
"""Reads the text source file and checks it against the text identifiers.

Usage: gen_wordings_plain.py <identifiers.def> <texts.txt> <out.inc>
Writes a C++ initializer list of the texts, indexed by identifier value.
"""
import re
import sys


def parse_texts(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, sep, text = line.partition(" = ")
            if not sep:
                if line.endswith(" ="):
                    name, text = line[:-2], ""
                else:
                    sys.exit("%s:%d: expected '<identifier> = <text>'" % (path, lineno))
            out.append((name.strip(), unescape(text, path, lineno)))
    return out


def unescape(text, path, lineno):
    res, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in "nt\\":
                sys.exit("%s:%d: bad escape" % (path, lineno))
            res.append({"n": "\n", "t": "\t", "\\": "\\"}[text[i + 1]])
            i += 2
        else:
            res.append(c)
            i += 1
    return "".join(res)


def main():
    ids_def, texts_path, out_path = sys.argv[1:4]
    names = [m.group(1) for m in (re.match(r"QYR_TK\((\w+)\)", l) for l in open(ids_def)) if m]
    texts = parse_texts(texts_path)
    got = [n for n, _ in texts]
    if got != names:
        for i, (a, b) in enumerate(zip(got, names)):
            if a != b:
                sys.exit("%s: entry %d is %s, expected %s" % (texts_path, i, a, b))
        sys.exit("%s: %d texts for %d identifiers" % (texts_path, len(got), len(names)))
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("// Generated from %s; do not edit.\n" % texts_path.split("/")[-1])
        for _, t in texts:
            b = t.encode("utf-8")
            f.write('"' + "".join("\\x%02x" % c for c in b) + '",\n')


if __name__ == "__main__":
    main()
