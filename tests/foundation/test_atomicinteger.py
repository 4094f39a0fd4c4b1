"""Atomic integer: values, value sources, comparisons, clean-up and use from threads."""

import _thread
import signal
import threading

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types.sharedkinds import _ESubSysID
from _raz.fwssys.fwcore.types.sharedkindsplus import _AtomicInteger

TWIN = "twinjournalface"


def _Text(key, *args):
    """A text of the text database filled positionally."""
    from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
    text = _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key))
    for a in args:
        text = text.replace("{}", str(a), 1)
    return text


def test_plain_counter():
    a = _AtomicInteger()
    assert a.value == 0
    assert (a.Increment(), a.Increment(), a.Decrement()) == (1, 2, 1)
    assert _AtomicInteger(None).value == 0
    assert _AtomicInteger(value_=2 ** 80).Increment() == 2 ** 80 + 1   # no fixed width
    b = _AtomicInteger(-1)
    assert b.Decrement() == -2
    assert b.SetValue(7) == 7 and b.value == 7
    assert b.name == "7" and _AtomicInteger(42).name == "42"
    assert str(b) == b.ToString() == _Text("eMisc_Shared_FmtStr_006", 7)


# A step at the edges of 64 bits and of other integer kinds: the value as Python's addition
# gives it, a plain integer after the step.
@pytest.mark.parametrize("start, step, expected", [
    (2 ** 63 - 1, "Increment", 2 ** 63),
    (-2 ** 63, "Decrement", -2 ** 63 - 1),
    (2 ** 63 - 2, "Increment", 2 ** 63 - 1),
    (-2 ** 63 + 1, "Decrement", -2 ** 63),
    (True, "Increment", 2),
    (0, "Decrement", -1),
])
def test_step_at_the_edges(start, step, expected):
    a = _AtomicInteger(start)
    got = getattr(a, step)()
    assert (got, type(got), a.value, type(a.value)) == (expected, int, expected, int)
    again = getattr(a, step)()
    assert again == expected + (1 if step == "Increment" else -1) and type(again) is int


def test_enum_members_come_back_unchanged():
    a = _AtomicInteger(_ESubSysID.eIPC)
    assert a.value is _ESubSysID.eIPC
    assert a.SetValue(_ESubSysID.eMP) is _ESubSysID.eMP and a.value is _ESubSysID.eMP
    assert a.name == "500"
    assert a.Increment() == 501


def test_refused_value(reports):
    a = _AtomicInteger(1.5)
    assert a.value is None
    assert reports.codes(TWIN) == ["FE_00420"]
    assert (a < 3, a == 3, a != 3) == (False, False, True)
    assert a._lock is not None


@pytest.mark.parametrize("other, eq, ne, lt, le, gt, ge", [
    (5, True, False, False, True, False, True),
    (6, False, True, True, True, False, False),
    (4, False, True, False, False, True, True),
    (_AtomicInteger(5), True, False, False, True, False, True),
    (_AtomicInteger(9), False, True, True, True, False, False),
])
def test_comparisons(other, eq, ne, lt, le, gt, ge):
    a = _AtomicInteger(5)
    assert (a == other, a != other, a < other, a <= other, a > other, a >= other) == (eq, ne, lt, le, gt, ge)


@pytest.mark.parametrize("other", [None, "5", 5.5j, object()])
def test_comparisons_with_no_number_order_nothing(reports, other):
    a = _AtomicInteger(5)
    assert (a == other, a != other, a < other, a <= other, a > other, a >= other) == (
        False, True, False, False, False, False)
    if other is None:
        assert reports.codes(TWIN) == ["FE_00423"] * 6   # once per comparison
    else:
        assert reports.codes(TWIN) == []


def test_compared_with_itself_does_not_block():
    a = _AtomicInteger(3)
    assert a == a and a <= a and not a < a


def test_value_source():
    src = _AtomicInteger(10)
    a = _AtomicInteger(src)
    assert a.value == 10
    src.Increment()
    assert a.value == 11 and a == 11
    assert a.name == "11"                            # the source names the counter
    assert str(a) == _Text("eMisc_Shared_FmtStr_011", "11", 11)

    class Named:
        value, name = 4, "four"

    n = _AtomicInteger(Named())
    assert n.name == "four" and str(n) == _Text("eMisc_Shared_FmtStr_011", "four", 4)


def test_value_source_is_never_stepped(reports):
    a = _AtomicInteger(_AtomicInteger(1))
    assert a.Increment() is None and a.Decrement() is None
    assert a.value == 1
    assert reports.codes(TWIN) == ["FE_00421", "FE_00422"]
    assert a.SetValue(_AtomicInteger(8)) == 8 and a.value == 8
    assert a.SetValue(3) is None and a.value == 8     # an object without a value is not stored


