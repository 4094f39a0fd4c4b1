"""The task mirror: what a new one answers, its state queries and texts while connected and
after detach, the set-once compound id, and the task-owned data, which a read restores only
when it was stored as serialised."""

import pickle

import pytest

from ruzarkit import Mirror, U, text
from standins import FakeConn
from threadkit import Worker

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskSelfCheckResultID
from qyrbelrte.api import CompoundTUID

CONFIG = object()


def test_a_new_mirror():
    agent = object()
    m = Mirror(agent, CONFIG, "alias1")
    assert not any((m.mrIsStarted, m.mrIsDone, m.mrIsCanceled, m.mrIsFailed, m.mrIsStopping, m.mrIsCanceling,
                    m.mrIsAborting, m.mrIsConnected))
    assert (m.mrRUzarName, m.mrAliasName, m.mrRUzarUID, m._mrRUzarXState, m._mrTaskCompUID, m.mrUTConn) == \
        ("alias1", "alias1", None, None, None, None)
    assert m.mrUTAgent is agent and m.mrRUzarProfile is CONFIG and m._mrIsRcTaskMirror is False
    assert m._mrSelfCheckResult is _ETaskSelfCheckResultID.eScrNA
    assert m._mrRUzarXStateAsStr == "None" and m._MrGetUData() is None
    assert str(m) == text("eAppJobLink_XTaskMirror_ToString_01", "alias1", "None")
    assert Mirror(None, None, None, bRcTM_=True)._mrIsRcTaskMirror is True


def test_the_name_falls_back_to_the_alias_until_one_is_stored():
    m = Mirror(None, CONFIG, None)
    assert m.mrRUzarName is None
    m.mrAliasName = "later"
    assert m.mrRUzarName == "later"
    m._MrUpdateTaskID(501007, "XTask_7")
    assert (m.mrRUzarName, m.mrRUzarUID, m.mrAliasName) == ("XTask_7", 501007, "later")


@pytest.mark.parametrize("state, holding", [
    (U.eUTPendingRun, {"mrIsStarted"}),
    (U.eUTDone, {"mrIsStarted", "mrIsDone"}),
    (U.eUTCanceled, {"mrIsStarted", "mrIsCanceled"}),
    (U.eUTFailed, {"mrIsStarted", "mrIsFailed"}),
    (U.eUTStopping, {"mrIsStarted", "mrIsStopping"}),
    (U.eUTCanceling, {"mrIsStarted", "mrIsStopping", "mrIsCanceling"}),
    (U.eUTAborting, {"mrIsStarted", "mrIsAborting"}),
    (None, set()),
], ids=lambda v: getattr(v, "name", None))
def test_state_queries(state, holding):
    names = ("mrIsStarted", "mrIsDone", "mrIsCanceled", "mrIsFailed", "mrIsStopping", "mrIsCanceling", "mrIsAborting")
    m = Mirror(None, CONFIG, "a")
    m._MrUpdateJobCondition(U.eUTRunning)
    m._MrUpdateJobCondition(state)
    assert {n for n in names if getattr(m, n)} == holding
    assert m._mrRUzarXState is state


def connected(m, state_text="from the connection"):
    conn = FakeConn(_isUTConnected=True, _utXStateToString=state_text)
    agent = object()
    m._MrUpdateConn(conn, agent, True)
    return conn, agent


def test_the_state_text_comes_from_the_connection_while_it_is_connected():
    m = Mirror(None, CONFIG, "a")
    conn, agent = connected(m)
    m._MrUpdateJobCondition(U.eUTRunning)
    assert (m.mrUTConn, m.mrUTAgent, m._RUzarMirror__bS, m.mrIsConnected) == (conn, agent, True, True)
    assert m._mrRUzarXStateAsStr == "from the connection"
    assert str(m) == text("eAppJobLink_XTaskMirror_ToString_01", "a", "from the connection")
    conn._isUTConnected = False
    assert not m.mrIsConnected and m._mrRUzarXStateAsStr == U.eUTRunning._ToString(True)


@pytest.mark.parametrize("state", [U.eUTDone, U.eUTRunning], ids=lambda s: s.name)
def test_detach_keeps_the_last_state_in_its_detached_text(state):
    m = Mirror(None, CONFIG, "a")
    connected(m)
    m._MrUpdateJobCondition(U.eUTPendingRun, bDetach_=False)
    assert m.mrUTConn is not None and m.mrUTAgent is not None
    m._MrUpdateJobCondition(state, bDetach_=True)
    assert (m.mrUTConn, m.mrUTAgent, m.mrIsConnected) == (None, None, False)
    suffix = "" if state.isUtTerminated else text("eEUTaskXState_ToString_01")
    assert m._mrRUzarXStateAsStr == state._ToString(False) + suffix
    assert m.mrIsDone == (state is U.eUTDone)


