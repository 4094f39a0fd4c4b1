"""Threads for tests: each runs a call once, keeps its result or exception, and is joined
with a time-out so that a hang fails the test instead of stopping the suite; and the
bounded wait for a condition that other threads bring about (`until`)."""

import signal
import threading
import time

JOIN_TIMEOUT = 10.0


class Worker:
    """A thread (named `name`, when given) that runs `fn(*args)` once; `join` answers its
    result or raises its exception."""

    join_timeout = JOIN_TIMEOUT

    def __init__(self, fn, *args, name=None):
        self.result = None
        self.error = None
        self.started = threading.Event()

        def body():
            self.started.set()
            try:
                self.result = fn(*args)
            except BaseException as xcp:  # noqa: BLE001  (handed to the test)
                self.error = xcp

        self.thread = threading.Thread(target=body, daemon=True, name=name)
        self.thread.start()
        self.started.wait(self.join_timeout)

    def join(self, timeout=None):
        self.thread.join(self.join_timeout if timeout is None else timeout)
        assert not self.thread.is_alive(), "worker did not end"
        if self.error is not None:
            raise self.error
        return self.result

    @property
    def alive(self):
        return self.thread.is_alive()


def held_elsewhere(lock, release):
    """A thread that takes `lock` (`Take`/`Give`) and holds it until `release` is set (or
    JOIN_TIMEOUT passes); answers the thread once it holds the lock."""
    taken = threading.Event()

    def hold():
        assert lock.Take()
        taken.set()
        try:
            release.wait(JOIN_TIMEOUT)
        finally:
            lock.Give()

    holder = threading.Thread(target=hold, daemon=True)
    holder.start()
    assert taken.wait(JOIN_TIMEOUT)
    return holder


def join_all(threads, timeout=JOIN_TIMEOUT):
    """Joins every thread, each bounded by `timeout`; fails the test if one is still alive."""
    for t in threads:
        t.join(timeout)
    assert not any(t.is_alive() for t in threads), "threads did not end"


def until(pred, what, timeout=20):
    """Polls `pred` until it holds; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not pred():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.005)


def need_ctrl_c_on_main_thread():
    """Skips a test that sends itself Ctrl+C unless it runs on the main thread (the only one
    signals reach) with the host's own Ctrl+C handler in place."""
    import pytest  # here: the benchmarks use the kit where pytest is not on the path
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        pytest.skip("Ctrl+C is handled by another handler here")
