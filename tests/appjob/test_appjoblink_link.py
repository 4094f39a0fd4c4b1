"""The connection's construction, self check, update from its driving task, disconnect,
clean-up and class set-up."""

import gc
import threading
import weakref

import pytest

from appjobkit import KEY, S, SCR, U, Driver, Proxy, RecordingMirror, SendOperator, config, extension, link, profile, text

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink
from _raz.fwssys.fwmt.ruzar.appjobterms import _RUzarMirror

pytestmark = pytest.mark.timeout(60)


def invalid_ext():
    ext = extension()
    ext._CleanUp()
    return ext


@pytest.mark.parametrize("mirror, ext, codes", [
    (lambda e: "mirror", extension, ["VFE_00014"]),
    (lambda e: RecordingMirror("agent", e, "x"), config, ["VFE_00017"]),
    (lambda e: RecordingMirror("agent", e, "x"), invalid_ext, ["VFE_00017"]),
    (lambda e: RecordingMirror("agent", e, "x"), lambda: extension(config(), runPhaseFrequencyMS="x"), ["VFE_00191"]),
], ids=["mirror", "configuration", "invalid extension", "no timing card"])
def test_a_refused_construction_leaves_an_invalid_connection(reports, mirror, ext, codes):
    e = ext()
    conn = _AppJobLink(mirror(e), e)
    assert reports.codes() == codes  # the timing card reports its own refusal
    assert conn._bCleanedUp and conn._AppJobLink__isInvalid and not conn._isUTConnected
    assert (conn._taskUID, conn._utAgent, conn._taskConfig, conn._xCard) == (None,) * 4
    assert conn._PcSelfCheck() is SCR.eScrStop
    conn._IncEuRNumber()
    assert conn._xrNumber == -1 and conn._AppJobLink__xrn is None
    if hasattr(e, "isFrozen") and e.isValid:
        assert not e.isFrozen
    conn.CleanUp()
    assert reports.codes() == codes


def test_a_made_connection(connector):
    conn, m = link()
    ext = conn._taskConfig
    assert conn._isUTConnected and ext.isFrozen and conn._AppJobLink__xp is ext
    assert isinstance(conn._xCard, _JobTimeSheet) and conn._xCard.isValid
    assert (conn._taskUID, conn._utAgent) == (None, "agent")
    assert conn._AppJobLink__ma is not conn._AppJobLink__md and conn._AppJobLink__xd is None
    conn._IncEuRNumber()
    assert conn._xrNumber == -1  # counted only once a driving task is attached
    assert conn._UpdateUTD(Driver())
    for _ in range(3):
        conn._IncEuRNumber()
    assert conn._xrNumber == 2 and conn._AppJobLink__xrn == 2


@pytest.mark.parametrize("cls, name, connected, frozen", [
    (_JobTimeSheet, "__init__", True, True),
    (_JobTimeSheet, "isValid", False, False),
    (_JobSettingsCore, "_Freeze", True, False),
], ids=["card's constructor", "card's validity", "configuration's freeze"])
def test_the_construction_calls_a_replaced_member_of_the_card_or_the_configuration(
        connector, monkeypatch, cls, name, connected, frozen):
    # The card is built and asked in C++ and the configuration frozen there only while their
    # classes keep these members: a replacement is called (the validity answers false, the
    # freeze does nothing).
    calls = []
    orig = cls.__dict__[name]
    if name == "isValid":
        monkeypatch.setattr(cls, name, property(lambda s: calls.append(s)))
    elif name == "__init__":
        monkeypatch.setattr(cls, name, lambda s, *a, **k: (calls.append(k), orig(s, *a, **k))[1])
    else:
        monkeypatch.setattr(cls, name, lambda s, *a, **k: calls.append(s))
    ext = extension()
    conn, _ = link(ext)
    assert calls and conn._isUTConnected is connected and ext.isFrozen is frozen
    if name == "__init__":
        assert calls == [{"xtPrfExt_": ext}]
    conn.CleanUp()


@pytest.mark.parametrize("replace", [None, "constructor", "class"],
                         ids=["own class", "constructor replaced", "class replaced"])
