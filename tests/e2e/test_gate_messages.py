"""Messages between tasks through the API gate, one fresh interpreter per run: nothing that a
send accepted is lost to a busy receiver, a waiting receiver is woken by the message (not by
its period), and every sender's messages arrive in its order while many send at once. Each
script prints one JSON line ("OUT {...}") with what it saw; no figure of time is asserted."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]


def test_a_busy_receiver_gets_every_message_a_send_accepted(framework):
    """300 messages to a receiver busy in its callback until they are sent: its queue holds
    200, the rest wait in the dispatcher's back log; every accepted message arrives, in the
    order sent."""
    run = run_body("""
        got, all_in, busy, sent = [], threading.Event(), threading.Event(), threading.Event()
        def on(t, m):
            if m.msgHeader.msgLabel == 1:
                busy.set()
                sent.wait(30.0)
            else:
                got.append(m.msgPayload.GetParameter("i"))
                if len(got) == 300:
                    all_in.set()
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        answers = []
        def send(t):
            t.Send(rcv.taskUID, 1)
            busy.wait(30.0)
            answers.extend(t.Send(rcv.taskUID, 2, payload(i=i)) for i in range(300))
            sent.set()
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        all_in.wait(60.0)
        request(K.eStopQyrFW)
        report(refused=answers.count(0), got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["refused"] == 0 and out["got"] == list(range(300)), run.Report()
    assert out["fw"] is True, run.Report()


def test_a_message_wakes_a_waiting_receiver_before_its_period_ends(framework):
    """Receivers with a period of 10 s, one waiting on its queue, one cyclic: each handles a
    message before a 5 s timer started with the send fires; the cyclic task's run callback
    keeps its own rhythm (it has run once when the message is handled)."""
    run = run_body("""
        timer_fired, seen, handled = threading.Event(), {}, threading.Event()
        runs = []
        def on(t, m):
            seen[t.name] = dict(late=timer_fired.is_set(), runs=len(runs) if t.name == "cyclic" else None)
            if len(seen) == 2:
                handled.set()
            return STOP
        def cycle(t):
            runs.append(1)
            return CONTINUE
        waiting = Task("waiting", onMessage=on, periodMS=10_000)
        cyclic = Task("cyclic", run=cycle, onMessage=on, periodMS=10_000)
        waiting.Start(); cyclic.Start()
        def send(t):
            # The cyclic receiver is in its pause once its first cycle is through.
            until(lambda: runs and waiting.isRunning, "the receivers' pause")
            threading.Timer(5.0, timer_fired.set).start()
            t.Send(waiting.taskUID, 1)
            t.Send(cyclic.taskUID, 1)
            return STOP
        Task("snd", run=send).Start()
        handled.wait(30.0)
        request(K.eStopQyrFW)
        report(seen=seen, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["seen"] == {"waiting": {"late": False, "runs": None}, "cyclic": {"late": False, "runs": 1}}, \
        run.Report()
    assert out["fw"] is True, run.Report()


def test_every_sender_keeps_its_order_under_sixteen_concurrent_senders(framework):
    """16 tasks send 50 messages each to one receiver at the same moment: all 800 arrive, each
    sender's in the order it sent them. A sender whose send is refused (the receiver's queue
    and the dispatcher's back log full: 16 senders outpace one receiver) sends it again, as
    an application does under back pressure."""
    run = run_body("""
        got, all_in, go = [], threading.Event(), threading.Barrier(16)
        def on(t, m):
            got.append((m.msgPayload.GetParameter("s"), m.msgPayload.GetParameter("i")))
            if len(got) == 800:
                all_in.set()
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        def sender(s):
            def run(t):
                go.wait(30.0)
                for i in range(50):
                    while not t.Send(rcv.taskUID, 1, payload(s=s, i=i)):
                        time.sleep(0.005)
                return STOP
            return run
        for s in range(16):
            Task(f"snd{s}", run=sender(s)).Start()
        all_in.wait(60.0)
        request(K.eStopQyrFW)
        report(got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    got = out["got"]
    assert len(got) == 800, run.Report()
    for s in range(16):
        assert [i for (x, i) in got if x == s] == list(range(50)), run.Report()
    assert out["fw"] is True, run.Report()


def test_a_refused_send_says_why(framework):
    """Sends that answer 0 report the reason with its code: a receiver id with no task
    (UE_00203), a payload that cannot travel (the serialiser's UE_00111, then the sender's
    UE_00192), a send from a thread that is no task (the warning the request checks give)."""
    run = run_body("""
        from _raz.fwssys.fwcore.logging import journalface as jf
        def since(n):
            return [(r[1], r[2]) for r in jf._GetTapReports()[n:]]
        rcv = Task("rcv", onMessage=lambda t, m: CONTINUE); rcv.Start()
        seen = {}
        def send(t):
            n = len(jf._GetTapReports())
            seen["unknown"] = (t.Send(987654, 2), since(n))
            n = len(jf._GetTapReports())
            seen["unpicklable"] = (t.Send(rcv.taskUID, 2, payload(lock=threading.Lock())), since(n))
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(30.0)
        n = len(jf._GetTapReports())
        seen["main thread"] = (rcv.Send(rcv.taskUID, 2), since(n))
        request(K.eStopQyrFW)
        report(seen=seen, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["seen"] == {"unknown": [0, [["_LogErrorEC", 20203]]],
                           "unpicklable": [0, [["_LogErrorEC", 20111], ["_LogErrorEC", 20192]]],
                           "main thread": [0, [["_LogWarning", 0]]]}, run.Report()
    assert out["fw"] is True, run.Report()


def test_sends_from_a_tear_down_are_refused_without_a_line(framework):
    """A task's run phase has ended when its tear-down runs: its sends there (the agent's, the
    gate's, a broadcast) to an idle receiver that still runs answer 0 and deliver nothing, and
    so does one made in a tear-down during the framework's stop. The refusal of a sender that
    no longer runs, and every refusal once the stop has begun, is silent: no error line."""
    run = run_body("""
        got = []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        sent = {}
        def teardown(t):
            sent["agent"] = t.agent._RcSendMsg(rcv.taskUID, 2, ANY, None)
            sent["gate"] = request(K.eSendMessage, rcv.taskUID, 3)
            sent["broadcast"] = t.agent._RcBroadcastMsg(4)
            return STOP
        snd = Task("snd", run=lambda t: t.Send(rcv.taskUID, 1) and STOP, teardown=teardown)
        snd.Start(); snd.Join(30.0)
        until(lambda: got, "the run phase's message did not arrive")
        late = {}
        def late_teardown(t):
            late["stop"] = t.agent._RcSendMsg(rcv.taskUID, 5, ANY, None)
            return STOP
        ender = Task("ender", run=lambda t: CONTINUE, teardown=late_teardown, periodMS=20); ender.Start()
        request(K.eStopQyrFW)
        report(sent=sent, late=late, got=got, fw=request(K.eJoinQyrFW))
    """, start=["--disable-log-highlighting"])
    out = run.out
    assert out["sent"] == {"agent": 0, "gate": 0, "broadcast": 0} and out["late"] == {"stop": 0}, run.Report()
    assert out["got"] == [1] and out["fw"] is True, run.Report()
    assert [ln for ln in run.stdout.splitlines() if "[ERR]" in ln] == [], run.Report()


def test_a_sender_sees_the_end_of_a_receiver_it_sent_to(framework):
    """A sender's messages to a receiver, then the receiver's stop and join, then another send
    to it and one to a receiver started later: the send to the ended receiver is refused as
    one to an unknown task (UE_00203), the other arrives."""
    run = run_body("""
        from _raz.fwssys.fwcore.logging import journalface as jf
        got, second = [], threading.Event()
        first = Task("first", onMessage=lambda t, m: got.append(("first", m.msgHeader.msgLabel)) or CONTINUE)
        first.Start()
        seen = {}
        def on_second(t, m):
            got.append(("second", m.msgHeader.msgLabel))
            second.set()
            return CONTINUE
        def send(t):
            seen["before"] = [bool(t.Send(first.taskUID, i)) for i in (1, 2)]
            until(lambda: len(got) == 2, "the first receiver's messages")
            first.Stop(); first.Join(30.0)
            n = len(jf._GetTapReports())
            seen["ended"] = (t.Send(first.taskUID, 3), [r[2] for r in jf._GetTapReports()[n:]])
            late = Task("second", onMessage=on_second); late.Start()
            seen["later"] = bool(t.Send(late.taskUID, 4))
            second.wait(30.0)
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(seen=seen, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["seen"] == {"before": [True, True], "ended": [0, [20203]], "later": True}, run.Report()
    assert out["got"] == [["first", 1], ["first", 2], ["second", 4]], run.Report()
    assert out["fw"] is True, run.Report()


def test_a_stop_ends_a_waiting_receiver_before_its_period_ends(framework):
    """A receiver with a period of 10 s waits on its queue: a stop request ends it (its join
    returns) before a 5 s timer started with the request fires; a state change ends the wait
    as a message does."""
    run = run_body("""
        timer_fired = threading.Event()
        waiting = Task("waiting", onMessage=lambda t, m: CONTINUE, periodMS=10_000)
        waiting.Start()
        until(lambda: waiting.isRunning, "the receiver's start")
        time.sleep(0.2)  # well inside its wait
        timer = threading.Timer(5.0, timer_fired.set)
        timer.start()
        waiting.Stop()
        joined = waiting.Join(30.0)
        late = timer_fired.is_set()
        timer.cancel()
        request(K.eStopQyrFW)
        report(joined=joined, late=late, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["joined"] is True and out["late"] is False, run.Report()
    assert out["fw"] is True, run.Report()


def test_a_send_asks_the_lifecycle_queries_as_their_classes_define_them_now(framework):
    """The lifecycle manager's error-free query and the guard's failure flag, each replaced on
    its class by a Python definition after the first sends and restored after: a send is
    refused while either answers a failure and accepted again after."""
    run = run_body("""
        from _raz.fwssys.fwcore.lc.vitalsentry import _VitalSentry as G
        got = []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        asked, answers = [], []
        def error_free(self):
            asked.append("manager")
            return False
        def any_failure(self):
            asked.append("guard")
            return True
        def send(t):
            answers.append(bool(t.Send(rcv.taskUID, 1)))
            for cls, name, fake in ((M, "_IsLcErrorFree", error_free), (G, "hasLcAnyFailureState", property(any_failure))):
                own = cls.__dict__.get(name)
                setattr(cls, name, fake)
                try:
                    answers.append(bool(t.Send(rcv.taskUID, 2)))
                finally:
                    setattr(cls, name, own) if own is not None else delattr(cls, name)
                answers.append(bool(t.Send(rcv.taskUID, 3)))
            until(lambda: len(got) == 3, "the accepted messages")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(answers=answers, asked=asked, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["answers"] == [True, False, True, False, True], run.Report()
    assert out["asked"][:1] == ["manager"] and "guard" in out["asked"], run.Report()
    assert out["got"] == [1, 3, 3], run.Report()
    assert out["fw"] is True, run.Report()


# The connector's own queries on the manager's class, replaced by a Python definition after
# the first send and restored after: (name, replacement, the send's answer meanwhile).
CONNECTOR_QUERIES = {
    "error-free query answering a failure": ("_FwCNIsLcErrorFree", "lambda self: False", False),
    "error-free query answering no failure": ("_FwCNIsLcErrorFree", "lambda self: True", True),
    # Not available: the sending task is not found, the send is ignored (a calling task found
    # at an earlier send is not kept across the change of the manager's class).
    "availability answering none": ("_FwCNIsFwApiAvailable", "lambda self: False", False),
}


@pytest.mark.parametrize("name,fake,sent", CONNECTOR_QUERIES.values(), ids=CONNECTOR_QUERIES.keys())
def test_a_send_asks_the_connectors_queries_as_its_class_defines_them_now(framework, name, fake, sent):
    run = run_body(f"""
        got = []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        asked, answers = [], []
        fake = {fake}
        def replaced(self):
            asked.append("{name}")
            return fake(self)
        def send(t):
            answers.append(bool(t.Send(rcv.taskUID, 1)))
            own = M.__dict__.get("{name}")
            setattr(M, "{name}", replaced)
            try:
                answers.append(bool(t.Send(rcv.taskUID, 2)))
            finally:
                setattr(M, "{name}", own) if own is not None else delattr(M, "{name}")
            answers.append(bool(t.Send(rcv.taskUID, 3)))
            until(lambda: len(got) == {2 + int(sent)}, "the accepted messages")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(answers=answers, asked=asked, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["answers"] == [True, sent, True], run.Report()
    assert out["asked"][:1] == [name], run.Report()
    assert out["got"] == [1, 2, 3] if sent else [1, 3], run.Report()
    assert out["fw"] is True, run.Report()


def test_a_replaced_message_adapter_of_the_receivers_agent_is_called(framework):
    """The receiving agent's message operation and the adapter it forwards to, each replaced
    by a Python definition (on the agent's class, its base, its instance) after the first
    message and restored after: each replacement is called for the message sent meanwhile,
    and every message arrives."""
    run = run_body("""
        got, asked = [], []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        agent = rcv.agent
        cls = type(agent)
        base = next(c for c in cls.__mro__ if "_RcProcExtMsg" in c.__dict__)
        def wrap(where, own):
            def replaced(self, xmsg_):
                asked.append(where)
                return own(self, xmsg_)
            return replaced
        def send(t):
            t.Send(rcv.taskUID, 1)
            until(lambda: len(got) == 1, "the first message")
            for where, owner, name in (("class", cls, "ProcessExternalMessage"), ("base", base, "_RcProcExtMsg"),
                                       ("instance", agent, "ProcessExternalMessage")):
                own = type(agent).__dict__[name] if owner is agent else owner.__dict__[name]
                fake = wrap(where, own)
                setattr(owner, name, fake.__get__(agent) if owner is agent else fake)
                try:
                    t.Send(rcv.taskUID, 2)
                    until(lambda: len(got) in (2, 4, 6), "the message to the replacement")
                finally:
                    delattr(owner, name) if owner is agent else setattr(owner, name, own)
                t.Send(rcv.taskUID, 3)
                until(lambda: len(got) in (3, 5, 7), "the message after the restore")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(asked=asked, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["asked"] == ["class", "base", "instance"], run.Report()
    assert out["got"] == [1, 2, 3, 2, 3, 2, 3], run.Report()
    assert out["fw"] is True, run.Report()


def test_a_send_asks_the_tasks_queries_as_their_classes_define_them_now(framework):
    """The queries a send asks of the sending and the receiving task (on the facade, its agent
    and the user task), each replaced on its class after the first send by a Python definition
    that notes a call from the sender's thread and answers as the original, and restored
    after: each replacement is asked by the send made meanwhile, and every message arrives."""
    run = run_body("""
        from _rfwg.gatejobs import _XTask
        from _raz.fwssys.fwmt.api.appjobenvoy import _AppJobEnvoy
        from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
        got, asked, sender = [], [], []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        uid = rcv.taskUID
        facade = ("taskUID", "taskConfig", "isRunning", "isDetachedFromFW")
        rows = ([("facade", _XTask, n) for n in facade] + [("agent", _AppJobEnvoy, n) for n in facade] +
                [("user task", _AppJob, n) for n in ("_taskUID", "_taskConfig", "_isRunning", "_isAttachedToFW")])
        def wrap(where, own):
            def read(self):
                if threading.get_ident() in sender:
                    asked.append(where)
                return own.__get__(self, type(self))
            return property(read)
        missed = []
        def send(t):
            sender.append(threading.get_ident())
            t.Send(uid, 1)
            for part, cls, name in rows:
                own = cls.__dict__[name]
                del asked[:]
                setattr(cls, name, wrap(name, own))
                try:
                    sent = bool(t.Send(uid, 2))
                finally:
                    setattr(cls, name, own)
                if not sent or name not in asked:
                    missed.append([part, name, sent])
            until(lambda: len(got) == 1 + len(rows), "the messages")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(missed=missed, got=len(got), fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["missed"] == [] and out["got"] == 13, run.Report()
    assert out["fw"] is True, run.Report()
@pytest.mark.parametrize("module,cls,name", [
    ("_raz.fwssys.fwmt.ruzar.appjobpacer", "_AppJobPacer", "_ProcessExternalMsg"),
    ("_raz.fwssys.fwmt.api.appjobenvoy", "_AppJobEnvoy", "_xtInst"),
], ids=["runnable's message step", "agent's task object"])
def test_a_replaced_member_on_the_receivers_way_is_called(framework, module, cls, name):
    """A member the delivery reaches in C++ (the application runnable's external message
    step, the task agent's task object) replaced on its class by a Python definition before
    the receiver is made: it is asked for every message, on the receiver's thread, and what
    it hands on reaches the callback."""
    run = run_body(f"""
        from {module} import {cls} as C
        own = C.__dict__["{name}"]
        asked, got = [], []
        if isinstance(own, property):
            fake = property(lambda self: asked.append(threading.get_ident()) or own.fget(self))
        else:
            def fake(self, *args):
                asked.append(threading.get_ident())
                return own(self, *args)
        setattr(C, "{name}", fake)
        try:
            def on(t, m):
                got.append((m.msgHeader.msgLabel, threading.get_ident()))
                return CONTINUE if m.msgHeader.msgLabel < 3 else STOP
            rcv = Task("rcv", onMessage=on); rcv.Start()
            def send(t):
                for label in (1, 2, 3):
                    t.Send(rcv.taskUID, label)
                return STOP
            Task("snd", run=send).Start()
            joined = rcv.Join(60.0)
        finally:
            setattr(C, "{name}", own)
        request(K.eStopQyrFW)
        report(asked=asked, got=got, joined=joined, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert [label for label, _ in out["got"]] == [1, 2, 3], run.Report()
    receiver = {ident for _, ident in out["got"]}
    assert len(receiver) == 1 and receiver <= set(out["asked"]), run.Report()
    assert out["asked"].count(receiver.pop()) >= 3, run.Report()
    assert out["joined"] is True and out["fw"] is True, run.Report()


@pytest.mark.parametrize("by", ["itself", "another task"])
def test_a_stop_during_a_batch_ends_the_delivery_of_the_rest(framework, by):
    """Six messages waiting in the receiver's queue at once (it was busy in its first
    callback): a stop requested while it handles the third (by its own callback, or by
    another task that the callback waits for) is seen before the fourth is delivered."""
    run = run_body(f"""
        got, busy, sent, stopped = [], threading.Event(), threading.Event(), threading.Event()
        by = {by!r}
        def on(t, m):
            label = m.msgHeader.msgLabel
            got.append(label)
            if label == 1:
                busy.set()
                sent.wait(30.0)
            elif label == 3:
                if by == "itself":
                    t.Stop()
                else:
                    stopped.wait(30.0)
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        def send(t):
            t.Send(rcv.taskUID, 1)
            busy.wait(30.0)
            for label in range(2, 7):
                t.Send(rcv.taskUID, label)
            sent.set()
            if by != "itself":
                until(lambda: len(got) >= 3, "the third message")
                rcv.Stop()
                stopped.set()
            return STOP
        Task("snd", run=send).Start()
        joined = rcv.Join(60.0)
        request(K.eStopQyrFW)
        report(got=got, joined=joined, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["got"] == [1, 2, 3], run.Report()
    assert out["joined"] is True and out["fw"] is True, run.Report()


@pytest.mark.parametrize("answer", ["as before", "not running"])
def test_a_state_predicate_put_on_the_task_class_during_a_run_of_messages_is_asked(framework, answer):
    """The receiver's framework task's class base given a Python `isRunning` inside the first
    callback (its state was read for that message already): from the second message on the
    receiver asks it on its own thread, and what it answers decides (its first answer not
    running: the receiver delivers nothing more and ends)."""
    run = run_body(f"""
        from _raz.fwssys.fwcore.ipc.tsk.basecorejob import _AbsCoreJob as J
        own = J.__dict__["isRunning"]
        answer = {answer!r}
        asked, got, receiver = [], [], []
        def read(self):
            mine = threading.get_ident() in receiver
            asked.append(threading.get_ident())
            if answer == "not running" and mine and asked.count(receiver[0]) == 1:
                return False
            return own.__get__(self, type(self))
        def on(t, m):
            label = m.msgHeader.msgLabel
            got.append(label)
            if label == 1:
                receiver.append(threading.get_ident())
                J.isRunning = property(read)
            return CONTINUE if label < 3 else STOP
        rcv = Task("rcv", onMessage=on); rcv.Start()
        def send(t):
            for label in (1, 2, 3):
                t.Send(rcv.taskUID, label)
                until(lambda: len(got) >= label or asked, "the delivery")
            return STOP
        try:
            snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
            joined = rcv.Join(60.0)
        finally:
            J.isRunning = own
        request(K.eStopQyrFW)
        report(asked=asked.count(receiver[0]), got=got, joined=joined, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["got"] == ([1, 2, 3] if answer == "as before" else [1]), run.Report()
    assert out["asked"] >= (2 if answer == "as before" else 1), run.Report()
    assert out["joined"] is True and out["fw"] is True, run.Report()


# What the receiver's first callback changes (none of it a counted change of state), and
# whether the receiver then ends before the next message.
CALLBACK_CHANGES = {"a cease record put through the task's setter": True,
                    "a Python _isRunning put on the runnable's class": True,
                    "none": False}


@pytest.mark.parametrize("change,ends", CALLBACK_CHANGES.items(), ids=CALLBACK_CHANGES.keys())
def test_a_change_made_by_the_receivers_callback_is_seen_by_its_state_command(framework, change, ends):
    """Three messages waiting in the receiver's queue (it was busy in its first callback);
    that callback puts a cease record on its framework task through the task's setter, or a
    Python `_isRunning` answering not running on its runnable's class: the state command
    after the callback sees it, and the receiver delivers nothing more and ends; without a
    change every message is delivered. (A record that no lifecycle cease made is reported
    by the framework at its end: the framework's result is asserted only without one.)"""
    run = run_body(f"""
        from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster
        from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState as CS
        from _raz.fwssys.fwmt.ruzar.appjobpacer import _AppJobPacer as P
        class Record:
            # At the walk's last step, which it passes at once: the task ends.
            _isEndingCease = _isCsdsRunning = False
            def __init__(self):
                self.ceaseState = CS.eEndingCease
            def HopToNextCeaseState(self, ending_):
                self.ceaseState = CS.eDeceased
            def CleanUp(self):
                pass
        change = {change!r}
        had = "_isRunning" in P.__dict__
        own = P.__dict__.get("_isRunning")
        got, busy, sent, over, put = [], threading.Event(), threading.Event(), threading.Event(), []
        def on(t, m):
            label = m.msgHeader.msgLabel
            got.append(label)
            if label == 1:
                busy.set()
                sent.wait(30.0)
                if change.startswith("a cease record"):
                    ft = _JobRoster()._GetCurTask()
                    ft._lcCeaseTLB = Record()
                    put.append(ft)
                elif change.startswith("a Python _isRunning"):
                    P._isRunning = property(lambda self: False)
            return CONTINUE if label < 4 else STOP
        rcv = Task("rcv", onMessage=on); rcv.Start()
        def send(t):
            t.Send(rcv.taskUID, 1)
            busy.wait(30.0)
            for label in (2, 3, 4):
                t.Send(rcv.taskUID, label)
            sent.set()
            over.wait(60.0)  # no end of a task meanwhile (that change would be counted)
            return STOP
        snd = Task("snd", run=send); snd.Start()
        try:
            joined = rcv.Join(60.0)
        finally:
            if had:
                P._isRunning = own
            elif "_isRunning" in P.__dict__:
                del P._isRunning
            over.set(); snd.Join(60.0)
            for ft in put:
                ft._lcCeaseTLB = None
        request(K.eStopQyrFW)
        report(got=got, joined=joined, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["got"] == ([1] if ends else [1, 2, 3, 4]), run.Report()
    assert out["joined"] is True, run.Report()
    assert change.startswith("a cease record") or out["fw"] is True, run.Report()


# The lock another thread holds while a task sends: the manager's API lock, the guard's lock.
HELD_LOCKS = {"API lock": "M._LcManager__sgltn._LcManager__la",
              "guard lock": "M._LcManager__sgltn._LcManager__gi._VitalSentry__l"}


@pytest.mark.parametrize("lock", HELD_LOCKS.values(), ids=HELD_LOCKS.keys())
def test_a_send_waits_for_a_lock_another_thread_holds_and_follows_a_failure_set(framework, lock):
    """A send while another thread holds the lock answers after its release; a failure set on
    the guard's state between two sends refuses the next one."""
    run = run_body(f"""
        from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID as C
        got, order = [], []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        lock = {lock}
        held, free = threading.Event(), threading.Event()
        def hold():
            lock.acquire()
            held.set()
            free.wait(20)
            order.append("released")
            lock.release()
        def send(t):
            order.append(bool(t.Send(rcv.taskUID, 1)))
            holder = threading.Thread(target=hold); holder.start()
            assert held.wait(20)
            threading.Timer(0.2, free.set).start()
            order.append(bool(t.Send(rcv.taskUID, 2)))
            holder.join(20)
            until(lambda: len(got) == 2, "the accepted messages")
            vit = M._LcManager__sgltn._LcManager__gi._GGetVitality(True)
            vit._SetVitality(C.eMiscComp, None, fatal)
            order.append(bool(t.Send(rcv.taskUID, 3)))
            return STOP
        from _raz.fwssys.fwcore.logging import journalterms as jt
        from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog
        fatal = _FatalLog(jt._ELogType.FTL, EC.VFE_00454, None, None, "disk full")
        fatal._SetErrorImpact(jt._EErrorImpact.eByFatalError)
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(order=order, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["order"] == [True, "released", True, False], run.Report()
    assert out["got"] == [1, 2], run.Report()


# Writes that a send's kept answers read, each made between two sends to the same receiver:
# (what, the step run in the sender, the send's answer, the codes it reports). Run in order:
# a step may undo an earlier one.
KEPT_ANSWER_STEPS = [
    ("the receiver's badge replaced by a copy", "tk._tskBadge = b._Clone()", True, []),
    ("the badge taken away", "tk._tskBadge = None", False, ["UE_00203"]),
    ("the badge given back", "tk._tskBadge = b", True, []),
    ("a copy put in place", "b2 = b._Clone(); tk._tskBadge = b2", True, []),
    ("that copy cleaned up", "b2._CleanUp()", False, ["UE_00203"]),
    ("the first badge given back", "tk._tskBadge = b", True, []),
    ("a failure set on the run's history", "h._AddExecutionState(RV.eLcRuntimeFailure)", False, []),
    ("the history dropped", "F._LcFailure__theRunVitalityHist = None", True, []),
    ("the failed history put back", "F._LcFailure__theRunVitalityHist = h", False, []),
    ("the history's failure cleared", "h._RemoveExecutionState(RV.eLcRuntimeFailure)", True, []),
]


def test_a_write_between_two_sends_is_seen_by_the_next_send(framework):
    """Each write that a send's kept answers read (the receiver's badge, the run's failure
    history), made between two sends, gives the next send the answer and codes it gives
    without a kept answer."""
    steps = [(s[1], s[2]) for s in KEPT_ANSWER_STEPS]
    run = run_body(f"""
        from _raz.fwssys.fwcore.ipc.tsk.jobroster import _TJobRoster
        from _raz.fwssys.fwcore.lc.runvitality import _LcFailure as F, _ERunVitality as RV
        got, seen = [], []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        def send(t):
            tk = _TJobRoster().GetTask(rcv.taskUID)
            b, h = tk._tskBadge, F._GetRunVitalityHistory()
            scope = dict(tk=tk, b=b, h=h, F=F, RV=RV)
            seen.append(bool(t.Send(rcv.taskUID, 1)))
            for i, (step, ok) in enumerate({steps!r}, 1):
                # The receiver idle before its badge changes under it.
                until(lambda: len(got) == 1 + sum(1 for _, o in {steps!r}[:i - 1] if o), f"the accepted messages {{got}} {{seen}}")
                before = len(codes())
                exec(step, scope)
                seen.append([bool(t.Send(rcv.taskUID, 1 + i)), codes()[before:]])
            tk._tskBadge = b
            F._LcFailure__theRunVitalityHist = h
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        until(lambda: len(got) == {1 + sum(1 for _, ok in steps if ok)}, "the accepted messages")
        request(K.eStopQyrFW)
        report(seen=seen, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["seen"][0] is True, run.Report()
    for (what, _, ok, reported), answer in zip(KEPT_ANSWER_STEPS, out["seen"][1:]):
        assert answer == [ok, reported], (what, run.Report())
    assert out["got"] == [1] + [1 + i for i, s in enumerate(KEPT_ANSWER_STEPS, 1) if s[2]], run.Report()
    assert out["fw"] is True, run.Report()
