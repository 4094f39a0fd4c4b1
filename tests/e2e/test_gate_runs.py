"""The whole system through the API gate, one fresh interpreter per run: the start, tasks and
their joins, the auto-stop, a task's fatal error, messages between tasks, child processes
and Ctrl+C while the main thread joins. The task scenarios run twice: with the front end's
callback tasks and with the task facades (`_XTask`, `_XMainTask`) that it builds on."""

import json

import pytest
from e2erun import launch, run_body, script
from exitrun import run_scripts

KINDS = ["callback", "facade"]
NO_MSG, NO_MP = "eDisableSubSystemMessaging", "eDisableSubSystemMultiProcessing"
# A log level above the default (error): the result banner of a failure-free run shows.
WARNING = ["--fw-log-level", "warning", "--disable-log-highlighting"]


TASKS = """
KIND = {kind!r}
seen, mains = [], []
release = threading.Event()  # the first cycle waits for it

def on_setup(args):
    seen.append(["setup", args, threading.current_thread()])

def on_run():
    if not release.wait(30):
        raise RuntimeError("never released")
    seen.append(["run", threading.current_thread()])
    return sum(s[0] == "run" for s in seen) < 3

def on_teardown():
    seen.append(["teardown", threading.current_thread()])

if KIND == "callback":
    job = Task("worker", setup=lambda t: on_setup(None) or CONTINUE, run=lambda t: CONTINUE if on_run() else STOP,
               teardown=lambda t: on_teardown() or CONTINUE, periodMS=20)
    main = Task("main", run=lambda t: mains.append(threading.current_thread()) or STOP, main=True, sync=True)
    start, args, done = job.Start, None, lambda: not job.isRunning
else:
    class Cycles(_XTask):
        def SetUpXTask(self, *args_, **kwargs_):
            on_setup([args_, kwargs_])
            return X.CONTINUE

        def RunXTask(self, *args_, **kwargs_):
            return X.CONTINUE if on_run() else X.STOP

        def TearDownXTask(self):
            on_teardown()
            return X.STOP

    class Main(_XMainTask):
        def RunXTask(self, *args_, **kwargs_):
            mains.append(threading.current_thread())
            return X.STOP

    job = Cycles(config(isSetupPhaseEnabled=True, isTeardownPhaseEnabled=True, runPhaseFrequencyMS=20))
    main = Main()
    assert not job.isSyncTask and main.isSyncTask
    start, args, done = (lambda: job.Start(1, 2, k=3)), [(1, 2), {{"k": 3}}], lambda: job.isDone

assert gate("eStartQyrFW") is False, "a second start"
assert codes() == ["UE_00001"], codes()
journalface._ClearTapReports()
assert start() is True
# The first cycle waits until the join limited to 100 ms has given up: it leaves the task out.
out = ["stale"]
assert gate("eJoinTasks", [job.taskUID], 100, out=out) == 0 and out == [job.taskUID], out
release.set()
assert main.Start() is True and mains == [threading.main_thread()]
assert gate("eJoinTasks", [job.taskUID], 10.0, out=out) == 1 and out == [], out
assert gate("eJoinTasks", [job.taskUID]) == 1 and done()
(_, setup_args, th), *rest = seen
assert setup_args == args and th is not threading.main_thread(), seen
assert rest == [["run", th]] * 3 + [["teardown", th]], seen

assert gate("eJoinQyrFW") is True, codes()  # auto-stop: no task left to wait for
assert banners() == [(True, "GREEN")]
assert gate("eGetLcFailure") is None and gate("eIsLcFailureFree") is True and gate("eIsFwAvailable") is False
assert others() == [], others()
assert codes() == [], codes()
"""


@pytest.mark.parametrize("kind, policies", [("callback", ()), ("facade", (NO_MSG, NO_MP))], ids=KINDS)
def test_tasks_their_joins_and_the_auto_stop(framework, kind, policies):
    """A second start refused (UE_00001); an async task's set-up (with the start arguments),
    three cycles and tear-down on one thread of its own; a join limited to 100 ms while it
    runs answers 0 and lists it; a sync main task runs on the main thread; the join of the
    task answers its count and empties the out-list; the auto-stop join true, one green
    banner, no failure, no runtime thread left, nothing reported."""
    run_body(TASKS.format(kind=kind), policies, WARNING)


