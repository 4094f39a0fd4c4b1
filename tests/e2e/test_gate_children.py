"""Child processes through the API gate with the framework running, one fresh interpreter per
run: the child-process manager's cycle decodes an end without holding up a creation, joins
of children that ended answer true however the manager's cycle interleaves, a join waits for
its own child only, and a joined child leaves no zombie. Orders of events only."""

import textwrap

import pytest
from e2erun import run_body

ZOMBIE = """
def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return False
"""


def test_a_slow_decode_does_not_hold_up_a_creation(framework):
    """The manager's cycle unpickles a child's result whose rebuilding waits for an event; a
    child-process creation on another thread returns meanwhile."""
    run = run_body("""
        import multiprocessing
        multiprocessing.set_start_method("fork", force=True)
        request(K.eStartQyrFW)
        PARENT = os.getpid()
        entered, release = threading.Event(), threading.Event()
        events = []

        def rebuild():
            if os.getpid() == PARENT:
                events.append("decode begins")
                entered.set()
                release.wait(30)
                events.append("decode ends")
            return "slow result"

        class Slow:
            def __reduce__(self):
                return (rebuild, ())

        def slow_child():
            return Slow()

        def quick_child():
            return 1

        slow = request(K.eCreatePA, slow_child)
        slow._Start()
        decoding = entered.wait(30)  # nobody here asks: the manager's cycle decodes the end
        made = []
        def create():
            made.append(request(K.eCreatePA, quick_child))
            events.append("creation returned")
        creator = threading.Thread(target=create)
        creator.start()
        creator.join(20)
        events.append("release")
        release.set()
        joined = slow._Join(30.0)
        creator.join(30)
        made_ok = bool(made) and made[0]._isAttachedToFW and made[0]._Start() and made[0]._Join(30.0)
        request(K.eStopQyrFW)
        fw = request(K.eJoinQyrFW)
        report(decoding=decoding, events=events, joined=joined, made=made_ok,
               data=slow._xprocessSuppliedData, fw=fw)
    """, start=None)
    out = run.out
    assert out["decoding"] is True, run.Report()
    assert out["events"] == ["decode begins", "creation returned", "release", "decode ends"], run.Report()
    assert (out["joined"], out["data"], out["made"], out["fw"]) == (True, "slow result", True, True), run.Report()


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_children_that_ended_join_true_and_leave_no_zombie(framework, method):
    """Short children joined one after the other after a varying pause, three busy threads
    making the joining thread give up the interpreter often: the manager's cycle sees many
    ends first; every join answers true, every child is done and reaped."""
    count = 120 if method == "fork" else 12
    run = run_body(ZOMBIE + textwrap.dedent(f"""
        import multiprocessing, random, time
        multiprocessing.set_start_method("{method}", force=True)
        from e2etargets import child_sum
        request(K.eStartQyrFW)
        stop = []
        def spin():
            while not stop:
                pass
        spinners = [threading.Thread(target=spin, daemon=True) for _ in range(3)]
        for t in spinners:
            t.start()
        wrong, zombies = [], []
        for n in range({count}):
            a = request(K.eCreatePA, child_sum)
            started = a._Start(n, 1)
            time.sleep(random.uniform(0.0, 0.04))
            joined = a._Join(30.0)
            if not (started and joined and a._isDone and a._xprocessSuppliedData["sum"] == n + 1):
                wrong.append([n, started, joined, a._xprocessExitCodeAsStr])
            if zombie(a._xprocessPID):
                zombies.append(n)
        stop.append(True)
        request(K.eStopQyrFW)
        fw = request(K.eJoinQyrFW)
        report(wrong=wrong, zombies=zombies, fw=fw)
    """), timeoutS_=120, start=None)
    out = run.out
    assert out["wrong"] == [] and out["zombies"] == [] and out["fw"] is True, run.Report()


def test_a_join_waits_for_its_own_child_only(framework):
    """A child that ends at once is joined while its sibling, which sleeps 5 s, still runs;
    the joined child is reaped (no zombie) while the sibling is alive."""
    run = run_body(ZOMBIE + textwrap.dedent("""
        import multiprocessing, time
        multiprocessing.set_start_method("fork", force=True)
        from e2etargets import child_sum
        def nap(secs):
            time.sleep(secs)
        request(K.eStartQyrFW)
        sibling = request(K.eCreatePA, nap)
        quick = request(K.eCreatePA, child_sum)
        started = [sibling._Start(5), quick._Start(1, 2)]
        joined = quick._Join(30.0)
        seen = dict(joined=joined, sibling_running=sibling._isRunning,
                    sibling_alive=not zombie(sibling._xprocessPID) and os.path.exists(f"/proc/{sibling._xprocessPID}"),
                    quick_zombie=zombie(quick._xprocessPID), data=quick._xprocessSuppliedData["sum"])
        sibling._Terminate()
        sibling._Join(30.0)
        request(K.eStopQyrFW)
        fw = request(K.eJoinQyrFW)
        report(started=started, fw=fw, **seen)
    """), start=None)
    out = run.out
    assert out["started"] == [True, True] and out["fw"] is True, run.Report()
    assert (out["joined"], out["sibling_running"], out["sibling_alive"]) == (True, True, True), run.Report()
    assert (out["quick_zombie"], out["data"]) == (False, 3), run.Report()
