"""The subsystem deputies: the base's decision table, the supervisor's construction and
single-step walk, the IPC deputy's entity selection and actions (over recording stand-ins of
the classes it injects), the logging deputy's calls, and a real walk idle -> full IPC -> idle
in a fresh interpreter."""

import multiprocessing
import textwrap
import threading
from types import SimpleNamespace

import pytest
from exitrun import run_scripts

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys import corecommons
from _raz.fwssys.fwcore import wardoverseer
from _raz.fwssys.fwcore.config import corebootrule, corewardsettings as cw, launchflagscore
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings
from _raz.fwssys.fwcore.ipc import wardchannel
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope as LS
from _raz.fwssys.fwcore.logging import wardjournal
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as CMD, _ESubSysID as SS
from _raz.fwssys.fwcore.vitalwarddelegate import _VitalWardDelegate
from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP as AP
from _raz.fwssys.fwmp.api.spawnmoderule import _EProcessStartMethodID as R, _SpawnModeRule as SMR
from _raz.fwssys.fwmp.pxs.forkfaultcarrier import _PxsException as PXS

pytestmark = pytest.mark.timeout(60)

P = 4711
DS = _VitalWardDelegate._EVitalWardDelegateState
SUP = wardoverseer._SSDeputySupervisor
IPC = wardchannel._SSDeputyIPC
LOG = wardjournal._SSDeputyLogging


def configs():
    rule = corebootrule._CoreBootRule(P)
    settings = _CoreBootSettings(P, rule, launchflagscore._LaunchFlagsCore(P, rule, []))
    return cw._SSConfigSupervisor(P, rule, settings)


@pytest.fixture
def sup_cfg():
    cfg = configs()
    yield cfg
    cfg.CleanUpByOwnerRequest(P)


@pytest.fixture(autouse=True)
def no_supervisor():
    yield
    registered = SUP._SSDeputySupervisor__sgltn
    if registered is not None:
        registered.CleanUpByOwnerRequest(registered._myPPass)


class Deputy(_VitalWardDelegate):
    """A deputy whose hook answers `answer` and notes its commands (in `log`)."""

    def __init__(self, answer=True, log=None, sid=SS.eLogging, hs=LS.eSemiIPC):
        super().__init__(P, sid, hs)
        self.answer, self.log = answer, [] if log is None else log

    def _ProcDeputyCmd(self, tgtScope_, dinjCmd_, subsysCfg_):
        self.log.append((self.deputyID, tgtScope_, dinjCmd_))
        return self.answer


# (target, source, force, finalise, state before, command sent or None, state after, result)
ROWS = {
    "reinject forced": (LS.eSemiIPC, LS.eSemiIPC, True, True, None, CMD.eReInject, DS.eReInjected, True),
    "finalise": (LS.eSemiIPC, LS.eSemiIPC, False, True, "inject", CMD.eFinalize, DS.eInjected, True),
    "re-entry": (LS.eSemiIPC, LS.eSemiIPC, False, False, None, None, DS.eIdle, True),
    "above highest": (LS.eFullIPC, LS.eSemiIPC, False, True, None, None, DS.eIdle, True),
    "above highest forced": (LS.eFullIPC, LS.eSemiIPC, True, False, None, CMD.eReInject, DS.eReInjected, True),
    "step up": (LS.ePreIPC, LS.eIdle, True, True, None, CMD.eInject, DS.eInjected, True),
    "step down idle": (LS.eIdle, LS.ePreIPC, False, False, None, None, DS.eIdle, True),
    "step down": (LS.eIdle, LS.ePreIPC, False, False, "inject", CMD.eDeInject, DS.eDeInjected, True),
    "step down failed": (LS.eIdle, LS.ePreIPC, False, False, "fail", CMD.eDeInject, DS.eDeInjected, True),
}


