"""A send's queries of the sending and the receiving task through their facades, one fresh
interpreter per run: what a class defines when the query is asked is what answers, also when
it changed during the send's own checks, and the facade's agent is read the way its class
says. Each script prints one JSON line ("OUT {...}"); no figure of time is asserted."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]

UID_ROWS = [("_rfwg.gatejobs", "_XTask", "taskUID"),
            ("_raz.fwssys.fwmt.api.appjobenvoy", "_AppJobEnvoy", "taskUID"),
            ("_raz.fwssys.fwmt.ruzar.appjob", "_AppJob", "_taskUID")]


# the walk whose id query is replaced: the configuration switch's call that replaces it, the
# replacement's answer, what the send then reports, whether the framework's run stays free of
# fatal errors (a refused header is one)
WALKS = {"sender": (1, "rcv", "UE_00200", True), "receiver": (2, "none", "UE_00135", False)}


@pytest.mark.parametrize("walk", WALKS, ids=WALKS.keys())
@pytest.mark.parametrize("module,cls,name", UID_ROWS, ids=["facade", "agent", "user task"])
def test_a_query_replaced_during_a_sends_checks_answers_that_send(framework, module, cls, name, walk):
    """The external queue switch of a task's configuration, asked between the queries of the
    sender's walk (configuration, then id) and of the receiver's, replaces the id query on
    its class while the send runs: the same send takes the replacement's answer (the
    receiver's id as the sender's: a send to itself; no id for the receiver: a refused
    header, a fatal error of the run) and reports the refusal; the send after the restore
    goes through."""
    call, fake, code, clean = WALKS[walk]
    run = run_body(f"""
        from {module} import {cls} as C
        from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
        own, switch = C.__dict__["{name}"], _JobSettingsCore.__dict__["isExternalQueueEnabled"]
        got, sender, calls = [], [], []
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        uid = rcv.taskUID
        fake = uid if "{fake}" == "rcv" else None
        def read(self):
            return fake if threading.get_ident() in sender else own.__get__(self, type(self))
        def patching(self):
            if threading.get_ident() in sender:
                calls.append(1)
                if len(calls) == {call}:
                    setattr(C, "{name}", property(read))
            return switch.__get__(self, type(self))
        seen = {{}}
        def send(t):
            seen["first"] = t.Send(uid, 1) != 0
            _JobSettingsCore.isExternalQueueEnabled = property(patching)
            n = len(codes())
            try:
                sender.append(threading.get_ident())
                seen["patched"] = t.Send(uid, 2) != 0
            finally:
                del sender[:]
                _JobSettingsCore.isExternalQueueEnabled = switch
                setattr(C, "{name}", own)
            seen["codes"] = codes()[n:]
            seen["restored"] = t.Send(uid, 3) != 0
            until(lambda: 3 in got, "the messages")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(seen=seen, calls=len(calls), got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    seen = out["seen"]
    assert out["calls"] >= call, run.Report()
    assert seen["first"] is True and seen["patched"] is False and seen["restored"] is True, run.Report()
    assert code in seen["codes"], run.Report()
    assert out["got"] == [1, 3], run.Report()
    assert out["fw"] is clean, run.Report()


AGENT_READS = {
    "property in place of the agent": """
        def on(cls):
            cls._XTask__a = property(lambda self: asked.append(1) or vars(self)["_XTask__a"])
        def off(cls):
            del cls._XTask__a
    """,
    "own attribute access": """
        def on(cls):
            def lookup(self, name):
                if name == "_XTask__a":
                    asked.append(1)
                return object.__getattribute__(self, name)
            cls.__getattribute__ = lookup
        def off(cls):
            del cls.__getattribute__
    """,
}


@pytest.mark.parametrize("way", AGENT_READS, ids=AGENT_READS.keys())
def test_the_receivers_agent_is_read_the_way_its_class_says_after_a_send(framework, way):
    """The receiver's task class gives the agent's name another reading once a send reached
    the receiver: the next send reads the agent that way, and every message arrives."""
    run = run_body(AGENT_READS[way] + """
        got, asked, seen = [], [], {}
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        uid = rcv.taskUID
        from _rfwg.gatejobs import _XTask
        def send(t):
            seen["first"] = bool(t.Send(uid, 1))
            on(_XTask)
            try:
                seen["other"] = bool(t.Send(uid, 2))
            finally:
                off(_XTask)
            seen["asked"] = len(asked) > 0
            del asked[:]
            seen["restored"] = bool(t.Send(uid, 3))
            seen["after"] = len(asked)
            until(lambda: len(got) == 3, "the messages")
            return STOP
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        request(K.eStopQyrFW)
        report(seen=seen, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["seen"] == {"first": True, "other": True, "asked": True, "restored": True, "after": 0}, run.Report()
    assert out["got"] == [1, 2, 3], run.Report()
    assert out["fw"] is True, run.Report()
