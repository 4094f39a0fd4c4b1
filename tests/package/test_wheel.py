"""The wheel, made from the build tree that the tests run on (no second compile), installed
into a fresh virtual environment and used from there as a user would: no source tree, no
PYTHONPATH."""

import email.parser
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import zipfile
from pathlib import Path

import pytest

import qyrbelrte

SRC = Path(__file__).resolve().parents[2]
PKG = Path(qyrbelrte.__file__).resolve().parent
TREE = PKG.parents[1]  # <tree>/pkg/qyrbelrte

pytestmark = [
    pytest.mark.skipif(not (TREE / "build.ninja").is_file(), reason="the package is not in a build tree"),
    # The sanitizer tree is a debug build whose libraries need the sanitizers' runtimes preloaded.
    pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="not from the sanitizer tree"),
]


def clean_env(**more):
    """The environment of a user's shell: nothing of the test run's paths."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONSAFEPATH", "PYTHONHOME")}
    env.update(more)
    return env


def run(argv, timeout, **kw):
    """Runs `argv` in a session of its own; a run still alive at `timeout` is killed with
    everything it started, and fails the test."""
    proc = subprocess.Popen([str(a) for a in argv], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True, **kw)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        pytest.fail(f"{argv} still ran after {timeout} s:\n{out[-2000:]}\n{err[-2000:]}")
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # what it left running
        except ProcessLookupError:
            pass
    return proc.returncode, out, err


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    dist = tmp_path_factory.mktemp("dist")
    # The tree is named in the environment, which every step of the build sees (the
    # requirements' check too). One build at a time: the steps share the tree's wheel/ folder.
    with open(TREE / "wheel.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        rc, out, err = run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", dist, SRC],
                           timeout=600, env=clean_env(QYRBELRTE_BUILD_TREE=str(TREE)), cwd=dist)
    assert rc == 0, out[-3000:] + err[-3000:]
    [built] = dist.glob("qyrbelrte-*.whl")
    return built


@pytest.fixture(scope="module")
def venv_python(wheel, tmp_path_factory):
    venv = tmp_path_factory.mktemp("venv")
    rc, out, err = run([sys.executable, "-m", "venv", venv], timeout=300, env=clean_env())
    assert rc == 0, err
    python = venv / "bin" / "python"
    rc, out, err = run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--quiet", wheel],
                       timeout=300, env=clean_env())
    assert rc == 0, out + err
    return python


@pytest.fixture
def outside(tmp_path):
    """A folder outside the source tree holding a copy of the demo and its front end."""
    for name in ("demo.py", "gatefront.py"):
        shutil.copy(SRC / "examples" / name, tmp_path / name)
    return tmp_path


def shipped_modules():
    """The extension modules the wheel must hold: one per binding file, but the test-only ones."""
    return sorted(str(cpp.relative_to(SRC).parent / cpp.name[: -len("_py.cpp")])
                  for cpp in (SRC / "qyrbelrte").rglob("*_py.cpp") if not re.match(r"_[a-z]*probe_py\.cpp$", cpp.name))


def test_the_wheel_holds_the_package_tree_and_nothing_of_the_tests(wheel, tmp_path):
    with zipfile.ZipFile(wheel) as whl:
        names = whl.namelist()
        meta = email.parser.Parser().parsestr(whl.read(f"qyrbelrte-{qyrbelrte.__version__}.dist-info/METADATA").decode())
        whl.extractall(tmp_path, [n for n in names if n.endswith(".so") and "/lib" in n])
    assert wheel.name == f"qyrbelrte-{qyrbelrte.__version__}-cp311-cp311-linux_x86_64.whl"
    assert (meta["Name"], meta["Version"], meta["Requires-Python"]) == ("qyrbelrte", qyrbelrte.__version__, "<3.12,>=3.11")
    assert "License" not in meta and not any("LICEN" in n.upper() for n in names)
    assert all(n.startswith(("qyrbelrte/", f"qyrbelrte-{qyrbelrte.__version__}.dist-info/")) for n in names), names
    assert not [n for n in names if "__pycache__" in n or "probe" in n or n.endswith((".pyc", ".debug"))]
    modules = sorted(re.sub(r"\.cpython-[^.]*\.so$", "", n) for n in names if re.search(r"\.cpython-[^.]*\.so$", n))
    assert modules == shipped_modules()
    sources = sorted(str(p.relative_to(SRC)) for p in (SRC / "qyrbelrte").rglob("*")
                     if p.suffix in (".py", ".pyi") or p.name == "py.typed")
    assert sorted(n for n in names if n.endswith((".py", ".pyi", "py.typed"))) == sources
    assert "qyrbelrte/_qrte/_raz/fwtdb/corewordings.key" in names
    # The libraries are stripped; their debug information stays in the build tree, named
    # by a link that a debugger follows.
    for lib in ("libqyrbelcore.so", "libqyrbelbind.so"):
        sections = subprocess.run(["readelf", "-S", "-W", tmp_path / "qyrbelrte" / lib], capture_output=True, text=True,
                                  check=True, timeout=60).stdout
        assert ".gnu_debuglink" in sections and ".debug_info" not in sections and ".symtab" not in sections, lib
        assert (TREE / "wheel" / "debug" / f"{lib}.debug").is_file()


def test_the_installed_wheel_runs_the_demo_outside_the_source_tree(venv_python, outside):
    env = clean_env(TMPDIR=str(outside))
    probe = textwrap.dedent("""
        import qyrbelrte
        from qyrbelrte._qrteg._rfwg import gatecore as G
        print(qyrbelrte.__file__)
        print(qyrbelrte.__version__)
        print(G._HMAIF(G._ApiRequest(G._EApiRequestKey.eGetQyrbelRteVersion)))
    """)
    rc, out, err = run([venv_python, "-c", probe], timeout=120, env=env, cwd=outside)
    assert rc == 0, err
    where, version, answered = out.splitlines()
    assert Path(where).is_relative_to(venv_python.parents[1]) and (version, answered) == (qyrbelrte.__version__,) * 2

    rc, out, err = run([venv_python, "demo.py"], timeout=180, env=env, cwd=outside)
    assert (rc, out.splitlines()[-1]) == (0, "demo: the run ended without failure"), out[-2000:] + err[-2000:]
    rc, out, err = run([venv_python, "demo.py", "--fail"], timeout=180, env=env, cwd=outside)
    assert rc == 1 and out.splitlines()[-1].startswith("demo: the run failed:"), out[-2000:] + err[-2000:]


def test_the_installed_stubs_type_check_an_application(venv_python, tmp_path):
    app = tmp_path / "app.py"
    app.write_text(textwrap.dedent("""
        import qyrbelrte
        from qyrbelrte._qrteg._rfwg import gatecore as G
        from qyrbelrte._qrte._raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgent

        version: str = qyrbelrte.__version__
        request = G._ApiRequest(G._EApiRequestKey.eIsFwAvailable)
        G._HMAIF(request)

        def use(agent: _RCTAgent) -> None:
            done: bool = agent._RcJoin(0.5)
            agent._RcJoin(maxWaitTime_=5)
            uid: str = agent._RcTaskUID()
    """))
    rc, out, err = run([sys.executable, "-m", "mypy", "--python-executable", venv_python, "--cache-dir", os.devnull,
                        "--no-error-summary", "--hide-error-context", "--no-pretty", app],
                       timeout=300, env=clean_env(), cwd=tmp_path)
    errors = [re.sub(r"^.*app\.py:(\d+): ", r"\1: ", line) for line in out.splitlines() if ": error: " in line]
    # The stub's own names and types, found by the installed package's marker (py.typed).
    assert errors == [
        '12: error: Unexpected keyword argument "maxWaitTime_" for "_RcJoin" of "_RCTAgentBase"; '
        'did you mean "maxWTime_"?  [call-arg]',
        '13: error: Incompatible types in assignment (expression has type "Optional[int]", variable has type "str")  '
        '[assignment]',
    ], out + err


def test_the_installed_front_end_type_checks_the_examples_strictly(venv_python, tmp_path):
    """mypy --strict on the examples on qyrbelrte.app, against the installed package."""
    examples = [p for p in sorted((SRC / "examples").glob("*.py")) if "qyrbelrte.app" in p.read_text(encoding="utf-8")]
    for p in examples:
        shutil.copy(p, tmp_path / p.name)
    rc, out, err = run([sys.executable, "-m", "mypy", "--strict", "--python-executable", venv_python, "--cache-dir",
                        os.devnull, *(p.name for p in examples)], timeout=300, env=clean_env(), cwd=tmp_path)
    assert len(examples) >= 5 and rc == 0, out + err
