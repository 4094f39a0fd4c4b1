"""The runnable of an application task with a queue: its refusals, and where the start
arguments go."""

import threading

import pytest

from rosterkit import WAIT, App, Conn, Config, timeout_ms, until, xtask

from _raz.fwssys.fwmt.ruzar.appjobpacer import _AppJobPacer


class NoAgent(Conn):
    _utAgent = property(lambda s: None)


class NoCard(Conn):
    _xCard = property(lambda s: None)


@pytest.mark.parametrize("conn, code", [
    (lambda: object(), "VFE_00161"),
    (lambda: NoAgent(App(), Config(504001, queue=True)), "VFE_00162"),
    (lambda: NoCard(App(), Config(504002, queue=True)), "VFE_00164"),
])
def test_refused_connections_leave_the_runnable_without_type(conn, code, reports):
    rbl = _AppJobPacer(conn())
    assert rbl._rblType is None and rbl._AppJobPacer__isInvalid
    assert code in reports.codes()


@pytest.mark.parametrize("setup", [True, False])
def test_the_start_arguments_go_to_the_first_callback_that_takes_them(jr, setup):
    gate = threading.Event()
    app = App(gate=gate)
    conn = xtask(app, queue=True, period=20)
    conn._taskConfig.isSetupPhaseEnabled = setup
    conn._xCard._SetStartArgs(1, 2, key="v")
    calls = []
    run = app.RunXTask

    def record(*args, **kwargs):
        calls.append((args, kwargs))
        return run()

    app.RunXTask = record
    try:
        assert jr._StartRUzar(conn) is True
        until(lambda: calls, "the first run")
    finally:
        gate.set()
    if setup:
        assert app.setups == [((1, 2), {"key": "v"})] and calls[0] == ((), {})
    else:
        assert not hasattr(app, "setups") and calls[0] == ((1, 2), {"key": "v"})
    assert jr._StopRUzar(conn, bCleanupDriver_=False)
    assert jr._JoinRUzar(conn, timeout_ms(WAIT * 1000))
