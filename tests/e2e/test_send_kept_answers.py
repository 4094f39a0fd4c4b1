"""A sender's repeated sends to one receiver, then one change between two sends: the send
after the change answers as the change says (no answer of the sends before it stands in for
what changed). One fresh interpreter per case; each script prints one JSON line."""

import pytest

from e2erun import run_body

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]

# The change made between the sends (`xt`: the receiver's facade, `sx`: the sender's, `ox`
# a third task's (`other`) facade; `undo` restores what the change replaced, if anything) and what
# the send after it gives: a message id (True) or 0, the codes it reported, and the task
# that got its message with the message's receiver and sender ("r", "s", "o": the
# receiver's, the sender's, the third task's id).
# The send operation of the sender's framework thread and runnable classes replaced by one that
# refuses (`v`: the body's list that keeps what it replaced).
REFUSING_SEND = ("from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker as W; "
                 "from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable as R; "
                 "{v}[:] = [W.__dict__['_SendMessage'], R.__dict__['_SendMessage']]; "
                 "W._SendMessage = R._SendMessage = lambda self, m: False")
OWN_SEND = "W._SendMessage, R._SendMessage = {v}[:2]"

CASES = {
    "sender's send operation replaced on its class": (
        REFUSING_SEND.format(v="keep"), OWN_SEND.format(v="keep"), False, ["UE_00192"], []),
    "receiver stopped": ("rcv.Stop(); rcv.Join(30.0)", "", False, ["UE_00203"], []),
    "sender stopped": ("snd.Stop()", "", False, [], []),
    "receiver detached": ("xt.DetachFromFW()", "", False, ["UE_00203"], []),
    "receiver's mirror without its connection": (
        "m = mirror(xt); keep[:] = [m.mrUTConn, m.mrUTAgent]; m._MrUpdateConn(None, keep[1], False)",
        "m._MrUpdateConn(keep[0], keep[1], False)", False, ["UE_00203"], []),
    "receiver's mirror with another id": (
        "m = mirror(xt); keep[:] = [m.mrRUzarUID, m.mrRUzarName]; m._MrUpdateTaskID(other.taskUID, keep[1])",
        "m._MrUpdateTaskID(*keep)", True, [], [["other", "o", "s"]]),
    "receiver's user task replaced": (
        "agent(xt)._AppJobEnvoy__ut = agent(ox)._AppJobEnvoy__ut",
        "agent(xt)._AppJobEnvoy__ut = own['rcv']", True, [], [["other", "o", "s"]]),
    "sender's user task replaced": (
        "agent(sx)._AppJobEnvoy__ut = agent(ox)._AppJobEnvoy__ut",
        "agent(sx)._AppJobEnvoy__ut = own['snd']", True, [], [["rcv", "r", "o"]]),
    "receiver's running query on the user task's class": (
        "_AppJob._isRunning = property(lambda self: False)", "del _AppJob._isRunning", False, ["UE_00205"], []),
    "sender's id query on the facade's class": (
        "_XTask.taskUID = property(lambda self: other.taskUID if self is sx else own['uid'].__get__(self))",
        "_XTask.taskUID = own['uid']", True, [], [["rcv", "r", "o"]]),
    "receiver's configuration switch off": (
        "_JobSettingsCore.isExternalQueueEnabled = property(lambda self: self is not cfg(xt) and own['ext'].__get__(self))",
        "_JobSettingsCore.isExternalQueueEnabled = own['ext']", False, ["UE_00206"], []),
}