FATAL = """
KIND, HOW = {kind!r}, {how!r}
MSG = "the task broke"

def fail(task):
    if HOW == "eLogFatal":
        gate("eLogFatal", MSG)
        return False
    task.SetFatalError(MSG)
    return True

if KIND == "callback":
    idle = Task("idle", run=lambda t: CONTINUE, periodMS=20)
    bad = Task("bad", run=lambda t: CONTINUE if fail(t) else STOP, periodMS=20)
else:
    class Idle(_XTask):
        def RunXTask(self, *args_, **kwargs_):
            return X.CONTINUE

    class Broken(_XTask):
        def RunXTask(self, *args_, **kwargs_):
            return X.CONTINUE if fail(self) else X.STOP

    idle, bad = Idle(config(runPhaseFrequencyMS=20)), Broken(config(runPhaseFrequencyMS=20))
assert idle.Start() is True and bad.Start() is True
assert gate("eJoinQyrFW") is False
rows = pjf._TakeLineTap()
# The shutdown begins with the cause; one red failure banner names the task's message.
head = text(T.eLogMsg_LcManager_TID_058).split("{{}}")[0]
assert [t for t, *_ in rows if head in t and MSG in t], rows
result = text(T.eLogMsg_LcFailure_TID_016, text(T.eMisc_LcResultFailed))
shown = [(t, pjf._EColorCode(c).name) for t, c, _ in rows if result in t]
assert len(shown) == 1 and MSG in shown[0][0] and shown[0][1] == "RED", rows
assert banners(rows) == [(False, "RED")]
failure = gate("eGetLcFailure")
assert failure is not None and MSG in failure.errorMessage and MSG in str(failure), failure
assert gate("eIsLcFailureFree") is False and gate("eIsFwAvailable") is False
assert not idle.isRunning and M._LcManager__sgltn is None
assert others() == [], others()

# With multiprocessing on the framework starts once per process (child processes are wired
# once): a second start is refused before its set-up, and the run it refused keeps its result.
journalface._ClearTapReports()
assert gate("eStartQyrFW") is False
assert codes() == ["UE_00001"], codes()
failure = gate("eGetLcFailure")
assert failure is not None and MSG in failure.errorMessage, failure
assert gate("eIsFwAvailable") is False
assert others() == [], others()
# Asked directly, the lifecycle manager's set-up fails at the retired wiring (-4090, the
# refused scope step), and the tasks that came up before the failing step stop with it.
assert M._CreateVitalChief(M._CreateStartupPolicy(12345), None) is None
failure = gate("eGetLcFailure")
assert failure is not None and failure.errorCode == -4090, failure
assert gate("eIsFwAvailable") is False
assert others() == [], others()
print("FAILED START ENDED", flush=True)
print("FAILED START ENDED", file=sys.stderr, flush=True)
"""


@pytest.mark.parametrize("kind, how, policies", [
    ("callback", "eLogFatal", ()),
    ("facade", "SetFatalError", (NO_MSG,)),
    ("facade", "eLogFatal", (NO_MSG,)),
])
def test_a_fatal_task_error_fails_the_run(framework, kind, how, policies):
    """A task's fatal error (logged through the gate or set on the task) ends the run: the
    shutdown line names the cause, the join answers false, one red banner with the message,
    the failure view keeps it, the other task is shut down too and no runtime thread is left;
    a start afterwards is refused at once and leaves that failure as the gate reports it; no
    fatal line at exit."""
    run = run_body(FATAL.format(kind=kind, how=how), policies, WARNING)
    assert all("FTL" not in s.split("FAILED START ENDED", 1)[1] for s in (run.stdout, run.stderr)), run.Report()


@pytest.mark.parametrize("multiprocessing", [True, False], ids=["multiprocessing", "no multiprocessing"])
def test_a_start_after_a_run(framework, multiprocessing):
    """With multiprocessing enabled the framework starts once per process: a start after a
    clean run answers false, says why, and leaves that run's result as it was (no failure, no
    fatal line); without multiprocessing the framework runs again."""
    run = run_body("""
        runs = []
        for _ in range(2):
            started = gate("eStartQyrFW", ["--disable-log-highlighting", "--fw-log-level", "warning"])
            if started:
                gate("eStopQyrFW")
            runs.append([started, started and gate("eJoinQyrFW"), gate("eIsLcFailureFree"),
                         repr(gate("eGetLcFailure"))])
        report(runs=runs)
    """, () if multiprocessing else (NO_MP,), start=None)
    first, second = run.out["runs"]
    assert first == [True, True, True, "None"], run.Report()
    assert second == ([False, False, True, "None"] if multiprocessing else first), run.Report()
    refusals = [line for line in run.lines if "once per process" in line]
    assert len(refusals) == multiprocessing and "FTL" not in run.stdout.replace("#FTL=0", ""), run.Report()


def test_a_start_loads_the_host_packages_of_options_at_their_first_use(framework):
    """A start with the default policy loads neither the host's process package (no child
    yet), its logging package (no file sink), the shell utilities, the host's
    introspection (no callable checked yet) nor its pickle module (nothing serialised
    through the serialiser yet); the classes that depend on them come at their
    first use, each one class, and an unknown name of those modules is still an
    AttributeError."""
    run = run_body("""
        loaded = [m for m in ("multiprocessing", "logging", "shutil", "inspect", "pickle") if m in sys.modules]
        import inspect, logging, multiprocessing
        from _raz.fwssys.fwmp import forkcondition
        from _raz.fwssys.fwmp.pxs import forklink
        from _rfwa import coreenvsetup
        from _raz.fwssys.fwcore.base import coreinvocable, shapeverifier
        from _raz.fwssys.fwcore.ipc.fws import basestepper
        from _raz.fwssys.fwmt.api import hookvariant
        fh = coreenvsetup._RDFileHandler
        sig = basestepper._CallableSignature
        classes = [forkcondition._PyProcess is multiprocessing.process.BaseProcess,
                   forklink._PyProcess is multiprocessing.Process, issubclass(fh, logging.FileHandler),
                   fh is coreenvsetup._RDFileHandler, fh.__module__ == coreenvsetup.__name__, fh.__name__,
                   issubclass(sig, inspect.Signature), sig is shapeverifier._CallableSignature,
                   sig.__module__ == shapeverifier.__name__, sig.__name__,
                   coreinvocable._PyIsClass is hookvariant._PyIsClass is inspect.isclass]
        unknown = [hasattr(m, "_NoSuchName") for m in (forkcondition, forklink, coreenvsetup, coreinvocable,
                                                       shapeverifier, basestepper, hookvariant)]
        report(loaded=loaded, classes=classes, unknown=unknown, fw=gate("eStopQyrFW") and gate("eJoinQyrFW"))
    """)
    out = run.out
    assert out["loaded"] == [] and out["unknown"] == [False] * 7 and out["fw"] is True, run.Report()
    assert out["classes"] == [True, True, True, True, True, "_RDFileHandler",
                              True, True, True, "_CallableSignature", True], run.Report()


