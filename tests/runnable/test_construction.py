"""Construction of a runnable: which callbacks its class provides, the plan and the
executor table built from them, and the checks that leave it invalid."""

import gc
import weakref

import pytest

from _raz.fwssys.fwcore.base.clocktools import _TimeAlert
from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable, _RunnableApiExecutor
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet

from rblkit import (AppAgent, AppConn, CEASE, FWCEH, HEAD, IMSG, IQUEUE, PREP, PROGRESS, RUN, SETUP, TEARDOWN, TIMEOUT, XMSG, XQUEUE, K,
                    Rbl, S, T, codes)


def Conn(agent):
    return AppConn(agent)


Agent = AppAgent


# callbacks, options -> plan steps and executor tags (valid runnable)
VALID = {
    "run only": ((RUN,), {}, {S.eRunExecutable}, {T.eRFTRunExecutable}),
    "external messages only": ((XMSG,), {}, {S.eRunExecutable, S.eAutoManagedExternalQueue},
                               {T.eRFTProcessExternalMsg}),
    "own external queue, internal messages": (
        (XQUEUE, IMSG), {}, {S.eCustomManagedExternalQueue, S.eAutoManagedInternalQueue_By_AutoManagedExternalQueue},
        {T.eRFTProcessExternalQueue, T.eRFTProcessInternalMsg}),
    "run, external messages, own internal queue": (
        (RUN, XMSG, IQUEUE), {},
        {S.eRunExecutable, S.eAutoManagedExternalQueue_By_RunExecutable, S.eCustomManagedInternalQueue_By_RunExecutable},
        {T.eRFTRunExecutable, T.eRFTProcessExternalMsg, T.eRFTProcessInternalQueue}),
    "run and internal messages": ((RUN, IMSG), {}, {S.eRunExecutable, S.eAutoManagedInternalQueue_By_RunExecutable},
                                  {T.eRFTRunExecutable, T.eRFTProcessInternalMsg}),
    "own internal queue without run": ((XMSG, IQUEUE), {}, {
        S.eRunExecutable, S.eAutoManagedExternalQueue, S.eCustomManagedInternalQueue_By_AutoManagedExternalQueue},
        {T.eRFTProcessExternalMsg, T.eRFTProcessInternalQueue}),
    "set-up and tear-down": ((SETUP, RUN, TEARDOWN), {}, {S.eSetUpExecutable, S.eRunExecutable, S.eTeardownExecutable},
                             {T.eRFTSetUpExecutable, T.eRFTRunExecutable, T.eRFTTearDownExecutable}),
    "notifications get executors, no steps": ((RUN, TIMEOUT, PROGRESS), {}, {S.eRunExecutable},
                                              {T.eRFTRunExecutable, T.eRFTOnTimeoutExpired,
                                               T.eRFTOnRunProgressNotification}),
    "cease callbacks get no executor": ((RUN,) + HEAD, {}, {S.eRunExecutable}, {T.eRFTRunExecutable}),
    "excluded run callback": ((RUN, XMSG), {"rblXM_": T.eRFTRunExecutable},
                              {S.eRunExecutable, S.eAutoManagedExternalQueue}, {T.eRFTProcessExternalMsg}),
    "framework main runnable": ((RUN,) + HEAD, {"rblType_": K.eCoreHeadRbl}, {S.eRunExecutable}, {T.eRFTRunExecutable}),
    "framework service": ((XQUEUE,), {"rblType_": K.eFwRbl}, {S.eCustomManagedExternalQueue},
                          {T.eRFTProcessExternalQueue}),
    "application task": ((RUN, XMSG), {"rblType_": K.eXTaskRbl, "ruzarConn_": "conn"},
                         {S.eRunExecutable, S.eAutoManagedExternalQueue_By_RunExecutable},
                         {T.eRFTRunExecutable, T.eRFTProcessExternalMsg}),
}


def make(callbacks, options):
    options = dict(options)
    if options.get("ruzarConn_") == "conn":
        options["ruzarConn_"] = Conn(Agent())
    cls = Rbl(*callbacks)
    return cls(**options)


def included(rbl):
    plan = rbl._AbsRunnable__xp
    return {s for s in S if plan._RunnableExecutionPlan__IsIncludingExecStep(s)}