@pytest.mark.parametrize("tgt,src,force,final,before,cmd,after,result", ROWS.values(), ids=ROWS.keys())
def test_the_decision_table(reports, tgt, src, force, final, before, cmd, after, result):
    d = Deputy()
    if before == "inject":
        d._SetInjected()
    elif before == "fail":
        d._SetFailed()
    d.log.clear()
    assert d.ProcLcScopeUpdateRequest(tgt, src, None, bForceReinject_=force, bFinalize_=final) is result
    assert d.log == ([] if cmd is None else [(SS.eLogging, tgt, cmd)]) and d._deputyState == after
    d.answer = False
    if cmd is not None:
        assert d.ProcLcScopeUpdateRequest(tgt, src, None, bForceReinject_=force, bFinalize_=final) is False
        assert d.isDeputyFailed and not d.isDeputyIdle
    assert reports.codes() == []
    d.CleanUpByOwnerRequest(P)
    assert (d.deputyID, d.highestScope, d._deputyState, d.isDeputyIdle, d.isDeputyFailed) == (None,) * 3 + (False,) * 2


@pytest.mark.parametrize("sid,hs,code", [(7, LS.eIdle, "VFE_00405"), (SS.eIPC, LS.eIdle, "VFE_00406"),
                                         (SS.eIPC, 3, "VFE_00406")])
def test_refused_deputies(reports, sid, hs, code):
    d = Deputy(sid=sid, hs=hs)
    assert reports.codes() == [code] and d.deputyID is None and d._deputyState is None
    assert d.ProcLcScopeUpdateRequest(1, 2, None) is False and reports.codes() == [code] and d.log == []


def test_a_scope_of_the_wrong_kind(reports):
    d = Deputy()
    assert d.ProcLcScopeUpdateRequest(LS.ePreIPC, 0, None) is False and reports.codes() == ["VFE_00407"]
    assert d.isDeputyIdle and d.ToString() == ""


# ---- the supervisor ---------------------------------------------------------------------------


@pytest.fixture
def recording(monkeypatch):
    """The supervisor's deputies replaced by recording ones; answers the shared log."""
    log = []

    class RLog(Deputy):
        def __init__(self, ppass_):
            super().__init__(True, log, SS.eLogging, LS.ePreIPC)

    class RIpc(Deputy):
        def __init__(self, ppass_):
            super().__init__(True, log, SS.eIPC, LS.eFullIPC)

    monkeypatch.setattr(wardjournal, "_SSDeputyLogging", RLog)
    monkeypatch.setattr(wardchannel, "_SSDeputyIPC", RIpc)
    return log


@pytest.mark.parametrize("tgt,src,asked", [
    (LS.ePreIPC, LS.eIdle, [SS.eLogging, SS.eIPC]),
    (LS.eSemiIPC, LS.ePreIPC, [SS.eIPC]),
    (LS.eFullIPC, LS.eSemiIPC, [SS.eIPC]),
    (LS.eSemiIPC, LS.eSemiIPC, []),
    (LS.eIdle, LS.ePreIPC, [SS.eLogging]),
    (LS.eSemiIPC, LS.eFullIPC, [SS.eIPC]),
])
def test_the_deputies_asked_per_step(sup_cfg, recording, reports, tgt, src, asked):
    sup = SUP(P, sup_cfg)
    assert sup.numSubsystems == 2 and sup.deputyID == SS.eSupervisor and SUP._SSDeputySupervisor__sgltn is sup
    for d in sup._SSDeputySupervisor__ad.values():
        d._SetInjected()   # a step down reaches them
    assert sup.SwitchLcScope(tgt, src) is True
    assert [sid for sid, _, _ in recording] == asked and reports.codes() == []


