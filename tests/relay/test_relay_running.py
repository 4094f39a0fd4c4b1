"""The dispatcher run by a framework task of its own (its run cycle every 20 ms): the back log
of a full queue delivered in order, and senders on several threads while the dispatcher is
cleaned up."""

import threading

import pytest

from relaykit import ME, RCV, drain, full, message, queued
from standins import FakeProxy
from threadkit import join_all, until
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.fws.corerelay import _CoreRelay
from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _BinarySemaphore
from _raz.fwssys.fwcore.ipc.tsk.corejob import _CoreJob
from _raz.fwssys.fwcore.lc.vitalterms import _ELcOperationModeID

WAIT = 20  # seconds: the bound of every wait


class Proxy(FakeProxy):
    defaults = dict(shutdown=False, mode=_ELcOperationModeID.eLcNormal, operable=True, coreOperable=True,
                    failure=False, compFailure=False, stateSet=True)


@pytest.fixture
def running(rcv):
    """The dispatcher of `rcv` run by a framework task (not the stand-in); stopped afterwards."""
    disp = rcv.disp
    disp._RblSetTask(None)
    task = _CoreJob(fwtPrf_=_CoreRelay._CoreRelay__tskPrf)
    assert task.isValid
    task._PcSetVitalBroker(Proxy())
    sem = _BinarySemaphore()
    assert task.StartTask(sem) and sem.TakeWait(_Timeout.CreateTimeoutMS(WAIT * 1000))
    until(lambda: disp.isRunning, "the dispatcher running")
    yield rcv
    if not disp._isInvalid:
        task.StopTask()
    assert task.JoinTask(_Timeout.CreateTimeoutMS(WAIT * 1000))


def test_a_full_queue_is_served_from_the_back_log_in_order(running):
    r1 = running.add(RCV, size=2)
    full(r1)
    sent = [message(RCV) for _ in range(6)]
    assert all(running.disp._DispatchMessage(m) for m in sent)
    got = []

    def take():
        got.extend(e._message.uniqueID for e in queued(r1))
        return len(got) == len(sent)
    drain(r1)
    until(take, "every message")
    assert got == [m.uniqueID for m in sent] and running.disp._CoreRelay__iq.qsize == 0


def test_senders_end_when_the_dispatcher_is_cleaned_up(running, fast_switching):
    r1 = running.add(RCV, size=4)
    answers, stop = [[] for _ in range(4)], threading.Event()

    def send(mine):
        running.roster.Enter(ME)
        while not stop.is_set() or not mine or mine[-1] is not False:
            mine.append(running.disp._DispatchMessage(message(RCV)))
            drain(r1)

    threads = [threading.Thread(target=send, args=(a,), daemon=True) for a in answers]
    for t in threads:
        t.start()
    until(lambda: all(len(a) > 10 for a in answers), "the senders under way")
    # The clean-up meets senders in every step of a dispatch; each refuses from then on.
    running.disp.CleanUp()
    stop.set()
    join_all(threads, WAIT)
    assert all(a[0] is True and a[-1] is False for a in answers)
