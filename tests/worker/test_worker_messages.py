"""Message sending of a framework thread: the dispatcher it finds once, the checks of the
message and of the thread's state, and the reports of its refusals."""

import pytest
from workerkit import ST, App, Dispatcher, Proxy, codes, kept_dispatch_refs, xtask

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.ipc.fws.basecoreduty import _AbsFwService
from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskApiContextID as Ctx
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _rfwa.coreenvsetup import _CoreEnvSetup

from qyrbelrte.api import ERtePolicyID


class Flags:
    def __init__(self, **flags):
        self.__dict__.update(flags)


class Msg:
    """A framework message as the send checks read it."""

    def __init__(self, valid=True, intraProcess=True, interTask=True, intraTask=False, internal=False):
        self.isValid = valid
        self.header = Flags(typeID=Flags(isTIntraProcess=intraProcess),
                            channelID=Flags(isChInterTask=interTask, isChIntraTask=intraTask),
                            isInternalMsg=internal)


@pytest.fixture(scope="module")
def service():
    """One dispatcher for the module: the threads cache the first one they find for good."""
    restore = kept_dispatch_refs()
    _AbsFwService._CFwsTable._CleanUpTable()
    _AbsFwService._CFwsTable._InitTable()
    d = Dispatcher()
    yield d
    d.CleanUp()
    _AbsFwService._CFwsTable._CleanUpTable()
    restore()


def thread(state=None):
    thrd, _ = xtask(App())
    thrd._PcSetVitalBroker(Proxy())
    if state is not None:
        thrd._CheckSetJobCondition(state)
    return thrd


def test_dispatcher_found_once(reports):
    thrd = thread(ST.eRunning)
    if _CoreWorker._CoreWorker__FwDispRbl is None:
        # Before a dispatcher is registered: refused silently, nothing cached.
        _AbsFwService._CFwsTable._CleanUpTable()
        assert thrd._SendMessage(Msg()) is False
        assert _CoreWorker._CoreWorker__FwDispRbl is None and codes(reports) == []
    thrd.CleanUp()


MESSAGES = [
    (Msg(), True, []),
    (Msg(interTask=False, intraTask=True), True, []),
    (Msg(intraProcess=False), False, ["VFE_00949"]),
    (Msg(interTask=False), False, ["VFE_00949"]),
    (Msg(internal=True, interTask=False, intraTask=True), False, ["VFE_00950"]),
    (Msg(valid=False), False, []),
    (None, False, []),
]


@pytest.mark.parametrize("msg, sent, report", MESSAGES,
                         ids=["inter-task", "intra-task", "not intra-process", "no task channel", "internal",
                              "invalid", "none"])
def test_message_checks(service, reports, msg, sent, report):
    thrd = thread(ST.eRunning)
    service.got.clear()
    assert thrd._SendMessage(msg) is sent
    assert service.got == ([msg] if sent else []) and codes(reports) == report
    assert _CoreWorker._CoreWorker__FwDispRbl is service
    thrd.CleanUp()


@pytest.mark.parametrize("state, ctx, sent", [
    (None, None, False),
    (ST.ePendingStopRequest, Ctx.eTeardown, True),
    (ST.ePendingStopRequest, Ctx.eRun, False),
    (ST.eProcessingAborted, Ctx.eTeardown, False),
    (ST.eDone, None, False),
], ids=["not started", "stopping in tear-down", "stopping in run", "aborting", "ended"])
def test_thread_state_gate(service, reports, state, ctx, sent):
    thrd = thread(None if state is None else ST.eRunning)
    if state is not None:
        thrd._CheckSetJobCondition(state)
    if ctx is not None:
        thrd._SetTaskApiContext(ctx)
    assert thrd._SendMessage(Msg()) is sent and codes(reports) == []
    thrd.CleanUp()
    assert thrd._SendMessage(Msg()) is False


def test_dispatcher_answer_is_passed_on(service):
    thrd = thread(ST.eRunning)
    service.answer = False
    try:
        assert thrd._SendMessage(Msg()) is False and len(service.got) > 0
    finally:
        service.answer = True
    thrd.CleanUp()


@pytest.fixture
def no_messaging():
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    _CoreEnvSetup._ConfigureRtePolicy(ERtePolicyID.eDisableSubSystemMessaging)
    yield
    _CoreEnvSetup._GetInstance().CleanUp()
    _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)


def test_messaging_disabled(no_messaging, reports):
    thrd = thread(ST.eRunning)
    # Nothing is looked at, not even the message; the warning comes once.
    assert thrd._SendMessage(None) is False and thrd._SendMessage(Msg()) is False
    assert [r[2] for r in reports.all()] == ["UE_00241"]
    thrd.CleanUp()
