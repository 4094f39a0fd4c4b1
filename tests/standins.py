"""Shared stand-ins of the runtime's collaborators that lie outside a test's subject: the
lifecycle proxy (`FakeProxy`) and an application task's connection, agent and configuration
(`FakeConn`, `FakeAgent`, `FakeConfig`).

Each answers its queries with the keyword answers it was made with, and a test changes an
answer at any time through the attribute of that name. A query without an answer answers
none, as the interface does. An answer that is an exception instance is raised instead, and
`By(fn)` is an answer worked out at each query, `fn(standin, *query arguments)`: for an
answer that follows what the stand-in was told. An area keeps its own answers in a subclass
whose `defaults` hold them.
"""

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys.ifs.jobweaveface import _ITaskConfig, _IUTAgent, _IUTaskConn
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
