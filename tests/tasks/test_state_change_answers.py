"""A framework task's own state change: what it answers, what it leaves and whom it tells."""

import pytest

import qyrbelrte  # noqa: F401
from corejob_support import S, Task
from standins import FakeConn

pytestmark = pytest.mark.timeout(60, method="thread")


@pytest.mark.parametrize("held,request_,told", [
    (S.eRunning, S.eProcessingStopped, True),   # a change answers the state it made
    (S.eRunning, S.eRunning, False),             # a kept state answers itself, nobody told
    (S.eProcessingStopped, S.eDone, True),
])
def test_a_change_answers_the_member_it_leaves_and_tells_the_connection(held, request_, told):
    task, conn = Task(), FakeConn()
    task._utConn = conn
    task.run(held)
    answer = task._CheckSetJobCondition(request_)
    assert answer is request_ and task.dJobConditionID is request_
    assert conn.names("_UpdateUTD") == (["_UpdateUTD"] if told else [])
    # A later change is seen after the kept answer.
    assert task._CheckSetJobCondition(S.eFailed) is S.eFailed and task.dJobConditionID is S.eFailed
