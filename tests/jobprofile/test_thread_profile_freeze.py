"""Thread profile: validation, freezing with the thread's id and name, the start-up thread,
the text form and clean-up."""

import threading

import pytest

from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
from workerstandins import VS, W, codes, conn, host_thread, target


def warning(name):
    return _CoreWordingVault.GetText(_ECoreWordingKey.eLogMsg_ThreadProfile_TID_008).format(name)


def warnings(reports):
    return [r[3] for r in reports.all() if r[1] == "_LogWarning"]


# id: (profile maker, Freeze arguments, answer, status after, codes)
FREEZE = {
    "target": (lambda: W(thrdTgtCIF_=target()), (3, "T3"), True, VS.eFrozen, []),
    "async connection": (lambda: W(ruzarConn_=conn()), (3, "T3"), True, VS.eFrozen, []),
    "sync task on its thread": (lambda: W(conn(sync=True), None, host_thread()), (3, "T3"), True, VS.eFrozen, []),
    "enclosed thread": (lambda: W(enclHThrd_=host_thread()), (3, "T3"), True, VS.eFrozen, []),
    "not valid": (lambda: W(), (3, "T3"), False, VS.eNone, ["FE_00332"]),
    "invalid": (lambda: W(thrdTgtCIF_=len), (3, "T3"), False, VS.eInvalid, ["FE_00332"]),
    "no name": (lambda: W(thrdTgtCIF_=target()), (3,), False, VS.eInvalid, ["FE_00334"]),
    "connection without agent": (lambda: _bound_then(lambda p: p.utConn.__setattr__("_utAgent", None)), (3, "T3"),
                                 False, VS.eInvalid, ["FE_00333"]),
}


def _bound_then(change):
    p = W(ruzarConn_=conn())
    change(p)
    return p


@pytest.mark.parametrize("make, args, answer, status, expected", FREEZE.values(), ids=FREEZE.keys())
def test_freeze(reports, make, args, answer, status, expected):
    p = make()
    reports.clear()
    assert p.Freeze(*args) is answer
    assert p.profileStatus is status and codes(reports) == expected
    if answer:
        assert (p.dtaskUID, p.dtaskName, p.args, p.kwargs) == (3, "T3", [], {})


def test_freeze_replaces_a_held_name_with_a_warning(reports):
    p = W(thrdTgtCIF_=target(), taskName_="mine", args_=[1])
    assert p.Freeze(thrdName_="generated")
    assert (p.dtaskUID, p.dtaskName, p.args) == (0, "generated", [1])
    assert warnings(reports) == [warning("mine")]
    reports.clear()
    assert p.Freeze(4, "again") is False and codes(reports) == ["FE_00331"] and p.isFrozen


@pytest.mark.parametrize("given, expected", [({"args_": [1, 2]}, ([1, 2], {})), ({"kwargs_": {"k": 1}}, ([], {"k": 1})),
                                             ({"args_": [], "kwargs_": {}}, ([], {}))])
def test_freeze_keeps_given_arguments_and_fills_the_others(given, expected):
    first, second = W(thrdTgtCIF_=target(), **given), W(thrdTgtCIF_=target())
    assert first.Freeze(1, "T1") and second.Freeze(2, "T2")
    assert (first.args, first.kwargs) == expected and first.profileAttributes["taskID"] == 1
    # Filled ones are each profile's own.
    assert second.args == [] and second.kwargs == {}
    assert second.args is not first.args and second.kwargs is not first.kwargs


def test_freeze_without_name_warns_first_then_refuses(reports):
    p = W(thrdTgtCIF_=target(), taskName_="mine")
    reports.clear()
    assert p.Freeze() is False
    assert [r[1:3] for r in reports.all()] == [("_LogWarning", 0), ("_LogOEC(fatal)", "FE_00334")]
    assert p.profileStatus is VS.eInvalid


def test_validate_runs_once(reports):
    p = W(thrdTgtCIF_=target())
    reports.clear()
    p._Validate({W._ATTR_KEY_ARGS: [1]})
    assert codes(reports) == ["FE_00716"] and p.args is None and p.isValid


def test_validation_hands_the_connection_to_the_thread_setter():
    c = conn(sync=True)
    p = W(tpAttrs_={W._ATTR_KEY_ENCLOSED_PYTHREAD: host_thread(), W._ATTR_KEY_XTASK_CONN: c})
    assert p.isValid and p.utConn is c and p.isDrivingXTaskTaskProfile


def test_text_form_and_driving_query():
    assert W(thrdTgtCIF_=target()).ToString() == "_CoreWorkerProfile"
    sub = type("MyWorkerProfile", (W,), {})
    assert sub(thrdTgtCIF_=target()).ToString() == "MyWorkerProfile"
    assert W(ruzarConn_=conn()).isDrivingXTaskTaskProfile and not W(thrdTgtCIF_=target()).isDrivingXTaskTaskProfile


def test_cleanup_ends_the_profile_and_empties_its_arguments():
    p = W(thrdTgtCIF_=target(), args_=[1, 2], kwargs_={"k": 1})
    assert p.Freeze(1, "T1")
    args, kwargs = p.args, p.kwargs
    p.CleanUp()
    assert (args, kwargs) == ([], {})
    assert (p.profileAttributes, p.profileStatus, p.isValid, p.args, p.dtaskName) == (None, None, False, None, None)
    p.CleanUp()


@pytest.fixture
def startup_is_this_thread():
    """The calling (main) thread recorded as the start-up thread; the record dropped after."""
    def reset():
        jobkit._JobKit._DepInjection(_EDepInjCmd.eDeInject)
        jobkit._StartupThread._DepInjection(_EDepInjCmd.eDeInject)
        jobkit._StartupThread._GetInstance().CleanUp()

    reset()
    jobkit._JobKit.GetStartupThread()
    assert jobkit._JobKit.IsStartupThread(threading.current_thread())
    yield threading.current_thread()
    reset()


def test_enclosing_the_start_up_thread(startup_is_this_thread):
    p = W(enclHThrd_=startup_is_this_thread)
    assert p.isEnclosingPyThread and p.isEnclosingStartupThread
    assert p.dtaskName == startup_is_this_thread.name
    q = W(enclHThrd_=host_thread())
    assert q.isEnclosingPyThread and q.isEnclosingStartupThread is False


@pytest.mark.parametrize("query, key, value", [
    ("dtaskName", "taskName", "renamed"), ("dtaskUID", "taskID", 9), ("args", "args", [5]), ("kwargs", "kwargs", {"a": 1}),
    ("threadTarget", "threadTarget", "other"), ("taskRightsMask", "taskRights", 7),
    ("isAutoStartEnclHThrdEnabled", "autoStartEnclosedPyThread", True), ("utConn", "ruzarConn", "c"),
    ("enclosedPyThread", "enclosedPyThread", "t"),
])
def test_queries_read_the_attributes_as_they_are_now(query, key, value):
    p = W(thrdTgtCIF_=target(), taskName_="mine")
    assert p.Freeze(1, "T1")
    p.profileAttributes[key] = value
    assert getattr(p, query) == value
    del p.profileAttributes[key]
    assert getattr(p, query) is None
    p.CleanUp()
    assert getattr(p, query) is None