def test_a_supervisor_walk_that_stops(sup_cfg, recording, reports):
    sup = SUP(P, sup_cfg)
    ipc = sup._SSDeputySupervisor__ad[int(SS.eIPC)]
    ipc.answer = False
    assert sup.SwitchLcScope(LS.ePreIPC, LS.eIdle) is False and reports.codes() == ["VFE_00005"]
    assert sup.isDeputyIdle and ipc.isDeputyFailed
    recording.clear()
    # A failed deputy: the step did not happen, whatever came before.
    assert sup.SwitchLcScope(LS.eSemiIPC, LS.ePreIPC) is False and reports.codes()[-1] == "VFE_00003"
    assert recording == []


def test_supervisor_refusals(sup_cfg, recording, reports, monkeypatch):
    first = SUP(P, sup_cfg)
    second = SUP(P, sup_cfg)
    assert reports.codes() == ["VFE_00001"] and second.deputyID is None and second.numSubsystems == 0
    second.CleanUpByOwnerRequest(P)
    assert SUP._SSDeputySupervisor__sgltn is first and first.SwitchLcScope(LS.ePreIPC, LS.eIdle) is True
    first.CleanUpByOwnerRequest(P)
    assert SUP._SSDeputySupervisor__sgltn is None and first.SwitchLcScope(LS.ePreIPC, LS.eIdle) is False
    reports.clear()
    assert SUP(P, object()).deputyID is None and reports.codes() == ["VFE_00002"]

    class Refused(Deputy):
        def __init__(self, ppass_):
            super().__init__(sid=SS.eIPC, hs=LS.eIdle)

    monkeypatch.setattr(wardchannel, "_SSDeputyIPC", Refused)
    reports.clear()
    assert SUP(P, sup_cfg).deputyID is None and reports.codes() == ["VFE_00406", "VFE_00006"]
    assert SUP._SSDeputySupervisor__sgltn is None


# (owner of the replaced member, member, replacement, what the step down from pre-IPC reports)
SUP_REPLACED = [
    ("ipc", "isDeputyFailed", property(lambda s: True), "VFE_00003"),
    ("ipc", "ProcLcScopeUpdateRequest", lambda s, *a, **k: False, "VFE_00005"),
    ("config", "GetSubSystemConfig", lambda s, eSSysID_: None, "VFE_00004"),
]


@pytest.mark.parametrize("owner,member,replacement,code", SUP_REPLACED, ids=[r[1] for r in SUP_REPLACED])
def test_the_supervisor_reaches_replaced_members_of_its_deputies_and_configuration(sup_cfg, recording, reports,
                                                                                   monkeypatch, owner, member,
                                                                                   replacement, code):
    sup = SUP(P, sup_cfg)
    monkeypatch.setattr(wardchannel._SSDeputyIPC if owner == "ipc" else cw._SSConfigSupervisor, member, replacement)
    assert sup.SwitchLcScope(LS.eSemiIPC, LS.ePreIPC) is False and reports.codes() == [code]


def test_a_deputy_without_id_stops_the_supervisor(sup_cfg, recording, reports, monkeypatch):
    monkeypatch.setattr(wardchannel._SSDeputyIPC, "deputyID", property(lambda s: None))
    assert SUP(P, sup_cfg).deputyID is None and reports.codes() == ["VFE_00006"]


# ---- the IPC deputy ---------------------------------------------------------------------------

TARGETS = {
    "basecoreduty": ("fwcore.ipc.fws.basecoreduty", "_AbsFwService"),
    "relaydirectory": ("fwmsg.disp.relaydirectory", "_MsgClusterMap"),
    "lockkitbasis": ("fwcore.ipc.ipcp.lockkitbasis", "_LockKitBase"),
    "lockkitwatch": ("fwcore.ipc.ipcp.lockkitwatch", "_LockKitGuard"),
    "jobkit": ("fwcore.ipc.tsk.jobkit", "_JobKit"),
    "timesheet": ("fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet"),
    "bag": ("fwcore.ipc.tsk.jobkit", "_AutoEnclosedThreadsBag"),
    "startup": ("fwcore.ipc.tsk.jobkit", "_StartupThread"),
    "roster": ("fwcore.ipc.tsk.jobrostercore", "_JobRosterCore"),
    "appjoblink": ("fwmt.ruzar.appjoblink", "_AppJobLink"),
    "tokens": ("fwmp.pxs.forkjobroster", "_FwPxsTokenMgr"),
    "forklink": ("fwmp.pxs.forklink", "_ForkLink"),
    "gate": ("fwctrl.coregatelinkside", "_CoreGateLinkAP"),
    "commons": ("assys.corecommons", "_CoreCommons"),
    "lcfailure": ("fwcore.lc.runvitality", "_LcFailure"),
}


