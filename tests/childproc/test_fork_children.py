"""Real child processes through their agents (made by the API gate), each start method in a fresh interpreter: the
outcome of every kind of target end (exit code, decoded state, the agent's answers, the one
report), with exception tracking on and off; nothing is left in /dev/shm and the host's
resource tracker warns of nothing."""

import ast
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

OK, FAILED = [True, False, False], [False, True, False]
XCP_ON = "UE_00255"

# name: exit code, state, (code, text, reason class, report) with tracking on / off
TABLE = {
    "value": (0, OK, (0, "0:Success", None, None), (0, "0:Success", None, None)),
    "nothing": (0, OK, (0, "0:Success", None, None), (0, "0:Success", None, None)),
    "raises": (55, FAILED, (55, "55:OtherXcpByChildProcess", "ValueError", XCP_ON),
               (55, "55:OtherXcpByChildProcess", None, "UE_00116")),
    "interrupt": (55, FAILED, (55, "55:OtherXcpByChildProcess", "KeyboardInterrupt", XCP_ON),
                  (55, "55:OtherXcpByChildProcess", None, "UE_00116")),
    "exit": (54, FAILED, (54, "54:SysExitXcpByChildProcess", "SystemExit", XCP_ON), (3, "3", None, "UE_00116")),
    "returns transport": (53, FAILED, (53, "53:DisallowedSuppliedDataType", "NoneType", XCP_ON),
                          (0, "0:Success", None, "UE_00116")),
    "raises transport": (52, FAILED, (52, "52:DisallowedXcpDataType", "NoneType", XCP_ON),
                         (52, "52:DisallowedXcpDataType", None, "UE_00116")),
    # an exception of a class defined in a function: it goes as its text, and its nearest
    # built-in class stands in for its class
    "raises local": (55, FAILED, (55, "55:OtherXcpByChildProcess", "str", XCP_ON),
                     (55, "55:OtherXcpByChildProcess", None, "UE_00116")),
    # an exception that does not pickle: its text, and its own class
    "raises unpicklable": (55, FAILED, (55, "55:OtherXcpByChildProcess", "str", XCP_ON),
                           (55, "55:OtherXcpByChildProcess", None, "UE_00116")),
    # the write fails: the child ends with 47 also when the failure carries no code; the
    # failure travels as the process's exception
    "oversized": (47, FAILED, (47, "47:WriteRteToken", "NoneType", "UE_00254"),
                  (47, "47:WriteRteToken", None, "UE_00253")),
    "unpicklable": (47, FAILED, (47, "47:WriteRteToken", "AttributeError", "UE_00254"),
                    (47, "47:WriteRteToken", None, "UE_00253")),
}


def run(method, tracking, names, noted=True):
    code = (f"import linkkit\nif __name__ == '__main__':\n"
            f"    linkkit.run_outcomes({method!r}, {tracking!r}, {list(names)!r}, noted={noted!r})\n")
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), HERE, os.path.dirname(HERE)]))
    res = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=240)
    assert res.returncode == 0, res.stderr
    assert "resource_tracker" not in res.stderr and "leaked" not in res.stderr, res.stderr
    return json.loads(res.stdout.strip().splitlines()[-1]), res


@pytest.mark.parametrize("method, tracking", [("fork", True), ("fork", False), ("spawn", True), ("spawn", False)])
def test_every_end_of_a_child(method, tracking):
    seen, _ = run(method, tracking, TABLE)
    assert [r["uid"] for r in seen.values()] == list(range(2001, 2001 + len(TABLE)))
    for name, (exitcode, state, on, off) in TABLE.items():
        code, text, reason, report = on if tracking else off
        r = seen[name]
        assert (r["started"], r["joined"], r["attached"]) == (True, True, False), name
        assert (r["exit"], r["state"], r["code"], r["text"]) == (exitcode, state, code, text), name
        kind = "_PTWrappedException" if reason == "str" else "_PTException"
        assert r["xcp"] == (None if reason is None else [kind, reason]), name
        assert [c for c, *_ in r["logged"]] == ([] if report is None else [report_value(report)]), (name, r["logged"])
    assert seen["value"]["data"] == {"args": [3, 4], "k": 5} and seen["value"]["otherPid"]
    if tracking:
        # The child's traceback reaches the parent as a note of the reason.
        tb = "".join(seen["raises"]["notes"])
        assert tb.startswith("Traceback") and "in inner" in tb and "raise ValueError(msg)" in tb, tb
        local = seen["raises local"]
        assert local["reasonType"] == "Exception" and local["reason"].startswith("Local: local class\nTraceback")
        assert "in raise_local" in local["reason"], local
        locked = seen["raises unpicklable"]
        assert locked["reasonType"] == "Locked" and locked["reason"].startswith("holds a lock\nTraceback"), locked
    # Only this run's tokens: other runs on the machine may hold theirs right now.
    owner = seen["value"]["owner"]
    assert not [n for n in os.listdir("/dev/shm") if n.startswith(f"qrtet_{owner}_")]


def test_a_child_under_forkserver():
    seen, _ = run("forkserver", True, ["value", "raises"])
    assert (seen["value"]["exit"], seen["value"]["text"], seen["value"]["data"]) == (0, "0:Success",
                                                                                       {"args": [3, 4], "k": 5})
    assert (seen["raises"]["exit"], seen["raises"]["xcp"]) == (55, ["_PTException", "ValueError"])


def test_a_spawned_child_loads_only_what_its_run_needs():
    """The records, the token, the exception and the texts: not the connection, the agent, the
    task manager, the lifecycle or the logging."""
    seen, _ = run("spawn", True, ["modules"], noted=False)
    loaded = {m.rsplit(".", 1)[-1] for m in ast.literal_eval(seen["modules"]["data"])}
    packages = {"qyrbelrte", "_qrte", "_raz", "fwssys", "fwcore", "types", "fwmp", "pxs", "fwtdb", "api"}
    needed = {"sharedkinds", "forkfaultcarrier", "forkinfoswap", "forkjobroster", "forkterms",
              "corewordingkey", "corewordingstore", "corewordingvault"}
    assert loaded - packages <= needed and {"forkinfoswap", "forkjobroster"} <= loaded, loaded


def report_value(name):
    from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
    return _EFwErrorCode[name].value