# The two long enumerations (the error codes, the text identifiers) are made at their first
# use: a start reads neither. Each first use below makes the class once; every module of the
# start that hands the name on then holds that class, and no module keeps the look-up that
# answered the names meanwhile, once both are made (a module's own `__getattr__` is its own again).
LONG_ENUMS = """
import importlib, json, sys
from types import SimpleNamespace
import qyrbelrte
from _rfwg import gatecore as gc

def gate(key):
    return gc._HMAIF(SimpleNamespace(_hpK=gc._EApiRequestKey[key], _hpA=(), _hpA2={}, _hpA3=None))

def report(**kw):
    print("OUT " + json.dumps(kw), file=sys.stderr)

assert gate("eStartQyrFW") is True
HOME = {"_EFwErrorCode": "_raz.fwssys.fwerrh.corefaultnumbers", "_ECoreWordingKey": "_raz.fwtdb.corewordingkey"}
SHARED = {"_EFwErrorCode": ("_rfwg.gatecore", "_raz.fwssys.fwcore.ipc.fws.basestepper",
                            "_raz.fwssys.fwcore.logging.journalhub", "_raz.fwssys.fwcore.lc.vitalbroker"),
          "_ECoreWordingKey": ("_rfwg.gatecore", "_raz.fwssys.fwcore.ipc.fws.basestepper",
                               "_raz.fwtdb.corewordingvault", "_raz.fwssys.fwcore.logging.journalhub")}
home = importlib.import_module(HOME[NAME])
holders = [importlib.import_module(m) for m in SHARED[NAME]]
made_by_start = [NAME in vars(m) for m in [home, *holders]]
listed = [NAME in dir(m) and "__dir__" not in dir(m) for m in (home, holders[2])]
made_by_listing = NAME in vars(home)

def first_use():
    if HOW == "home":
        return getattr(home, NAME)
    if HOW == "handed on":
        return getattr(holders[0], NAME)
    if HOW == "unpickled":
        import pickle
        ref = HOME[NAME].replace("_raz.", "qyrbelrte._qrte._raz.", 1)
        value = b"20273" if NAME == "_EFwErrorCode" else b"0"
        return type(pickle.loads(b"c" + ref.encode() + b"\\n" + NAME.encode() + b"\\n(I" + value + b"\\ntR."))
    if NAME == "_EFwErrorCode":  # a conversion in C++, from an integer argument
        from _raz.fwssys.fwcore.logging import journalface
        journalface._CreateLogImplErrorEC(0x4F31, "first use")
    else:  # a table keyed by members, made in C++
        from _raz.fwtdb import corewordingstore
        corewordingstore._LoadWordingTable()
    return vars(home)[NAME]

cls = first_use()
OTHER = next(n for n in HOME if n != NAME)
getattr(importlib.import_module(HOME[OTHER]), OTHER)  # both made now
report(made_by_start=made_by_start, held=[vars(m).get(NAME) is cls for m in [home, *holders]],
       facts=[cls.__name__, cls.__qualname__, cls.__module__ == home.__name__, len(cls), type(cls).__name__],
       lookups=["__getattr__" in vars(m) for m in [home, *holders]],
       listed=listed, made_by_listing=made_by_listing,
       listed_after=[dir(m).count(NAME) == 1 and "__dir__" not in vars(m) for m in (home, holders[2])],
       own=[hasattr(holders[1], "_NoSuchName"), holders[1]._CallableSignature.__name__],
       fw=gate("eStopQyrFW") and gate("eJoinQyrFW"))
"""


@pytest.mark.parametrize("how", ["home", "handed on", "unpickled", "in C++"])
@pytest.mark.parametrize("name, size", [("_EFwErrorCode", 982), ("_ECoreWordingKey", 792)])
def test_the_long_enumerations_come_at_their_first_use(framework, name, size, how):
    [(rc, err)] = run_scripts(f"NAME, HOW = {name!r}, {how!r}\n" + LONG_ENUMS, timeout=90)
    assert rc == 0, err
    out = json.loads(next(line[4:] for line in err.splitlines() if line.startswith("OUT ")))
    assert out["made_by_start"] == [False] * 5 and out["held"] == [True] * 5, err
    assert out["facts"] == [name, name, True, size, "EnumType"], err
    assert out["lookups"] == [False, True, True, False, False] and out["own"] == [False, "_CallableSignature"], err
    assert out["listed"] == [True, True] and out["made_by_listing"] is False, err
    assert out["listed_after"] == [True, True], err
    assert out["fw"] is True, err