@pytest.fixture
def calls(monkeypatch):
    """Every class the IPC deputy injects replaced by a recorder; `answers` per class name."""
    import importlib

    class Log(list):
        answers = {}

    log = Log()
    answers = log.answers = {}
    for name, (mod, cls) in TARGETS.items():
        klass = getattr(importlib.import_module("_raz.fwssys." + mod), cls)

        def rec(*args, _name=name, **kw):
            log.append((_name, args, kw))
            return answers.get(_name, True)

        monkeypatch.setattr(klass, "_DepInjection", staticmethod(rec))
    return log


def names(log):
    return [n for n, _, _ in log]


@pytest.fixture
def ipc(sup_cfg):
    d = IPC(P)
    yield d, sup_cfg.GetSubSystemConfig(SS.eIPC)
    d.CleanUpByOwnerRequest(P)


# (command, target, classes injected in order) with the default policy
WALKS = [
    (CMD.eInject, LS.eIdle, []),
    (CMD.eInject, LS.ePreIPC, ["gate", "commons", "lcfailure"]),
    (CMD.eInject, LS.eSemiIPC, ["basecoreduty", "basecoreduty", "lockkitbasis", "lockkitwatch", "jobkit",
                                "timesheet", "bag", "startup", "roster", "appjoblink"]),
    (CMD.eInject, LS.eFullIPC, []),
    (CMD.eDeInject, LS.ePreIPC, ["lockkitwatch", "jobkit", "timesheet", "bag", "startup", "roster", "appjoblink",
                                 "commons"]),
    (CMD.eDeInject, LS.eSemiIPC, ["basecoreduty", "relaydirectory", "tokens", "forklink"]),
    (CMD.eFinalize, LS.eSemiIPC, ["appjoblink"]),
    (CMD.eFinalize, LS.eFullIPC, ["basecoreduty", "tokens", "forklink"]),
    (CMD.eReInject, LS.eSemiIPC, []),
]


@pytest.mark.parametrize("cmd,tgt,expected", WALKS, ids=[f"{c.name}-{t.name}" for c, t, _ in WALKS])
def test_the_ipc_walk(ipc, calls, reports, cmd, tgt, expected):
    d, cfg = ipc
    assert d._ProcDeputyCmd(tgt, cmd, cfg) is True
    assert names(calls) == expected and reports.codes() == []


@pytest.mark.parametrize("mp_off,msg_off,relay,ids", [
    (False, False, False, [3750, 3752, 3753]),
    (False, False, True, [3750, 3751, 3752, 3753]),
    (True, True, False, [3750]),
])
def test_the_service_table_per_policy(ipc, calls, monkeypatch, mp_off, msg_off, relay, ids):
    monkeypatch.setattr(corecommons, "_IsSubsysMPDisabled", lambda: mp_off)
    monkeypatch.setattr(corecommons, "_IsSubsysMsgDisabled", lambda: msg_off)
    monkeypatch.setattr(corecommons, "_IsLogRDActiveServiceRequired", lambda: relay)
    d, cfg = ipc
    d._ProcDeputyCmd(LS.eSemiIPC, CMD.eInject, cfg)
    table = [args for n, args, _ in calls if n == "basecoreduty"]
    assert table[0] == (CMD.eDeInject, None, None) and table[1][0] == CMD.eInject
    assert [int(i) for i in table[1][2]] == ids
    if mp_off:
        calls.clear()
        d._ProcDeputyCmd(LS.eFullIPC, CMD.eFinalize, cfg)
        d._ProcDeputyCmd(LS.eSemiIPC, CMD.eDeInject, cfg)
        assert names(calls) == ["basecoreduty", "relaydirectory"]


