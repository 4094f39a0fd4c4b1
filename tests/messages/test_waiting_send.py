"""A send that waits for room in its receiver's queue and the dispatcher's back log, the
reason of a refusal in its line, and the warning of messages a receiver's end leaves
undelivered; each in a fresh interpreter with the framework started through the gate. No
figure of time is asserted: every wait is bounded by a time-out far beyond what it needs."""

import pytest

from e2erun import run_body

REFUSED = "The sending task refused to send the message"
WARNINGS = ["--disable-log-highlighting", "--fw-log-level", "warning"]


def said(run_, text_):
    """The lines of the run's log that hold `text_`, in order."""
    return [ln for ln in run_.stdout.splitlines() if text_ in ln]


@pytest.mark.parametrize("timeout", ["30000", "30.0"], ids=["int ms", "float s"])
def test_a_waiting_send_delivers_a_burst_into_a_small_queue_whole_and_in_order(timeout):
    run = run_body(f"""
        N = 10_000
        got, done = [], threading.Event()
        def on(t, m):
            got.append(m.msgPayload.GetParameter("n"))
            if len(got) == N:
                done.set()
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        answers = []
        def send(t):
            answers.extend(t.agent._RcSendMsg(rcv.taskUID, 5, ANY, payload(n=i), maxWTime_={timeout}) for i in range(N))
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(120.0)
        done.wait(60.0)
        report(refused=answers.count(0), inOrder=got == list(range(N)), got=len(got))
        request(K.eStopQyrFW); request(K.eJoinQyrFW)
    """, start=WARNINGS, timeoutS_=180)
    assert run.out == {"refused": 0, "inOrder": True, "got": 10_000}, run.Report()
    assert said(run, "[ERR]") == said(run, "[WNG]") == [], run.Report()


# What ends the wait: the receiver's stop, answered with the reason, or the framework's
# stop, which drops the send without a line (as any send during the stop).
ENDS = {"the receiver stops": ("rcv.Stop(); hold.set(); rcv.Join(30.0); snd.Join(30.0)",
                               "its receiver is unknown or no longer running"),
        "the framework stops": ("request(K.eStopQyrFW); hold.set(); request(K.eJoinQyrFW)", None)}


@pytest.mark.parametrize("fill", [True, False], ids=["queue and back log full", "queue full"])
@pytest.mark.parametrize("end,reason", ENDS.values(), ids=ENDS.keys())
def test_a_waiting_send_ends_when_its_receiver_or_the_framework_stops(end, reason, fill):
    # The receiver holds its first message until the end. Immediate sends fill its queue and
    # the back log (one is refused with the reason), or none is made and the waiting sends
    # fill the queue alone; then waiting sends go until one waits.
    run = run_body("""
        hold = threading.Event()
        def on(t, m):
            hold.wait(60.0)
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        answers, state = [], {}
        def send(t):
            while FILL and t.Send(rcv.taskUID, 5):
                pass
            state["full"] = FILL
            while True:
                answers.append(t.agent._RcSendMsg(rcv.taskUID, 6, ANY, None, maxWTime_=60.0))
                if not answers[-1]:
                    return STOP
        snd = Task("snd", run=send); snd.Start()
        until(lambda: state.get("full") or len(answers) >= 200, "the sends did not fill the receiver", 30)
        time.sleep(0.5)
        END
        report(last=answers[-1] if answers else None, refused=answers.count(0))
        request(K.eStopQyrFW); request(K.eJoinQyrFW)
    """.replace("END", end).replace("FILL", str(fill)), start=["--disable-log-highlighting"], timeoutS_=90)
    assert run.out == {"last": 0, "refused": 1}, run.Report()
    # At the default level: the immediate send's refusal, then the waiting one's.
    lines = said(run, REFUSED)
    if fill:
        first = lines.pop(0)
        assert "[ERR]" in first and "the dispatcher's back log" in first, run.Report()
    if reason is None:
        assert lines == [], run.Report()
    else:
        # Ended, the receiver has left the dispatcher's registry as well.
        [line] = lines
        assert "[ERR]" in line and reason in line, run.Report()


