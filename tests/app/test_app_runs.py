"""Runs on `qyrbelrte.app`: what each option of run() sets, terminal mode, runs after runs, and
that what the runtime refuses through the gate it still refuses through the module."""

import re

import pytest
from appkit import run_app

POLICY = """
options = json.loads(sys.argv[1])
with app.run(disable_log_highlighting=True, **options) as fw:
    view = app._request(app._K.eRtePolicyGetConfig)
    report(**{name: getattr(view, name) for name in dir(type(view)) if name.startswith("is")})
"""


@pytest.mark.parametrize("options, switched", [
    ({}, {"isAutoStopEnabled"}),
    ({"forced_auto_stop": True}, {"isForcedAutoStopEnabled"}),
    ({"terminal_mode": True}, {"isTerminalModeEnabled"}),
    ({"disable_messaging": True}, {"isAutoStopEnabled", "isSubSystemMessagingDisabled"}),
    ({"disable_multiprocessing": True},
     {"isAutoStopEnabled", "isSubSystemMultiProcessingDisabled", "isExceptionTrackingOfChildProcessesDisabled"}),
    ({"disable_child_exception_tracking": True}, {"isAutoStopEnabled", "isExceptionTrackingOfChildProcessesDisabled"}),
    ({"console": False}, {"isAutoStopEnabled", "isLogRDConsoleSinkDisabled"}),
])
def test_each_switch_of_run_sets_its_policy(options, switched):
    import json
    if options.get("terminal_mode"):
        options["forced_auto_stop"] = False
    out = run_app(POLICY.replace("**options) as fw:", "**options) as fw:\n    fw.stop()")
                  if options.get("terminal_mode") else POLICY, json.dumps(options)).out
    assert out.pop("isValid") is True
    assert {name for name, on in out.items() if on} == switched


def test_the_sinks_and_the_start_options(tmp_path):
    """The log file and the TCP peer get the lines the console gets; --log-level and
    --disable-log-timestamp reach the start."""
    run = run_app("""
        import socket
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        got, first = [], threading.Event()

        def view():
            for _ in range(400):
                try:
                    with socket.create_connection(("127.0.0.1", port)) as sock, sock.makefile() as lines:
                        for line in lines:
                            got.append(line.rstrip("\\n"))
                            first.set()
                    return
                except OSError:
                    time.sleep(0.05)

        def talk(task):
            task.log.warning("first")
            first.wait(30)  # the runtime has taken the viewer: the lines from here on go to it
            task.log.info("not shown")
            task.log.warning("shown")

        viewer = threading.Thread(target=view, daemon=True)
        viewer.start()
        with app.run(log_file=sys.argv[1], tcp_port=port, log_level="warning", disable_log_timestamp=True,
                     disable_log_highlighting=True) as fw:
            fw.task("talker", run=talk)
        viewer.join(30)
        with open(sys.argv[1]) as f:
            report(file=[line.rstrip("\\n") for line in f], tcp=got)
    """, str(tmp_path / "run.log"))
    lines = ["[XWNG][AppTask_501001] first", "[XWNG][AppTask_501001] shown"]
    assert run.out == {"file": lines, "tcp": lines} and set(lines) <= set(run.lines), run.Report()


def test_a_bad_level_is_refused_before_anything_starts():
    run = run_app("""
        for options in ({"log_level": "kpi"}, {"fw_log_level": "loud"}):
            try:
                app.run(**options)
            except ValueError as xcp:
                print("REFUSED", xcp)
        report(available=app._request(app._K.eIsFwAvailable))
    """)
    assert [line for line in run.lines if line.startswith("REFUSED")] == [
        "REFUSED log_level must be one of trace, debug, info, warning, error, fatal, not 'kpi'",
        "REFUSED fw_log_level must be one of trace, debug, info, kpi, warning, error, fatal, not 'loud'"]
    assert run.out == {"available": False}


def test_in_terminal_mode_the_run_ends_on_a_stop():
    run = run_app("""
        cycles = []

        def tick(task):
            cycles.append(task.cycle)
            if task.cycle == 5:
                fw.stop()

        with app.run(terminal_mode=True, disable_log_highlighting=True) as fw:
            ticker = fw.task("ticker", run=tick, period=0.02)
        report(cycles=cycles[:5], running=ticker.is_running)
    """)
    assert run.out == {"cycles": [1, 2, 3, 4, 5], "running": False}, run.Report()