def test_the_first_attach_makes_the_snapshot_by_its_class(connector, monkeypatch, replace):
    # The snapshot of the runtime's own class is built in C++; a replaced constructor makes it,
    # and so does a class the connection's class is given after an attach by its own.
    warm, _ = link()
    assert warm._UpdateUTD(Driver())
    cls = _AppJobLink._AppJobLink__UTConnData
    made = []
    if replace == "constructor":
        init = cls.__init__
        monkeypatch.setattr(cls, "__init__", lambda self, *a, **k: (made.append(self), init(self, *a, **k))[1])
    elif replace == "class":
        class Data(cls):
            def __init__(self, *a, **k):
                made.append(self)
                super().__init__(*a, **k)
        monkeypatch.setattr(_AppJobLink, "_AppJobLink__UTConnData", Data)
        cls = Data
    conn, m = link()
    assert conn._UpdateUTD(Driver())
    xd = conn._AppJobLink__xd
    assert type(xd) is cls and made == ([xd] if replace else [])
    assert [u[0] for u in m.updates] == ["id", "state"]
    warm.CleanUp()


@pytest.mark.parametrize("shown", [False, True], ids=["snapshot held alone", "snapshot's object held"])
def test_a_cycle_through_the_snapshot_is_collected_and_a_live_one_kept(connector, shown):
    # The snapshot refers to the driving task's send operator, which here refers back to the
    # connection: the collector keeps the whole while it is reachable and ends it once not.
    op = SendOperator()
    conn, m = link()
    op.conn = conn
    assert conn._UpdateUTD(Driver(op=op))
    if shown:
        op.xd = conn._AppJobLink__xd
    gc.collect()
    assert op.conn is conn and conn._AppJobLink__xd.dtaskUID == 7
    assert conn._AppJobLink__xd._msgOperator is op
    assert (conn._AppJobLink__xd is op.xd) if shown else True
    gone = weakref.ref(op)
    del op, conn, m
    gc.collect()
    assert gone() is None


def test_the_snapshot_handed_out_is_the_one_the_connection_reads_and_cleans_up(connector):
    conn, _ = link()
    assert conn._UpdateUTD(Driver(state=S.eRunning))
    xd = conn._AppJobLink__xd
    assert xd is conn._AppJobLink__xd and xd.ruzarXState is U.eUTRunning
    conn.CleanUp()
    assert conn._AppJobLink__xd is None and xd.dtaskUID is None


class _SaysDetached(_AppJobLink):
    """A connection whose class answers its connected query itself."""

    @property
    def _isUTConnected(self):
        self.asked = getattr(self, "asked", 0) + 1
        return False


def test_the_mirror_asks_a_connected_query_of_the_connections_own_class(connector):
    # The runtime's connection is read in C++; one whose class answers the query is asked.
    plain, m = link()
    m._MrUpdateConn(plain, "agent", True)
    assert m.mrIsConnected and m.mrUTConn is plain
    ext = extension()
    ext._BookTaskID()
    own = _SaysDetached(RecordingMirror("agent", ext, "Own"), ext)
    mirror = own._AppJobLink__utm
    mirror._MrUpdateConn(own, "agent", True)
    before = getattr(own, "asked", 0)
    assert not mirror.mrIsConnected and own.asked > before


# ---- self check -------------------------------------------------------------------------------

@pytest.fixture
def checked(connector, proxy):
    """A connection attached to a driving task (id 7) with a lifecycle proxy."""
    conn, m = link()
    assert conn._UpdateUTD(Driver(uid=7))
    conn._PcSetVitalBroker(proxy)
    return conn, m, proxy.tm


def test_a_self_check_without_a_proxy_stops_for_good(connector, proxy):
    conn, m = link()
    assert conn._PcSelfCheck() is SCR.eScrStop and m._mrSelfCheckResult is SCR.eScrStop
    conn._PcSetVitalBroker(proxy)
    assert conn._PcSelfCheck() is SCR.eScrStop


def test_a_self_check_off_the_tasks_thread_answers_the_stored_result(checked):
    conn, m, tm = checked
    assert conn._PcSelfCheck() is SCR.eScrNA and m._mrSelfCheckResult is SCR.eScrNA and tm.calls == []


