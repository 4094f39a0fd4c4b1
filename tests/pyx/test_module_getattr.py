"""The modules' own `__getattr__` (the gate's class references, the classes a module makes at
their first use): a name a module has not raises as the host's modules do, a name it answers is
answered, and the function takes its name as the bound functions do."""

import subprocess
import sys

import pytest

import qyrbelrte  # noqa: F401  (the package's module names)
from _raz.fwssys.fwerrh import corefaultnumbers
from _raz.fwtdb import corewordingkey
from _rfwg import gatecore

MODULES = [gatecore, corefaultnumbers, corewordingkey]
# A name each answers through its `__getattr__` (the gate: a class reference read from its module).
ANSWERED = [(corefaultnumbers, "_EFwErrorCode"), (corewordingkey, "_ECoreWordingKey"), (gatecore, "_EFwErrorCode")]


@pytest.mark.parametrize("mod", MODULES, ids=lambda m: m.__name__.rsplit(".", 1)[-1])
def test_a_name_the_module_has_not(mod):
    with pytest.raises(AttributeError) as e:
        getattr(mod, "no_such_name")
    assert str(e.value) == f"module '{mod.__name__}' has no attribute 'no_such_name'"
    assert not hasattr(mod, "__path__")
    assert getattr(mod, "no_such_name", 7) == 7
    # What the import asks a module for, its own attributes, stay.
    assert mod.__spec__.name == mod.__name__ and mod.__file__


@pytest.mark.parametrize("mod,name", ANSWERED, ids=lambda v: v if isinstance(v, str) else "")
def test_a_name_the_module_answers(mod, name):
    got = getattr(mod, name)
    assert got is getattr(mod, name) and got.__name__ == name


# In a fresh interpreter: a module that makes a class at its first use has its `__getattr__`
# only until then.
FRESH = """
import qyrbelrte
from _raz.fwtdb import corewordingkey as m
f = m.__getattr__
assert f.__name__ == "__getattr__" and f.__module__ == m.__name__, (f.__name__, f.__module__)
for arg in (3, None, ("x",)):
    try:
        f(arg)
    except TypeError as e:
        assert str(e).startswith("__getattr__(): incompatible function arguments"), e
    else:
        raise AssertionError(arg)
try:
    f(b"no_such_name")
except AttributeError as e:
    assert str(e) == f"module '{m.__name__}' has no attribute 'no_such_name'", e
cls = f(b"_ECoreWordingKey")
assert cls is m._ECoreWordingKey and "__getattr__" not in vars(m)
print("ok")
"""


def test_the_name_is_taken_as_a_bound_function_takes_a_str():
    f = gatecore.__getattr__
    assert f.__name__ == "__getattr__" and f.__module__ == gatecore.__name__
    for arg in (3, None, ("x",)):
        with pytest.raises(TypeError, match=r"^__getattr__\(\): incompatible function arguments"):
            f(arg)
    with pytest.raises(AttributeError, match="no_such_name"):
        f(b"no_such_name")
    res = subprocess.run([sys.executable, "-c", FRESH], capture_output=True, text=True, timeout=120)
    assert res.returncode == 0 and res.stdout.strip() == "ok", res.stderr[-2000:]
