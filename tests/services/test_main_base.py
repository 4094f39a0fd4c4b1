"""The main service base: its checks, the creation of the services the table defines, the
custom set-up queries and its clean-up."""

import pytest
from fwskit import ID, K, T, Mon, service_class

from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster
from _raz.fwssys.fwcore.ipc.fws.corejournalrelay import _CoreJournalRelay
from _raz.fwssys.fwcore.ipc.fws.coreloop import _CoreLoop
from _raz.fwssys.fwcore.ipc.fws.corelooproot import _CoreLoopRoot
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay

MAIN_NAMES = ["_PrepareCeasing", "_RunCeaseIteration", "_ProcFwcErrorHandlerCallback", "_OnRunProgressNotification"]


def _callbacks(skip=()):
    ns = {n: (lambda self, *a, **k: True) for n in MAIN_NAMES + ["_RunExecutable"] if n not in skip}
    return ns


Root = type("Root", (_CoreLoopRoot,), _callbacks())
RootWithoutCease = type("RootWithoutCease", (_CoreLoopRoot,), _callbacks(skip=("_RunCeaseIteration",)))


class Running:
    """`isRunning` as a test sets it."""

    running = True
    isRunning = property(lambda s: s.running)


CLEANED = []  # the ids of the stand-in services cleaned up, in order


def _CleanUp(self):
    CLEANED.append(self._fwSID)
    _AbsFwService._CleanUp(self)


def stand_in(kind, name):
    return service_class(kind, name, running=True, isRunning=Running.isRunning, _CleanUp=_CleanUp)


SERVICES = {
    ID.eCoreJournalRelay: (_CoreJournalRelay, stand_in(K.eFwLogRDRbl, "LogRD")),
    ID.eCoreRelay: (_CoreRelay, stand_in(K.eFwDsprRbl, "Relay")),
    ID.eCoreForkRoster: (_CoreForkRoster, stand_in(K.eFwProcMgrRbl, "Roster")),
}


@pytest.fixture
def services(monkeypatch):
    """Stand-in creation operations of the three service classes: each makes its service
    (or, for the ids in `failing`, nothing) and notes the id; `made` keeps the services."""
    state = {"order": [], "made": {}, "failing": set()}

    def creation(sid, cls):
        def _GetInstance(bCreate_=False):
            state["order"].append(sid)
            if sid in state["failing"] or not bCreate_:
                return None
            state["made"][sid] = svc = cls()
            return svc
        return staticmethod(_GetInstance)

    for sid, (owner, cls) in SERVICES.items():
        monkeypatch.setattr(owner, "_GetInstance", creation(sid, cls), raising=False)
    yield state
    for svc in state["made"].values():
        svc.CleanUp()


def keys(root):
    return None if root._CoreLoopRoot__dc is None else list(root._CoreLoopRoot__dc)


def queries(root):
    return root._isAwaitingCustomSetup, root._isCustomSetupDone, root._isCustomSetupFailed


@pytest.mark.parametrize("ids,created", [
    ((ID.eCoreLoop,), None),
    ((ID.eCoreLoop, ID.eCoreRelay), [3752]),
    ((ID.eCoreForkRoster, ID.eCoreLoop, ID.eCoreJournalRelay, ID.eCoreRelay), [3751, 3752, 3753]),
])
def test_services_made_in_ascending_id(table, services, reports, ids, created):
    table(*ids)
    root = Root()
    assert root._rblType is K.eCoreHeadRbl and root._fwSID is ID.eCoreLoop and root._md is root._GetDataMutex()
    assert keys(root) == created and services["order"] == (created or [])
    assert root._CoreLoopRoot__bA is True and queries(root) == (True, False, False)
    root.CleanUp()
    assert reports.codes() == []


def test_start_without_services(table, reports):
    table(ID.eCoreLoop)
    root = Root()
    assert root._StartFWCs() is True and root._CoreLoopRoot__bA is False
    assert queries(root) == (False, True, False) and reports.codes() == []
    root.CleanUp()


@pytest.mark.parametrize("failing,made,cleaned", [
    (ID.eCoreRelay, [3751], [3751]),
    (ID.eCoreForkRoster, [3751, 3752], [3752, 3751]),
])
def test_failed_creation_removes_the_services_made(table, services, reports, failing, made, cleaned):
    table(*ID)  # the timer manager after them is never reached
    services["failing"].add(failing)
    CLEANED.clear()
    root = Root()
    assert services["order"] == made + [failing.value] and CLEANED == cleaned
    assert reports.codes() == ["VFE_00069"]
    assert root._rblType is None and T._HMDivCC() == [None] * 5
    assert (root._md, keys(root), root._CoreLoopRoot__bA) == (None, None, None)
    assert queries(root) == (False, False, False)


@pytest.mark.parametrize("ids,cls,code", [
    (None, Root, "VFE_00067"),
    ((), Root, "VFE_00067"),
    ((ID.eCoreRelay,), Root, "VFE_00067"),
    ((ID.eCoreLoop,), RootWithoutCease, "VFE_00068"),
])
def test_refused_before_the_service_base(table, services, reports, ids, cls, code):
    if ids is not None:
        table(*ids)
    root = cls()
    assert reports.codes() == [code] and root._rblType is None and services["order"] == []
    assert T._GetSize() == 0


def test_registration_of_a_service(table, services, reports):
    table(ID.eCoreLoop, ID.eCoreRelay)
    root = Root()
    relay = services["made"][ID.eCoreRelay]
    assert root._CoreLoopRoot__AddFws(3752, relay) is False
    assert root._CoreLoopRoot__AddFws(ID.eCoreRelay, object()) is False
    assert root._CoreLoopRoot__AddFws(ID.eCoreRelay, root) is False
    assert reports.codes() == ["VFE_00077", "VFE_00077", "VFE_00078"] and root._CoreLoopRoot__dc[3752] is relay
    root.CleanUp()


