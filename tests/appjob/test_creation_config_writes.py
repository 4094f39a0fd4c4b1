"""A callback task's creation writes its configuration while it is valid: a refused value
leaves the configuration invalid and the writes after it are dropped without a word. The
runtime's own record is written in C++; a configuration setter or a callback set member
replaced in Python is used instead, and asked nothing once the configuration is refused."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgent
from qyrbelrte.api import EExecutionCmdID as X, IRCCommTask, IRCTask

pytestmark = pytest.mark.timeout(60)


class Task(IRCTask):
    pass


class CommTask(IRCCommTask):
    pass


def run(*a):
    return X.STOP


def msg(*a):
    return None


def setup(*a):
    return X.CONTINUE


def teardown(*a):
    return None


BAD_ALIAS = "Invalid alias name 'bad alias!': an alias name is a non-empty text of printable characters without white space."
NEGATIVE = "Invalid run-phase period: {} ms (it must not be negative)."
SYNC_BLOCKING = "A synchronous task cannot have a blocking external queue."


@pytest.mark.parametrize("task, kw, expected", [
    (Task, dict(aliasn_="bad alias!"), [("UE_00267", BAD_ALIAS)]),
    (Task, dict(runFreq_=-1), [("UE_00182", NEGATIVE.format(-1))]),
    (Task, dict(runFreq_="x"), [("UE_00181", "Invalid run-phase period: a value of type 'str' is neither an integer "
                                             "number of milliseconds nor a floating-point number of seconds.")]),
    # the first refusal alone: the writes after it are dropped
    (Task, dict(aliasn_="bad alias!", runFreq_=-1, bSTask_=True), [("UE_00267", BAD_ALIAS)]),
    (Task, dict(bSTask_=1, runFreq_=-5), [("UE_00182", NEGATIVE.format(-5))]),
    (Task, dict(bSTask_=True, bBlockingExtQ_=True),
     [("UE_00232", "The callback-defined task of Task is refused: " + SYNC_BLOCKING)]),
    (Task, dict(cbRun_=None), [("UE_00229", "[Task] No callback and no phased instance given.")]),
], ids=["alias", "negative", "kind", "alias-first", "sync-truth", "sync-blocking", "no-callback"])
def test_a_refused_creation_reports_as_before(reports, task, kw, expected):
    kw.setdefault("cbRun_", run)
    reports.clear()
    agent = _RCTAgent(None, task(), **kw)
    assert agent._RCTAgentBase__isInvalid
    assert [(c, m) for _, _, c, m in reports.all() if c] == expected
    agent._CleanUp()


@pytest.mark.parametrize("task, kw, expected", [
    (Task, dict(bSTask_=True, runFreq_=0, aliasn_="al"), (True, False, False, 0, "al")),
    (Task, dict(bSTask_=1, cbSetup_=setup), (True, True, False, 0, None)),  # a truth value, not a bool
    (Task, dict(runFreq_=30, cbTeardown_=teardown), (False, False, False, 30, None)),
    (CommTask, dict(bMsgTask_=True, bBlockingExtQ_=True, cbRun_=None, cbProcExtMsg_=msg), (False, False, True, 100, None)),
], ids=["sync", "sync-truth", "cyclic", "blocking"])
def test_an_accepted_creation_configures_as_before(reports, task, kw, expected):
    kw.setdefault("cbRun_", run)
    agent = _RCTAgent(None, task(), **kw)
    assert not agent._RCTAgentBase__isInvalid
    p = agent._RcTaskProfile()
    sync, setup, blocking, freq, alias = expected
    assert (p.isSyncTask, p.isSetupPhaseEnabled, p.isExternalQueueBlocking, p.runPhaseFrequencyMS) == (sync, setup, blocking, freq)
    assert alias is None or p.aliasName == alias
    agent._CleanUp()


def _made(**kw):
    kw.setdefault("cbRun_", run)
    agent = _RCTAgent(None, Task(), **kw)
    invalid = agent._RCTAgentBase__isInvalid
    profile = None if invalid else agent._RcTaskProfile()
    answer = (invalid, profile and (profile.isSyncTask, profile.isSetupPhaseEnabled, profile.aliasName))
    agent._CleanUp()
    return answer


def test_a_configuration_setter_overridden_between_creations_is_called_until_restored(monkeypatch):
    from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
    assert _made(bSTask_=True)[1][0]  # the runtime's own setter kept first
    own = _JobSettingsAddon.isSyncTask
    seen = []

    def put(self, v):
        seen.append(v)
        own.fset(self, not v)  # the override's own answer

    monkeypatch.setattr(_JobSettingsAddon, "isSyncTask", property(own.fget, put), raising=False)
    assert _made(bSTask_=True)[1][0] is False and seen == [True]
    monkeypatch.undo()
    assert _made(bSTask_=True)[1][0] and seen == [True]


def test_a_callback_set_member_replaced_is_asked_only_while_the_configuration_is_valid(monkeypatch):
    from _raz.fwssys.fwmt.api.hookvariant import _HookVariant
    assert _made(cbSetup_=setup)[1][1]
    own = _HookVariant.__dict__["setupCallback"]
    asked = []

    def get(self):
        asked.append(1)
        return None  # the override hides the set-up callback

    monkeypatch.setattr(_HookVariant, "setupCallback", property(get))
    assert _made(cbSetup_=setup)[1][1] is False and asked
    asked.clear()
    assert _made(cbSetup_=setup, aliasn_="bad alias!") == (True, None) and asked == []  # refused first
    monkeypatch.undo()
    assert _HookVariant.__dict__["setupCallback"] is own and _made(cbSetup_=setup)[1][1]


def test_the_agent_holds_the_run_callback_the_set_answers_after_a_member_is_replaced(monkeypatch):
    from _raz.fwssys.fwmt.api.hookvariant import _HookVariant

    def held(**kw):
        agent = _RCTAgent(None, Task(), cbRun_=run, **kw)
        cb = (agent._RCTAgentBase__cbRun, agent._RCTAgentBase__cbPXM)
        agent._CleanUp()
        return cb

    first = held()
    assert first[0] is not None and first[1] is None
    other = object()
    monkeypatch.setattr(_HookVariant, "runCallback", property(lambda self: other))
    assert held()[0] is other
    monkeypatch.undo()
    again = held()
    assert again[0] is not None and again[0] is not other and again[1] is None
