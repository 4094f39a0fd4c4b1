"""The user task's checks ask the agent's phase operations whether they are its own by the
name their method would have: a function or a runtime marker on the agent's class, found
without binding, answers as its bound method does."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types.sharedkinds import override
from _raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgent
from qyrbelrte.api import EExecutionCmdID as X, IRCTask

pytestmark = pytest.mark.timeout(60)


class Task(IRCTask):
    pass


def run(self, *a):
    return X.STOP


def function_named(qualname):
    def fn(self, *a):
        return X.STOP
    fn.__qualname__ = qualname
    return fn


def marker_named(qualname):
    m = override(run)
    m.__qualname__ = qualname
    return m


def default_name():
    from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
    return _AppJob._AppJob__lstBCN[0] + ".RunXTask"


# (the agent class's run operation, whether the user task takes it as the task's own)
CASES = [
    ("function, own name", lambda: function_named("Mine.RunXTask"), True),
    ("function, default name", lambda: function_named(default_name()), False),
    ("marker, own name", lambda: marker_named("Mine.RunXTask"), True),
    ("marker, default name", lambda: marker_named(default_name()), False),
    ("marker, no text name", lambda: marker_named(7), True),
]


@pytest.mark.parametrize("make_run, own", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_run_check_reads_the_name_of_the_operation_on_the_agent_class(reports, make_run, own):
    class Agent(_RCTAgent):
        __slots__ = ()

    def fresh():
        agent = Agent(None, Task(), cbRun_=lambda *a: X.STOP)
        refused = "UE_00173" in reports.codes()
        agent._CleanUp()
        return refused

    assert not fresh()  # the runtime's own marked operation first
    Agent.RunXTask = make_run()
    reports.clear()
    assert fresh() is (not own)
    del Agent.RunXTask
    reports.clear()
    assert not fresh()
