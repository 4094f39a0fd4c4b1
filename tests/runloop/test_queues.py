"""Queue processing of a runnable: delivery order, batches ended early, clean-up of every
entry taken, the message facade of application-level messages, the blocking form, queue
processing requested from inside a callback, the internal queue, and the registration of
the default dispatch filter."""

import gc
import weakref

import pytest

from loopkit import (AC, ES, IMSG, K, RUN, TEARDOWN, WAIT, XMSG, X, Message, Rbl, cleaned_up, make_task, push, run, start, text,
                     timeout_ms, wait_until)

from qyrbelrte.api import IMessage
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchRegistry
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet


def delivered(rbl, name=XMSG):
    return [c[1].uniqueID for c in rbl.calls if c[0] == name]


def test_a_batch_is_delivered_in_creation_order_and_cleaned_up(dispatcher):
    log = []
    rbl = Rbl(RUN, XMSG)()
    task = make_task(rbl)
    msgs = push(rbl, dispatcher, -7, 5, -3, log=log)
    assert run(task) == ES.eDone
    assert delivered(rbl) == [-3, 5, -7]
    assert all(c[1] is m for c, m in zip([c for c in rbl.calls if c[0] == XMSG], (msgs[2], msgs[1], msgs[0])))
    assert sorted(log) == [("cleanup", -7), ("cleanup", -3), ("cleanup", 5)]
    # Drained before the run callback, in the same cycle.
    assert [c[0] for c in rbl.calls] == [XMSG, XMSG, XMSG, RUN]


@pytest.mark.parametrize("uids,order", [
    ((1, 2, 3), [1, 2, 3]),                      # in order as taken
    ((3, 1, 2), [1, 2, 3]),
    ((5, -5, 2, -2), [2, -2, 5, -5]),            # equal keys keep the order taken
    ((-(2**63) + 1, 2**63 - 1, 4), [4, -(2**63) + 1, 2**63 - 1]),
    ((1, 2**70), [2**70, 1]),                    # a key beyond the machine's size sorts first
    ((-(2**63), 7), [-(2**63), 7]),
    ((7, -(2**63)), [-(2**63), 7]),
])
def test_a_batch_is_delivered_by_the_absolute_id(dispatcher, uids, order):
    rbl = Rbl(RUN, XMSG)()
    task = make_task(rbl)
    push(rbl, dispatcher, *uids)
    assert run(task) == ES.eDone
    assert delivered(rbl) == order
    assert all(cleaned_up(dispatcher.entries[uid]) for uid in uids)


def test_a_stop_answered_for_the_first_message_ends_the_batch(dispatcher):
    log = []
    rbl = Rbl(RUN, XMSG)(periodMS=10000)

    def first(r, msg, cb):
        push(r, dispatcher, 9, log=log)  # arrives during the batch: stays queued
        return False

    rbl.answers[XMSG] = first
    task = make_task(rbl)
    push(rbl, dispatcher, 1, 2, 3, log=log)
    assert run(task) == ES.eDone
    assert delivered(rbl) == [1]
    assert RUN not in [c[0] for c in rbl.calls]
    # Every entry taken is cleaned up; the messages not delivered were never rebuilt.
    assert all(cleaned_up(dispatcher.entries[uid]) for uid in (1, 2, 3))
    assert log == [("cleanup", 1)]
    assert rbl._xqueue.qsize == 1 and not cleaned_up(dispatcher.entries[9])


def test_an_entry_whose_message_is_lost_is_skipped(dispatcher):
    log = []
    rbl = Rbl(RUN, XMSG)()
    task = make_task(rbl)
    push(rbl, dispatcher, 1, 2, 3, log=log)
    del dispatcher.messages[2]  # cannot be rebuilt
    assert run(task) == ES.eDone
    assert delivered(rbl) == [1, 3]


