"""Freeze, clone and copy of a task configuration record, its text form, and the facade that
the rest of the runtime sees."""

import pytest

from cfgkit import F, FROZEN_TEXT, Facade, K, Record, errors, made, mask, text, warnings
from standins import FakeConfig
from _raz.fwssys.assys.ifs.jobweaveface import _ITaskConfig


def mismatch(run, xq, bxq):
    return text(K.eLogMsg_XTaskCfgBase_TID_010, run, xq, bxq)


@pytest.mark.parametrize("settings,check,warned", [
    ({}, True, None),
    ({"isRunPhaseEnabled": False}, True, ("False", "False", "False")),
    ({"isRunPhaseEnabled": False, "isExternalQueueEnabled": True}, True, ("False", "True", "False")),
    ({"isExternalQueueBlocking": True}, True, None),
    ({"isExternalQueueBlocking": True, "isRunPhaseEnabled": True}, True, ("True", "True", "True")),
    ({"isRunPhaseEnabled": False}, False, None),
])
def test_the_freeze_warns_about_run_phase_and_queue_and_freezes_anyway(reports, settings, check, warned):
    rec = made(**settings)
    rec._Freeze(bCheckMM_=check)
    assert warnings(reports) == ([mismatch(*warned)] if warned else [])
    assert rec._isFrozen and mask(rec) & F.bfFrozen
    rec._Freeze()
    assert len(warnings(reports)) == (1 if warned else 0)
    rec._runPhaseFrequencyMS = 7
    assert rec._runPhaseFrequencyMS != 7 and errors(reports) == [("UE_00185", FROZEN_TEXT)]


def test_freezing_a_cleaned_up_record_or_facade_does_nothing(reports):
    rec, facade = made(isRunPhaseEnabled=False), Facade()
    facade.isSetupPhaseEnabled = True
    for c in (rec, facade):
        c._CleanUp()
        c._Freeze()
    assert warnings(reports) == [] and errors(reports) == []
    assert (rec._isValid, rec._isFrozen, mask(rec), facade.isValid, facade.isFrozen) == (False, False, None, False, False)


def settings(rec):
    return (rec._isSyncTask, rec._isRunPhaseEnabled, rec._isExternalQueueEnabled, rec._isExternalQueueBlocking,
            rec._aliasName, rec._runPhaseFrequencyMS, rec._runPhaseMaxProcessingTimeMS,
            rec._XTaskCfgBase__isDefaultRunFreq, rec._isFrozen, rec._isMainTask)


def cleared():
    rec = made(aliasName="x")
    rec._CleanUp()
    return rec


def frozen_main():
    rec = made(aliasName="main1")
    rec._SetMainXTask(True)
    rec._Freeze()
    return rec


# The source, and the settings of its clone: sync, run, ext. queue, blocking, alias, period,
# processing time, default-period mark, frozen, main task.
CLONES = [
    (Record, (False, True, False, False, None, 100, 50, True, False, False)),
    (lambda: made(runPhaseFrequencyMS=250, runPhaseMaxProcessingTimeMS=20),
     (False, True, False, False, None, 250, 20, False, False, False)),
    (lambda: made(runPhaseFrequencyMS=100), (False, True, False, False, None, 100, 50, False, False, False)),
    (lambda: made(isSyncTask=True), (True, True, False, False, None, 0, 50, False, False, False)),
    (lambda: made(isExternalQueueBlocking=True, isRunPhaseEnabled=True),
     (False, False, True, True, None, 100, 50, True, False, False)),
    (lambda: made(aliasName="Worker_1"), (False, True, False, False, "Worker_1", 100, 50, True, False, False)),
    (frozen_main, (False, True, False, False, "main1", 100, 50, True, True, False)),
    (cleared, (False, True, False, False, None, 100, 50, True, False, False)),
]


@pytest.mark.parametrize("source,expected", CLONES, ids=["new", "timing", "explicit-100", "sync", "blocking-run",
                                                         "alias", "frozen-main", "cleaned-up"])
def test_a_clone_is_an_independent_record_with_the_settings(reports, source, expected):
    src = source()
    reports.clear()
    clone = src._Clone()
    assert type(clone) is Record and clone is not src
    assert settings(clone) == expected
    assert reports.all() == []
    if not clone._isFrozen:
        clone._runPhaseFrequencyMS = 999
        assert src._runPhaseFrequencyMS != 999


