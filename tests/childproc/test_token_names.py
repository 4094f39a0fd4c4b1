"""The name of a child's result segment taken by someone else first (another user where
the machine allows it, else this process): the start reports the refused name and goes on
with a new one; when every try is refused, the agent is refused with the reason."""

import datetime
import os

import pytest

import childkit as ck
import linkkit as lk
from _raz.fwssys.fwmp.pxs import forkjobroster
from _rfwg import gatecore as gc

NONCE = "00000000feedface"
STAMP = "10_00_00__005"


@pytest.fixture
def links():
    mgr, undo = lk.set_up_links()
    yield mgr
    undo()


@pytest.fixture
def squatter(monkeypatch):
    """Names made with NONCE (`tries` of them, then fresh ones) at a frozen time, each taken
    before the token is created: a segment file of another user (nobody) when this process
    may give one away, else of this one. Answers the names taken; removes them at the end."""

    class At(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(2024, 1, 2, 10, 0, 0, 5000)

    monkeypatch.setattr(datetime, "datetime", At)
    taken = []
    create, fresh = ck.Mgr.CreateToken, forkjobroster._TokenNonce
    state = dict(tries=1)

    def nonce():
        if state["tries"] <= 0:
            return fresh()
        state["tries"] -= 1
        return NONCE

    def squatting_create(puid_, maxSDSize_=None):
        name = f"qrtet_{os.getpid()}_{NONCE}_{puid_}__{STAMP}"
        path = os.path.join(ck.SHM, name)
        if state["tries"] > 0 and not os.path.exists(path):
            os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600))
            if os.geteuid() == 0:
                os.chown(path, 65534, 65534)
            taken.append(path)
        return create(puid_, maxSDSize_=maxSDSize_)

    monkeypatch.setattr(forkjobroster, "_TokenNonce", nonce)
    monkeypatch.setattr(ck.Mgr, "CreateToken", staticmethod(squatting_create))
    yield state, taken
    for path in taken:
        if os.path.exists(path):
            os.unlink(path)


def make_agent():
    return gc._HMAIF(gc._ApiRequest(gc._EApiRequestKey.eCreatePA, (lk.work,), {}))


def test_a_taken_name_is_reported_and_a_new_one_used(links, reports, squatter):
    state, taken = squatter
    agent = make_agent()
    assert agent._isAttachedToFW and len(taken) == 1
    owner = os.stat(taken[0]).st_uid
    assert agent._Start(3, 4) is True and agent._Join(30.0) is True
    assert agent._xprocessSuppliedData["args"] == (3, 4) and agent._isDone
    warned = [m for _, f, c, m in reports.all() if f == "_LogWarning"]
    assert len(warned) == 1 and os.path.basename(taken[0]) in warned[0], reports.all()
    assert "UE_00251" not in reports.codes()
    # The other one's segment is left as it was.
    assert os.path.exists(taken[0]) and os.stat(taken[0]).st_uid == owner
    agent.CleanUp()


def test_a_start_whose_every_name_is_taken_is_refused_with_the_reason(links, reports, squatter):
    state, taken = squatter
    state["tries"] = 3
    agent = make_agent()
    assert not agent._isAttachedToFW and agent._Start() is False
    assert [f for _, f, c, m in reports.all()] == ["_LogWarning", "_LogWarning", "_LogErrorEC"]
    assert reports.codes()[-1] == "UE_00251" and os.path.basename(taken[0]) in reports.all()[-1][3]
