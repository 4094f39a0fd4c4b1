"""The connection's state queries, run number, current error, task identity, label, log
prefixes and text form."""

import threading

import pytest

from appjobkit import WAIT, S, U, Driver, ErrorEntry, ErrorRecord, RecordingMirror, link, text
from threadkit import Worker

from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
from _raz.fwssys.fwmt.ruzar.appjobterms import _RUzarMirror
from qyrbelrte.api import ITaskError

pytestmark = pytest.mark.timeout(60)

PREDICATES = ("_isStarted", "_isPendingRun", "_isRunning", "_isDone", "_isCanceled", "_isFailed", "_isStopping",
              "_isCanceling", "_isAborting")
# The predicate beside _isStarted that each execution state answers true.
OWN = {U.eUTPendingRun: "_isPendingRun", U.eUTRunning: "_isRunning", U.eUTDone: "_isDone",
       U.eUTCanceled: "_isCanceled", U.eUTFailed: "_isFailed", U.eUTStopping: "_isStopping",
       U.eUTCanceling: "_isCanceling", U.eUTAborting: "_isAborting"}
STATE_OF = {U.eUTInitialized: S.eInitialized, U.eUTPendingRun: S.ePendingRun, U.eUTRunning: S.eRunning,
            U.eUTDone: S.eDone, U.eUTCanceled: S.eCanceled, U.eUTFailed: S.eFailed, U.eUTStopping: S.eProcessingStopped,
            U.eUTCanceling: S.ePendingCancelRequest, U.eUTAborting: S.eProcessingAborted}


def test_without_a_driving_task_nothing_is_known(connector):
    conn, _ = link()
    assert not any(getattr(conn, p) for p in PREDICATES)
    assert (conn._utXStateToString, conn._xrNumber, conn._currentError) == (None, -1, None)


@pytest.mark.parametrize("xstate", list(U))
def test_the_predicates_of_each_state(connector, xstate):
    conn, _ = link()
    conn._UpdateUTD(Driver(state=STATE_OF[xstate]))
    true = {p for p in PREDICATES if getattr(conn, p)}
    assert true == (set() if xstate is U.eUTInitialized else {"_isStarted", OWN[xstate]})
    # The detached suffix only once the mirror is gone, and never for an ended task.
    assert conn._utXStateToString == xstate._ToString(not conn._isUTConnected)


def test_after_a_detach_the_last_state_is_shown_detached(connector, proxy):
    conn, _ = link()
    conn._UpdateUTD(Driver(state=S.eRunning))
    conn._PcSetVitalBroker(proxy)
    conn._DisconnectRUzar()
    assert conn._isRunning and conn._utXStateToString == U.eUTRunning._ToString(True)
    assert conn._currentError is None


def test_a_cleaned_up_connection_knows_nothing(connector, reports):
    conn, _ = link()
    conn._UpdateUTD(Driver(state=S.eRunning))
    conn.CleanUp()
    assert not any(getattr(conn, p) for p in PREDICATES)
    assert (conn._utXStateToString, conn._xrNumber, conn._currentError) == (None, -1, None) and reports.codes() == []


def test_the_running_query_answers_at_once_under_the_data_mutex(connector):
    conn, _ = link()
    conn._UpdateUTD(Driver(state=S.eRunning))
    md = conn._AppJobLink__md
    assert md.Take()
    try:
        assert conn._isRunning
    finally:
        md.Give()


# The connection's mirror read: the runtime's own mirror without the data mutex, a mirror
# whose update runs Python (a subclass, an update replaced on the class) under it; every
# kind answers as the locked read does and its update is called.
def replaced_update_mirror(monkeypatch, calls):
    own = _RUzarMirror._MrUpdateJobCondition

    def update(self, xtState_, bDetach_=False):
        calls.append((xtState_, bDetach_))
        own(self, xtState_, bDetach_)
    monkeypatch.setattr(_RUzarMirror, "_MrUpdateJobCondition", update)
    return _RUzarMirror


MIRRORS = ["runtime", "subclass", "replaced update"]


def mirror_of(kind, monkeypatch, calls):
    if kind == "replaced update":
        return replaced_update_mirror(monkeypatch, calls)
    return _RUzarMirror if kind == "runtime" else RecordingMirror


def connected_pair(conn):
    return conn._isUTConnected, conn._AppJobLink__isUtConnected, conn._AppJobLink__isUtDisconnected


@pytest.mark.parametrize("kind", MIRRORS)
def test_each_mirror_kind_is_seen_connected_then_detached(connector, monkeypatch, kind):
    calls = []
    conn, m = link(mirror=mirror_of(kind, monkeypatch, calls))
    assert conn._UpdateUTD(Driver(state=S.eRunning)) and connected_pair(conn) == (True, True, False)
    assert conn._taskUID == m.mrRUzarUID and conn._utAgent == "agent"
    assert conn._UpdateUTD(Driver(state=S.eDone)) and connected_pair(conn) == (False, False, True)
    assert (conn._taskUID, conn._utAgent) == (None, None)
    assert m._mrRUzarXState == U.eUTDone
    if kind == "replaced update":
        assert calls[-1] == (U.eUTDone, True)
    elif kind == "subclass":
        assert m.updates[-1] == ("state", U.eUTDone, True)


@pytest.mark.parametrize("kind", MIRRORS)
def test_a_closed_data_mutex_reads_as_no_mirror(connector, monkeypatch, kind):
    # The mutex closed while the mirror is still held (a clean-up on another thread between
    # its steps): neither connected nor disconnected, as a failed take answers.
    conn, _ = link(mirror=mirror_of(kind, monkeypatch, []))
    assert conn._UpdateUTD(Driver(state=S.eRunning))
    conn._AppJobLink__md.CleanUp()
    assert connected_pair(conn) == (False, False, False) and conn._utAgent is None


