"""A receiver's messages handled one after the other, a change made by its first callback
while the next messages wait in its queue: the message after the change is handled as the
change says (no answer read for the messages before it stands in for what changed). One
fresh interpreter per case; each script prints one JSON line."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]

# What the first callback changes (`xt`: the receiver's facade, `m`: its mirror, `ox` another
# task's facade; `undo` restores it after the receiver ended), which callback gets the
# messages after it ("r": the receiver's, "o": the other task's, None: none), and whether a
# replaced connection query was asked after the change.
CASES = {
    "none": ("pass", "pass", "r", False),
    "detached": ("xt.DetachFromFW()", "pass", None, False),
    "mirror's agent replaced by another task's": (
        "keep[:] = [m.mrUTConn, m.mrUTAgent]; m._MrUpdateConn(keep[0], agent(ox), False)",
        "m._MrUpdateConn(keep[0], keep[1], False)", "o", False),
    "agent query on the connection's class answering another task's agent": (
        "c = m.mrUTConn; L._utAgent = property(lambda self: asked.append(1) or "
        "(agent(ox) if self is c else own_agent.__get__(self)))", "pass", "o", True),
    "mirror without its connection": (
        "keep[:] = [m.mrUTConn, m.mrUTAgent]; m._MrUpdateConn(None, keep[1], False)",
        "m._MrUpdateConn(keep[0], keep[1], False)", None, False),
    "user task taken from the agent": (
        "keep[:] = [agent(xt)._AppJobEnvoy__ut]; agent(xt)._AppJobEnvoy__ut = None",
        "agent(xt)._AppJobEnvoy__ut = keep[0]", None, False),
    "connection query on its class answering not connected": (
        "L._isUTConnected = property(lambda self: asked.append(1) or False)", "pass", None, True),
    "connection query on its class answering as before": (
        "L._isUTConnected = property(lambda self: asked.append(1) or own.__get__(self))", "pass", "r", True),
}


@pytest.mark.parametrize("change,undo,to,asks", CASES.values(), ids=CASES.keys())
def test_a_change_made_between_two_messages_is_seen_by_the_next_delivery(framework, change, undo, to, asks):
    run = run_body(f"""
        import _raz.fwssys.fwctrl.coregatelinkside as cgs
        from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink as L
        AP = cgs._CoreGateLinkAP
        own, own_agent = L.__dict__["_isUTConnected"], L.__dict__["_utAgent"]
        keep, asked, got, seen = [], [], [], {{}}
        busy, sent = threading.Event(), threading.Event()
        def agent(f):
            return vars(f)["_XTask__a"]
        def on_other(t, m_):
            label = m_.msgHeader.msgLabel
            got.append(f"o{{label}}")
            return CONTINUE if label < 4 else STOP
        other = Task("other", onMessage=on_other); other.Start()
        def on(t, m_):
            label = m_.msgHeader.msgLabel
            got.append(f"r{{label}}")
            if label == 1:
                busy.set()
                sent.wait(30.0)
                try:
                    global xt, m, ox
                    xt, ox = AP._APGetCurXTask(), AP._APGetXTask(other.taskUID)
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
            # The agent answers False for a join asked after its user task was taken: join that
            # task, as a join asked before the change does.
            if not joined and "facade" in seen and agent(seen["facade"])._AppJobEnvoy__ut is None and keep:
                joined = keep[0]._Join(60.0)
            snd.Join(60.0)
        finally:
            if "facade" in seen:
                {undo}
            L._isUTConnected, L._utAgent = own, own_agent
            other.Stop(); other.Join(30.0)
        request(K.eStopQyrFW)
        report(got=got, joined=joined, asked=len(asked) - seen.get("asked", 0), error=seen.get("error"),
               fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["error"] is None, out["error"] + run.Report()
    assert out["got"] == ["r1"] + ([f"{to}{i}" for i in (2, 3, 4)] if to else []), run.Report()
    assert (out["asked"] > 0) is asks, run.Report()
    assert out["joined"] is True and out["fw"] is True, run.Report()
