"""Thread profile: construction, the binding setters, the argument setters and the check of
an enclosed thread against an application task's connection."""

import threading

import pytest

from workerstandins import TR, VS, W, Conn, codes, conn, host_thread, target


class Fresh(W):
    """A thread profile whose construction validates nothing: it stays fresh (eNone)."""

    def _Validate(self, dictAttrs_):
        pass


def fresh():
    p = Fresh()
    assert p.profileStatus is VS.eNone
    return p


# id: (constructor arguments, status, rights, codes)
BUILT = {
    "connection of an async task": (lambda: dict(ruzarConn_=conn()), VS.eValid, 16385, []),
    "target": (lambda: dict(thrdTgtCIF_=target()), VS.eValid, 16384, []),
    "target with core-job rights": (
        lambda: dict(thrdTgtCIF_=target(), tpAttrs_={W._ATTR_KEY_TASK_RIGHTS: TR.eCoreJob}),
        VS.eInvalid, None, ["FE_00342", "UE_00098"]),
    "enclosed thread": (lambda: dict(enclHThrd_=host_thread()), VS.eValid, 16384, []),
    "enclosed thread of a sync task": (lambda: dict(enclHThrd_=host_thread(), ruzarConn_=conn(sync=True)),
                                       VS.eValid, 16385, []),
    "enclosed thread with a core-job mask": (
        lambda: dict(enclHThrd_=host_thread(), tpAttrs_={W._ATTR_KEY_TASK_RIGHTS: TR.eCoreJob}),
        VS.eValid, 32768, []),
    "nothing": (lambda: dict(), VS.eNone, None, ["UE_00098"]),
    "rights alone": (lambda: dict(tpAttrs_={W._ATTR_KEY_TASK_RIGHTS: TR.eAppJob}), VS.eNone, None, ["UE_00098"]),
    "name twice": (lambda: dict(thrdTgtCIF_=target(), taskName_="a", tpAttrs_={W._ATTR_KEY_TASK_NAME: "b"}),
                   VS.eInvalid, None, ["FE_00328"]),
    "name twice and a bad target": (lambda: dict(thrdTgtCIF_=len, taskName_="a", tpAttrs_={W._ATTR_KEY_TASK_NAME: "b"}),
                                    VS.eInvalid, None, ["FE_00328"]),
    "rights as integer": (lambda: dict(thrdTgtCIF_=target(), tpAttrs_={W._ATTR_KEY_TASK_RIGHTS: 16384}),
                          VS.eInvalid, None, ["FE_00103", "FE_00329"]),
    "rights with undefined bits": (lambda: dict(thrdTgtCIF_=target(), tpAttrs_={W._ATTR_KEY_TASK_RIGHTS: TR(0x20)}),
                                   VS.eInvalid, None, ["FE_00329"]),
    "target not wrapped": (lambda: dict(thrdTgtCIF_=len), VS.eInvalid, None, ["FE_00103"]),
    "target and connection": (lambda: dict(thrdTgtCIF_=target(), ruzarConn_=conn()), VS.eInvalid, None, ["FE_00330"]),
    "target and thread": (lambda: dict(thrdTgtCIF_=target(), enclHThrd_=host_thread()), VS.eInvalid, None,
                          ["FE_00330"]),
    "attributes as a list": (lambda: dict(thrdTgtCIF_=target(), tpAttrs_=[1]), VS.eInvalid, None, ["FE_00103"]),
}


@pytest.mark.parametrize("make, status, rights, expected", BUILT.values(), ids=BUILT.keys())
def test_construction(reports, make, status, rights, expected):
    p = W(**make())
    assert p.profileStatus is status and codes(reports) == expected
    assert (None if p.taskRightsMask is None else int(p.taskRightsMask)) == rights
    if status is not VS.eValid:
        assert (p.utConn, p.threadTarget, p.enclosedPyThread, p.dtaskName) == (None,) * 4
        assert p.isEnclosingPyThread is False and p.isDrivingXTaskTaskProfile is False


