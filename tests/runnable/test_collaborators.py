"""The forms of the runnable's collaborators that exist so far: queue pushes and pops,
dispatch filters and registries, message definitions, cease records, the application-task
connection, the lifecycle-proxy client's hooks, the messaging switches and the dispatcher."""

import pytest

from _raz.fwssys.assys import corecommons
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.lc.vitalbrokeruser import _VitalBrokerUser
from _raz.fwssys.fwcore.lc.vitalterms import _ELcCompID
from _raz.fwssys.fwmsg.disp.relaydirectory import _DispatchRegistry
from _raz.fwssys.fwmsg.disp.relayenvoyface import _IDispAgent
from _raz.fwssys.fwmsg.disp.relaysieve import _DispatchFilter
from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo
from _raz.fwssys.fwmsg.msg.letterterms import (_EMessageChannel, _EMessageCluster, _EMessageLabel, _EMessagePeer,
                                               _EMessageType)
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink
from _raz.fwssys.fwmt.ruzar.appjobterms import _RUzarMirror

from rblkit import CS, ES, MODE, RUN, SCR, Proxy, Rbl, Task, X, _LcCeaseTLB, bound

CH, MT, CL, LB, PR = _EMessageChannel, _EMessageType, _EMessageCluster, _EMessageLabel, _EMessagePeer


# ---- queue --------------------------------------------------------------------------------------

@pytest.mark.parametrize("fifo,order", [(True, [1, 2]), (False, [2, 1])])
def test_queue_push_and_pop_without_waiting(fifo, order):
    q = _CoreFifo(maxSize_=2, bFIFO_=fifo)
    assert q.isEmpty and not q.isFull and q.PopNowait() is None
    assert q.PushNowait(1) and q.PushNowait(2) and q.isFull and q.qsize == 2
    assert not q.PushNowait(3) and q.qsize == 2
    assert [q.PopNowait(), q.PopNowait()] == order and q.isEmpty


def test_queue_without_limit_is_never_full():
    q = _CoreFifo()
    for i in range(300):
        assert q.PushNowait(i)
    assert not q.isFull and q.qsize == 300


def test_queue_with_exception_option_raises():
    q = _CoreFifo.CreateInstanceExceptionOnSize(2)
    with pytest.raises(ValueError):
        q.PopNowait()
    q.PushNowait(1)
    q.PushNowait(2)
    with pytest.raises(ValueError):
        q.PushNowait(3)


def test_queue_clean_up_cleans_the_runtime_objects_left():
    q = _CoreFifo()
    owned, plain = _Mutex(), object()
    q.PushNowait(owned)
    q.PushNowait(plain)
    q.CleanUp()
    assert owned._bCleanedUp and q.qsize == 0 and not q.PushNowait(1) and q.PopNowait() is None


def test_queue_refuses_once_the_shutdown_has_begun():
    class RunState:
        def _HMLZAC(self):
            return True

    q = _CoreFifo()
    q.PushNowait(1)
    before = corecommons._CoreCommons._HMDivCE()
    corecommons._CoreCommons._HMDivCG(RunState())
    try:
        assert not q.PushNowait(2) and q.PopNowait() is None and q.qsize == 1
    finally:
        corecommons._CoreCommons._HMDivCG(before)
    assert q.PopNowait() == 1


# ---- dispatch filters and registries ------------------------------------------------------------

FW_TASK = 1002  # a framework task's id


class Agent(_IDispAgent):
    _isOperating = True


def filt(channel=CH.eChInterTask, receiver=FW_TASK, default=False):
    return _DispatchFilter(MT.eTIntraProcess, channel, CL.eCDontCare, LB.eLDontCare, PR.ePDontCare, receiver, default)


def test_filter_kinds_and_equality():
    f, g = filt(), filt()
    assert f.isValid and f == g and hash(f) == hash(g) and f != filt(receiver=FW_TASK + 1) and f != filt(default=True)
    assert filt(CH.eChCustom).isCustomMessageFilter
    assert filt(CH.eChIntraTask, receiver=PR.ePDontCare).isInternalMessageFilter  # its sender as receiver
    assert not _DispatchFilter(-101, -202, 1, 2, 3, 4).isValid  # plain numbers are no ids
    d = _DispatchFilter._CreateDefaultDispatchFilter(receiverID_=FW_TASK)
    assert d.isDefaultDispatchFilter and (d.typeID, d.channelID, d.receiverID) == (
        MT.eTIntraProcess, CH.eChInterTask, FW_TASK)
    f.CleanUp()
    assert not f.isValid and f != g


def test_no_default_filter_with_messaging_off(messaging_off):
    assert _DispatchFilter._CreateDefaultDispatchFilter(receiverID_=FW_TASK) is None


def test_registry_inserts_and_erases_cards():
    reg = _DispatchRegistry(bTaskRegistry_=True)
    agent = Agent()
    f, dup = filt(), filt()
    assert reg._InsertDispatchFilter(f, agent) and reg._InsertDispatchFilter(dup, agent)  # a duplicate counts
    assert f.isValid and not dup.isValid and reg._regSize == 1
    assert not reg._InsertDispatchFilter(filt(), object())  # agents only
    assert not reg._InsertDispatchFilter(object(), agent) and reg._regSize == 1
    assert not reg._EraseDispatchFilter(filt(), agent, callback_=print)  # another callback
    assert reg._EraseDispatchFilter(filt(), agent) and not f.isValid and reg._regSize == 0
    cb = _DispatchRegistry()
    g = filt()
    assert cb._isCallbackRegistry and cb._InsertDispatchFilter(g, agent, callback_=print)
    cb.CleanUp()
    assert not g.isValid and not cb._DispatchRegistry__isValid and not cb._InsertDispatchFilter(filt(), agent)


