"""The one wait idiom (pyx::Event): a waiter is woken by whoever ends what it waits for,
its time-out is counted by the clock, and a Ctrl+C reaches the main thread while it waits."""

import textwrap
import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import _pyxprobe as probe
from exitrun import run_scripts


def test_set_wakes_every_waiter_and_consume_takes_one_wake(parked):
    ev = probe.Event()
    answers = []
    threads = [threading.Thread(target=lambda: answers.append(ev.Wait(30))) for _ in range(3)]
    for t in threads:
        t.start()
    parked(ev, 3)
    ev.SetLaterOnNativeThread(0)
    for t in threads:
        t.join(30)
    assert answers == [True] * 3 and ev.IsSet() and ev.Waiters() == 0
    # A consuming wait clears the flag, so the next waiter is not woken by the same set.
    assert ev.Wait(0, consume=True) and not ev.IsSet()
    assert not ev.Wait(0.01)


@pytest.mark.parametrize("span", [0, 0.02, -0.5])
def test_unset_event_times_out_false(span):
    ev = probe.Event()
    if span < 0:  # a negative span in the probe means "no bound": only a set ends it
        ev.SetLaterOnNativeThread(0.05)
        assert ev.Wait(span)
    else:
        assert not ev.Wait(span)
    assert ev.Waiters() == 0


def test_ctrl_c_reaches_the_main_thread_waiting_without_bound():
    code = textwrap.dedent("""
        import os, signal, sys, threading, time
        import qyrbelrte
        from _raz.fwssys.fwcore.types import _pyxprobe as probe
        ev = probe.Event()
        def interrupt():
            while ev.Waiters() < 1:  # once the main thread waits
                time.sleep(0.001)
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt, daemon=True).start()
        try:
            ev.Wait(-1)
        except KeyboardInterrupt:
            assert ev.Waiters() == 0
            sys.exit(7)
        sys.exit(1)
    """)
    [(rc, err)] = run_scripts(code, timeout=60)
    assert rc == 7, err