def test_with_messaging_off_copies_keep_the_targets_queue_settings_without_a_report(reports, request):
    src = made(isExternalQueueBlocking=True, runPhaseFrequencyMS=300)
    request.getfixturevalue("messaging_off")
    clone, target = src._Clone(), Record()
    assert target._AssignProfile(src_facade(src)) is target
    for rec in (clone, target):
        assert (rec._isExternalQueueEnabled, rec._isExternalQueueBlocking, rec._runPhaseFrequencyMS) == (False, False, 300)
    assert reports.all() == []


def src_facade(rec):
    """A configuration of the interface answering the record's settings."""
    return FakeConfig(isValid=rec._isValid, isFrozen=rec._isFrozen, isSyncTask=rec._isSyncTask,
                      isPrivilegedTask=rec._isPrivilegedTask, isRunPhaseEnabled=rec._isRunPhaseEnabled,
                      isSetupPhaseEnabled=rec._isSetupPhaseEnabled, isTeardownPhaseEnabled=rec._isTeardownPhaseEnabled,
                      isExternalQueueEnabled=rec._isExternalQueueEnabled,
                      isExternalQueueBlocking=rec._isExternalQueueBlocking, aliasName=rec._aliasName,
                      runPhaseFrequencyMS=rec._runPhaseFrequencyMS,
                      runPhaseMaxProcessingTimeMS=rec._runPhaseMaxProcessingTimeMS)


def test_a_copy_takes_the_settings_through_the_setters(reports):
    facade = Facade()
    facade.isSyncTask, facade.aliasName, facade.isTeardownPhaseEnabled = True, "copied", True
    target = made(aliasName="own")
    target._SetMainXTask(True)
    assert target._AssignProfile(facade) is target
    assert (target._isSyncTask, target._isTeardownPhaseEnabled, target._aliasName, target._runPhaseFrequencyMS,
            target._isMainTask) == (True, True, "copied", 0, True)
    # A source with the default period still clears the target's default-period mark.
    default = Record()
    assert default._AssignProfile(Facade()) is default
    assert default._runPhaseFrequencyMS == 100 and not default._XTaskCfgBase__isDefaultRunFreq
    # A source without alias leaves the target's own.
    kept = made(aliasName="mine")
    kept._AssignProfile(Facade())
    assert kept._aliasName == "mine" and reports.all() == []


def test_a_copy_from_a_frozen_source_freezes_the_target_without_the_check(reports):
    src = Facade()
    src._JobSettingsCore__b._isRunPhaseEnabled = False  # a combination the check warns about
    src._Freeze()
    reports.clear()
    target = Record()
    assert target._AssignProfile(src) is target
    assert target._isFrozen and not target._isMainTask and warnings(reports) == []


def test_refused_copies_answer_none(reports):
    frozen = Record()
    frozen._Freeze()
    invalid = Facade()
    invalid._CleanUp()
    lookalike = type("Lookalike", (), {"isValid": True, "isSyncTask": True})()
    for source in (invalid, lookalike, object(), None):
        target = Record()
        assert target._AssignProfile(source) is None and settings(target) == settings(Record())
    assert reports.all() == []
    assert frozen._AssignProfile(Facade()) is None and errors(reports) == [("UE_00185", FROZEN_TEXT)]


def test_a_copy_that_a_setter_refuses_stops_and_answers_none(reports):
    target = made(isExternalQueueBlocking=True)
    source = Facade()
    source.isSyncTask = True
    source.isSetupPhaseEnabled = True
    assert target._AssignProfile(source) is None
    assert [c for c, _ in errors(reports)] == ["UE_00179"] and not target._isValid and mask(target) is None
    facade = Facade()
    facade.isExternalQueueBlocking = True
    assert facade._AssignProfile(source) is None and not facade.isValid


def rows(*pairs):
    template = text(K.eXTaskCfgBase_ToString_15)
    return text(K.eXTaskCfgBase_ToString_01) + "".join(template.format(text(k), v) for k, v in pairs)


LABELS = [K.eXTaskCfgBase_ToString_02, K.eXTaskCfgBase_ToString_03, K.eXTaskCfgBase_ToString_11,
          K.eXTaskCfgBase_ToString_05, K.eXTaskCfgBase_ToString_14, K.eXTaskCfgBase_ToString_06,
          K.eXTaskCfgBase_ToString_07, K.eXTaskCfgBase_ToString_04, K.eXTaskCfgBase_ToString_08,
          K.eXTaskCfgBase_ToString_09, K.eXTaskCfgBase_ToString_10, K.eXTaskCfgBase_ToString_12,
          K.eXTaskCfgBase_ToString_13]