# The connection classes the IPC deputy injects into: the task connection's lifecycle-proxy
# provider, the child-process token guide and the connection's manager slot, read from the
# point where the modules load on.
CONNECTIONS = """
CONN = ("_raz.fwssys.fwmt.ruzar.appjoblink", "_raz.fwssys.fwmp.pxs.forkjobroster", "_raz.fwssys.fwmp.pxs.forklink")
POINTS = ("before the start", "started", "joined")
seen = {}

def at(point):
    if POINTS.index(point) < POINTS.index(LOAD):
        return
    import importlib
    from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore
    link, tokens, fork = map(importlib.import_module, CONN)
    guide = tokens._PxsTokenGuide._mstr
    seen[point] = [link._AppJobLink._AppJobLink__prfc is _JobRosterCore,
                   guide is not None and guide._isTrackingProcessXcp, fork._ForkLink._IsAvailable()]

at("before the start")
assert gate("eStartQyrFW") is True
seen["loaded"] = [any(m.endswith(c.split(".", 1)[1]) for m in sys.modules) for c in CONN]
at("started")
assert gate("eStopQyrFW") is True and gate("eJoinQyrFW") is True
at("joined")
report(**seen)
"""
INJECTED = {"before the start": [False, False, False], "started": [True, True, True], "joined": [False, True, False]}


@pytest.mark.parametrize("load", list(INJECTED))
def test_the_connection_classes_get_their_injections_whenever_they_load(framework, load):
    """A start loads none of the connection modules for the deputy's injections; a module
    loaded later has its class as one loaded before the start has it at that point: while
    the framework runs the provider installed, the token guide made and the child-process
    connection available; after the join the provider removed, the connection retired and
    the guide kept."""
    run = run_body(f"LOAD = {load!r}\n" + CONNECTIONS, start=None)
    points = list(INJECTED)[list(INJECTED).index(load):]
    early = load == "before the start"
    assert run.out == {"loaded": [early] * 3, **{p: INJECTED[p] for p in points}}, run.Report()


@pytest.mark.parametrize("phase", ["run", "setup", "teardown"])
def test_a_raising_callback_fails_the_run_with_its_exception(framework, phase):
    """A callback that raises fails its task: the task's fatal error (code FE_00018, signed
    as every log line shows it) carries the exception, so the fatal line on the console and
    the failure record name the task, the exception's class and text and the application's
    line; the guard thread runs under its name."""
    body = f"""
        names = [t.name for t in threading.enumerate()]
        def boom(t):
            raise RuntimeError("oops in {phase}")
        callbacks = dict(run=lambda t: STOP)
        callbacks["{phase}"] = boom
        bad = Task("bad", periodMS=20, **callbacks)
        bad.Start()
        fw = gate("eJoinQyrFW")
        report(fw=fw, uid=bad.taskUID, names=names, failure=str(gate("eGetLcFailure")))
    """
    start = ["--fw-log-level", "warning", "--disable-log-highlighting"]
    line = script(body, start=start).splitlines().index(f'    raise RuntimeError("oops in {phase}")') + 1
    run = run_body(body, start=start)
    out = run.out
    assert out["fw"] is False and "VitalSentry" in out["names"], run.Report()
    assert not [n for n in out["names"] if n.startswith("eLogMsg_")], run.Report()
    assert f"LcFailure[{out['uid']}]" in out["failure"] and "error code -10018" in out["failure"], run.Report()
    shown = [f"RuntimeError: oops in {phase}", f'File "<string>", line {line}, in boom']
    assert all(s in out["failure"] for s in shown), run.Report()
    console = run.stdout.split("OUT ", 1)[0]
    assert all(s in console for s in shown) and "[-10018]" in console, run.Report()


def test_a_task_object_of_the_wrong_class_is_refused_and_the_run_goes_on(framework):
    """eCreateRCTA given an object that is no IRCTask (or, for a message task, no
    IRCCommTask): an invalid agent and a fatal line carrying the code alone, for the plain and
    the main agent; the refused definitions leave the run's result alone (a task's fatal
    error still fails it, above), and the summary still counts their lines."""
    body = """
        from qyrbelrte.api import IRCTask
        class PlainTask(IRCTask):
            pass
        refused = []
        for main, msg, obj in ((False, False, object()), (True, False, object()),
                               (False, True, PlainTask()), (True, True, PlainTask())):
            journalface._ClearTapReports()
            agent = gate("eCreateRCTA", main, obj, "x", lambda t: STOP, None, None,
                         (lambda t, m: STOP) if msg else None, None, None, False, msg)
            refused.append([agent._RcIsAttachedToFW(), codes()])
        Task("after", run=lambda t: STOP).Start()
        report(refused=refused, fw=gate("eJoinQyrFW"), free=gate("eIsLcFailureFree"), failure=gate("eGetLcFailure"))
    """
    run = run_body(body, start=WARNING)
    out = run.out
    assert out["refused"] == [[False, [c]] for c in ("VFE_00933", "VFE_00938", "VFE_00932", "VFE_00937")], run.Report()
    assert out["fw"] is True and out["free"] is True and out["failure"] is None, run.Report()
    console = run.stdout.split("OUT ", 1)[0]
    assert "Lifecycle result of the framework: SUCCESS" in console and "#FTL=4" in console, run.Report()