def test_user_error_text_of_a_profile_that_ends_not_valid(reports):
    from workerstandins import W as _W  # noqa: F401
    W()
    (report,) = [r for r in reports.all() if r[2] == "UE_00098"]
    from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
    assert report[:2] == ("twinjournalface", "_LogErrorEC")
    assert report[3] == _CoreWordingVault.GetText(_ECoreWordingKey.eLogMsg_ThreadProfile_TID_004)


def test_reduced_logging_calls_take_their_keyword_names(reports):
    from _rfwpia import twinjournalface as twin
    from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
    twin._LogOEC(bFatal_=True, errCode=EC.FE_00334)
    twin._LogErrorEC(errCode=EC.UE_00098, msg="not valid")
    twin._LogWarning(msg="name replaced")
    assert [r[2] for r in reports.all() if r[0] == "twinjournalface"][:2] == ["FE_00334", "UE_00098"]


def test_values_of_a_valid_profile(reports):
    c, th = conn(sync=True), host_thread("Caller")
    p = W(c, None, th, True, tpAttrs_={"unknown": 1})
    assert (p.utConn, p.enclosedPyThread, p.dtaskName, p.isAutoStartEnclHThrdEnabled) == (c, th, "Caller", True)
    assert p.isEnclosingPyThread and p.isEnclosingStartupThread is False and p.isDrivingXTaskTaskProfile
    assert (p.args, p.kwargs, p.dtaskUID, p.isThreadProfile) == (None, None, None, True)
    assert "unknown" not in p.profileAttributes and reports.all() == []


def test_name_is_stripped_and_a_blank_name_refused(reports):
    assert W(thrdTgtCIF_=target(), taskName_="  job  ").dtaskName == "job"
    p = W(thrdTgtCIF_=target(), taskName_="   ")
    assert p.profileStatus is VS.eInvalid


def test_second_and_later_constructions_reuse_the_handler_table():
    a, b = W(thrdTgtCIF_=target()), W(thrdTgtCIF_=target())
    assert a._GetProfileHandlersList() is b._GetProfileHandlersList()
    table = a._GetProfileHandlersList()
    assert [(r.attrName, r.handler.__name__, r.optAttrsNames) for r in table] == [
        (W._ATTR_KEY_ENCLOSED_PYTHREAD, "SetEnclosedPyThread",
         [W._ATTR_KEY_XTASK_CONN, W._ATTR_KEY_TASK_NAME, W._ATTR_KEY_TASK_RIGHTS,
          W._ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD]),
        (W._ATTR_KEY_XTASK_CONN, "SetXTaskConn", [W._ATTR_KEY_TASK_NAME, W._ATTR_KEY_TASK_RIGHTS]),
        (W._ATTR_KEY_THREAD_TARGET, "SetThreadTarget", [W._ATTR_KEY_TASK_NAME, W._ATTR_KEY_TASK_RIGHTS]),
        (W._ATTR_KEY_ARGS, "SetArgs", None),
        (W._ATTR_KEY_KWARGS, "SetKwargs", None),
    ]


