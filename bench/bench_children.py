"""A child process started, joined and its result read back: through its agent, made by the
API gate (`eCreatePA`) as the front end makes it, against `multiprocessing.Process` with a
`Queue`, both under the same start method.

The agents run outside a full framework, set up as the child-process tests do
(tests/childproc/linkkit.py: a frozen runtime policy, a token guide, a child-process manager
double in the connection's slot). The targets are module functions, importable by name as
the spawn start method needs.
"""

import functools
import multiprocessing
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(HERE), "tests")
sys.path[:0] = [p for p in (TESTS, os.path.join(TESTS, "childproc")) if p not in sys.path]

from benchkit import Row, best, per_op, require  # noqa: E402

N_CHILDREN = 5  # children started one after the other per measurement


def add(a, b):
    return a + b


def add_to_queue(q, a, b):
    q.put(add(a, b))


def ours(n):
    from _rfwg import gatecore as gc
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


def child_row(method):
    require("forkenvoy", "_XProcessAgent")
    require("gatecore", "_HMAIF")
    import linkkit
    multiprocessing.set_start_method(method, force=True)
    _, undo = linkkit.set_up_links()
    try:
        mine = best(per_op(N_CHILDREN, ours)) * 1e3
    finally:
        undo()
    return Row("ms/child", mine, best(per_op(N_CHILDREN, host)) * 1e3,
               f"multiprocessing.Process + Queue, {method}")


row_child_fork = functools.partial(child_row, "fork")
row_child_spawn = functools.partial(child_row, "spawn")
