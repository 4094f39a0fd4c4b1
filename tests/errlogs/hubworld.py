"""A log manager in a task world, for the tests of its dispatch, summary and life: start-up
settings that agree with the logging configuration, a lifecycle proxy that answers the
calling task's snapshot and records the failures it is told of, and the records printed."""

import contextlib
import threading

import pytest

import hubtools
from standins import By
from errlogtools import Emblem, ProxyInfo, TaskInfo, jt
from hubtools import CID, LL, PASS
from _raz.fwssys.fwcore.config import corebootrule, launchflagscore
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _AutoEnclosedThreadsBag as Bag
from _raz.fwssys.fwcore.logging import journalhub as jh
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub
from _raz.fwssys.fwcore.logrd import journalrelayenvoy as je
from _raz.fwssys.fwcore.logrd.journalline import _EColorCode as C
from _raz.fwssys.fwcore.logrd.journalrelaydutyface import _ILogRDService
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwerrh.corefaultreporter import _CoreFaultReporter

Hub = jh._JournalHub
OPT = jt._EJournalFaceOperationOption


class Boot(_CoreBootSettings):
    """Start-up settings with the release mode and the two log levels a test wants."""

    def __init__(self, release=False, fw=LL.eTrace, user=LL.eTrace):
        rule = corebootrule._CoreBootRule(PASS)
        super().__init__(PASS, rule, launchflagscore._LaunchFlagsCore(PASS, rule, []))
        self.release, self.fw, self.user = release, fw, user

    _isReleaseModeEnabled = property(lambda self: self.release)
    _fwLogLevel = property(lambda self: self.fw)
    _userLogLevel = property(lambda self: self.user)


class Proxy(hubtools.Proxy):
    """A lifecycle proxy whose `context()` makes the calling task's snapshot (none: no
    information), with the two failure states apart; `on_failure` runs when it is told."""

    def __init__(self, context=None):
        super().__init__(info=By(lambda px: None if px.context is None else px.context()))
        self.context = context
        self.on_failure = None

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_=None):
        super()._PxyNotifyLcFailure(failedCompID_, frcError_, atask_)
        if self.on_failure:
            self.on_failure()


class Printed(_ILogRDService):
    """The redirection service behind the log manager's and the plain front's prints."""

    def __init__(self):
        self.records = []
        self.lock = threading.Lock()

    def _AddLR(self, logRec_):
        with self.lock:
            self.records.append((logRec_._recToStr, logRec_._recColor))

    def _FlushBacklog(self, backlog_, bHLEnabled_):
        for r in backlog_:
            self._AddLR(r)

    def take(self):
        with self.lock:
            out, self.records = self.records, []
        return out


class Context:
    """Who logs: the snapshot the proxy gives for the calling thread, or none."""

    def __init__(self, auto=False, cease=False, head=None, cid=CID.eXTask, emblem=None):
        self.auto, self.cease, self.head, self.cid = auto, cease, head, cid
        self.emblem = emblem
        self.infos = []

    def __call__(self):
        emblem = self.emblem if self.emblem is not None else Emblem(auto=self.auto)
        cur = TaskInfo(emblem=emblem, cease=self.cease, cid=self.cid)
        head = None if self.head is None else TaskInfo("Main", 1, emblem=Emblem(), cease=self.head)
        info = ProxyInfo(cur, head)
        self.infos.append(info)
        return info


class World:
    def __init__(self, hub, proxy, printed):
        self.hub, self.proxy, self.printed = hub, proxy, printed

    @property
    def store(self):
        return self.hub._JournalHub__d

    def counts(self, *types):
        counter = self.store.counter
        return [counter[t._absValue] for t in types]

    def log(self, logType, msg="it happened", opt=None, **kw):
        return self.hub._AddLog(logType, msg, journalFaceOpOption_=opt, **kw)


@contextlib.contextmanager
def enclosing():
    """The calling thread in the bag of threads being enclosed automatically."""
    Bag._DepInjection(_EDepInjCmd.eInject)  # the bag takes threads only once injected
    Bag._AddPyThread(threading.current_thread())
    try:
        yield
    finally:
        Bag._RemovePyThread(threading.current_thread())


def _agent_to(service):
    je._JournalRelayEnvoy._GetInstance()._CleanUp()
    agent = je._JournalRelayEnvoy._GetInstance()
    agent._AActivate()
    agent._ADeactivate(False, lrds_=service)


def build_world(release=False, fw=LL.eTrace, user=LL.eTrace, context=None):
    """The registered log manager of a world: release mode, levels and context as asked."""
    jt._LogConfig(bRelMode_=release, bVSEMode_=False, logLevel_=fw, userLogLevel_=user)
    printed = Printed()
    _agent_to(printed)
    proxy = Proxy(context)
    hub = Hub._GetInstance(proxy, Boot(release, fw, user))
    assert hub is not None and hub.isValid
    printed.take()  # the manager's own creation line
    return World(hub, proxy, printed)


@pytest.fixture
def make_world():
    """Builds worlds (`build_world`); everything is taken down after the test."""
    saved = jt._LogConfig()
    target = _CoreFaultReporter._CoreFaultReporter__dieXcpTgt
    made = []

    def make(**kw):
        made.append(build_world(**kw))
        return made[-1]

    yield make
    for w in made:
        w.hub.CleanUp()
    _AbsJournalHub._sgltn = None
    je._JournalRelayEnvoy._GetInstance()._CleanUp()
    _CoreFaultReporter._CoreFaultReporter__dieXcpTgt = target
    jt._LogConfig(bRelMode_=saved.isReleaseModeEnabled, bVSEMode_=saved.isVSystemExistEnabled,
                  logLevel_=saved.logLevel, userLogLevel_=saved.userLogLevel)
    pjf._ClearLogHistory()


__all__ = ["Boot", "C", "CID", "Context", "Hub", "LL", "OPT", "PASS", "Printed", "Proxy", "World", "build_world",
           "enclosing", "make_world"]
