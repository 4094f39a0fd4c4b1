"""Objects made with Cls.__new__(Cls) and no __init__: every member refuses them with a
TypeError instead of reading C++ state that was never built."""

import os
import subprocess
import sys
import textwrap

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.clocktools import _KpiLogBook, _StopWatch, _TimeDelta, _TimeParts
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock, _PySemaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitwatch import _LockKitGuard
from _raz.fwssys.fwcore.ipc.ipcp.streamport import _StreamPort, _TCPHostSocket, _TCPListenerSocket
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile, _SerDes
from _raz.fwtdb.corewordingvault import _FwTextDB

CASES = [
    (_Mutex, lambda o: o.Take()),
    (_Mutex, lambda o: o.Give()),
    (_Semaphore, lambda o: o.TakeWait(0.1)),
    (_BinarySemaphore, lambda o: o.Give()),
    (_PyRLock, lambda o: o.acquire()),
    (_PySemaphore, lambda o: o.acquire()),
    (_PySemaphore, lambda o: o.release()),
    (_LockKitGuard, lambda o: o.numResources),
    (_StreamPort, lambda o: o._Send("x")),
    (_TCPHostSocket, lambda o: o._CleanUp()),
    (_TCPListenerSocket, lambda o: o._Listen()),
    (_SerDes, lambda o: o.SerializeToFile(1, "x.bin")),
    (_KpiLogBook, str),
    (_TimeDelta, str),
    (_StopWatch, str),
    (_Timeout, lambda o: o._CleanUp()),
    (_TimeParts, lambda o: o._CleanUp()),
    (_StopWatch, lambda o: o._CleanUp()),
    (_AbsFwProfile, lambda o: o.Freeze()),
    (_FwTextDB, lambda o: o._fwTextList),
]


@pytest.mark.timeout(30, method="thread")
@pytest.mark.parametrize("cls,use", CASES, ids=[f"{c.__name__}-{i}" for i, (c, _) in enumerate(CASES)])
def test_member_of_a_half_made_object_raises_type_error(cls, use):
    obj = cls.__new__(cls)
    with pytest.raises(TypeError, match="not initialised"):
        use(obj)


# Every member of every runtime class, called without arguments on a half-made object, in a
# child process so that a crash fails the test instead of ending the run.
_SWEEP = textwrap.dedent(r"""
    import importlib, inspect, os, sys
    import qyrbelrte
    root = sys.argv[1]
    names = []
    for dp, _, files in os.walk(os.path.join(root, "qyrbelrte")):
        for f in files:
            if f.endswith(".so") and "cpython" in f:
                rel = os.path.relpath(os.path.join(dp, f.split(".")[0]), root)
                names.append(rel.replace(os.sep, "."))
    checked = 0
    for name in sorted(names):
        mod = importlib.import_module(name)
        for cname, cls in list(vars(mod).items()):
            if not isinstance(cls, type) or type(cls).__name__ != "pybind11_type":
                continue
            for attr in sorted(dir(cls)):
                if attr.startswith("__") and attr not in ("__str__", "__repr__", "__eq__", "__hash__",
                                                          "__enter__", "__exit__", "__len__", "__bool__"):
                    continue
                if isinstance(inspect.getattr_static(cls, attr, None), staticmethod):
                    continue
                try:
                    obj = cls.__new__(cls)
                except TypeError:
                    continue          # not instantiable from Python at all
                try:
                    member = getattr(obj, attr)
                    if callable(member):
                        member()
                except (TypeError, AttributeError):
                    pass
                checked += 1
    print("checked", checked)
""")


@pytest.mark.timeout(300)
def test_no_member_of_any_runtime_class_crashes_on_a_half_made_object():
    root = next(p for p in sys.path if os.path.isdir(os.path.join(p, "qyrbelrte")) and
                any(f.endswith(".so") for _, _, fs in os.walk(os.path.join(p, "qyrbelrte")) for f in fs))
    r = subprocess.run([sys.executable, "-c", _SWEEP, root], capture_output=True, text=True, timeout=240)
    assert r.returncode == 0, r.stderr[-3000:]
    assert int(r.stdout.split()[-1]) > 300


def test_protocol_zero_reduce_of_a_runtime_object_raises_instead_of_ending_the_process():
    import copyreg
    m = _Mutex()
    for reduce in (lambda: m.__reduce__(), lambda: m.__reduce_ex__(1), lambda: copyreg._reduce_ex(m, 0)):
        with pytest.raises(TypeError):
            reduce()
    assert m.Take() and m.Give() is not False
