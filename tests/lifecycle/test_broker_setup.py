"""The lifecycle proxy's construction and its owner's clean-up: the checks of its
collaborators, the main task's creation with its set-up failures and reports, the hand-over
to the task manager and the log manager, the final check; a new proxy after a clean-up."""

import pytest
from brokerkit import EC, PASS, Roster, SimpleNamespace, _IVitalBroker, _LcFailure, booked_code, vb

from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag, _ETaskType
from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcOpModeBitFlag, _TaskInfo
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID, _ELcScope
from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub

RIGHTS = (_ETaskRightFlag.eDieXcpTarget, _ETaskRightFlag.eErrorObserver, _ETaskRightFlag.eDieXcpDelegateTarget)


class Head:
    """A main task as the construction reads it: its badge (made from the keywords) and its
    error record; it counts its clean-ups."""

    made = []

    def __init__(self, lcMon_, kind=_ETaskType.eCoreHeadTask, rights=RIGHTS, enclosing=False, error=True):
        mask = _ETaskRightFlag._CoreJobRightDefaultMask()
        if rights:
            mask = _ETaskRightFlag._AddCoreJobRightFlag(mask, list(rights))
        self.jobEmblem = _JobEmblem(taskName_="Main", taskID_=1001, taskType_=kind, trMask_=mask,
                                    bEnclHThrd_=enclosing)
        self.taskError = object() if error else None
        self.cleanups = 0
        Head.made.append(self)

    def CleanUp(self):
        self.cleanups += 1


@pytest.fixture
def head(monkeypatch):
    """Main tasks made by `Head` with the keywords that the test sets in the dictionary."""
    Head.made = []
    kw = {}
    monkeypatch.setattr(vb, "_CoreHead", lambda lcMon_: Head(lcMon_, **kw))
    return kw


@pytest.fixture
def roster(monkeypatch):
    r = Roster()
    monkeypatch.setattr(vb, "_JobRoster", lambda: r)
    return r


def logged(reports):
    return [(r[1], r[2]) for r in reports.all() if r[0] == "plainjournalface"]


def failed(px):
    """The proxy ended itself: invalid, unregistered, no task manager."""
    return px._VitalBroker__isInvalid and _IVitalBroker._sgltn is not px and px._PxyGetJobRoster() is None


CHECKS = {
    "registered already": (dict(registered=True, scope=None), EC.FE_LCSF_103),
    "scope": (dict(scope=None, guard=object()), EC.FE_LCSF_066),
    "guard": (dict(guard=object(), monitor=object()), EC.FE_LCSF_067),
    "monitor": (dict(monitor=object(), cfg=object()), EC.FE_LCSF_068),
    "configuration": (dict(cfg=object()), EC.FE_LCSF_069),
    "invalid configuration": (dict(cfg="invalid"), EC.FE_LCSF_069),
}


@pytest.mark.parametrize("args,code", CHECKS.values(), ids=CHECKS.keys())
def test_collaborator_checks(lc, head, reports, args, code):
    other = object()
    if args.pop("registered", False):
        _IVitalBroker._sgltn = other
    if args.get("cfg") == "invalid":
        args["cfg"] = lc.cfg
        lc.cfg.CleanUpByOwnerRequest(PASS)
    kw = dict(scope=_ELcScope.eFullIPC)
    kw.update(args)
    px = lc.build(**kw)
    assert booked_code() is code and logged(reports) == [] and Head.made == []
    assert px._VitalBroker__isInvalid and px._PxyGetJobRoster() is None
    assert _IVitalBroker._sgltn is (other if code is EC.FE_LCSF_103 else None)
    px.CleanUpByOwnerRequest(PASS)    # the owner's clean-up of a failed proxy does nothing more
    _IVitalBroker._sgltn = None


@pytest.mark.parametrize("error_free", [True, False])
def test_no_task_manager(lc, head, reports, monkeypatch, error_free):
    monkeypatch.setattr(vb, "_JobRoster", lambda: None)
    if not error_free:
        _LcFailure.CheckSetLcSetupFailure(EC.FE_LCSF_001)
    px = lc.build()
    assert booked_code() is (EC.FE_LCSF_072 if error_free else EC.FE_LCSF_001)
    assert logged(reports) == [("_LogOEC(fatal)", "VFE_00386")] and failed(px) and Head.made == []


MAIN_TASK = {
    "not the main task": (dict(kind=_ETaskType.eCoreJob), EC.FE_LCSF_082, "VFE_00396", False),
    "running thread": (dict(enclosing=True), EC.FE_LCSF_083, "VFE_00397", False),
    "no delegate right": (dict(rights=RIGHTS[:2]), EC.FE_LCSF_084, "VFE_00398", False),
    "no die-exception right": (dict(rights=RIGHTS[1:]), EC.FE_LCSF_084, "VFE_00398", False),
    "entry refused": (dict(entry=False), EC.FE_LCSF_085, "VFE_00399", False),
    "info invalid": (dict(error=False), EC.FE_LCSF_086, "VFE_00400", False),
    "failure booked before": (dict(before=True), EC.FE_LCSF_001, "VUE_00037", True),
}


