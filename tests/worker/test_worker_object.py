"""The framework thread as an object: construction and its refusals, names and kinds,
agent references and executor table, queries, and clean-up."""

import threading
import types

import pytest
from workerkit import App, Config, Conn, codes, text, xtask

from _raz.fwssys.fwcore.base import coreinvocable
from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.tsk import corejobfault, jobemblem
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker, _XTaskApiExecutor
from _raz.fwssys.fwcore.ipc.tsk.coreworkerplan import _CoreWorkerProfile
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag, _ETaskType, _ETaskXPhaseID, _EUTaskApiFuncTag as Tag
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _RUzarApiGuide
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwcore.types import _pyxprobe as probe
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID as XC
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsSlotsObject


def target(*args, **kwargs):
    return None


def ended_thread():
    t = threading.Thread(target=lambda: None)
    t.start()
    t.join(20)
    return t


@pytest.mark.parametrize("make, code", [
    (lambda o: _CoreWorker._CreateThread(fwthrdPrf_=object()), "VFE_00229"),
    (lambda o: _CoreWorker._CreateThread(fwthrdPrf_=_CoreWorkerProfile(thrdTgtCIF_=_CoreInvocable(target),
                                                                         taskName_="  ")), "VFE_00230"),
    (lambda o: _CoreWorker._CreateThread(ruzarConn_=_NoCardConn()), "VFE_00211"),
    (lambda o: _CoreWorker._CreateThread(enclHThrd_=ended_thread(), bASEnclHThrd_=False), "VFE_00231"),
    (lambda o: _CoreWorker._CreateThread(enclHThrd_=o, bASEnclHThrd_=True), "VFE_00212"),
], ids=["not a profile", "invalid profile", "connection without card", "ended thread",
        "auto-start on another thread"])
def test_create_thread_refusals(reports, other, make, code):
    assert make(other) is None
    assert code in codes(reports)


def _NoCardConn():
    c = Conn(App(), Config())
    c._xCard = None
    return c


def test_refused_card(reports):
    # A given card that cannot be used fails even before the connection is looked at.
    for card in (object(), _JobTimeSheet(runPhaseFreqMS_="soon")):
        reports.clear()
        w = _CoreWorker(thrdTgtCIF_=_CoreInvocable(target), txCard_=card)
        assert (w.jobEmblem, w._isInvalid) == (None, True)
        assert codes(reports)[-1:] == ["VFE_00210"]


def test_generated_names(other):
    core = _ETaskRightFlag._CoreJobRightDefaultMask()
    w = _CoreWorker._CreateThread(enclHThrd_=other, bASEnclHThrd_=False, tpAttrs_={"taskRights": core},
                                  taskName_="ignored")
    assert w.dtaskUID == 1002 and w.jobEmblem.taskType is _ETaskType.eCoreWorker
    assert w.dtaskName == text("eMisc_TNPrefix_DThread") + "1002"
    assert other.name == "Other"  # an enclosed thread keeps its own name
    w.CleanUp()

    plain = _CoreWorker._CreateThread(thrdTgtCIF_=_CoreInvocable(target))
    assert plain.dtaskName == text("eMisc_TNPrefix_DThread") + str(plain.dtaskUID)
    assert plain.dHThrd.name == plain.dtaskName and not plain.dHThrd.is_alive()
    assert plain.threadNID is None
    plain.CleanUp()

    for rc, prefix in ((False, "eMisc_TNPrefix_XTask"), (True, "eMisc_TNPrefix_RCTask")):
        x, _ = xtask(App(), rc=rc, taskID=501007)
        assert x.dtaskName == text(prefix) + "501007" and x.dtaskUID == 501007
        x.CleanUp()


