"""Log requests through the log manager: intake, records and counters, the checks of error
and fatal requests, the precedence of a task's errors, the exception answered for the
reporting task, and the lock level that every request gives back."""

import threading

import pytest

from errlogtools import EC, EI, LT, Emblem, Record, _FatalLog, _FaultJournal, jf, jt, oec, qf, text
from hubtools import CID, TaskManager, new_task

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskXPhaseID as PH
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem
from _raz.fwssys.fwerrh.corefaultreporter import _DieException
from _raz.fwtdb.corewordingvault import _ECoreWordingKey as W
from qyrbelrte.api import ITaskException

pytestmark = pytest.mark.timeout(60)
OPT = jt._EJournalFaceOperationOption
RED = "\x1b[31m"


def store(hub):
    return hub._JournalHub__d


def level(hub):
    return store(hub)._JournalHubStore__nl


def count(hub, logType):
    return store(hub).counter[logType._absValue]


@pytest.fixture
def world(hub_world):
    hub, proxy = hub_world
    yield hub, proxy
    assert level(hub) == 0 and proxy.all_released()


# ---- intake -------------------------------------------------------------------------------

def test_non_error_line_is_made_counted_and_printed(world, capfd):
    hub, proxy = world
    proxy.tmgr = TaskManager("Worker", True)
    capfd.readouterr()
    assert hub._AddLog(LT.INF, "hello") is None
    out = capfd.readouterr().out
    assert "hello" in out and "Worker" in out and count(hub, LT.INF) == 1
    assert proxy.asked == 0  # a non-error line needs no snapshot


def test_fatal_types_count_under_their_group(world):
    hub, proxy = world
    proxy.run_as(new_task())
    before = count(hub, LT.FTL)
    hub._AddLog(LT.FTL_BU, "bad use", EC.VFE_00424)
    assert count(hub, LT.FTL) == before + 1 and store(hub).counter[LT.FTL_BU._absValue] == 0


@pytest.mark.parametrize("kw, code", [
    (dict(logType_=5), "VFE_00443"),
    (dict(logType_=LT.ERR, unhQyrBaseXcp_=ValueError("x")), "VFE_00442"),
    (dict(logType_="ERR", unhQyrBaseXcp_=ValueError("x")), "VFE_00442"),
])
def test_refused_requests(kw, code, world, reports):
    hub, _ = world
    reports.clear()
    assert hub._AddLog(**kw) is None
    assert oec(reports) == [code]


def test_print_only_request(world, capfd):
    hub, proxy = world
    capfd.readouterr()
    before = count(hub, LT.ERR)
    assert hub._AddLog(LT.ERR, 42, journalFaceOpOption_=OPT.ePrintXcpOnly) is None
    out = capfd.readouterr().out
    assert RED in out and f"[{threading.current_thread().name}] 42" in out
    assert count(hub, LT.ERR) == before and proxy.asked == 0


def test_request_without_snapshot_is_printed_plainly(world, reports, capfd):
    hub, proxy = world
    store(hub).SetPendingTaskID(99)
    hub._PcSetVitalBroker(None, True)
    reports.clear()
    capfd.readouterr()
    assert hub._AddLog(LT.ERR, "plain", 20005) is None
    assert store(hub).pendingTaskID is None and oec(reports) == [] and proxy.asked == 0
    assert count(hub, LT.ERR) == 0


# ---- checks of error requests -------------------------------------------------------------

@pytest.mark.parametrize("logType, code, opt, warned, stored", [
    (LT.ERR, EC.VFE_00424, None, None, EC.VFE_00424.toSInt),
    (LT.ERR, -1, None, None, jt._LogErrorCode._GetAnonymousErrorCode()),
    (LT.ERR, None, None, None, jt._LogErrorCode._GetAnonymousErrorCode()),
    (LT.ERR, 0, None, W.eMisc_Shared_Logging_001, None),
    (LT.ERR, 5, None, W.eMisc_Shared_Logging_003, 5),
    (LT.ERR, 5, OPT.eStrictEcMatch, W.eMisc_Shared_Logging_003, 5),
    (LT.XERR, -5, None, None, -5),
    (LT.XERR, -5, OPT.eStrictEcMatch, W.eMisc_Shared_Logging_002, -5),
    (LT.XERR, 20005, OPT.eStrictEcMatch, None, 20005),
], ids=["member", "anonymous", "none", "invalid", "no framework code", "no framework code, strict",
        "no API code", "no API code, strict", "API code, strict"])
def test_error_code_checks(logType, code, opt, warned, stored, world, capfd):
    hub, proxy = world
    cur = proxy.run_as(new_task())
    capfd.readouterr()
    before = count(hub, LT.WNG)
    hub._AddLog(logType, "checked", code, journalFaceOpOption_=opt)
    out = capfd.readouterr().out
    e = cur.taskError.current
    assert e.errorCode == stored
    if warned is None:
        assert count(hub, LT.WNG) == before
    else:
        warning = text(warned, code)
        assert count(hub, LT.WNG) == before + 1 and out.index(warning) < out.index("checked")