def test_a_tear_down_that_raises_after_the_main_task_ended_fails_with_its_exception(framework):
    """The auto-stop ends the run once no task runs, so a task's tear-down may raise after
    the framework's main task has ended: the exception still becomes the task's fatal error
    (FE_00018), printed and named by the failure record, not the generic task failure."""
    body = """
        from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub
        broker = _AbsJournalHub.GetInstance()._PcGetVitalBroker()
        def late(t):
            until(lambda: not broker._PxyIsVitalBrokerInfoAvailable(), "the main task's end")
            raise RuntimeError("oops after the main task")
        bad = Task("late", periodMS=20, run=lambda t: STOP, teardown=late)
        bad.Start()
        report(fw=gate("eJoinQyrFW"), uid=bad.taskUID, failure=str(gate("eGetLcFailure")))
    """
    line = script(body, start=WARNING).splitlines().index('    raise RuntimeError("oops after the main task")') + 1
    run = run_body(body, start=WARNING)
    out = run.out
    assert out["fw"] is False and f"LcFailure[{out['uid']}]" in out["failure"], run.Report()
    assert "error code -10018" in out["failure"], run.Report()
    shown = ["RuntimeError: oops after the main task", f'File "<string>", line {line}, in late']
    assert all(s in out["failure"] for s in shown), run.Report()
    # The fatal line itself, not the result banner's copy of it.
    fatal = [l for l in run.stdout.split("OUT ", 1)[0].splitlines() if l.startswith("[") and "[FTL][-10018]" in l]
    assert len(fatal) == 1 and "oops after the main task" in fatal[0], run.Report()


def test_a_run_callback_that_returns_nothing_aborts_the_run_and_says_why(framework):
    """No answer (None) is an abort: the task fails and the failure tells which callback's
    answer aborted it."""
    run = run_body("""
        def forgot(t):
            pass
        Task("forgetful", run=forgot, periodMS=20).Start()
        report(fw=gate("eJoinQyrFW"), failure=str(gate("eGetLcFailure")))
    """, start=["--fw-log-level", "warning", "--disable-log-highlighting"])
    assert run.out["fw"] is False, run.Report()
    assert "its run callback answered ABORT or returned nothing" in run.out["failure"], run.Report()


MESSAGES = """
KIND = {kind!r}
# Turns of BURST addressed messages sent at once, ping and pong in turn; the task that gets
# the last one broadcasts, which reaches the other one and the listener "ear".
LABEL, BCAST, BURST, TURNS = 11, 12, 3, 4
got, sent, threads, tasks = {{"ping": [], "pong": [], "ear": []}}, [], {{}}, {{}}

def note(alias, m):
    h, p = m.msgHeader, m.msgPayload
    threads.setdefault(alias, threading.current_thread())
    got[alias].append(dict(
        id=m.msgUniqueID, thread=threading.current_thread(), internal=h.isInternalMessage,
        bcast=h.isBroadcastMessage, label=h.msgLabel, sender=h.msgSender, receiver=h.msgReceiver,
        n=p.GetParameter("n") if p is not None else None, data=p.GetParameter("data") if p is not None else None))

def turn(alias, t, rx):
    for n in range(t * BURST, (t + 1) * BURST):
        p = gate("eCreatePayload", {{"n": n, "data": [n, "x" * n, {{"k": (1, 2)}}]}})
        # The slot is taken before the send: the receiver may answer before the send returns.
        slot = len(sent)
        sent.append(None)
        sent[slot] = (alias, n, SEND(tasks[alias], rx, LABEL, p))

def on_message(alias, m):
    note(alias, m)
    h = m.msgHeader
    if alias == "ear":
        return False
    n = None if h.isBroadcastMessage else m.msgPayload.GetParameter("n")
    if n is not None and n % BURST == BURST - 1:
        if n // BURST + 1 < TURNS:
            turn(alias, n // BURST + 1, h.msgSender)
        else:
            BROADCAST(tasks[alias], BCAST)
    return True

def on_run(alias):
    threads.setdefault(alias, threading.current_thread())
    if alias == "ping" and not sent and tasks["pong"].isRunning and tasks["ear"].isRunning:
        turn("ping", 0, tasks["pong"].taskUID)
    if alias == "ear":
        return not got["ear"]
    return len(got["ping"]) + len(got["pong"]) < TURNS * BURST + 1

if KIND == "callback":
    SEND = lambda task, rx, label, p: task.Send(rx, label, p)
    BROADCAST = lambda task, label: task.Broadcast(label)
    def peer(alias):
        return Task(alias, run=lambda t: CONTINUE if on_run(alias) else STOP,
                    onMessage=lambda t, m: CONTINUE if on_message(alias, m) else STOP, periodMS=20)
    tasks["ping"], tasks["pong"] = peer("ping"), peer("pong")
    # Without a run callback: waits for its messages, and its message callback's STOP ends it.
    tasks["ear"] = Task("ear", onMessage=lambda t, m: CONTINUE if on_message("ear", m) else STOP)
else:
    SEND = lambda task, rx, label, p: task.SendMessage(rx, label, msgPayload_=p)
    BROADCAST = lambda task, label: task.BroadcastMessage(label)
    class Peer(_XTask):
        def RunXTask(self, *args_, **kwargs_):
            return X.CONTINUE if on_run(self.aliasName) else X.STOP

        def ProcessExternalMessage(self, xmsg_):
            on_message(self.aliasName, xmsg_)
            return X.CONTINUE
    for alias in ("ping", "pong", "ear"):
        tasks[alias] = Peer(config(aliasName=alias, isExternalQueueEnabled=True, runPhaseFrequencyMS=20))
for t in tasks.values():
    assert t.Start() is True
assert gate("eJoinQyrFW") is True, codes()

uid = {{a: t.taskUID for a, t in tasks.items()}}
ids = [i for _, _, i in sent]
assert [n for _, n, _ in sent] == list(range(TURNS * BURST)), sent
assert ids == sorted(ids) and len(set(ids)) == len(ids) and all(i > 0 for i in ids), sent
assert [a for a, _, _ in sent] == [a for a in ("ping", "pong") * (TURNS // 2) for _ in range(BURST)], sent
for alias, other in (("ping", "pong"), ("pong", "ping")):
    direct = [m for m in got[alias] if not m["bcast"]]
    # The same ids at both ends, in the order sent: a burst keeps its order.
    assert [m["id"] for m in direct] == [i for a, _, i in sent if a == other], (alias, got[alias])
    for m in direct:
        n = m["n"]
        assert (m["sender"], m["receiver"], m["label"], m["internal"]) == (uid[other], uid[alias], LABEL, False), m
        assert m["data"] == [n, "x" * n, {{"k": (1, 2)}}], m
for alias, ms in got.items():
    # Each message handled on its receiver's own thread (the one of its cycles).
    assert all(m["thread"] is threads[alias] for m in ms) and threads[alias] is not threading.main_thread(), alias
# The broadcast from the task that got the last message reaches every other task with a queue.
bcasts = {{a: [m for m in ms if m["bcast"]] for a, ms in got.items()}}
last = sent[-1][0]
caster = "pong" if last == "ping" else "ping"
assert bcasts[caster] == [] and len(bcasts[last]) == len(bcasts["ear"]) == 1, bcasts
for m in bcasts[last] + bcasts["ear"]:
    assert (m["label"], m["sender"], m["internal"]) == (BCAST, uid[caster], False) and m["id"] > max(ids), m
assert codes() == [], codes()
"""


