"""The layer check over the package, and on small planted trees: each kind of upward reach it
counts (an include, an import by module name from C++ or Python, from a core file or a
binding), a file on no floor, a reach without its row of why, a row that names no reach."""

import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_layers.py"

pytestmark = pytest.mark.skipif(not CHECK.exists(), reason="no source tree")

LAYERS = """\
# Map

## Layers

| floor | part | folders, modules and files |
| --- | --- | --- |
| 1 | top | `top` |
| 2 | low | `low`, `top/lowly` |
| 3 | set-up | `__init__.py` |

Kept upward reaches:

| file | what it reaches | why |
| --- | --- | --- |
{rows}

## Idioms
"""

# A tree whose every reach runs downward: top -> low, and `top/lowly` (a module of the top
# folder placed on the low floor) used by low.
CLEAN = {
    "__init__.py": "",
    "top/__init__.py": "",
    "top/a.hpp": '#include "qyrbelrte/low/b.hpp"\n',
    "top/a.cpp": '#include "qyrbelrte/top/a.hpp"\nauto m = pyx::Import("qyrbelrte.low.b");\n',
    "top/a_py.cpp": '#include "qyrbelrte/top/a.hpp"\n',
    "top/lowly.hpp": "",
    "top/lowly_py.cpp": '#include "qyrbelrte/top/lowly.hpp"\n',
    "low/__init__.py": "",
    "low/b.hpp": '#include "qyrbelrte/top/lowly.hpp"\n',
    "low/b.cpp": '// as "qyrbelrte.top.a" does\n#include "qyrbelrte/low/b.hpp"\n',
    "low/b_py.cpp": '#include "qyrbelrte/low/b.hpp"\n',
    "low/c.py": "from qyrbelrte.low import b\n",
}

UPWARD_INCLUDE = ("low/b.cpp", '#include "qyrbelrte/top/a.hpp"\n', "qyrbelrte/top/a.hpp")
REACHES = {
    # name: (file, text added to it, what the row names)
    "include from a core file": UPWARD_INCLUDE,
    "include from a binding": ("low/b_py.cpp", '#include "qyrbelrte/top/a.hpp"\n', "qyrbelrte/top/a.hpp"),
    "import by full name in C++": ("low/b.cpp", 'auto t = pyx::Import("qyrbelrte.top.a");\n', "qyrbelrte.top.a"),
    "import by a package named apart": ("low/b_py.cpp", 'const char* p = "qyrbelrte.top.";\nImportAll(p, {"a"});\n',
                                        "qyrbelrte.top.a"),
    "Python import": ("low/c.py", "from qyrbelrte.top import a\n", "qyrbelrte.top.a"),
    "relative Python import": ("low/c.py", "from ..top import a\n", "qyrbelrte.top.a"),
}


def plant(tmp_path, files=CLEAN, rows=()):
    (tmp_path / "tools").mkdir()
    shutil.copy(CHECK, tmp_path / "tools" / CHECK.name)
    table = "\n".join(f"| `{f}` | `{t}` | {why} |" for f, t, why in rows)
    (tmp_path / "ARCHITECTURE.md").write_text(LAYERS.format(rows=table))
    for rel, text in files.items():
        path = tmp_path / "qyrbelrte" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


def with_added(rel, text):
    files = dict(CLEAN)
    files[rel] = files[rel] + text
    return files


def run(tree, *args):
    return subprocess.run([sys.executable, str(tree / "tools" / CHECK.name), *args], capture_output=True, text=True,
                          timeout=120)


def test_package_reaches_are_placed_and_explained():
    r = subprocess.run([sys.executable, str(CHECK), "--quiet"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr


def test_a_tree_that_reaches_down_only_passes(tmp_path):
    r = run(plant(tmp_path), "--max", "0")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "0 upward reaches in all" in r.stdout


@pytest.mark.parametrize("kind", list(REACHES))
def test_each_upward_reach_is_seen_and_wants_its_row(tmp_path, kind):
    rel, text, target = REACHES[kind]
    r = run(plant(tmp_path, with_added(rel, text)))
    assert r.returncode == 1
    assert "1 upward reaches in all" in r.stdout, r.stdout
    assert f"| `{rel}` | `{target}` |" in r.stderr, r.stderr


@pytest.mark.parametrize("kind", list(REACHES))
def test_a_reach_with_its_row_passes_up_to_the_bound(tmp_path, kind):
    rel, text, target = REACHES[kind]
    tree = plant(tmp_path, with_added(rel, text), rows=[(rel, target, "planted")])
    assert run(tree, "--max", "1").returncode == 0
    r = run(tree, "--max", "0")
    assert r.returncode == 1 and "more than 0 upward reaches" in r.stderr, r.stderr


@pytest.mark.parametrize("rel", ["elsewhere/d.cpp", "top2/e.hpp", "stray.py"])
def test_a_file_on_no_floor_fails(tmp_path, rel):
    r = run(plant(tmp_path, dict(CLEAN, **{rel: ""})))
    assert r.returncode == 1
    assert "1 files on no floor" in r.stderr and rel in r.stderr, r.stderr


def test_a_row_that_names_no_reach_fails(tmp_path):
    # The row of a reach that was mended, and one whose file never reached there.
    r = run(plant(tmp_path, rows=[UPWARD_INCLUDE[::2] + ("mended",), ("low/c.py", "qyrbelrte.top.a", "never")]))
    assert r.returncode == 1
    assert "2 rows of 'Kept upward reaches' name no upward reach" in r.stderr, r.stderr
    assert "low/b.cpp -> qyrbelrte/top/a.hpp" in r.stderr


def test_a_module_entry_places_its_files_on_its_floor(tmp_path):
    # `top/lowly` stands on the low floor: an include of it from low runs sideways, and its
    # own include of the top floor runs upward.
    files = dict(CLEAN, **{"top/lowly.cpp": '#include "qyrbelrte/top/a.hpp"\n'})
    r = run(plant(tmp_path, files))
    assert r.returncode == 1
    assert "| `top/lowly.cpp` | `qyrbelrte/top/a.hpp` |" in r.stderr, r.stderr
    assert "1 upward reaches in all" in r.stdout