def test_a_refused_guard_stops_the_ipc_walk(ipc, calls, reports):
    d, cfg = ipc
    calls.answers["lockkitwatch"] = False
    assert d._ProcDeputyCmd(LS.eSemiIPC, CMD.eInject, cfg) is False
    assert names(calls) == ["basecoreduty", "basecoreduty", "lockkitbasis", "lockkitwatch"]
    assert reports.codes() == ["VFE_00954"]


def test_the_access_keys_and_the_ipc_deputy_refusals(ipc, calls, reports):
    d, cfg = ipc
    d._ProcDeputyCmd(LS.eSemiIPC, CMD.eFinalize, cfg)
    (_, (cmd, key, prfc), _), = calls
    assert (cmd, prfc) == (CMD.eFinalize, None) and isinstance(key, int)
    assert d._ProcDeputyCmd(LS.eSemiIPC, 1, cfg) is False and reports.codes() == ["VFE_00057"]
    assert d._ProcDeputyCmd(LS.eSemiIPC, CMD.eInject, object()) is False and reports.codes()[-1] == "VFE_00058"
    assert IPC._SSDeputyIPC__lstPre is IPC(P)._SSDeputyIPC__lstPre


# (configuration member replaced on its class, its answer, target scope, injected class, what it got)
REPLACED_CFG = [
    (cw._SSConfigIPC, "isLockKitGuardEnabled", False, LS.eSemiIPC, "lockkitbasis", (CMD.eInject, False)),
    (cw._SSConfigIPC, "lcMonCyclicRunPauseTimespanMS", 7, LS.eSemiIPC, "timesheet", (CMD.eInject, 7)),
    (_CoreBootSettings, "_isSilentFwLogLevel", "silent", LS.ePreIPC, "lcfailure", (CMD.eInject, "silent")),
]


@pytest.mark.parametrize("cls,member,answer,tgt,target,args", REPLACED_CFG, ids=[r[1] for r in REPLACED_CFG])
def test_the_ipc_walk_reads_a_replaced_configuration_member(ipc, calls, monkeypatch, cls, member, answer, tgt,
                                                            target, args):
    d, cfg = ipc
    monkeypatch.setattr(cls, member, property(lambda s: answer))
    assert d._ProcDeputyCmd(tgt, CMD.eInject, cfg) is True
    assert [a for n, a, _ in calls if n == target] == [args]


# ---- the logging deputy -----------------------------------------------------------------------

LOG_TARGETS = {
    "config": ("journalterms", "_LogConfig"), "fault": (None, "_QyrFault"), "item": ("journalitem", "_JournalItem"),
    "hub": ("journalhub", "_JournalHub"), "plain": ("plainjournalface", "_VLoggingImpl"),
    "uid": ("journalterms", "_LogUniqueID"),
}


@pytest.fixture
def log_calls(monkeypatch):
    import importlib
    log = []
    for name, (mod, cls) in LOG_TARGETS.items():
        path = "_raz.fwssys.fwerrh.qyrfault" if mod is None else "_raz.fwssys.fwcore.logging." + mod
        klass = getattr(importlib.import_module(path), cls)
        monkeypatch.setattr(klass, "_DepInjection",
                            staticmethod(lambda *a, _n=name, **kw: log.append((_n, a, kw))))
    return log


@pytest.fixture
def logdep(sup_cfg):
    d = LOG(P)
    yield d, sup_cfg.GetSubSystemConfig(SS.eLogging)
    d.CleanUpByOwnerRequest(P)


