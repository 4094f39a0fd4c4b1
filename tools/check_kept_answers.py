#!/usr/bin/env python3
"""Finds answers kept between calls outside the one checked idiom (`pyx/pyxmemo.hpp`).

A kept answer stands under a key that every change of what it answers moves; the host's
change marks (a class's version tag, a dictionary's version) are read in one header, and a
cache is a `pyx::Memo`/`pyx::MemoRing` that verify mode checks at every hit. This check finds:
  * a read of a change mark outside that header: the fields (`tp_version_tag`,
    `ma_version_tag`) or the readers (`TypeTag(x)`, `TypeTagOf(x)`, `DictVersion(x)`,
    `VersionTag(x)`, `InstanceMark(x)`, whatever their namespace);
  * a `static` or `thread_local` number named for a tag or a version (a cache written by
    hand);
  * a memo (`Memo`, `MemoRing`, `ClassMemo`) whose name does not end with `(... Id)` where `Id` (after any `Class::`) is named
    in backticks in the register, `docs/internals/kept-answers.md`.
The files in PENDING still keep answers by hand; each is allowed its reads and statics until
it is converted, and the check fails once one no longer needs its entry (so the list only
shrinks).

Usage: check_kept_answers.py [paths...]  (default: the package's C++ sources). Exits 1 and
lists `file:line: what` for each finding.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from check_accessor_returns import blank_literals_and_comments  # noqa: E402

PACKAGE = ROOT / "qyrbelrte"
REGISTER = ROOT / "docs" / "internals" / "kept-answers.md"
# The idiom itself, and its test-only probe (its memo is the tests' own).
IDIOM = {"qyrbelrte/_qrte/pyx/pyxmemo.hpp"}
PROBE = {"qyrbelrte/_qrte/_raz/fwssys/fwcore/types/_pyxprobe_py.cpp"}
# Files that still keep answers by hand (reads of the marks, hand-written keys).
PENDING = {
    "qyrbelrte/_qrte/pyx/pyxref.hpp",  # refdetail::VersionTag, FactsCache, ModuleAttr
    "qyrbelrte/_qrte/pyx/pyxcall.cpp",
    "qyrbelrte/_qrte/pyx/pyxface.cpp",
    "qyrbelrte/_qrte/pyx/pyxinstance.cpp",
    "qyrbelrte/_qrteg/_rfwg/gateletters.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_executor.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_queries.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob_ops.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry_run.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmsg/apiimpl/letterpostcore.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterenums.hpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettertopcore.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/slotplace.hpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobview.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/letterroute.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.cpp",
    "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink_ops.cpp",
}

MARK_READ = re.compile(
    r"\b(?:tp_version_tag|ma_version_tag)\b"
    r"|\b(?:TypeTag|TypeTagOf|DictVersion|VersionTag|InstanceMark)\s*\(\s*[^)\s]"
)
HAND_STATIC = re.compile(
    r"^[ \t]*(?:static|thread_local)\b(?:\s+(?:thread_local|const|inline|mutable))*"
    r"\s+(?:std::)?(?:unsigned\s+int|unsigned|uint32_t|uint64_t|int64_t|size_t)\s+"
    r"(\w*(?:[Tt]ag|[Vv]ersion)\w*)\s*(?:[=;{,]|\[)",
    re.M,
)
MEMO_NAME = re.compile(
    r"\b(?:Class)?Memo(?:Ring)?\s*<[^;{}()]*?>\s*(?:\*?\s*\w+\s*)?[({]\s*\""
)


def relative(path):
    try:
        return path.resolve().relative_to(ROOT).as_posix()
    except ValueError:
        return path.as_posix()


def register_ids(text):
    """The names in backticks in the register section."""
    at = text.find("## The register")
    return set(re.findall(r"`([^`]+)`", text[at if at >= 0 else 0:]))


def memo_id(name):
    """The id a memo's name ends with: `(... Id)`, `Class::Id` read as `Id`."""
    m = re.search(r"\(([^()]*)\)\s*$", name)
    if not m:
        return None
    return m.group(1).split()[-1].split("::")[-1] if m.group(1).split() else None


def check_file(path, ids):
    rel = relative(path)
    raw = path.read_text(errors="replace")
    code = blank_literals_and_comments(raw)
    line = lambda at: code.count("\n", 0, at) + 1  # noqa: E731
    found = []
    if rel not in IDIOM:
        hand = [(m.start(), f"reads a change mark ({m.group(0).strip()}...) outside pyx/pyxmemo.hpp")
                for m in MARK_READ.finditer(code)]
        hand += [(m.start(1), f"a number `{m.group(1)}` kept by hand in a static") for m in HAND_STATIC.finditer(code)]
        if rel in PENDING:
            hand = []
        found += [(line(at), what) for at, what in hand]
    if rel not in PROBE and rel not in IDIOM:
        for m in MEMO_NAME.finditer(code):
            start = m.end()
            end = raw.find('"', start)
            name = raw[start:end]
            i = memo_id(name)
            if i is None or i not in ids:
                found.append((line(m.start()), f'the memo "{name}" has no line in the register'))
    return found


def pending_unneeded():
    """The files of PENDING that read no mark and keep no number by hand any more."""
    out = []
    for rel in sorted(PENDING):
        p = ROOT / rel
        if not p.exists():
            out.append((rel, "listed as pending, but there is no such file"))
            continue
        code = blank_literals_and_comments(p.read_text(errors="replace"))
        if not MARK_READ.search(code) and not HAND_STATIC.search(code):
            out.append((rel, "listed as pending, but keeps no answer by hand any more"))
    return out


def main(argv):
    register = argv[argv.index("--register") + 1] if "--register" in argv else None
    paths = [a for a in argv if a != "--register" and a != register]
    ids = register_ids(pathlib.Path(register or REGISTER).read_text())
    files = [pathlib.Path(p) for p in paths] or sorted(
        p for p in PACKAGE.rglob("*") if p.suffix in {".cpp", ".hpp", ".h", ".cc"})
    problems = []
    for f in files:
        problems += [(relative(f), n, what) for n, what in check_file(f, ids)]
    if not paths:
        problems += [(rel, 1, what) for rel, what in pending_unneeded()]
    for rel, n, what in problems:
        print(f"{rel}:{n}: {what}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