def test_kinds_component_ids_and_cards(other):
    cif = _CoreInvocable(target)
    plain = _CoreWorker._CreateThread(thrdTgtCIF_=cif)
    main, mainConn = xtask(App(), main=True)
    app, _ = xtask(App())
    auto = _CoreWorker._CreateThread(enclHThrd_=other, bAEnclHThrd_=True, bASEnclHThrd_=True)
    encl = _CoreWorker._CreateThread(enclHThrd_=other, bASEnclHThrd_=False)
    rows = [
        (plain, _ETaskType.eCCoreWorker, _ELcCompID.eFwThrd),
        (main, _ETaskType.eMainXTaskThread, _ELcCompID.eMainXTask),
        (app, _ETaskType.eXTaskThread, _ELcCompID.eXTask),
        (auto, _ETaskType.eCoreWorker, _ELcCompID.eUThrd),
        (encl, _ETaskType.eCoreWorker, _ELcCompID.eFwThrd),
    ]
    for w, kind, comp in rows:
        assert (w.jobEmblem.taskType, w._GetLcCompID()) == (kind, comp)
    # A plain target thread has no error-notification callable; the others have one.
    assert plain.taskError is not None and plain._PcClientName() == plain.dtaskName
    # The automatically enclosed thread runs at once, without card and never auto-started.
    assert (auto.isRunning, auto.taskXPhase, auto._xcard) == (True, _ETaskXPhaseID.eDummyRunningAutoEnclThread, None)
    # Cards: a new thread has the card's default period, an enclosing one a single cycle,
    # an application task a copy of its connection's card.
    assert plain._xcard.runPhaseFreqMS == _JobTimeSheet().runPhaseFreqMS
    assert encl._xcard.runPhaseFreqMS == 0
    assert main._xcard is not mainConn._xCard and main._xcard.runPhaseFreqMS == mainConn._xCard.runPhaseFreqMS
    for w, _, _ in rows:
        w.CleanUp()
        assert w._GetLcCompID() is _ELcCompID.eMiscComp and w._isInvalid


def test_start_arguments_go_to_the_card_of_a_plain_thread():
    w = _CoreWorker._CreateThread(thrdTgtCIF_=_CoreInvocable(target), args_=[1, 2], kwargs_={"k": 3})
    assert (tuple(w._xcard.args), dict(w._xcard.kwargs)) == ((1, 2), {"k": 3})
    # Held by the thread: one object while Python holds it, a state change seen through it.
    card = w._xcard
    assert w._xcard is card
    card._SetStartArgs(4)
    assert tuple(w._xcard.args) == (4,)
    w.CleanUp()
    assert w._xcard is None


@pytest.mark.parametrize("setup, teardown, config, tags", [
    (None, None, {}, [Tag.eXFTRunXTask]),
    ((True,), (True,), {}, [Tag.eXFTRunXTask, Tag.eXFTSetUpXTask, Tag.eXFTTearDownXTask]),
    ((True,), (True,), {"setup": False}, [Tag.eXFTRunXTask, Tag.eXFTTearDownXTask]),
    ((True,), (True,), {"teardown": False}, [Tag.eXFTRunXTask, Tag.eXFTSetUpXTask]),
])
def test_executor_table(setup, teardown, config, tags):
    w, conn = xtask(App(setup=setup, teardown=teardown), **config)
    assert conn.offered == [w] and w._utConn is conn
    assert w._dxUnit == conn._utAgent._xUnit
    table = w._CoreWorker__xtors
    found = [t for t in (Tag.eXFTRunXTask, Tag.eXFTSetUpXTask, Tag.eXFTTearDownXTask)
             if table._GetApiExecutor(t) is not None]
    assert found == tags
    assert table._GetApiExecutor(Tag.eNone) is None and table._GetApiExecutor(1) is None
    executors = [table._GetApiExecutor(t) for t in found]
    assert all(isinstance(e, _XTaskApiExecutor) and not e._XTaskApiExecutor__isInvalid for e in executors)
    w.CleanUp()
    assert all(e._XTaskApiExecutor__isInvalid for e in executors)
    assert table._GetApiExecutor(Tag.eXFTRunXTask) is None
    assert conn.names("_DisconnectRUzar", "CleanUp") == ["_DisconnectRUzar", "CleanUp"]


@pytest.mark.parametrize("answer, tags", [
    (lambda own, guide, tag: own(guide, tag), ["RunXTask", "SetUpXTask"]),
    (lambda own, guide, tag: tag.name == "eXFTRunXTask", ["RunXTask"]),
], ids=["own answer", "run only"])
def test_the_executor_table_follows_a_guide_test_replaced_on_its_class(monkeypatch, answer, tags):
    # The guide's bits are read in C++ while its class keeps the test; a replacement decides.
    asked = []
    own = _RUzarApiGuide._IsProvidingApiFunction
    monkeypatch.setattr(_RUzarApiGuide, "_IsProvidingApiFunction",
                        lambda guide, tag: (asked.append(tag.name), answer(own, guide, tag))[1])
    w, _ = xtask(App(setup=(True,)), teardown=False)
    table = w._CoreWorker__xtors
    found = [t.name[4:] for t in (Tag.eXFTRunXTask, Tag.eXFTSetUpXTask, Tag.eXFTTearDownXTask)
             if table._GetApiExecutor(t) is not None]
    assert asked == ["eXFTRunXTask", "eXFTSetUpXTask", "eXFTTearDownXTask"] and found == tags
    w.CleanUp()