@pytest.mark.parametrize("answer, sticky", [(SCR.eScrOK, False), (SCR.eScrNA, False), (SCR.eScrStop, True),
                                            (SCR.eScrAbort, True)])
def test_a_self_check_on_the_tasks_thread_asks_the_task_manager(checked, answer, sticky):
    conn, m, tm = checked
    tm.cur = 7
    tm.answer["SelfCheckTask"] = answer
    assert conn._PcSelfCheck() is answer and m._mrSelfCheckResult is answer
    tm.answer["SelfCheckTask"] = SCR.eScrOK
    assert conn._PcSelfCheck() is (answer if sticky else SCR.eScrOK)


@pytest.mark.parametrize("cause", ["framework", "task manager", "mirror"])
def test_a_self_check_stops_without_framework_task_manager_or_mirror(checked, cause):
    from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D
    from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
    conn, m, tm = checked
    tm.cur = 7
    if cause == "framework":
        _CoreGateLinkAP._DepInjection(D.eDeInject)
    elif cause == "task manager":
        conn._PcGetVitalBroker().tmgrFailed = True
    else:
        conn._DisconnectRUzar()
    assert conn._PcSelfCheck() is SCR.eScrStop
    assert m._mrSelfCheckResult is (SCR.eScrNA if cause == "mirror" else SCR.eScrStop)


# ---- update from the driving task ------------------------------------------------------------

def test_no_update_without_a_published_connector_or_from_an_invalid_task(connector, reports):
    from _raz.fwssys.fwctrl.coregatelinkside import _CoreGateLinkAP
    conn, m = link()
    bad = Driver()
    bad.isValid = False
    assert conn._UpdateUTD(bad) is False and reports.codes() == ["VFE_00945"]
    _CoreGateLinkAP._DepInjection(_EDepInjCmd.eDeInject)
    assert conn._UpdateUTD(Driver()) is False and reports.codes() == ["VFE_00945"]
    assert m.updates == [] and conn._AppJobLink__xd is None


def test_a_refused_first_attach_drops_the_snapshot_and_a_later_one_attaches(connector, reports):
    conn, m = link()
    refused = Driver()
    refused.daprofile = profile(driving=False)
    assert conn._UpdateUTD(refused) is False and reports.codes() == ["VFE_00010"]
    assert conn._AppJobLink__xd is None and conn._AppJobLink__xrn is None
    assert conn._UpdateUTD(Driver(uid=8, name="Second"))
    assert m.updates == [("id", 8, "Second"), ("state", U.eUTInitialized, False)]
    assert (conn._taskUID, m.mrRUzarName, conn._xrNumber) == (8, "Second", -1)


def test_a_task_that_runs_to_its_end_detaches_the_mirror(connector, reports):
    conn, m = link()
    drv = Driver(uid=9, name="Runner")
    for state in (S.eInitialized, S.ePendingRun, S.eRunning, S.eDone):
        assert conn._UpdateUTD(drv.set(state))
    assert m.updates == [("id", 9, "Runner"), ("state", U.eUTInitialized, False), ("state", U.eUTPendingRun, False),
                         ("state", U.eUTRunning, False), ("state", U.eUTDone, True)]
    assert not conn._isUTConnected and m.mrUTConn is None and m.mrUTAgent is None
    assert conn._UpdateUTD(drv) is False and reports.codes() == []  # ended: no report
    assert conn._isDone and conn._utXStateToString == U.eUTDone._ToString(True)


@pytest.mark.parametrize("before, warned", [(S.eRunning, True), (S.eRunProgressAborted, False), (S.eFailed, False)])
def test_a_failed_task_is_warned_about_once(connector, reports, before, warned):
    conn, m = link(alias="Fails")
    drv = Driver(name="Fails")
    conn._UpdateUTD(drv.set(before))
    if before is S.eFailed:
        reports.clear()
        conn._UpdateUTD(Driver(name="Fails").set(S.eFailed))  # the mirror is gone: no second warning
    else:
        assert conn._UpdateUTD(drv.set(S.eFailed))
    warnings = [r[3] for r in reports.all() if r[1] == "_LogWarning"]
    assert warnings == ([text("eLogMsg_AppJobLink_TID_024", "Task fails")] if warned else [])
    assert m.updates[-1] == ("state", U.eUTFailed, True) and not conn._isUTConnected


