"""The time-outs of the four joins (a task's own, `eJoinTasks`, a child process's own,
`eJoinProcesses`) in a fresh interpreter, each join on a thread of its own: one rule per
value for all of them. A span below a millisecond is the shortest wait (the join answers
that the target still runs); NaN, a truth value, a negative span and what is no number are
refused with a line; infinity and a span beyond the longest wait mean no limit, without a
fatal line; a task join that timed out says so in words."""

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(240)

BODY = """
import math, multiprocessing, sys
multiprocessing.set_start_method("fork", force=True)
FLAG = os.path.join(os.environ["JOIN_TMP"], "release")

def held_child(flag):
    deadline = time.monotonic() + 120
    while not os.path.exists(flag) and time.monotonic() < deadline:
        time.sleep(0.01)

def targets():
    release = threading.Event()
    task = Task("held", run=lambda t: STOP if release.is_set() else CONTINUE, periodMS=10)
    assert task.Start() is True
    child = gate("eCreatePA", held_child, aliasn_="held")
    assert child._Start(FLAG) is True
    until(lambda: task.taskUID is not None and task.isRunning, "the task's start")
    uid = task.taskUID
    joins = {"task": lambda v: task.agent._RcJoin(v), "eJoinTasks": lambda v: gate("eJoinTasks", [uid], v),
             "child": lambda v: child._Join(v), "eJoinProcesses": lambda v: gate("eJoinProcesses", None, v)}
    def end():
        release.set()
        open(FLAG, "w").close()
    return joins, end

def on_thread(fn, v):
    got = []
    t = threading.Thread(target=lambda: got.append(fn(v)), daemon=True)
    t.start()
    return t, got

def in_join(t):
    # The thread's stack holds one of the joins: it has called it.
    f = sys._current_frames().get(t.ident)
    while f is not None and f.f_code.co_qualname != "targets.<locals>.<lambda>":
        f = f.f_back
    return f is not None

def answer(t, got):
    t.join(60)
    return got[0] if got else "blocks"

joins, end = targets()
out = {}
for name, v in (("0.0004", 0.0004), ("0.0009", 0.0009), ("2", 2), ("nan", math.nan), ("True", True),
                ("False", False), ("-1", -1), ("-inf", -math.inf), ("text", "10")):
    for j, fn in joins.items():
        journalface._ClearTapReports()
        r = answer(*on_thread(fn, v))
        out[f"{name} {j}"] = [r[0] if isinstance(r, tuple) else r, codes(), texts("_LogErrorEC")]
for name, v in (("inf", math.inf), ("2**63", 2**63), ("1e300", 1e300)):
    journalface._ClearTapReports()
    waits = {j: on_thread(fn, v) for j, fn in joins.items()}
    # The targets end only once every join waits: a join that starts after its target
    # ended has nothing to wait for (a join of all child processes then answers 0).
    until(lambda: all(in_join(t) for t, _ in waits.values()), "the joins' start")
    time.sleep(1.0)
    end()
    out[name] = [[j, answer(*w)] for j, w in waits.items()] + [codes()]
    os.remove(FLAG)
    joins, end = targets()
end()
report(out=out, fw=gate("eJoinQyrFW"))
"""

FALSE = {"task": False, "eJoinTasks": 0, "child": False, "eJoinProcesses": 0}


@pytest.fixture
def run(framework, tmp_path, monkeypatch):
    monkeypatch.setenv("JOIN_TMP", str(tmp_path))
    return run_body(BODY, start=["--disable-log-highlighting", "--fw-log-level", "warning"], timeoutS_=200)


def test_join_time_outs_follow_one_rule_in_every_join(run):
    out = run.out["out"]
    for j, false in FALSE.items():
        # The shortest wait: the target still runs, nothing refused.
        for v in ("0.0004", "0.0009", "2"):
            answer, codes, _ = out[f"{v} {j}"]
            assert answer == false, (v, j, run.Report())
            assert codes in ([], ["VUE_00022"]), (v, j, codes)
        # Refused, each with a line.
        for v in ("nan", "True", "False", "-1", "-inf", "text"):
            answer, codes, texts = out[f"{v} {j}"]
            assert answer == false and len(codes) == 1 and codes[0].startswith("UE_") and texts, (v, j, out[f"{v} {j}"])
    assert all("nan" in out[f"nan {j}"][2][0] for j in FALSE), out
    # The task join's time-out says which join ran out, and after how long.
    assert out["2 task"][1] == ["VUE_00022"], out["2 task"]
    assert out["2 task"][2] == ["The join of task AppTask_501001 timed out after 2 ms; the task still runs."], out["2 task"]
    # No limit: each join waits until its target has ended, and no fatal line comes.
    for v in ("inf", "2**63", "1e300"):
        *answers, codes = out[v]
        assert dict(answers) == {"task": True, "eJoinTasks": 1, "child": True, "eJoinProcesses": 1}, (v, answers)
        assert codes == [], (v, codes)
    assert run.out["fw"] is True and "#FTL=0," in run.stdout, run.Report()
