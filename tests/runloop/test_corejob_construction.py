"""Construction of a runnable-driven framework task: refused profiles, the factory's own
refusals, generated names and ids, the host thread, the badge, the task's queries, and
clean-up."""

import gc
import sys
import threading
import weakref

import pytest

from loopkit import AC, ES, K, RUN, AppConfig, Rbl, app_conn, make_task, run, text
from threadkit import Worker

from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.ipc.tsk.corejobplan import _CoreJobProfile
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID


def dead_thread():
    t = threading.Thread(target=lambda: None)
    t.start()
    t.join()
    return t


@pytest.mark.parametrize("make, code", [
    (lambda: _CoreJob(fwtPrf_=object()), "VFE_00207"),
    (lambda: _CoreJob(rbl_="x"), "VFE_00208"),
    (lambda: _CoreJob(1), "VFE_00207"),
], ids=["no profile", "no runnable", "profile by position"])
def test_a_refused_construction_leaves_an_invalid_task_without_badge(reports, make, code):
    task = make()
    assert reports.codes()[-1] == code
    assert task.jobEmblem is None and not task.isValid and task._isInvalid
    task.CleanUp()  # does nothing further


@pytest.mark.parametrize("make, code", [
    (lambda: _CoreJobProfile(), "VFE_00208"),
    (lambda: _CoreJobProfile(Rbl(RUN)(), enclHThrd_=dead_thread()), "VFE_00209"),
], ids=["profile without runnable", "enclosed thread not alive"])
def test_a_profile_given_by_the_caller_is_refused_but_left_alone(reports, make, code):
    profile = make()
    valid = profile.isValid
    reports.clear()
    task = _CoreJob(fwtPrf_=profile)
    assert code in reports.codes() and task.jobEmblem is None
    assert profile.isValid == valid  # not cleaned up by the task


def test_a_profile_made_from_the_arguments_is_cleaned_up_when_refused(reports):
    rbl = Rbl(RUN)()
    task = _CoreJob(rbl_=rbl, enclHThrd_=dead_thread())
    assert "VFE_00209" in reports.codes() and task.jobEmblem is None
    # The runnable is free again: a new profile may bind it.
    assert _CoreJobProfile(rbl).isValid


def test_the_factory(reports):
    invalid = _CoreJobProfile()
    reports.clear()
    assert _CoreJob._CreateTask(fwtPrf_=invalid) is None and reports.codes() == ["VUE_00013"]
    reports.clear()
    tpAttrs = {_CoreJobProfile._ATTR_KEY_ENCLOSED_PYTHREAD: None}
    assert _CoreJob._CreateTask(rbl_=Rbl(RUN)(), tpAttrs_=tpAttrs) is None and reports.codes() == ["VUE_00014"]
    reports.clear()
    assert _CoreJob._CreateTask(fwtPrf_=object()) is None and reports.codes() == ["VFE_00207"]
    reports.clear()
    assert _CoreJob._CreateTask(None, object()) is None and reports.codes()[-1] == "VFE_00208"
    task = _CoreJob._CreateTask(rbl_=Rbl(RUN)())
    assert isinstance(task, _CoreJob) and task.isValid


NAMES = [
    # runnable kind, connection config, core head, expected kind, name prefix, booked id
    ("framework", K.eFwRbl, None, False, _ETaskType.eCoreJob, "eMisc_TNPrefix_DTask", None),
    ("main task", K.eFwRbl, None, True, _ETaskType.eCoreHeadTask, "eMisc_TNPrefix_DTask", None),
    ("application", K.eXTaskRbl, AppConfig(501234), False, _ETaskType.eXTaskTask, "eMisc_TNPrefix_CXTask", 501234),
    ("callback-defined", K.eXTaskRbl, AppConfig(501235, rc=True), False, _ETaskType.eXTaskTask,
     "eMisc_TNPrefix_CRCTask", 501235),
    ("main application", K.eMainXTaskRbl, AppConfig(501236), False, _ETaskType.eMainXTaskTask,
     "eMisc_TNPrefix_CXTask", 501236),
]


@pytest.mark.parametrize("kind, config, head, taskType, prefix, booked", [n[1:] for n in NAMES],
                         ids=[n[0] for n in NAMES])
def test_generated_names_ids_and_kinds(kind, config, head, taskType, prefix, booked):
    conn = app_conn(config) if config is not None else None
    rbl = Rbl(RUN)(kind=kind, ruzarConn_=conn)
    task = _CoreJob(rbl_=rbl, taskName_="given name", bCoreHead_=head)
    assert task.isValid
    uid = task.dtaskUID
    if booked is not None:
        assert uid == booked and conn.offered == [task]
    # The name given is not used: prefix text directly followed by the decimal id.
    assert task.dtaskName == text(prefix) + str(uid)
    assert task.jobEmblem.taskType == taskType
    assert task._dtaskProfile.dtaskName == task.dtaskName and task._dtaskProfile.isFrozen
    # The host thread: new, named after the task, not started; no native id before it runs.
    host = task.dHThrd
    assert isinstance(host, threading.Thread) and host.name == task.dtaskName and not host.is_alive()
    assert task.jobEmblem.threadUID == id(host) and task.jobEmblem.threadNID is None
    assert task.isEnclosingPyThread is False and task.dJobConditionID == ES.eInitialized
    task.CleanUp()


