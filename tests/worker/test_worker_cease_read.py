"""A framework thread's cease-mode test reads its cease record's state: none without a record
(or with a record whose state is none), the record's state otherwise, whatever record is put
in place or taken away meanwhile."""

import pytest
from test_worker_lifecycle import running

from _raz.fwssys.fwcore.lc.vitalwatchboard import _ELcCeaseTLBState as CS

pytestmark = pytest.mark.timeout(60)


class Record:
    """A stand-in cease record: its state as the test sets it."""

    def __init__(self, state):
        self.ceaseState = state


# (the record put in place, whether the thread is in cease mode)
RECORDS = {
    "none": (None, False),
    "state none": (Record(None), False),
    "state eNone": (Record(CS.eNone), False),
    "preparing": (Record(CS.eRFTPrepareCeasing), True),
    "ending": (Record(CS.eEndingCease), True),
}


@pytest.mark.parametrize("rec,ceasing", RECORDS.values(), ids=RECORDS.keys())
def test_cease_mode_by_the_record(proxy, rec, ceasing):
    thrd = running(proxy)
    try:
        thrd._lcCeaseTLB = rec
        assert thrd._isInLcCeaseMode is ceasing
        thrd._lcCeaseTLB = None  # taken away: no cease mode
        assert thrd._isInLcCeaseMode is False
        thrd._lcCeaseTLB = rec  # and back
        assert thrd._isInLcCeaseMode is ceasing
        thrd._lcCeaseTLB = None
    finally:
        thrd.CleanUp()


def test_cease_mode_follows_the_records_state(proxy):
    thrd = running(proxy)
    try:
        rec = Record(CS.eNone)
        thrd._lcCeaseTLB = rec
        seen = []
        for state in (CS.eNone, CS.eEnterCeasing, None, CS.eShutdownPhase):
            rec.ceaseState = state
            seen.append(thrd._isInLcCeaseMode)
        assert seen == [False, True, False, True]
        thrd._lcCeaseTLB = None
    finally:
        thrd.CleanUp()
