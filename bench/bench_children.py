"""A child process started, its result read back and joined: through the API gate with the
framework running (`eStartQyrFW`; the agent made by `eCreatePA` as the front end makes it),
against `multiprocessing.Process` with a `Queue`, both under the same start method; and, for
reference, a warm `concurrent.futures.ProcessPoolExecutor` (its workers started before the
measurement) answering one task at a time.

The targets are module functions, importable by name as the spawn start method needs.
"""

import concurrent.futures
import functools
import multiprocessing
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [p for p in (HERE,) if p not in sys.path]

from benchkit import Row, best_each, per_op, require  # noqa: E402

N_CHILDREN = 5  # children started one after the other per measurement


def add(a, b):
    return a + b


def add_to_queue(q, a, b):
    q.put(add(a, b))


def _gate():
    require("gatecore", "_HMAIF")
    from _rfwg import gatecore
    return gatecore


def ours(n):
    gc = _gate()
    request = gc._ApiRequest(gc._EApiRequestKey.eCreatePA, (add,), {})
    for _ in range(n):
        agent = gc._HMAIF(request)
        assert agent._Start(3, 4) and agent._Join(30.0)
        assert agent._xprocessSuppliedData == 7
        agent.CleanUp()


def host(n):
    for _ in range(n):
        q = multiprocessing.Queue()
        p = multiprocessing.Process(target=add_to_queue, args=(q, 3, 4))
        p.start()
        assert q.get(timeout=30) == 7
        p.join(30)
        p.close()
        q.close()
        q.join_thread()


class _Framework:
    """The framework started through the gate for a row, stopped and joined after it."""

    def __enter__(self):
        gc = _gate()
        self.gc = gc
        assert self.request("eStartQyrFW", ["--fw-log-level", "error", "--log-level", "error"]) is True
        return self

    def request(self, key, *args):
        return self.gc._HMAIF(self.gc._ApiRequest(getattr(self.gc._EApiRequestKey, key), args, {}))

    def __exit__(self, *exc):
        self.request("eStopQyrFW")
        self.request("eJoinQyrFW")


def side_by_side(a, b, rounds=5):
    """The best seconds per child of `a` and of `b` (each running N_CHILDREN children),
    measured alternately after a warm-up of each, so that both meet the same load."""
    return best_each(per_op(N_CHILDREN, a), per_op(N_CHILDREN, b), repeats=rounds)


def child_row(method):
    """Both in the same process with the framework running: a fork copies the same process
    (its threads, its memory, the runtime's after-fork work) for either."""
    require("forkenvoy", "_XProcessAgent")
    multiprocessing.set_start_method(method, force=True)
    with _Framework():
        mine, theirs = side_by_side(ours, host)
    return Row("ms/child", mine * 1e3, theirs * 1e3, f"multiprocessing.Process + Queue, {method}")


def pool_row():
    """Reference: our fork child against a warm pool's round trip of one task."""
    require("forkenvoy", "_XProcessAgent")
    multiprocessing.set_start_method("fork", force=True)
    with _Framework(), concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        def submit(n):
            for _ in range(n):
                assert pool.submit(add, 3, 4).result(timeout=30) == 7
        mine, pooled = side_by_side(ours, submit)
    return Row("ms/child", mine * 1e3, pooled * 1e3, "warm ProcessPoolExecutor task, fork (reference)")


row_child_fork = functools.partial(child_row, "fork")
row_child_spawn = functools.partial(child_row, "spawn")
row_child_pool = pool_row
