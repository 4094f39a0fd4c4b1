"""The sink base: bounded buffer of copies, flushing with the unwritten rest kept, result
types, colouring and clean-up (through a recording sink)."""

import pytest

from rdtools import ESC, RESET, C, L, Provider, RecordingSink, T, buffered, rec, ro, texts


def fill(sink, n, prefix="r"):
    for i in range(1, n + 1):
        sink.AddLR(rec(f"{prefix}{i}"))


def test_a_new_sink():
    s = ro._LogSinkBase()
    assert (s.capacity, s.isValidSink, s.isActiveSink, s.isHighLightingEnabled) == (1000, True, True, False)
    assert buffered(s) == [] and s.Flush() is T.LR_FREE


def test_a_bare_sink_writes_nothing_and_keeps_everything():
    s = ro._LogSinkBase()
    for t, lt in [("a", T.LR_ERR), ("b", T.LR_FTL)]:
        s.AddLR(rec(t, lt=lt))
    assert s.Flush() is T.LR_ERR  # the records after the refused one do not count
    assert buffered(s) == ["a", "b"]


def test_the_buffer_keeps_the_newest_records():
    s = RecordingSink()
    fill(s, 1001)
    assert len(buffered(s)) == 1000 and buffered(s)[0] == "r2"
    s.Flush()
    assert [w[0] for w in s.written] == [f"r{i}" for i in range(2, 1002)] and buffered(s) == []


def test_the_buffer_holds_copies_of_text_colour_and_type():
    p = Provider("as added")
    r = L(p, C.YELLOW, T.LR_WNG)
    s = RecordingSink()
    s.AddLR(r)
    p.text = "changed"
    r._CleanUp()  # the owner cleans its record up right after handing it over
    assert p.released == 1
    s.Flush()
    assert s.written == [("as added", C.YELLOW, T.LR_WNG)]


@pytest.mark.parametrize("types, result", [
    ([T.LR_ERR, T.LR_INF, T.LR_FTL, T.LR_WNG], T.LR_FTL),
    ([T.LR_FTL, T.LR_ERR], T.LR_FTL),  # the most severe, not the last
    ([T.LR_ERR, T.LR_INF], T.LR_ERR),
    ([T.LR_INF, T.LR_KPI, T.LR_WNG], T.LR_FREE),
    ([], T.LR_FREE),
])
def test_flush_answers_the_most_severe_error_type(types, result):
    s = RecordingSink()
    for i, lt in enumerate(types):
        s.AddLR(rec(str(i), lt=lt))
    assert s.Flush() is result
    batch = [rec(str(i), lt=lt) for i, lt in enumerate(types)]
    assert s.Flush(batch) is result


def test_a_failed_write_keeps_the_rest_in_order():
    s = RecordingSink(answers={"r3": False})
    fill(s, 5)
    s.AddLR(rec("r4x", lt=T.LR_FTL))
    assert s.Flush() is T.LR_FREE  # records after the refused one do not count
    assert [w[0] for w in s.written] == ["r1", "r2"] and buffered(s) == ["r3", "r4", "r5", "r4x"]
    s.answers.clear()
    assert s.Flush() is T.LR_FTL
    assert [w[0] for w in s.written][2:] == ["r3", "r4", "r5", "r4x"] and buffered(s) == []


def test_a_failed_back_log_goes_before_what_the_sink_held_and_is_cut_to_its_capacity():
    s = RecordingSink(capacity_=10, answers={"b3": False})
    fill(s, 4, "held")
    backlog = [rec(f"b{i}") for i in range(1, 8)]
    s.Flush(backlog)
    assert texts(backlog) == [f"b{i}" for i in range(1, 8)]  # the caller's list is untouched
    assert buffered(s) == ["b3", "b4", "b5", "b6", "b7", "held1", "held2", "held3", "held4"]
    for r in backlog:
        r._CleanUp()  # the caller cleans its records up: the sink kept copies
    s.AddLR(rec("new1"))
    s.AddLR(rec("new2"))
    assert buffered(s)[0] == "b4" and buffered(s)[-1] == "new2" and len(buffered(s)) == 10