def test_dispatcher_registers_filters_while_running(reports, service_table):
    disp = _CoreRelay()
    agent = Agent()
    assert not disp._RegisterAgentDispatchFilter(filt(), agent)  # not running yet
    bound(disp)
    assert disp._RegisterAgentDispatchFilter(filt(), agent) and disp._CoreRelay__tr._regSize == 1
    assert not disp._RegisterAgentDispatchFilter(object(), agent)
    assert disp._DeregisterAgentDispatchFilter(filt(), agent) and disp._CoreRelay__tr._regSize == 0
    assert disp._DispatchMessage(object()) is False and disp._DeserializeMsg(False, 1, b"") is None
    tr = disp._CoreRelay__tr
    disp.CleanUp()
    assert disp._isInvalid and not tr._DispatchRegistry__isValid


# ---- cease record --------------------------------------------------------------------------------

class Monitor:
    isValid = True


@pytest.fixture
def monitor():
    _LcCeaseTLB._SetLcMonitorImpl(Monitor())
    yield
    _LcCeaseTLB._SetLcMonitorImpl(None)


def test_cease_record_advances(monitor):
    assert [s._isCeasing for s in CS] == [False, False, False, False, True, True, False]
    md = _Mutex()
    rec = _LcCeaseTLB("static", md, False)
    stamp = rec.updateTime
    rec.UpdateCeaseState(False)
    assert rec.ceaseState is CS.eRFTPrepareCeasing and rec.updateTime >= stamp and not rec._isCeasing
    rec.UpdateCeaseState(True)
    assert rec._isEndingCease
    invalid = _LcCeaseTLB(None, md, False)
    invalid.UpdateCeaseState(True)
    assert invalid.ceaseState is CS.eNone


# ---- application-task connection -------------------------------------------------------------------

def connection(agent="agent"):
    ext = _JobSettingsAddon(xtCfg_=_JobSettingsCore())
    return _AppJobLink(_RUzarMirror(agent, ext, "Linked"), ext), ext


def test_connection_links_until_cleaned_up():
    conn, ext = connection()
    assert (conn._isUTConnected, conn._utAgent, conn._taskConfig, conn._xrNumber) == (True, "agent", ext, -1)
    conn._IncEuRNumber()  # counted only with a driving task
    assert conn._xrNumber == -1
    conn.CleanUp()
    conn._IncEuRNumber()
    assert (conn._isUTConnected, conn._utAgent, conn._taskConfig, conn._xrNumber) == (False, None, None, -1)


def test_runnable_hands_its_proxy_to_a_real_connection(reports):
    from rblkit import AppAgent, K

    class Linked(_AppJobLink):
        pass

    conn, ext = connection(AppAgent())
    rbl = Rbl(RUN)(K.eXTaskRbl, conn)
    assert not rbl._isInvalid and rbl._taskConfig is ext
    rbl._PcSetVitalBroker(Proxy())
    assert conn._PcIsVitalBrokerSet()
    rbl.CleanUp()
    assert not conn._isUTConnected and conn._bCleanedUp
    assert Linked  # a connection class can be derived


# ---- lifecycle-proxy client -------------------------------------------------------------------------

def test_client_defaults_and_proxy_queries(reports):
    c = _VitalBrokerUser()
    assert c._PcClientName() == "_VitalBrokerUser" and not c._PcIsMonitoringLcModeChange()
    assert c._PcSelfCheck() is SCR.eScrStop and c._HMPKME(MODE.eLcShutdown) is X.eStopOrNOK
    assert not c._PcIsLcCoreOperable() and c._PcGetLcCompFrcView(_ELcCompID.eXTask) is None
    assert not c._PcHasLcCompAnyFailureState(_ELcCompID.eXTask) and c._HMPKMU() is X.eContinueOrOK
    px = Proxy()
    px.compFailure, px.frcView = True, "view"
    c._PcSetVitalBroker(px)
    assert c._PcSelfCheck() is SCR.eScrOK and c._PcIsLcCoreOperable()
    assert c._PcHasLcCompAnyFailureState(_ELcCompID.eXTask, atask_="t") and c._PcGetLcCompFrcView(1) == "view"
    c._PcNotifyLcFailure(_ELcCompID.eXTask, "err", atask_="t")
    assert px.failures == [(_ELcCompID.eXTask, "err", "t")]


def test_python_client_overrides_the_hooks(reports):
    class Client(_VitalBrokerUser):
        def _PcIsMonitoringLcModeChange(self):
            return True

        def _HMPKME(self, nm_):
            return X.eCancelOrNOK if nm_ is MODE.eLcPreShutdown else X.eAbortOrFailed

    c = Client()
    px = Proxy()
    c._PcSetVitalBroker(px)
    px.mode = MODE.eLcPreShutdown
    assert c._HMPKMU() is X.eCancelOrNOK and c._HMPKMU() is X.eContinueOrOK


def test_messaging_switches(messaging_off):
    assert corecommons._IsSubsysMsgDisabled() and corecommons._WarnOnDisabledSubsysMsg()
    assert not corecommons._IsInternalQueueSupportEnabled()
    assert not corecommons._IsSenderExternalQueueSupportMandatory()
    assert ES and Task  # the kit's names stay imported for the fixtures
