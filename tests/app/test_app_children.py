"""Child processes on `qyrbelrte.app`: a child's result, its exception as the runtime hands it
back, a hung child ended by terminate, a join of no time."""

from appkit import run_app

CHILDREN = """
import multiprocessing
from qyrbelrte.api import IPTException


class Holds(Exception):
    def __init__(self):
        super().__init__("holds a lock")
        self.lock = threading.Lock()  # does not pickle


def square(n, offset=0):
    return n * n + offset


def fails(n):
    raise ValueError(f"no work for {n}")


def holds():
    raise Holds()


def hangs():
    time.sleep(600)


def outcome(child):
    xcp = child.exception
    reason = None if xcp is None else (xcp.isWrappedException, repr(xcp.reason) if not xcp.isWrappedException
                                       else (xcp.reasonType.__name__, xcp.reason.splitlines()[0]))
    return {"result": child.result, "exception": None if xcp is None else isinstance(xcp, IPTException),
            "reason": reason, "exitcode": child.exitcode, "alias": child.alias}


with app.run(disable_log_highlighting=True) as fw:
    out = {}
    for name, child in [("square", fw.child(square, 7, offset=1, alias="sq")), ("fails", fw.child(fails, 3)),
                        ("holds", fw.child(holds))]:
        out[name] = (child.join(60), outcome(child))
    hung = fw.child(hangs)
    looked = hung.join(0)
    out["hung"] = (looked, hung.is_running, hung.terminate(), hung.join(60), hung.is_running, hung.exitcode)
report(**out)
"""


def test_a_childs_result_exception_and_end():
    out = run_app(CHILDREN).out
    assert out["square"] == [True, {"result": 50, "exception": None, "reason": None, "exitcode": 0, "alias": "sq"}]
    joined, fails = out["fails"]
    assert joined and fails["result"] is None and fails["exception"] is True and fails["exitcode"] != 0, out
    assert fails["reason"] == [False, "ValueError('no work for 3')"], out
    # The exception object does not pickle: its class and text come back, as the runtime wraps it.
    joined, holds = out["holds"]
    assert joined and holds["exception"] is True and holds["reason"] == [True, ["Holds", "holds a lock"]], out
    # A join of no time looks once; terminated, the child ends without a result.
    assert out["hung"][:5] == [False, True, True, True, False] and out["hung"][5] != 0, out