@pytest.mark.parametrize("reply", ["python", "native"])
def test_waits_that_watch_before_sleeping_take_every_set_of_a_ping_pong(reply):
    # Two threads answering each other at once: the waits watch the flag before they sleep
    # (and the GIL's give by the other), yet every set ends exactly one wait and none is
    # lost; a wait that nothing sets still times out false, shorter or longer than its watch.
    ping, pong = probe.Event(), probe.Event()
    rounds = 300
    got = {"ping": [], "pong": [], "late": []}

    def ponger():
        for _ in range(rounds):
            got["pong"].append(pong.Wait(30, consume=True, spinUS=200))
            if reply == "python":
                ping.Set()
            else:
                ping.SetLaterOnNativeThread(0)

    def pinger():
        for _ in range(rounds):
            pong.Set()
            got["ping"].append(ping.Wait(30, consume=True, spinUS=200))
        for span in (0.00005, 0.002):
            got["late"].append(ping.Wait(span, consume=True, spinUS=200))

    threads = [threading.Thread(target=f) for f in (ponger, pinger)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert got == {"ping": [True] * rounds, "pong": [True] * rounds, "late": [False, False]}
    assert not ping.IsSet() and not pong.IsSet() and ping.Waiters() == pong.Waiters() == 0


ROUND = """
import threading
def woken_at_once(probe, n, spinUS):
    # Every waiter of `n`, woken in one go while the setter holds the GIL, gets its wake.
    events = [probe.Event() for _ in range(n)]
    answers = [None] * n
    def wait(i):
        answers[i] = events[i].Wait(30, consume=True, spinUS=spinUS)
    threads = [threading.Thread(target=wait, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for ev in events:
        while ev.Waiters() < 1:
            threading.Event().wait(0.001)
    for ev in events:
        ev.Set()
    for t in threads:
        t.join(60)
    return not any(t.is_alive() for t in threads) and answers == [True] * n
"""


@pytest.mark.parametrize("spin_us", [0, 200])
def test_many_waiters_woken_at_once_each_take_the_gil_back(spin_us):
    scope = {}
    exec(ROUND, scope)
    assert scope["woken_at_once"](probe, 96, spin_us)


def test_waiters_woken_at_once_in_a_child_forked_after_such_a_round():
    code = ROUND + textwrap.dedent("""
        import os, sys
        import qyrbelrte
        from _raz.fwssys.fwcore.types import _pyxprobe as probe
        assert woken_at_once(probe, 32, 0)
        pid = os.fork()
        if pid == 0:
            os._exit(0 if woken_at_once(probe, 32, 0) and woken_at_once(probe, 8, 200) else 3)
        _, status = os.waitpid(pid, 0)
        sys.exit(os.waitstatus_to_exitcode(status))
    """)
    [(rc, err)] = run_scripts(code, timeout=120)
    assert rc == 0, err


# ---- the main thread's parks: no periodic wake-up, every signal ends them ------------------

def held_elsewhere(make, take):
    """`take(lock)` on the calling thread while another thread holds `lock`."""
    def wait():
        lock = make()
        taken, go = threading.Event(), threading.Event()

        def hold():
            assert lock.acquire() if hasattr(lock, "acquire") else lock.Take()
            taken.set()
            go.wait(30)
            lock.release() if hasattr(lock, "release") else lock.Give()

        holder = threading.Thread(target=hold)
        holder.start()
        try:
            assert taken.wait(30)
            return take(lock)
        finally:
            go.set()
            holder.join(30)
    return wait


def main_waits_of_2s():
    from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as rankprobe
    from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
    from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock, _PySemaphore
    from _raz.fwssys.fwcore.base.gracespan import _Timeout
    return {
        # Each runs 2 s on the main thread for what never comes; None: its answer is not looked at.
        "event": (lambda: probe.Event().Wait(2), False),
        "sleep": (lambda: probe.SleepNoGil(2), None),
        "task state count": (lambda: rankprobe.AwaitTaskChange(2), None),
        "semaphore": (lambda: _PySemaphore(0).acquire(True, 2), False),
        "host-like lock held elsewhere": (held_elsewhere(_PyRLock, lambda l: l.acquire(True, 2)), False),
        "runtime mutex held elsewhere": (held_elsewhere(_Mutex, lambda m: m.TakeWait(_Timeout.CreateTimeoutNS(2 * 10**9))),
                                         False),
    }


@pytest.mark.parametrize("case", ["event", "sleep", "task state count", "semaphore", "host-like lock held elsewhere",
                                  "runtime mutex held elsewhere"])
def test_a_main_thread_wait_of_two_seconds_wakes_a_few_times_at_most(case):
    # The main thread's parks wake for what they wait for, a signal or their deadline only
    # (a runtime mutex's once more, when it is listed for the lines of other waits), not
    # every few milliseconds to look for a signal.
    assert threading.current_thread() is threading.main_thread()
    wait, answer = main_waits_of_2s()[case]
    before = probe.MainParkWakes()
    got = wait()
    wakes = probe.MainParkWakes() - before
    assert 1 <= wakes <= 3, wakes
    if answer is not None:
        assert got is answer


INTERRUPT = {
    # How the main thread's park is ended: a signal to the process (the main thread gets
    # it), the host's simulated interrupt (no signal at all: only the host's wakeup
    # descriptor tells), a signal that another thread gets.
    "signal": "os.kill(os.getpid(), signal.SIGINT)",
    "interrupt_main": "_thread.interrupt_main()",
    "signal to another thread": "signal.pthread_kill(threading.get_ident(), signal.SIGINT)",
}


PARKS = {
    # A wait of an hour or without bound on the main thread, and how another thread sees it
    # waiting ("True": it cannot; the interrupt comes a little later, before or in the park).
    "event": ("ev.Wait(-1)", "ev.Waiters() > 0"),
    "host-like lock": ("lock.acquire()", "probe.Waiters(lock) > 0"),
    "sleep": ("probe.SleepNoGil(3600)", "True"),
    "semaphore": ("_PySemaphore(0).acquire()", "True"),
    "runtime mutex": ("mutex.Take()", "True"),
    "task state count": ("rankprobe.AwaitTaskChange(3600)", "True"),
}


@pytest.mark.parametrize("how", list(INTERRUPT))
@pytest.mark.parametrize("park", list(PARKS))
def test_every_interrupt_ends_a_main_thread_park_without_bound(how, park):
    code = textwrap.dedent("""
        import _thread, os, signal, sys, threading, time
        import qyrbelrte
        from _raz.fwssys.fwcore.types import _pyxprobe as probe
        from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as rankprobe
        from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
        from _raz.fwssys.fwcore.ipc.ipcp.lockkitbasis import _PyRLock, _PySemaphore
        ev, lock, mutex = probe.Event(), _PyRLock(), _Mutex()
        held = threading.Event()
        def hold():
            lock.acquire()
            mutex.Take()
            held.set()
            time.sleep(3600)
        threading.Thread(target=hold, daemon=True).start()
        assert held.wait(30)
        def interrupt():
            while not (%s):
                time.sleep(0.001)
            time.sleep(0.05)  # most likely parked by now; a signal before the park counts too
            %s
        threading.Thread(target=interrupt, daemon=True).start()
        try:
            %s
        except KeyboardInterrupt:
            sys.exit(7)
        sys.exit(1)
    """) % (PARKS[park][1], INTERRUPT[how], PARKS[park][0])
    [(rc, err)] = run_scripts(code, timeout=60)
    assert rc == 7, err


def test_the_hosts_wakeup_descriptor_is_given_back_with_the_signals_a_park_took():
    # An application's own wakeup descriptor (an event loop's) stands aside while the main
    # thread parks; afterwards it is the host's again, and holds the numbers of the signals
    # that came meanwhile, as if it had stood all along.
    code = textwrap.dedent("""
        import os, signal, sys, threading, time
        import qyrbelrte
        from _raz.fwssys.fwcore.types import _pyxprobe as probe
        seen = []
        signal.signal(signal.SIGUSR1, lambda *a: seen.append("usr1"))
        r, w = os.pipe2(os.O_NONBLOCK)
        assert signal.set_wakeup_fd(w) == -1
        ev = probe.Event()
        def poke():
            while ev.Waiters() < 1:
                time.sleep(0.001)
            time.sleep(0.05)
            os.kill(os.getpid(), signal.SIGUSR1)
            time.sleep(0.2)
            ev.Set()
        threading.Thread(target=poke, daemon=True).start()
        assert ev.Wait(30)
        assert seen == ["usr1"], seen
        assert os.read(r, 16) == bytes([signal.SIGUSR1])
        assert signal.set_wakeup_fd(-1) == w
        sys.exit(0)
    """)
    [(rc, err)] = run_scripts(code, timeout=60)
    assert rc == 0, err


def test_a_child_forked_while_the_main_thread_parks_has_the_hosts_wakeup_descriptor():
    code = textwrap.dedent("""
        import os, sys, signal, threading, time
        import qyrbelrte
        from _raz.fwssys.fwcore.types import _pyxprobe as probe
        ev = probe.Event()
        status = []
        def fork():
            while ev.Waiters() < 1:
                time.sleep(0.001)
            time.sleep(0.05)
            pid = os.fork()
            if pid == 0:
                # The forking thread is the child's main thread; the parent's park is not there.
                old = signal.set_wakeup_fd(-1)
                os._exit(0 if old == -1 and not probe.Event().Wait(0.05) else 3)
            status.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
            ev.Set()
        threading.Thread(target=fork, daemon=True).start()
        assert ev.Wait(60)
        assert signal.set_wakeup_fd(-1) == -1
        sys.exit(status[0])
    """)
    [(rc, err)] = run_scripts(code, timeout=60)
    assert rc == 0, err
