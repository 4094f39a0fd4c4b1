"""The source check of the answers kept between calls: the host's change marks are read in
the one header of the idiom only, no number named for a tag or a version is kept in a static
by hand, and every memo has its line in the register. Checked over the package, and on cases
that tell what it finds."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_kept_answers.py"

pytestmark = pytest.mark.skipif(not CHECK.exists(), reason="no source tree")

REGISTER = "# Kept\n\n## The register\n\n| `OwnLock` (`a.hpp`) | x | T | `kept-own-lock` |\n"


def run_check(*args):
    return subprocess.run([sys.executable, str(CHECK), *map(str, args)], capture_output=True, text=True, timeout=120)


def test_package_keeps_answers_only_through_the_idiom():
    r = run_check()
    assert r.returncode == 0, r.stdout + r.stderr


FOUND = [
    ("unsigned int t = pyx::refdetail::VersionTag(cls);", "reads a change mark"),
    ("if (pyx::memo::TypeTag(t) == seen) return;", "reads a change mark"),
    ("const uint64_t v = msgids::DictVersion(d);", "reads a change mark"),
    ("return t->tp_version_tag;", "reads a change mark"),
    ("auto v = ((PyDictObject*)d)->ma_version_tag;", "reads a change mark"),
    ("k.mark = pyx::memo::InstanceMark(o);", "reads a change mark"),
    ("void F() {\n  static unsigned int keptTag = 0;\n}", "kept by hand in a static"),
    ("void F() {\n  static uint64_t seenVersion = 0;\n}", "kept by hand in a static"),
    ("thread_local uint64_t tVersion;", "kept by hand in a static"),
    ('static pyx::Memo<bool> kept("the lock class (Unlisted)");', "has no line in the register"),
    ('pyx::MemoRing<int, 4> ring{"no id at all"};', "has no line in the register"),
    ('static auto* m = new pyx::Memo<pyx::HeldObject>("a module (Other::Unlisted)");', "has no line in the register"),
]
PASSED = [
    'static pyx::Memo<bool> kept("the lock class keeps its C methods (OwnLock)", "kept-own-lock");',
    'static auto* m = new pyx::Memo<pyx::HeldObject>("the lock (Lock::OwnLock)");',
    "const pyx::MemoKey key = pyx::ClassKey(t).Count(n);",
    "k.Type(t).Dict(d);",
    "py::object tag = TypeTag();  // a journal entry's own kind",
    "// reads tp_version_tag: words only",
    'const char* s = "DictVersion(d)";',
    "static unsigned int count = 0;",
    "unsigned int tag = 0;  // a member, not a static",
]


@pytest.mark.parametrize("text, found", FOUND + [(t, None) for t in PASSED])
def test_check_tells_answers_kept_by_hand(tmp_path, text, found):
    src, reg = tmp_path / "case.cpp", tmp_path / "register.md"
    src.write_text(text + "\n")
    reg.write_text(REGISTER)
    r = run_check(src, "--register", reg)
    if found is None:
        assert r.returncode == 0, r.stdout + r.stderr
    else:
        assert r.returncode == 1 and found in r.stdout, r.stdout + r.stderr