@pytest.mark.parametrize("cmd", [CMD.eInject, CMD.eReInject])
def test_the_logging_calls(logdep, log_calls, reports, cmd):
    d, cfg = logdep
    assert d._ProcDeputyCmd(LS.ePreIPC, cmd, cfg) is True
    assert names(log_calls) == ["config", "fault", "item", "item", "item", "hub", "plain", "uid", "config"]
    rel = cfg.coreBootRule._isReleaseModeEnabled
    assert log_calls[-1][2] == {"bRelMode_": rel, "eLogLevel_": cfg.fwLogLevel, "eUserLogLevel_": cfg.userLogLevel,
                                "bVSEMode_": not rel}
    fw, user = log_calls[3], log_calls[4]
    assert fw[1] == (cmd, None, False) and user[1] == (cmd, None, True)
    assert fw[2]["includeExecPhase_"] == cfg.fwLogHeaderFormat.isTaskExecutionPhaseEnabled and len(fw[2]) == 12
    assert all(a[0] is cmd for _, a, _ in log_calls) and reports.codes() == []


class _Answers:
    """A stand-in that answers every attribute with `value`."""

    def __init__(self, value):
        self.value = value

    def __getattr__(self, name):
        return self.value


def _first(log, name):
    return next(c for c in log if c[0] == name)


# (member of the logging configuration, its stand-in answer, where the deputy's call shows it)
CONFIG_MEMBERS = [
    ("isQyrFaultReleaseModeEnabled", "mark", lambda log: _first(log, "fault")[1][1]),
    ("isLogHighlightingEnabled", "mark", lambda log: _first(log, "item")[1][1]),
    ("fwLogLevel", "mark", lambda log: log[-1][2]["eLogLevel_"]),
    ("userLogLevel", "mark", lambda log: log[-1][2]["eUserLogLevel_"]),
    ("coreBootRule", _Answers("mark"), lambda log: log[-1][2]["bRelMode_"]),
    ("coreBootSettings", _Answers("mark"), lambda log: _first(log, "plain")[1][1]),
    ("fwLogHeaderFormat", _Answers("mark"), lambda log: [c for c in log if c[0] == "item"][1][2]["includeUniqueID_"]),
]


@pytest.mark.parametrize("member, answer, shown", CONFIG_MEMBERS, ids=[m[0] for m in CONFIG_MEMBERS])
def test_the_logging_configuration_members_a_class_replaces(member, answer, shown, logdep, log_calls, monkeypatch):
    d, cfg = logdep
    monkeypatch.setattr(cw._SSConfigLogging, member, property(lambda self: answer))
    assert d._ProcDeputyCmd(LS.ePreIPC, CMD.eInject, cfg) is True
    assert shown(log_calls) == "mark"


def test_the_logging_deinjection_and_refusals(logdep, log_calls, reports, sup_cfg):
    d, cfg = logdep
    assert d._ProcDeputyCmd(LS.eIdle, CMD.eDeInject, cfg) is True and log_calls == [("hub", (CMD.eDeInject,), {})]
    assert d._ProcDeputyCmd(LS.eIdle, CMD.eFinalize, cfg) is True and len(log_calls) == 1
    assert d._ProcDeputyCmd(LS.eIdle, 1, cfg) is False and reports.codes() == ["VFE_00468"]
    assert d._ProcDeputyCmd(LS.eIdle, CMD.eFinalize, sup_cfg.GetSubSystemConfig(SS.eIPC)) is False
    assert reports.codes()[-1] == "VFE_00469" and len(log_calls) == 1


# ---- class-level state ------------------------------------------------------------------------
# Class attributes that tests set to reset or simulate a state: the runtime reads them from the
# class, so a value put there from Python is what it sees, and monkeypatch's undo brings back
# the original, seen again.

def other_id(id_):
    return R.eSpawn if id_ is not R.eSpawn else R.eFork


class Stopper:
    """A published connector whose stop answers "stopped"."""

    def FwCNStopQyrFW(self):
        return "stopped"


