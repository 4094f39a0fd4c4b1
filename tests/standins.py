"""Shared stand-ins of the runtime's collaborators that lie outside a test's subject: the
lifecycle proxy (`FakeProxy`), an application task's connection, agent and configuration
(`FakeConn`, `StateNotingConn`, `FakeAgent`, `FakeConfig`), an application task object (`XTask`), the API
connector that answers task objects (`Connector`) and `noting`, a subclass of a runtime class
whose named members note their use.

Each answers its queries with the keyword answers it was made with, and a test changes an
answer at any time through the attribute of that name. A query without an answer answers
none, as the interface does. An answer that is an exception instance is raised instead, and
`By(fn)` is an answer worked out at each query, `fn(standin, *query arguments)`: for an
answer that follows what the stand-in was told. An area keeps its own answers in a subclass
whose `defaults` hold them.
"""

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys.ifs.jobweaveface import _ITaskConfig, _IUTAgent, _IUTaskConn, _IXTask
from _raz.fwssys.fwcore.lc.vitalterms import _IVitalBroker


class By:
    """An answer worked out at each query: `fn(standin, *query arguments)`."""

    def __init__(self, fn):
        self.fn = fn


def _answer(standin, value, *args, **kwargs):
    if isinstance(value, BaseException):
        raise value
    if isinstance(value, By):
        return value.fn(standin, *args, **kwargs)
    return value


# ---- lifecycle proxy -------------------------------------------------------------------

# Each query of the proxy and the attribute that holds its answer.
PROXY_ANSWERS = {
    "_PxyIsVitalBrokerModeShutdown": "shutdown",
    "_PxyGetVitalBrokerOperationMode": "mode",
    "_PxyIsVitalBrokerModeNormal": "normal",
    "_PxyHasLcAnyFailureState": "failure",
    "_PxyIsLcOperable": "operable",
    "_PxyIsLcCoreOperable": "coreOperable",
    "_PxyIsMainXTaskStarted": "mainStarted",
    "_PxyIsMainXTaskStopped": "mainStopped",
    "_PxyIsMainXTaskFailed": "mainFailed",
    "_PxyIsJobRosterFailed": "tmgrFailed",
    "_PxyIsJobRosterAvailable": "tmgrAvailable",
    "_PxyIsLcMonShutdownEnabled": "monShutdown",
    "_PxyIsVitalBrokerInfoAvailable": "infoAvailable",
    "_PxyGetVitalCausePane": "causePane",
    "_PxyGetJobRoster": "roster",
    "_PxyGetTJobRoster": "tmgr",
    "_PxyGetCurProxyInfo": "info",
    "_PxyHasLcCompAnyFailureState": "compFailure",  # asked with (lcCID_, atask_)
    "_PxyGetLcCompFrcView": "frcView",  # asked with (lcCID_, atask_)
    "_PxySetLcOperationalState": "stateSet",  # asked with (lcCID_, bStartStopFlag_, atask_)
}


class FakeProxy(_IVitalBroker):
    """A lifecycle proxy (owner pass `ppass`) whose answers are the attributes of
    `PROXY_ANSWERS`. It records the failures it is told of in `failures` and the
    operational states set in `states`, as (component, flag, task)."""

    ppass = 1
    defaults = {}

    def __init__(self, **answers):
        super().__init__(self.ppass)
        unknown = set(answers) - set(PROXY_ANSWERS.values())
        if unknown:
            raise TypeError(f"no such answer of a lifecycle proxy: {sorted(unknown)}")
        self.__dict__.update({**dict.fromkeys(PROXY_ANSWERS.values()), **self.defaults, **answers})
        self.failures, self.states = [], []

    def _PxySetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_=None):
        self.states.append((lcCID_, bStartStopFlag_, atask_))
        return _answer(self, self.stateSet, lcCID_, bStartStopFlag_, atask_)

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_=None):
        self.failures.append((failedCompID_, frcError_, atask_))

    @staticmethod
    def notified(proxy, lcCID_, atask_=None):
        """A component answer: failed once a failure of it was notified (use as `By(...)`)."""
        return any(f[0] == lcCID_ for f in proxy.failures)


def _proxy_query(attr):
    def query(self, *args, **kwargs):
        return _answer(self, getattr(self, attr), *args, **kwargs)
    return query


for _name, _attr in PROXY_ANSWERS.items():
    if _name not in FakeProxy.__dict__:
        setattr(FakeProxy, _name, _proxy_query(_attr))


# ---- application task: configuration, agent, connection ---------------------------------

class _Answering:
    """The answers of a stand-in whose queries are properties: each query of `QUERIES` (the
    interface's own: none until given, and a test may set it) and any other query given as
    a keyword (a missing one is an AttributeError, as on a plain object)."""

    QUERIES = ()
    defaults = {}

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        for q in cls.__dict__.get("QUERIES", ()):
            setattr(cls, q, property(lambda s, q=q: _answer(s, s.answers[q]),
                                     lambda s, v, q=q: s.answers.__setitem__(q, v)))

    def _take_answers(self, answers, **unset):
        self.__dict__["answers"] = {**dict.fromkeys(self.QUERIES), **unset, **self.defaults, **answers}

    def __getattr__(self, name):
        answers = self.__dict__.get("answers", {})
        if name in answers:
            return _answer(self, answers[name])
        raise AttributeError(name)


