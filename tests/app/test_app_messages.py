"""Messages between tasks on `qyrbelrte.app`: what the receiver gets, broadcasts, and the reason
of each kind of refused send."""

import pytest
from appkit import run_app


def test_the_receiver_gets_the_payload_label_cluster_and_sending_task():
    run = run_app("""
        got = []

        def keep(task, msg):
            got.append(msg)
            return app.STOP if len(got) == 3 else None

        def send(task):
            task.send("receiver", {"n": [1, (2, 3)], "text": "x"}, label=5, cluster=7)
            task.send(receiver, None)
            task.send(receiver.id, b"raw")

        with app.run(disable_log_highlighting=True) as fw:
            receiver = fw.task("receiver", on_message=keep)
            sender = fw.task("sender", run=send)
        report(got=[(m.payload, m.label, m.cluster, m.sender is sender) for m in got])
    """)
    assert run.out["got"] == [[{"n": [1, [2, 3]], "text": "x"}, 5, 7, True], [None, None, None, True],
                              ["b'raw'", None, None, True]], run.Report()


def test_a_broadcast_reaches_every_task_that_takes_messages():
    run = run_app("""
        heard = {}

        def hear(task, msg):
            heard[task.alias] = (msg.payload, msg.label, msg.sender.alias)
            return app.STOP

        with app.run(disable_log_highlighting=True) as fw:
            for alias in ("one", "two"):
                fw.task(alias, on_message=hear)
            fw.task("herald", run=lambda task: None if task.broadcast(9, "news") else 1 / 0)
        report(heard=heard)
    """)
    assert run.out["heard"] == {"one": ["news", 9, "herald"], "two": ["news", 9, "herald"]}, run.Report()


REFUSED = """
outcomes = {}
release = threading.Event()


def hold(task, msg):
    release.wait(30)


def try_all(task):
    def refused(case, sent):
        outcomes[case] = (sent, task.last_refusal)

    refused("no such alias", task.send("nobody", 1))
    refused("ended receiver", task.send(ended, 1))
    refused("own id", task.send(task, 1))
    refused("label 0", task.send(holder, 1, label=0))
    refused("payload that does not pickle", task.send(holder, threading.Lock()))
    refused("no receiver kind", task.send(holder.id + 0.5, 1))
    # The holder takes one message and holds on to it: its queue fills, then the dispatcher's
    # back log.
    while task.send(holder, 1):
        pass
    refused("full queue", False)
    release.set()


def leaving(task):
    outcomes["from the tear-down"] = (task.send(sink, 1), task.last_refusal)


with app.run(disable_log_highlighting=True) as fw:
    ended = fw.task("ended", run=lambda task: None)
    ended.join()
    holder = fw.task("holder", on_message=hold)
    sink = fw.task("sink", on_message=lambda task, msg: None)
    sender = fw.task("sender", run=try_all)
    sender.join()
    refused = sender.send(holder, 1)
    outcomes["from the main thread"] = (refused, sender.last_refusal)
    fw.task("leaving", run=lambda task: None, teardown=leaving).join()
    holder.stop()
    sink.stop()
report(outcomes=outcomes)
"""


@pytest.mark.parametrize("case, reason", [
    ("no such alias", "no task of this run is named 'nobody'"),
    ("ended receiver", "the receiver, task 'ended', is not running"),
    ("own id", "a task does not send to itself"),
    ("label 0", "the label 0 is no integer from 1 up"),
    ("payload that does not pickle", "the payload cannot be copied: cannot pickle '_thread.lock' object"),
    ("no receiver kind", "the receiver 501002.5 is neither a task, an alias nor a task id"),
    ("full queue", "the receiver's queue and the dispatcher's back log are full"),
    ("from the main thread", "called on a thread that is not task 'sender''s own: a task sends from its callbacks"),
    # The runtime refuses this one without a line: the reason is the module's alone.
    ("from the tear-down", "task 'leaving' no longer runs: a task sends from its set-up, run and message callbacks"),
])
def test_a_refused_send_answers_false_with_its_reason(refusals, case, reason):
    assert refusals[case] == [False, reason]


@pytest.fixture(scope="module")
def refusals():
    return run_app(REFUSED).out["outcomes"]


def test_a_send_while_messaging_is_disabled_says_so():
    run = run_app("""
        def send(task):
            report(sent=task.send(other.id, None), reason=task.last_refusal)

        with app.run(disable_messaging=True, disable_log_highlighting=True) as fw:
            other = fw.task("other", run=lambda task: time.sleep(0.2))
            fw.task("sender", run=send)
    """)
    assert run.out == {"sent": False, "reason": "messaging is disabled in this run"}, run.Report()
