"""The calling thread's entry of the host's thread table, as the thread look-ups read it
again after the table changed in place."""

import threading

import pytest

import qyrbelrte  # noqa: F401

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit

K = _JobKit


def _replace_own(table, me):
    table[threading.get_ident()] = other = threading.Thread(name="other")
    return other


def _drop_own(table, me):
    del table[threading.get_ident()]
    return "dummy"


def _add_foreign(table, me):
    table[-1] = threading.Thread(name="foreign")
    return me


@pytest.mark.parametrize("change", [_replace_own, _drop_own, _add_foreign])
def test_the_look_ups_follow_a_change_of_the_table_in_place(change):
    me = threading.current_thread()
    table = threading._active
    ident = threading.get_ident()
    # Asked twice first, so that an answer kept for the table as it stood is there to drop.
    for _ in range(2):
        assert K.GetCurPyThread() is me and K.IsCurPyThread(me) is True
    try:
        expected = change(table, me)
        got = K.GetCurPyThread()
        if expected == "dummy":
            # The host's own answer for a thread it does not know: a dummy thread it files.
            assert got is not me and got is threading._active.get(ident)
            assert K.IsCurPyThread(me) is False
        else:
            assert got is expected is threading.current_thread()
            assert K.IsCurPyThread(expected) is True and K.IsCurPyThread(me) is (expected is me)
    finally:
        table.pop(-1, None)
        table[ident] = me
    assert K.GetCurPyThread() is me and K.IsCurPyThread(me) is True


def test_each_thread_reads_its_own_entry():
    seen = {}

    def body(name):
        for _ in range(3):
            seen.setdefault(name, []).append(K.GetCurPyThread())

    threads = [threading.Thread(target=body, args=(n,), name=n) for n in ("a", "b", "c")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
        assert not t.is_alive()
    assert {n: {id(x) for x in v} for n, v in seen.items()} == {t.name: {id(t)} for t in threads}
    assert K.GetCurPyThread() is threading.current_thread()
