"""The task manager object: injection and removal, its one row after construction, the
refused second manager, availability, name and text form, and its clean-up."""

import threading

import pytest

from rosterkit import ST, WAIT, Proxy, PyTask, text

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore, _Mutex
from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobroster import _JobRoster, _TaskManager, _TJobRoster
from _raz.fwssys.fwcore.ipc.tsk.jobrostercore import _JobRosterCore, _TaskEntry
from _raz.fwssys.fwcore.lc.lcmn.vitalwatchcore import _LcMonitorImpl
from _raz.fwssys.fwcore.lc.vitalbrokeruser import _VitalBrokerUser
from _raz.fwssys.assys.ifs.jobrosterface import _ITMgrImpl
from _raz.fwssys.assys.ifs.jobweaveface import _ITTMgr
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwerrh.qyrfault import _QyrBaseException


def test_bases_in_order():
    assert _JobRosterCore.__bases__ == (_TaskManager, _VitalBrokerUser, _ITMgrImpl, _ITTMgr)


def test_injection_registers_a_manager_whose_one_row_is_the_constructing_thread(bare):
    assert _JobRoster() is bare and _TJobRoster() is bare
    tt, tu, tn = bare._JobRosterCore__tt, bare._JobRosterCore__tu, bare._JobRosterCore__tn
    assert len(tt) == len(tu) == len(tn) == 1
    entry = next(iter(tt.values()))
    assert isinstance(entry, _TaskEntry) and entry.teIsAutoEnclosedEntry
    task = entry.teTaskInst
    assert isinstance(task, _CoreWorker) and task.dHThrd is threading.current_thread()
    assert task.dtaskUID == jobkit._TaskIDDefines._STARTUP_THREAD_ID and entry is next(iter(tn.values()))
    assert bare._JobRosterCore__bF is False
    assert isinstance(bare._JobRosterCore__ma, _Mutex) and isinstance(bare._JobRosterCore__md, _Mutex)
    sem = bare._JobRosterCore__s
    assert isinstance(sem, _BinarySemaphore) and not sem.TakeNowait()  # created taken
    assert bare._JobRosterCore__m is None


def test_unavailable_until_a_proxy_in_normal_mode_comes(bare):
    assert not bare._isTMgrAvailable and not bare.isTMgrAvailable
    proxy = Proxy(normal=False)
    assert bare._InjectVitalBroker(proxy)
    assert bare._PcIsVitalBrokerSet() and not bare._isTMgrAvailable
    assert bare._GetTask(1001) is None  # the API-level look-ups wait for normal mode
    proxy.normal = True
    assert bare._isTMgrAvailable and bare.isTMgrAvailable
    assert bare._GetTask(1001) is not None


def test_the_face_reaches_each_managers_own_part_in_turn(bare):
    # A manager of C++ parts, one of Python parts and one reached by name, asked in turn
    # on one thread and on another: each answers its own.
    class Composed(_TaskManager, _ITMgrImpl):
        def __init__(self):
            _TaskManager.__init__(self)
            _ITMgrImpl.__init__(self)

        @property
        def _isTMgrAvailable(self):
            return "parts"

    class Duck(_TaskManager):
        _isTMgrAvailable = "duck"

    composed, duck = Composed(), Duck()

    def ask(out):
        for _ in range(2):
            out += [bare.isTMgrAvailable, composed.isTMgrAvailable, duck.isTMgrAvailable]

    here = []
    ask(here)
    there = []
    th = threading.Thread(target=ask, args=(there,))
    th.start()
    th.join(WAIT)
    assert not th.is_alive()
    for seen in (here, there):
        # The C++ manager's own answer (no proxy yet), then the two others'.
        assert not any(seen[0::3]) and seen[1::3] == ["parts"] * 2 and seen[2::3] == ["duck"] * 2
    proxy = Proxy()
    proxy.tmgr = bare
    assert bare._InjectVitalBroker(proxy)
    assert bare.isTMgrAvailable and composed.isTMgrAvailable == "parts" and bare.isTMgrAvailable


def test_the_proxy_reaches_the_tasks_of_the_table(bare):
    task = bare._GetCurTask()
    assert not task._PcIsVitalBrokerSet()
    assert bare._InjectVitalBroker(Proxy())
    assert task._PcIsVitalBrokerSet()


def test_a_second_manager_is_refused_and_leaves_the_first(bare, reports):
    assert not _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
    assert "VFE_00265" in reports.codes("plainjournalface")
    assert _JobRoster() is bare and len(bare._JobRosterCore__tt) == 1
    twin = _JobRosterCore()
    assert twin._JobRosterCore__bF is None and twin._JobRosterCore__tt is None and twin._JobRosterCore__ma is None
    twin.CleanUp()
    assert _JobRoster() is bare and bare._JobRosterCore__tt is not None