QUEUE_ROWS = slice(8, 11)


@pytest.mark.parametrize("make,values", [
    (Record, ["None", "False", "False", "False", "True", "False", "False", "True", "False", "False", "False", "100",
              "50"]),
    (lambda: made(runPhaseFrequencyMS=0, aliasName="t1"),
     ["t1", "False", "False", "False", "True", "False", "False", "False", "False", "False", "False", "0", "50"]),
    (cleared, ["None", "False", "False", "False", "False", "False", "False", "True", "False", "False", "False", "-1",
               "None"]),
])
def test_the_text_form_has_a_row_per_setting(request, make, values):
    rec = make()
    expected = rows(*zip(LABELS, values))
    assert rec._ToString() == expected == str(rec)
    rec._Freeze()
    assert rec._ToString() == expected
    # Without messaging the three queue rows are left out.
    request.getfixturevalue("messaging_off")
    pairs = list(zip(LABELS, values))
    del pairs[QUEUE_ROWS]
    assert rec._ToString() == rows(*pairs)


def test_a_new_facade_and_its_writes(reports):
    facade = Facade()
    assert isinstance(facade, _ITaskConfig) and isinstance(facade._JobSettingsCore__b, Record)
    assert (facade.isValid, facade.isRunPhaseEnabled, facade.isCyclicRunPhase, facade.runPhaseFrequencyMS,
            facade.runPhaseMaxProcessingTimeMS, facade.aliasName) == (True, True, True, 100, 50, None)
    assert not any(getattr(facade, p) for p in ("isFrozen", "isMainTask", "isPrivilegedTask", "isSyncTask",
                                                 "isSetupPhaseEnabled", "isTeardownPhaseEnabled",
                                                 "isInternalQueueEnabled", "isExternalQueueEnabled",
                                                 "isExternalQueueBlocking", "isSingleCycleRunPhase"))
    assert (Facade.GetDefaultRunPhaseFrequencyMS(), Facade.GetDefaultRunPhaseMaxProcessingTimeMS()) == (100, 50)
    facade.isPrivilegedTask = "yes"
    facade.isSyncTask = 1
    facade.runPhaseMaxProcessingTimeMS = 0.03
    assert (facade.isPrivilegedTask, facade.isSyncTask, facade.runPhaseFrequencyMS, facade.isSingleCycleRunPhase,
            facade.isCyclicRunPhase, facade.runPhaseMaxProcessingTimeMS) == (True, True, 0, True, False, 30)
    assert Facade().isSyncTask is False  # each facade holds its own record
    for read_only in ("isValid", "isFrozen", "isMainTask", "isRunPhaseEnabled", "isInternalQueueEnabled",
                      "isCyclicRunPhase", "isSingleCycleRunPhase"):
        with pytest.raises(AttributeError):
            setattr(facade, read_only, True)
    facade._SetMainXTask(True)
    assert facade.isMainTask and facade._CheckFreezeState() is True and reports.all() == []


def test_a_frozen_and_then_cleaned_up_facade(reports):
    facade = Facade()
    record = facade._JobSettingsCore__b
    facade._Freeze()
    facade.isSetupPhaseEnabled = True
    assert (facade.isSetupPhaseEnabled, facade.isValid, facade.isFrozen) == (False, True, True)
    assert errors(reports) == [("UE_00185", FROZEN_TEXT)] and facade._CheckFreezeState() is False
    facade._CleanUp()
    facade.aliasName = "x"
    assert facade._JobSettingsCore__b is record and facade._JobSettingsCore__isValid
    assert (facade.isValid, facade.isCyclicRunPhase, facade.runPhaseFrequencyMS, facade.runPhaseMaxProcessingTimeMS,
            facade.aliasName, facade.isFrozen) == (False, True, -1, None, None, False)
    assert facade.ToString() == record._ToString() == str(facade) and len(errors(reports)) == 2


def test_the_facade_clones_to_a_record_and_its_text_is_its_own_to_string():
    facade = Facade()
    facade.runPhaseFrequencyMS = 40
    clone = facade.CloneProfile()
    assert type(clone) is Record and clone._runPhaseFrequencyMS == 40
    facade._CleanUp()
    assert facade.CloneProfile()._runPhaseFrequencyMS == 100 and facade.CloneProfile()._isValid

    class Own(Facade):
        def ToString(self):
            return "own text"

    assert str(Own()) == "own text" and Facade.ToString(Own()) == Own()._JobSettingsCore__b._ToString()
