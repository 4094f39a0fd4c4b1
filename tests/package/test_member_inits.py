"""The source check for data members that start uninitialised: every member of a record whose
type leaves it indeterminate (a number, a pointer, an enumeration, a duration, a template
parameter) has its initialiser at its declaration. A record copied before anything set such a
field copies garbage, which no sanitizer reports; only this check sees it."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_member_inits.py"

pytestmark = pytest.mark.skipif(not CHECK.exists(), reason="no source tree")


def run_check(*paths):
    return subprocess.run([sys.executable, str(CHECK), *map(str, paths)], capture_output=True, text=True, timeout=120)


def test_package_members_all_have_initialisers():
    r = run_check()
    assert r.returncode == 0, r.stdout + r.stderr


# (source, the member the check names)
FOUND = [
    ("struct R { int n; };", "R::n"),
    ("class C {\n public:\n  C();\n\n private:\n  bool on_;\n};", "C::on_"),
    ("struct R { const char* name; };", "R::name"),
    ("struct R { PyObject *a = nullptr, *b; };", "R::b"),
    ("enum class E { eA };\nstruct R { E e; };", "R::e"),
    ("using Id = int64_t;\nstruct R { Id id; };", "R::id"),
    ("struct R { std::chrono::nanoseconds span; };", "R::span"),
    ("struct R { Clock::duration waited; };", "R::waited"),
    ("struct R { std::array<uint8_t, 4> bytes; };", "R::bytes"),
    ("template <class T>\nstruct Box { T v; };", "Box::v"),
    ("struct R { int a[4]; };", "R::a"),
    ("struct R { void (*fn)(int); };", "R::fn"),
    ("struct Outer {\n  struct Inner { size_t n; };\n  Inner i;\n};", "Inner::n"),
    ("struct R {\n  int f() { return 1; }\n  int n;\n};", "R::n"),
    ("struct R {\n  R() : a_(1), b_{2} {}\n  int a_ = 0;\n  int b_ = 0;\n  int c_;\n};", "R::c_"),
    ("struct R { timespec ts; };", "R::ts"),
    ("struct R { unsigned bits : 3; };", "R::bits"),
    ("void f() {\n  struct Local { double x; };\n}", "Local::x"),
    ("struct R : Base<int, 2> { long n; };", "R::n"),
    ("struct R final { std::atomic<int>* p; };", "R::p"),
    ("class R {\n  std::string s_;\n  int64_t dropped_;\n};", "R::dropped_"),
]
PASSED = [
    "struct R { int n = 0; bool b{}; PyObject* p{}; };",
    "struct R { std::string s; py::object o; std::vector<int> v; std::optional<int64_t> m; };",
    "struct R { std::atomic<int64_t> n; std::chrono::steady_clock::time_point t; };",
    "struct R {\n  R(int& r_) : n(1), r(r_) {}\n  const int n;\n  int& r;\n  int* const p;\n};",
    "struct R { static int n; static constexpr int k = 1; };",
    "struct R {\n  int f(int);\n  int g() const;\n  R() = default;\n  ~R();\n  bool operator<(const R&) const;\n};",
    "struct R { using T = int; typedef int U; friend class X; };",
    "union U { int i; float f; };",
    "enum class E { eA, eB };",
    "template <class T, int N>\nstruct A { T v{}; };",
    "// struct R { int n; };",
    'const char* s = "struct R { int n; };";',
    "struct R { std::function<void(int)> f; std::map<int, int*> m; };",
    "#define M(x) struct x { int n; }",
    "struct R { std::array<std::string, 2> a; };",
    "class X;\nstruct Y;",
    "struct Outer {\n  struct Inner { size_t n = 0; };\n  Inner i;\n};",
    "struct R {\n  explicit R(int n_) : n(n_) {}\n  int n = 0;\n};",
]


@pytest.mark.parametrize("text, member", FOUND + [(t, None) for t in PASSED])
def test_check_tells_members_without_initialisers(tmp_path, text, member):
    src = tmp_path / "case.hpp"
    src.write_text(text + "\n")
    r = run_check(src)
    if member is None:
        assert r.returncode == 0, r.stdout + r.stderr
    else:
        assert r.returncode == 1, r.stdout + r.stderr
        [line] = r.stdout.splitlines()
        assert f": {member} (" in line and line.endswith("has no initialiser"), line