def test_an_aborting_task_keeps_its_mirror(connector):
    conn, m = link()
    drv = Driver()
    for state in (S.eRunning, S.eFailedByXCmdReturn, S.eTeardownAborted):
        assert conn._UpdateUTD(drv.set(state))
    assert conn._isUTConnected and m._mrRUzarXState is U.eUTAborting and conn._isAborting


def test_a_state_change_after_the_detach_of_a_running_task_is_a_fault(connector, reports):
    conn, m = link()
    drv = Driver()
    conn._UpdateUTD(drv.set(S.eRunning))
    conn._DisconnectRUzar()
    assert m.updates[-1] == ("state", U.eUTRunning, True)
    assert conn._UpdateUTD(drv.set(S.ePendingRun)) is False and reports.codes() == ["VFE_00034"]
    reports.clear()
    assert conn._UpdateUTD(drv.set(S.ePendingStopRequest)) is False and reports.codes() == []
    assert conn._AppJobLink__xd.ruzarXState is U.eUTStopping  # the snapshot follows the task


# ---- disconnect --------------------------------------------------------------------------------

@pytest.fixture
def running(connector, proxy):
    conn, m = link()
    conn._UpdateUTD(Driver(uid=11).set(S.eRunning))
    conn._PcSetVitalBroker(proxy)
    return conn, m, proxy


@pytest.mark.parametrize("detach, mode, stopped", [
    (True, "normal", True),
    (False, "normal", False),
    (True, "shutdown", False),
    (True, "no task manager", False),
])
def test_only_a_detach_request_in_normal_mode_stops_a_running_task(running, detach, mode, stopped):
    conn, m, px = running
    if mode == "shutdown":
        px.normal, px.shutdown = False, True
    elif mode == "no task manager":
        px.tmgrAvailable = False
    conn._DisconnectRUzar(bDetachApiRequest_=detach)
    assert px.tm.calls == ([("StopRUzar", conn, False, False)] if stopped else [])
    assert m.updates[-1] == ("state", U.eUTRunning, True) and not conn._isUTConnected
    conn._DisconnectRUzar(True)  # a second one does nothing
    assert len(px.tm.calls) == (1 if stopped else 0)


def test_the_stop_of_a_detach_takes_the_state_it_leads_to(running):
    conn, m, px = running
    drv_state = conn._AppJobLink__xd._dtaskState

    def stop(utConn_, bCancel_=False, bCleanupDriver_=True, tskOpPCheck_=None):
        drv_state._SetGetStateID(S.ePendingStopRequest)
        return utConn_._UpdateUTD(Holder(drv_state))  # the state hook of the driving task

    class Holder:
        def __init__(self, st):
            self.isValid, self._tskState = True, st

    px.tm.StopRUzar = stop
    conn._DisconnectRUzar(True)
    assert m.updates[-2:] == [("state", U.eUTStopping, False), ("state", U.eUTStopping, True)]


def test_a_disconnect_without_a_state_keeps_the_mirror(connector):
    conn, m = link()
    conn._DisconnectRUzar(True)
    assert conn._isUTConnected and m.updates == []


def test_the_mirror_detaches_only_for_a_state(connector):
    conn, m = link()
    conn._AppJobLink__DisconnectUTMirror(2)
    assert conn._isUTConnected
    conn._AppJobLink__DisconnectUTMirror(U.eUTCanceled)
    conn._AppJobLink__DisconnectUTMirror(U.eUTDone)
    assert m.updates == [("state", U.eUTCanceled, True)] and not conn._isUTConnected


class _KeepsUpdates(_RUzarMirror):
    """A mirror of a Python subclass that keeps the runtime's state update."""