def test_a_closed_data_mutex_reads_no_state(connector):
    conn, _ = link(mirror=_RUzarMirror)
    assert conn._UpdateUTD(Driver(state=S.eRunning)) and conn._isRunning
    conn._AppJobLink__md.CleanUp()
    assert not any(getattr(conn, p) for p in PREDICATES)


# What is read without the runtime's own data mutex: the mirror, and the snapshot's state.
HELD_READS = {
    "mirror": (lambda conn: connected_pair(conn), (True, True, False)),
    "state": (lambda conn: {p for p in PREDICATES if getattr(conn, p)}, {"_isStarted", "_isRunning"}),
}


@pytest.mark.parametrize("read, expected", HELD_READS.values(), ids=HELD_READS.keys())
def test_the_runtime_parts_are_read_while_another_thread_holds_the_data_mutex(connector, read, expected):
    conn, _ = link(mirror=_RUzarMirror)
    conn._UpdateUTD(Driver(state=S.eRunning))
    md = conn._AppJobLink__md
    held, answered = threading.Event(), threading.Event()

    def hold():
        assert md.Take()
        held.set()
        try:
            return answered.wait(WAIT)
        finally:
            md.Give()
    holder = Worker(hold)
    assert held.wait(WAIT)
    try:
        assert read(conn) == expected
    finally:
        answered.set()
    assert holder.join() is True  # the answers came while the holder still held the mutex


# ---- identity, label, prefixes, text form -----------------------------------------------------

def main_ext():
    cfg = _JobSettingsCore()
    cfg.aliasName = "M"
    return _JobSettingsAddon(xtCfg_=cfg, bMainXT_=True)


def test_the_label_and_prefixes_of_a_main_task(connector):
    conn, m = link(ext=main_ext(), alias="M")
    main = text("eMisc_Shared_FmtStr_007", text("eMisc_Main"))
    assert conn._AppJobLink__GetFormattedUTLabel() == main + text("eMisc_Shared_FmtStr_001", text("eMisc_Task"), "M")
    prefix = text("eAppJobLink_LogPrefix")
    assert conn._AppJobLink__logPrefix == prefix + "[M] "
    assert conn._AppJobLink__logPrefixStateUpdate == prefix + text("eAppJobLink_LogPrefix_StateUpdate") + "[M] "
    assert conn._ToString() == prefix + "[M] " + text("eMisc_Shared_FmtStr_008", "agent") == str(conn)
    # Once the mirror is gone the snapshot names the task, never as the main task.
    conn._UpdateUTD(Driver(uid=12, name="Drv12", state=S.eDone))
    assert (conn._AppJobLink__ruzarUID, conn._AppJobLink__ruzarName) == (12, "Drv12")
    assert conn._AppJobLink__GetFormattedUTLabel() == text("eMisc_Shared_FmtStr_001", text("eMisc_Task"), "Drv12")
    assert conn._ToString() == prefix + "[Drv12] "  # the mirror gone, no agent


@pytest.mark.parametrize("name, bracket", [("", False), ("x", True)])
def test_the_prefix_brackets_a_name_of_one_character_or_more(connector, name, bracket):
    conn, _ = link(alias=name)
    assert conn._AppJobLink__logPrefix == text("eAppJobLink_LogPrefix") + (f"[{name}] " if bracket else "")


def test_an_invalid_connection_has_fallback_names(connector):
    conn, _ = link()
    conn.CleanUp()
    assert (conn._AppJobLink__ruzarUID, conn._AppJobLink__ruzarName, conn._AppJobLink__GetFormattedUTLabel()) == \
        (None, "", "")
    assert conn._ToString() == "_AppJobLink" and conn._AppJobLink__logPrefix == text("eAppJobLink_LogPrefix")


# ---- current error ------------------------------------------------------------------------------

@pytest.fixture
def erring(connector, proxy):
    conn, _ = link()
    conn._PcSetVitalBroker(proxy)
    return conn, proxy.tm


@pytest.mark.parametrize("entry, fatal, code", [
    (ErrorEntry(), False, _EFwErrorCode.UE_00004),
    (ErrorEntry(fatal=True), True, _EFwErrorCode.UE_00004),
    (ErrorEntry(frc=True), True, _EFwErrorCode.UE_00004),
    (ErrorEntry(anonymous=True), False, None),
])
def test_the_current_error_is_the_api_object_of_the_entry(erring, entry, fatal, code):
    conn, tm = erring
    conn._UpdateUTD(Driver(uid=7))
    tm.records[7] = ErrorRecord(entry)
    err = conn._currentError
    assert isinstance(err, ITaskError) and type(err).__name__ == "_XTaskError"
    assert (err.isFatalError, err.uniqueID, err.message, err.errorCode) == (fatal, 77, "went wrong", code)


def test_no_current_error_without_task_id_entry_or_driving_record(erring, reports):
    conn, tm = erring
    tm.records[None] = ErrorRecord(ErrorEntry())  # the calling thread's record is not this task's
    assert conn._currentError is None and reports.codes() == []
    conn._UpdateUTD(Driver(uid=7))
    for rec in (ErrorRecord(None), ErrorRecord(ErrorEntry(), driving=False)):
        tm.records[7] = rec
        assert conn._currentError is None
    del tm.records[7]
    assert conn._currentError is None and reports.codes() == ["VFE_00036"]
