"""Bursts of messages behind a busy receiver, one fresh interpreter per run: the receiver's
queue entries and messages of one burst are made again for the next, and every message still
arrives once, with its own label and payload, in the order sent. No figure of time is
asserted."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]


@pytest.mark.parametrize("bursts", [
    [150, 150],        # a queue's worth of entries freed, then made again
    [3, 180, 2, 120],  # small and large bursts in turn
])
def test_bursts_behind_a_busy_receiver_arrive_whole_and_in_order(framework, bursts):
    run = run_body(f"""
        bursts = {bursts!r}
        got, done = [], threading.Event()
        busy, sent = [threading.Event() for _ in bursts], [threading.Event() for _ in bursts]
        def on(t, m):
            if m.msgHeader.msgLabel == 1:
                b = m.msgPayload.GetParameter("b")
                busy[b].set()
                sent[b].wait(30.0)
            else:
                got.append((m.msgHeader.msgLabel, m.msgPayload.GetParameter("b"), m.msgPayload.GetParameter("i")))
                if len(got) == sum(bursts):
                    done.set()
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        answers = []
        def send(t):
            for b, n in enumerate(bursts):
                t.Send(rcv.taskUID, 1, payload(b=b))
                busy[b].wait(30.0)
                answers.extend(t.Send(rcv.taskUID, 2 + b, payload(b=b, i=i)) for i in range(n))
                sent[b].set()
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        done.wait(60.0)
        request(K.eStopQyrFW)
        report(refused=answers.count(0), got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    expected = [[2 + b, b, i] for b, n in enumerate(bursts) for i in range(n)]
    assert out["refused"] == 0 and out["got"] == expected, run.Report()
    assert out["fw"] is True, run.Report()
