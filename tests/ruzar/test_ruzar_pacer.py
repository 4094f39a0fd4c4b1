"""The queue task's runnable on its own (no task bound): the checks of its construction and
what each leaves, the mandatory callbacks, the switches and the mask of the callbacks it does
not provide, its type, the dispatch while its task does not run, and its clean-up."""

import pytest

from ruzarkit import Addon, App, Pacer, addon, conn, invalid_config

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblApiFuncTag as T
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblType
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from standins import FakeAgent

SWITCHES = ("bR", "bS", "bT", "bPXM", "bPIM")


def switches(rbl):
    return tuple(getattr(rbl, "_AppJobPacer__" + s) for s in SWITCHES)


def spent_card():
    card = _JobTimeSheet(runPhaseFreqMS_=0)
    card.CleanUp()
    return card


@pytest.mark.parametrize("make, code, switched", [
    (lambda: object(), "VFE_00161", False),
    (lambda: conn(agent=None), "VFE_00162", False),
    (lambda: conn(agent=object()), "VFE_00163", False),
    (lambda: conn(card=None), "VFE_00164", False),
    (lambda: conn(card=spent_card()), "VFE_00164", False),
    (lambda: conn(agent=FakeAgent(taskConfig=None)), "VFE_00165", False),
    (lambda: conn(invalid_config(isSetupPhaseEnabled=True, isExternalQueueEnabled=True)), "VFE_00165", True),
], ids=["no connection", "no agent", "no agent kind", "no card", "spent card", "agent without configuration",
        "invalid configuration"])
def test_a_refused_construction_leaves_the_runnable_without_type(reports, make, code, switched):
    c = make()
    reports.clear()
    rbl = Pacer(c)
    assert reports.codes() == [code]
    assert rbl._rblType is None and rbl._AppJobPacer__isInvalid and rbl._AppJobPacer__mm is True
    # An invalid configuration still gives its switches first; none without one.
    assert switches(rbl) == ((True, True, False, True, False) if switched else (None,) * 5)
    assert rbl._RunExecutable() is None and reports.codes() == [code]


@pytest.mark.parametrize("names, refused", [(["_NoSuchCallback"], True), (["_RunExecutable", "_CleanUp"], False)])
def test_mandatory_callbacks(monkeypatch, reports, names, refused):
    monkeypatch.setattr(Pacer, "_AppJobPacer__mcamn", names)
    assert Pacer._GetMCApiMNL() == names and Pacer.GetMCApiMNL() is not Pacer.GetMCApiMNL()
    rbl = Pacer(conn())
    assert (reports.codes() == ["VFE_00171"]) == refused
    assert (rbl._rblType is None) == refused
    assert (switches(rbl) == (None,) * 5) == refused
    rbl.CleanUp()


def test_no_mandatory_callbacks_by_default():
    assert Pacer._GetMCApiMNL() == [] and Pacer.GetMCApiMNL() == []


ALWAYS = T.eRFTProcessInternalQueue | T.eRFTOnRunProgressNotification | T.eRFTProcessExternalQueue


@pytest.mark.parametrize("settings, mask, sw", [
    (dict(isExternalQueueEnabled=True, isSetupPhaseEnabled=True, isTeardownPhaseEnabled=True),
     ALWAYS | T.eRFTProcessInternalMsg, (True, True, True, True, False)),
    (dict(isExternalQueueBlocking=True),
     ALWAYS | T.eRFTProcessInternalMsg | T.eRFTRunExecutable | T.eRFTSetUpExecutable | T.eRFTTearDownExecutable,
     (False, False, False, True, False)),
    (dict(isSetupPhaseEnabled=True),
     ALWAYS | T.eRFTProcessInternalMsg | T.eRFTProcessExternalMsg | T.eRFTTearDownExecutable,
     (True, True, False, False, False)),
], ids=["queue", "blocking queue", "no queue"])
def test_switches_and_mask(reports, settings, mask, sw):
    cfg = addon(**settings)
    c = conn(cfg)
    rbl = Pacer(c)
    assert reports.codes() == [] and rbl._rblType is _ERblType.eXTaskRbl and not rbl._AppJobPacer__isInvalid
    assert switches(rbl) == sw
    assert rbl._AppJobPacer__HelperA(c._utAgent) == mask
    # Only what is not excluded is provided.
    assert rbl._isProvidingSetUpRunnable == (not mask & T.eRFTSetUpExecutable)
    rbl.CleanUp()


