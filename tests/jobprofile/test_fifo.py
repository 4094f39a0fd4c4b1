"""Framework queue: construction, size rules, factories and clean-up."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo as Q

from jobstandins import codes

Opt = Q.EQOption
FACTORIES = {"plain": Q.CreateInstance, "blocking": Q.CreateInstanceBlockingOnSize,
             "raising": Q.CreateInstanceExceptionOnSize}

# size: answers of the factories plain, blocking, raising: (capacity or None, reported codes)
SIZES = {
    "none": (None, [(0, []), (2, []), (2, [])]),
    "0": (0, [(0, []), (None, ["FE_00455"]), (None, ["FE_00455"])]),
    "1": (1, [(None, ["FE_00454"])] * 3),
    "2": (2, [(2, [])] * 3),
    "200": (200, [(200, [])] * 3),
    "-1": (-1, [(None, ["FE_00111"])] * 3),
    "2.0": (2.0, [(None, ["FE_00103"])] * 3),
    "text": ("5", [(None, ["FE_00103"])] * 3),
}


@pytest.mark.parametrize("size,answers", SIZES.values(), ids=SIZES.keys())
def test_size_rules_of_the_factories(reports, size, answers):
    for (name, factory), (capacity, reported) in zip(FACTORIES.items(), answers):
        q = factory(maxSize_=size)
        assert codes(reports) == reported, name
        reports.clear()
        if capacity is None:
            assert q is None
            continue
        assert q.capacity == capacity and q.isFIFO is True
        assert (q.isBlockingOnQueueSize, q.isRaisingExceptionOnQueueSize) == (name == "blocking", name == "raising")
        assert (q.hasInfiniteSize, q.hasFiniteSize) == (capacity == 0, capacity != 0)


def test_queue_reports_are_bad_use_with_their_texts(reports):
    from _raz.fwtdb.corewordingvault import _CoreWordingVault as V, _ECoreWordingKey as W
    text = lambda k: V.GetText(getattr(W, k))  # noqa: E731
    Q.CreateInstance(1)
    Q.CreateInstanceBlockingOnSize(0)
    assert [(r[1], r[2], r[3]) for r in reports.all()] == [
        ("_LogBadUseEC", "FE_00454", text("eLogMsg_CoreFifo_TID_005")),
        ("_LogBadUseEC", "FE_00455", text("eLogMsg_CoreFifo_TID_006"))]


def test_constructor_options(reports):
    both = Q([Opt.eBlockOnQueueSize, Opt.eExceptionOnQueueSize], 5)
    assert both.isBlockingOnQueueSize and not both.isRaisingExceptionOnQueueSize and both.capacity == 5
    none = Q(Opt.eNone)
    assert none.capacity == 0 and not none.isBlockingOnQueueSize
    assert Q(bFIFO_=False).isFIFO is False
    assert reports.all() == []
    refused = Q(Opt.eBlockOnQueueSize, 1)
    assert refused._bCleanedUp is True and refused.capacity is None and refused.isFIFO is None


def test_clean_up_and_text_form():
    q = Q.CreateInstanceBlockingOnSize(10)
    assert q.ToString() == "" and str(q) == ""
    q.CleanUp()
    assert (q.capacity, q.isFIFO, q.hasInfiniteSize, q.hasFiniteSize, q.isBlockingOnQueueSize,
            q.isRaisingExceptionOnQueueSize) == (None, None, False, False, False, False)
    assert q.ToString() == ""
    assert Q.GetFiniteQueueDefaultSize() == 200 and Q.GetFiniteQueueMinSize() == 2
    assert [(n, int(m)) for n, m in Opt.__members__.items()] == [("eNone", 0), ("eExceptionOnQueueSize", 1), ("eBlockOnQueueSize", 2)]