@pytest.mark.parametrize("callbacks,options,steps,tags", VALID.values(), ids=VALID.keys())
def test_valid_constructions(reports, callbacks, options, steps, tags):
    rbl = make(callbacks, options)
    assert codes(reports) == []
    assert not rbl._isInvalid and rbl._rblType is options.get("rblType_", K.eUserRbl)
    assert included(rbl) == steps
    plan = rbl._AbsRunnable__xp
    # The plan holds every step, in declaration order.
    assert list(plan._RunnableExecutionPlan__ds) == list(S)
    table = rbl._AbsRunnable__xtors
    assert set(table._RunnableExecutorTable__dx) == tags
    for tag in T:
        x = table._GetApiExecutor(tag)
        assert (x is not None) == (tag in tags)
        if x is not None:
            assert isinstance(x, _RunnableApiExecutor) and x._RunnableApiExecutor__r is rbl
            assert x._RunnableApiExecutor__fid is tag
    assert table._GetApiExecutor(1) is None  # an integer is no tag
    # The card is the runnable's own, and the data mutex exists.
    assert isinstance(rbl._xcard, _JobTimeSheet) and rbl._GetDataMutex() is not None


# callbacks, options -> the one code reported (invalid runnable)
REFUSED = {
    "type is a plain number": ((RUN,), {"rblType_": 2750}, "VFE_00091"),
    "alert of another kind": ((RUN,), {"runLogAlert_": object()}, "VFE_00092"),
    "card of another kind": ((RUN,), {"txCard_": object()}, "VFE_00093"),
    "application kind without connection": ((RUN,), {"rblType_": K.eXTaskRbl}, "VFE_00095"),
    "connection for a framework kind": ((RUN,), {"rblType_": K.eFwRbl, "ruzarConn_": "conn"}, "VFE_00095"),
    "connection of another kind": ((RUN,), {"rblType_": K.eMainXTaskRbl, "ruzarConn_": object()}, "VFE_00095"),
    "agent not attached": ((RUN,), {"rblType_": K.eXTaskRbl, "ruzarConn_": "detached"}, "VFE_00096"),
    "mask of another kind": ((RUN,), {"rblXM_": 1}, "VFE_00098"),
    "main runnable without cease preparation": ((RUN, CEASE, FWCEH), {"rblType_": K.eCoreHeadRbl}, "VFE_00099"),
    "main runnable without callbacks of its own": ((RUN,), {"rblType_": K.eCoreHeadRbl}, "VFE_00099"),
    "both internal-queue callbacks": ((RUN, IMSG, IQUEUE), {}, "VFE_00127"),
    "both external-queue callbacks": ((XMSG, XQUEUE), {}, "VFE_00128"),
    "run and own external queue": ((RUN, XQUEUE), {}, "VFE_00129"),
    "no callback": ((), {}, "VFE_00130"),
    "internal queue alone": ((IMSG,), {}, "VFE_00130"),
    "everything excluded": ((RUN,), {"rblXM_": T.eRFTRunExecutable}, "VFE_00130"),
}


@pytest.mark.parametrize("callbacks,options,code", REFUSED.values(), ids=REFUSED.keys())
def test_refused_constructions(reports, callbacks, options, code):
    options = dict(options)
    if options.get("ruzarConn_") == "detached":
        options["ruzarConn_"] = Conn(Agent(attached=False))
    rbl = make(callbacks, options)
    assert codes(reports) == [code]
    assert rbl._isInvalid and rbl._rblType is None and rbl._xcard is None and rbl._GetDataMutex() is None
    assert rbl._AbsRunnable__xp is None and rbl._AbsRunnable__xtors is None
    assert rbl._bCleanedUp  # the failure clean-up ran
    assert not rbl._isProvidingRunExecutable


def test_runnables_dropped_without_clean_up_are_freed(reports):
    # Each runnable's guide and executors hold the runnable and its bound methods.
    def build(case):
        if case == "refused":
            return Rbl(RUN, XQUEUE)()
        rbl = make(*VALID[case][:2])
        xtors = rbl._AbsRunnable__xtors._RunnableExecutorTable__dx  # its parts as Python sees them
        assert all(x._RunnableApiExecutor__r is rbl for x in xtors.values())
        return rbl
    cases = list(VALID) + ["refused"]
    refs = {case: weakref.ref(build(case)) for case in cases}
    gc.collect()
    assert [case for case, ref in refs.items() if ref() is not None] == []


def test_skip_switch_initialises_the_bases_only(reports):
    rbl = Rbl(RUN, XQUEUE)(rblType_=3, txCard_=1, doSkipSetup_=True)
    assert reports.all() == []
    assert rbl._isInvalid and not rbl._bCleanedUp and rbl._AbsRunnable__ag is None
    assert rbl._xcard is None and rbl._GetDataMutex() is None


