"""A callback task's first phase (the set-up where it has one, else the run) gets the task
object and then the start's arguments and keywords, as given, whichever way the runtime calls
it (in place for a few positional arguments, through a tuple and the keywords otherwise); a
run after a set-up gets the task object alone."""

from e2erun import run_body

CASES = [((), {}), ((1, 2), {}), ((1, 2, 3), {}), ((1, 2, 3, 4), {}), ((1, 2, 3, 4, 5), {}),
         ((1, 2), {"k": 3}), ((), {"k": 3, "j": None})]

BODY = """
CASES = {cases!r}
for i, ((args, kwargs), setup) in enumerate((c, s) for c in CASES for s in (True, False)):
    seen = []

    def record(phase, a, k):
        seen.append([phase, a[0] is job, a[1:], k, threading.current_thread() is not threading.main_thread()])
        return STOP if phase == "run" else CONTINUE

    job = Task(f"args{{i}}", setup=(lambda *a, **k: record("setup", a, k)) if setup else None,
               run=lambda *a, **k: record("run", a, k))
    assert job.agent._RcStart(*args, **kwargs) is True
    assert gate("eJoinTasks", [job.taskUID], 20.0) == 1
    want = [["setup", True, args, kwargs, True], ["run", True, (), {{}}, True]] if setup else [["run", True, args, kwargs, True]]
    assert seen == want, (args, kwargs, setup, seen)
assert codes() == [], codes()
"""


def test_callbacks_get_the_task_and_the_start_arguments():
    run_body(BODY.format(cases=CASES))