def test_a_waiting_sender_leaves_the_back_log_to_the_senders_that_do_not_wait():
    # Two receivers hold their first message. The waiting sender fills its receiver's queue
    # and waits there; the back log stays free, so the immediate sender's messages beyond its
    # own receiver's full queue still find room. Once the receivers go on, every message of
    # both arrives in order.
    run = run_body("""
        N = 1000
        hold = threading.Event()
        got = {"r1": [], "r2": []}
        def holder(name):
            def on(t, m):
                got[name].append(m.msgPayload.GetParameter("n"))
                hold.wait(60.0)
                return CONTINUE
            return on
        r1 = Task("r1", onMessage=holder("r1")); r2 = Task("r2", onMessage=holder("r2"))
        r1.Start(); r2.Start()
        waited, sent = [], []
        def wait_send(t):
            waited.extend(t.agent._RcSendMsg(r1.taskUID, 5, ANY, payload(n=i), maxWTime_=60.0) for i in range(N))
            return STOP
        def flood(t):
            # Its receiver holds the first message before the others come.
            sent.append(t.agent._RcSendMsg(r2.taskUID, 5, ANY, payload(n=0)))
            until(lambda: got["r2"], "the first message did not arrive", 30)
            while t.agent._RcSendMsg(r2.taskUID, 5, ANY, payload(n=len(sent))):
                sent.append(1)
            return STOP
        a = Task("a", run=wait_send); a.Start()
        until(lambda: len(waited) >= 200, "the waiting sender did not fill its receiver", 30)
        time.sleep(0.5)
        waitedBefore = len(waited)
        b = Task("b", run=flood); b.Start(); b.Join(30.0)
        waitedAfter = len(waited)
        hold.set(); a.Join(60.0)
        until(lambda: len(got["r1"]) == N and len(got["r2"]) == len(sent), "the messages did not arrive", 60)
        report(waitedMore=waitedAfter - waitedBefore, flood=len(sent), allWaited=len(waited) == N and all(waited),
               inOrder=got["r1"] == list(range(N)) and got["r2"] == list(range(len(sent))))
        request(K.eStopQyrFW); request(K.eJoinQyrFW)
    """, start=["--disable-log-highlighting"], timeoutS_=180)
    out = run.out
    # The waiting sender got no further than its receiver's queue (and the batch its receiver
    # took before it held), so the other sender had, beside the message its receiver holds,
    # that receiver's whole queue and the whole back log.
    assert out["waitedMore"] == 0 and out["flood"] == 1 + 200 + 200, run.Report()
    assert out["allWaited"] and out["inOrder"], run.Report()
    # One line only: the immediate sender's refusal once the back log was full.
    [line] = said(run, "[ERR]")
    assert REFUSED in line and "the dispatcher's back log" in line, run.Report()


def test_two_tasks_that_wait_to_send_to_each_other_both_end_within_their_time_outs():
    # Each floods the other from its message callback, so neither takes messages while it
    # sends: both waits end by their time-outs, each task stops at its first refusal.
    run = run_body("""
        out, peers = {}, {}
        def flood(name):
            def on(t, m):
                if m.msgHeader.msgLabel == 1:
                    answers = []
                    while len(answers) < 2_000:
                        answers.append(t.agent._RcSendMsg(peers[name], 2, ANY, None, maxWTime_=300))
                        if not answers[-1]:
                            break
                    out[name] = answers
                return CONTINUE
            return on
        a = Task("a", onMessage=flood("a")); b = Task("b", onMessage=flood("b"))
        a.Start(); b.Start()
        peers["a"], peers["b"] = b.taskUID, a.taskUID
        def kick(t):
            t.Send(a.taskUID, 1); t.Send(b.taskUID, 1)
            return STOP
        k = Task("kick", run=kick); k.Start(); k.Join(10.0)
        until(lambda: "a" in out and "b" in out, "a task did not end its sends", 60)
        report(a=out["a"][-1], b=out["b"][-1])
        request(K.eStopQyrFW); request(K.eJoinQyrFW)
    """, start=WARNINGS, timeoutS_=120)
    # The first to give up takes its messages again, which lets the other go on.
    assert 0 in run.out.values(), run.Report()
    assert 1 <= len(said(run, "no room came within the time-out of 0.3 s")) <= 2, run.Report()