def test_unhandled_runtime_exception_becomes_the_message(world):
    hub, proxy = world
    cur = proxy.run_as(new_task())
    unh = qf._QyrBaseException(ValueError("v"), tb_="tb")
    assert hub._AddLog(LT.FTL, "dropped", unhQyrBaseXcp_=unh) is None  # recorded only, nothing raised
    e = cur.taskError.current
    assert e.shortMessage == text(W.eJournalHub_CheckLogRequest_Msg_01, "ValueError", unh.uniqueID, "v")
    assert e.errorImpact is EI.eByFatalError


# ---- a task's errors ----------------------------------------------------------------------

def test_first_user_error_is_processed(world, capfd):
    hub, proxy = world
    cur = proxy.run_as(new_task())
    capfd.readouterr()
    assert hub._AddLog(LT.ERR, "first", EC.VFE_00424) is None
    e = cur.taskError.current
    assert type(e) is _FaultJournal and e.errorImpact is EI.eByUserError and e._taskInstance is cur._taskInst
    assert "first" in capfd.readouterr().out
    assert store(hub).pendingTaskID is None


def test_second_user_error_gives_way(world, capfd):
    hub, proxy = world
    cur = proxy.run_as(new_task())
    hub._AddLog(LT.ERR, "first")
    first = cur.taskError.current
    capfd.readouterr()
    assert hub._AddLog(LT.ERR, "second") is None
    out = capfd.readouterr().out
    assert cur.taskError.current is first and len(cur.taskError.told) == 1
    part = text(W.eJournalHub_CheckLogRequest_Msg_02, "user", "user", first.uniqueID)
    assert part in out and RED in out and "second" in out


def test_second_user_error_of_an_enclosed_thread_replaces_the_first(world):
    hub, proxy = world
    cur = proxy.run_as(new_task(emblem=Emblem(auto=True)))
    hub._AddLog(LT.ERR, "first")
    first = cur.taskError.current
    hub._AddLog(LT.ERR, "second")
    assert cur.taskError.cleared == 1 and cur.taskError.current is not first
    assert cur.taskError.current.shortMessage == "second"


def test_fatal_error_after_a_user_error(world):
    hub, proxy = world
    cur = proxy.run_as(new_task(phase=PH.eRblRun))
    hub._AddLog(LT.ERR, "first")
    first = cur.taskError.current
    x = hub._AddLog(LT.FTL, "fatal", EC.VFE_00424)
    assert type(x) is _DieException and first.errorImpact is EI.eNIByLogTypePrecedence
    fatal = cur.taskError.current
    assert fatal.errorImpact is EI.eByFatalError and x._enclosedFatalEntry is fatal
    assert store(hub).firstFatalLog is not fatal and store(hub).firstFatalLog.uniqueID == fatal.uniqueID


@pytest.mark.parametrize("second, impact", [(LT.FTL, EI.eNIByExistingFatalError), (LT.ERR, None)])
def test_errors_after_a_fatal_error_are_only_printed(second, impact, world, capfd):
    hub, proxy = world
    cur = proxy.run_as(new_task())
    hub._AddLog(LT.FTL, "fatal")
    fatal = cur.taskError.current
    capfd.readouterr()
    assert hub._AddLog(second, "after") is None
    out = capfd.readouterr().out
    assert cur.taskError.current is fatal and RED in out and "after" in out
    if impact is not None:
        assert text(W.eJournalHub_CheckLogRequest_Msg_02, "fatal", "fatal", fatal.uniqueID) in out


@pytest.mark.parametrize("logType, phase, expected", [
    (LT.FTL, PH.eRblRun, _DieException),
    (LT.FTL_IE, PH.eXTaskRun, ITaskException),
    (LT.XFTL, PH.eRblRun, ITaskException),
], ids=["framework code", "application task code", "application API"])
def test_exception_for_the_reporting_task(logType, phase, expected, world):
    hub, proxy = world
    cur = proxy.run_as(new_task(phase=phase))
    x = hub._AddLog(logType, "raise me", EC.VFE_00424)
    assert isinstance(x, expected) and x.uniqueID == cur.taskError.current.uniqueID


def test_fatal_error_logged_while_its_error_is_processed_is_nested(world):
    hub, proxy = world

    class Nesting(Record):
        def _OnErrorNotification(self, errLog_):
            # The task's error callback logs a fatal error before the first one is current.
            if not self.told:
                assert hub._AddLog(LT.FTL_IE, "while processing") is None
            return super()._OnErrorNotification(errLog_)

    cur = proxy.run_as(new_task(record=Nesting()))
    x = hub._AddLog(LT.FTL, "first")
    assert type(x) is _DieException and x._enclosedLogXcp.isNestedErrorException
    assert x._enclosedLogXcp._nestedLogXcp.shortMessage == "while processing"
    assert store(hub).subSeqXcp is None and store(hub).pendingTaskID is None


