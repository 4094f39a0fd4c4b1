"""Helpers of the jobkit tests: threads that run calls for a test and always end."""

import _thread
import queue
import threading

JOIN_TIMEOUT = 10.0


class CallRunner:
    """A thread that runs the calls a test hands it, one after the other.

    `foreign=True` starts it without the host's thread class, as a thread that enters the
    runtime from outside (the host then makes a stand-in thread object for it).
    """

    def __init__(self, foreign=False, name="runner"):
        self._calls = queue.Queue()
        self._ended = threading.Event()
        self._ready = queue.Queue()
        if foreign:
            _thread.start_new_thread(self._Loop, ())
            self.thread = None
        else:
            self.thread = threading.Thread(target=self._Loop, name=name, daemon=True)
            self.thread.start()
        self.threadObject = self.call(threading.current_thread)

    def _Loop(self):
        try:
            while True:
                item = self._calls.get()
                if item is None:
                    return
                fn, args, out = item
                try:
                    out.put((True, fn(*args)))
                except BaseException as xcp:  # handed to the test
                    out.put((False, xcp))
        finally:
            self._ended.set()

    def call(self, fn, *args, timeout=JOIN_TIMEOUT):
        out = queue.Queue()
        self._calls.put((fn, args, out))
        ok, value = out.get(timeout=timeout)
        if not ok:
            raise value
        return value

    def stop(self):
        self._calls.put(None)
        assert self._ended.wait(JOIN_TIMEOUT), "runner thread did not end"
        if self.thread is not None:
            self.thread.join(JOIN_TIMEOUT)


def run_together(fn, count, timeout=JOIN_TIMEOUT):
    """Runs fn(i) on `count` threads released at the same moment; answers the results."""
    barrier = threading.Barrier(count)
    results = [None] * count
    errors = []

    def body(i):
        try:
            barrier.wait(timeout)
            results[i] = fn(i)
        except BaseException as xcp:  # handed to the test
            errors.append(xcp)

    threads = [threading.Thread(target=body, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    assert not any(t.is_alive() for t in threads), "threads did not end"
    assert not errors, errors
    return results
