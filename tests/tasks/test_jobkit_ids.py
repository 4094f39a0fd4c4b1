"""Task and process ids: the id scheme, allocation, injection and validity checks."""

import enum

import pytest

from jobkit_support import run_together

import qyrbelrte.api
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _JobKit, _TaskIDDefines
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd, _Limits
from _raz.fwssys.fwcore.types.sharedkindsplus import _AtomicInteger

COUNTERS = ["_JobKit__nextRUzarID", "_JobKit__nextAEnclTaskID", "_JobKit__nextCoreJobID", "_JobKit__nextPUID"]


def _Ids(n, alloc):
    return [tuple(alloc()) for _ in range(n)]


def test_id_scheme_constants():
    d = _TaskIDDefines
    assert (d._STARTUP_THREAD_ID, d._TASK_ID_RANGE_SIZE, d._TASK_ID_BASE_FACTOR, d._TASK_ID_RANGE_MAXSIZE,
            d._ENCL_TASK_ID_BASE_FACTOR) == (1001, 100000, 5, 10000000, 1)
    assert (d._PUID_BASE, d._RUZAR_ID_BASE, d._COREJOB_ID_BASE, d._AENCL_TASK_ID_BASE) == (2000, 501000, 1001, 101000)
    assert d._INVALID_TASK_ID == _Limits.MIN_INT == _JobKit.GetInvalidTaskID() == -2**63
    assert d.GetStartupThreadID() == 1001
    assert type(d).__name__ == type(_JobKit).__name__ == "type"


def test_ids_on_a_fresh_runtime(fresh):
    assert all(getattr(_JobKit, c) is None for c in COUNTERS)
    assert _Ids(2, lambda: _JobKit.GetNextTaskID(False)) == [(1002, None), (1003, None)]
    assert _Ids(2, lambda: _JobKit.GetNextTaskID(True)) == [(501001, 1), (501002, 2)]
    assert _Ids(2, _JobKit.GetNextProcessID) == [(2001, 1), (2002, 2)]
    # an auto-enclosed thread takes its own range, whatever bAppJob_ says
    assert tuple(_JobKit.GetNextTaskID(False, bAEnclHThrd_=True)) == (101001, None)
    assert tuple(_JobKit.GetNextTaskID(True, bAEnclHThrd_=True)) == (101002, None)
    # the start-up thread's id moves no counter
    for _ in range(2):
        assert tuple(_JobKit.GetNextTaskID(True, bEnclSThrd_=True, bAEnclHThrd_=True)) == (1001, None)
    assert tuple(_JobKit.GetNextTaskID(bAppJob_=True)) == (501003, 3)
    cid = _JobKit.GetNextTaskID(False)
    assert isinstance(cid, qyrbelrte.api.CompoundTUID) and (cid.id, cid.index) == (1004, None)


def test_injection_keeps_and_de_injection_restarts_the_numbering(fresh):
    _JobKit._DepInjection(_EDepInjCmd.eInject)
    counters = [getattr(_JobKit, c) for c in COUNTERS]
    assert all(isinstance(c, _AtomicInteger) for c in counters)
    assert tuple(_JobKit.GetNextTaskID(True)) == (501001, 1)
    assert tuple(_JobKit.GetNextProcessID()) == (2001, 1)
    _JobKit._DepInjection(_EDepInjCmd.eInject)
    assert [getattr(_JobKit, c) for c in COUNTERS] == counters
    assert tuple(_JobKit.GetNextTaskID(True)) == (501002, 2)
    assert tuple(_JobKit.GetNextProcessID()) == (2002, 2)

    _JobKit._DepInjection(_EDepInjCmd.eDeInject)
    assert all(getattr(_JobKit, c) is None for c in COUNTERS)
    assert all(c.value is None for c in counters)  # the removed counters are cleaned up
    assert tuple(_JobKit.GetNextTaskID(False)) == (1002, None)
    assert tuple(_JobKit.GetNextTaskID(True)) == (501001, 1)
    assert tuple(_JobKit.GetNextProcessID()) == (2001, 1)
    assert tuple(_JobKit.GetNextTaskID(False, bAEnclHThrd_=True)) == (101001, None)
    assert _JobKit._JobKit__bGDFT is False  # fixed at the first injection


def test_a_counter_cleaned_up_while_in_use_is_replaced(fresh):
    _JobKit._DepInjection(_EDepInjCmd.eInject)
    getattr(_JobKit, "_JobKit__nextCoreJobID").CleanUp()
    assert tuple(_JobKit.GetNextTaskID(False)) == (1002, None)