@pytest.mark.parametrize("opt, impact", [(OPT.eCreateLogOnlyByAbortCmd, EI.eByAbortCmd)])
def test_create_only_fatal_request(opt, impact, world):
    hub, proxy = world
    cur = proxy.run_as(new_task())
    e = hub._AddLog(LT.FTL, "create only", journalFaceOpOption_=opt)
    assert type(e) is _FatalLog and e.errorImpact is impact and cur.taskError.told == []
    first = store(hub).firstFatalLog
    assert first is not e and first.uniqueID == e.uniqueID
    hub._AddLog(LT.FTL, "again", journalFaceOpOption_=opt)
    assert store(hub).firstFatalLog is first
    e.CleanUp()
    assert e.isValid  # withheld: the task owns it


def test_pending_rules(world, reports, capfd):
    hub, proxy = world
    cur = proxy.run_as(new_task())
    d = store(hub)
    d.SetPendingTaskID(99)
    reports.clear()
    assert hub._AddLog(LT.ERR, "other task") is None and oec(reports) == ["VFE_00450"]
    assert hub._AddLog(LT.ERR, "set only", journalFaceOpOption_=OPT.eSetErrorOnly) is None
    assert oec(reports)[-1] == "VFE_00449"
    d.SetPendingTaskID(7)
    d.subSeqXcp = jf._JournalFaultImplError(shortMsg_="kept")
    capfd.readouterr()
    assert hub._AddLog(LT.ERR, "own task, printed") is None and "own task, printed" in capfd.readouterr().out
    d.SetPendingTaskID(None)
    reports.clear()
    assert hub._AddLog(LT.ERR, "stray") is None and oec(reports) == ["VFE_00451"]
    d.subSeqXcp.CleanUp()
    d.subSeqXcp = None
    assert cur.taskError.told == []


def test_direct_ending_of_an_enclosed_thread(world):
    hub, proxy = world
    cur = proxy.run_as(new_task(emblem=Emblem(auto=True)))
    assert hub._AddLog(LT.FTL, "enclosed") is None
    (cid, err, task), = proxy.failures
    assert cid is CID.eXTask and task is cur._taskInst and err.errorImpact is EI.eByFatalError
    assert cur.taskError.told == []


def test_direct_ending_while_the_main_task_ceases(world, capfd):
    hub, proxy = world
    head = new_task("MainTask", 1, cease=True)
    cur = proxy.run_as(new_task(), head)
    capfd.readouterr()
    assert hub._AddLog(LT.ERR, "while ceasing") is None
    assert "while ceasing" in capfd.readouterr().out and proxy.failures == [] and cur.taskError.told == []


def test_direct_ending_of_a_task_without_component(world, reports):
    hub, proxy = world
    cur = proxy.run_as(new_task(emblem=Emblem(auto=True), cid=None))
    reports.clear()
    assert hub._AddLog(LT.FTL, "no component") is None
    assert oec(reports) == ["VFE_00444"] and proxy.failures == []


# ---- locks and threads --------------------------------------------------------------------

def test_failing_entry_gives_the_lock_level_back(world):
    hub, proxy = world

    class Nameless(type(new_task())):
        @property
        def dtaskName(self):
            raise RuntimeError("no name")

        @dtaskName.setter
        def dtaskName(self, _):
            pass

    proxy.run_as(Nameless("T1", 7, cid=CID.eXTask))
    with pytest.raises(RuntimeError, match="no name"):
        hub._AddLog(LT.ERR, "lost")
    assert level(hub) == 0
    done = []
    t = threading.Thread(target=lambda: done.append(hub._AddLog(LT.ERR, "next")))
    t.start()
    t.join(30)
    assert not t.is_alive() and done == [None]


def test_error_requests_of_threads_are_serialised(world):
    hub, proxy = world
    results, errors = [], []

    def task(uid):
        try:
            cur = proxy.run_as(new_task(f"T{uid}", uid))
            for _ in range(20):
                hub._AddLog(LT.ERR, f"error of {uid}")
            results.append(len(cur.taskError.told))
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=task, args=(uid,)) for uid in range(10, 16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads) and errors == []
    assert results == [1] * 6  # each task's first error is processed, the later ones give way


def test_counts_of_concurrent_lines_are_exact(world, capfd):
    hub, _ = world
    before = count(hub, LT.INF)
    threads = [threading.Thread(target=lambda: [hub._AddLog(LT.INF, "n") for _ in range(200)]) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads)
    assert count(hub, LT.INF) == before + 800