@pytest.mark.parametrize("kw,code,report,ended", MAIN_TASK.values(), ids=MAIN_TASK.keys())
def test_main_task_creation(lc, head, roster, reports, kw, code, report, ended):
    roster.entry = kw.pop("entry", True)
    if kw.pop("before", False):
        _LcFailure.CheckSetLcSetupFailure(EC.FE_LCSF_001)
    head.update(kw)
    px = lc.build()
    (main,) = Head.made
    # The first set-up failure stays booked; the creation's own failure is not booked over it.
    assert booked_code() is code
    fatal_log = report.startswith("VFE")
    assert logged(reports) == [("_LogOEC(fatal)" if fatal_log else "_LogOEC(user)", report)]
    # Ended while no fatal error is recorded, else only dropped.
    assert main.cleanups == (1 if ended else 0)
    assert failed(px) and roster.injected == []
    assert len(roster.entries) == (1 if code in (EC.FE_LCSF_085, EC.FE_LCSF_086) else 0)


def test_the_main_task_info_holds_the_error_impact_mutex(lc, head, roster):
    px = lc.build()
    (main,) = Head.made
    info = px._VitalBroker__mi
    assert isinstance(info, _TaskInfo) and info._taskInst is main and info.isCoreHead
    assert px._VitalBroker__me is info._errorImpactSyncMutex and roster.entries == [(main, True)]
    assert roster.injected == [px] and _IVitalBroker._sgltn is px


HAND_OVER = {
    "task manager refuses the proxy": (dict(inject=False), EC.FE_LCSF_074, []),
    "no log manager can be made": (dict(hub=None), EC.FE_LCSF_075, [("_LogOEC(user)", "VUE_00034")]),
    "failure booked meanwhile": (dict(meanwhile=True), EC.FE_LCSF_001, []),
}


@pytest.mark.parametrize("kw,code,logs", HAND_OVER.values(), ids=HAND_OVER.keys())
def test_hand_over_and_final_check(lc, head, roster, reports, monkeypatch, kw, code, logs):
    roster.inject = kw.get("inject", True)
    if kw.get("meanwhile"):
        roster.onInject = lambda: _LcFailure.CheckSetLcSetupFailure(EC.FE_LCSF_001)
    if "hub" in kw:
        _AbsJournalHub._sgltn = None
        monkeypatch.setattr(vb, "_JournalHub", SimpleNamespace(_GetInstance=lambda lcpxy_, startupCfg_: None))
    px = lc.build()
    (main,) = Head.made
    assert booked_code() is code and logged(reports) == logs
    # The final check ends the registered proxy fully.
    assert failed(px) and roster.injected == [px, None] and main.cleanups == 1
    assert px._VitalBroker__mi is None and px._VitalBroker__m is None


def test_log_manager_made_only_when_there_is_none(lc, head, roster, monkeypatch):
    made = []
    hub = SimpleNamespace(_GetInstance=lambda lcpxy_, startupCfg_: made.append((lcpxy_, startupCfg_)) or "hub")
    monkeypatch.setattr(vb, "_JournalHub", hub)
    lc.build().CleanUpByOwnerRequest(PASS)
    assert made == []
    _AbsJournalHub._sgltn = None
    px = lc.build()
    assert made == [(px, lc.cfg)] and booked_code() is None


def test_success_and_a_new_proxy_after_the_clean_up(lc, reports):
    px = lc.build()
    assert booked_code() is None and logged(reports) == []
    main = px._VitalBroker__m
    assert _IVitalBroker._sgltn is px and px._PxyGetJobRoster() is lc.tm and px._PxyGetTJobRoster() is lc.tm
    assert px._VitalBroker__mm is _ELcOpModeBitFlag.ebfIdle and px._VitalBroker__mid is _ELcOperationModeID.eIdle
    assert lc.tm._PcGetVitalBroker() is px and main._PcGetVitalBroker() is px
    assert lc.tm._JobRosterCore__GetTableEntry(main.dtaskUID, None, False).teTaskInst is main
    assert px.CleanUp() is None and not px._VitalBroker__isInvalid   # clean-up is the owner's
    px.CleanUpByOwnerRequest(PASS + 1)
    assert not px._VitalBroker__isInvalid
    px.CleanUpByOwnerRequest(PASS)
    assert px._VitalBroker__isInvalid and _IVitalBroker._sgltn is None and main.jobEmblem is None
    assert all(getattr(px, "_VitalBroker__" + f) is None
               for f in ("lm", "la", "s", "g", "tm", "m", "mi", "me", "mm", "mid", "mni"))
    assert lc.tm._PcGetVitalBroker() is None
    again = lc.build()
    assert again._PxyGetJobRoster() is lc.tm and _IVitalBroker._sgltn is again and booked_code() is None
