"""A connection's start asks the lifecycle proxy for its mode once per check, without its
mode lock where the proxy is the runtime's own: a mode change between two starts refuses the
next start as on a connection made after the change (pre-shutdown: the warning; shutdown:
silently), a return to normal mode starts again; a proxy whose class has a mode query of its
own answers as the connection's mode query does."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lifecycle"))

from appjobkit import KEY, text  # noqa: E402
from brokerkit import PASS, Asked, F, lc, vb  # noqa: E402,F401  (lc: the fixture)
from _raz.fwssys.fwcore.lc.vitalterms import _ELcScope  # noqa: E402
from test_appjoblink_ops import LABEL, journal, make  # noqa: E402

from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink  # noqa: E402

pytestmark = pytest.mark.timeout(60)


W = "_LogWarning"
TID_003 = [(W, None, text("eLogMsg_AppJobLink_TID_003", LABEL))]


def start(conn, reports):
    """Starts `conn`; answers whether it passed the connection's checks (its arguments
    stored) and the warnings it logged (the task manager's own errors aside)."""
    reports.clear()
    conn._StartRUzar(1, k=2)
    return conn._xCard.args == (1,), [r for r in journal(reports) if r[0] == W]


# (mode requests after the first start, whether the next start passes, what it logs)
CHANGES = {
    "pre-shutdown": ([F.ebfLcPreShutdown], False, TID_003),
    "shutdown": ([F.ebfLcShutdown], False, []),
    "pre-shutdown, then normal": ([F.ebfLcPreShutdown, F.ebfLcNormal], True, []),
}


@pytest.mark.parametrize("requests,passes,logged", CHANGES.values(), ids=CHANGES.keys())
def test_a_mode_change_between_two_starts_is_seen_by_the_next(lc, connector, reports, requests, passes, logged):
    px = lc.build()
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal)
    tm = px._PxyGetJobRoster()
    first, second = make(px), make(px)
    assert start(first, reports) == (True, [])
    for r in requests:
        px._VitalBroker__UpdateLcOpBM(r)
    assert start(second, reports) == (passes, logged)
    assert tm._isTMgrAvailable is passes  # the task manager's own check reads the change too


@pytest.mark.parametrize("requests,passes,logged", CHANGES.values(), ids=CHANGES.keys())
def test_a_connection_adopting_the_proxy_at_its_start_sees_the_change(lc, connector, reports, requests, passes,
                                                                       logged):
    px = lc.build()
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal)
    _AppJobLink._SetPRFC(KEY, px._PxyGetJobRoster())
    assert start(make(None), reports) == (True, [])
    for r in requests:
        px._VitalBroker__UpdateLcOpBM(r)
    conn = make(None)
    # Out of normal mode the proxy is not adopted: the start warns as without a proxy.
    assert start(conn, reports) == (passes, logged if passes else TID_003)
    assert (conn._PcGetVitalBroker() is px) is passes


@pytest.mark.parametrize("normal", [True, False], ids=["normal", "pre-shutdown"])
def test_a_proxy_of_a_subclass_as_the_query_answers(lc, connector, reports, normal):
    px = Asked(PASS, _ELcScope.eFullIPC, lc.guard, lc.monitor, lc.cfg, None)
    lc.proxies.append(px)
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal if normal else F.ebfLcPreShutdown)
    conn = make(px)
    # The start answers as the connection's own mode query does.
    expected = conn._PcIsVitalBrokerModeNormal()
    assert start(conn, reports) == (expected, [] if expected else TID_003)


class Unmanaged(vb._VitalBroker):
    """A proxy subclass whose task manager getter answers none."""

    def _PxyGetJobRoster(self):
        return None


def test_a_proxy_with_a_getter_of_its_own_as_its_availability_answers(lc, connector, reports):
    px = Unmanaged(PASS, _ELcScope.eFullIPC, lc.guard, lc.monitor, lc.cfg, None)
    lc.proxies.append(px)
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal)
    conn = make(px)
    expected = bool(px._PxyIsJobRosterAvailable())
    reports.clear()
    conn._StartRUzar(1)
    unavailable = [("_XLogWarning", None, text("eLogMsg_AppJobLink_TID_001", LABEL))]
    assert (conn._xCard.args == (1,), [r for r in journal(reports) if r[0] == "_XLogWarning"]) == (
        (expected, []) if expected else (False, unavailable))



# (the query a proxy subclass answers itself, its answer)
REPLACED = {
    "availability": ("_PxyIsJobRosterAvailable", False),
    "normal mode": ("_PxyIsVitalBrokerModeNormal", False),
    "shutdown mode": ("_PxyIsVitalBrokerModeShutdown", True),
}


@pytest.mark.parametrize("name,answer", REPLACED.values(), ids=REPLACED.keys())
def test_a_query_of_a_proxy_subclass_answers_as_the_connections_query(lc, connector, reports, name, answer):
    asked = []
    cls = type("Own", (vb._VitalBroker,), {name: lambda self: asked.append(name) or answer})
    px = cls(PASS, _ELcScope.eFullIPC, lc.guard, lc.monitor, lc.cfg, None)
    lc.proxies.append(px)
    px._VitalBroker__UpdateLcOpBM(F.ebfLcNormal)
    conn = make(px)
    # The start passes or refuses as the connection's own queries answer, in their order.
    shutdown, normal = conn._PcIsVitalBrokerModeShutdown(), conn._PcIsVitalBrokerModeNormal()
    available = not shutdown and normal and conn._PcIsJobRosterAvailable()
    expected_asked = bool(asked)
    unavailable = [("_XLogWarning", None, text("eLogMsg_AppJobLink_TID_001", LABEL))]
    logged = [] if shutdown else TID_003 if not normal else [] if available else unavailable
    reports.clear()
    del asked[:]
    conn._StartRUzar(1)
    warned = [r for r in journal(reports) if r[0] in (W, "_XLogWarning")]
    assert (conn._xCard.args == (1,), warned) == (bool(available), logged)
    assert bool(asked) == expected_asked  # asked by the start where the connection's query asks it
