"""The text identifiers: one plain enumeration whose values are places in the list."""

import enum

import pytest

from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K

from tdb_support import identifier_names


def test_members_follow_the_list_without_gaps():
    names = identifier_names()
    assert len(names) == 792
    assert [m.name for m in K] == names
    assert list(K.__members__) == names
    assert [m.value for m in K] == list(range(792))
    assert K.eInvalidText.value == 0
    assert K.eLogMsg_ApiSigDecl_TID_005.value == 791


@pytest.mark.parametrize("name, value", [
    ("eMisc_Shared_FmtStr_022", 58),
    ("eMisc_Shared_FmtStr_024", 59),
    ("eEUTaskApiID_RunXTask", 148),
    ("eJobEmblem_ToString_01", 170),
    ("eClockTools_GetTimeStamp_FmrStr_01", 212),
    ("eLogMsg_LcManager_TID_001", 434),
    ("eLogMsg_LcManager_TID_079", 488),
    ("eLogMsg_XProcessAgent_001", 725),
    ("eLogMsg_XRCTAgent_PhXF_IF_CLASS", 773),
])
def test_landmark_values(name, value):
    assert K[name].value == value
    assert K(value) is K[name]


def test_task_callback_identifiers_follow_run_xtask():
    expected = ["eEUTaskApiID_RunXTask", "eEUTaskApiID_SetUpXTask", "eEUTaskApiID_TearDownXTask",
                "eEUTaskApiID_ProcessInternalMessage", "eEUTaskApiID_ProcessExternalMessage"]
    assert [K(148 + k).name for k in range(5)] == expected


def test_compact_name_drops_the_leading_e():
    assert K.eInvalidText.compactName == "InvalidText"
    assert K.eMisc_Main.compactName == "Misc_Main"
    assert all(m.compactName == m.name[1:] for m in K)


def test_members_are_not_integers():
    assert isinstance(K.eMisc_Main, enum.Enum)
    assert not isinstance(K.eMisc_Main, int)
    assert K.eMisc_Main != 1 and K.eInvalidText != 0
    assert not isinstance(1, K) and not isinstance("eMisc_Main", K)
    with pytest.raises(ValueError):
        K(792)
    with pytest.raises(ValueError):
        K(-1)
