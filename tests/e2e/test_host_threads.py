"""A task's host thread through the API gate: its start files its state lock as the host's
own start does (in the module's shutdown set while it runs, for the exit to wait for it),
leaves the thread's attributes as the host leaves them, and does not look at the other
threads' locks again: a released lock of a thread that ended unseen stays until the host's
own next scan, which still takes it out."""

from e2erun import run_body

PROBE = """
import threading

stale = threading._allocate_lock()  # as a thread that ended unseen leaves its lock
with threading._shutdown_locks_lock:
    threading._shutdown_locks.add(stale)
facts, locks = [], []

def probe(t):
    th = threading.current_thread()
    locks.append(th._tstate_lock)
    facts.append({"filed": th._tstate_lock in threading._shutdown_locks, "held": th._tstate_lock.locked(),
                  "own": "_set_tstate_lock" in vars(th), "daemon": th.daemon,
                  "main": th is threading.main_thread()})
    return STOP

task = Task("probe", run=probe)
assert task.Start() is True
assert gate("eJoinTasks", [task.taskUID], 10.0) == 1
kept = stale in threading._shutdown_locks
plain = threading.Thread(target=lambda: None)
plain.start()
plain.join()
report(facts=facts, staleKept=kept, staleAfterHostStart=stale in threading._shutdown_locks,
       taskLockLeft=bool(locks) and locks[0] in threading._shutdown_locks)
"""


def test_a_tasks_host_thread_files_its_state_lock_without_the_rescan(framework):
    run = run_body(PROBE)
    assert run.out["facts"] == [{"filed": True, "held": True, "own": False, "daemon": False, "main": False}], \
        run.Report()
    assert (run.out["staleKept"], run.out["staleAfterHostStart"]) == (True, False), run.Report()
    assert run.out["taskLockLeft"] is False, run.Report()
