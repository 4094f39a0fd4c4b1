"""The task error, task exception and child-process exception facades."""

import subprocess
import sys
import textwrap

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwerrh.qyrfault import _XTaskXcpImpl
from _raz.fwssys.fwcore.types.sharedkinds import _CommonDefines
from _rfwg.gatefaults import _PTException, _PTWrappedException, _XTaskError, _XTskXcp
from _rfwg.gatecore import _HMCPTX
from qyrbelrte.api import IPTException, IPTWrappedException, ITaskError, ITaskException


class Record:
    """A task error record, or a child-process exception record: fields as given."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __str__(self):
        return "record"


def test_task_error_reads_the_record_at_each_query():
    rec = Record(_isFatalError=True, _uniqueID=3, _message="m", _errorCode=None)
    e = _XTaskError(rec)
    assert isinstance(e, ITaskError) and (e.isFatalError, e.uniqueID, e.message, e.errorCode, str(e)) == (
        True, 3, "m", None, "record")
    rec._errorCode = 17
    assert e.errorCode == 17 and str(_XTaskError("text")) == "text"


@pytest.mark.parametrize("xcp,die,message", [
    (_XTaskXcpImpl(uid_=5, xm_="gone", ec_=9, bDieXcp_=True), True, "gone"),
    (_XTaskXcpImpl(uid_=5, ec_=9), False, _CommonDefines._STR_NONE),
    ("over a text", False, "over a text"),
], ids=["die", "without a message", "over a text"])
def test_task_exception(xcp, die, message):
    x = _XTskXcp(xcp)
    assert x.isDieException() is die and x.message == message
    if not isinstance(xcp, str):
        assert (x.uniqueID, x.errorCode, str(x)) == (5, 9, str(xcp))
    assert x.CleanUp() is None and x.CleanUp() is None and x.message == message
    with pytest.raises(ITaskException) as caught:
        raise x
    assert caught.value is x


def test_process_target_exception_facades_by_the_reason():
    boom = ValueError("boom")
    for reason, wrapped in [(boom, False), (None, False), ("ValueError: boom", True)]:
        rec = Record(message="m", code=4, reason=reason, reasonType=ValueError)
        x = _HMCPTX(rec)
        assert type(x) is (_PTWrappedException if wrapped else _PTException) and isinstance(x, IPTException)
        assert (x.isWrappedException, x.message, x.code, x.reason, str(x)) == (wrapped, "m", 4, reason, "record")
    assert isinstance(x, IPTWrappedException) and x.reasonType is ValueError
    assert x._PTWrappedException__xcp is x._PTException__xcp is rec


class Sub(ValueError):
    pass


@pytest.mark.parametrize("cls_,answer", [(ValueError, True), (Exception, False), (Sub, False),
                                         (ValueError("x"), False), ("ValueError", False), (None, False)],
                         ids=["class", "base", "subclass", "instance", "name", "none"])
def test_is_reason_type(cls_, answer):
    x = _PTWrappedException(Record(message="m", code=1, reason="text", reasonType=ValueError))
    assert x.IsReasonType(cls_) is answer


@pytest.mark.parametrize("maker,cls", [("TaskXcpFacade", "_XTskXcp"), ("TaskErrorFacade", "_XTaskError")])
def test_a_part_below_the_gate_loads_it_for_its_first_facade(maker, cls):
    # A fresh process where only the parts below the gate are loaded: the port loads the
    # gate's module, whose classes make the facade.
    code = textwrap.dedent(f"""
        import sys
        import qyrbelrte._qrte._raz.fwssys.fwerrh._faultprobe as probe
        gate = "qyrbelrte._qrteg._rfwg.gatecore"
        before = gate in sys.modules
        f = probe.{maker}("over a text")
        print(before, gate in sys.modules, type(f).__name__, f.message if hasattr(f, "message") else str(f))
    """)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["False", "True", cls, "over", "a", "text"], r.stdout
