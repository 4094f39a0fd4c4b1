"""The log manager reaches its store, its entries and a task's error record in C++ only
while their classes keep the members as the runtime defines them: a member replaced on the
class in Python is what a request calls."""

import pytest

from errlogtools import EC, LT, _FatalLog, _FaultJournal, jt
from hubtools import new_task

from _raz.fwssys.fwcore.logging.journalhubstore import _JournalHubStore
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem

pytestmark = pytest.mark.timeout(60)
OPT = jt._EJournalFaceOperationOption


def error(hub, proxy):
    proxy.run_as(new_task())
    hub._AddLog(LT.ERR, "first", EC.VFE_00424)


def second_error(hub, proxy):
    error(hub, proxy)
    hub._AddLog(LT.ERR, "second")


def fatal(hub, proxy):
    proxy.run_as(new_task())
    hub._AddLog(LT.FTL, "create only", journalFaceOpOption_=OPT.eCreateLogOnlyByAbortCmd)


# (class, member, the request that uses it)
CASES = [
    (_JournalHubStore, "LockApi", error),
    (_JournalHubStore, "UnlockApi", error),
    (_JournalHubStore, "UpdateMaxLogTime", error),
    (_JournalHubStore, "SetPendingTaskID", error),
    (_JournalHubStore, "pendingTaskID", error),
    (_JournalHubStore, "subSeqXcp", error),
    (_JournalHubStore, "logConf", error),
    (_JournalHubStore, "firstFatalLog", fatal),
    (_JournalItem, "isValid", error),
    (_JournalItem, "isError", error),
    (_JournalItem, "uniqueID", second_error),
    (_JournalItem, "shortMessage", second_error),
    (_JournalItem, "_Adapt", fatal),
    (_FaultJournal, "_SetTaskInstance", error),
    (_FaultJournal, "_SetErrorImpact", fatal),
]


def recording(cls, name, calls):
    """`cls.<name>` as it is, each use recorded."""
    orig = cls.__dict__.get(name) or getattr(cls, name)
    if isinstance(orig, property):
        def get(self):
            calls.append(name)
            return orig.__get__(self, type(self))

        setter = None if orig.fset is None else (lambda self, v: orig.__set__(self, v))
        return property(get, setter)
    fn = getattr(cls, name)

    def call(self, *args, **kw):
        calls.append(name)
        return fn(self, *args, **kw)

    return call


@pytest.mark.parametrize("cls, name, request_", CASES, ids=[f"{c.__name__}.{n}" for c, n, _ in CASES])
def test_member_replaced_in_python_is_called(cls, name, request_, hub_world, monkeypatch):
    hub, proxy = hub_world
    calls = []
    monkeypatch.setattr(cls, name, recording(cls, name, calls))
    request_(hub, proxy)
    assert name in calls
    monkeypatch.undo()
    # Back to the runtime's own member, the requests go on as before.
    fatal(hub, proxy)
    assert isinstance(hub._JournalHub__d.firstFatalLog, _FatalLog)
