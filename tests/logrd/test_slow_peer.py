"""A TCP log peer that does not read: the printing threads go on, the sink closes the
connection after the send time-out and says so once, and the lines that did not go out
wait for the next peer in order."""

import threading

import pytest

from rdtools import WritingService, buffered, connect, hand_over, rec, recv_through, wait_until
from threadkit import Worker

from _raz.fwssys.fwcore.types import _pyxprobe

BIG = "x" * 65536
WARNING = "TCP log sink"


@pytest.fixture
def service(agent):
    svc = WritingService()
    hand_over(agent, svc)
    yield svc
    svc.close()


def test_a_send_that_waits_for_the_peer_stalls_no_printing_thread(agent, listener, service, parked):
    port, client = connect(listener, rcvbuf=4096)
    try:
        port._socket.settimeout(60)  # a send may wait that long for the peer
        service.connect(port)

        def fill():  # until a send of the port waits for the peer
            i = 0
            while _pyxprobe.Waiters(port) == 0:
                agent._PutLR(f"{i} {BIG}")
                i += 1

        filler = Worker(fill)
        parked(port)
        talker = Worker(lambda: [agent._PutLR(f"talk {k}") for k in range(20)])
        talker.join(timeout=20)  # far below the send time-out
        assert [t for t in service.console_lines() if t.startswith("talk")] == [f"talk {k}" for k in range(20)]
    finally:
        client.close()  # the waiting send ends at once
    filler.join()


def test_a_peer_that_never_reads_is_dropped_with_one_warning_and_the_rest_waits(agent, listener, service):
    port, client = connect(listener, rcvbuf=4096)
    with client:
        port._socket.settimeout(0.2)  # the send time-out
        service.connect(port)
        printed = 0

        def fill_until_dropped():
            nonlocal printed
            agent._PutLR(f"{printed} {BIG}")
            printed += 1
            return not service.tcp_active

        wait_until(fill_until_dropped, "end of the connection")
        for k in range(20):
            agent._PutLR(f"after {k}")
        assert len([t for t in service.console_lines() if WARNING in t]) == 1
        assert service.tcp._TCPSink__s is None and port._Send("x", "\n") is False  # closed

    port2, client2 = connect(listener)
    with client2:
        service.connect(port2)
        receiver = Worker(recv_through, client2, b"after 19\n")
        wait_until(lambda: service.run_cycle() or not receiver.alive, "lines at the next peer")
        lines = receiver.join().decode().splitlines()
    numbered = [int(ln.split()[0]) for ln in lines if ln[:1].isdigit()]
    # Nothing lost between the first line the old peer missed and the last one printed.
    assert numbered == list(range(numbered[0], printed))
    after = [ln for ln in lines if ln.startswith("after")]
    assert after == [f"after {k}" for k in range(20)]
    assert lines.index(after[0]) > max(i for i, ln in enumerate(lines) if ln[:1].isdigit())


class RefusingPort:
    """A port of another kind whose peer takes nothing."""

    _isConnected = True
    _peerIP, _peerPort = "127.0.0.9", 9

    def _Send(self, msg_, terminator_=None):
        return False

    def _Close(self, bShutdown_=True):
        self._isConnected = False

    def _CleanUp(self):
        pass


def test_the_warning_waits_for_the_agent_and_the_sink_does_not(agent, service):
    # The service's own task writes the sinks holding its lock, not the agent's, which a
    # printing thread may hold while it waits for the service's lock.
    service.connect(RefusingPort())
    with service.lock:
        service.tcp.AddLR(rec("waits"))
    held, release = threading.Event(), threading.Event()

    def hold_agent():
        with agent._JournalRelayEnvoy__l:
            held.set()
            release.wait(20)

    holder = Worker(hold_agent)
    try:
        assert held.wait(20)
        Worker(service.run_cycle).join()  # not waiting for the agent
        assert not service.tcp_active and buffered(service.tcp) == ["waits"]
        assert not any(WARNING in t for t in service.console_lines())
    finally:
        release.set()
    holder.join()
    wait_until(lambda: any(WARNING in t for t in service.console_lines()), "warning")
    assert len([t for t in service.console_lines() if WARNING in t]) == 1
