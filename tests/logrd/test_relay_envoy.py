"""The log redirection agent: direct printing, the back log held during the start-up, the
hand-over to the service or to a console sink of its own, the fallback, and its threads."""

import threading

import pytest

from rdtools import ESC, RESET, C, L, Provider, RecordingService, T, je

from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _rfwa import coreenvsetup as ces

Agent = je._JournalRelayEnvoy


def test_direct_printing(agent, capsys):
    assert agent._isValid and agent._JournalRelayEnvoy__isA is False
    agent._PutLR("plain")
    agent._PutLR("red", C.RED)
    agent._PutLR(L("own colour", C.GREEN, T.LR_FTL), color_=C.RED, logType_=T.LR_FREE)
    pjf._PutLR("through the plain logging front", color_=C.YELLOW)
    assert capsys.readouterr().out == (
        "plain\n" + ESC + "[31mred" + RESET + "\n" + ESC + "[32mown colour" + RESET + "\n"
        + ESC + "[33mthrough the plain logging front" + RESET + "\n")


@pytest.mark.parametrize("item, color, lt, want", [
    ("t", C.END, T.LR_INF, ("t", C.NONE, T.LR_INF)),
    ("t", 3, T.LR_FREE, ("t", C.NONE, T.LR_FREE)),  # a plain integer is no colour
    ("t", None, T.LR_FREE, ("t", C.NONE, T.LR_FREE)),
    ("t", C.BLUE, 77, ("t", C.BLUE, 77)),  # the record type passes unchecked
    (None, C.RED, T.LR_FREE, ("", C.RED, T.LR_FREE)),
    (42, C.NONE, T.LR_ERR, ("42", C.NONE, T.LR_ERR)),
])
def test_the_record_made_for_an_item(agent, item, color, lt, want):
    svc = RecordingService()
    agent._AActivate()
    agent._ADeactivate(True, lrds_=svc)
    agent._PutLR(item, color_=color, logType_=lt)
    assert svc.added == [want]


def test_a_ready_record_keeps_its_colour_and_type_and_is_cleaned_up(agent):
    svc = RecordingService()
    agent._AActivate()
    agent._ADeactivate(True, lrds_=svc)
    p = Provider("from an entry")
    r = L(p, C.YELLOW, T.LR_WNG)
    agent._PutLR(r, color_=C.RED, logType_=T.LR_FTL)
    assert svc.added == [("from an entry", C.YELLOW, T.LR_WNG)]
    assert r._recItem is None and p.released == 1


def test_back_log_held_and_handed_to_the_service_in_order(agent, capsys):
    agent._PutLR("before")
    agent._AActivate()
    assert agent._JournalRelayEnvoy__isA and agent._JournalRelayEnvoy__cs is None
    for i in range(5000):
        agent._PutLR(f"held {i}", C.RED if i % 2 else C.NONE, T.LR_ERR if i == 7 else T.LR_FREE)
    agent._AActivate()  # a second activation keeps the back log
    assert capsys.readouterr().out == "before\n"
    assert len(agent._JournalRelayEnvoy__a) == 5000

    inside = []
    svc = RecordingService(on_backlog=lambda: agent._PutLR("from inside the hand-over"))
    agent._ADeactivate(False, bHLEnabled_=False, lrds_=svc)
    (held, colours, types, hl), = svc.backlogs
    assert held == [f"held {i}" for i in range(5000)] and hl is False
    assert colours[:2] == [C.NONE, C.RED] and types[7] is T.LR_ERR
    assert all(r._recItem is None for r in svc.records)  # cleaned up after the hand-over
    assert svc.added == [("from inside the hand-over", C.NONE, T.LR_FREE)]
    agent._PutLR("after")
    agent._AActivate()  # handed over for good
    agent._PutLR("later")
    assert [a[0] for a in svc.added][1:] == ["after", "later"] and inside == []
    assert agent._JournalRelayEnvoy__s is svc and capsys.readouterr().out == ""


@pytest.mark.parametrize("hl, prefix", [(True, ESC + "[31m"), (False, "")])
def test_hand_over_to_a_console_sink_of_its_own(agent, capsys, hl, prefix):
    agent._AActivate()
    for i in range(3):
        agent._PutLR(f"held {i}", C.RED)
    assert capsys.readouterr().out == ""
    agent._ADeactivate(True, bHLEnabled_=hl)
    agent._PutLR("after", C.RED)
    end = RESET if hl else ""
    assert capsys.readouterr().out == "".join(f"{prefix}{t}{end}\n" for t in ["held 0", "held 1", "held 2", "after"])
    assert agent._JournalRelayEnvoy__bH is hl


def test_hand_over_with_the_console_disabled_writes_nothing(agent, capsys):
    agent._AActivate()
    p = Provider("held entry")
    agent._PutLR(L(p, logType_=T.LR_INF))
    agent._ADeactivate(False)
    agent._PutLR("later")
    assert capsys.readouterr().out == "" and p.released == 1


def test_deactivate_without_activate_changes_nothing(agent, capsys):
    agent._ADeactivate(False, lrds_=RecordingService())
    agent._PutLR("still direct")
    assert capsys.readouterr().out == "still direct\n" and agent._JournalRelayEnvoy__s is None