def test_the_compound_id_is_set_once_and_only_to_a_compound_id():
    m = Mirror(None, CONFIG, "a")
    m._mrTaskCompUID = [501001, 1]
    assert m._mrTaskCompUID is None
    first = CompoundTUID(501001, 1)
    m._mrTaskCompUID = first
    m._mrTaskCompUID = (501002, 2)
    assert m._mrTaskCompUID is first
    plain = Mirror(None, CONFIG, "b")
    plain._mrTaskCompUID = (3, 4)
    assert plain._mrTaskCompUID == (3, 4)


def test_self_check_result_and_alias_are_stored_unchecked():
    m = Mirror(None, CONFIG, "a")
    m._mrSelfCheckResult = "anything"
    m.mrAliasName = 7
    assert (m._mrSelfCheckResult, m.mrAliasName) == ("anything", 7)


# ---- task-owned data ---------------------------------------------------------------------

ran = []


class RunsCode:
    """An object whose restoring calls a function: the restore must never happen for bytes
    that came in as plain data."""

    def __reduce__(self):
        return (ran.append, ("restored",))


KEPT = object()
VALUE = {"k": [1, 2]}
DUMP = pickle.dumps([3, 4])


@pytest.mark.parametrize("data, ser, read, raw", [
    (KEPT, False, KEPT, KEPT),
    (VALUE, True, VALUE, "dump"),
    (DUMP, True, [3, 4], DUMP),
    (DUMP, False, DUMP, DUMP),
    (None, True, None, "dump"),
    (b"no pickle", False, b"no pickle", b"no pickle"),
], ids=["object kept", "serialised round trip", "bytes given as serialised", "bytes kept as given",
        "none serialised", "plain bytes"])
def test_task_owned_data(reports, data, ser, read, raw):
    m = Mirror(None, CONFIG, "a")
    m._MrSetUData(data, bSer_=ser)
    got, stored = m._MrGetUData(), m._MrGetUData(bDeser_=False)
    if read is KEPT:
        assert got is KEPT and stored is KEPT
    else:
        assert got == read
        if raw == "dump":
            assert isinstance(stored, bytes) and stored and pickle.loads(stored) == data
        else:
            assert stored == raw
    assert reports.codes() == []


def test_bytes_holding_code_come_back_unrun(reports):
    m = Mirror(None, CONFIG, "a")
    payload = pickle.dumps(RunsCode())
    m._MrSetUData(payload)
    assert m._MrGetUData() == payload and m._MrGetUData(True) == payload
    assert ran == [] and reports.codes() == []


def test_data_that_cannot_be_serialised_is_reported_and_none_is_stored(reports):
    m = Mirror(None, CONFIG, "a")
    m._MrSetUData(VALUE)
    m._MrSetUData(lambda: None, bSer_=True)
    assert "UE_00111" in reports.codes()
    assert m._MrGetUData() is None and m._MrGetUData(False) is None


def test_bytes_given_as_serialised_that_are_no_dump_read_as_none(reports):
    m = Mirror(None, CONFIG, "a")
    m._MrSetUData(b"no pickle", bSer_=True)
    assert m._MrGetUData() is None and "UE_00112" in reports.codes()
    assert m._MrGetUData(False) == b"no pickle"


def test_reads_racing_writes_see_the_data_with_its_mark(reports):
    # Plain bytes and serialised values alternate: a read that paired the data with the
    # other write's mark would restore the plain bytes (UE_00112) or hand out a dump.
    m = Mirror(None, CONFIG, "a")
    rounds = 3000

    def write():
        for i in range(rounds):
            m._MrSetUData(b"plain") if i % 2 else m._MrSetUData({"i": i}, True)

    def read():
        seen = set()
        for _ in range(rounds):
            got = m._MrGetUData()
            seen.add("plain" if got == b"plain" else type(got).__name__)
        return seen

    writer, reader = Worker(write), Worker(read)
    writer.join()
    assert reader.join() <= {"plain", "dict", "NoneType"}
    assert "UE_00112" not in reports.codes()
