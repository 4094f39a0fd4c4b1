"""The log manager's surroundings for its tests: a lifecycle proxy stand-in that hands out
snapshots of the calling task, a task manager stand-in, and a start-up configuration that
agrees with the logging configuration in force."""

import threading

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.assys.ifs.jobweaveface import _ITTMgr
from _raz.fwssys.fwcore.config import corebootrule, launchflagscore
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID as CID
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub
from _raz.fwssys.fwcore.logging.journalhub import _JournalHub

from errlogtools import ProxyInfo, TaskInfo
from standins import By, FakeProxy

PASS = 4711
LL = jt._ELogLevel


def boot_settings(fw="trace", user="trace"):
    rule = corebootrule._CoreBootRule(PASS)
    cfg = _CoreBootSettings(PASS, rule, launchflagscore._LaunchFlagsCore(PASS, rule, ["--fw-log-level", fw,
                                                                                       "--log-level", user]))
    assert cfg._isValid
    return cfg


def agree(cfg):
    """Makes the logging configuration in force agree with the start-up configuration."""
    jt._LogConfig(bRelMode_=cfg._isReleaseModeEnabled, logLevel_=cfg._fwLogLevel, userLogLevel_=cfg._userLogLevel)


class TaskManager(_ITTMgr):
    def __init__(self, name="T1", xtask=True):
        super().__init__()
        self.data = (name, xtask)

    def _GetProxyInfoReplacementData(self):
        return self.data


class Proxy(FakeProxy):
    """A lifecycle proxy that hands out snapshots of the calling thread's task (`run_as`
    says which) and counts them; `failed` fails the lifecycle and every component."""

    ppass = PASS
    defaults = dict(shutdown=False, info=By(lambda px: px.snapshot()))

    def __init__(self, failed=False, **answers):
        super().__init__(failure=failed, compFailure=failed, **answers)
        self.tasks = {}      # thread id -> (current task info, main task info)
        self.infos = []      # every snapshot handed out
        self.asked = 0

    def snapshot(self):
        self.asked += 1
        cur, head = self.tasks.get(threading.get_ident(), (None, None))
        info = ProxyInfo(cur, head)
        self.infos.append(info)
        return info

    def run_as(self, cur, head=None):
        """The calling thread runs the task `cur` (with the main task `head`)."""
        self.tasks[threading.get_ident()] = (cur, head)
        return cur

    def all_released(self):
        return all(i.cleanups == 1 for i in self.infos)


def new_task(name="T1", uid=7, **kw):
    kw.setdefault("cid", CID.eXTask)
    return TaskInfo(name, uid, **kw)


__all__ = ["CID", "LL", "PASS", "Proxy", "TaskManager", "_AbsJournalHub", "_JournalHub", "agree", "boot_settings",
           "new_task"]
