"""Fixtures of the shared subsystem state tests (helpers in commontools.py).

`shared` resets the shared state (warned subsystems, main task slot, keyboard-interrupt
count) around a test; `policy` gives a fresh runtime configuration record that a test may
configure, and a fresh one again afterwards; `urgent` collects the urgent warnings printed.
"""

import pytest

from commontools import CC, CES, D, cc, pjf


@pytest.fixture
def shared():
    CC._DepInjection(D.eDeInject)
    CC._DepInjection(D.eInject)
    yield CC
    CC._DepInjection(D.eDeInject)
    CC._DepInjection(D.eInject)


@pytest.fixture
def policy():
    CES._GetInstance().CleanUp()
    yield CES
    CES._GetInstance().CleanUp()


@pytest.fixture
def run_state():
    """Restores the run-state object a test hands over."""
    saved = cc._HMDivCF()
    yield
    CC._HMDivCG(saved)


@pytest.fixture
def urgent():
    pjf._SetLineTap(True)
    pjf._TakeLineTap()

    def take():
        return [t for t, _, _ in pjf._TakeLineTap()]
    try:
        yield take
    finally:
        pjf._SetLineTap(False)
