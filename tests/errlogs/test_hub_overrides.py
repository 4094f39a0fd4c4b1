"""The log manager reaches its store and its entries, and the logging interface reaches the
log manager, in C++ only while their classes keep the members as the runtime defines them:
a member replaced on the class or defined by a derived class in Python is what is called."""

import pytest

from errlogtools import EC, LT, _FatalLog, _FaultJournal, jt
from hubtools import new_task
from hubworld import Boot, Context, Hub, Proxy, make_world  # noqa: F401  (fixture)

from _raz.fwssys.fwcore.logging import journalface as face
from _raz.fwssys.fwcore.logging.journalhubstore import _JournalHubStore
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as FEC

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
    (_FatalLog, "Clone", fatal),
    (_FatalLog, "_Clone", fatal),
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


# ---- a derived manager behind the logging interface ---------------------------------------

# (the interface's call, the manager's member it reaches)
FACE_CALLS = [
    (lambda: face._XLogInfo("through the interface"), "_AddLog"),
    (lambda: face._LogUnhandledQyrBaseXcpEC(FEC.FE_00011, ValueError("escaped")), "_AddLog"),
    (face._GetCurrentXTaskError, "_GetCurrentXTaskError"),
    (face._ClearCurrentXTaskError, "_ClearCurrentXTaskError"),
]


@pytest.mark.parametrize("call, member", FACE_CALLS, ids=[f"{m}-{i}" for i, (_, m) in enumerate(FACE_CALLS)])
def test_derived_manager_takes_the_interface_requests(call, member, make_world):
    make_world(context=Context()).hub.CleanUp()  # the derived manager takes its place
    calls = []

    class SiteHub(Hub):
        def _AddLog(self, *args, **kw):
            calls.append("_AddLog")
            return super()._AddLog(*args, **kw)

        def _GetCurrentXTaskError(self):
            calls.append("_GetCurrentXTaskError")
            return super()._GetCurrentXTaskError()

        def _ClearCurrentXTaskError(self):
            calls.append("_ClearCurrentXTaskError")
            return super()._ClearCurrentXTaskError()

    hub = SiteHub(Proxy(), Boot())
    try:
        assert hub.isValid
        del calls[:]
        call()
        assert calls == [member]
    finally:
        hub.CleanUp()