class FakeConfig(_Answering, _ITaskConfig):
    """An application task's configuration: `isSyncTask`, `_bookedTaskID`, ..."""

    QUERIES = ("isValid", "isFrozen", "isMainTask", "isPrivilegedTask", "isSyncTask", "aliasName", "isRunPhaseEnabled",
               "isSetupPhaseEnabled", "isTeardownPhaseEnabled", "isInternalQueueEnabled", "isExternalQueueEnabled",
               "isExternalQueueBlocking", "isCyclicRunPhase", "isSingleCycleRunPhase", "runPhaseFrequencyMS",
               "runPhaseMaxProcessingTimeMS")

    def __init__(self, **answers):
        super().__init__()
        self._take_answers(answers)


class FakeAgent(_Answering, _IUTAgent):
    """An application task's agent: `taskConfig`, `isAttachedToFW`, `_xtInst`, ..."""

    QUERIES = ("taskConfig", "isAttachedToFW", "_xtInst", "isAborting", "isMainTask", "_xUnit")

    def __init__(self, **answers):
        super().__init__()
        self._take_answers(answers)


class FakeConn(_Answering, _IUTaskConn):
    """An application task's connection: its queries `_utAgent`, `_taskConfig`, `_xCard`,
    `_isUTConnected` and `_taskUID`, and `accept`, the answer to a task offered to it. It
    records every call of its operations in `calls`, as (name, arguments...)."""

    QUERIES = ("_utAgent", "_taskConfig", "_xCard", "_isUTConnected", "_taskUID")

    def __init__(self, **answers):
        super().__init__()
        self._take_answers(answers, accept=None)
        self.calls = []

    def names(self, *only):
        """The names of the calls made (of those named in `only`, when given), in order."""
        return [c[0] for c in self.calls if not only or c[0] in only]

    @property
    def offered(self):
        """The tasks offered, in order."""
        return [c[1] for c in self.calls if c[0] == "_UpdateUTD"]

    @property
    def proxies(self):
        """The lifecycle proxies handed over, in order."""
        return [c[1] for c in self.calls if c[0] == "_PcSetVitalBroker"]

    @property
    def runNumber(self):
        """How often the run number was counted up."""
        return self.names().count("_IncEuRNumber")

    def _UpdateUTD(self, atask_):
        self.calls.append(("_UpdateUTD", atask_))
        return _answer(self, self.accept, atask_)

    def _IncEuRNumber(self):
        self.calls.append(("_IncEuRNumber",))

    def _PcSetVitalBroker(self, lcPxy_, bForceUnset_=False):
        self.calls.append(("_PcSetVitalBroker", lcPxy_, bForceUnset_))

    def _DisconnectRUzar(self, bDetachApiRequest_=False):
        self.calls.append(("_DisconnectRUzar", bDetachApiRequest_))

    def CleanUp(self):
        self.calls.append(("CleanUp",))


class StateNotingConn(FakeConn):
    """A connection that notes, in `updates`, the state each task offered to it is in at
    the offer."""

    def __init__(self, **answers):
        super().__init__(**answers)
        self.updates = []

    def _UpdateUTD(self, atask_):
        self.updates.append(atask_.dJobConditionID)
        return super()._UpdateUTD(atask_)


# ---- application task object, API connector -------------------------------------------

class XTask(_IXTask):
    """An application task object: running with an external queue unless told otherwise."""

    def __init__(self, uid, running=True, stopping=False, canceling=False, detached=False, xq=True, iq=False):
        super().__init__()
        self.uid, self.running, self.stopping, self.canceling, self.detached = uid, running, stopping, canceling, detached
        self.config = FakeConfig(isExternalQueueEnabled=xq, isInternalQueueEnabled=iq)
        self.error = None

    taskUID = property(lambda self: self.uid)
    isRunning = property(lambda self: self.running)
    isStopping = property(lambda self: self.stopping)
    isCanceling = property(lambda self: self.canceling)
    isDetachedFromFW = property(lambda self: self.detached)
    isAttachedToFW = property(lambda self: not self.detached)
    taskConfig = property(lambda self: self.config)
    currentError = property(lambda self: self.error)


class Connector:
    """The API connector as the access point reaches it: task objects by id (`tasks`), the
    calling thread's (`current`, or a function answering it), and whether the lifecycle is
    free of errors."""

    def __init__(self):
        self.tasks, self.current, self.errorFree = {}, None, True

    def _FwCNIsLcErrorFree(self):
        return self.errorFree

    def FwCNGetCurXTask(self):
        return self.current() if callable(self.current) else self.current

    def FwCNGetXTask(self, xtUID_):
        return self.tasks.get(xtUID_)


def noting(base, calls, *members):
    """A subclass of `base` whose `members` note their use, then do what the base's do."""
    def wrap(name):
        own = getattr(base, name)
        if isinstance(own, property):
            return property(lambda s: (calls.append(name), own.fget(s))[1])
        return lambda s, *a, **k: (calls.append(name), own(s, *a, **k))[1]
    return type("Noted" + base.__name__, (base,), {m: wrap(m) for m in members})