def test_a_connection_that_refuses_the_task_ends_the_construction():
    conn = app_conn()
    conn.accept = False
    task = _CoreJob(rbl_=Rbl(RUN)(kind=K.eXTaskRbl, ruzarConn_=conn))
    assert task.jobEmblem is None and not task.isValid


def test_the_queries_of_a_task_and_after_its_clean_up():
    rbl = Rbl(RUN)(periodMS=0)
    task = make_task(rbl)
    profile = task._dtaskProfile
    assert task._tdMtx is not None and task.sendOperator is rbl and task._dxUnit is rbl
    assert task._xcard is rbl._xcard and task._hpKA is False and task._xrNumber == -1
    assert task._daprofile is profile and task._isAutoStartEnclHThrdEnabled is False
    assert task.GetLcCompID() == _ELcCompID.eFwSrv and task.taskApiContext == AC.eDontCare
    prefix = text("eMisc_LogPrefix_Task") + text("eMisc_Shared_FmtStr_010", task.dtaskName)
    assert task._CoreJob__logPrefix == prefix
    assert task._logPrefixCtr == prefix + text("eMisc_LogPrefix_ExecCounter", -1)
    assert run(task) == ES.eDone
    assert task._xrNumber == 0 and task._logPrefixCtr.endswith(text("eMisc_LogPrefix_ExecCounter", 0))

    task.CleanUp()
    assert task._isInvalid and task.jobEmblem is None and task.dHThrd is None
    assert task._tdMtx is None and task.sendOperator is None and task._xrNumber is None
    assert task._dtaskProfile is None and task.GetLcCompID() == _ELcCompID.eMiscComp
    # The runnable is let go, not cleaned up; the profile the task made itself is ended.
    assert rbl._dTask is None and not rbl._isInvalid and not profile.isValid
    task.CleanUp()


def test_a_profile_given_by_the_creator_outlives_the_task():
    rbl = Rbl(RUN)()
    profile = _CoreJobProfile(rbl)
    task = _CoreJob(fwtPrf_=profile)
    assert task._dtaskProfile is profile and task._CoreJob__bA is False
    task.CleanUp()
    assert profile.isValid


@pytest.mark.parametrize("kind, comp", [(K.eFwRbl, _ELcCompID.eFwSrv), (K.eUserRbl, _ELcCompID.eMiscComp),
                                        (K.eCoreHeadRbl, _ELcCompID.eCoreHead)])
def test_the_lifecycle_component_follows_the_runnable_kind(kind, comp):
    from loopkit import CEASE, FWCEH, PREP
    extra = (PREP, CEASE, FWCEH) if kind == K.eCoreHeadRbl else ()
    task = _CoreJob(rbl_=Rbl(RUN, *extra)(kind=kind))
    assert task.GetLcCompID() == comp
    task._dxUnit.CleanUp()
    assert task.GetLcCompID() == _ELcCompID.eMiscComp  # a runnable that is gone


def test_a_runnable_bound_to_its_task_prints_the_badge():
    rbl = Rbl(RUN)()
    task = make_task(rbl)
    badge = task.jobEmblem
    prefix = text("eMisc_TNPrefix_Runnable")
    assert str(rbl) == rbl.ToString() == prefix + badge.ToString(bCompact_=True)
    full = rbl._ToString(bCompact_=False)
    assert full == prefix + badge.ToString(bCompact_=False) and full != str(rbl)
    assert badge.ToString(False, False) == badge.ToString(bCompact_=True)  # the task's own form
    task.CleanUp()


def _shape(obj, depth=2):
    """The instance's fields in their order, each as its class (and its own fields, nested)."""
    out = []
    for key, value in vars(obj).items():
        nested = _shape(value, depth - 1) if depth and hasattr(value, "__dict__") and not callable(value) else None
        out.append((key, type(value), nested))
    return out


def _new_task_thread():
    task = _CoreJob(rbl_=Rbl(RUN)())
    try:
        return task.dHThrd
    finally:
        task.CleanUp()