@pytest.mark.parametrize("replaced", [None, "_XMessage", "_XMessageHeader"])
def test_an_application_message_reaches_the_callback_as_a_facade(dispatcher, monkeypatch, replaced):
    from _rfwg import gateletters
    seen, detaches = [], []

    def take(r, msg, cb):
        seen.append((msg, isinstance(msg, IMessage), msg.msgUniqueID, msg._XMessage__isInvalidMsg, msg.msgHeader))
        return True

    if replaced:
        cls = getattr(gateletters, replaced)
        own = cls._Detach
        monkeypatch.setattr(cls, "_Detach", lambda self: (detaches.append(type(self).__name__), own(self))[1])
    rbl = Rbl(RUN, XMSG)()
    rbl.answers[XMSG] = take
    task = make_task(rbl)
    push(rbl, dispatcher, 4, api=True)
    assert run(task) == ES.eDone
    (facade, isFacade, uid, detached, header), = seen
    assert isFacade and uid == 4 and not detached
    assert facade._XMessage__isInvalidMsg and facade.msgHeader is None  # detached once the callback returned
    assert header.msgLabel is None  # the header facade with it
    assert detaches == ([replaced] if replaced else [])


def test_the_blocking_form_waits_for_messages_until_the_task_stops(dispatcher):
    rbl = Rbl(XMSG)(periodMS=0)  # polls an empty queue every 50 ms
    task = make_task(rbl)
    assert start(task)
    push(rbl, dispatcher, 3, 1)
    wait_until(lambda: len(delivered(rbl)) == 2, "delivery")
    assert task.StopTask() is True
    assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone
    assert delivered(rbl) == [1, 3]


def test_every_batch_of_the_blocking_form_runs_in_the_queue_context(dispatcher):
    # The first callback leaves another context behind: the next batch is in the queue's
    # context again, and the task's context while it waits is the queue's too.
    seen = []

    def on_message(r, msg, cb):
        seen.append(r._dTask.taskApiContext)
        if msg.uniqueID == 1:
            r._RblSetTaskAContext(AC.eSetup)
        return True

    rbl = Rbl(XMSG)(periodMS=0)
    rbl.answers[XMSG] = on_message
    task = make_task(rbl)
    assert start(task)
    push(rbl, dispatcher, 1)
    wait_until(lambda: delivered(rbl) == [1], "first delivery")
    push(rbl, dispatcher, 2)
    wait_until(lambda: delivered(rbl) == [1, 2], "second delivery")
    wait_until(lambda: task.taskApiContext == AC.eProcExtQueue, "the wait in the queue's context")
    assert task.StopTask() is True
    assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone
    assert seen == [AC.eProcExtQueue, AC.eProcExtQueue] and task.taskApiContext == AC.eRun


def test_the_blocking_form_refuses_a_queue_that_does_not_block(reports):
    rbl = Rbl(RUN, XMSG)()
    task = make_task(rbl)
    assert not rbl._xqueue.isBlockingOnQueueSize
    assert rbl._AbsRunnable__ExecuteAutoManagedExtQueue(False) == X.eAbortOrFailed
    assert reports.codes() == ["VFE_00940"]
    task.CleanUp()


# ---- queue processing on request ----------------------------------------------------------

def test_a_request_from_the_run_callback_delivers_the_queued_messages(dispatcher):
    answers = []

    def cycle(r):
        push(r, dispatcher, -7, 5, -3)
        answers.append((r._TriggerQueueProc(True), r._dTask.taskApiContext))
        return True

    rbl = Rbl(RUN, XMSG)()
    rbl.answers[RUN] = cycle
    task = make_task(rbl)
    assert run(task) == ES.eDone
    assert answers == [(3, AC.eRun)]
    assert delivered(rbl) == [-3, 5, -7]