def test_first_constructions_on_two_threads_register_one_table(reports):
    cls = type("RacingProfile", (W,), {})  # a class name without a table yet
    barrier, built = threading.Barrier(2), []

    def build():
        barrier.wait(10)
        built.append(cls(thrdTgtCIF_=target()))

    threads = [threading.Thread(target=build) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
        assert not t.is_alive()
    assert [p.isValid for p in built] == [True, True] and "FE_00826" not in codes(reports)


# ---- connection-and-thread check ---------------------------------------------------------

CHECK = {
    "neither": (lambda: (None, None), True, []),
    "thread alone": (lambda: (host_thread(), None), True, []),
    "no host thread": (lambda: ("thread", None), False, ["FE_00103"]),
    "connection of no interface": (lambda: (None, object()), False, ["FE_00103"]),
    "no agent": (lambda: (None, Conn(None)), False, ["FE_00354"]),
    "agent of no interface": (lambda: (None, Conn(object())), False, ["FE_00356"]),
    "detached": (lambda: (None, conn(attached=False)), False, ["FE_00355"]),
    "external queue": (lambda: (None, conn(xq=True, sync=True)), False, ["FE_00357"]),
    "internal queue": (lambda: (None, conn(iq=True)), False, ["FE_00357"]),
    "sync without thread": (lambda: (None, conn(sync=True)), False, ["FE_00358"]),
    "async with thread": (lambda: (host_thread(), conn()), False, ["FE_00358"]),
    "async": (lambda: (None, conn()), True, []),
    "sync with thread": (lambda: (host_thread(), conn(sync=True)), True, []),
}


@pytest.mark.parametrize("make, ok, expected", CHECK.values(), ids=CHECK.keys())
def test_connection_and_thread_check(reports, make, ok, expected):
    th, c = make()
    assert W._CoreWorkerProfile__ValidateRUzarConn(enclHThrd_=th, utConn_=c) is ok
    assert codes(reports) == expected


# ---- binding setters ---------------------------------------------------------------------

@pytest.mark.parametrize("setter, args, rights, expected", [
    ("SetXTaskConn", lambda: (conn(),), 16385, []),
    ("SetXTaskConn", lambda: (conn(), None, TR.eAppJob), None, ["FE_00338"]),
    ("SetXTaskConn", lambda: (conn(), None, TR.eCoreJob | TR.eXTaskTask), 32769, []),
    ("SetThreadTarget", lambda: (target(),), 16384, []),
    ("SetThreadTarget", lambda: (target(), None, TR.eCoreJob), None, ["FE_00342"]),
    ("SetThreadTarget", lambda: (target(), None, TR.eAppJob | TR.eXTaskTask), 16385, []),
    ("SetEnclosedPyThread", lambda: (host_thread(),), 16384, []),
    ("SetEnclosedPyThread", lambda: (host_thread(), conn(sync=True)), 16385, []),
    ("SetEnclosedPyThread", lambda: (host_thread(), conn(sync=True), None, TR.eAppJob), None, ["FE_00346"]),
    ("SetEnclosedPyThread", lambda: (host_thread(), None, None, TR.eCoreJob), 32768, []),
    ("SetEnclosedPyThread", lambda: (host_thread(), None, None, None, 1), None, ["FE_00103"]),
], ids=lambda v: v if isinstance(v, str) else None)
def test_binding_setters_on_a_fresh_profile(reports, setter, args, rights, expected):
    p = fresh()
    reports.clear()  # a fresh profile is not valid: its construction reported that
    assert getattr(p, setter)(*args()) is (rights is not None)
    assert codes(reports) == expected
    if rights is None:
        assert p.profileStatus is VS.eInvalid
    else:
        assert p.profileStatus is VS.eValid and int(p.taskRightsMask) == rights


def test_enclosed_thread_defaults():
    p = fresh()
    th, c = host_thread("Caller"), conn(sync=True)
    assert p.SetEnclosedPyThread(th, c)
    assert (p.dtaskName, p.utConn, p.enclosedPyThread, p.isAutoStartEnclHThrdEnabled) == ("Caller", c, th, False)
    q = fresh()
    assert q.SetXTaskConn(conn()) and W._ATTR_KEY_TASK_NAME not in q.profileAttributes


@pytest.mark.parametrize("first, second, codes_expected", [
    ("SetXTaskConn", "SetThreadTarget", ["FE_00340"]),
    ("SetThreadTarget", "SetEnclosedPyThread", ["FE_00344"]),
    ("SetEnclosedPyThread", "SetXTaskConn", ["FE_00336"]),
])
def test_a_second_binding_invalidates_and_a_third_reports_invalid(reports, first, second, codes_expected):
    args = {"SetXTaskConn": lambda: (conn(),), "SetThreadTarget": lambda: (target(),),
            "SetEnclosedPyThread": lambda: (host_thread(),)}
    p = fresh()
    reports.clear()
    assert getattr(p, first)(*args[first]())
    assert getattr(p, second)(*args[second]()) is False
    assert codes(reports) == codes_expected and p.profileStatus is VS.eInvalid
    reports.clear()
    assert not p.SetXTaskConn(conn()) and not p.SetThreadTarget(target()) and not p.SetEnclosedPyThread(host_thread())
    assert codes(reports) == ["FE_00337", "FE_00341", "FE_00345"] and p.profileStatus is VS.eInvalid


@pytest.mark.parametrize("setter, args, code", [
    ("SetXTaskConn", lambda: (conn(),), "FE_00335"),
    ("SetThreadTarget", lambda: (target(),), "FE_00339"),
    ("SetEnclosedPyThread", lambda: (host_thread(),), "FE_00343"),
])
def test_binding_setter_on_a_frozen_profile_is_refused_and_it_stays_frozen(reports, setter, args, code):
    p = W(thrdTgtCIF_=target())
    assert p.Freeze(5, "frozen")
    assert getattr(p, setter)(*args()) is False
    assert codes(reports) == [code] and p.profileStatus is VS.eFrozen and p.dtaskName == "frozen"


# ---- argument setters --------------------------------------------------------------------

def test_argument_setters():
    p = W(thrdTgtCIF_=target())
    args, kwargs = [1, 2], {"k": 3}
    assert p.SetArgs(args) and p.SetKwargs(kwargs)
    args.append(9)
    kwargs["x"] = 0
    assert (p.args, p.kwargs) == ([1, 2], {"k": 3})  # copies
    held = (p.args, p.kwargs)
    p.CleanUp()
    assert held == ([], {}) and (p.args, p.kwargs) == (None, None)  # holders see them emptied


@pytest.mark.parametrize("make, setter, value, status, code", [
    (lambda: W(thrdTgtCIF_=target()), "SetArgs", (1, 2), VS.eInvalid, "FE_00103"),
    (lambda: W(thrdTgtCIF_=target(), args_=[]), "SetArgs", [1], VS.eInvalid, "FE_00349"),
    (lambda: W(thrdTgtCIF_=target(), kwargs_={}), "SetKwargs", {}, VS.eInvalid, "FE_00352"),
    (lambda: W(thrdTgtCIF_=target()), "SetKwargs", [1], VS.eInvalid, "FE_00103"),
    (fresh, "SetArgs", [1], VS.eNone, "FE_00348"),
    (fresh, "SetKwargs", {}, VS.eNone, "FE_00351"),
    (lambda: _frozen(), "SetArgs", [1], VS.eFrozen, "FE_00347"),
    (lambda: _frozen(), "SetKwargs", {}, VS.eFrozen, "FE_00350"),
], ids=["tuple", "args-twice", "kwargs-twice", "kwargs-list", "args-fresh", "kwargs-fresh", "args-frozen",
        "kwargs-frozen"])
def test_argument_setters_refused(reports, make, setter, value, status, code):
    p = make()
    reports.clear()
    assert getattr(p, setter)(value) is False
    assert codes(reports) == [code] and p.profileStatus is status


def _frozen():
    p = W(thrdTgtCIF_=target())
    assert p.Freeze(1, "f")
    return p


def test_interfaces_answer_none_until_implemented():
    from _raz.fwssys.assys.ifs.jobweaveface import _ITaskConfig, _IUTAgent, _IUTaskConn, _IXTask
    from qyrbelrte.api import ITask
    cfg, agent, c = _ITaskConfig(), _IUTAgent(), _IUTaskConn()
    assert (cfg.isSyncTask, cfg.isExternalQueueEnabled, cfg.isInternalQueueEnabled) == (None, None, None)
    assert (agent.taskConfig, agent.isAborting, agent.isAttachedToFW, c._utAgent, agent._xtInst) == (None,) * 5
    assert isinstance(agent, _IXTask) and isinstance(agent, ITask)