@pytest.mark.parametrize("daemon", [False, True], ids=["from a plain thread", "from a daemon thread"])
def test_the_host_thread_is_as_the_host_makes_it(daemon):
    def make():
        host = _new_task_thread()
        return host, threading.Thread(group=None, target=host._target, name=host.name, args=(), kwargs={},
                                      daemon=None)

    host, ref = Worker(make).join() if daemon else make()  # the worker's thread is a daemon
    # Past the constructor's fields the runtime's own start step (the state lock filed).
    assert type(host) is threading.Thread and _shape(host)[:-1] == _shape(ref)
    assert _shape(host)[-1][0] == "_set_tstate_lock"
    assert host.daemon is daemon and host._args == () and host._kwargs == {} and host._stderr is ref._stderr
    assert not host.is_alive() and host.ident is None and not host._started.is_set()
    assert host in threading._dangling
    # Its event and condition work as the host's own.
    host._started.set()
    assert host._started.wait(0) and host._started._cond._lock.acquire(False)


class _Gone:
    pass


class _RecordingSet(weakref.WeakSet):
    def add(self, item):
        self.added.append(weakref.ref(item))
        super().add(item)


@pytest.mark.parametrize("how", ["shipped", "removals pending", "subclass", "add replaced", "add on the instance"])
def test_the_host_thread_is_filed_in_the_dangling_set_as_its_add_files_it(monkeypatch, how):
    ws = _RecordingSet() if how == "subclass" else weakref.WeakSet()
    ws.added = []
    monkeypatch.setattr(threading, "_dangling", ws)
    held = None
    if how == "removals pending":
        gone = [_Gone(), _Gone()]
        for g in gone:
            ws.add(g)
        held = iter(ws)
        next(held)  # an iteration under way (it holds one of them) defers the other's removal
        del gone, g
        gc.collect()
        assert ws._pending_removals
    elif how == "add replaced":
        own = weakref.WeakSet.add
        monkeypatch.setattr(weakref.WeakSet, "add", lambda self, item: (self.added.append(weakref.ref(item)), own(self, item))[1])
    elif how == "add on the instance":
        ws.add = lambda item: (ws.added.append(weakref.ref(item)), weakref.WeakSet.add(ws, item))[1]
    host = _new_task_thread()
    assert host in ws and not ws._pending_removals
    assert [r() for r in ws.added] == ([] if how in ("shipped", "removals pending") else [host])
    # Held weakly, with the set's own removal.
    count = len(ws)
    del host
    gc.collect()
    assert len(ws) == count - 1
    del held


@pytest.mark.parametrize("how", ["add on the instance", "removals pending", "data replaced"])
def test_a_change_to_the_dangling_set_after_a_first_thread_is_seen_by_the_next(monkeypatch, how):
    ws = weakref.WeakSet()
    ws.added = []
    monkeypatch.setattr(threading, "_dangling", ws)
    first = _new_task_thread()
    assert first in ws and ws.added == []
    held = None
    if how == "add on the instance":
        ws.add = lambda item: (ws.added.append(weakref.ref(item)), weakref.WeakSet.add(ws, item))[1]
    elif how == "removals pending":
        gone = [_Gone(), _Gone()]
        for g in gone:
            ws.add(g)
        held = iter(ws)
        next(held)
        del gone, g
        gc.collect()
        assert ws._pending_removals
    else:
        ws.data = set(ws.data)
    second = _new_task_thread()
    assert first in ws and second in ws and not ws._pending_removals
    assert [r() for r in ws.added] == ([second] if how == "add on the instance" else [])
    del held


def test_a_descriptor_put_on_the_thread_class_under_a_field_name_takes_the_field(monkeypatch):
    seen = []
    # (Other threads keep reading their own field.)
    monkeypatch.setattr(threading.Thread, "_stderr",
                        property(lambda s: s.__dict__.get("_seen", s.__dict__.get("_stderr")),
                                 lambda s, v: (seen.append(v), s.__dict__.__setitem__("_seen", v))[0]),
                        raising=False)
    host = _new_task_thread()
    assert seen == [sys.stderr] and host._stderr is sys.stderr and "_stderr" not in vars(host)
    monkeypatch.undo()
    assert "_stderr" in vars(_new_task_thread())


@pytest.mark.parametrize("cls, field, part", [(threading.Event, "_flag", lambda t: t._started),
                                               (threading.Condition, "_waiters", lambda t: t._started._cond)],
                         ids=["event", "condition"])
def test_a_descriptor_on_the_event_or_condition_class_takes_its_field(monkeypatch, cls, field, part):
    seen = []
    monkeypatch.setattr(cls, field, property(lambda s: s.__dict__.get("_seen"),
                                             lambda s, v: (seen.append(v), s.__dict__.__setitem__("_seen", v))[0]),
                        raising=False)
    host = _new_task_thread()
    assert len(seen) == 1 and getattr(part(host), field) is seen[0] and field not in vars(part(host))
    monkeypatch.undo()
    host = _new_task_thread()
    assert field in vars(part(host)) and not host._started.is_set()


