"""What a long wait waits for, in a fresh interpreter: the framework's auto-stop join that hangs
because a pipeline's end message was refused names the task it still waits for; a task's join
and a child's join with a bound say what they wait for past a few seconds and again when the
bound runs out; the final stop names the task it waits for. Information lines only, beside the
lines the runtime had before; the test waits for each line it needs (nothing it asserts is a
time)."""

import json
import re
import time

from e2erun import launch

START = ["--disable-log-highlighting", "--fw-log-level", "info"]

PIPELINE = """
BYE = 9
def sink_msg(t, m):
    return STOP if m.msgHeader.msgLabel == BYE else CONTINUE
sink = Task("sink", onMessage=sink_msg); sink.Start()
answers = []
def produce(t):
    answers.extend(t.Send(sink.taskUID, 1) for _ in range(3))
    return STOP
def bye(t):
    answers.append(t.Send(sink.taskUID, BYE))  # its run phase has ended: refused without a line
    return STOP
producer = Task("producer", run=produce, teardown=bye); producer.Start()

go = threading.Event()
held = Task("held", run=lambda t: go.wait(60) and STOP); held.Start()
joined, child_joins = [], []
def join_held():
    joined.append(held.Join(6.0))  # runs out
    go.set()
threading.Thread(target=join_held).start()

def linger(t):
    # Once asked to stop (the Ctrl+C of the join), takes its time to end: the final stop waits.
    until(lambda: not lingerer.agent._RcIsRunning(), "the stop", secs=300)
    time.sleep(7)
    return STOP
lingerer = Task("lingerer", run=linger); lingerer.Start()

def nap():
    time.sleep(8)
child = request(K.eCreatePA, nap, aliasn_="napper")
assert child._Start()
def join_child():
    child_joins.append(child._Join(6.0))  # runs out
    child_joins.append(child._Join(60.0))
threading.Thread(target=join_child).start()
print("IDS " + json.dumps({"sink": sink.taskUID, "held": held.taskUID, "lingerer": lingerer.taskUID,
                          "pid": child._xprocessPID}), flush=True)
fw = request(K.eJoinQyrFW)  # auto-stop: the sink's end message never came
report(answers=answers, joined=joined, child=child_joins, fw=fw)
"""


def wait_for(run, pattern, secs=180):
    """The first line of `run` that matches `pattern` (the run still going), waiting for it."""
    rx = re.compile(pattern)
    end = time.monotonic() + secs
    while time.monotonic() < end and run.proc.poll() is None:
        for line in list(run.lines):
            if rx.search(line):
                return line
        time.sleep(0.05)
    raise AssertionError(f"no line matches {pattern!r}\n" + run.Report())


def test_a_hung_auto_stop_join_and_bounded_joins_name_what_they_wait_for(framework):
    run = launch(PIPELINE, start=START)
    try:
        ids = json.loads(wait_for(run, r"^IDS ")[4:])
        sink, held, lingerer, pid = ids["sink"], ids["held"], ids["lingerer"], ids["pid"]
        # The auto-stop join, once the held task has ended: the sink (and the lingerer).
        auto = wait_for(run, rf"The framework's join \(auto-stop\) has waited [\d.]+ s for the end of task {sink} "
                             rf"\"sink\" \(Running, waiting for a message for [\d.]+ s\)(?!.*\"held\")")
        first = wait_for(run, rf"A join has waited [\d.]+ s for the end of task {held} \"held\" \(Running, in its run "
                              rf"callback for [\d.]+ s\); it gives up in [\d.]+ s\.$")
        last = wait_for(run, rf"A join gave up after [\d.]+ s waiting for the end of task {held} \"held\" \(Running, "
                             rf"in its run callback for [\d.]+ s\)\.$")
        child_first = wait_for(run, rf"A join has waited [\d.]+ s for the end of child process \"napper\" \(pid {pid}\), "
                                    rf"started [\d.]+ s ago; it gives up in [\d.]+ s\.$")
        child_last = wait_for(run, rf"A join gave up after [\d.]+ s waiting for the end of child process \"napper\" "
                                   rf"\(pid {pid}\), started [\d.]+ s ago\.$")
        # The runtime's own line of the join that ran out stays as it was.
        wait_for(run, rf"The join of task AppTask_{held} timed out after")
        run.Interrupt()  # Ctrl+C ends the join, and the run in order
        # The stop of the tasks gives up on the lingerer (as its own warning says) and names it.
        stop = wait_for(run, rf"The framework's stop of its tasks gave up after [\d.]+ s waiting for the end of task "
                             rf"{lingerer} \"lingerer\" \(\w+, in its run callback for [\d.]+ s\)\.$")
        wait_for(run, rf"Gave up waiting for tasks to stop: {lingerer}$")
        for line in (auto, first, last, child_first, child_last, stop):
            assert re.search(r"\bINF\b", line) and not re.search(r"\b(WNG|ERR|FTL)\b", line), line
    finally:
        run.Wait(120)
    assert run.rc == 0 and not run.leftover, run.Report()
    out = run.out
    assert out["answers"][:3] != [0, 0, 0] and out["answers"][3] == 0, run.Report()
    assert out["joined"] == [False] and out["child"] == [False, True], run.Report()