@pytest.mark.parametrize("kind, policies", [("callback", ()), ("facade", (NO_MP,))], ids=KINDS)
def test_messages_between_tasks(framework, kind, policies):
    """Bursts of addressed messages in turns between two tasks and a broadcast: ids
    increasing, the same id at both ends, the order kept, the header's fields, the payload's
    round trip, each message handled on its receiver's thread; the broadcast reaches every
    task with a queue but its sender."""
    run_body(MESSAGES.format(kind=kind), policies)


CHILDREN = """
import multiprocessing
multiprocessing.set_start_method({method!r}, force=True)
assert gate("eStartQyrFW") is True, codes()
from e2etargets import child_sum, child_raise
ok = gate("eCreatePA", child_sum, aliasn_="adder")
bad = gate("eCreatePA", child_raise)
assert ok._Start(3, 4, k=5) is True and bad._Start("bad") is True
assert ok._Join(30.0) is True and ok._isDone
assert ok._xprocessExitCodeAsStr == "0:Success", ok._xprocessExitCodeAsStr
data = ok._xprocessSuppliedData
assert data["sum"] == 12 and data["args"] == (3, 4) and data["k"] == 5, data
assert data["pid"] == ok._xprocessPID != os.getpid() and data["parent"] == os.getpid(), data

assert bad._Join() is True and bad._isFailed
assert bad._xprocessExitCodeAsStr == "55:OtherXcpByChildProcess", bad._xprocessExitCodeAsStr
reason = bad._xprocessException.reason
assert isinstance(reason, ValueError) and str(reason) == "bad", reason
assert codes() == ["UE_00255"], codes()
assert gate("eStopQyrFW") is True and gate("eJoinQyrFW") is True
assert others() == [], others()
# The result segments are named after the process that made them.
assert glob.glob(f"/dev/shm/qrtet_{{os.getpid()}}_*") == []
"""


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_child_process_through_the_gate(framework, method):
    """Two children of eCreatePA at once under fork and spawn: the joins (with and without a
    time-out) true; "0:Success", the returned value with the start's arguments, another pid;
    a raising target: "55:OtherXcpByChildProcess", the reason the ValueError; no result
    segment left, no resource-tracker warning."""
    run = run_body(CHILDREN.format(method=method), (NO_MSG,), start=None)
    assert "resource_tracker" not in run.stderr and "leaked" not in run.stderr, run.Report()


SIGINT = """
KIND = {kind!r}
downs = []

def down():
    downs.append(threading.current_thread())

if KIND == "callback":
    job = Task("endless", run=lambda t: CONTINUE, teardown=lambda t: down() or CONTINUE, periodMS=20)
else:
    class Busy(_XTask):
        def RunXTask(self, *args_, **kwargs_):
            return X.CONTINUE

        def TearDownXTask(self):
            down()
            return X.STOP
    job = Busy(config(isTeardownPhaseEnabled=True, runPhaseFrequencyMS=50))
assert job.Start() is True
before = _CoreCommons._CoreCommons__numKBI
sdh = M._LcManager__sgltn._LcManager__sdh

def joining():
    until(lambda: sdh._isJoinRequestSubmitted, "the join's request")
    print("JOINING", flush=True)

threading.Thread(target=joining, daemon=True).start()
fw = gate("eJoinQyrFW")
until(lambda: others() == [], "runtime threads left", 5)
report(fw=fw, booked=_CoreCommons._CoreCommons__numKBI - before, downs=len(downs),
       downOnMain=threading.main_thread() in downs, free=gate("eIsLcFailureFree"), banners=banners())
"""