def test_cleaned_up_counter_answers_neutral_values(reports):
    a = _AtomicInteger(5)
    a.CleanUp()
    assert a._lock is None
    assert (a.value, a.name, a.Increment(), a.Decrement(), a.SetValue(1), a.ToString(), str(a)) == (
        None, None, None, None, None, "", "")
    assert (a == 5, a != 5, a < 6, a <= 5, a > 4, a >= 5) == (False, True, False, False, False, False)
    a.CleanUp()
    assert reports.all() == []


def test_lock_view():
    a = _AtomicInteger()
    lk = a._lock
    assert lk.acquire() and lk.acquire(False)        # recursive
    assert a.Increment() == 1                        # the owner may go on
    lk.release()
    lk.release()
    with pytest.raises(RuntimeError):
        lk.release()
    with a._lock:
        assert a.value == 1


@pytest.mark.timeout(60, method="thread")
def test_increments_from_several_threads():
    a = _AtomicInteger()
    n_threads, n_steps = 8, 2000
    seen = [[] for _ in range(n_threads)]
    start = threading.Barrier(n_threads)

    def Work(i):
        start.wait(10)
        for _ in range(n_steps):
            seen[i].append(a.Increment())

    threads = [threading.Thread(target=Work, args=(i,)) for i in range(n_threads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
        assert not t.is_alive()
    everything = sorted(v for s in seen for v in s)
    assert everything == list(range(1, n_threads * n_steps + 1))   # no id handed out twice
    assert a.value == n_threads * n_steps


@pytest.mark.timeout(60, method="thread")
def test_two_counters_compared_crosswise_from_two_threads():
    a, b = _AtomicInteger(1), _AtomicInteger(2)
    holding = threading.Event()
    results = []

    def HoldA():
        # Holds a's lock while the other thread compares b with a.
        with a._lock:
            holding.set()
            for _ in range(2000):
                results.append(a < b)

    def CompareBA():
        holding.wait(10)
        for _ in range(2000):
            results.append(b > a)

    threads = [threading.Thread(target=HoldA), threading.Thread(target=CompareBA)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
        assert not t.is_alive()
    assert len(results) == 4000 and all(results)


@pytest.mark.timeout(60, method="thread")
@pytest.mark.parametrize("wait", [
    lambda a: a.Increment(),
    lambda a: a.value,
    lambda a: a._lock.acquire(),
], ids=["Increment", "value", "acquire"])
def test_wait_for_a_held_counter_ends_on_ctrl_c(wait):
    # Another thread holds the lock; interrupts come every 50 ms. Each must end the main
    # thread's wait while the lock is still held. An interrupt that lands just before the
    # wait starts counts too, so three in a row are asked for. The handler raises only
    # inside the guarded call, and once per call.
    a = _AtomicInteger(1)
    holding, done, stop = threading.Event(), threading.Event(), threading.Event()
    waiting = [False]

    def OnSigint(signum, frame):
        if waiting[0]:
            waiting[0] = False
            raise KeyboardInterrupt

    def Hold():
        with a._lock:
            holding.set()
            done.wait(15)        # bounded: without the fix the main thread waits this long
            holding.clear()

    def Interrupt():
        while not stop.wait(0.05):
            _thread.interrupt_main()

    previous = signal.signal(signal.SIGINT, OnSigint)
    holder = threading.Thread(target=Hold)
    interrupter = threading.Thread(target=Interrupt)
    interrupted = 0
    try:
        holder.start()
        assert holding.wait(10)
        interrupter.start()
        while interrupted < 3 and holding.is_set():
            try:
                waiting[0] = True
                wait(a)
                waiting[0] = False
            except KeyboardInterrupt:
                if holding.is_set():
                    interrupted += 1
    finally:
        waiting[0] = False
        stop.set()
        done.set()
        if interrupter.ident:
            interrupter.join(10)
        holder.join(20)
        signal.signal(signal.SIGINT, previous)   # runs a pending interrupt's handler first
    assert interrupted == 3
    assert not holder.is_alive() and not interrupter.is_alive()
    assert a.Increment() == 2                    # the counter is unharmed


@pytest.mark.timeout(60, method="thread")
@pytest.mark.parametrize("with_gil", [0, 3], ids=["only without the GIL", "with takers that hold the GIL"])
def test_the_recursive_lock_lets_one_thread_in_at_a_time(with_gil):
    # Threads without the GIL step a plain counter under the lock (read, yield, write: a
    # second thread inside would lose steps); takers that hold the GIL wait their turn too.
    from _raz.fwssys.fwcore.ipc.ipcp import _lockrankprobe
    from threadkit import Worker
    lock = _lockrankprobe.RecursiveLock("eLeaf")
    steps = 2000

    def TakeWithGil():
        for _ in range(300):
            lock.acquire()
            lock.acquire()
            lock.release()
            lock.release()

    workers = [Worker(lock.StepNoGil, steps) for _ in range(4)] + [Worker(TakeWithGil) for _ in range(with_gil)]
    for w in workers:
        w.join(30)
    assert lock.count == 4 * steps
    assert lock.try_acquire()          # free again, and the last give left no hold behind
    lock.release()
    with pytest.raises(ValueError):
        lock.release()
