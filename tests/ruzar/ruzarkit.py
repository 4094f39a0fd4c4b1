"""Helpers of the application task tests: the execution states, mirror, configuration
extension and queue task runnable, the texts they show, the reports they made, and the
connection of an application task whose agent and timing card the test chooses."""

import qyrbelrte  # noqa: F401  (installs the short import roots)
from standins import FakeAgent, FakeConfig, FakeConn

from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.ruzar.appjobpacer import _AppJobPacer
from _raz.fwssys.fwmt.ruzar.appjobterms import _EUTaskXState, _RUzarMirror
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
from wording import text  # noqa: F401  (the area's tests import it from here)

U = _EUTaskXState
Addon = _JobSettingsAddon
Mirror = _RUzarMirror
Pacer = _AppJobPacer


def user_errors(reports):
    """(code name, message) of each user error of the application-side logging interface."""
    return [(code, msg) for src, fn, code, msg in reports.all() if (src, fn) == ("journalface", "_XLogErrorEC")]


def addon(**settings):
    """A configuration extension with the settings assigned in the order given."""
    cfg = Addon()
    for name, value in settings.items():
        setattr(cfg, name, value)
    return cfg


class App:
    """An application task object that records its callbacks' calls and answers True."""

    def __init__(self):
        self.calls = []

    def _record(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))
        return True

    def SetUpXTask(self, *args, **kwargs):
        return self._record("SetUpXTask", *args, **kwargs)

    def RunXTask(self, *args, **kwargs):
        return self._record("RunXTask", *args, **kwargs)

    def TearDownXTask(self):
        return self._record("TearDownXTask")

    def ProcessExternalMessage(self, xmsg_):
        return self._record("ProcessExternalMessage", xmsg_)


def conn(cfg=None, agent=..., card=..., app=None, connCfg=None):
    """The connection of an application task: its agent answers `cfg` (a configuration
    extension with an external queue when not given) and the task object `app`; `agent` and
    `card` replace the agent and the timing card, `connCfg` the connection's own
    configuration."""
    cfg = addon(isExternalQueueEnabled=True) if cfg is None else cfg
    if agent is ...:
        agent = FakeAgent(taskConfig=cfg, isAttachedToFW=True, _xtInst=app if app is not None else App())
    if card is ...:
        card = _JobTimeSheet(runPhaseFreqMS_=0)
    return FakeConn(_utAgent=agent, _taskConfig=cfg if connCfg is None else connCfg, _xCard=card, accept=True)


def invalid_config(**answers):
    """A task configuration that is not valid, answering `answers` for its settings."""
    return FakeConfig(isValid=False, **answers)
