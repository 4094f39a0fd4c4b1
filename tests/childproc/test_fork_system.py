"""The whole system with child processes, one fresh interpreter per run, through the API
gate only: the framework's start, tasks, messages and Ctrl+C around child processes. These
need the lifecycle manager (its start-up, stop and join) and the task facades, which are not
part of the runtime yet."""

import pytest

pytestmark = pytest.mark.skip(reason="needs the lifecycle manager")


def test_start_tasks_and_auto_stop():
    """Start through _HMAIF; an async task (set-up with the start arguments, three 100 ms
    cycles, tear-down, own thread) and a sync main task; the eJoinTasks out-list; a second
    start refused; the auto-stop join true, one green banner, eGetLcFailure none, no runtime
    thread left."""


def test_a_fatal_task_error_fails_the_join():
    """Join false in bounded time, one red banner, eGetLcFailure with the error's message;
    a start after the stop and join in the same interpreter is refused, bounded, with the
    set-up failure reported."""


def test_two_tasks_ping_pong_and_broadcast():
    """Ids increasing, order kept, the same id at both ends, header fields, the payload's
    round trip, each message handled on the receiver's thread."""


def test_a_child_process_through_the_gate():
    """eCreatePA, _Start(3, 4, k=5) under fork and spawn: _Join() true, "0:Success", the
    returned value, another pid; a raising target: "55:OtherXcpByChildProcess", reason the
    ValueError; no /dev/shm/qrtet_* left, no resource-tracker warning."""


def test_sigint_while_the_main_thread_joins_the_framework():
    """A real SIGINT while the main thread waits in eJoinQyrFW: booked once, the join back
    within 8 s, tear-down once, green banner, exit 0."""