@pytest.mark.parametrize("cls, where", [
    (_RUzarMirror, "class"),
    (_KeepsUpdates, "class"),
    (_KeepsUpdates, "instance"),
], ids=["own class", "subclass", "subclass's instance"])
def test_a_mirror_update_replaced_after_reads_is_waited_for_by_other_threads(connector, monkeypatch, cls, where):
    # A mirror that keeps the runtime's update is read without the data mutex, its answer kept;
    # once its update is Python (replaced after the reads), another thread's read waits for the
    # disconnect that runs it, and answers as after it.
    conn, m = link(mirror=cls)
    conn._UpdateUTD(Driver().set(S.eRunning))
    assert conn._isUTConnected and conn._isUTConnected and not conn._AppJobLink__isUtDisconnected
    seen, readers = [], []

    def update(*a, **k):
        t = threading.Thread(target=lambda: seen.append(conn._isUTConnected), daemon=True)
        readers.append(t)
        t.start()
        t.join(0.3)
        seen.append("update")

    if where == "class":
        monkeypatch.setattr(cls, "_MrUpdateJobCondition", lambda self, *a, **k: update())
    else:
        m._MrUpdateJobCondition = update
    conn._DisconnectRUzar(True)
    readers[0].join(30)
    assert seen == ["update", False]
    for _ in range(2):  # the mirror set to none is seen by every later read
        assert not conn._isUTConnected and conn._AppJobLink__isUtDisconnected and conn._AppJobLink__utm is None
    conn.CleanUp()


@pytest.mark.parametrize("cls", [_RUzarMirror, _KeepsUpdates], ids=["own class", "subclass"])
def test_a_mirror_that_keeps_the_update_answers_across_its_disconnect(connector, cls):
    conn, m = link(mirror=cls)
    conn._UpdateUTD(Driver().set(S.eRunning))
    for _ in range(2):
        assert conn._isUTConnected and not conn._AppJobLink__isUtDisconnected
    conn._AppJobLink__DisconnectUTMirror(U.eUTDone)
    for _ in range(2):
        assert not conn._isUTConnected and conn._AppJobLink__isUtDisconnected
    assert m._mrRUzarXState is U.eUTDone
    conn.CleanUp()
    assert not conn._isUTConnected and not conn._AppJobLink__isUtDisconnected


# ---- clean-up and class set-up -------------------------------------------------------------------

FIELDS = ("__utm", "__xc", "__xd", "__ma", "__md", "__xp", "__xrn")


@pytest.mark.parametrize("attached, detached", [(False, False), (True, False), (True, True)],
                         ids=["unattached", "attached", "mirror detached first"])
def test_clean_up(connector, reports, attached, detached):
    conn, m = link()
    ext, card, md = conn._taskConfig, conn._xCard, conn._AppJobLink__md
    if attached:
        conn._UpdateUTD(Driver().set(S.eRunning))
    if detached:
        conn._AppJobLink__DisconnectUTMirror(U.eUTDone)
        assert conn._AppJobLink__utm is None and m.updates[-1:] == [("state", U.eUTDone, True)]
    conn.CleanUp()
    conn.CleanUp()
    assert all(getattr(conn, "_AppJobLink" + f) is None for f in FIELDS)
    assert conn._AppJobLink__isInvalid and not conn._AppJobLink__isUtConnected and not conn._AppJobLink__isUtDisconnected
    assert ext.isValid and card._bCleanedUp and not md.Take()
    assert conn._JoinRUzar() is False and reports.codes() == []
    last = [("state", U.eUTDone if detached else U.eUTRunning, True)] if attached else []
    assert m.updates[-1:] == last and m.updates.count(last[0] if last else None) == len(last)


class SubLink(_AppJobLink):
    pass


