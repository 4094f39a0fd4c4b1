"""A receiver's messages handled one after the other, a change made by its first callback
while the next messages wait in its queue: the message after the change is handled as the
change says (no answer read for the messages before it stands in for what changed). One
fresh interpreter per case; each script prints one JSON line."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]

# What the first callback changes (`xt`: the receiver's facade, `m`: its mirror; `undo`
# restores it after the receiver ended), whether the messages after it are delivered, and
# whether a replaced connection query was asked after the change.
CASES = {
    "none": ("pass", "pass", True, False),
    "detached": ("xt.DetachFromFW()", "pass", False, False),
    "mirror without its connection": (
        "keep[:] = [m.mrUTConn, m.mrUTAgent]; m._MrUpdateConn(None, keep[1], False)",
        "m._MrUpdateConn(keep[0], keep[1], False)", False, False),
    "user task taken from the agent": (
        "keep[:] = [agent(xt)._AppJobEnvoy__ut]; agent(xt)._AppJobEnvoy__ut = None",
        "agent(xt)._AppJobEnvoy__ut = keep[0]", False, False),
    "connection query on its class answering not connected": (
        "L._isUTConnected = property(lambda self: asked.append(1) or False)", "L._isUTConnected = own", False, True),
    "connection query on its class answering as before": (
        "L._isUTConnected = property(lambda self: asked.append(1) or own.__get__(self))", "L._isUTConnected = own",
        True, True),
}


@pytest.mark.parametrize("change,undo,delivered,asks", CASES.values(), ids=CASES.keys())
def test_a_change_made_between_two_messages_is_seen_by_the_next_delivery(framework, change, undo, delivered, asks):
    run = run_body(f"""
        import _raz.fwssys.fwctrl.coregatelinkside as cgs
        from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink as L
        AP = cgs._CoreGateLinkAP
        own = L.__dict__["_isUTConnected"]
        keep, asked, got, seen = [], [], [], {{}}
        busy, sent = threading.Event(), threading.Event()
        def agent(f):
            return vars(f)["_XTask__a"]
        def on(t, m_):
            label = m_.msgHeader.msgLabel
            got.append(label)
            if label == 1:
                busy.set()
                sent.wait(30.0)
                try:
                    global xt, m
                    xt = AP._APGetCurXTask()
                    m = agent(xt)._AppJobEnvoy__ut._AppJob__utm
                    seen["facade"] = xt
                    {change}
                    seen["asked"] = len(asked)
                except BaseException:
                    import traceback
                    seen["error"] = traceback.format_exc()
            return CONTINUE if label < 4 else STOP
        rcv = Task("rcv", onMessage=on); rcv.Start()
        def send(t):
            t.Send(rcv.taskUID, 1)
            busy.wait(30.0)
            for label in (2, 3, 4):
                t.Send(rcv.taskUID, label)
            sent.set()
            return STOP
        snd = Task("snd", run=send); snd.Start()
        try:
            joined = rcv.Join(60.0)
            snd.Join(60.0)
        finally:
            if "facade" in seen:
                {undo}
            L._isUTConnected = own
        request(K.eStopQyrFW)
        report(got=got, joined=joined, asked=len(asked) - seen.get("asked", 0), error=seen.get("error"),
               fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["error"] is None, out["error"] + run.Report()
    assert out["got"] == ([1, 2, 3, 4] if delivered else [1]), run.Report()
    assert (out["asked"] > 0) is asks, run.Report()
    assert out["joined"] is True and out["fw"] is True, run.Report()
