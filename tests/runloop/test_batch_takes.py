"""What a batch takes out of the runnable's external queue: the entries queued when it began,
in queue order, a None among them ending the take (it is taken, the entries behind it wait
for the next batch), and every entry taken cleaned up once; for the batch of a run cycle, of
a request from the run callback and of the blocking form."""

import pytest

from loopkit import RUN, WAIT, XMSG, Rbl, cleaned_up, make_task, push, run, start, timeout_ms, wait_until


def delivered(rbl):
    return [c[1].uniqueID for c in rbl.calls if c[0] == XMSG]


def queue(rbl, dispatcher, *items):
    """Queues an entry per id and a None for each None, in that order."""
    for item in items:
        if item is None:
            assert rbl._xqueue.PushNowait(None)
        else:
            push(rbl, dispatcher, item)


def before_none(items):
    return list(items[:items.index(None)]) if None in items else list(items)


# queued at once -> the deliveries in order
CASES = {
    "entries only": ((1, 2, 3, 4), [1, 2, 3, 4]),
    "a None between": ((1, 2, None, 3, 4), [1, 2, 3, 4]),
    "a None first": ((None, 1, 2), [1, 2]),
    "Nones in a row": ((1, None, None, 2), [1, 2]),
    "a None last": ((1, 2, None), [1, 2]),
}


@pytest.mark.parametrize("items,order", CASES.values(), ids=CASES.keys())
def test_a_run_cycles_batch_takes_up_to_a_none(dispatcher, items, order):
    cycles = []

    def cycle(r):
        cycles.append(delivered(r))
        return len(cycles) < 4

    rbl = Rbl(RUN, XMSG)(periodMS=1)
    rbl.answers[RUN] = cycle
    task = make_task(rbl)
    queue(rbl, dispatcher, *items)
    run(task)
    # The first cycle's batch ends at the first None; the next cycles take the rest.
    assert cycles[0] == before_none(items)
    assert delivered(rbl) == order and rbl._xqueue.qsize == 0
    assert all(cleaned_up(dispatcher.entries[uid]) for uid in order)


@pytest.mark.parametrize("items,order", CASES.values(), ids=CASES.keys())
def test_a_request_from_the_run_callback_takes_up_to_a_none(dispatcher, items, order):
    answers = []

    def cycle(r):
        if not answers:
            queue(r, dispatcher, *items)
        answers.append(r._TriggerQueueProc(True))
        return len(answers) < 4

    rbl = Rbl(RUN, XMSG)(periodMS=1)
    rbl.answers[RUN] = cycle
    task = make_task(rbl)
    run(task)
    # The first request delivers what stands before the first None.
    assert answers[0] == len(before_none(items))
    assert delivered(rbl) == order and rbl._xqueue.qsize == 0
    assert all(cleaned_up(dispatcher.entries[uid]) for uid in order)


@pytest.mark.parametrize("items", [(1, 2), (1, None), (None, 1)], ids=["entries", "a None last", "a None first"])
def test_the_blocking_form_takes_up_to_a_none(dispatcher, items):
    rbl = Rbl(XMSG)(periodMS=0)
    task = make_task(rbl)
    assert start(task)
    order = [i for i in items if i is not None]
    try:
        queue(rbl, dispatcher, *items)
        wait_until(lambda: delivered(rbl) == order and rbl._xqueue.qsize == 0, "delivery")
    finally:
        assert task.StopTask() is True
        assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone
    assert delivered(rbl) == order
    assert all(cleaned_up(dispatcher.entries[uid]) for uid in order)