@pytest.mark.parametrize("cls", [_AppJobLink, SubLink], ids=["runtime", "subclass"])
def test_the_mutexes_python_reads_are_the_ones_the_connection_holds_and_cleans_up(connector, monkeypatch, cls):
    # Made for Python when read: the snapshot's mutex is the data mutex, and the clean-up of
    # both goes through the class's clean-up as replaced there.
    ext = extension()
    ext._BookTaskID()
    conn = cls(RecordingMirror("agent", ext, "Lnk"), ext)
    ma, md = conn._AppJobLink__ma, conn._AppJobLink__md
    assert isinstance(ma, _Mutex) and isinstance(md, _Mutex) and ma is not md
    conn._UpdateUTD(Driver().set(S.eRunning))
    assert conn._AppJobLink__xd._UTConnData__ma is md and conn._AppJobLink__md is md
    calls = []
    own = _Mutex.CleanUp
    monkeypatch.setattr(_Mutex, "CleanUp", lambda self: (calls.append(self), own(self))[1])
    conn.CleanUp()
    assert any(c is md for c in calls) and any(c is ma for c in calls)
    assert conn._AppJobLink__ma is None and conn._AppJobLink__md is None
    assert not ma.TakeNowait() and not md.TakeNowait()


class Provider:
    proxy = None

    @staticmethod
    def _GetVitalBroker():
        return Provider.proxy


def prfc():
    return _AppJobLink._AppJobLink__prfc


def test_the_class_set_up_installs_one_provider(reports):
    assert prfc() is None
    assert _AppJobLink._ClsDepInjection(_EDepInjCmd.eInject, KEY, Provider) is True and prfc() is Provider
    assert _AppJobLink._DepInjection(_EDepInjCmd.eReInject, KEY, object) is True and prfc() is Provider
    for key, given in ((KEY + 1, None), (KEY + 1, object), ("key", None)):
        assert _AppJobLink._SetPRFC(key, given) is False and prfc() is Provider
    assert reports.codes() == ["VFE_00035"] * 3
    assert _AppJobLink._ClsDepInjection(_EDepInjCmd.eDeInject, KEY, None) is True and prfc() is None
    assert _AppJobLink._ClsDepInjection(_EDepInjCmd.eFinalize, KEY, None) is True and prfc() is None


@pytest.mark.parametrize("offered, adopted, unavailable", [
    (None, False, False),
    (dict(normal=True), True, False),
    (dict(normal=False, shutdown=True), False, False),
])
def test_a_connection_adopts_the_providers_proxy_in_normal_mode(connector, offered, adopted, unavailable):
    conn, _ = link()
    Provider.proxy = None if offered is None else Proxy(**offered)
    _AppJobLink._SetPRFC(KEY, Provider)
    assert conn._AppJobLink__isVitalBrokerUnavailable is unavailable
    assert conn._PcIsVitalBrokerSet() is adopted and conn._PcIsVitalBrokerModeNormal() is adopted


def test_a_connection_whose_proxy_shuts_down_is_unavailable(connector):
    conn, _ = link()
    px = Proxy()
    conn._PcSetVitalBroker(px)
    px.normal, px.shutdown = False, True
    Provider.proxy = Proxy()
    _AppJobLink._SetPRFC(KEY, Provider)
    assert conn._AppJobLink__isVitalBrokerUnavailable is True and conn._PcGetVitalBroker() is px


def test_a_derived_connection_class(connector):
    class Linked(_AppJobLink):
        def _PcSelfCheck(self):
            return SCR.eScrAbort

    conn = Linked(RecordingMirror("agent", extension(), "x"), extension())
    assert conn._isUTConnected and conn._PcSelfCheck() is SCR.eScrAbort


def test_the_held_mutexes_clean_up_follows_each_change_of_their_class(connector, monkeypatch):
    # Held in C++ with no Python object made: the class's answer is kept between clean-ups,
    # and a replacement put on the class, taken back and put again is seen at each next one.
    calls = []
    own = _Mutex.CleanUp
    seen = []
    for patched in (False, True, False, True, False):
        if patched:
            monkeypatch.setattr(_Mutex, "CleanUp", lambda self: (calls.append(type(self)), own(self))[1])
        ext = extension()
        ext._BookTaskID()
        conn = _AppJobLink(RecordingMirror("agent", ext, "Lnk"), ext)
        del calls[:]
        conn.CleanUp()
        seen.append(len(calls))
        monkeypatch.undo()
    assert seen[0::2] == [0, 0, 0] and seen[1] == seen[3] >= 2
    assert set(calls) <= {_Mutex}