@pytest.mark.parametrize("part, field", [(_CoreWorker._XTaskExecutorTable, "__xtors"), (_CoreWorker._UTRefs, "__utr")])
def test_the_threads_own_parts_are_cleaned_up_as_their_class_says(monkeypatch, part, field):
    # The parts Python has not asked for are cleaned up in C++; a clean-up replaced on their
    # class is called on the object made then, and one asked for stays the same object.
    w, _ = xtask(App())
    held = getattr(w, "_CoreWorker" + field)
    assert getattr(w, "_CoreWorker" + field) is held and not held._bCleanedUp
    del held
    calls = []
    own = part.CleanUp
    monkeypatch.setattr(part, "CleanUp", lambda self: (calls.append(type(self)), own(self)))
    w.CleanUp()
    assert calls == [part] and getattr(w, "_CoreWorker" + field) is None


@pytest.mark.parametrize("part, field", [(_CoreWorker._XTaskExecutorTable, "__xtors"), (_CoreWorker._UTRefs, "__utr")])
def test_a_held_parts_clean_up_follows_its_class_from_one_clean_up_to_the_next(monkeypatch, part, field):
    # The class's answer is kept between clean-ups: a replacement made after one is called at
    # the next, and the class's own is again what runs once the replacement is gone.
    calls, own = [], part.CleanUp
    for replaced in (False, True, False):
        if replaced:
            monkeypatch.setattr(part, "CleanUp", lambda self: (calls.append(type(self)), own(self)))
        else:
            monkeypatch.undo()
        w, _ = xtask(App())
        assert getattr(w, "_CoreWorker" + field) is not None  # a part made only when read
        w.CleanUp()
        assert getattr(w, "_CoreWorker" + field) is None and w._isInvalid
    assert calls == [part]


@pytest.mark.parametrize("asked", ["never", "before the clean-up", "cleaned up on its own"])
def test_the_agent_references_hold_the_agent_read_at_construction(asked):
    # Whenever Python first asks for them, the references hold the agent the thread read
    # from its connection (not one the connection names later), and the thread's unit is
    # read through them; cleaned up, they hold none.
    w, conn = xtask(App())
    agent = conn._utAgent
    conn._utAgent = types.SimpleNamespace(_xUnit="another unit")
    refs = None if asked == "never" else w._CoreWorker__utr
    if refs is not None:
        assert w._CoreWorker__utr is refs and refs._UTRefs__a is agent
    if asked == "cleaned up on its own":
        refs.CleanUp()
        assert refs._UTRefs__a is None and w._dxUnit is None and w._CoreWorker__utr is refs
    else:
        assert w._dxUnit == agent._xUnit
    w.CleanUp()
    assert w._CoreWorker__utr is None and w._dxUnit is None and (refs is None or refs._UTRefs__a is None)


@pytest.mark.parametrize("name", ["DefaultApiMask", "AddApiFuncTag", "isXTaskExecutionAPI"])
def test_executor_table_asks_a_tag_member_replaced_on_the_class(monkeypatch, name):
    # The tag enumeration's own members are asked in C++; one replaced on the class is called.
    calls = []
    own = Tag.__dict__[name]
    if isinstance(own, property):
        monkeypatch.setattr(Tag, name, property(lambda s: (calls.append(name), own.fget(s))[1]))
    else:
        fn = getattr(Tag, name)
        monkeypatch.setattr(Tag, name, staticmethod(lambda *a: (calls.append(name), fn(*a))[1]))
    w, _ = xtask(App(setup=(True,), teardown=(True,)), teardown=False)
    table = w._CoreWorker__xtors
    assert calls and [t for t in (Tag.eXFTRunXTask, Tag.eXFTSetUpXTask, Tag.eXFTTearDownXTask)
                      if table._GetApiExecutor(t) is not None] == [Tag.eXFTRunXTask, Tag.eXFTSetUpXTask]
    w.CleanUp()