# What the header's checks read of the task badges, changed on the badge's class for the
# receiver or the sender alone: the header the send makes after it is refused where the
# change says so (a refusal of the checks may end the framework with a failure: `fw`).
BADGE_CASES = {
    "receiver's badge without external queue": (
        "_JobEmblem.isSupportingExternalQueue = property(lambda self: self.dtaskUID != rcv.taskUID and own['bxq'].__get__(self))",
        "_JobEmblem.isSupportingExternalQueue = own['bxq']", False, ["UE_00135"], [], False),
    "receiver's badge invalid": (
        "_JobEmblem.isValid = property(lambda self: self.dtaskUID != rcv.taskUID and own['bv'].__get__(self))",
        "_JobEmblem.isValid = own['bv']", False, ["UE_00135"], [], False),
    "sender's badge invalid": (
        "_JobEmblem.isValid = property(lambda self: self.dtaskUID != sx.taskUID and own['bv'].__get__(self))",
        "_JobEmblem.isValid = own['bv']", False, [], [], True),
    "sender's badge naming another task": (
        "_JobEmblem.dtaskUID = property(lambda self: other.taskUID if own['bid'].__get__(self) == sx.taskUID else own['bid'].__get__(self))",
        "_JobEmblem.dtaskUID = own['bid']", True, [], [["rcv", "r", "s"]], True),
    "sender's external queue made mandatory": (
        "import _raz.fwssys.assys.corecommons as cc; keep[:] = [cc._IsSenderExternalQueueSupportMandatory]; "
        "cc._IsSenderExternalQueueSupportMandatory = lambda: True",
        "cc._IsSenderExternalQueueSupportMandatory = keep[0]", False, ["UE_00236"], [], True),
}


def run_sends(change, undo, then):
    return run_body(f"""
        import _raz.fwssys.fwctrl.coregatelinkside as cgs
        from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
        from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
        from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
        AP = cgs._CoreGateLinkAP
        got = []
        def on(name):
            return lambda t, m: got.append((name, m.msgHeader.msgLabel, m.msgHeader.msgReceiver, m.msgHeader.msgSender)) or CONTINUE
        rcv = Task("rcv", onMessage=on("rcv")); rcv.Start()
        other = Task("other", onMessage=on("other")); other.Start()
        def agent(f):
            return vars(f)["_XTask__a"]
        def mirror(f):
            return agent(f)._AppJobEnvoy__ut._AppJob__utm
        keep = []
        def cfg(f):
            return f.taskConfig
        own = {{"uid": _XTask.__dict__["taskUID"], "ext": _JobSettingsCore.__dict__["isExternalQueueEnabled"],
                "bxq": _JobEmblem.__dict__["isSupportingExternalQueue"], "bv": _JobEmblem.__dict__["isValid"],
                "bid": _JobEmblem.__dict__["dtaskUID"]}}
        seen = {{}}
        def send(t):
            try:
                body(t)
            except BaseException:
                import traceback
                seen["error"] = traceback.format_exc()
            return STOP
        def body(t):
            global xt, sx, ox
            xt, sx, ox = AP._APGetXTask(rcv.taskUID), AP._APGetCurXTask(), AP._APGetXTask(other.taskUID)
            own["rcv"], own["snd"] = agent(xt)._AppJobEnvoy__ut, agent(sx)._AppJobEnvoy__ut
            seen["before"] = [bool(t.Send(rcv.taskUID, i)) for i in (1, 2, 3)]
            until(lambda: len(got) == 3, "the first messages")
            n = len(codes())
            {change}
            try:
                seen["after"] = bool(t.Send(rcv.taskUID, 4))
            finally:
                {undo or "pass"}
            seen["codes"] = [c for c in codes()[n:] if c.startswith("UE")]
            seen["ids"] = [rcv.taskUID, t.taskUID, other.taskUID]
            until(lambda: len(got) >= {3 + len(then)}, "the message after the change")
        snd = Task("snd", run=send); snd.Start(); snd.Join(60.0)
        for x in (rcv, other):
            x.Stop(); x.Join(30.0)
        request(K.eStopQyrFW)
        report(seen=seen, got=got, fw=request(K.eJoinQyrFW))
    """, start=START)


def check_run(run, sent, reported, then, fw=True):
    out = run.out
    seen = out["seen"]
    assert "error" not in seen, seen["error"] + run.Report()
    rid, sid, oid = seen["ids"]
    assert seen["before"] == [True, True, True], run.Report()
    assert seen["after"] is sent and seen["codes"] == reported, run.Report()
    first = [["rcv", i, rid, sid] for i in (1, 2, 3)]
    assert out["got"][:3] == first, run.Report()
    name = {rid: "r", sid: "s", oid: "o"}
    assert [[g[0], name.get(g[2], g[2]), name.get(g[3], g[3])] for g in out["got"][3:]] == then, run.Report()
    assert [g[1] for g in out["got"][3:]] == [4] * len(then), run.Report()
    assert out["fw"] is fw, run.Report()


