"""The set-up failure's normalisation and text, the failure view handed to the front end and
the front end's failure interface."""

import copy
import pickle

import pytest

from runkit import EC, K, SF, V, text
from qyrbelrte.api import ILcFailure
from _raz.fwssys.fwcore.logging import plainjournalface as pjf

LCSF1 = EC.FE_LCSF_001.toSInt
REJECTED = EC.FE_LCSF_999.toSInt


@pytest.mark.parametrize("code,msg,stored,reported", [
    (EC.FE_LCSF_001, "start failed", (LCSF1, "start failed"), []),
    (LCSF1, "start failed", (LCSF1, "start failed"), []),
    (12345, "m", (REJECTED, "m"), ["FE_LCSF_999"]),
    (-1, "m", (REJECTED, "m"), ["FE_LCSF_999"]),  # valid, but the anonymous code
    ("FE_LCSF_001", "m", (REJECTED, "m"), ["FE_LCSF_999"]),
    (EC.FE_LCSF_001, None, (LCSF1, "-"), []),
    (EC.FE_LCSF_001, "   ", (LCSF1, "-"), ["VFE_00329"]),
    (EC.FE_LCSF_001, "", (LCSF1, "-"), ["VFE_00329"]),
    (EC.FE_LCSF_001, " x ", (LCSF1, " x "), []),
    (EC.FE_LCSF_001, 42, (LCSF1, "42"), ["VFE_00328"]),
    (12345, "\t\n", (REJECTED, "-"), ["FE_LCSF_999", "VFE_00329"]),
])
def test_normalisation(front, code, msg, stored, reported):
    sf = SF(code, msg)
    assert (sf.errorCode, sf.errorMessage, sf.isValid) == (*stored, True)
    assert front.codes() == reported


def test_update_clear_and_text(front):
    sf = SF(EC.FE_LCSF_001, "first")
    assert sf.ToString() == str(sf) == (text(K.eMisc_Shared_FmtStr_003, "LcSetupFailure", LCSF1)
                                        + text(K.eMisc_Shared_FmtStr_016, "first"))
    assert sf._Update(EC.FE_LCSF_002, errMsg_="second") is None
    assert (sf.errorCode, sf.errorMessage) == (EC.FE_LCSF_002.toSInt, "second")
    assert (sf._LcSetupFailure__c, sf._LcSetupFailure__m) == (EC.FE_LCSF_002.toSInt, "second")
    sf._ClearLcFailure()
    assert (sf.isValid, sf.errorCode, sf.errorMessage, sf.ToString(), str(sf)) == (False, None, None, None, "")
    sf._Update(EC.FE_LCSF_003)
    assert (sf.isValid, sf.errorMessage) == (True, "-")
    assert front.codes() == []


def test_report_that_raises_leaves_the_fields(reports):
    """With the plain logging front's system-exit mode on, a fatal report ends the update."""
    sf = SF(EC.FE_LCSF_001, "kept")
    before = pjf._IsVSystemExitEnabled()
    pjf._SetVSystemExitStatus(True)
    try:
        with pytest.raises(pjf._VSystemExit):
            sf._Update(12345, "other")
        with pytest.raises(pjf._VSystemExit):
            SF(EC.FE_LCSF_001, "  ")
    finally:
        pjf._SetVSystemExitStatus(before)
    assert (sf.errorCode, sf.errorMessage) == (LCSF1, "kept")
    assert reports.codes() == ["FE_LCSF_999", "VFE_00329"]


def test_failure_view():
    v = V("state text", "message", -4001)
    assert isinstance(v, ILcFailure)
    assert (str(v), v.errorMessage, v.errorCode) == ("state text", "message", -4001)
    assert (v._LcFailureIFImpl__f, v._LcFailureIFImpl__m, v._LcFailureIFImpl__c) == ("state text", "message", -4001)
    with pytest.raises(AttributeError):
        v._LcFailureIFImpl__c = 0
    for dup in (pickle.loads(pickle.dumps(v)), copy.copy(v)):
        assert type(dup) is V and (str(dup), dup.errorMessage, dup.errorCode) == ("state text", "message", -4001)
    with pytest.raises(TypeError, match="not initialised"):
        V.__new__(V).errorCode


def test_front_end_interface():
    base = ILcFailure()
    assert (str(base), base.errorMessage, base.errorCode) == ("", None, None)

    class Mine(ILcFailure):
        errorCode = property(lambda self: 7)

    assert Mine().errorCode == 7
