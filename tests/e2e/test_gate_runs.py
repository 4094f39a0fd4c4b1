"""The framework through the API gate only, one fresh interpreter per run: start, tasks,
joins, messages, a failure, a child process and Ctrl+C. Each script prints one JSON line
("OUT {...}") with what it saw."""

import json
import textwrap

import pytest
from e2erun import Run, run_code

PRELUDE = """
import json, os, threading
import qyrbelrte
from gatefront import ANY, CONTINUE, STOP, K, Task, payload, request
"""


def outcome(run_):
    found = [line[len("OUT "):] for line in run_.lines if line.startswith("OUT ")]
    assert found, run_.Report()
    # Another thread of the run may print onto the same line after the JSON text.
    return json.JSONDecoder().raw_decode(found[-1])[0]


def run_script(body_, timeoutS_=60):
    run = run_code(PRELUDE + textwrap.dedent(body_), timeoutS_)
    assert run.rc == 0 and not run.leftover, run.Report()
    return outcome(run), run


def test_tasks_join_and_auto_stop(framework):
    """A task's phases run on its own thread (set-up, three cycles, tear-down); a second start
    is refused; eJoinTasks answers the count and empties the out-list; the auto-stop join is
    true without failure and no thread of the runtime is left."""
    out, run = run_script("""
        started = request(K.eStartQyrFW)
        again = request(K.eStartQyrFW)
        seen = []
        def setup(t): seen.append(("setup", threading.current_thread() is not threading.main_thread())); return CONTINUE
        def cycle(t): seen.append("run"); return CONTINUE if seen.count("run") < 3 else STOP
        def teardown(t): seen.append("teardown"); return CONTINUE
        task = Task("worker", run=cycle, setup=setup, teardown=teardown, periodMS=20)
        task.Start()
        left = ["old"]
        joined = request(K.eJoinTasks, [task.taskUID], 10.0, outList_=left)
        fw = request(K.eJoinQyrFW)
        print("OUT " + json.dumps(dict(started=started, again=again, seen=seen, joined=joined, left=left, fw=fw,
              free=request(K.eIsLcFailureFree), failure=repr(request(K.eGetLcFailure)),
              threads=[t.name for t in threading.enumerate() if t is not threading.main_thread()])))
    """)
    assert (out["started"], out["again"], out["joined"], out["left"], out["fw"], out["free"]) == (
        True, False, 1, [], True, True), run.Report()
    assert out["seen"] == [["setup", True], "run", "run", "run", "teardown"] and out["failure"] == "None"
    assert out["threads"] == [], run.Report()


@pytest.mark.parametrize("multiprocessing", [True, False], ids=["multiprocessing", "no multiprocessing"])
def test_a_start_after_a_run(framework, multiprocessing):
    """With multiprocessing enabled the framework starts once per process: a start after a
    clean run answers false, says why, and leaves that run's result as it was (no failure, no
    fatal line); without multiprocessing the framework runs again."""
    out, run = run_script(f"""
        from gatefront import ERtePolicyID
        if not {multiprocessing}:
            request(K.eRtePolicyConfigure, [ERtePolicyID.eDisableSubSystemMultiProcessing])
        runs = []
        for _ in range(2):
            started = request(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "warning"])
            if started:
                request(K.eStopQyrFW)
            runs.append([started, started and request(K.eJoinQyrFW), request(K.eIsLcFailureFree),
                         repr(request(K.eGetLcFailure))])
        print("OUT " + json.dumps(dict(runs=runs)))
    """)
    first, second = out["runs"]
    assert first == [True, True, True, "None"], run.Report()
    assert second == ([False, False, True, "None"] if multiprocessing else first), run.Report()
    refusals = [line for line in run.lines if "once per process" in line]
    assert len(refusals) == multiprocessing and "FTL" not in run.stdout.replace("#FTL=0", ""), run.Report()


def test_a_fatal_error_fails_the_run(framework):
    """A task's fatal error: the join answers false, the failure names the error, the other
    task is shut down too; a second start in the same interpreter is refused."""
    out, run = run_script("""
        request(K.eStartQyrFW)
        def fail(t): request(K.eLogFatal, "worker gives up"); return STOP
        idle = Task("idle", run=lambda t: CONTINUE, periodMS=20)
        bad = Task("bad", run=fail, periodMS=20)
        idle.Start(); bad.Start()
        fw = request(K.eJoinQyrFW)
        print("OUT " + json.dumps(dict(fw=fw, free=request(K.eIsLcFailureFree),
              failure=str(request(K.eGetLcFailure)), idleRunning=idle.isRunning,
              again=request(K.eStartQyrFW))))
    """)
    assert (out["fw"], out["free"], out["idleRunning"], out["again"]) == (False, False, False, False), run.Report()
    assert "worker gives up" in out["failure"] or "worker gives up" in run.stdout, run.Report()