def test_entries_of_later_messages_carry_only_their_own(dispatcher):
    # The runtime makes the entries of later messages from those of the delivered ones:
    # each delivery sees its own message and callback, and no entry keeps them after it.
    callbacks = {uid: _CoreInvocable.CreateInstance(print, bWarn_=False) for uid in (1, 2, 3, 4)}
    kept = {uid: weakref.ref(cb) for uid, cb in callbacks.items()}
    seen, log = [], []
    rbl = Rbl(XMSG)(periodMS=0)
    rbl.answers[XMSG] = lambda r, msg, cb: seen.append((msg.uniqueID, cb is callbacks[msg.uniqueID])) or True
    task = make_task(rbl)
    assert start(task)
    for uids in ((1, 2), (4, 3)):
        for uid in uids:
            dispatcher.messages[uid] = Message(uid, log=log)
            assert rbl._PushMessage(dispatcher.messages[uid], b"dump", callback_=callbacks[uid]) is X.eContinueOrOK
        wait_until(lambda: len(seen) == len(dispatcher.messages), "delivery")
    assert task.StopTask() is True
    assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone
    assert sorted(seen[:2]) == [(1, True), (2, True)] and sorted(seen[2:]) == [(3, True), (4, True)]
    assert sorted(log) == [("cleanup", uid) for uid in (1, 2, 3, 4)]
    rbl.calls.clear()
    dispatcher.messages.clear()
    callbacks.clear()
    gc.collect()
    # The task's executor holds the last callback it was given until its next call.
    assert {uid for uid, ref in kept.items() if ref() is not None} <= {seen[-1][0]}


def test_a_request_refused_by_a_stop_answer_counts_what_was_delivered(dispatcher):
    answers = []

    def cycle(r):
        push(r, dispatcher, 1, 2, 3)
        answers.append(r._TriggerQueueProc(True))
        return True

    rbl = Rbl(RUN, XMSG)()
    rbl.answers[RUN] = cycle
    rbl.answers[XMSG] = lambda r, msg, cb: msg.uniqueID != 2
    task = make_task(rbl)
    assert run(task) == ES.eDone
    assert answers == [2] and delivered(rbl) == [1, 2] and rbl._xqueue.qsize == 0


def test_a_request_from_the_message_callback_is_answered_with_a_warning(dispatcher, reports):
    answers = []
    rbl = Rbl(RUN, XMSG)()
    rbl.answers[XMSG] = lambda r, msg, cb: answers.append(r._TriggerQueueProc(True)) or True
    task = make_task(rbl)
    push(rbl, dispatcher, 1)
    assert run(task) == ES.eDone
    assert answers == [0]
    warning = text("eLogMsg_AbsRunnable_TID_004", task.dtaskUID, text("eMisc_QueueType_External"))
    assert ("journalface", "_LogWarning", 0, warning) in reports.all()


def test_a_request_from_the_tear_down_of_a_stopping_task(dispatcher, reports):
    answers = []
    rbl = Rbl(RUN, XMSG, TEARDOWN)()
    rbl.answers[TEARDOWN] = lambda r: answers.append(r._TriggerQueueProc(True)) or True
    task = make_task(rbl)
    assert run(task) == ES.eDone
    assert answers == [0]
    warning = text("eLogMsg_AbsRunnable_TID_006", task.dtaskUID, text("eMisc_QueueType_External"))
    assert ("journalface", "_LogWarning", 0, warning) in reports.all()


def test_a_request_of_a_finished_task_is_refused_without_a_report(dispatcher, reports):
    rbl = Rbl(RUN, XMSG)()
    task = make_task(rbl)
    assert run(task) == ES.eDone
    reports.clear()
    assert rbl._TriggerQueueProc(True) == -1 and rbl._TriggerQueueProc(False) == -1
    assert reports.all() == []


# ---- internal queue -----------------------------------------------------------------------

def test_the_internal_queue_is_processed_in_queue_order_each_cycle():
    log = []
    rbl = Rbl(RUN, IMSG)()
    rbl.answers[IMSG] = lambda r, msg, cb: msg.uniqueID != 2
    task = make_task(rbl)
    for uid in (3, 1, 2, 5):
        assert rbl._iqueue.PushNowait(Message(uid, log=log))
    assert run(task) == ES.eDone
    assert delivered(rbl, IMSG) == [3, 1, 2]
    # Processed messages and those left by the stop are all released.
    assert sorted(log) == [("cleanup", 1), ("cleanup", 2), ("cleanup", 3), ("cleanup", 5)]
    assert RUN not in [c[0] for c in rbl.calls]


