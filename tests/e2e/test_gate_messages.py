"""Messages between tasks through the API gate, one fresh interpreter per run: nothing that a
send accepted is lost to a busy receiver, and a refused send says why. Each script prints
one JSON line ("OUT {...}") with what it saw; no figure of time is asserted."""

import json
import textwrap

from e2erun import run_code

PRELUDE = """
import json, threading, time
import qyrbelrte
from gatefront import ANY, CONTINUE, STOP, K, Task, payload, request
assert request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "warning"]) is True
"""


def run_script(body_, timeoutS_=90):
    run = run_code(PRELUDE + textwrap.dedent(body_), timeoutS_)
    found = [line[len("OUT "):] for line in run.lines if line.startswith("OUT ")]
    assert run.rc == 0 and found and not run.leftover, run.Report()
    return json.JSONDecoder().raw_decode(found[-1])[0], run


def test_a_busy_receiver_gets_every_message_a_send_accepted(framework):
    """300 messages to a receiver busy for 2 s in its callback: its queue holds 200, the rest
    wait in the dispatcher's back log; every accepted message arrives, in the order sent."""
    out, run = run_script("""
        got, all_in = [], threading.Event()
        def on(t, m):
            if m.msgHeader.msgLabel == 1:
                time.sleep(2.0)
            else:
                got.append(m.msgPayload.GetParameter("i"))
                if len(got) == 300:
                    all_in.set()
            return CONTINUE
        rcv = Task("rcv", onMessage=on); rcv.Start()
        answers = []
        def send(t):
            t.Send(rcv.taskUID, 1)
            time.sleep(0.1)
            answers.extend(t.Send(rcv.taskUID, 2, payload(i=i)) for i in range(300))
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        all_in.wait(60.0)
        request(K.eStopQyrFW)
        print("OUT " + json.dumps(dict(refused=answers.count(0), got=got, fw=request(K.eJoinQyrFW))))
    """)
    assert out["refused"] == 0 and out["got"] == list(range(300)), run.Report()
    assert out["fw"] is True, run.Report()


def test_a_refused_send_says_why(framework):
    """Sends that answer 0 report the reason with its code: a receiver id with no task
    (UE_00203), a payload that cannot travel (the serialiser's UE_00111, then the sender's
    UE_00192), a send from a thread that is no task (the warning the request checks give)."""
    out, run = run_script("""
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
        print("OUT " + json.dumps(dict(seen=seen, fw=request(K.eJoinQyrFW))))
    """)
    assert out["seen"] == {"unknown": [0, [["_LogErrorEC", 20203]]],
                           "unpicklable": [0, [["_LogErrorEC", 20111], ["_LogErrorEC", 20192]]],
                           "main thread": [0, [["_LogWarning", 0]]]}, run.Report()
    assert out["fw"] is True, run.Report()
