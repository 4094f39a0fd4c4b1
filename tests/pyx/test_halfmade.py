"""Objects made with Cls.__new__(Cls) and no __init__: every member refuses them with a
TypeError instead of reading C++ state that was never built."""

import pytest

import qyrbelrte  # noqa: F401
from classsweep import run_sweep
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


# Every member of every runtime class, called without arguments on a half-made object.
_SWEEP = """
    import inspect
    checked = 0
    for cls in bound_classes():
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
"""


@pytest.mark.timeout(300)
def test_no_member_of_any_runtime_class_crashes_on_a_half_made_object():
    out = run_sweep(_SWEEP, timeout=240)
    assert int(out.split()[-1]) > 300


def test_protocol_zero_reduce_of_a_runtime_object_raises_instead_of_ending_the_process():
    import copyreg
    m = _Mutex()
    for reduce in (lambda: m.__reduce__(), lambda: m.__reduce_ex__(1), lambda: copyreg._reduce_ex(m, 0)):
        with pytest.raises(TypeError):
            reduce()
    assert m.Take() and m.Give() is not False