@pytest.mark.parametrize("how", ["subclass in the module", "__init__ replaced on the class"])
@pytest.mark.parametrize("module, name, part", [
    (jobemblem, "_JobEmblem", lambda w: w.jobEmblem),
    (coreinvocable, "_CoreInvocable", None),
    (corejobfault, "_CoreJobFault", lambda w: w.taskError),
])
def test_parts_are_made_by_the_class_their_module_holds(monkeypatch, module, name, part, how):
    # The runtime's own classes are built in C++; a stand-in or a replaced constructor is called.
    made = []
    own = getattr(module, name)
    init = own.__init__
    first, _ = xtask(App())  # made with the module as shipped first
    first.CleanUp()

    def noted(self, *a, **k):
        made.append(self)
        init(self, *a, **k)

    if how == "subclass in the module":
        monkeypatch.setattr(module, name, type("Noted" + name, (own,), {"__init__": noted}))
    else:
        monkeypatch.setattr(own, "__init__", noted)
    w, _ = xtask(App())
    assert len(made) == 1 and (part is None or part(w) is made[0])
    w.CleanUp()
    monkeypatch.undo()
    w, _ = xtask(App())
    assert len(made) == 1 and (part is None or type(part(w)) is own)
    w.CleanUp()


@pytest.mark.parametrize("module, name, member", [
    (coreinvocable, "_CoreInvocable", "isValid"),
    (corejobfault, "_CoreJobFault", "jobEmblem"),
])
def test_a_parts_member_replaced_on_its_class_is_asked(monkeypatch, module, name, member):
    # The construction asks the parts it just made in C++ while their classes keep the member;
    # a replacement answering none or false refuses the thread (no thread is made).
    cls, seen = getattr(module, name), []
    monkeypatch.setattr(cls, member, property(lambda o: seen.append(o)))
    w, _ = xtask(App())
    assert seen and w is None


@pytest.mark.parametrize("answer, kind", [(True, "_TaskErrorExtended"), (False, "_CoreJobFault")])
def test_the_error_record_follows_a_listener_right_replaced_on_the_badge_class(monkeypatch, answer, kind):
    # The badge's listener right is read in C++ while its class keeps the property; the
    # replacement's answer picks the error record's class.
    seen = []
    monkeypatch.setattr(jobemblem._JobEmblem, "hasForeignErrorListnerTaskRight",
                        property(lambda b: seen.append(b) or answer))
    w, _ = xtask(App())
    monkeypatch.undo()
    assert seen and type(w._tskError).__name__ == kind
    w.CleanUp()


def test_a_constructor_replaced_on_the_class_makes_the_thread(monkeypatch):
    # The task manager's creation builds the bound class in C++; a replaced `__init__` is called.
    made = []
    init = _CoreWorker.__init__

    def noted(self, *a, **k):
        made.append(k)
        init(self, *a, **k)

    monkeypatch.setattr(_CoreWorker, "__init__", noted)
    w, _ = xtask(App())
    assert len(made) == 1 and made[0]["ruzarConn_"] is w._utConn and w.jobEmblem is not None
    w.CleanUp()


class Cleanable:
    def __init__(self):
        self.cleaned = 0

    def CleanUp(self):
        self.cleaned += 1


@pytest.mark.parametrize("make", [dict, lambda d: types.MappingProxyType(dict(d))], ids=["dict", "read-only map"])
def test_executor_table_over_a_given_map(make):
    run, down = Cleanable(), Cleanable()
    dx = make({Tag.eXFTRunXTask: run, Tag.eXFTTearDownXTask: down})
    table = _CoreWorker._XTaskExecutorTable(dx)
    assert table._XTaskExecutorTable__dx is dx  # kept, not copied
    assert table._GetApiExecutor(Tag.eXFTRunXTask) is run and table._GetApiExecutor(Tag.eXFTSetUpXTask) is None
    table.CleanUp()
    table.CleanUp()
    assert (run.cleaned, down.cleaned) == (1, 1) and table._GetApiExecutor(Tag.eXFTRunXTask) is None


class _Card(_JobTimeSheet):
    pass


def _own_override(calls):
    class Card(_JobTimeSheet):
        def CleanUp(self):
            calls.append("override")
    return Card()


def _on_the_instance(calls):
    card = _Card()
    card.CleanUp = lambda: calls.append("instance")
    return card


