"""Keyword names that no parameter can have (a lone surrogate, which UTF-8 cannot hold, an
empty name, names that are no strings) and positional values whose text form fails, through
the API gate and on the objects it hands out, with the framework running in a fresh
interpreter: each request fails as a call that fits no parameters fails, the interpreter's
recursion depth is what it was before, and the run ends in order."""

import textwrap

from e2erun import DEPTH_PROBE, run_body

DEPTH = DEPTH_PROBE + """
class BadRepr:
    def __repr__(self):
        raise ValueError("no text")

class SurrogateRepr:
    def __repr__(self):
        return "\\udcff"
"""


def test_every_gate_key_with_odd_keyword_names_leaves_the_interpreter_whole(framework):
    """Every key of the gate with each odd set of keyword names and odd positional values:
    no request raises, the requests that hand their keywords to a target are each reported
    as a TypeError, the recursion depth is unchanged, and stop and join still end the run."""
    run = run_body(DEPTH + textwrap.dedent("""
        from _raz.fwssys.fwcore.logging import journalface as jf
        from qyrbelrte._qrteg._rfwg import gatecore as G
        assert request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "warning"]) is True
        NAMES = [{"\\ud800": 1}, {"maxWTime_\\udfff": 1.0}, {"": 1}, {1: 2}, {None: 0}, {b"k": 1},
                 {"a\\x00b": 1}, {"\\udfff" * 3: BadRepr()}, {"x" * 3000: SurrogateRepr()}]
        POSITIONAL = [(), (BadRepr(),), (SurrogateRepr(), 10 ** 100), (None,) * 7]
        # Keys whose target takes no keywords from the request (their keywords are ignored).
        IGNORED = {"eCreateRCTA", "eGetCTask", "eRtePolicyGetConfig"}
        d0 = depth()
        raised, unreported = [], []
        for key in K:
            for names in NAMES:
                for args in POSITIONAL:
                    n = len(jf._GetTapReports())
                    try:
                        G._HMAIF(G._ApiRequest(key, args, dict(names), None))
                    except BaseException as xcp:
                        raised.append([key.name, type(xcp).__name__])
                    said = [r[3] for r in jf._GetTapReports()[n:]]
                    if key.name not in IGNORED and not any("TypeError" in s for s in said):
                        unreported.append([key.name, repr(names)[:40], said[:1]])
        d1 = depth()
        request(K.eStopQyrFW)
        report(depth=[d0, d1], raised=raised, unreported=unreported,
               fw=request(K.eJoinQyrFW))
    """), timeoutS_=240, start=None)
    out = run.out
    assert out["raised"] == [] and out["unreported"] == [], run.Report()
    # Task creations with odd positional values report fatal errors, which fail the run; the
    # join still ends it.
    assert out["depth"][0] == out["depth"][1] and out["fw"] in (True, False), run.Report()


def test_the_handed_out_objects_refuse_odd_keyword_names(framework):
    """A task agent's join and send, a child agent's join and a payload's look-up called with
    a lone surrogate (or another odd name) as a keyword: a TypeError each time, the recursion
    depth unchanged; the objects still work afterwards."""
    run = run_body(DEPTH + textwrap.dedent("""
        import multiprocessing
        multiprocessing.set_start_method("fork", force=True)
        from e2etargets import child_sum
        assert request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "warning"]) is True
        got = []
        rcv = Task("rcv", onMessage=lambda t, m: (got.append(m.msgPayload.GetParameter("i")), CONTINUE)[1])
        rcv.Start()
        pl = payload(i=7)
        child = request(K.eCreatePA, child_sum)
        calls = {
            "task join": lambda kw: rcv.agent._RcJoin(**kw),
            "task send": lambda kw: rcv.agent._RcSendMsg(rcv.taskUID, 1, **kw),
            "child join": lambda kw: child._Join(**kw),
            "payload look-up": lambda kw: pl.GetParameter("i", **kw),
        }
        names = [{"\\ud800": 1}, {"\\ud800" * 2: None, "maxWTime_": 1.0}, {"": 1}]
        d0 = depth()
        seen = {}
        for what, call in calls.items():
            for kw in names:
                for _ in range(50):
                    try:
                        call(dict(kw))
                        seen.setdefault(what, []).append("answered")
                    except TypeError:
                        seen.setdefault(what, []).append("TypeError")
                    except BaseException as xcp:
                        seen.setdefault(what, []).append(type(xcp).__name__)
        d1 = depth()
        seen = {k: sorted(set(v)) for k, v in seen.items()}
        value = pl.GetParameter("i")
        # Still working: a message arrives, the child runs and joins, the payload answers.
        sender = Task("snd", run=lambda t: (t.Send(rcv.taskUID, 2, pl), STOP)[1])
        sender.Start()
        sender.Join(30.0)
        ran = child._Start(1, 2) and child._Join(30.0) and child._xprocessSuppliedData["sum"] == 3
        request(K.eStopQyrFW)
        report(depth=[d0, d1], seen=seen, ran=ran, value=value,
               got=got, fw=request(K.eJoinQyrFW))
    """), timeoutS_=120, start=None)
    out = run.out
    assert out["seen"] == {k: ["TypeError"] for k in ("task join", "task send", "child join", "payload look-up")}, \
        run.Report()
    assert out["depth"][0] == out["depth"][1], run.Report()
    assert (out["ran"], out["value"], out["got"], out["fw"]) == (True, 7, [7], True), run.Report()
