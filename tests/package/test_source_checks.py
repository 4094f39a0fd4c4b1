"""The source check for lambdas and `auto` functions that answer a pybind11 accessor (a lazy
object keeping a borrowed handle to what it was taken from): the package has none, and the
check tells them from what answers an object."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_accessor_returns.py"

pytestmark = pytest.mark.skipif(not CHECK.exists(), reason="no source tree")


def run_check(*paths):
    return subprocess.run([sys.executable, str(CHECK), *map(str, paths)], capture_output=True, text=True, timeout=120)


def test_package_has_no_accessor_answers():
    r = run_check()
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