# ---- default dispatch filter --------------------------------------------------------------

@pytest.mark.parametrize("running, accept, fatal", [(True, False, True), (False, True, False), (True, True, False)],
                         ids=["refused", "dispatcher not running", "registered"])
def test_the_default_dispatch_filter_of_an_application_runnable(dispatcher, reports, running, accept, fatal):
    dispatcher.isRunning, dispatcher.accept = running, accept
    rbl = Rbl(RUN, XMSG)(kind=K.eUserRbl)
    task = make_task(rbl)
    assert run(task) == ES.eDone
    ran = RUN in [c[0] for c in rbl.calls]
    assert ran == (running and accept)
    failure = ("journalface", "_LogFatalEC", "FE_00037",
               f"{rbl._AbsRunnable__logPrefix} Failed to register default dispatch filter.")
    assert (failure in reports.all()) == fatal
    assert len(dispatcher.filters) == (1 if running else 0)


def test_the_cycles_purge_of_the_registry_reaches_a_replaced_member(dispatcher, monkeypatch):
    rbl = Rbl(RUN, XMSG)(periodMS=1)
    rbl.answers[RUN] = lambda r: [c[0] for c in r.calls].count(RUN) < 3
    purged = []
    own = _DispatchRegistry._DropInvalidTargets
    monkeypatch.setattr(_DispatchRegistry, "_DropInvalidTargets", lambda s: (purged.append(type(s)), own(s)))
    task = make_task(rbl)
    assert run(task) == ES.eDone
    assert [c[0] for c in rbl.calls].count(RUN) == 3 and purged == [_DispatchRegistry] * 3  # once per cycle


class ActsAtTheEmptyQueue:
    """The run state every queue asks first: on the task's own thread (the one its message
    callback noted in `seen`), once armed, it calls `act_` the first time the task looks at
    an empty queue."""

    armed = False

    def __init__(self, rbl_, seen_, act_):
        self.rbl, self.seen, self.act = rbl_, seen_, act_

    def _HMLZAC(self):
        import threading
        if self.armed and threading.get_ident() == self.seen.get("thread") and self.rbl._xqueue.qsize == 0:
            self.armed = False
            self.act()
        return False


class BeginsShutdownAtTheEmptyQueue(ActsAtTheEmptyQueue):
    """The same, answering whether the shutdown has begun (`begun`, set by the act)."""

    begun = False

    def _HMLZAC(self):
        super()._HMLZAC()
        return self.begun


def blocking_form_acting_at_the_empty_queue(dispatcher, act_, stand_in_=ActsAtTheEmptyQueue):
    """A message-only task that got message 1, then, armed, message 2: the run state acts
    (`act_(task, rbl, seen)`) when the task next finds its queue empty, before its wait.
    Gives the task, the runnable, what was seen, the stand-in and the end (the caller's to
    call): the run state restored, the task stopped and joined if it still runs."""
    import threading
    from _raz.fwssys.assys.corecommons import _CoreCommons

    rbl = Rbl(XMSG)(periodMS=0)
    task = make_task(rbl)
    seen = {}

    def on_message(self, msg, cb):
        seen["thread"] = threading.get_ident()
        return True

    rbl.answers[XMSG] = on_message
    before = _CoreCommons._HMDivCE()
    rs = stand_in_(rbl, seen, lambda: act_(task, rbl, seen))
    _CoreCommons._HMDivCG(rs)

    def end():
        _CoreCommons._HMDivCG(before)
        if not task.isDone:
            task.StopTask()
            task.JoinTask(timeout_ms(WAIT * 1000))

    try:
        assert start(task)
        push(rbl, dispatcher, 1)
        wait_until(lambda: delivered(rbl) == [1], "delivery")
        rs.armed = True
        push(rbl, dispatcher, 2)
    except BaseException:
        end()
        raise
    return task, rbl, seen, rs, end