@pytest.mark.parametrize("kind, policies", [("callback", ()), ("facade", (NO_MSG, NO_MP))], ids=KINDS)
def test_ctrl_c_while_the_main_thread_joins(framework, kind, policies):
    """Ctrl+C from the terminal once the main thread waits in eJoinQyrFW: booked once, the
    join comes back true, the task's tear-down runs once on its own thread, a green banner, no
    failure, exit 0 and no runtime thread left."""
    run = launch(SIGINT.format(kind=kind), policies, WARNING)
    assert run.WaitForLine("JOINING", 30), run.Wait(5).Report()
    run.Interrupt()
    run.Wait(30)
    assert run.rc == 0 and not run.leftover, run.Report()
    assert run.out == dict(fw=True, booked=1, downs=1, downOnMain=False, free=True, banners=[[True, "GREEN"]]), \
        run.Report()


def test_the_gate_reaches_the_lifecycle_managers_operations_replaced_on_its_class(framework):
    """The connector calls the lifecycle manager's operations in C++ unless the class has them
    replaced: replacements put on the class while the framework runs are the ones called, with
    the arguments the gate hands on."""
    run = run_body("""
        noted = []
        def noting(name):
            own = getattr(M, name)
            def replaced(self, *a, **k):
                noted.append([name, list(a)])
                return own(self, *a, **k)
            setattr(M, name, replaced)
        for name in ("_IsXTaskRunning", "_GetLcFailure", "_TerminateProcesses", "_StopFW", "_JoinFW"):
            noting(name)
        answers = [gate("eIsTaskRunning", 12345), repr(gate("eGetLcFailure")), gate("eTerminateProcesses"),
                   gate("eStopQyrFW"), gate("eJoinQyrFW")]
        report(noted=noted, answers=answers)
    """)
    assert run.out["answers"] == [False, "None", 0, True, True], run.Report()
    assert run.out["noted"] == [["_IsXTaskRunning", [12345]], ["_GetLcFailure", []], ["_TerminateProcesses", [None]],
                                ["_StopFW", []], ["_JoinFW", []]], run.Report()