def _cells(fn):
    return [c.cell_contents for c in fn.__closure__]


@pytest.mark.parametrize("how", ["shipped", "hooks replaced", "maker replaced", "profiled"])
def test_the_threads_exception_hook_is_the_one_its_module_makes(monkeypatch, how):
    made, got = [], []
    if how == "hooks replaced":
        monkeypatch.setattr(threading, "excepthook", lambda args: got.append(args.exc_type))
        monkeypatch.setattr(sys, "excepthook", lambda *a: None)
    elif how == "maker replaced":
        own = threading._make_invoke_excepthook
        monkeypatch.setattr(threading, "_make_invoke_excepthook", lambda: (made.append(1), own())[1])
    if how == "profiled":
        # A profile function sees the maker run.
        seen = set()
        sys.setprofile(lambda frame, event, arg: seen.add(frame.f_code.co_name))
        try:
            host = _new_task_thread()
        finally:
            sys.setprofile(None)
        made = [1] if "_make_invoke_excepthook" in seen else []
    else:
        host = _new_task_thread()
    assert made == ([] if how in ("shipped", "hooks replaced") else [1])
    hook, ref = host._invoke_excepthook, threading._make_invoke_excepthook()
    assert (hook.__code__, hook.__globals__, hook.__qualname__, hook.__module__, hook.__defaults__) == \
        (ref.__code__, ref.__globals__, ref.__qualname__, ref.__module__, ref.__defaults__)
    assert hook is not ref and _cells(hook) == _cells(ref)
    if how == "hooks replaced":
        try:
            raise KeyError("x")
        except KeyError:
            hook(host)
        assert got == [KeyError]


def _printer(*args, **kwargs):
    pass


@pytest.mark.parametrize("what", ["threading.excepthook", "sys.excepthook", "sys.exc_info", "builtins.print",
                                  "threading.print"])
def test_a_later_threads_exception_hook_closes_over_what_stands_then(monkeypatch, what):
    first = _new_task_thread()._invoke_excepthook
    owner, name = what.split(".")
    mod = {"threading": threading, "sys": sys, "builtins": __import__("builtins")}[owner]
    replacement = {"print": _printer, "exc_info": lambda: (None, None, None)}.get(name, lambda *a: None)
    monkeypatch.setattr(mod, name, replacement, raising=False)
    hook, ref = _new_task_thread()._invoke_excepthook, threading._make_invoke_excepthook()
    assert replacement in _cells(hook) and replacement not in _cells(first)
    assert _cells(hook) == _cells(ref)
    monkeypatch.undo()
    assert _cells(_new_task_thread()._invoke_excepthook) == _cells(first)


def test_each_host_thread_has_fields_of_its_own():
    one, two = _new_task_thread(), _new_task_thread()
    assert vars(one) is not vars(two) and list(vars(one))[:-1] == list(vars(two))[:-1]
    for field in ("_kwargs", "_started", "_target"):
        assert getattr(one, field) is not getattr(two, field)
    assert one._started._cond is not two._started._cond
    ref = threading.Thread(target=one._target, name="ref")
    assert _shape(one._started._cond) == _shape(ref._started._cond)
    one._kwargs["x"] = 1
    one.__dict__["_extra"] = 1
    one.name = "renamed"
    three = _new_task_thread()
    assert three._kwargs == {} and "_extra" not in vars(three) and three.name != "renamed"
    assert not two._started.is_set() and two.name != "renamed"


class _CountedThread(threading.Thread):
    made = 0

    def __init__(self, *args, **kwargs):
        type(self).made += 1
        super().__init__(*args, **kwargs)


class _CountedEvent(threading.Event):
    pass


def _counted_init(cls):
    own = cls.__init__

    def init(self, *args, **kwargs):
        init.made += 1
        own(self, *args, **kwargs)

    init.made = 0
    return init


@pytest.mark.parametrize("where", ["thread class", "event class", "thread init", "event init", "condition init"])
def test_a_host_class_or_constructor_replaced_makes_the_thread(monkeypatch, where):
    if where == "thread class":
        monkeypatch.setattr(threading, "Thread", _CountedThread)
        _CountedThread.made = 0
        assert type(_new_task_thread()) is _CountedThread and _CountedThread.made == 1
    elif where == "event class":
        monkeypatch.setattr(threading, "Event", _CountedEvent)
        assert type(_new_task_thread()._started) is _CountedEvent
    else:
        cls = {"thread init": threading.Thread, "event init": threading.Event,
               "condition init": threading.Condition}[where]
        init = _counted_init(cls)
        monkeypatch.setattr(cls, "__init__", init)
        _new_task_thread()
        assert init.made == 1
    monkeypatch.undo()
    assert type(_new_task_thread()) is threading.Thread