def test_a_stop_requested_as_the_blocking_form_finds_its_queue_empty_ends_the_wait(dispatcher):
    # The stop lands after the task tested its state and before its wait for messages: the
    # wait must not sleep through it (the quiet wait spans many periods).
    def stop(task, rbl, seen):
        seen["stop"] = task.StopTask()

    task, rbl, seen, rs, end = blocking_form_acting_at_the_empty_queue(dispatcher, stop)
    try:
        assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone
    finally:
        end()
    assert seen["stop"] is True and delivered(rbl) == [1, 2]


def test_a_message_pushed_as_the_blocking_form_finds_its_queue_empty_ends_the_wait(dispatcher):
    # The push lands after the reader found its queue empty and before its wait: the wait
    # (many periods long) must end at once, the message delivered, the task still running.
    def push3(task, rbl, seen):
        push(rbl, dispatcher, 3)

    task, rbl, seen, rs, end = blocking_form_acting_at_the_empty_queue(dispatcher, push3)
    try:
        wait_until(lambda: delivered(rbl) == [1, 2, 3], "the message pushed before the wait")
        assert not rs.armed and task.isRunning
    finally:
        end()
    assert task.isDone


# What lands as the waiting receiver finds its queue empty -> whether message 3 was taken by
# the queue, the deliveries by the task's end.
SHUTDOWN_CASES = {
    "the shutdown begun, then a push": ("begin", "push", False, [1, 2]),
    "a push, then the shutdown begun": ("push", "begin", True, [1, 2]),
    "a push alone": ("push", None, True, [1, 2, 3]),
}


@pytest.mark.parametrize("first,then,taken,order", SHUTDOWN_CASES.values(), ids=SHUTDOWN_CASES.keys())
def test_a_shutdown_begun_while_the_receiver_waits_stops_its_queue(dispatcher, first, then, taken, order):
    # Once the shutdown has begun, the queue takes and hands out nothing: a message queued
    # before stays in it, the wait it ended finds nothing; the task still ends on its stop.
    from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable

    def act(task, rbl, seen):
        for step in (first, then):
            if step == "begin":
                rs.begun = True
            elif step == "push":
                dispatcher.messages[3] = Message(3)
                entry = _AbsRunnable._ARBackJournalItem(False, 3, b"dump")
                dispatcher.entries[3] = entry
                seen["taken"] = rbl._xqueue.PushNowait(entry)

    task, rbl, seen, rs, end = blocking_form_acting_at_the_empty_queue(dispatcher, act,
                                                                         BeginsShutdownAtTheEmptyQueue)
    try:
        wait_until(lambda: "taken" in seen, "the act at the empty queue")
        if not then:
            wait_until(lambda: delivered(rbl) == order, "the message pushed")
        assert task.isRunning
        assert task.StopTask() is True
        assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone
    finally:
        end()
    assert seen["taken"] is taken
    assert delivered(rbl) == order


def test_the_task_record_holds_each_messages_run_number_with_its_callbacks_phase(monitor, dispatcher):
    # Per message of the blocking form: its counted run reaches the task's dynamic record
    # with the phase of its callback (one update of the record), as the callback sees it;
    # the run counted for the message after a stop, which gets no callback, reaches it too.
    import threading
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID

    rbl = Rbl(XMSG)(periodMS=0)
    task = make_task(rbl)
    seen, pushed = [], threading.Event()

    def on_message(self, msg, cb):
        rec = task.lcDynamicTLB
        seen.append((msg.uniqueID, rec.xrNumber == task.xrNumber, rec.taskXPhase))
        if msg.uniqueID == 1:
            pushed.wait(WAIT)  # the next two wait in the queue (its capacity): one batch
        return msg.uniqueID < 2  # the second ends the task's processing

    rbl.answers[XMSG] = on_message
    try:
        assert start(task)
        push(rbl, dispatcher, 1)
        wait_until(lambda: len(seen) == 1, "the first message")
        rec = task.lcDynamicTLB
        push(rbl, dispatcher, 2, 3)
        pushed.set()
        assert task.JoinTask(timeout_ms(WAIT * 1000))
    finally:
        pushed.set()
        if not task.isDone:
            task.StopTask()
            task.JoinTask(timeout_ms(WAIT * 1000))
    phase = _ETaskXPhaseID.eRblProcExtMsg
    assert seen == [(1, True, phase), (2, True, phase)]
    assert rec.xrNumber == task.xrNumber


