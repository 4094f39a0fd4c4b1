"""A run whose task fails raises `RunFailed` with the task, its alias, the exception's class,
text and traceback; the record of the runtime alone gives the same; an exception of the `with`
body stops the run and is what the `with` raises."""

import pytest
from appkit import run_app, tracebacks

FAILING = """
from qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode


class Boom(ValueError):
    pass


seen = {}


def bad(task):
    seen["id"] = task.id
    raise Boom("bad thing 42")


kind = sys.argv[1]
body_ended = False
try:
    with app.run(disable_log_highlighting=True) as fw:
        if kind == "sync":
            fw.task("boomer", run=bad, sync=True)
        elif kind == "async":
            fw.task("boomer", run=bad)
        elif kind == "cyclic":
            fw.task("boomer", run=bad, period=0.02)
        elif kind == "setup":
            fw.task("boomer", setup=bad, run=lambda task: None)
        else:
            fw.task("boomer", on_message=lambda task, msg: bad(task))
            fw.task("poker", run=lambda task: None if task.send("boomer", 1) else 1 / 0)
        body_ended = True
except app.RunFailed as caught:
    import pickle
    failure = pickle.loads(pickle.dumps(caught))  # whole, also across processes
    report(id=seen.get("id"), task=failure.task, alias=failure.alias, boom=failure.exc_type is Boom,
           message=failure.message, traceback=failure.traceback, code=[c.name for c in _EFwErrorCode if c.toSInt == failure.code],
           text=str(failure), body_ended=body_ended)
"""


@pytest.mark.parametrize("kind, body_ends", [
    ("sync", False),  # the start of a synchronous task raises it: the task ran on this thread
    ("async", True),
    ("cyclic", True),
    ("setup", True),
    ("message", True),
])
def test_a_raising_task_fails_the_run_with_its_exception(kind, body_ends):
    out = run_app(FAILING, kind).out
    assert out["id"] is not None and out["task"] == out["id"], out
    assert (out["alias"], out["boom"], out["message"], out["code"]) == ("boomer", True, "bad thing 42", ["FE_00018"])
    tb = out["traceback"]
    assert tb.startswith("Traceback (most recent call last):") and tb.rstrip().endswith("Boom: bad thing 42"), tb
    assert 'raise Boom("bad thing 42")' in tb and "qyrbelrte/app.py" not in tb, tb
    assert out["text"] == f"task 'boomer' ({out['id']}) failed: Boom: bad thing 42"
    assert out["body_ended"] is body_ends


def test_an_uncaught_failure_ends_the_script_with_exit_code_1():
    run = run_app("""
        with app.run(disable_log_highlighting=True) as fw:
            fw.task("boomer", run=lambda task: {}["missing"])
    """, rc=1)
    assert tracebacks(run.stderr) == ["qyrbelrte.app.RunFailed: task 'boomer' (501001) failed: KeyError: 'missing'"], \
        run.Report()


# The record of the runtime alone, as a view of a run reads it (no callback of this module
# caught anything): a task defined on the gate raises, or answers abort.
FROM_RECORD = """
from qyrbelrte._qrteg._rfwg import gatecore as G
from qyrbelrte.api import EExecutionCmdID, IRCTask


def request(key, *args):
    return G._HMAIF(G._ApiRequest(key, args))


class Module(Exception):
    pass


def local():
    class Local(Exception):
        pass
    return Local


raising = {"builtin": ValueError, "module": Module, "local": local(), "abort": None}[sys.argv[1]]


def run(task):
    if raising is None:
        return EExecutionCmdID.ABORT
    raise raising("it went wrong")


K = G._EApiRequestKey
assert request(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
agent = request(K.eCreateRCTA, False, IRCTask(), "gated", run, None, None, None, None, None, False, False, False, True)
agent._RcStart()
tid = agent._RcTaskUID()
request(K.eJoinQyrFW)
failure = app._read_failure(request(K.eGetLcFailure), aliases={tid: "gated"})
kind = failure.exc_type if isinstance(failure.exc_type, str) or failure.exc_type is None else failure.exc_type.__name__
report(id=tid, task=failure.task, alias=failure.alias, exc_class=isinstance(failure.exc_type, type), kind=kind,
       message=failure.message, traceback=failure.traceback, same=failure.exc_type is raising)
"""


@pytest.mark.parametrize("raising, exc_class, kind", [
    ("builtin", True, "ValueError"),
    ("module", True, "Module"),     # found in the main script
    ("local", False, "Local"),      # no module has it: its name
    ("abort", False, None),         # no exception: the fatal line's text
])
def test_the_runtimes_record_alone_gives_the_failure(raising, exc_class, kind):
    out = run_app(FROM_RECORD, raising).out
    assert (out["task"], out["alias"], out["exc_class"], out["kind"]) == (out["id"], "gated", exc_class, kind), out
    if kind is None:
        assert out["message"] and not out["traceback"], out
    else:
        assert out["message"] == "it went wrong" and out["same"] is exc_class, out
        assert out["traceback"].startswith("Traceback") and "raise raising(\"it went wrong\")" in out["traceback"]
        assert out["traceback"].rstrip().endswith(f"{kind}: it went wrong"), out


BODY_RAISES = """
def hangs():
    time.sleep(600)


with app.run(disable_log_highlighting=True) as fw:
    ticker = fw.task("ticker", run=lambda task: None, period=0.02)
    fw.child(hangs)
    if sys.argv[1] == "failed too":
        fw.task("boomer", run=lambda task: 1 / 0).join()
    raise LookupError("the body gave up")
"""


@pytest.mark.parametrize("case", ["alone", "failed too"])
def test_an_exception_of_the_body_stops_the_run_and_leaves_the_with(case):
    """The ticker would run for ever: the run is stopped, not waited for, and its hung child
    terminated (nothing of the run is left). Where a task failed too, the body's exception says
    so in a note."""
    run = run_app(BODY_RAISES, case, rc=1)
    assert tracebacks(run.stderr) == ["LookupError: the body gave up"], run.Report()
    noted = "The run failed too: task 'boomer' (501002) failed: ZeroDivisionError: division by zero" in run.stderr
    assert noted is (case == "failed too"), run.Report()
