"""The lifecycle manager's start through the API gate, each in a fresh interpreter: a real
start and what it leaves (scope, phases, KPI lines, monitor hand-over, connector, queries),
and the failure roads (a missing core directory, a set-up step that raises), after which no
manager or runtime thread stays and a second start passes."""

import textwrap

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(120)

POLICIES = ["eDisableSubSystemMessaging", "eDisableSubSystemMultiProcessing"]

IMPORTS = """
import os.path
from _raz.fwssys.fwcore.config.corebootrule import _CoreBootRule
from _raz.fwssys.fwcore.lc.runvitality import _LcFailure, _ERunVitality as RV
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope as LS
"""

REAL_START = IMPORTS + """
assert gate("eIsFwAvailable") is True and gate("eIsLcFailureFree") is True and gate("eGetLcFailure") is None
m = M._LcManager__sgltn
assert m is not None and m._LcManager__curLcScope == LS.eFullIPC and m._LcManager__ts == LS.eFullIPC
xh = m._LcManager__xh
for ph in (RV.ePreConfigPhase, RV.eConfigPhase, RV.eSemiBoostPhase, RV.eFullBoostPhase, RV.eCustomSetupPhase,
           RV.eSetupPassed, RV.eRuntimePhase):
    assert xh.IsLcExecutionStateSet(ph), ph
gi, mi = m._LcManager__gi, m._LcManager__mi
assert gi._isGRunning and gi._VitalSentry__m is mi
# The queries: a foreign thread has no task; a coordinated shutdown refuses the look-up by id.
out = []
t = threading.Thread(target=lambda: out.append(m._GetCurXTask()))
t.start(); t.join(10)
assert out == [(None, None)]
assert gate("eStartQyrFW") is False  # a second start is refused
journalface._ClearTapReports()
m._LcManager__rs._HMLZBC(bCsdsEnabled_=True)
assert m._GetXTask(5) is None
assert texts("_LogWarning") == [text(T.eLogMsg_LcManager_TID_045, 5)], texts("_LogWarning")
"""

FAILED_START = IMPORTS + """
isdir = os.path.isdir
{patch}
assert gate("eStartQyrFW") is False
f = _LcFailure._GetLcFailure()
assert f is not None and f.errorCode == {code}, (f and f.errorCode, codes())
{check}
assert _LcFailure._LcFailure__bLcResultPrinted
assert M._LcManager__sgltn is None and gate("eIsFwAvailable") is False
assert others() == [], others()
{unpatch}
assert gate("eStartQyrFW") is True, codes()
assert gate("eIsLcFailureFree") is True
"""

ROADS = {
    # The failure views carry the signed numbers of FE_LCSF_089 and FE_LCSF_046.
    "missing core directory": dict(
        patch="os.path.isdir = lambda p: False", unpatch="os.path.isdir = isdir", code="-4089",
        check=""),
    "a set-up step raises": dict(
        patch=textwrap.dedent("""
            from _raz.fwssys.fwcore.lc import vitalbroker
            Broker = vitalbroker._VitalBroker
            class Boom(Broker):
                def __init__(self, *a):
                    raise LookupError("boom")
            vitalbroker._VitalBroker = Boom"""),
        unpatch="vitalbroker._VitalBroker = Broker", code="-4046", check=""),
    # Ctrl+C on the main thread while the guard thread runs the set-up: the start answers
    # False, so the failure names the interrupt and the banner is no SUCCESS.
    "Ctrl+C during the set-up": dict(
        patch=textwrap.dedent("""
            import signal
            handled, fired = threading.Event(), []
            def on_int(sig, frame):
                handled.set()
                raise KeyboardInterrupt
            signal.signal(signal.SIGINT, on_int)
            def once(frame, event, arg):
                if not fired and threading.current_thread().name.startswith("VitalSentry"):
                    fired.append(1)
                    threading.setprofile(None)
                    os.kill(os.getpid(), signal.SIGINT)
                    handled.wait(30)
            threading.setprofile(once)"""),
        unpatch="sys.setprofile(None); signal.signal(signal.SIGINT, signal.default_int_handler)", code="-4003",
        check=textwrap.dedent("""
            assert fired and handled.is_set()
            msg = f.errorMessage
            assert "Keyboard interrupt" in msg and "the start of the framework" in msg, msg
            assert [ok for ok, _ in banners()] == [False]""")),
}


def test_a_real_start_through_the_gate():
    run_body(REAL_START, POLICIES)


@pytest.mark.parametrize("road", ROADS.values(), ids=ROADS.keys())
def test_a_failed_start_ends_and_a_second_one_passes(road):
    script = FAILED_START
    for k, v in road.items():
        script = script.replace("{" + k + "}", v)
    run_body(script, POLICIES, start=None)