def test_the_time_out_argument():
    run = run_body("""
        got, res = [], {}
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        def send(t):
            for bad in ("1", True, float("nan"), [1]):
                try:
                    t.agent._RcSendMsg(rcv.taskUID, 1, ANY, None, maxWTime_=bad)
                    res[repr(bad)] = "sent"
                except (TypeError, ValueError) as e:
                    res[repr(bad)] = type(e).__name__
            # None, 0 and less: the immediate send; a span too long to hold: no limit (here
            # there is room at once); the gate's key takes it too.
            ok = [t.agent._RcSendMsg(rcv.taskUID, 2, ANY, None, maxWTime_=w)
                  for w in (None, 0, 0.0, -1, -0.5, 5, 0.5, 0.0004, float("inf"), 2**63)]
            ok.append(request(K.eSendMessage, rcv.taskUID, 3, ANY, None, maxWTime_=500))
            ok.append(request(K.eSendMessage, rcv.taskUID, 4, maxWTime_=0.5))
            res["ok"] = all(ok)
            # The time-out is keyword-only: a fifth positional argument is the wrong form it was
            # before the wait came (the agent raises, the gate answers None with its line).
            try:
                t.agent._RcSendMsg(rcv.taskUID, 9, ANY, None, 500)
                res["fifth"] = "sent"
            except TypeError:
                res["fifth"] = "TypeError"
            res["gateFifth"] = request(K.eSendMessage, rcv.taskUID, 9, ANY, None, 500)
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(30.0)
        until(lambda: len(got) == 12, "the messages did not arrive", 30)
        report(res=res, got=got)
        request(K.eStopQyrFW); request(K.eJoinQyrFW)
    """, start=WARNINGS, timeoutS_=60)
    res = run.out["res"]
    assert res == {"'1'": "TypeError", "True": "TypeError", "nan": "ValueError", "[1]": "TypeError", "ok": True,
                   "fifth": "TypeError", "gateFifth": None}, run.Report()
    assert run.out["got"] == [2] * 10 + [3, 4], run.Report()
    [line] = said(run, "for key eSendMessage")
    assert "[ERR]" in line and "TypeError" in line, run.Report()


@pytest.mark.parametrize("end", ["stopped", "stops itself"])
def test_a_receivers_end_with_messages_queued_warns_with_their_number(end):
    # The receiver holds its first message until the sender has sent all, then ends: the
    # messages behind the first are not delivered, which one warning counts.
    stop = "rcv.Stop()" if end == "stopped" else "pass"
    answer = "CONTINUE" if end == "stopped" else "STOP"
    run = run_body(f"""
        hold, got = threading.Event(), []
        def on(t, m):
            got.append(m.msgHeader.msgLabel)
            hold.wait(30.0)
            return {answer}
        rcv = Task("rcv", onMessage=on); rcv.Start()
        name = rcv.agent._RcTaskName()
        answers = []
        def send(t):
            answers.extend(t.Send(rcv.taskUID, 5) for _ in range(20))
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(30.0)
        until(lambda: got, "the first message did not arrive", 30)
        {stop}
        hold.set(); rcv.Join(30.0)
        report(accepted=len([a for a in answers if a]), got=len(got), name=name)
        request(K.eStopQyrFW); request(K.eJoinQyrFW)
    """, start=WARNINGS, timeoutS_=60)
    out = run.out
    lost = out["accepted"] - out["got"]
    assert out["accepted"] == 20 and lost > 0, run.Report()
    [warning] = said(run, "[WNG]")
    assert f"Task {out['name']} " in warning and f" {lost} accepted messages " in warning, run.Report()