class _AppIdEnum(enum.IntEnum):
    eApp = 501001


@pytest.mark.parametrize("tid, core, app", [
    (1001, False, False),
    (1002, True, False),
    (100999, True, False),
    (101000, False, False),
    (2001, True, False),           # a process id is a framework-task id as well
    (501000, False, False),
    (501001, False, True),
    (10**30, False, True),
    (_AppIdEnum.eApp, False, True),      # a member of an integer enumeration, by its value
    ("501001", False, False),
    (501001.0, False, False),
    (True, False, False),          # the integer 1
    (None, False, False),
    (-2**63, False, False),
])
def test_validity_checks(tid, core, app):
    assert _JobKit.IsValidCoreJobID(tid) is core
    assert _JobKit.IsValidAppJobID(tskID_=tid) is app


@pytest.mark.timeout(60)
@pytest.mark.parametrize("injected", [True, False], ids=["counter-exists", "counter-missing"])
@pytest.mark.parametrize("alloc, first", [
    (lambda: _JobKit.GetNextTaskID(False), 1002),
    (lambda: _JobKit.GetNextTaskID(True), 501001),
    (lambda: _JobKit.GetNextTaskID(False, bAEnclHThrd_=True), 101001),
    (_JobKit.GetNextProcessID, 2001),
], ids=["core", "app", "auto-enclosed", "process"])
def test_threads_allocating_at_once_get_distinct_ids(fresh, injected, alloc, first):
    threads, per_thread = 8, 50
    for _ in range(5):
        _JobKit._DepInjection(_EDepInjCmd.eDeInject)
        if injected:
            _JobKit._DepInjection(_EDepInjCmd.eInject)
        got = run_together(lambda i: [alloc().id for _ in range(per_thread)], threads)
        ids = sorted(i for chunk in got for i in chunk)
        assert ids == list(range(first, first + threads * per_thread))


@pytest.fixture
def pair_class():
    """The API module's pair class; its members and the module's name are put back after the test."""
    cls = qyrbelrte.api.CompoundTUID
    saved = {k: cls.__dict__[k] for k in ("__new__", "__init__") if k in cls.__dict__}
    yield cls
    for k in ("__new__", "__init__"):
        if k in saved:
            setattr(cls, k, saved[k])
        elif k in cls.__dict__:
            delattr(cls, k)
    qyrbelrte.api.CompoundTUID = cls


def _Seen(calls, name, keep):
    def member(self_or_cls, *args):
        calls.append((name,) + args)
        return keep(self_or_cls, *args)
    return member


@pytest.mark.parametrize("member", ["__new__", "__init__"])
def test_a_member_replaced_on_the_pair_class_is_called(pair_class, member):
    assert type(_JobKit.GetNextTaskID(True)) is pair_class  # the class met unchanged first
    calls = []
    keep = pair_class.__dict__["__new__"].__func__ if member == "__new__" else (lambda self, *a: None)
    setattr(pair_class, member, _Seen(calls, member, keep))
    cid = _JobKit.GetNextTaskID(True)
    assert type(cid) is pair_class and calls == [(member, cid.id, cid.index)] and cid.index == cid.id - 501000


def test_a_pair_class_put_in_the_modules_place_is_made(pair_class):
    import collections

    other = collections.namedtuple("CompoundTUID", ["id", "index"])
    qyrbelrte.api.CompoundTUID = other
    cid = _JobKit.GetNextTaskID(False)
    assert type(cid) is other and cid.index is None
    qyrbelrte.api.CompoundTUID = pair_class
    assert type(_JobKit.GetNextTaskID(False)) is pair_class



@pytest.mark.parametrize("make", [lambda: _JobKit.GetNextTaskID(True), lambda: _JobKit.GetNextTaskID(False),
                                  _JobKit.GetNextProcessID],
                         ids=["application task", "core task", "process"])
def test_a_compound_id_is_a_whole_pair_of_its_class(make):
    import gc
    cid = make()
    assert type(cid) is qyrbelrte.api.CompoundTUID and len(cid) == 2 and gc.is_tracked(cid)
    assert tuple(cid) == (cid.id, cid.index) and cid == (cid[0], cid[1]) and hash(cid) == hash(tuple(cid))
    assert cid._asdict() == {"id": cid.id, "index": cid.index} and cid._replace(index=0).id == cid.id