@pytest.mark.parametrize("change,undo,sent,reported,then", CASES.values(), ids=CASES.keys())
def test_a_change_after_repeated_sends_is_seen_by_the_next_send(framework, change, undo, sent, reported, then):
    check_run(run_sends(change, undo, then), sent, reported, then)


@pytest.mark.parametrize("change,undo,sent,reported,then,fw", BADGE_CASES.values(), ids=BADGE_CASES.keys())
def test_a_badge_change_after_repeated_sends_is_seen_by_the_next_header(framework, change, undo, sent, reported, then,
                                                                         fw):
    check_run(run_sends(change, undo, then), sent, reported, then, fw)


# A sender that takes messages and sends from its message callback, its state changed in the
# callback between its third and fourth send (`t`: the sender, `job`: its runtime task's class,
# `asked`: the tasks the override was asked for): the fourth send answers as the state says,
# and the task's class's query put in Python is asked.
CALLBACK_CASES = {
    "sender stopping itself": ("t.Stop()", "", False, False),
    "sender aborting on its task's class": (
        "override('isAborting', lambda self, was: self.dtaskUID == t.taskUID or was)", "restore()", False, True),
    "sender not started on its task's class": (
        "override('isStarted', lambda self, was: self.dtaskUID != t.taskUID and was)", "restore()", False, True),
    "sender not running on its task's class": (
        "override('isRunning', lambda self, was: self.dtaskUID != t.taskUID and was)", "restore()", False, True),
    "sender's state query on its task's class unchanged": (
        "override('isAborting', lambda self, was: was)", "restore()", True, True),
    "sender's send operation replaced on its class": (
        REFUSING_SEND.format(v="kept"), OWN_SEND.format(v="kept"), False, False),
}


@pytest.mark.parametrize("change,undo,sent,asks", CALLBACK_CASES.values(), ids=CALLBACK_CASES.keys())
def test_a_state_change_between_sends_of_a_message_callback_is_seen(framework, change, undo, sent, asks):
    run = run_body(f"""
        from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
        got, sends, asked, kept = [], [], [], []
        def override(name, how):
            was = getattr(_CoreJob, name)
            kept[:] = [name, was]
            setattr(_CoreJob, name, property(lambda self: asked.append(self.dtaskUID) or how(self, was.__get__(self))))
        def restore():
            setattr(_CoreJob, kept[0], kept[1])
        rcv = Task("rcv", onMessage=lambda t, m: got.append(m.msgHeader.msgLabel) or CONTINUE); rcv.Start()
        def forward(t, m):
            label = m.msgHeader.msgLabel
            if label == 4:
                {change}
                try:
                    sends.append(bool(t.Send(rcv.taskUID, label)))
                finally:
                    {undo or "pass"}
            else:
                sends.append(bool(t.Send(rcv.taskUID, label)))
            return CONTINUE
        snd = Task("snd", onMessage=forward); snd.Start()
        def drive(t):
            for i in (1, 2, 3, 4):
                t.Send(snd.taskUID, i)
            until(lambda: len(sends) == 4, "the four sends")
            # The tasks are stopped once the receiver has taken what was sent.
            until(lambda: len(got) >= 3 + sends[3], "the messages sent")
            return STOP
        drv = Task("drv", run=drive); drv.Start(); drv.Join(60.0)
        n = len(codes())
        for x in (snd, rcv):
            x.Stop(); x.Join(30.0)
        request(K.eStopQyrFW)
        report(sends=sends, got=got, asked=snd.taskUID in asked, fw=request(K.eJoinQyrFW))
    """, start=START)
    out = run.out
    assert out["sends"] == [True, True, True, sent], run.Report()
    assert out["got"] == [1, 2, 3, 4][:3 + sent], run.Report()
    assert out["asked"] is asks and out["fw"] is True, run.Report()