def test_a_message_waits_for_the_tasks_data_mutex_and_sees_its_count(monitor, dispatcher):
    # The task's data mutex held elsewhere when a message arrives: its callback comes only
    # after the mutex is given back, with the run number counted for it in the task and in
    # its record.
    import threading
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID

    rbl = Rbl(XMSG)(periodMS=0)
    task = make_task(rbl)
    seen, released = [], threading.Event()

    def on_message(self, msg, cb):
        rec = task.lcDynamicTLB
        seen.append((released.is_set(), task.xrNumber, rec.xrNumber, rec.taskXPhase))
        return True

    rbl.answers[XMSG] = on_message
    try:
        assert start(task)
        push(rbl, dispatcher, 1)
        wait_until(lambda: len(seen) == 1, "the first message")
        data, before = task._tdMtx, task.xrNumber
        assert data.Take()
        try:
            push(rbl, dispatcher, 2)
            # Up to a moment for the task to reach the mutex (its count may come first).
            threading.Event().wait(0.2)
            released.set()
        finally:
            data.Give()
        wait_until(lambda: len(seen) == 2, "the second message")
    finally:
        task.StopTask()
        task.JoinTask(timeout_ms(WAIT * 1000))
    assert task.isDone
    assert seen[1] == (True, before + 1, before + 1, _ETaskXPhaseID.eRblProcExtMsg)


# The queries the state command of a running runnable reads: a Python definition of any of
# them is asked for each message of the blocking form, the first message of a batch included.
STATE_COMMAND_QUERIES = ["_isInvalid", "_isInLcCeaseMode", "isRunning", "_isRunning", "isAborting"]


@pytest.mark.parametrize("name", STATE_COMMAND_QUERIES)
def test_a_state_command_query_defined_in_python_is_asked_for_each_message(dispatcher, name):
    from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
    member = _AbsRunnable.__dict__.get(name) or getattr(_AbsRunnable, name)
    asks = []
    delivered_then = lambda: len([c for c in rbl.calls if c[0] == XMSG])  # noqa: E731
    rbl = Rbl(XMSG, **{name: property(lambda self: (asks.append(delivered_then()), member.fget(self))[1])})(periodMS=0)
    task = make_task(rbl)
    assert start(task)
    try:
        push(rbl, dispatcher, 1)
        wait_until(lambda: delivered(rbl) == [1], "first delivery")
        push(rbl, dispatcher, 2)
        wait_until(lambda: delivered(rbl) == [1, 2], "second delivery")
    finally:
        assert task.StopTask() is True
        assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone
    # Asked before each delivery (with nothing delivered yet, then with one).
    assert 0 in asks and 1 in asks


def deliver_around(dispatcher, patch, until=lambda: True):
    """A blocking-form task that gets one message, then `patch(rbl)` and a second message,
    delivered (and `until()` true) before the task is stopped."""
    rbl = Rbl(XMSG)(periodMS=0)
    task = make_task(rbl)
    assert start(task)
    try:
        push(rbl, dispatcher, 1)
        wait_until(lambda: delivered(rbl) == [1], "first delivery")
        patch(rbl)
        push(rbl, dispatcher, 2)
        wait_until(lambda: delivered(rbl) == [1, 2] and until(), "second delivery")
    finally:
        assert task.StopTask() is True
        assert task.JoinTask(timeout_ms(WAIT * 1000)) and task.isDone