def test_the_type_comes_from_the_connections_configuration():
    main = Addon(bMainXT_=True)
    main.isExternalQueueEnabled = True
    # The agent's configuration is not the main task's: the switches come from it.
    rbl = Pacer(conn(addon(isSetupPhaseEnabled=True), connCfg=main))
    assert rbl._rblType is _ERblType.eMainXTaskRbl and switches(rbl) == (True, True, False, False, False)
    rbl.CleanUp()


@pytest.mark.parametrize("settings, call, code", [
    (dict(isExternalQueueEnabled=False), lambda r: r._ProcessExternalMsg("m"), "VFE_00166"),
    (dict(isSetupPhaseEnabled=False), lambda r: r._SetUpExecutable(), "VFE_00167"),
    (dict(isTeardownPhaseEnabled=False), lambda r: r._TearDownExecutable(), "VFE_00168"),
    (dict(isExternalQueueBlocking=True), lambda r: r._RunExecutable(), "VFE_00169"),
    (dict(), lambda r: r._ProcessInternalMsg("m"), "VFE_00170"),
    (dict(), lambda r: r._AppJobPacer__ExecuteApiFunc(T.eRFTOnRunProgressNotification), "VFE_00170"),
    (dict(), lambda r: r._AppJobPacer__ExecuteApiFunc("no tag"), "VFE_00170"),
    (dict(isExternalQueueEnabled=True), lambda r: r._ProcessExternalMsg("m", lambda m: 1 / 0), None),
    (dict(isSetupPhaseEnabled=True), lambda r: r._SetUpExecutable(), None),
    (dict(isTeardownPhaseEnabled=True), lambda r: r._TearDownExecutable(), None),
    (dict(), lambda r: r._RunExecutable(), None),
], ids=["message off", "set-up off", "tear-down off", "run off", "internal message", "other tag", "no tag",
        "message", "set-up", "tear-down", "run"])
def test_dispatch_without_a_running_task(reports, settings, call, code):
    app = App()
    rbl = Pacer(conn(addon(**settings), app=app))
    assert rbl._rblType is not None
    answer = call(rbl)
    # A step switched off is reported and answers none; one that may not run now, false.
    assert (answer, reports.codes()) == ((None, [code]) if code else (False, []))
    assert app.calls == []
    rbl.CleanUp()


def test_clean_up_once(reports):
    c = conn()
    rbl = Pacer(c)
    rbl.CleanUp()
    assert rbl._AppJobPacer__mm is None and switches(rbl) == (None,) * 5 and rbl._rblType is None
    assert c.names("_DisconnectRUzar", "CleanUp") == ["_DisconnectRUzar", "CleanUp"]
    rbl._CleanUp()
    assert c.names("_DisconnectRUzar", "CleanUp") == ["_DisconnectRUzar", "CleanUp"]
    assert [rbl._SetUpExecutable(), rbl._RunExecutable(), rbl._TearDownExecutable(), rbl._ProcessExternalMsg("m"),
            rbl._ProcessInternalMsg("m")] == [None] * 5
    assert reports.codes() == []


def test_construction_takes_one_connection():
    with pytest.raises(TypeError):
        Pacer()
    with pytest.raises(TypeError):
        Pacer(conn(), conn())
    assert Pacer(utConn_=conn(card=None))._rblType is None