def test_set_up_done_is_read_from_the_services_now(table, services, monkeypatch):
    table(ID.eCoreLoop, ID.eCoreJournalRelay, ID.eCoreRelay, ID.eCoreForkRoster)
    root = Root()
    asked = []
    for sid, svc in services["made"].items():
        monkeypatch.setattr(type(svc), "isRunning", property(lambda s: (asked.append(s._fwSID), s.running)[1]))
    assert not root._isCustomSetupDone and asked == []  # while awaited nothing is asked
    for svc in services["made"].values():
        svc.Start = lambda: True
    assert root._StartFWCs() is True
    asked.clear()
    assert root._isCustomSetupDone and asked == [3753, 3752, 3751]
    services["made"][ID.eCoreForkRoster].running = False
    asked.clear()
    assert not root._isCustomSetupDone and asked == [3753]
    assert queries(root) == (False, False, True)
    root.CleanUp()


def test_class_names():
    assert _CoreLoopRoot._GetMCApiMNL() == MAIN_NAMES and _CoreLoopRoot._CoreLoopRoot__mcamn == MAIN_NAMES
    names = _CoreLoopRoot._GetMCApiMNL()
    names.append("x")
    assert _CoreLoopRoot._GetMCApiMNL() == MAIN_NAMES and _CoreLoop.GetMCApiMNL() == MAIN_NAMES


@pytest.mark.parametrize("monitor", ["none", "other", "cleaned"])
def test_main_service_needs_a_valid_monitor(table, reports, monitor):
    table(ID.eCoreLoop)
    mon = Mon()
    if monitor == "cleaned":
        mon.close()
    loop = _CoreLoop({"none": None, "other": object(), "cleaned": mon}[monitor])
    assert reports.codes() == ["VFE_00066"] and loop._lcMonitorImpl is None and loop._rblType is None
    assert T._GetSize() == 0 and loop._RunExecutable() is False
    mon.close()


def test_main_service_whose_base_fails(table, services, reports):
    table(ID.eCoreLoop, ID.eCoreRelay)
    services["failing"].add(ID.eCoreRelay)
    mon = Mon()
    loop = _CoreLoop(mon)
    assert reports.codes() == ["VFE_00069", "VFE_00069"] and loop._lcMonitorImpl is None
    assert (loop._CoreLoop__p, loop._CoreLoop__s) == (None, None) and T._GetSize() == 0
    mon.close()


def test_main_service_built_and_cleaned_up(table, reports):
    table(ID.eCoreLoop)
    mon = Mon()
    loop = _CoreLoop(mon)
    assert loop._lcMonitorImpl is mon and loop._GetStoredFFEsList() == [] and loop._CoreLoop__s.numTasks == 0
    assert loop._GetStoredFFEsList() is loop._CoreLoop__p and loop._ToString() == _AbsFwService._ToString(loop)
    assert (_CoreLoop._RUN_PROGRESS_NOTIF_RESULT__OK, _CoreLoop._RUN_PROGRESS_NOTIF_RESULT__NOK,
            _CoreLoop._RUN_PROGRESS_NOTIF_RESULT__ABORT) == (True, False, None)
    loop.CleanUp()
    loop.CleanUp()
    assert (loop._lcMonitorImpl, loop._GetStoredFFEsList(), loop._md, loop._CoreLoopRoot__bA) == (None,) * 4
    assert queries(loop) == (False, False, False) and T._GetSize() == 0 and mon.isValid
    assert reports.codes() == []
    mon.close()


# ---- a service's members the main service base reaches in C++, replaced in Python -----------

ASKED = []  # the replaced members called, in order


def _noted(name, answer=None):
    def member(self, *args, **kw):
        ASKED.append(name)
        return answer
    return member


def _running(answer):
    return property(lambda s: (ASKED.append("_isRunning"), answer)[1])


# members replaced on the service's class, then: the start's answer, its reports, whether the
# set-up is done afterwards, the replaced members called. As built, the service's own start
# refuses (it has no task); its own stop is not asked for a service that does not run.
@pytest.mark.parametrize("replaced,answer,codes,done,asked", [
    ({}, False, ["VUE_00007", "VFE_00075"], False, []),
    ({"Start": _noted("Start", True)}, False, ["VFE_00076"], False, ["Start"]),
    ({"_Start": _noted("_Start", True)}, False, ["VFE_00076"], False, ["_Start"]),
    ({"_isRunning": _running(True)}, False, ["VUE_00007", "VFE_00075"], True, ["_isRunning", "_isRunning"]),
    ({"_isRunning": _running(True), "Stop": _noted("Stop")}, False, ["VUE_00007", "VFE_00075"], True,
     ["_isRunning", "Stop", "_isRunning"]),
    ({"_isRunning": _running(True), "_Stop": _noted("_Stop")}, False, ["VUE_00007", "VFE_00075"], True,
     ["_isRunning", "_Stop", "_isRunning"]),
])
def test_a_service_member_replaced_in_python_is_what_the_base_asks(table, services, reports, monkeypatch,
                                                                   replaced, answer, codes, done, asked):
    table(ID.eCoreLoop, ID.eCoreRelay)
    cls = service_class(K.eFwDsprRbl, "Relay", **replaced)

    def creation(bCreate_=False):
        services["made"][ID.eCoreRelay] = svc = cls()
        return svc
    monkeypatch.setattr(_CoreRelay, "_GetInstance", staticmethod(creation), raising=False)
    root = Root()
    ASKED.clear()
    assert root._StartFWCs() is answer and reports.codes() == codes
    assert root._isCustomSetupDone is done and ASKED == asked
    root.CleanUp()
