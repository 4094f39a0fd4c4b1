"""The application's log and error requests through the API gate and the full logging
interface: with a published log manager they are requests of the calling task (printed; a
fatal one raises the task's exception through the gate, or reaches the lifecycle); without
one the plain logging front prints them."""

import pytest

from errlogtools import LT
from hubworld import Context, make_world  # noqa: F401  (fixture)
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub
from _rfwg import gatecore as gc
from qyrbelrte.api import ITaskException

pytestmark = pytest.mark.timeout(60)
KEY = gc._EApiRequestKey


def ask(key, *args):
    return gc._HMAIF(gc._ApiRequest(KEY[key], args))


# (gate key, arguments, who logs) -> (printed, raised, lifecycle told, counted under)
@pytest.mark.parametrize("key, args, auto, want", [
    ("eLogInfo", ("an info",), False, (True, None, False, LT.INF)),
    ("eLogWarning", ("a warning",), False, (True, None, False, LT.WNG)),
    ("eLogErrorEC", ("an error", 20042), False, (True, None, False, LT.ERR)),
    ("eLogFatal", ("a fatal error",), False, (False, ITaskException, False, LT.FTL)),
    ("eJournalFault", ("a fault", ValueError("v")), False, (False, ITaskException, False, LT.FTL)),
    ("eLogFatalEC", ("a fatal error", 20042), True, (True, None, True, LT.FTL)),
], ids=lambda v: v if isinstance(v, str) else None)
def test_requests_of_the_calling_task_reach_the_log_manager(make_world, key, args, auto, want):
    w = make_world(context=Context(auto=auto))
    before = w.counts(want[3])[0]
    raised = None
    try:
        assert ask(key, *args) is None
    except ITaskException:
        raised = ITaskException
    printed = any(args[0] in t for t, _ in w.printed.take())
    assert (printed, raised, bool(w.proxy.failures)) == want[:3]
    assert w.counts(want[3])[0] == before + 1


def test_without_a_log_manager_the_plain_front_prints(reports):
    assert _AbsJournalHub.GetInstance() is None
    pjf._SetLineTap(True)
    pjf._TakeLineTap()
    try:
        for key, args in [("eLogInfo", ("plain info",)), ("eLogErrorEC", ("plain error", 20042)),
                          ("eJournalFault", ("plain fault", KeyError("k"))), ("eSetCurTaskError", ("plain set",))]:
            assert ask(key, *args) is None
        lines = [t for t, *_ in pjf._TakeLineTap()]
    finally:
        pjf._SetLineTap(False)
    for text in ("plain info", "plain error", "plain fault", "KeyError", "plain set"):
        assert any(text in line for line in lines), text
    assert [f for _, f, _, _ in reports.all()] == ["_XLogInfo", "_XLogErrorEC", "_XLogSysExceptionEC", "_SetXErrorEC"]
    assert (ask("eIsCurTaskErrorFree"), ask("eGetCurTaskError"), ask("eClearCurTaskError")) == (True, None, False)