def test_a_second_run_is_refused_while_child_processes_are_enabled():
    run = run_app("""
        outcomes = []
        for _ in range(2):
            try:
                with app.run(disable_log_highlighting=True) as fw:
                    fw.task("once", run=lambda task: None).join()
                outcomes.append("ran")
            except app.RunFailed as xcp:
                outcomes.append(xcp.message)
        report(outcomes=outcomes, gate_started=app._request(app._K.eStartQyrFW))
    """)
    assert run.out == {"outcomes": ["ran", "the framework did not start (its error line says why)"],
                       "gate_started": False}, run.Report()


def test_runs_after_runs_without_child_processes():
    """A run follows a run, with the first run's policy; a run asking another is told so."""
    run = run_app("""
        outcomes = []
        for options in ({}, {}, {"console": False}):
            try:
                with app.run(disable_multiprocessing=True, disable_log_highlighting=True, **options) as fw:
                    fw.task("once", run=lambda task: None).join()
                outcomes.append("ran")
            except app.RunFailed as xcp:
                outcomes.append(xcp.message)
        report(outcomes=outcomes)
    """)
    assert run.out["outcomes"] == ["ran", "ran", "the policy is the process's first run's for good, and this run's differs"]


REFUSED = """
from qyrbelrte._qrteg._rfwg import gatecore as G
from qyrbelrte.api import IRCTask
outcomes = {}


def refused(case, make):
    print("CASE", case, flush=True)
    try:
        make()
        outcomes[case] = "made"
    except (TypeError, ValueError) as xcp:
        outcomes[case] = type(xcp).__name__


with app.run(disable_log_highlighting=True) as fw:
    refused("negative period", lambda: fw.task("t", run=lambda task: None, period=-1))
    refused("synchronous message task", lambda: fw.task("t", on_message=lambda task, msg: None, sync=True))
    refused("callback not callable", lambda: fw.task("t", run=42))
    print("CASE through the gate", flush=True)
    agent = G._HMAIF(G._ApiRequest(G._EApiRequestKey.eCreateRCTA, (False, IRCTask(), "t", 42)))
    outcomes["callback not callable, through the gate"] = agent._RcIsAttachedToFW()
    try:
        G._HMAIF(G._ApiRequest("eGetPlatform"))
    except AttributeError:
        outcomes["a text as key"] = "AttributeError"
print("CASE end", flush=True)
report(**outcomes)
"""


def codes_by_case(lines):
    """The error codes of the lines printed after each CASE line."""
    found, case = {}, None
    for line in lines:
        if line.startswith("CASE "):
            case = line[5:]
            found[case] = []
        elif case is not None:
            found[case] += re.findall(r"\]\[(-\d+)\]", line)
    return found


def test_the_runtimes_refusals_still_refuse_through_the_module():
    run = run_app(REFUSED)
    codes = codes_by_case(run.lines)
    assert run.out == {"negative period": "ValueError", "synchronous message task": "ValueError",
                       "callback not callable": "TypeError", "callback not callable, through the gate": False,
                       "a text as key": "AttributeError"}, run.Report()
    assert codes["negative period"] == ["-20182"] and codes["synchronous message task"] == ["-20232"], run.Report()
    # The module refuses a callback that is not callable before the gate; the gate refuses it too.
    assert codes["callback not callable"] == [] and codes["through the gate"] == ["-20220"], run.Report()


def test_a_policy_the_runtime_refuses_fails_the_run_and_leaves_the_next_one_free():
    run = run_app("""
        outcomes = []
        for options in ({"terminal_mode": True, "forced_auto_stop": True}, {}):
            try:
                with app.run(disable_log_highlighting=True, **options) as fw:
                    fw.task("once", run=lambda task: None).join()
                outcomes.append("ran")
            except app.RunFailed as xcp:
                outcomes.append(xcp.message)
        report(outcomes=outcomes)
    """)
    assert run.out["outcomes"] == ["the runtime refused the run's policy (its error line says why)", "ran"]
    assert any("[XERR]" in line and "-20211" in line or "XERR(-20211)" in line for line in run.lines), run.Report()


def test_a_tasks_error_and_its_clearing():
    """An error of a task stands until cleared: the next one gives way to it, one after a clear
    is a line of its own."""
    run = run_app("""
        def erring(task):
            task.log.error("first")
            task.log.error("second")
            report(cleared=task.clear_error())
            task.log.error("third")

        with app.run(disable_log_highlighting=True, disable_log_timestamp=True) as fw:
            fw.task("erring", run=erring)
    """)
    lines = [line for line in run.lines if "first" in line or "second" in line or "third" in line]
    assert run.out == {"cleared": True} and len(lines) == 3, run.Report()
    assert lines[0].endswith("[XERR][AppTask_501001] first") and "gives way" in lines[1], run.Report()
    assert lines[2].endswith("[XERR][AppTask_501001] third"), run.Report()