def _patched_after_use(calls):
    class Card(_JobTimeSheet):
        pass
    _CoreWorker._XTaskExecutorTable({Tag.eXFTRunXTask: Card()}).CleanUp()  # the class is learnt as it was
    Card.CleanUp = lambda self: calls.append("patched")
    return Card()


@pytest.mark.parametrize("make, called", [
    (lambda calls: _JobTimeSheet(), []),
    (lambda calls: _Card(), []),
    (_own_override, ["override"]),
    (_on_the_instance, ["instance"]),
    (_patched_after_use, ["patched"]),
], ids=["runtime class", "plain subclass", "override", "on the instance", "class patched after use"])
def test_executor_table_cleans_runtime_parts_as_their_class_says(make, called):
    # The runtime's own clean-up runs in C++; an override or a replacement is still called.
    calls = []
    card = make(calls)
    table = _CoreWorker._XTaskExecutorTable({Tag.eXFTRunXTask: card})
    table.CleanUp()
    assert calls == called
    assert card._bCleanedUp is (not called)


def test_clean_up_of_many_classes_follows_each_class_change():
    # Far more classes than the kept answers hold, each learnt by a clean-up, then every third
    # patched and every fifth given its own override after: each next instance is cleaned up
    # as its class now says, whatever other classes were learnt in between.
    calls = []
    classes = [type(f"Card{i}", (_JobTimeSheet,), {}) for i in range(150)]
    for _ in range(2):
        for c in classes:
            _CoreWorker._XTaskExecutorTable({Tag.eXFTRunXTask: c()}).CleanUp()
    for i, c in enumerate(classes):
        if i % 3 == 0:
            c.CleanUp = lambda self, i=i: calls.append(("patched", i))
        elif i % 5 == 0:
            classes[i] = type(f"Own{i}", (c,), {"CleanUp": lambda self, i=i: calls.append(("own", i))})
    cards = [c() for c in classes]
    for card in cards:
        _CoreWorker._XTaskExecutorTable({Tag.eXFTRunXTask: card}).CleanUp()
    expected = [("patched", i) if i % 3 == 0 else ("own", i) for i in range(150) if i % 3 == 0 or i % 5 == 0]
    assert calls == expected
    assert [card._bCleanedUp for card in cards] == [i % 3 != 0 and i % 5 != 0 for i in range(150)]
    # A patch taken back: the runtime's own clean-up again.
    del classes[0].CleanUp
    card = classes[0]()
    _CoreWorker._XTaskExecutorTable({Tag.eXFTRunXTask: card}).CleanUp()
    assert card._bCleanedUp is True and len(calls) == len(expected)


class _Own(_AbsSlotsObject):
    def __init__(self, log):
        _AbsSlotsObject.__init__(self)
        self.log = log

    def _CleanUp(self):
        self.log.append(self)

    def _ToString(self):
        return "own"


class _OwnSub(_Own):
    pass


def _apart_init(self, log):
    probe.CastSide.__init__(self)
    _Own.__init__(self, log)


# Two bound bases: the instance's C++ parts lie apart, the root in the second.
_Apart = type("Apart", (probe.CastSide, _Own), {"__init__": _apart_init})


def test_clean_up_reaches_each_object_of_classes_cleaned_in_turn(reports):
    # Objects of several classes cleaned up in turn, again and again: each clean-up reaches
    # its own object's hook and marks that object alone; a half-made one is reported as its
    # own clean-up reports it.
    log = []
    makers = [lambda: _Own(log), lambda: _OwnSub(log), lambda: _Apart(log), _JobTimeSheet]
    for _ in range(3):
        objs = [make() for make in makers]
        for o in objs:
            assert o._bCleanedUp is False
            _CoreWorker._XTaskExecutorTable({Tag.eXFTRunXTask: o}).CleanUp()
            assert o._bCleanedUp is True
        assert log[-3:] == objs[:3]
    assert len(log) == 9
    assert reports.all() == []
    for cls in (_Own, _OwnSub, _Apart):
        half = cls.__new__(cls)
        _CoreWorker._XTaskExecutorTable({Tag.eXFTRunXTask: half}).CleanUp()
        half.CleanUp()
        assert half._bCleanedUp is None
    assert reports.codes() == ["VFE_00472"] * 6 and len(log) == 9


def test_executor_table_over_no_map():
    # Built without checks: what is no map holds no executor, and looking up never fails.
    table = _CoreWorker._XTaskExecutorTable([Tag.eXFTRunXTask])
    assert table._GetApiExecutor(Tag.eXFTRunXTask) is None
    table.CleanUp()


