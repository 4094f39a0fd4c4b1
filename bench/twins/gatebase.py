"""What the applications written on the gate share: a request, a task made of plain functions
(the agent is on the task object), a payload of one value, the framework's start and join."""

import qyrbelrte  # noqa: F401  (the short import roots)
from qyrbelrte._qrteg._rfwg import gatecore as G
from qyrbelrte.api import EExecutionCmdID, EXmsgPredefinedID, IRCCommTask

K = G._EApiRequestKey
CONTINUE, STOP = EExecutionCmdID.CONTINUE, EExecutionCmdID.STOP
ANY = EXmsgPredefinedID.DontCare
payload = G._HMCP


def req(key, *args, **kwargs):
    return G._HMAIF(G._ApiRequest(key, args, kwargs))


class Task(IRCCommTask):
    pass


def task(alias, run=None, setup=None, on_message=None, period=0.0, start=True):
    """A started task whose callbacks get it first; `task.agent` is its agent."""
    t = Task()
    t.agent = req(K.eCreateRCTA, False, t, alias, run, setup, None, on_message, None, None, False,
                  on_message is not None, run is None and on_message is not None, True, period)
    if start:
        t.agent._RcStart()
    return t


def start(*options):
    assert req(K.eStartQyrFW, list(options)) is True


def join():
    assert req(K.eJoinQyrFW) is True
