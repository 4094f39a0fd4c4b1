"""Task operation ids, call types and the operation precheck, with real threads."""

import enum
import threading

import pytest

from jobkit_support import CallRunner
from jobstate_support import S, StandInTask

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobacts import _EJobActsCTID as CT
from _raz.fwssys.fwcore.ipc.tsk.jobacts import _EJobActsID as OP
from _raz.fwssys.fwcore.ipc.tsk.jobacts import _JobActsPreCheck
from _raz.fwssys.fwcore.ipc.tsk.jobcondition import _JobCondition
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.types.sharedkinds import _FwIntEnum
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault

pytestmark = pytest.mark.timeout(60)

CT_PREDICATES = {CT.eNA: "isNotApplicable", CT.eIgnore: "isIgnorable", CT.eSyncOP: "isSynchronous",
                 CT.eASyncOP: "isASynchronous"}


def _Answer(pc):
    """The call type that the precheck's predicates report, none when none does."""
    true = [ct for ct, name in CT_PREDICATES.items() if getattr(pc, name)]
    assert len(true) <= 1, true
    return true[0] if true else None


# ---- vocabulary -----------------------------------------------------------------------------


@pytest.mark.parametrize("cls,members,preds", [
    (OP, {"eStart": 0, "eRestart": 1, "eStop": 2, "eCancel": 3, "eJoin": 4},
     ["isStart", "isRestart", "isStop", "isCancel", "isJoin"]),
    (CT, {"eNA": -1, "eIgnore": 0, "eSyncOP": 1, "eASyncOP": 2},
     ["isNotApplicable", "isIgnorable", "isSynchronous", "isASynchronous"]),
], ids=["ops", "call-types"])
def test_enumerations(cls, members, preds):
    assert issubclass(cls, _FwIntEnum) and issubclass(cls, enum.IntEnum)
    assert {m.name: m.value for m in cls} == members
    for i, m in enumerate(cls):
        assert [getattr(m, p) for p in preds] == [j == i for j in range(len(preds))]
        assert m.compactName == m.name[1:]
    assert OP(3) is OP.eCancel and CT(-1) is CT.eNA and CT.eASyncOP.compactName == "ASyncOP"


# ---- the decision table ---------------------------------------------------------------------

RELATIONS = ("own", "other", "main", "startup")
NA, IGN, SYNC, ASYNC = CT.eNA, CT.eIgnore, CT.eSyncOP, CT.eASyncOP
START = {"own": SYNC, "other": ASYNC, "main": ASYNC, "startup": ASYNC}
JOIN = {"own": IGN, "other": SYNC, "main": NA, "startup": NA}


def _Row(start, restart, stop, join):
    def spread(v):
        return v if isinstance(v, dict) else {r: v for r in RELATIONS}
    return {OP.eStart: spread(start), OP.eRestart: spread(restart), OP.eStop: spread(stop),
            OP.eCancel: spread(stop), OP.eJoin: spread(join)}


NOT_STARTED = _Row(START, START, IGN, IGN)
PENDING_OR_ENDED = _Row(NA, START, IGN, IGN)
RUNNING = _Row(NA, NA, SYNC, JOIN)
TERMINATING = _Row(NA, NA, IGN, JOIN)
ROW_OF = {
    S.eInitialized: NOT_STARTED,
    S.ePendingRun: PENDING_OR_ENDED, S.eDone: PENDING_OR_ENDED, S.eCanceled: PENDING_OR_ENDED,
    S.eFailed: PENDING_OR_ENDED,
    S.eRunning: RUNNING,
    S.ePendingStopRequest: TERMINATING, S.ePendingCancelRequest: TERMINATING, S.eProcessingStopped: TERMINATING,
    S.eProcessingAborted: TERMINATING, S.eTimerProcessingAborted: TERMINATING,
}


@pytest.fixture
def threads(fresh):
    """The calling thread, another started thread and the start-up thread (neither of them the
    main thread), each a runner that ends with the test."""
    runners = {name: CallRunner(name=name) for name in ("caller", "other", "startup")}
    runners["startup"].call(_JobKit.GetStartupThread)
    hosts = {"own": runners["caller"].threadObject, "other": runners["other"].threadObject,
             "main": threading.main_thread(), "startup": runners["startup"].threadObject}
    assert _JobKit.IsStartupThread(hosts["startup"]) and not _JobKit.IsStartupThread(hosts["main"])
    yield runners["caller"], hosts
    for r in runners.values():
        r.stop()


def _Holder(state, host):
    return _JobCondition(StandInTask(hostThread=host), _Mutex(), state)