def test_refusals_after_the_profile_step(reports):
    # A task object without a run callback: the guide has no mask (F9); the connection's
    # mirror is never offered the thread.
    conn = Conn(App(run=None), Config())
    assert _CoreWorker._CreateThread(ruzarConn_=conn) is None and conn.offered == []
    # The application side refuses the thread (F10): the thread is cleaned up completely.
    w, conn = xtask(App(), accept=False)
    assert w is None and len(conn.offered) == 1 and conn.names("_DisconnectRUzar", "CleanUp") == ["_DisconnectRUzar", "CleanUp"]


def test_hpka_reads_only_an_abort_command():
    w, _ = xtask(App())
    guide = w._CoreWorker__ag
    for recorded, expected in ((None, False), (True, False), (XC.eContinueOrOK, False), (XC.eAbortOrFailed, True)):
        guide._SetGetReturnedExecCmd(recorded, bApplyConvertBefore_=False)
        assert w._hpKA is expected
    w.CleanUp()
    assert w._hpKA is False


def test_profile_ownership_and_single_clean_up():
    cif = _CoreInvocable(target)
    given = _CoreWorkerProfile(thrdTgtCIF_=cif)
    w = _CoreWorker._CreateThread(fwthrdPrf_=given)
    assert w._daprofile is given and w._CoreWorker__dthreadProfile is given
    w.CleanUp()
    assert given.isFrozen and given.threadTarget is cif and cif.isValid  # the caller's profile stays
    w.CleanUp()
    assert (w._daprofile, w._xcard, w._tdMtx, w.jobEmblem, w.dHThrd) == (None, None, None, None, None)
    own = _CoreWorker._CreateThread(thrdTgtCIF_=cif)
    prof = own._daprofile
    own.CleanUp()
    assert not prof.isValid and not cif.isValid  # made by the thread: cleaned up with it


class _OtherTargetProfile(_CoreWorkerProfile):
    other = None

    @property
    def threadTarget(self):
        return type(self).other


@pytest.mark.parametrize("cls, cleaned", [
    (_CoreWorkerProfile, "given"),
    (_OtherTargetProfile, "other"),
], ids=["runtime class", "own threadTarget"])
def test_the_thread_cleans_up_the_target_its_own_profile_answers(monkeypatch, cls, cleaned):
    # The profile the thread made is read in C++; a subclass put in the module is asked.
    from _raz.fwssys.fwcore.ipc.tsk import coreworkerplan
    targets = {"given": _CoreInvocable(target), "other": _CoreInvocable(target)}
    monkeypatch.setattr(_OtherTargetProfile, "other", targets["other"])
    monkeypatch.setattr(coreworkerplan, "_CoreWorkerProfile", cls)
    w = _CoreWorker._CreateThread(thrdTgtCIF_=targets["given"])
    assert type(w._daprofile) is cls
    w.CleanUp()
    assert not targets[cleaned].isValid


class _StartupProfile(_CoreWorkerProfile):
    @property
    def isEnclosingStartupThread(self):
        return True


class _ArgsProfile(_CoreWorkerProfile):
    @property
    def args(self):
        return [7]


@pytest.mark.parametrize("cls, expected", [
    (_CoreWorkerProfile, (False, (1,))),
    (_StartupProfile, (True, (1,))),
    (_ArgsProfile, (False, (7,))),
], ids=["runtime class", "own startup flag", "own arguments"])
def test_the_thread_reads_a_given_profile_as_its_class_answers(cls, expected):
    # The runtime's profile is read in C++; a subclass's own query is what the thread reads.
    w = _CoreWorker._CreateThread(fwthrdPrf_=cls(thrdTgtCIF_=_CoreInvocable(target), args_=[1]))
    assert (w.jobEmblem.isEnclosingStartupThread, tuple(w._xcard.args)) == expected
    w.CleanUp()


def test_log_prefixes():
    w, _ = xtask(App())
    head = text("eMisc_LogPrefix_Thread") + text("eMisc_Shared_FmtStr_010", w.dtaskName)
    assert w._CoreWorker__logPrefix == head
    first = w._logPrefixCtr
    w._IncEuRNumber()
    assert first == head + text("eMisc_LogPrefix_ExecCounter", -1)
    assert w._logPrefixCtr == head + text("eMisc_LogPrefix_ExecCounter", 0)
    w.CleanUp()
