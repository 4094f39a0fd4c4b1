"""The source checks, each over the package and on cases that tell what it finds:
- lambdas and `auto` functions that answer a pybind11 accessor (a lazy object keeping a
  borrowed handle to what it was taken from);
- data members that start uninitialised: every member of a record whose type leaves it
  indeterminate (a number, a pointer, an enumeration, a duration, a template parameter) has
  its initialiser at its declaration. A record copied before anything set such a field
  copies garbage, which no sanitizer reports; only this check sees it."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_accessor_returns.py"
MEMBERS = ROOT / "tools" / "check_member_inits.py"

pytestmark = pytest.mark.skipif(not CHECK.exists(), reason="no source tree")


def run_check(*paths, check=CHECK):
    return subprocess.run([sys.executable, str(check), *map(str, paths)], capture_output=True, text=True, timeout=120)


def test_package_has_no_accessor_answers():
    r = run_check()
    assert r.returncode == 0, r.stdout + r.stderr


def test_package_members_all_have_initialisers():
    r = run_check(check=MEMBERS)
    assert r.returncode == 0, r.stdout + r.stderr


FOUND = [
    'auto f = [] { return X.attr("__dict__")["__init__"]; };',
    'c.Get([name] { return py::module_::import("enum").attr(name); });',
    'c.Get([]() mutable noexcept { return m.attr("x"); });',
    'auto Field(py::handle t) { return py::tuple(t)[0]; }',
    'auto f = [](py::handle s) {\n  if (!s) return s.attr("a");\n  return s.attr("b");\n};',
    'decltype(auto) Item(py::dict d) { return d["k"]; }',
]
PASSED = [
    'auto f = []() -> py::object { return X.attr("__dict__")["__init__"]; };',
    'auto f = [] { return py::object(X.attr("x")); };',
    'py::object Get(py::handle o) { return o.attr("x"); }',
    'auto f = [&] { return a[0] && b[1]; };',
    'auto f = [&] { return !o.attr("x"); };',
    'auto f = [] { return v[i]; };  // plain subscript',
    'auto f = [] { return g(); };',
    'auto f = [] { auto h = [](py::handle o) -> py::object { return o.attr("x"); }; return h(y); };',
    '// auto f = [] { return X.attr("x"); };',
    'const char* t = "[] { return X.attr(1); }";',
    'int v = a[i];',
]


@pytest.mark.parametrize("text, found", [(t, True) for t in FOUND] + [(t, False) for t in PASSED])
def test_check_tells_accessor_answers(tmp_path, text, found):
    src = tmp_path / "case.cpp"
    src.write_text("void Case() {\n" + text + "\n}\n")
    r = run_check(src)
    assert (r.returncode == 1) == found, r.stdout + r.stderr


# (source, the member the check names)
MEMBERS_FOUND = [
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
    ("struct R { struct timespec ts; };", "R::ts"),
    ("struct R {\n  struct Inner;\n  enum class E : int;\n  mutable size_t n;\n};", "R::n"),
]
MEMBERS_PASSED = [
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
    "struct R { inline static int* p; static constexpr const char* kName = \"r\"; };",
    "struct R {\n  struct Inner { int a = 0; } inner;\n  enum class E { eA } e = E::eA;\n};",
]


@pytest.mark.parametrize("text, member", MEMBERS_FOUND + [(t, None) for t in MEMBERS_PASSED])
def test_check_tells_members_without_initialisers(tmp_path, text, member):
    src = tmp_path / "case.hpp"
    src.write_text(text + "\n")
    r = run_check(src, check=MEMBERS)
    if member is None:
        assert r.returncode == 0, r.stdout + r.stderr
    else:
        assert r.returncode == 1, r.stdout + r.stderr
        [line] = r.stdout.splitlines()
        assert f": {member} (" in line and line.endswith("has no initialiser"), line