def test_a_long_back_log_that_fails_at_once_keeps_its_last_records():
    s = RecordingSink(answers={"b0": False})
    backlog = [rec(f"b{i}") for i in range(1500)]
    s.Flush(backlog)
    assert buffered(s) == [f"b{i}" for i in range(500, 1500)] and len(backlog) == 1500


def test_a_written_back_log_leaves_the_buffer_alone():
    s = RecordingSink()
    fill(s, 3)
    s.Flush([rec("x"), rec("y")])
    assert [w[0] for w in s.written] == ["x", "y"] and buffered(s) == ["r1", "r2", "r3"]


@pytest.mark.parametrize("answer, lt, result", [
    (True, T.LR_FTL, T.LR_FTL), (False, T.LR_ERR, T.LR_ERR), (False, T.LR_WNG, T.LR_FREE),
])
def test_a_single_record_is_written_once_and_never_kept(answer, lt, result):
    s = RecordingSink(answers={"one": answer})
    assert s.Flush(rec("one", lt=lt)) is result
    assert len(s.written) == int(answer) and buffered(s) == []


@pytest.mark.parametrize("backlog", [False, True])
def test_a_write_that_raises_gives_up_that_record_and_keeps_the_rest(backlog):
    s = RecordingSink(answers={"r2": OSError("disk full")})
    batch = [rec(f"r{i}") for i in range(1, 5)]
    with pytest.raises(OSError, match="disk full"):
        if backlog:
            s.Flush(batch)
        else:
            for r in batch:
                s.AddLR(r)
            s.Flush()
    assert [w[0] for w in s.written] == ["r1"] and buffered(s) == ["r3", "r4"]


def test_records_added_while_flushing_come_after_the_unwritten_rest():
    class Reentrant(RecordingSink):
        def _FlushLR(self, logRec_):
            if logRec_._recToStr == "r1":
                self.AddLR(rec("added meanwhile"))
            return super()._FlushLR(logRec_)

    s = Reentrant(answers={"r2": False})
    fill(s, 3)
    s.Flush()
    assert buffered(s) == ["r2", "r3", "added meanwhile"]


def test_after_clean_up():
    s = RecordingSink()
    fill(s, 3)
    s._CleanUp()
    assert (s.capacity, s.isValidSink, s.isActiveSink, s._LogSinkBase__isInvalid) == (None, False, False, True)
    s.AddLR(rec("x"))
    assert s.Flush() is T.LR_FREE and s.Flush([rec("y", lt=T.LR_FTL)]) is T.LR_FREE
    assert s.Flush(rec("z", lt=T.LR_FTL)) is T.LR_FREE and s.written == []
    s._CleanUp()


def test_a_subclass_that_overrides_only_is_valid_sink_keeps_the_base_activity():
    class Picky(ro._LogSinkBase):
        @property
        def isValidSink(self):
            return False

    assert (Picky().isValidSink, Picky().isActiveSink) == (False, True)


@pytest.mark.parametrize("txt, color, add_end, out", [
    ("t", C.RED, True, ESC + "[31mt" + RESET),
    ("t", C.RED, False, ESC + "[31mt"),
    ("t", C.GREEN, True, ESC + "[32mt" + RESET),
    ("t", C.NONE, True, "t"),
    ("t", C.END, True, RESET + "t"),
    (5, C.BLUE, True, ESC + "[34m5" + RESET),
    ("\udcff", C.YELLOW, True, ESC + "[33m\udcff" + RESET),
])
def test_color_text(txt, color, add_end, out):
    assert ro._LogSinkBase._ColorText(txt, color, bAddEnd_=add_end) == out


@pytest.mark.parametrize("call, error", [
    (lambda: ro._LogSinkBase(0), ValueError),
    (lambda: ro._LogSinkBase("10"), TypeError),
    (lambda: ro._LogSinkBase().Flush("text"), TypeError),
    (lambda: ro._LogSinkBase().Flush([rec("a"), None]), TypeError),
    (lambda: ro._LogSinkBase().AddLR("text"), TypeError),
    (lambda: ro._LogSinkBase._ColorText("t", "red"), TypeError),
])
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()