def test_messaging_off_ignores_message_and_queue_callbacks(reports, messaging_off):
    rbl = Rbl(RUN, XMSG)()
    assert not rbl._isInvalid and included(rbl) == {S.eRunExecutable}
    assert not rbl._isProvidingProcessExternalMsg
    assert set(rbl._AbsRunnable__xtors._RunnableExecutorTable__dx) == {T.eRFTRunExecutable}
    assert Rbl(XMSG)()._isInvalid and codes(reports) == ["VFE_00130"]


def test_each_runnable_keeps_its_own_copy_of_a_card(reports):
    card = _JobTimeSheet()
    card._SetStartArgs(1, k=2)
    a, b = Rbl(RUN)(txCard_=card), Rbl(RUN)(txCard_=card)
    assert a._xcard is not card and b._xcard is not card and a._xcard is not b._xcard
    assert (tuple(a._xcard.args), a._xcard.kwargs) == ((1,), {"k": 2})


def test_a_card_that_cannot_be_copied_is_refused(reports):
    class Uncopyable(_JobTimeSheet):
        def _Clone(self):
            return None

    rbl = Rbl(RUN)(txCard_=Uncopyable())
    assert rbl._isInvalid and codes(reports) == ["VFE_00093"]


def test_alert_and_default_card_accepted(reports):
    rbl = Rbl(RUN)(runLogAlert_=_TimeAlert(10))
    assert not rbl._isInvalid and codes(reports) == [] and rbl._xcard.isValid


def test_dispatcher_sets_both_class_references(reports, service_table):
    assert _AbsRunnable._AbsRunnable__FwDispRbl is None
    disp = _CoreRelay()
    assert not disp._isInvalid and disp._rblType is K.eFwDsprRbl and disp._isSelfManagingInternalQueue
    assert _AbsRunnable._AbsRunnable__FwDispRbl is disp and _AbsRunnable._ARBackJournalItem._FwDispInst is disp
    # A Python dispatcher replaces both; one that fails leaves them as they were.
    second = Rbl(RUN)(rblType_=K.eFwDsprRbl)
    assert _AbsRunnable._AbsRunnable__FwDispRbl is second
    Rbl(RUN, XQUEUE)(rblType_=K.eFwDsprRbl)
    assert _AbsRunnable._AbsRunnable__FwDispRbl is second and _AbsRunnable._ARBackJournalItem._FwDispInst is second


def test_callbacks_are_found_once_at_construction(reports):
    cls = Rbl(RUN)
    rbl = cls()
    cls._ProcessExternalMsg = lambda self, m, c: True  # added later: not provided
    assert not rbl._isProvidingProcessExternalMsg and rbl._isProvidingRunExecutable


def test_plan_text_and_clean_up(reports):
    from rblkit import text
    rbl = Rbl(SETUP, RUN)()
    plan = rbl._AbsRunnable__xp
    step = text("eMisc_Shared_FmtStr_032", "{}")
    assert plan._ToString() == step.format("SetUpExecutable") + step.format("RunExecutable") == str(plan)
    assert plan._RunnableExecutionPlan__IsIncludingExecStep(3823) is False  # an integer is no step
    plan.CleanUp()
    assert plan._ToString() is None and str(plan) == "" and not plan._isIncludingRunExecutable
    assert plan._RunnableExecutionPlan__ds is None
    plan.CleanUp()


def test_module_layout():
    """Three classes of its own (the other three nested in the runnable); the names of other
    modules that its code refers to are bound at load."""
    from _raz.fwssys.fwcore.ipc.fws import basestepper
    from _raz.fwssys.fwcore.ipc.tsk import jobroster
    from _raz.fwssys.fwmsg.disp.relayenvoyface import _IDispAgent
    from qyrbelrte.api import IXPayload
    own = sorted(n for n, v in vars(basestepper).items() if isinstance(v, type) and v.__module__ == basestepper.__name__)
    assert own == ["_AbsFwXUnit", "_AbsRunnable", "_RunnableApiExecutor"]
    assert [c.__qualname__ for c in (_AbsRunnable._RunnableExecutionPlan, _AbsRunnable._RunnableExecutorTable,
                                     _AbsRunnable._ARBackJournalItem)] == \
        ["_AbsRunnable._RunnableExecutionPlan", "_AbsRunnable._RunnableExecutorTable", "_AbsRunnable._ARBackJournalItem"]
    assert _AbsRunnable.__bases__ == (_IDispAgent, basestepper._FaultCatcher, basestepper._AbsFwXUnit)
    assert basestepper._IDispAgent is _IDispAgent and basestepper.IXPayload is IXPayload
    assert basestepper.jobroster is jobroster and basestepper._HMCM is not None
