"""The example applications on `qyrbelrte.app` (examples/) run as a user runs them and print
what they compute."""

import re

import pytest
from e2erun import EXAMPLES, Run


def run_example(name, *args):
    run = Run([str(EXAMPLES / name), *args]).Wait(120)
    assert run.rc == 0 and not run.leftover and "Traceback" not in run.stderr, run.Report()
    return run


def test_the_key_value_service():
    run = run_example("kvservice.py", "50")
    assert eval(run.lines[-1]) == {f"client{c}": sum(range(50)) for c in range(3)}, run.Report()


def test_the_pipeline_loses_nothing_under_back_pressure():
    run = run_example("pipeline.py", "3000")
    assert run.lines[-1] == str(sum(i * i for i in range(3000))), run.Report()


def test_the_fan_out_reports_results_a_failure_and_a_hung_child():
    run = run_example("fanout.py", "5")  # children that work are waited for long enough
    # Each outcome is one write; the runtime's lines may come between two of them.
    outcomes = [f"{n} {sum(i * i for i in range(n * 100_000))}" for n in (0, 1, 2, 4, 6, 7)]
    outcomes += ["3 failed: ValueError('no work for 3')", "5 hung: terminated"]
    assert all(outcome in run.stdout for outcome in outcomes), run.Report()


def test_the_watchdog_tells_the_stalled_worker_in_every_sink():
    run = run_example("watchdog.py", "20", "3")  # silent 3 s: told also on a busy machine
    found = re.fullmatch(r"alarms: (\[.*\]); (\d+) lines in (\S+), (\d+) over TCP", run.lines[-1])
    assert found, run.Report()
    alarms, in_file, over_tcp = eval(found.group(1)), int(found.group(2)), int(found.group(4))
    # On a busy machine a worker that did not stall may be late too.
    assert "worker1" in alarms and in_file == over_tcp >= len(alarms), run.Report()
    assert any("worker1 has been silent for" in line for line in run.lines), run.Report()


@pytest.mark.parametrize("waves, width", [("3", "40"), ("1", "1")])
def test_the_waves_of_short_tasks(waves, width):
    run = run_example("waves.py", waves, width)
    n = int(waves) * int(width)
    assert run.lines[-1] == f"{n} {sum(i * i for i in range(n))}", run.Report()


@pytest.mark.parametrize("doc", ["README.md", "docs/guide.md"])
def test_the_first_example_of_the_docs_runs(doc):
    """The README's first example and the guide's, both on qyrbelrte.app, run as they stand."""
    text = (EXAMPLES.parent / doc).read_text(encoding="utf-8")
    code = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    assert "import qyrbelrte.app as app" in code
    run = Run(["-c", code]).Wait(60)
    assert run.rc == 0 and not run.leftover, run.Report()
    assert any(line.endswith("the answer is 42") for line in run.lines), run.Report()