def test_a_state_command_query_put_on_the_class_while_it_runs_is_asked(dispatcher, monkeypatch):
    # The class's answer is kept per class only while the class stays as it was.
    from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
    member = _AbsRunnable.isRunning
    asks = []
    deliver_around(dispatcher, lambda rbl: monkeypatch.setattr(
        type(rbl), "isRunning", property(lambda self: (asks.append(1), member.fget(self))[1])))
    assert asks


def test_a_run_count_put_on_the_task_class_while_it_runs_counts_the_next_message(dispatcher, monkeypatch):
    # The task's own counter is kept only while the task's class stays as it was.
    import threading
    member = _CoreJob._IncEuRNumber
    main, counted = threading.get_ident(), []

    def count(self):
        if threading.get_ident() != main:
            counted.append(1)
        return member(self)

    deliver_around(dispatcher, lambda rbl: monkeypatch.setattr(_CoreJob, "_IncEuRNumber", count),
                   until=lambda: counted)
    assert counted


def test_an_executor_taken_out_of_the_table_while_it_runs_is_seen_at_the_next_message(dispatcher):
    # The table's entries are kept only while its dictionary stays as it was: without its
    # message executor the task delivers no more and ends failed.
    from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ERblApiFuncTag as T
    rbl = Rbl(XMSG)(periodMS=0)
    table = rbl._AbsRunnable__xtors._RunnableExecutorTable__dx
    own = table[T.eRFTProcessExternalMsg]
    task = make_task(rbl)
    assert start(task)
    try:
        push(rbl, dispatcher, 1)
        wait_until(lambda: delivered(rbl) == [1], "first delivery")
        table[T.eRFTProcessExternalMsg] = None
        push(rbl, dispatcher, 2)
        wait_until(lambda: task.isTerminated, "the end of the task")
    finally:
        table[T.eRFTProcessExternalMsg] = own
        task.StopTask()
        assert task.JoinTask(timeout_ms(WAIT * 1000))
    assert delivered(rbl) == [1] and cleaned_up(dispatcher.entries[2])
    assert task.isFailed or task.isAborting, task.dJobConditionID


def test_a_context_query_put_on_the_task_class_while_it_runs_is_asked_before_the_next_wait(dispatcher, monkeypatch):
    # The blocking form reads the task's context slot itself only while the task's class keeps
    # the runtime's queries.
    import threading
    member = _CoreJob.taskApiContext
    main, asks = threading.get_ident(), []
    deliver_around(dispatcher, lambda rbl: monkeypatch.setattr(_CoreJob, "taskApiContext", property(
        lambda self: (threading.get_ident() != main and asks.append(1), member.fget(self))[1])), until=lambda: asks)


# what the card's period query put on the card's class answers while the task waits
PERIOD_ANSWERS = {"its own": "own", "none": None, "zero": 0, "negative": -5, "a number": 30, "a float": 12.5}


@pytest.mark.parametrize("answer", PERIOD_ANSWERS.values(), ids=PERIOD_ANSWERS.keys())
def test_a_period_query_put_on_the_card_class_while_it_runs_is_asked_before_the_next_wait(dispatcher, monkeypatch,
                                                                                         answer):
    # The wait reads the runtime card's period in C++ only while the card's class keeps it;
    # any answer of a replacement still lets the next message through.
    import threading
    member = _JobTimeSheet.runPhaseFreqMS
    main, asks = threading.get_ident(), []

    def period(self):
        if threading.get_ident() != main:
            asks.append(1)
        return member.fget(self) if answer == "own" else answer

    deliver_around(dispatcher, lambda rbl: monkeypatch.setattr(_JobTimeSheet, "runPhaseFreqMS", property(period)),
                   until=lambda: asks)
    assert asks