@pytest.mark.parametrize("wish, effective", [(None, True), (True, True), (False, False)])
def test_effective_highlighting(wish, effective):
    assert Agent._JournalRelayEnvoy__ChkHL(wish) is effective


@pytest.fixture
def fresh_policy():
    ces._CoreEnvSetup._GetInstance().CleanUp()
    yield ces._CoreEnvSetup._GetInstance()
    ces._CoreEnvSetup._GetInstance().CleanUp()


def test_held_records_go_to_the_console_when_the_configuration_is_gone(agent, fresh_policy, capsys):
    agent._AActivate()
    assert agent._JournalRelayEnvoy__r is fresh_policy
    agent._PutLR("held 1")
    agent._PutLR("held 2", C.RED)
    fresh_policy.CleanUp()
    agent._PutLR("the next one")
    agent._PutLR("and later")
    assert capsys.readouterr().out == (
        "held 1\n" + ESC + "[31mheld 2" + RESET + "\nthe next one\nand later\n")
    assert agent._JournalRelayEnvoy__isA is False


def test_a_second_agent_is_inert_and_a_new_one_follows_a_clean_up(agent, capsys):
    second = Agent()
    assert second._isValid is False and Agent._GetInstance() is agent and Agent._JournalRelayEnvoy__sgltn is agent
    assert second._JournalRelayEnvoy__l is None and agent._JournalRelayEnvoy__l is not None
    second._PutLR("nothing")
    second._AActivate()
    second._CleanUp()
    agent._AActivate()
    agent._PutLR("held")
    agent._CleanUp()
    agent._CleanUp()
    assert agent._isValid is False and capsys.readouterr().out == "" and Agent._JournalRelayEnvoy__sgltn is None
    fields = ("__a", "__l", "__r", "__s", "__bH", "__cs")
    assert [getattr(agent, "_JournalRelayEnvoy" + f) for f in fields] == [None] * 6
    fresh = Agent._GetInstance()
    try:
        assert fresh is not agent and fresh._isValid and not fresh._JournalRelayEnvoy__isA
        fresh._PutLR("direct again")
        assert capsys.readouterr().out == "direct again\n"
    finally:
        fresh._CleanUp()


def test_an_error_of_the_service_reaches_the_caller_and_the_record_is_cleaned_up(agent):
    def fail(r):
        if r._recToStr != "goes on":
            raise RuntimeError("service down")

    svc = RecordingService(on_add=fail)
    agent._AActivate()
    agent._ADeactivate(True, lrds_=svc)
    p = Provider()
    with pytest.raises(RuntimeError, match="service down"):
        agent._PutLR(L(p, logType_=T.LR_DBG))
    assert p.released == 1
    agent._PutLR("goes on")
    assert svc.added[-1][0] == "goes on"


@pytest.mark.timeout(60)
def test_records_of_many_threads_around_the_hand_over(agent):
    svc = RecordingService()
    agent._AActivate()
    started = threading.Barrier(5)
    n = 300

    def put(k):
        started.wait(timeout=10)
        for i in range(n):
            agent._PutLR(f"{k}:{i}")

    threads = [threading.Thread(target=put, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    started.wait(timeout=10)
    agent._ADeactivate(True, lrds_=svc)
    for t in threads:
        t.join(timeout=30)
    assert not any(t.is_alive() for t in threads)
    held = svc.backlogs[0][0]
    later = [a[0] for a in svc.added]
    assert sorted(held + later) == sorted(f"{k}:{i}" for k in range(4) for i in range(n))
    for k in range(4):  # each thread's own order holds, across the hand-over
        mine = [int(t.split(":")[1]) for t in held + later if t.startswith(f"{k}:")]
        assert mine == list(range(n))


@pytest.mark.timeout(60)
def test_clean_up_while_another_thread_prints(agent):
    entered, go = threading.Event(), threading.Event()

    def slow(_):
        entered.set()
        go.wait(timeout=10)

    svc = RecordingService(on_add=slow)
    agent._AActivate()
    agent._ADeactivate(True, lrds_=svc)
    t = threading.Thread(target=agent._PutLR, args=("in flight",))
    t.start()
    assert entered.wait(timeout=10)
    cleaner = threading.Thread(target=agent._CleanUp)
    cleaner.start()
    go.set()
    t.join(timeout=10)
    cleaner.join(timeout=10)
    assert not t.is_alive() and not cleaner.is_alive()
    assert agent._isValid is False and svc.added == [("in flight", C.NONE, T.LR_FREE)]
    agent._PutLR("ignored")


def test_the_plain_logging_front_taps_a_ready_record_as_it_prints(agent, capsys):
    pjf._SetLineTap(True)
    pjf._TakeLineTap()
    try:
        pjf._PutLR(L("ready", C.BLUE, T.LR_WNG), color_=C.RED)
        assert pjf._TakeLineTap() == [("ready", int(C.BLUE), int(T.LR_WNG))]
    finally:
        pjf._SetLineTap(False)
    assert capsys.readouterr().out == ESC + "[34mready" + RESET + "\n"
