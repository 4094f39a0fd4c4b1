"""The task facade's agent as the facade's own dictionary holds it, read again and again: an
agent put in its place, the same one put again, one removed and one given back after the
facade was used are what the next query and operation reach."""

import pytest

import qyrbelrte  # noqa: F401
from _rfwg import gatejobs
from _rfwg.gatejobs import _XTask

ANSWER, OTHER = object(), object()


class Agent:
    def __init__(self, answer):
        self.answer, self.calls = answer, 0

    @property
    def isDetachedFromFW(self):
        self.calls += 1
        return self.answer

    def Stop(self):
        self.calls += 1
        return self.answer


@pytest.fixture
def tasks(monkeypatch):
    monkeypatch.setattr(gatejobs, "_AppJobEnvoy", lambda xti_, xtCfg_: Agent(ANSWER))
    # more facades than the reads keep, used in turn
    return [_XTask() for _ in range(6)]


def put(t, agent):
    vars(t)["_XTask__a"] = agent


def put_same(t, _agent):
    vars(t)["_XTask__a"] = vars(t)["_XTask__a"]


def drop(t, _agent):
    del vars(t)["_XTask__a"]


def other_name(t, _agent):
    vars(t)["other"] = 1  # the dictionary changed, its agent not


# a change of one facade's dictionary after use -> what that facade's query answers next
# (an AttributeError: no agent)
CHANGES = {
    "another agent put": (put, OTHER),
    "the same agent put again": (put_same, ANSWER),
    "another name put": (other_name, ANSWER),
    "the agent removed": (drop, AttributeError),
}


@pytest.mark.parametrize("use", [lambda t: t.isDetachedFromFW, lambda t: t.Stop()], ids=["query", "operation"])
@pytest.mark.parametrize("change,expected", CHANGES.values(), ids=CHANGES.keys())
def test_a_change_of_the_facades_dictionary_after_use_is_read(tasks, use, change, expected):
    for _ in range(3):
        assert [use(t) for t in tasks] == [ANSWER] * len(tasks)
    changed, agent = tasks[2], Agent(OTHER)
    change(changed, agent)
    for _ in range(2):
        if expected is AttributeError:
            with pytest.raises(AttributeError):
                use(changed)
        else:
            assert use(changed) is expected
        assert [use(t) for t in tasks if t is not changed] == [ANSWER] * (len(tasks) - 1)
    if expected is OTHER:
        assert agent.calls == 2
    # given back: the facade's own agent again
    put(changed, Agent(ANSWER))
    assert [use(t) for t in tasks] == [ANSWER] * len(tasks)


def test_a_facade_made_where_one_was_freed_reads_its_own_agent(tasks, monkeypatch):
    agents = []

    def made(xti_, xtCfg_):
        agents.append(Agent(len(agents)))
        return agents[-1]
    monkeypatch.setattr(gatejobs, "_AppJobEnvoy", made)
    seen = []
    for i in range(40):
        t = _XTask()
        seen.append(t.isDetachedFromFW)
        del t
    assert seen == list(range(40))
