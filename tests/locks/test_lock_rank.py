"""The checked lock order: ranked locks of every kind, the per-thread record of the locks held,
the switch, and the test run's harness (a violation fails the test that made it)."""

import os
import re
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe
from _raz.fwssys.fwcore.ipc.ipcp import lockkitbasis

import lockrankcheck
from lockhelpers import make_timeout
from threadkit import Worker

pytestmark = pytest.mark.timeout(120)

OUTER, INNER = "eTMgrApi", "eTaskState"


class Kind:
    """One kind of ranked lock, taken and given through its own interface."""

    def __init__(self, name, make, take, try_take, give):
        self.name, self._make, self.take, self.try_take, self.give = name, make, take, try_take, give

    def __call__(self, level):
        return self._make(level)

    def __repr__(self):
        return self.name


KINDS = [
    Kind("_Mutex", probe.Mutex, lambda l: l.Take(), lambda l: l.TakeNowait(), lambda l: l.Give()),
    Kind("_Mutex (timed)", probe.Mutex, lambda l: l.TakeWait(make_timeout(5.0)), lambda l: l.TakeNowait(),
         lambda l: l.Give()),
    Kind("_PyRLock", probe.RLock, lambda l: l.acquire(), lambda l: l.acquire(blocking=False), lambda l: l.release()),
    Kind("_RecursiveLockNoGil", probe.RecursiveLock, lambda l: l.acquire(), lambda l: l.try_acquire(),
         lambda l: l.release()),
]


@pytest.fixture
def record():
    """The check on for the test; answers a function that takes this test's violations (texts)
    out of the record, so that the harness does not fail the test for the ones it makes."""
    was = lockkitbasis._LockRankSwitch(True)
    tag = lockrankcheck.current_tag()

    def taken(tag_=tag):
        return [text for _, text, _ in lockkitbasis._LockRankViolations(tag_)]

    try:
        yield taken
    finally:
        taken()
        lockkitbasis._LockRankSwitch(was)


def test_the_architecture_lists_the_levels_in_their_order():
    """The rank table at the head of ARCHITECTURE.md's "Lock order", outermost first."""
    arch = (Path(__file__).resolve().parents[2] / "ARCHITECTURE.md").read_text()
    section = arch.split("\n## Lock order\n", 1)[1].split("\n## ", 1)[0]
    listed = [line.split("|")[1].strip().strip("`") for line in section.splitlines()
              if line.startswith("| `e")]
    assert listed == list(reversed(lockkitbasis._LOCK_RANK_LEVELS[1:]))


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_a_take_out_of_order_is_recorded_with_both_locks(kind, record):
    outer, inner = kind(OUTER), kind(INNER)
    kind.take(inner)
    kind.take(outer)
    kind.give(outer)
    kind.give(inner)
    found = record()
    assert len(found) == 1
    assert found[0].startswith(f"took {OUTER} (_lockrankprobe_py.cpp:") and f"while holding {INNER} (" in found[0]


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_takes_in_order_re_takes_and_tries_are_not(kind, record):
    outer, inner, other_inner = kind(OUTER), kind(INNER), kind(INNER)
    kind.take(outer)
    kind.take(inner)
    kind.take(other_inner)  # the same level
    kind.take(inner)        # a re-take of the lock held
    kind.take(outer)        # a re-take of a lock held before the inner ones
    for lock in (outer, inner, other_inner, inner, outer):
        kind.give(lock)
    kind.take(inner)
    assert kind.try_take(outer)  # a try never waits: no order to keep
    kind.give(outer)
    kind.give(inner)
    assert record() == []


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_a_give_ends_the_hold_for_the_check(kind, record):
    outer, inner = kind(OUTER), kind(INNER)
    kind.take(inner)
    kind.take(inner)
    kind.give(inner)
    kind.give(inner)
    kind.take(outer)
    kind.give(outer)
    assert record() == []


def test_switched_off_nothing_is_recorded_and_holds_from_then_do_not_count(record):
    outer, inner = probe.Mutex(OUTER), probe.Mutex(INNER)
    assert lockkitbasis._LockRankSwitch(False) is True
    try:
        assert lockkitbasis._LockRankIsOn() is False
        inner.Take()
        outer.Take()
        outer.Give()
    finally:
        lockkitbasis._LockRankSwitch(True)
    # Taken while off, given while on: the record starts afresh after the switch.
    inner.Give()
    late = probe.Mutex(INNER)
    late.Take()
    lockkitbasis._LockRankSwitch(False)
    late.Give()  # not seen
    lockkitbasis._LockRankSwitch(True)
    outer.Take()
    outer.Give()
    assert record() == []


