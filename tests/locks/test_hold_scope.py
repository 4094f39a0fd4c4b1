"""The scope by which C++ callers hold a runtime mutex: its take and its give at the end do
what the mutex's own Take() and Give() do, on the thread that made the scope."""

import os

import pytest

from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit
from _raz.fwssys.fwcore.types._pyxprobe import InLockScope
from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault

from forkrun import run_fork_script
from lockhelpers import Worker

pytestmark = pytest.mark.timeout(120)


def other_thread(fn):
    return Worker(fn).join()


class SubMutex(_Mutex):
    pass


def held_by(m, owner, depth):
    text = _CoreWordingVault.GetText(_ECoreWordingKey.eMutex_ToString_01).format("_Mutex", owner, depth)
    return str(m) == text and m.counter == depth


def held_by_me(m, depth):
    return held_by(m, _JobKit.GetCurPyThreadRuntimeID(), depth)


@pytest.mark.parametrize("cls", [_Mutex, SubMutex])
@pytest.mark.parametrize("outer", [0, 2])
def test_scope_takes_and_gives_back_its_level(cls, outer):
    m = cls()
    for _ in range(outer):
        assert m.Take()
    seen = []
    assert InLockScope(m, lambda: seen.append((held_by_me(m, outer + 1), other_thread(m.TakeNowait))))
    assert seen == [(True, False)]
    assert m.counter == outer
    for _ in range(outer):
        assert m.Give()
    assert other_thread(lambda: m.TakeNowait() and m.Give()) is True


def test_scope_end_after_the_body_gave_the_mutex(tmgr, reports):
    # Free at the scope's end: refused silently, as a give of a free mutex.
    m = _Mutex()
    assert InLockScope(m, m.Give)
    assert m.counter == 0 and reports.codes() == []


def test_scope_end_while_another_thread_holds_the_mutex(tmgr, reports):
    # The body gave the take back and another thread took the mutex: the scope's give is
    # refused and reported, the other thread keeps its hold.
    m = _Mutex()
    other = []

    def body():
        m.Give()
        assert other_thread(lambda: other.append(_JobKit.GetCurPyThreadRuntimeID()) or m.TakeNowait())

    reports.clear()
    assert InLockScope(m, body)
    assert held_by(m, other[0], 1)
    assert reports.codes("twinjournalface") == ["FE_00199"]


def test_scope_end_after_a_clean_up_in_the_body(tmgr, reports):
    m = _Mutex()
    assert InLockScope(m, m.CleanUp)
    assert not m._isValid and m.counter is None and reports.codes() == []


def test_scope_that_forks_ends_in_the_child_too():
    # The child's forking thread has an id of its own: the scope's end there still gives the
    # mutex, which another thread of the child can take afterwards.
    proc = run_fork_script("""
        from _raz.fwssys.fwcore.ipc.ipcp.lockkit import _Mutex
        from _raz.fwssys.fwcore.types._pyxprobe import InLockScope

        m = _Mutex()
        pids = []
        assert InLockScope(m, lambda: pids.append(os.fork()))
        if pids[0] == 0:
            got = []
            t = threading.Thread(target=lambda: got.append(m.TakeNowait() and m.Give()))
            t.start()
            t.join(20)
            os._exit(0 if got == [True] and m.counter == 0 else 1)
        ok = m.counter == 0 and m.TakeNowait() and m.Give()
        sys.exit(reap(pids[0]) if ok else "the parent's scope did not end")
    """, [os.path.dirname(__file__)])
    assert proc.returncode == 0, proc.stderr[-3000:]
