"""The start-method policy: the names and ids in this process, and the booking of the start
method in force, its fixing and the detection of a change, each in a fresh interpreter (the
policy's state lives as long as the process)."""

import json
import multiprocessing
import os
import subprocess
import sys
import textwrap

import pytest

from childkit import K, raw, text
from _raz.fwssys.fwmp.api.spawnmoderule import _EProcessStartMethodID as R, _SpawnModeRule as SMR
from qyrbelrte.api import EProcessStartMethodID as P

PRELUDE = """
import json, multiprocessing, threading
import qyrbelrte
from _raz.fwssys.fwcore.logging import journalface as jf
from _raz.fwssys.fwmp.api.spawnmoderule import _EProcessStartMethodID as R, _SpawnModeRule as S


def booked():
    return [getattr(S, "_SpawnModeRule__" + n) for n in ("INIT_SM_ID", "prvSmID", "curSmID", "fixedSmID")]


def names(ids):
    return [None if i is None else i.name for i in ids]


def warnings():
    return [(r[1], r[3]) for r in jf._GetTapReports() if r[1] in ("_LogWarning", "_LogFatalEC")]


def nothing():
    pass
"""


def fresh(*parts):
    """Runs the parts after PRELUDE in a new interpreter; answers the JSON of its last line."""
    env = dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1")
    code = PRELUDE + "\n".join(textwrap.dedent(p) for p in parts)
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env)
    assert res.returncode == 0, res.stderr
    return json.loads(res.stdout.strip().splitlines()[-1])


def logged(reports, func):
    return [(code, msg) for src, fn, code, msg in reports.all() if fn == func]


@pytest.mark.parametrize("name, answer, warned", [
    (" fork ", R.eFork, False), ("forkserver", R.eForkServer, False), ("systemdefault", R.eSystemDefault, False),
    ("\tspawn\n", R.eSpawn, False), ("Fork", None, True), ("", None, False), ("   ", None, False), (3, None, False),
    (None, None, False), (P.Fork, None, False),
], ids=repr)
def test_names_map_to_ids(reports, name, answer, warned):
    assert SMR._MapStartMethodToID(name) is answer
    warnings = logged(reports, "_LogWarning")
    assert len(warnings) == warned
    if warned:
        assert warnings[0][1] == text(K.eLogMsg_SpawnModeRule_TID_008, name.strip(), SMR._ToString())


def test_the_ids_and_the_platform_s_names():
    assert [(m.name, int(m), m.compactName) for m in R] == [
        ("eSystemDefault", int(P.SystemDefault), "systemdefault"), ("eSpawn", int(P.Spawn), "spawn"),
        ("eFork", int(P.Fork), "fork"), ("eForkServer", int(P.ForkServer), "forkserver")]
    assert [(m.isSystemDefault, m.isSpawn, m.isFork, m.isForkServer).index(True) for m in R] == [0, 1, 2, 3]
    assert SMR._GetDefinedStartMethdsNameList() == multiprocessing.get_all_start_methods()
    assert SMR._GetSystemDefaultStartMethodID() is R.eFork  # Linux, 3.11
    assert SMR._SpawnModeRule__KNOWN_START_METHODS_NAME_LIST == ["systemdefault", "spawn", "fork", "forkserver"]


@pytest.mark.parametrize("arg", [P.Fork, int(R.eFork), "fork", None], ids=repr)
def test_is_current_takes_runtime_ids_only(reports, arg):
    assert SMR._IsCurrentStartMethod(arg) is False
    assert logged(reports, "_LogErrorEC") == [("UE_00119", text(K.eLogMsg_SpawnModeRule_TID_001, type(arg).__name__,
                                                                "EProcessStartMethodID"))]


def test_nothing_fixed_before_any_child():
    out = fresh("""
        first = names(booked())
        answers = [S._GetCurrentStartMethodID().name, S._IsStartMethodChanged(), S._IsCurrentStartMethod(R.eFork),
                   S._IsCurrentStartMethod(R.eSystemDefault), S._SpawnModeRule__FetchCurrentStartMethodID().name]
        print(json.dumps([first, names(booked()), answers, S._ToString(), warnings()]))
    """)
    assert out[0] == [None] * 4
    assert out[1] == ["eSystemDefault"] * 3 + [None]
    assert out[2] == ["eFork", False, True, False, "eSystemDefault"]
    assert out[3] == raw(K.eLogMsg_SpawnModeRule_TID_007).format("Linux", "systemdefault", "systemdefault",
                                                                  "systemdefault", "None")
    assert out[4] == []


CHANGE = """
    S._GetCurrentStartMethodID()
    p = multiprocessing.Process(target=nothing)
    p.start()
    p.join(60)
    fixed = [S._IsStartMethodChanged(), S._IsCurrentStartMethod(R.eFork), names(booked())]
    multiprocessing.set_start_method("spawn", force=True)
"""


def test_fixed_by_a_fork_child_then_a_later_spawn_is_a_change_for_ever():
    out = fresh(CHANGE, """
        changed = [S._IsStartMethodChanged(), S._IsStartMethodChanged(), S._IsCurrentStartMethod(R.eSpawn)]
        multiprocessing.set_start_method("fork", force=True)
        changed.append(S._IsStartMethodChanged())
        print(json.dumps([fixed, changed, names(booked()), warnings()]))
    """)
    assert out[0] == [False, True, ["eSystemDefault", "eSystemDefault", "eFork", "eFork"]]
    assert out[1] == [True, True, True, True]
    assert out[2] == ["eSystemDefault", "eSpawn", "eFork", "eFork"]
    assert out[3] == [["_LogWarning", text(K.eLogMsg_SpawnModeRule_TID_015, "fork", "spawn")]]


def test_a_change_first_seen_without_a_report_is_never_reported():
    out = fresh(CHANGE, """
        print(json.dumps([S._IsStartMethodChanged(False), S._IsStartMethodChanged(), warnings()]))
    """)
    assert out == [True, True, []]


def test_threads_that_fetch_at_once_report_the_change_once():
    out = fresh(CHANGE, """
        barrier = threading.Barrier(8)
        answers = []

        def ask():
            barrier.wait(30)
            for _ in range(50):
                answers.append(S._IsStartMethodChanged())

        threads = [threading.Thread(target=ask) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        print(json.dumps([len(answers), all(answers), warnings()]))
    """)
    assert out == [400, True, [["_LogWarning", text(K.eLogMsg_SpawnModeRule_TID_015, "fork", "spawn")]]]


def test_a_known_name_without_an_id_ends_the_policy_s_bookings():
    out = fresh("""
        S._GetCurrentStartMethodID()
        S._SpawnModeRule__KNOWN_START_METHODS_NAME_LIST.append("bogus")
        answers = [S._MapStartMethodToID("bogus"), S._SpawnModeRule__IsEncounteredFatalError(),
                   S._GetCurrentStartMethodID(), S._IsCurrentStartMethod(R.eFork), S._IsStartMethodChanged(),
                   S._ToString(), S._MapStartMethodToID("spawn").name, S._GetSystemDefaultStartMethodID().name]
        fatal = [(r[1], r[2]) for r in jf._GetTapReports() if r[1] == "_LogFatalEC"]
        print(json.dumps([answers, fatal, warnings()[-1][1]]))
    """)
    assert out[0] == [None, True, None, False, True, None, "eSpawn", "eFork"]
    assert out[1] == [["_LogFatalEC", 0x8000 + 10048]]
    assert out[2] == text(K.eLogMsg_SpawnModeRule_TID_009, "bogus", None)