def noted_getter(c):
    """The host's start-method getter, noting the `allow_none` it gets."""
    real, c.asked = multiprocessing.get_start_method, []
    c.monkeypatch.setattr(multiprocessing, "get_start_method",
                          lambda allow_none=False: c.asked.append(allow_none) or real(allow_none=True))


def refusal(c):
    c.reports.clear()
    SUP(P, object())
    return c.reports.codes()


def reentry(c):
    try:
        return c.sup.SwitchLcScope(LS.eSemiIPC, LS.eSemiIPC)
    except KeyError:
        return "no step"


def idle_injection(c):
    d, cfg = c.ipc
    c.calls.clear()
    d._ProcDeputyCmd(LS.eIdle, CMD.eInject, cfg)
    return names(c.calls)


def booked_text(c):
    return SMR._ToString()


def attr(cls, name):
    return cls.__dict__[name]


def without(name, entity):
    return lambda c: [e for e in attr(IPC, name) if e is not entity]


EID = cw._SSConfigIPC._EIpcConfigEntityID
SEMI = ["basecoreduty", "basecoreduty", "lockkitbasis", "lockkitwatch", "jobkit", "timesheet", "bag", "startup",
        "roster", "appjoblink"]
# attribute -> (class, value put there, other attributes put with it, fixtures and set-up, what the runtime
#               answers, that answer while the value is there; None: only that it differs)
CLASS_STATE = {
    "_SpawnModeRule__INIT_SM_ID": (SMR, lambda c: other_id(attr(SMR, "_SpawnModeRule__INIT_SM_ID")), {}, (), None,
                                   booked_text, None),
    "_SpawnModeRule__prvSmID": (SMR, lambda c: other_id(attr(SMR, "_SpawnModeRule__prvSmID")), {}, (), None,
                                booked_text, None),
    "_SpawnModeRule__curSmID": (SMR, lambda c: other_id(attr(SMR, "_SpawnModeRule__curSmID")), {}, (), None,
                                booked_text, None),
    "_SpawnModeRule__fixedSmID": (SMR, lambda c: other_id(SMR._SpawnModeRule__FetchCurrentStartMethodID()),
                                  {"_SpawnModeRule__bSmChangeDetected": False}, (), None,
                                  lambda c: SMR._IsStartMethodChanged(False), True),
    "_SpawnModeRule__bFatalError": (SMR, lambda c: True, {}, (), None,
                                    lambda c: (SMR._SpawnModeRule__IsEncounteredFatalError(), SMR._ToString() is None),
                                    (True, True)),
    "_SpawnModeRule__bSmChangeDetected": (SMR, lambda c: True, {}, (), None,
                                          lambda c: SMR._IsStartMethodChanged(False), True),
    "_SpawnModeRule__bGETTER_RETURNS_NONE_IF_SM_NOT_FIXED": (
        SMR, lambda c: False, {}, (), noted_getter,
        lambda c: (SMR._SpawnModeRule__FetchCurrentStartMethodID(), c.asked.pop())[1], False),
    "_CoreGateLinkAP__theFwCN": (
        AP, lambda c: Stopper(), {}, (),
        lambda c: [c.monkeypatch.setattr(AP, "_CoreGateLinkAP__theCAL", threading.RLock()),
                   c.monkeypatch.setattr(AP, "_CoreGateLinkAP__theFwCN", None)],
        lambda c: (AP._APIsCoreGateLinked(), AP._APStopFW()), (True, "stopped")),
    "_CoreGateLinkAP__theCAL": (
        AP, lambda c: threading.RLock(), {}, (),
        lambda c: [c.monkeypatch.setattr(AP, "_CoreGateLinkAP__theCAL", None),
                   c.monkeypatch.setattr(AP, "_CoreGateLinkAP__theFwCN", Stopper())],
        lambda c: (AP._APIsCoreGateLinked(), AP._APStopFW()), (True, "stopped")),
    "_PxsException__MAX_XPS": (PXS, lambda c: 0, {}, (),
                               lambda c: c.monkeypatch.setattr(PXS, "_PxsException__MAX_XPS", 4096),
                               lambda c: PXS("a message", 3).message, None),
    "_SSDeputySupervisor__sgltn": (SUP, lambda c: object(), {}, (), None, refusal, ["VFE_00001"]),
    "_SSDeputySupervisor__SINGLE_STEP_TRANS_MAP_TO_SSYS": (
        SUP, lambda c: {}, {}, ("sup_cfg", "recording"), lambda c: setattr(c, "sup", SUP(P, c.sup_cfg)),
        reentry, "no step"),
    "_SSDeputyIPC__lstPre": (IPC, without("_SSDeputyIPC__lstPre", EID.eLcFailure__LcResultSilentMode), {},
                             ("ipc", "calls"), None, idle_injection, ["lcfailure"]),
    "_SSDeputyIPC__lstSemi": (IPC, lambda c: [], {}, ("ipc", "calls"), None, idle_injection, SEMI),
    "_SSDeputyIPC__lstFull": (IPC, lambda c: [], {}, ("ipc", "calls"), None, idle_injection,
                              ["basecoreduty", "tokens", "forklink"]),
}


