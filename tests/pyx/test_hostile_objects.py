"""Objects whose class, truth value, comparison, integer value or text raise, handed to the
public entry points: each answers a neutral value or raises a clear Python exception; never
SystemError (an error left set behind a normal answer) and never a crash."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.base.clocktools import _StopWatch, _TimeDelta
from _raz.fwssys.fwcore.base.generaltools import _GeneralTools
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex, _Semaphore
from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PySemaphore
from _raz.fwssys.fwcore.ipc.ipcp.streamport import _IpAddress, _StreamPort, _TCPListenerSocket
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.logging.journalterms import _LogUtil
from _raz.fwssys.fwcore.types.sharedkindsplus import _AtomicInteger, _EBitMask
from _raz.fwssys.fwerrh import qyrfault
from _raz.fwtdb.corewordingvault import _CoreWordingVault


class RaisingClass:
    @property
    def __class__(self):
        raise RuntimeError("hostile __class__")


class RaisingBool:
    def __bool__(self):
        raise RuntimeError("hostile __bool__")


class RaisingEq:
    def __eq__(self, other):
        raise RuntimeError("hostile __eq__")
    __hash__ = object.__hash__


class RaisingIndex:
    def __index__(self):
        raise RuntimeError("hostile __index__")

    def __int__(self):
        raise RuntimeError("hostile __int__")


class RaisingStr:
    def __str__(self):
        raise RuntimeError("hostile __str__")

    def __repr__(self):
        raise RuntimeError("hostile __repr__")


HOSTILE = [RaisingClass, RaisingBool, RaisingEq, RaisingIndex, RaisingStr]

ENTRY_POINTS = {
    "_IsLogXcp": lambda h: qyrfault._IsLogXcp(h),
    "_StreamPort": lambda h: _StreamPort(h),
    "_IpAddress": lambda h: _IpAddress(h),
    "_TCPListenerSocket port": lambda h: _TCPListenerSocket("127.0.0.1", h),
    "_Mutex take_": lambda h: _Mutex(h),
    "_Semaphore count": lambda h: _Semaphore(h),
    "_PySemaphore count": lambda h: _PySemaphore(h),
    "_PySemaphore release": lambda h: _PySemaphore(0).release(h),
    "_Timeout span": lambda h: _Timeout.TimespanToTimeout(h),
    "_TimeDelta": lambda h: _TimeDelta(h),
    "_StopWatch.GetDelta": lambda h: _StopWatch().GetDelta(h),
    "_AtomicInteger": lambda h: _AtomicInteger(h),
    "_AtomicInteger ==": lambda h: _AtomicInteger(1) == h,
    "_EBitMask": lambda h: _EBitMask.IsEnumBitFlagSet(h, h),
    "_IsInstance": lambda h: _GeneralTools._IsInstance(h, [int]),
    "_IsNonEmptyString": lambda h: _GeneralTools._IsNonEmptyString(h),
    "_CheckRange": lambda h: _GeneralTools._CheckRange(h, 0, 10),
    "_ToBool": lambda h: _GeneralTools._ToBool(h),
    "GetText": lambda h: _CoreWordingVault.GetText(h),
    "_VPrint": lambda h: pjf._VPrint(h),
    "_LogInfo": lambda h: pjf._LogInfo(h),
    "_LogOEC": lambda h: pjf._LogOEC(h, h),
    "_RaiseException": lambda h: _LogUtil._RaiseException(h),
}


@pytest.mark.timeout(30, method="thread")
@pytest.mark.parametrize("entry", sorted(ENTRY_POINTS))
@pytest.mark.parametrize("hostile", HOSTILE, ids=lambda c: c.__name__)
def test_hostile_object_gives_a_clear_answer(entry, hostile, capsys):
    try:
        ENTRY_POINTS[entry](hostile())
    except SystemError as e:  # an error left set behind an answer
        pytest.fail(f"SystemError: {e}")
    except BaseException as e:
        assert not isinstance(e, (SystemExit, KeyboardInterrupt)) or entry.startswith("_Log"), e


@pytest.mark.parametrize("xcp,raised", [
    (ValueError("v"), ValueError), (ValueError, ValueError), (None, TypeError), (3, TypeError)])
def test_raise_exception_raises_as_python_does(xcp, raised):
    with pytest.raises(raised):
        _LogUtil._RaiseException(xcp)


@pytest.mark.parametrize("count,raised", [("x", TypeError), (1.5, TypeError), (2**64, OverflowError)])
def test_semaphore_release_count_errors_are_the_hosts(count, raised):
    with pytest.raises(raised):
        _PySemaphore(0).release(count)
