"""What the blocking form sees between two messages of one batch: a stop requested while the
first message's callback runs, or an error that callback raises, is seen before the next
message of the same batch (which then gets no callback); a callback that asks for nothing
lets the batch go on. The record's phase, and the task's phase another thread reads, are the
callback's while it runs; the record's reads the framework's own after each callback."""

import pytest

from loopkit import ES, WAIT, XMSG, Caller, Rbl, cleaned_up, make_task, push, start, timeout_ms, wait_until


def delivered(rbl):
    return [c[1].uniqueID for c in rbl.calls if c[0] == XMSG]


def request_stop(task):
    assert Caller(task.StopTask).join() is True


# what the callback of message `at` does, the messages of the batch -> the deliveries,
# whether the task ended by itself, its end state
CASES = {
    "nothing": (None, 1, 2, [1, 2], False, ES.eDone),
    "a stop requested meanwhile": ("stop", 1, 2, [1], True, ES.eDone),
    "an error raised": ("raise", 1, 2, [1], True, ES.eFailed),
    # In a later batch (messages 2 and 3, queued by the first message's callback).
    "a stop requested in a later batch": ("stop", 2, 3, [1, 2], True, ES.eDone),
    "an error raised in a later batch": ("raise", 2, 3, [1, 2], True, ES.eFailed),
}


@pytest.mark.parametrize("act,at,count,order,ends,state", CASES.values(), ids=CASES.keys())
def test_a_stop_or_an_error_during_a_callback_is_seen_before_the_next_message(monitor, dispatcher, act, at, count,
                                                                              order, ends, state):
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID

    rbl = Rbl(XMSG)(periodMS=0)
    task = make_task(rbl)
    phases, seen_by_others = [], []

    def on_message(self, msg, cb):
        phases.append(task.lcDynamicTLB.taskXPhase)
        # The task's own phase as another thread reads it (under the task's data mutex).
        seen_by_others.append(Caller(lambda: task.taskXPhase).join())
        if count == 3 and msg.uniqueID == 1:
            push(rbl, dispatcher, 2, 3)  # both wait for this callback's end: one batch
        if msg.uniqueID == at:
            if act == "stop":
                request_stop(task)
            elif act == "raise":
                raise RuntimeError("failed in the callback")
        return True

    rbl.answers[XMSG] = on_message
    # Queued before the start (the queue's capacity): one batch; the first alone where its
    # callback queues the next two.
    push(rbl, dispatcher, *((1,) if count == 3 else (1, 2)))
    try:
        assert start(task)
        if ends:
            assert task.JoinTask(timeout_ms(WAIT * 1000))
        else:
            wait_until(lambda: delivered(rbl) == order, "every message")
    finally:
        if not task.isDone:
            task.StopTask()
            task.JoinTask(timeout_ms(WAIT * 1000))
    assert delivered(rbl) == order
    assert task.dJobConditionID == state
    assert phases == [_ETaskXPhaseID.eRblProcExtMsg] * len(order)
    assert seen_by_others == phases
    assert task.lcDynamicTLB.taskXPhase == _ETaskXPhaseID.eFwHandling
    # Every entry taken by the batch is cleaned up, delivered or not.
    assert all(cleaned_up(dispatcher.entries[uid]) for uid in range(1, count + 1))
