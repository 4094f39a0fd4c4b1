"""The lifecycle manager reaches its collaborators in C++ only while their classes keep the
runtime's own members: a member replaced in Python on the collaborator's class (as a test
double or a subclass would) is what the manager calls, over a real start in a fresh
interpreter. The queries and look-ups first, then the stop and join that end the run."""

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(120)

# (holder of the member, member, property or method, what makes the manager use it). The
# holders are the manager's own fields; `LIVE` rows are used while the framework runs, `END`
# rows by the stop and the join.
BODY = """
m = M._LcManager__sgltn
holders = dict(rs=m._LcManager__rs, pi=m._LcManager__pi, gi=m._LcManager__gi, dm=m._LcManager__dm,
               mi=m._LcManager__mi, sdh=m._LcManager__sdh, tm=_TJobRoster())
LIVE = [
    ("rs", "_HMLZAC", "call", lambda: m._LcManager__hpDivBC),
    ("rs", "_HMLZAG", "call", lambda: m._GetXTask(424242)),
    ("pi", "_PxyIsVitalBrokerModeNormal", "call", lambda: m._GetXTask(424242)),
    ("gi", "_GGetVitality", "call", lambda: m._LcManager__vitality),
    ("gi", "hasLcAnyFailureState", "prop", lambda: m._IsLcErrorFree()),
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
]
seen, undo = [], []

def replace(holder, name, kind):
    # Replaced where the runtime defines it (the holder's class or a base).
    cls = next(c for c in type(holders[holder]).__mro__ if name in c.__dict__)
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
    for holder, name, kind, use in LIVE:
        seen.clear()
        replace(holder, name, kind)
        use()
        undo.pop()()
        assert name in seen, (holder, name)
    journalface._ClearTapReports()
    seen.clear()
    for holder, name, kind in END:
        replace(holder, name, kind)
    assert gate("eStopQyrFW") is True and gate("eJoinQyrFW") is True, codes()
finally:
    while undo:
        undo.pop()()
assert [n for _, n, _ in END if n not in seen] == [], seen
assert M._LcManager__sgltn is None and codes() == [], codes()
"""


def test_replaced_members_of_the_collaborators_are_called():
    run_body("from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TJobRoster\n" + BODY,
             ["eDisableSubSystemMessaging", "eDisableSubSystemMultiProcessing"])
