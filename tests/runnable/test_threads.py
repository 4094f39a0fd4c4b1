"""A runnable used from several threads: the self check that waits for a stop carried out
by another thread, and readers on another thread while the runnable is cleaned up."""

import threading
import time

import pytest

from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.ipc.tsk import jobkit

from rblkit import ES, RUN, SCR, XMSG, Proxy, Rbl, bound


class RunState:
    """The lifecycle run state with the coordinated shutdown begun; tells when it is asked."""

    def __init__(self):
        self.asked = threading.Event()

    def _HMLZAG(self):
        self.asked.set()
        return True

    def _HMLZAC(self):
        return False


@pytest.fixture
def shutdown_begun():
    rs, before = RunState(), _CoreCommons._HMDivCE()
    _CoreCommons._HMDivCG(rs)
    yield rs
    _CoreCommons._HMDivCG(before)


@pytest.fixture
def sleeps(monkeypatch):
    """Counts the runtime's sleeps on the test's thread (threads left by other tests may
    sleep meanwhile); `hook` runs before each."""
    seen = {"n": 0, "hook": None}
    real = jobkit._PySleep
    mine = threading.get_ident()

    def sleep(secs):
        if threading.get_ident() == mine:
            seen["n"] += 1
            if seen["hook"]:
                seen["hook"]()
        real(secs)
    monkeypatch.setattr(jobkit, "_PySleep", sleep)
    return seen


def client(state=ES.eRunning):
    rbl = Rbl(RUN)()
    task = bound(rbl, state)
    rbl._PcSetVitalBroker(Proxy())
    return rbl, task


@pytest.mark.timeout(30)
def test_self_check_wait_ends_when_another_thread_stops_the_task(reports, shutdown_begun, sleeps):
    rbl, task = client()
    stopper = threading.Thread(target=lambda: (shutdown_begun.asked.wait(10),
                                               setattr(task, "state", ES.ePendingStopRequest)))
    stopper.start()
    try:
        assert rbl._PcSelfCheck() is SCR.eScrStop
    finally:
        stopper.join(10)
    assert not stopper.is_alive() and 1 <= sleeps["n"] <= 11


@pytest.mark.timeout(30)
def test_self_check_wait_is_bounded(reports, shutdown_begun, sleeps):
    rbl, task = client()
    assert rbl._PcSelfCheck() is SCR.eScrOK and sleeps["n"] == 11


@pytest.mark.timeout(30)
@pytest.mark.parametrize("raised,passes", [(KeyboardInterrupt, False), (ValueError, False), (SystemExit, True)])
def test_self_check_wait_and_errors_while_sleeping(reports, shutdown_begun, sleeps, raised, passes):
    rbl, task = client()
    before = _CoreCommons._CoreCommons__numKBI

    def fail():
        raise raised()
    sleeps["hook"] = fail
    if passes:
        with pytest.raises(raised):
            rbl._PcSelfCheck()
    else:
        assert rbl._PcSelfCheck() is SCR.eScrOK and sleeps["n"] == 1
    assert _CoreCommons._CoreCommons__numKBI == before + (raised is KeyboardInterrupt)


@pytest.mark.timeout(60)
def test_readers_on_another_thread_during_clean_up(reports):
    errors = []
    for _ in range(20):
        rbl = Rbl(XMSG, RUN)()
        task = bound(rbl)
        stop = threading.Event()

        def read():
            try:
                while not stop.is_set():
                    rbl._isOperating, rbl._isRunning, rbl._taskUID, rbl._runnableName
                    rbl._isProvidingExternalQueue, str(rbl), rbl._logPrefixCtr
            except Exception as e:  # noqa: BLE001
                errors.append(e)
        reader = threading.Thread(target=read)
        reader.start()
        try:
            time.sleep(0)  # let the reader run a little
            rbl.CleanUp()
        finally:
            stop.set()
            reader.join(10)
        assert not reader.is_alive()
        assert not rbl._isOperating and rbl._isInvalid and task.state is ES.eRunning
    assert errors == []


@pytest.mark.timeout(60)
def test_clean_up_order_around_the_data_mutex(reports, parked):
    """The error-handler part (with its proxy) is released before the data mutex is taken;
    everything else is released while the cleaning thread holds it."""
    from rblkit import AppConn, K
    conn = AppConn()
    rbl = Rbl(XMSG, RUN)(K.eXTaskRbl, conn)
    task = bound(rbl)
    rbl._PcSetVitalBroker(Proxy())
    conn.calls.clear()
    md = rbl._GetDataMutex()
    held_on_disconnect = []

    def held_elsewhere():
        got = []
        probe = threading.Thread(target=lambda: got.append(md.TakeNowait() and md.Give()))
        probe.start()
        probe.join(10)
        return got == [False]
    conn._DisconnectRUzar = lambda bDetachApiRequest_=False: held_on_disconnect.append(held_elsewhere())
    held, release = threading.Event(), threading.Event()

    def hold():
        md.Take()
        held.set()
        release.wait(10)
        md.Give()
    holder = threading.Thread(target=hold)
    holder.start()
    try:
        assert held.wait(10)
        cleaner = threading.Thread(target=rbl.CleanUp)
        cleaner.start()
        parked(md)
        # Waiting for the data mutex: the handler part is released, the rest is not yet.
        assert not rbl._PcIsVitalBrokerSet() and not rbl._isInvalid and conn.calls == []
        release.set()
        cleaner.join(10)
        assert not cleaner.is_alive()
    finally:
        release.set()
        holder.join(10)
    assert rbl._isInvalid and conn.names() == ["CleanUp"] and task.state is ES.eRunning
    # The connection was disconnected while the cleaning thread held the data mutex.
    assert held_on_disconnect == [True]
