"""Helpers of the child-process connection and agent tests: a child-process manager double,
the set-up that lets connections be made (runtime policy frozen, token guide, manager in
the connection class's slot), and targets that run in child processes (importable by name,
as spawn and forkserver need)."""

import os
import signal
import sys
import threading
import time

import qyrbelrte  # noqa: F401  (installs the short import roots)
from standins import FakeProxy
from wording import wait_note
import childkit as ck
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.assys.ifs.forkweaveface import _ICoreForkRoster
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID
from _raz.fwssys.fwmp.forkcondition import _EPState
from _raz.fwssys.fwmp.forkenvoy import _XProcessAgent
from _raz.fwssys.fwmp.pxs.forklink import _ForkLink, _XProcessTarget
from _rfwa.coreenvsetup import _CoreEnvSetup

S = _EPState
E = ck.E
D = ck.D
KEY = id(_ForkLink)  # the access key: the identity of the connection class


class Proxy(FakeProxy):
    """A lifecycle proxy in normal mode; a test switches `normal`."""

    defaults = dict(shutdown=False, mode=_ELcOperationModeID.eLcNormal, normal=True, operable=True,
                    coreOperable=True, failure=False, compFailure=False, monShutdown=False, stateSet=True)


class Mgr(_ICoreForkRoster):
    """A child-process manager that books the agents of the connections it accepts; with
    `refuse` set it refuses as the service does (no proxy handed over)."""

    def __init__(self):
        super().__init__()
        self.proxy = Proxy()
        self.table = {}
        self.refuse = False

    def _AddProcess(self, xprocConn_, puid_):
        if self.refuse:
            return False
        xprocConn_._PcSetVitalBroker(self.proxy)
        xprocConn_._ConfirmPUID()
        self.table[-puid_] = xprocConn_._xprocessAgent
        return True


def set_up_links(tracking=True):
    """Frozen policy, a fresh token guide and a manager in the class slot; answers the
    manager and a function that puts everything back."""
    slot, mstr = _ForkLink._ForkLink__pmi, ck.Guide._mstr
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(D.eDeInject)
    _CoreEnvSetup._GetInstance(bFreeze_=True)
    ck.Guide._mstr = None
    assert ck.Mgr._DepInjection(D.eInject, bXcpTrackingDisabled_=not tracking) is True
    mgr = Mgr()
    _ForkLink._ForkLink__pmi = None
    assert _ForkLink._ClsDepInjection(D.eInject, KEY, mgr) is True

    def undo():
        _ForkLink._ForkLink__pmi = slot
        ck.Guide._mstr = mstr
        _CoreEnvSetup._GetInstance().CleanUp()
        _CoreCommons._DepInjection(D.eDeInject)

    return mgr, undo


def wait_for(cond, timeout=30.0):
    return ck.wait_for(cond, timeout)


# ---- targets run in child processes ------------------------------------------------------

def work(a, b, k=None):
    return {"args": (a, b), "k": k, "pid": os.getpid()}


def nothing():
    return None


def raise_value(msg):
    def inner():
        raise ValueError(msg)
    inner()


def raise_local(msg):
    class Local(Exception):
        pass
    raise Local(msg)


class Locked(Exception):
    """An exception of a class that crosses, whose object does not pickle (it holds a lock)."""

    def __init__(self, msg):
        super().__init__(msg)
        self.lock = threading.Lock()


def raise_locked(msg):
    raise Locked(msg)


def raise_interrupt():
    raise KeyboardInterrupt()


def sys_exit(code):
    sys.exit(code)


def return_transport():
    return ck.TSXcp("returned", 1)


def raise_transport():
    raise ck.TSXcp("raised", 1)


def oversized(n):
    return b"x" * n


def unpicklable():
    return lambda: None


def sleep_forever():
    while True:
        time.sleep(0.05)


def exit_silently(code):
    os._exit(code)


def ignore_terminate_then_exit(code):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    time.sleep(0.6)
    os._exit(code)


# ---- runs in a fresh interpreter ---------------------------------------------------------

class NotedProcess(__import__("multiprocessing").Process):
    """The host process class, its objects kept and their exit codes noted at the close."""

    made = []
    exitcodes = {}

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        NotedProcess.made.append(self)

    def close(self):
        NotedProcess.exitcodes[self.pid] = self.exitcode
        super().close()

    @classmethod
    def exitcode_of(cls, pid):
        """The exit code of the child `pid` (joined when the connection let go unclosed)."""
        for p in cls.made:
            if p._closed or p.pid != pid:
                continue
            p.join(30)
            cls.exitcodes[pid] = p.exitcode
        return cls.exitcodes.get(pid)


OUTCOMES = {
    "value": (work, (3, 4), {"k": 5}),
    "nothing": (nothing, (), {}),
    "raises": (raise_value, ("bad",), {}),
    "raises local": (raise_local, ("local class",), {}),
    "raises unpicklable": (raise_locked, ("holds a lock",), {}),
    "interrupt": (raise_interrupt, (), {}),
    "exit": (sys_exit, (3,), {}),
    "returns transport": (return_transport, (), {}),
    "raises transport": (raise_transport, (), {}),
    "oversized": (oversized, (20000,), {}),
    "unpicklable": (unpicklable, (), {}),
    "modules": (__import__("spawntargets").runtime_modules, (), {}),
}


def run_outcomes(method, tracking, names, noted=True):
    """Runs each named outcome in a child of the start method through its agent, made by
    the API gate; answers per outcome what the parent saw. `noted`: the host process class
    notes exit codes (a spawned child then loads this module to rebuild it)."""
    import json
    import multiprocessing

    from _raz.fwssys.fwcore.logging import journalface as jf
    from _raz.fwssys.fwmp.pxs import forklink
    from _rfwg import gatecore as gc

    multiprocessing.set_start_method(method, force=True)
    if noted:
        forklink._PyProcess = NotedProcess
    mgr, undo = set_up_links(tracking)
    out = {}
    for name in names:
        target, args, kwargs = OUTCOMES[name]
        jf._ClearTapReports()
        # Made as the front end makes it: the gate's eCreatePA.
        agent = gc._HMAIF(gc._ApiRequest(gc._EApiRequestKey.eCreatePA, (target,), {"aliasn_": name.replace(" ", "_")}))
        assert isinstance(agent, _XProcessAgent)
        started = agent._Start(*args, **kwargs)
        joined = agent._Join(30.0)
        xcp = agent._xprocessException
        data = agent._xprocessSuppliedData
        out[name] = dict(
            uid=agent._XProcessAgent__uid, started=started, joined=joined, exit=NotedProcess.exitcode_of(agent._xprocessPID),
            state=[agent._isDone, agent._isFailed, agent._isTerminatedByCmd], code=agent._xprocessExitCode,
            text=agent._xprocessExitCodeAsStr, data=repr(data) if not isinstance(data, dict) else
            {k: v for k, v in data.items() if k != "pid"}, otherPid=isinstance(data, dict) and data["pid"] != os.getpid(),
            xcp=None if xcp is None else [type(xcp).__name__, type(xcp.reason).__name__],
            reason=None if xcp is None else str(xcp.reason),
            notes=None if xcp is None else getattr(xcp.reason, "__notes__", None),
            reasonType=getattr(getattr(xcp, "reasonType", None), "__name__", None),
            logged=[(r[2], r[1], r[3]) for r in jf._GetTapReports() if not wait_note(r[1], r[3])],
            attached=agent._isAttachedToFW, owner=os.getpid())
        agent.CleanUp()
    undo()
    print(json.dumps(out))
