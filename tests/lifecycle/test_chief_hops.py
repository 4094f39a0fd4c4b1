"""The lifecycle manager reaches its collaborators in C++ only while their classes keep the
runtime's own members: a member replaced in Python on the collaborator's class (as a test
double or a subclass would) is what the manager calls, in a fresh interpreter: the start,
the queries and look-ups, then the stop and join that end the run."""

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(120)

# (class or holder of the member, member, property or method[, what makes the manager use
# it]). `START` rows are used by the start request and the set-up; the holders of the `LIVE`
# rows (used while the framework runs) and of the `END` rows (used by the stop and the join)
# are the manager's own fields.
BODY = """
from _raz.fwssys.fwcore.base.clocktools import _KpiLogBook
from _raz.fwssys.fwcore.config.corebootrule import _CoreBootRule
from _raz.fwssys.fwcore.ipc.fws.corehead import _CoreHead
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TJobRoster
from _raz.fwssys.fwcore.lc.runvitality import _RunVitalityHistory
from _raz.fwssys.fwcore.lc.vitallinkage import _FwConfig
START = [
    (_CoreHead, "_StartCoreHead", "call"),
    (_CoreHead, "_FinalizeCustomSetup", "call"),
    (M._VitalChiefSetupRunner, "isVitalChiefSetupRunnerSucceeded", "prop"),
    (_CoreBootRule, "isValid", "prop"),
    (_KpiLogBook, "AddKPI", "call"),
    (_RunVitalityHistory, "IsLcExecutionStateSet", "call"),
    (_FwConfig, "coreBootSettings", "prop"),
]
seen, undo = [], []

def replace(where, name, kind):
    # Replaced where the runtime defines it (the class given, or the holder's class or a base).
    cls = where if isinstance(where, type) else next(c for c in type(where).__mro__ if name in c.__dict__)
    own, plain = cls.__dict__[name], getattr(cls, name)
    if kind == "prop":
        new = property(lambda s: (seen.append(name), plain.__get__(s, cls))[1])
    else:
        def new(self, *a, **k):
            seen.append(name)
            return plain(self, *a, **k)
    setattr(cls, name, new)
    undo.append(lambda: setattr(cls, name, own))

try:
    for cls, name, kind in START:
        replace(cls, name, kind)
    assert gate("eStartQyrFW") is True, codes()
finally:
    while undo:
        undo.pop()()
assert [n for _, n, _ in START if n not in seen] == [], seen
lines(); journalface._ClearTapReports()
m = M._LcManager__sgltn
holders = dict(rs=m._LcManager__rs, pi=m._LcManager__pi, gi=m._LcManager__gi, dm=m._LcManager__dm,
               mi=m._LcManager__mi, sdh=m._LcManager__sdh, tm=_TJobRoster(),
               vit=m._LcManager__gi._GGetVitality(True), la=m._LcManager__la)
LIVE = [
    ("rs", "_HMLZAC", "call", lambda: m._LcManager__hpDivBC),
    ("rs", "_HMLZAG", "call", lambda: m._GetXTask(424242)),
    ("pi", "_PxyIsVitalBrokerModeNormal", "call", lambda: m._GetXTask(424242)),
    ("gi", "_GGetVitality", "call", lambda: m._LcManager__vitality),
    ("gi", "hasLcAnyFailureState", "prop", lambda: m._IsLcErrorFree()),
    ("la", "acquire", "call", lambda: m._IsLcErrorFree()),
    ("la", "release", "call", lambda: m._IsLcErrorFree()),
    ("dm", "lcScope", "prop", lambda: m._LcManager__curLcScope),
    ("tm", "_GetXTasks", "call", lambda: m._JoinTasks([424242], 50)),
]
END = [
    ("sdh", "_isStopRequestSubmitted", "prop"),
    ("sdh", "_SetStopRequest", "call"),
    ("sdh", "_isJoinRequestSubmitted", "prop"),
    ("sdh", "_SetJoinRequest", "call"),
    ("mi", "_isCurThreadAttachedToFW", "prop"),
    ("rs", "_HMLZBB", "call"),
    ("pi", "_PxyJoinCoreHead", "call"),
    ("gi", "_isGRunning", "prop"),
    ("tm", "_InjectVitalBroker", "call"),
    ("tm", "_StopAllTasks", "call"),
    ("vit", "isCoreHeadFailed", "prop"),
]
try:
    for holder, name, kind, use in LIVE:
        seen.clear()
        replace(holders[holder], name, kind)
        use()
        undo.pop()()
        assert name in seen, (holder, name)
    # The API lock held by another thread: the query waits for it.
    la, held, free, order = holders["la"], threading.Event(), threading.Event(), []
    def hold():
        la.acquire()
        held.set()
        free.wait(20)
        order.append("released")
        la.release()
    def query():
        order.append(m._IsLcErrorFree())
    threads = [threading.Thread(target=hold), threading.Thread(target=query)]
    threads[0].start()
    assert held.wait(20)
    threads[1].start()
    threads[1].join(0.2)
    free.set()
    for t in threads:
        t.join(20)
    assert order == ["released", True], order
    # The registration as it stands at each query (set on the class from Python): the guard
    # is asked only while a manager is registered.
    replace(holders["gi"], "hasLcAnyFailureState", "prop")
    seen.clear()
    asked = []
    for registered in (m, None, m, None, m):
        M._LcManager__sgltn = registered
        asked.append((m._IsLcErrorFree(), len(seen)))
    undo.pop()()
    assert asked == [(True, 1), (True, 1), (True, 2), (True, 2), (True, 3)], asked
    journalface._ClearTapReports()
    seen.clear()
    for holder, name, kind in END:
        replace(holders[holder], name, kind)
    assert gate("eStopQyrFW") is True and gate("eJoinQyrFW") is True, codes()
finally:
    while undo:
        undo.pop()()
assert [n for _, n, _ in END if n not in seen] == [], seen
assert M._LcManager__sgltn is None and codes() == [], codes()
"""


def test_replaced_members_of_the_collaborators_are_called():
    run_body(BODY, ["eDisableSubSystemMessaging", "eDisableSubSystemMultiProcessing"], start=None)
