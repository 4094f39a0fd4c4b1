"""A connection's send asks the lifecycle proxy whether it is in normal mode: read from the
runtime's own proxy as its query answers, at every send (the mode's changes and the proxy's
clean-up seen); a proxy of a subclass with a query of its own, or with a member on the
instance, answers as the connection's mode query does."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lifecycle"))

from appjobkit import S, SendOperator  # noqa: E402
from brokerkit import PASS, Asked, F, lc  # noqa: E402,F401  (lc: the fixture)
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope  # noqa: E402
from test_appjoblink_ops import make  # noqa: E402

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskType  # noqa: E402

pytestmark = pytest.mark.timeout(60)


def own(lc):
    return lc.build()


def subclassed(lc):
    px = Asked(PASS, _ELcScope.eFullIPC, lc.guard, lc.monitor, lc.cfg, None)
    lc.proxies.append(px)
    return px


def patched_instance(lc):
    px = lc.build()
    try:
        px._PxyIsVitalBrokerModeNormal = lambda: True
    except AttributeError:
        pass  # no instance dictionary: nothing to put there
    return px


# (requests that put the mode, whether a send goes through)
MODES = {
    "idle": ([], False),
    "normal": ([F.ebfLcNormal], True),
    "pre-shutdown": ([F.ebfLcPreShutdown], False),
    "normal, then pre-shutdown": ([F.ebfLcNormal, F.ebfLcPreShutdown], False),
    "pre-shutdown, then normal": ([F.ebfLcPreShutdown, F.ebfLcNormal], True),
}


def connected(px):
    op = SendOperator(sent="sent")
    return make(px, S.eRunning, kind=_ETaskType.eXTaskTask, op=op), op


@pytest.mark.parametrize("requests,sent", MODES.values(), ids=MODES.keys())
def test_send_reads_the_own_proxys_mode(lc, connector, reports, requests, sent):
    px = own(lc)
    conn, op = connected(px)
    for r in requests:
        px._VitalBroker__UpdateLcOpBM(r)
    msg = object()
    assert conn._SendXMsg(msg) == ("sent" if sent else False)
    assert op.messages == ([msg] if sent else [])
    assert conn._PcIsVitalBrokerModeNormal() is sent


def test_send_sees_each_mode_change(lc, connector, reports):
    px = own(lc)
    conn, op = connected(px)
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal)
    assert conn._SendXMsg(1) == "sent"
    px._VitalBroker__UpdateLcOpBM(F.ebfLcPreShutdown)
    assert conn._SendXMsg(2) is False
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal)
    assert conn._SendXMsg(3) == "sent"
    px.CleanUpByOwnerRequest(PASS)  # a proxy cleaned up is in no mode
    assert conn._SendXMsg(4) is False
    assert op.messages == [1, 3]


# Any other proxy: the send answers as the connection's own mode query does.
OTHERS = {"subclass": subclassed, "member on the instance": patched_instance}


@pytest.mark.parametrize("normal", [True, False], ids=["normal", "pre-shutdown"])
@pytest.mark.parametrize("make_px", OTHERS.values(), ids=OTHERS.keys())
def test_send_of_another_proxy_as_the_query_answers(lc, connector, reports, make_px, normal):
    px = make_px(lc)
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal if normal else F.ebfLcPreShutdown)
    conn, op = connected(px)
    expected = conn._PcIsVitalBrokerModeNormal()
    assert conn._SendXMsg(1) == ("sent" if expected else False)
    assert op.messages == ([1] if expected else [])