@pytest.mark.parametrize("name", CLASS_STATE)
def test_a_class_attribute_put_from_python_is_what_the_runtime_reads(request, monkeypatch, reports, name):
    cls, value, others, needs, setup, answer, expected = CLASS_STATE[name]
    c = SimpleNamespace(monkeypatch=monkeypatch, reports=reports, **{f: request.getfixturevalue(f) for f in needs})
    if setup:
        setup(c)
    entry, before = attr(cls, name), answer(c)
    patch = pytest.MonkeyPatch()
    try:
        patch.setattr(cls, name, value(c))
        for other, v in others.items():
            patch.setattr(cls, other, v)
        seen = answer(c)
    finally:
        patch.undo()
    assert seen != before and (expected is None or seen == expected)
    assert attr(cls, name) is entry and answer(c) == before


# ---- a real walk ----------------------------------------------------------------------------

WALK = """
import sys
import qyrbelrte
from _raz.fwssys.assys import corecommons
from _raz.fwssys.fwcore import wardoverseer
from _raz.fwssys.fwcore.config import corebootrule, corewardsettings as cw, launchflagscore
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TaskManager
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope as LS
from _raz.fwssys.fwcore.logging import journalface
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink
corecommons._IsSubsysMPDisabled = lambda: True
P = 4711
rule = corebootrule._CoreBootRule(P)
cfg = cw._SSConfigSupervisor(P, rule, _CoreBootSettings(P, rule, launchflagscore._LaunchFlagsCore(P, rule, [])))
sup = wardoverseer._SSDeputySupervisor(P, cfg)
journalface._ClearTapReports()
up = [(LS.ePreIPC, LS.eIdle), (LS.eSemiIPC, LS.ePreIPC), (LS.eSemiIPC, LS.eSemiIPC, True),
      (LS.eFullIPC, LS.eSemiIPC), (LS.eFullIPC, LS.eFullIPC, True)]
for step in up:
    assert sup.SwitchLcScope(step[0], step[1], bFinalize_=len(step) > 2) is True, step
assert _TaskManager._theTMgrImpl is not None and _AppJobLink._AppJobLink__prfc is None
journalface._ClearTapReports()
for tgt, src in [(LS.eSemiIPC, LS.eFullIPC), (LS.ePreIPC, LS.eSemiIPC), (LS.eIdle, LS.ePreIPC)]:
    assert sup.SwitchLcScope(tgt, src) is True, (tgt, src)
assert _TaskManager._theTMgrImpl is None
assert journalface._GetTapReports() == [], journalface._GetTapReports()
sup.CleanUpByOwnerRequest(P)
"""


def test_a_real_walk_up_and_down():
    (code, err), = run_scripts(textwrap.dedent(WALK), timeout=60)
    assert code == 0, err
