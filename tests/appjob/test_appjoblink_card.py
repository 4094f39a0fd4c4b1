"""The connection's timing card: held by the connection, the one Python reads (the same
object while it lives) is the one a new framework thread copies for the task's timing; a
replaced reader or a stand-in connection is asked through Python, and the card's clean-up and
start arguments go through its class as replaced there."""

import pytest

from appjobkit import OwnRun, agent, config, extension, link
from standins import FakeConn

from _raz.fwssys.fwcore.ipc.tsk.coreworker import _CoreWorker
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet
from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink

pytestmark = pytest.mark.timeout(60)


def task_conn(period=40):
    """The connection of a new attached user task whose configuration asks for `period`."""
    cfg = config(aliasName="T", runPhaseFrequencyMS=period)
    return _AppJob(agent(OwnRun(), cfg), cfg)._AppJob__utConn


@pytest.mark.parametrize("readFirst", [True, False], ids=["read before", "never read before"])
def test_the_card_python_reads_is_the_one_the_task_copies(connector, reports, readFirst):
    conn = task_conn()
    if readFirst:
        card = conn._xCard
        assert card is conn._xCard and card is conn._AppJobLink__xc and type(card) is _JobTimeSheet
        card.runPhaseFreqMS = 7
        card._SetStartArgs(1, k=2)
    w = _CoreWorker._CreateThread(ruzarConn_=conn)
    assert w is not None and reports.codes() == []
    card = conn._xCard
    assert w._xcard is not card and card is conn._xCard
    expected = (7, (1,), {"k": 2}) if readFirst else (40, (), {})
    assert (w._xcard.runPhaseFreqMS, w._xcard.args, w._xcard.kwargs) == expected
    assert card.runPhaseFreqMS == expected[0]
    w.CleanUp()
    conn.CleanUp()
    assert card._bCleanedUp and conn._xCard is None and conn._AppJobLink__xc is None


@pytest.mark.parametrize("how", ["reader replaced", "stand-in"])
def test_a_replaced_reader_or_a_stand_in_connection_is_asked_for_its_card(connector, reports, monkeypatch, how):
    conn = task_conn()
    other = _JobTimeSheet(runPhaseFreqMS_=9)
    reads = []
    if how == "reader replaced":
        monkeypatch.setattr(_AppJobLink, "_xCard", property(lambda s: reads.append(s) or other))
        given = conn
    else:
        given = FakeConn(_utAgent=conn._utAgent, _taskConfig=conn._taskConfig, _xCard=other, accept=True)
    w = _CoreWorker._CreateThread(ruzarConn_=given)
    assert w is not None and reports.codes() == []
    assert w._xcard.runPhaseFreqMS == 9 and w._xcard is not other
    assert reads == ([conn] if how == "reader replaced" else [])
    w.CleanUp()
    monkeypatch.undo()
    conn.CleanUp()


@pytest.mark.parametrize("readFirst", [True, False], ids=["read before", "never read before"])
def test_the_held_card_is_cleaned_up_through_its_class(connector, monkeypatch, readFirst):
    conn, _ = link()
    card = conn._xCard if readFirst else None
    calls = []
    own = _JobTimeSheet.CleanUp
    monkeypatch.setattr(_JobTimeSheet, "CleanUp", lambda self: (calls.append(self), own(self))[1])
    conn.CleanUp()
    assert len(calls) == 1 and calls[0]._bCleanedUp and conn._xCard is None
    if readFirst:
        assert calls[0] is card


@pytest.mark.parametrize("replaced", [False, True], ids=["own setter", "setter replaced"])
def test_the_start_arguments_go_to_the_held_card_through_its_class(connector, proxy, monkeypatch, replaced):
    conn, _ = link(ext=extension(config(isSyncTask=False)))
    conn._PcSetVitalBroker(proxy)
    calls = []
    if replaced:
        own = _JobTimeSheet._SetStartArgs
        monkeypatch.setattr(_JobTimeSheet, "_SetStartArgs",
                            lambda self, *a, **k: (calls.append((self, a, k)), own(self, *a, **k))[1])
    conn._StartRUzar(1, 2, k=3)
    card = conn._xCard
    assert (card.args, card.kwargs) == ((1, 2), {"k": 3})
    assert calls == ([(card, (1, 2), {"k": 3})] if replaced else [])
    monkeypatch.undo()
    conn.CleanUp()
