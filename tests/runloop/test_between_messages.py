"""What the blocking form sees between two messages of one batch: a stop requested while the
first message's callback runs, or an error that callback raises, is seen before the next
message of the same batch (which then gets no callback); a callback that asks for nothing
lets the batch go on. The record's phase, and the task's phase another thread reads, are the
callback's while it runs; the record's reads the framework's own after each callback. A
change of the runtime's own lifecycle proxy during a callback (a shutdown, its clean-up) is
seen by the check after that callback, in the same batch or a later one."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lifecycle"))

from brokerkit import lc  # noqa: E402,F401  (the fixture)
from loopkit import ES, WAIT, XMSG, Caller, Rbl, cleaned_up, make_task, push, start, timeout_ms, wait_until  # noqa: E402


def delivered(rbl):
    return [c[1].uniqueID for c in rbl.calls if c[0] == XMSG]


def request_stop(task):
    assert Caller(task.StopTask).join() is True


def run_to_end(task, rbl, order, ends):
    """Starts the task and waits for its end (`ends`) or for every message of `order`; a task
    still running then is stopped and joined."""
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
    run_to_end(task, rbl, order, ends)
    assert delivered(rbl) == order
    assert task.dJobConditionID == state
    assert phases == [_ETaskXPhaseID.eRblProcExtMsg] * len(order)
    assert seen_by_others == phases
    assert task.lcDynamicTLB.taskXPhase == _ETaskXPhaseID.eFwHandling
    # Every entry taken by the batch is cleaned up, delivered or not.
    assert all(cleaned_up(dispatcher.entries[uid]) for uid in range(1, count + 1))


def _own_proxy(lc):
    from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcOpModeBitFlag
    px = lc.build()
    px._VitalBroker__UpdateLcOpBM(_ELcOpModeBitFlag.ebfLcNormal)
    return px


def _shutdown(px):
    from _raz.fwssys.fwcore.lc.vitalbrokerterms import _ELcOpModeBitFlag
    px._VitalBroker__UpdateLcOpBM(_ELcOpModeBitFlag.ebfLcShutdown)


# the runtime's own proxy changed in the callback of message `at` (one batch of two; or, with
# `later`, message 1 alone, whose callback queues 2 and 3 after the change) -> deliveries,
# whether the task ends by itself
MODE_CASES = {
    "no change": (None, 1, False, [1, 2], False),
    "a shutdown during a callback": (_shutdown, 1, False, [1], True),
    "a clean-up of the proxy during a callback": (lambda px: px.CleanUpByOwnerRequest(1), 1, False, [1, 2], False),
    "a shutdown before the next batch": (_shutdown, 1, True, [1], True),
    "a shutdown during a callback of a later batch": (_shutdown, 2, True, [1, 2], True),
    "no change over two batches": (None, 1, True, [1, 2, 3], False),
}


@pytest.mark.parametrize("act,at,later,order,ends", MODE_CASES.values(), ids=MODE_CASES.keys())
def test_a_mode_change_of_the_own_proxy_is_seen_after_the_callback(monitor, dispatcher, lc, act, at, later, order,
                                                                   ends):
    px = _own_proxy(lc)
    rbl = Rbl(XMSG)(periodMS=0)
    task = make_task(rbl, proxy=px)

    def on_message(self, msg, cb):
        if msg.uniqueID == at and act is not None:
            act(px)
        if later and msg.uniqueID == 1:
            push(rbl, dispatcher, 2, 3)
        return True

    rbl.answers[XMSG] = on_message
    push(rbl, dispatcher, *((1,) if later else (1, 2)))
    run_to_end(task, rbl, order, ends)
    assert delivered(rbl) == order
    assert task.dJobConditionID == ES.eDone