# The task path's members that the runtime calls in C++ on its own classes, by class.
TASK_PATH_MEMBERS = [
    ("_raz.fwssys.fwmt.api.appjobenvoy", "_AppJobEnvoy", "Start"),
    ("_raz.fwssys.fwmt.api.appjobenvoy", "_AppJobEnvoy", "Join"),
    ("_raz.fwssys.fwcore.ipc.tsk.coreworker", "_CoreWorker", "StartTask"),
    ("_raz.fwssys.fwcore.ipc.tsk.basecorejob", "_AbsCoreJob", "JoinTask"),
    ("_raz.fwssys.fwmt.ruzar.appjoblink", "_AppJobLink", "_StartRUzar"),
    ("_raz.fwssys.fwmt.ruzar.appjoblink", "_AppJobLink", "_StopRUzar"),
    ("_raz.fwssys.fwmt.ruzar.appjoblink", "_AppJobLink", "_JoinRUzar"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobroster", "_TaskManager", "StartRUzar"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobroster", "_TaskManager", "StopRUzar"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobroster", "_TaskManager", "JoinRUzar"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet", "_SetStartArgs"),
    ("_raz.fwssys.fwcore.ipc.tsk.coreworker", "_CoreWorker", "_PcSetVitalBroker"),
    ("_raz.fwssys.fwmt.ruzar.appjoblink", "_AppJobLink", "_PcSetVitalBroker"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobemblem", "_JobEmblem", "_UpdateRuntimeIDs"),
    ("_raz.fwssys.fwcore.ipc.tsk.corejobfault", "_CoreJobFault", "_currentErrorEntry"),
    ("_raz.fwssys.fwmt.api.hookjobenvoy", "_RCTAgentBase", "_RcIsDetachedFromFW"),
    ("_raz.fwssys.fwmt.api.hookjobenvoy", "_RCTAgentBase", "_RcRunTask"),
    ("qyrbelrte._qrteg._rfwg.gatejobs", "_XTask", "isDetachedFromFW"),
    ("_raz.fwssys.fwmt.api.appjobenvoy", "_AppJobEnvoy", "isDetachedFromFW"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobkit", "_RUzarApiGuide", "isProvidingSetUpXTask"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobkit", "_RUzarApiGuide", "isProvidingTearDownXTask"),
    ("_raz.fwssys.fwcore.ipc.tsk.coreworker", "_CoreWorker._XTaskExecutorTable", "_GetApiExecutor"),
    ("qyrbelrte._qrteg._rfwg.gatejobs", "_XTask", "__init__"),
    ("qyrbelrte._qrteg._rfwg.gatejobs", "_XTask", "Start"),
    ("qyrbelrte._qrteg._rfwg.gatejobs", "_XTask", "Join"),
    ("qyrbelrte._qrteg._rfwg.gatejobs", "_XTask", "isRunning"),
    ("_raz.fwssys.fwmt.api.appjobenvoy", "_AppJobEnvoy", "isRunning"),
    ("_raz.fwssys.fwcore.types.sharedkinds", "_FwDecoFunc", "__call__"),
    ("_raz.fwssys.fwmt.api.appjobenvoy", "_AppJobEnvoy", "isAttachedToFW"),
    ("_raz.fwssys.fwmt.api.appjobenvoy", "_AppJobEnvoy", "taskConfig"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobkit", "_EUTaskApiFuncTag", "MapToTaskExecutionPhaseID"),
    ("_raz.fwssys.fwcore.ipc.tsk.jobkit", "_ETaskRightFlag", "hasXTaskTaskRight"),
]


def test_a_task_path_member_replaced_on_its_class_is_called(framework):
    """Each member of the start, stop and join path, replaced on its class by a Python
    definition that notes the call and calls the member it replaced, while the framework
    runs: a task started, stopped and joined through the gate reaches the replacement, and
    after the restore the next task runs without it; every task runs and ends."""
    run = run_body(f"""
        import importlib
        MEMBERS = {TASK_PATH_MEMBERS!r}
        noted, cycles, seen = [], [], []
        def one():
            t = Task("t", run=lambda t: cycles.append(1) or CONTINUE, periodMS=5)
            assert t.Start() is True
            until(lambda: cycles, "the first cycle")
            assert t.Stop() is True and t.Join(30.0) is True and not t.isRunning
            cycles.clear()
        for module, cls_name, name in MEMBERS:
            cls = importlib.import_module(module)
            for part in cls_name.split("."):
                cls = getattr(cls, part)
            own = cls.__dict__.get(name)
            inherited = next(c.__dict__[name] for c in cls.__mro__ if name in c.__dict__)
            if isinstance(inherited, property):
                replaced = property(lambda self, _get=inherited.__get__: noted.append(1) or _get(self))
            else:
                def replaced(self, *a, _inherited=inherited, **k):
                    noted.append(1)
                    return _inherited(self, *a, **k)
            setattr(cls, name, replaced)
            try:
                one()
            finally:
                setattr(cls, name, own) if own is not None else delattr(cls, name)
            during = len(noted)
            one()
            seen.append([name, during, len(noted) - during])
            noted.clear()
        request(K.eStopQyrFW)
        report(seen=seen, fw=request(K.eJoinQyrFW))
    """, start=WARNING)
    seen = [[name, during > 0, after] for name, during, after in run.out["seen"]]
    assert seen == [[name, True, 0] for _, _, name in TASK_PATH_MEMBERS], run.Report()
    assert run.out["fw"] is True, run.Report()


def test_a_tasks_record_has_each_cycles_run_number_when_its_run_is_called(framework):
    """The run number a cycle counts is in the task's monitor record by the time the cycle's
    run callback runs; the record keeps the last one after the end."""
    run = run_body("""
        from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster
        seen, box = [], []

        def look(t):
            thrd = _JobRoster()._GetCurTask()
            box[:] = [thrd]
            seen.append([thrd.xrNumber, thrd.lcDynamicTLB.xrNumber])
            return CONTINUE if len(seen) < 3 else STOP

        job = Task("cycles", run=look, periodMS=5)
        assert job.agent._RcStart() and job.agent._RcJoin(30000)
        report(seen=seen, last=box[0].xrNumber, fw=gate("eStopQyrFW") and gate("eJoinQyrFW"))
    """)
    assert run.out == {"seen": [[0, 0], [1, 1], [2, 2]], "last": 2, "fw": True}, run.Report()


def test_a_tasks_record_read_at_each_phase_is_one_object_with_its_answers(framework):
    """The task's monitor record read from Python at its set-up, runs and tear-down: the same
    object while it is held, its answers as each phase left them, still so after the join."""
    run = run_body("""
        from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster
        seen, box = [], []

        def look(where):
            thrd = _JobRoster()._GetCurTask()
            dyn = thrd.lcDynamicTLB
            same = dyn is box[1] if box else None
            box[:] = [thrd, dyn]
            seen.append([where, same, dyn is thrd.lcDynamicTLB, dyn is thrd._lcDynTLB, str(dyn.jobCondition),
                         dyn.xrNumber, dyn.isValid, dyn.isCleanedUp, dyn.isRunning, dyn._isDummyTLB])

        def on_run(t):
            look("run")
            return CONTINUE if len(seen) < 3 else STOP

        job = Task("phases", setup=lambda t: look("setup") or CONTINUE, run=on_run,
                   teardown=lambda t: look("teardown") or CONTINUE, periodMS=5)
        assert job.agent._RcStart() and job.agent._RcJoin(30000)
        thrd, dyn = box
        report(seen=seen, after=[thrd.lcDynamicTLB is dyn, str(dyn.jobCondition), dyn.xrNumber],
               fw=gate("eStopQyrFW") and gate("eJoinQyrFW"))
    """)
    seen = [["setup", None, True, True, "2", -1, True, False, True, False],
            ["run", True, True, True, "2", 0, True, False, True, False],
            ["run", True, True, True, "2", 1, True, False, True, False],
            ["teardown", True, True, True, "9", 1, True, False, False, False]]
    assert run.out == {"seen": seen, "after": [True, "3", 1], "fw": True}, run.Report()