@pytest.mark.parametrize("cmd, built", [(_EDepInjCmd.eReInject, True), (_EDepInjCmd.eFinalize, True), (None, True),
                                        (3, False), (_EDepInjCmd.eDeInject, False)])
def test_injection_commands(cmd, built):
    assert _JobRosterCore._ClsDepInjection(dinjCmd_=cmd)
    assert (_JobRoster() is not None) is built
    assert _JobRosterCore._DepInjection(_EDepInjCmd.eDeInject) and _JobRoster() is None


def test_deinjection_empties_the_slot_before_it_stops_the_tasks(bare):
    seen = []
    task = PyTask(5001, state=ST.eRunning, onStop=lambda t: seen.append(_JobRoster()), stopTo=ST.ePendingStopRequest)
    assert bare._AddTaskEntry(task)
    startup = bare._GetCurTask()
    assert _JobRosterCore._ClsDepInjection(_EDepInjCmd.eDeInject)
    assert seen == [None] and _JobRoster() is None and bare._JobRosterCore__tt is None
    assert startup.isDone  # the start-up thread's automatically enclosed row is stopped too
    assert task.isValid and startup.isValid  # stopped, not cleaned up
    bare.CleanUp()  # a second clean-up does nothing
    task.CleanUp()
    startup.CleanUp()


def test_clean_up_releases_every_field_once(bare):
    ma, md, sem = bare._JobRosterCore__ma, bare._JobRosterCore__md, bare._JobRosterCore__s
    entry = next(iter(bare._JobRosterCore__tt.values()))
    task = entry.teTaskInst
    bare.CleanUp()
    assert _JobRoster() is None
    for name in ("m", "s", "bF", "md", "ma", "tn", "tt", "tu"):
        assert getattr(bare, f"_JobRosterCore__{name}") is None, name
    assert not ma._isValid and not md._isValid and not sem._isValid
    assert entry.teTaskInst is None and task.isValid  # rows are cleaned, their tasks not
    bare.CleanUp()
    assert bare._GetCurTask() is None and bare._GetXTasks() == ([], None)
    assert bare._GetProxyInfoReplacementData() == (None, None)
    task.CleanUp()


def test_name_text_form_and_failed_flag(jr, reports):
    assert jr._ToString() == "" and str(jr) == ""
    assert jr._PcClientName() == text("eELcCompID_TMgr") != "_JobRosterCore"
    assert jr._isTMgrAvailable
    try:
        raise RuntimeError("boom")
    except RuntimeError as e:
        wrapped = _QyrBaseException(e)
    jr._JobRosterCore__HandleQyrBaseXcp(wrapped, bCausedByTMgr_=True)
    assert jr._JobRosterCore__bF is True and not jr._isTMgrAvailable
    assert "FE_00016" in reports.codes("journalface")
    # Still there for the lifecycle side.
    assert jr._GetCurTask() is not None and jr._SelfCheckTask(1001).name == "eScrStop"


def test_monitor_is_kept_only_when_valid_and_real(jr):
    class Dummy(_LcMonitorImpl):
        _isDummyMonitor = property(lambda s: True)

    jr._SetLcMonitorImpl(object())
    jr._SetLcMonitorImpl(Dummy(1, None, None))
    assert jr._JobRosterCore__m is None
    mon = _LcMonitorImpl(1, None, None)
    jr._SetLcMonitorImpl(mon)
    assert jr._JobRosterCore__m is mon


def test_vital_broker_of_the_class(jr, proxy):
    assert _JobRosterCore._GetVitalBroker() is proxy
    jr.CleanUp()
    assert _JobRosterCore._GetVitalBroker() is None


def test_construction_from_another_thread_encloses_that_thread(reports):
    made = {}

    def build():
        made["ok"] = _JobRosterCore._ClsDepInjection(_EDepInjCmd.eInject)
        made["thread"] = _JobRoster()._GetCurTask().dHThrd

    t = threading.Thread(target=build, name="Guard")
    t.start()
    t.join(WAIT)
    assert made["ok"] and made["thread"] is t


def test_lock_misuse_is_reported_only_until_the_stop_sequence(jr, reports):
    from _raz.fwssys.assys.corecommons import _CoreCommons
    from _raz.fwssys.assys import corecommons
    from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
    saved = corecommons._HMDivCF()
    rs = _HCLZ()
    _CoreCommons._HMDivCG(rs)
    try:
        assert jr._HMDivCH() is False
        _BinarySemaphore(take_=False).Give()  # a give above the bound
        assert "FE_00200" in reports.codes()
        reports.clear()
        rs._HMLZBC(bFwssmEnabled_=True)
        assert jr._HMDivCH() is True
        _BinarySemaphore(take_=False).Give()
        assert "FE_00200" not in reports.codes()
    finally:
        _CoreCommons._HMDivCG(saved)
