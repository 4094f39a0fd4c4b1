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