@pytest.mark.parametrize("relation", RELATIONS)
@pytest.mark.parametrize("state", list(ROW_OF), ids=lambda s: s.name)
def test_decision_table(threads, reports, state, relation):
    caller, hosts = threads
    holder = _Holder(state, hosts[relation])
    for op in OP:
        expected = ROW_OF[state][op][relation]
        pc = caller.call(_JobActsPreCheck, op, holder, hosts[relation], False)
        assert _Answer(pc) is expected, op.name
        assert reports.codes() == (["VUE_00012"] if expected is NA else []), op.name
        reports.clear()
        # Asked again, by Update, the answer is the same and so is the report.
        assert caller.call(pc.Update) is expected
        assert reports.codes() == (["VUE_00012"] if expected is NA else []), op.name
        reports.clear()


def test_every_not_applicable_decision_is_reported_unless_asked_not_to(threads, reports):
    caller, hosts = threads
    holder = _Holder(S.eRunning, hosts["other"])
    pc = caller.call(_JobActsPreCheck, OP.eStart, holder, hosts["other"], True)
    caller.call(pc.Update)
    caller.call(pc.Update, None, False)
    quiet = caller.call(_JobActsPreCheck, OP.eStart, holder, hosts["other"], True, False)
    assert quiet.isNotApplicable
    assert reports.codes() == ["VUE_00012", "VUE_00012"]


def test_update_retargets_and_refuses_a_bad_operation(threads, reports):
    caller, hosts = threads
    pc = caller.call(_JobActsPreCheck, OP.eStart, _Holder(S.eRunning, hosts["main"]), hosts["main"], False)
    assert pc.isNotApplicable
    assert caller.call(pc.Update, OP.eStop) is CT.eSyncOP and pc.isSynchronous
    reports.clear()
    assert caller.call(pc.Update, 0) is CT.eNA
    assert reports.codes() == ["FE_00103"]
    # The earlier operation and decision stand.
    assert pc.isSynchronous and "eStop" in pc._ToString()


def test_private_fields_as_the_class_names_them(threads):
    caller, hosts = threads
    holder = _Holder(S.eRunning, hosts["other"])
    pc = caller.call(_JobActsPreCheck, OP.eStart, holder, hosts["other"], True, False)
    fields = ("id", "idct", "tst", "dht", "bE")

    def Fields():
        return tuple(getattr(pc, "_JobActsPreCheck__" + f) for f in fields)
    assert Fields() == (OP.eStart, CT.eNA, holder, hosts["other"], True)
    caller.call(pc.Update, OP.eStop)
    assert Fields()[:2] == (OP.eStop, CT.eSyncOP)
    pc.CleanUp()
    assert Fields() == (None,) * 5


def test_text_form(threads):
    caller, hosts = threads
    pc = caller.call(_JobActsPreCheck, OP.eJoin, _Holder(S.eRunning, hosts["other"]), hosts["other"], False)
    fmt = _CoreWordingVault.GetText(_ECoreWordingKey.eMisc_Shared_FmtStr_001)
    assert pc._ToString() == fmt.format("eJoin", "eSyncOP") == str(pc) == pc.ToString()
    pc.CleanUp()
    assert pc._ToString() is None and str(pc) == ""


def test_clean_up_of_the_holder_and_of_the_precheck(threads, reports):
    caller, hosts = threads
    holder = _Holder(S.eRunning, hosts["other"])
    pc = caller.call(_JobActsPreCheck, OP.eStop, holder, hosts["other"], False)
    assert pc.isSynchronous
    holder.CleanUp()
    assert caller.call(pc.Update) is CT.eNA and pc.isNotApplicable
    pc.CleanUp()
    assert caller.call(pc.Update, OP.eStop) is CT.eNA
    assert _Answer(pc) is None
    assert reports.codes() == []


@pytest.mark.parametrize("args", [
    (0, "holder", "thread"),
    (OP.eStart, "not a holder", "thread"),
    (OP.eStart, "holder", "not a thread"),
    (OP.eStart, "holder", None),
], ids=["plain-op", "bad-holder", "bad-thread", "no-thread"])
def test_refused_construction(reports, args):
    holder = _Holder(S.eInitialized, None)
    values = {"holder": holder, "thread": threading.current_thread()}
    pc = _JobActsPreCheck(*[values.get(a, a) if isinstance(a, str) else a for a in args], False)
    assert reports.codes() == ["FE_00103"]
    assert _Answer(pc) is None and pc._ToString() is None
    assert pc.Update(OP.eStart) is CT.eNA


@pytest.mark.parametrize("relation,joinable", [("own", False), ("startup", False), ("main", True),
                                                ("other", True), (None, False), ("text", False)])
def test_joinable_host_thread(threads, relation, joinable):
    caller, hosts = threads
    hostThrd = hosts.get(relation, relation)
    assert caller.call(_JobActsPreCheck.IsJoinableHostThread, hostThrd) is joinable
