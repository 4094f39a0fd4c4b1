"""The connection's state queries, run number, current error, task identity, label, log
prefixes and text form."""

import pytest

from appjobkit import S, U, Driver, ErrorEntry, ErrorRecord, link, text

from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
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
