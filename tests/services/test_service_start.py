"""The start of the framework services on real task threads: one after the other in
ascending id, each awaited; a failure stops the services that run."""

import threading

import pytest
from fwskit import ID, K, WAIT, service_class, until

from _raz.fwssys.fwcore.ipc.fws.coreforkroster import _CoreForkRoster
from _raz.fwssys.fwcore.ipc.fws.corejournalrelay import _CoreJournalRelay
from _raz.fwssys.fwcore.ipc.fws.corelooproot import _CoreLoopRoot
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag

MAIN = ["_PrepareCeasing", "_RunCeaseIteration", "_ProcFwcErrorHandlerCallback", "_OnRunProgressNotification",
        "_RunExecutable"]
Root = type("Root", (_CoreLoopRoot,), {n: (lambda self, *a, **k: True) for n in MAIN})


class Dispatcher(service_class(K.eFwDsprRbl, "Dispatcher")):
    """A dispatcher whose start answers as told: "ok", "false", "raise", or "idle" (started,
    but not running right after)."""

    how = "ok"
    started = []

    def Start(self):
        Dispatcher.started.append(self._fwSID)
        if self.how == "raise":
            raise RuntimeError("no thread")
        if self.how == "ok":
            return super().Start()
        return self.how == "idle"


@pytest.fixture
def dispatcher(monkeypatch):
    made = []

    def _GetInstance(bCreate_=False):
        d = Dispatcher()
        d.profile = _CoreJobProfile(tpAttrs_={_CoreJobProfile._ATTR_KEY_RUNNABLE: d,
                                              _CoreJobProfile._ATTR_KEY_TASK_RIGHTS:
                                                  _ETaskRightFlag._CoreJobRightDefaultMask()})
        made.append(d)
        return d
    monkeypatch.setattr(_CoreRelay, "_GetInstance", staticmethod(_GetInstance), raising=False)
    Dispatcher.started = []
    yield made
    for d in made:
        d.profile.CleanUp()
        d.CleanUp()


def stop_all(root, before):
    """Stops the services that run and waits for every thread started since `before`."""
    for svc in root._CoreLoopRoot__dc.values():
        if svc.isRunning:
            svc.Stop()
    for host in set(threading.enumerate()) - before:
        host.join(WAIT)
        assert not host.is_alive(), "a service's thread did not end"


@pytest.mark.parametrize("how,code,result", [
    ("ok", None, True),
    ("false", "VFE_00075", False),
    ("raise", "VFE_00075", False),
    ("idle", "VFE_00076", False),
])
def test_start(table, jr, dispatcher, reports, how, code, result):
    table(ID.eCoreLoop, ID.eCoreJournalRelay, ID.eCoreRelay, ID.eCoreForkRoster)
    Dispatcher.how = how
    root = Root()
    relay, disp, roster = (root._CoreLoopRoot__dc[i] for i in (3751, 3752, 3753))
    assert isinstance(relay, _CoreJournalRelay) and isinstance(roster, _CoreForkRoster)
    before = set(threading.enumerate())
    try:
        assert root._StartFWCs() is result and not root._isAwaitingCustomSetup
        # (A service stopped here may still report its own end from its thread.)
        assert [c for c in reports.codes() if c in ("VFE_00075", "VFE_00076")] == ([code] if code else [])
        assert Dispatcher.started == [ID.eCoreRelay]
        if result:
            assert relay.isRunning and disp.isRunning and roster.isRunning and root._isCustomSetupDone
        else:
            # The log redirection service, started first, is stopped again; the
            # child-process manager after the dispatcher never got a task.
            until(lambda: not relay.isRunning, "the stop of the started service")
            assert roster._dTask is None and root._isCustomSetupFailed
    finally:
        stop_all(root, before)
        root.CleanUp()