@pytest.mark.parametrize("phase", ["run", "setup", "teardown"])
def test_a_raising_callback_fails_the_run_with_its_exception(framework, phase):
    """A callback that raises fails its task: the task's fatal error (code FE_00018, signed
    as every log line shows it) carries the exception, so the fatal line on the console and
    the failure record name the task, the exception's class and text and the application's
    line; the guard thread runs under its name."""
    body = f"""
        request(K.eStartQyrFW, ["--fw-log-level", "warning", "--disable-log-highlighting"])
        names = [t.name for t in threading.enumerate()]
        def boom(t):
            raise RuntimeError("oops in {phase}")
        callbacks = dict(run=lambda t: STOP)
        callbacks["{phase}"] = boom
        bad = Task("bad", periodMS=20, **callbacks)
        bad.Start()
        fw = request(K.eJoinQyrFW)
        print("OUT " + json.dumps(dict(fw=fw, uid=bad.taskUID, names=names, failure=str(request(K.eGetLcFailure)))))
    """
    line = (PRELUDE + textwrap.dedent(body)).splitlines().index(f'    raise RuntimeError("oops in {phase}")') + 1
    out, run = run_script(body)
    assert out["fw"] is False and "VitalSentry" in out["names"], run.Report()
    assert not [n for n in out["names"] if n.startswith("eLogMsg_")], run.Report()
    assert f"LcFailure[{out['uid']}]" in out["failure"] and "error code -10018" in out["failure"], run.Report()
    shown = [f"RuntimeError: oops in {phase}", f'File "<string>", line {line}, in boom']
    assert all(s in out["failure"] for s in shown), run.Report()
    console = run.stdout.split("OUT ", 1)[0]
    assert all(s in console for s in shown) and "[-10018]" in console, run.Report()


def test_a_run_callback_that_returns_nothing_aborts_the_run_and_says_why(framework):
    """No answer (None) is an abort: the task fails and the failure tells which callback's
    answer aborted it."""
    out, run = run_script("""
        request(K.eStartQyrFW, ["--fw-log-level", "warning", "--disable-log-highlighting"])
        def forgot(t):
            pass
        Task("forgetful", run=forgot, periodMS=20).Start()
        fw = request(K.eJoinQyrFW)
        print("OUT " + json.dumps(dict(fw=fw, failure=str(request(K.eGetLcFailure)))))
    """)
    assert out["fw"] is False and "its run callback answered ABORT or returned nothing" in out["failure"], run.Report()


def test_messages_between_tasks(framework):
    """Addressed messages keep their order and carry their payload; the receiver handles them on
    its own thread and sees the sender's id; a broadcast reaches every task with a queue."""
    out, run = run_script("""
        request(K.eStartQyrFW)
        got = {"a": [], "b": []}
        def receive(name):
            def on(t, m):
                h = m.msgHeader
                got[name].append([h.msgLabel, h.msgSender, m.msgPayload.GetParameter("i"),
                                  threading.current_thread() is not threading.main_thread()])
                return STOP if h.msgLabel == 9 else CONTINUE
            return on
        a = Task("a", onMessage=receive("a"))
        b = Task("b", onMessage=receive("b"))
        ids = []
        def send(t):
            ids.extend(t.Send(a.taskUID, 5, payload(i=i)) for i in range(5))
            ids.append(t.Broadcast(9, payload(i=99)))
            return STOP
        sender = Task("sender", run=send)
        a.Start(); b.Start(); sender.Start()
        fw = request(K.eJoinQyrFW)
        print("OUT " + json.dumps(dict(fw=fw, ids=ids, got=got, sender=sender.taskUID)))
    """)
    s = out["sender"]
    assert out["fw"] is True and all(i > 0 for i in out["ids"]) and out["ids"] == sorted(out["ids"]), run.Report()
    assert out["got"]["a"] == [[5, s, i, True] for i in range(5)] + [[9, s, 99, True]], run.Report()
    assert out["got"]["b"] == [[9, s, 99, True]], run.Report()


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_child_process_through_the_gate(framework, method):
    """A child process made by eCreatePA: its result comes back; a raising target's exception
    comes back as the facade with the reason; no result segment of the run is left (their
    names begin with the parent's process id)."""
    out, run = run_script(f"""
        import multiprocessing, glob
        multiprocessing.set_start_method("{method}", force=True)
        request(K.eStartQyrFW)
        from e2etargets import child_sum, child_raise
        ok = request(K.eCreatePA, child_sum, aliasn_="adder")
        bad = request(K.eCreatePA, child_raise)
        res = [ok._Start(3, 4, k=5), bad._Start("boom"), ok._Join(30.0), bad._Join(30.0)]
        x = bad._xprocessException
        fw = request(K.eJoinQyrFW)
        print("OUT " + json.dumps(dict(res=res, data=ok._xprocessSuppliedData, code=ok._xprocessExitCodeAsStr,
              xcp=type(x).__name__, reason=type(getattr(x, "reason", None)).__name__, fw=fw,
              segments=glob.glob(f"/dev/shm/qrtet_{{os.getpid()}}_*"))))
    """)
    assert out["res"] == [True, True, True, True] and out["fw"] is True, run.Report()
    assert out["data"]["sum"] == 12 and out["data"]["pid"] != out["data"]["parent"], run.Report()
    assert out["code"].startswith("0:") and out["reason"] == "ValueError", run.Report()
    assert out["segments"] == [] and "resource_tracker" not in run.stderr, run.Report()


def test_ctrl_c_while_the_main_thread_joins(framework):
    """SIGINT while the main thread waits in eJoinQyrFW: the join comes back, the task's
    tear-down runs once, the run ends without failure."""
    run = Run(["-c", PRELUDE + """
request(K.eStartQyrFW)
downs = []
task = Task("endless", run=lambda t: CONTINUE, teardown=lambda t: downs.append(1) or CONTINUE, periodMS=20)
task.Start()
print("JOINING", flush=True)
fw = request(K.eJoinQyrFW)
print("OUT " + json.dumps(dict(fw=fw, downs=len(downs), free=request(K.eIsLcFailureFree))), flush=True)
"""])
    assert run.WaitForLine("JOINING", 30), run.Wait(5).Report()
    run.Interrupt()
    run.Wait(20)
    out = outcome(run)
    assert run.rc == 0 and not run.leftover, run.Report()
    assert (out["fw"], out["downs"], out["free"]) == (True, 1, True), run.Report()