def test_a_wait_on_a_condition_gives_the_lock_up_and_takes_it_back(record):
    inner, outer = probe.RLock(INNER), probe.Mutex(OUTER)
    cond = threading.Condition(inner)
    with cond:
        with cond:
            assert cond.wait(0.01) is False  # given up and taken back at depth 2
    outer.Take()  # nothing held any more
    outer.Give()
    with cond:
        Worker(lambda: outer.Take() and outer.Give()).join()
        cond.wait(0.01)
        outer.Take()  # the condition's lock is held again
        outer.Give()
    found = record()
    assert len(found) == 1 and f"took {OUTER}" in found[0] and f"holding {INNER}" in found[0]


def test_a_mutex_cleaned_up_under_its_holder_is_not_held_any_more(record):
    inner, outer = probe.Mutex(INNER), probe.Mutex(OUTER)
    inner.Take()
    inner.CleanUp()
    assert inner.Give() is False
    outer.Take()
    outer.Give()
    assert record() == []


def test_a_documented_crossing_is_allowed_only_in_its_step(record):
    link_data, state = probe.Mutex("eAppLinkData"), probe.Mutex("eTaskState")

    def attach():
        link_data.Take()
        state.Take()
        state.Give()
        link_data.Give()

    probe.InFirstAttach(attach)
    assert record() == []
    attach()
    found = record()
    assert len(found) == 1 and "took eTaskState" in found[0] and "holding eAppLinkData" in found[0]


def test_a_violation_belongs_to_the_test_that_the_thread_first_took_a_ranked_lock_in(record):
    """A thread that an earlier test left behind makes the violation while this test runs."""
    mine = lockrankcheck.current_tag()
    earlier = mine - 1_000_000
    held, go = threading.Event(), threading.Event()
    outer, inner = probe.Mutex(OUTER), probe.Mutex(INNER)

    def body():
        inner.Take()  # the first ranked take: the thread belongs to the test running now
        held.set()
        go.wait(10)
        outer.Take()
        outer.Give()
        inner.Give()

    lockkitbasis._LockRankSetTest(earlier)
    try:
        worker = Worker(body)
        assert held.wait(10)
    finally:
        lockkitbasis._LockRankSetTest(mine)
    go.set()
    worker.join()
    assert record() == []
    found = record(earlier)
    assert len(found) == 1 and f"took {OUTER}" in found[0]


HARNESS_TESTS = '''
import subprocess, sys, threading
import qyrbelrte
from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe as probe

OUTER, INNER = "eTMgrApi", "eTaskState"
left = {}

def out_of_order():
    outer, inner = probe.Mutex(OUTER), probe.Mutex(INNER)
    inner.Take(); outer.Take(); outer.Give(); inner.Give()

def test_out_of_order():
    out_of_order()

def test_in_order():
    outer, inner = probe.Mutex(OUTER), probe.Mutex(INNER)
    outer.Take(); inner.Take(); inner.Give(); outer.Give()

def test_leaves_a_thread():
    left["go"] = threading.Event()
    first = threading.Event()
    def body():
        mine = probe.Mutex(INNER)
        mine.TakeNowait(); mine.Give()  # a ranked take while this test runs
        first.set()
        left["go"].wait(30)
        out_of_order()
        left["done"].set()
    left["done"] = threading.Event()
    threading.Thread(target=body, daemon=True).start()
    assert first.wait(30)

def test_innocent_while_the_left_thread_takes():
    left["go"].set()
    assert left["done"].wait(30)

def test_out_of_order_in_a_child_process():
    code = "import qyrbelrte\\nfrom test_harness import out_of_order\\nout_of_order()\\n"
    subprocess.run([sys.executable, "-c", code], check=True, timeout=60)
'''


def test_the_harness_fails_the_test_that_took_out_of_order(tmp_path):
    (tmp_path / "test_harness.py").write_text(textwrap.dedent(HARNESS_TESTS))
    tests_dir = Path(lockrankcheck.__file__).resolve().parent
    env = {k: v for k, v in os.environ.items() if k != "QYR_LOCK_RANK"}
    env["PYTHONPATH"] = os.pathsep.join([*(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep)
                                           if p), str(tests_dir), str(tmp_path)])
    proc = subprocess.run([sys.executable, "-m", "pytest", "-p", "lockrankcheck", "-p", "no:cacheprovider", "-rA",
                           "-q", str(tmp_path / "test_harness.py")],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    out = proc.stdout
    outcomes = {line.split(" ", 1)[1].split("::")[-1].split(" ")[0]: line.split(" ", 1)[0]
                for line in out.splitlines() if line.startswith(("PASSED ", "FAILED "))}
    assert outcomes == {"test_out_of_order": "FAILED", "test_in_order": "PASSED",
                        "test_leaves_a_thread": "PASSED", "test_innocent_while_the_left_thread_takes": "PASSED",
                        "test_out_of_order_in_a_child_process": "FAILED"}, out
    assert len(re.findall(rf"lock order violated:\n(\(child process \d+\) )?took {OUTER} \(", out)) == 2, out
    assert "(child process " in out
    assert "lock order violations after the test that owns the thread had ended" in out
    assert "test_harness.py::test_leaves_a_thread: took eTMgrApi" in out
    assert proc.returncode == 1
