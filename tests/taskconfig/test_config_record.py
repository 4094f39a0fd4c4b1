"""The configuration record of an application task: its flags, its defaults, the rules of
its setters with their refusals, the freeze-state check and the main task's mark."""

import math

import pytest

from cfgkit import F, FROZEN_TEXT, SYNC_BLOCKING_TEXT, K, Record, errors, made, mask, text


def state(rec):
    return {"valid": rec._isValid, "sync": rec._isSyncTask, "priv": rec._isPrivilegedTask,
            "run": rec._isRunPhaseEnabled, "setup": rec._isSetupPhaseEnabled, "teardown": rec._isTeardownPhaseEnabled,
            "xq": rec._isExternalQueueEnabled, "bxq": rec._isExternalQueueBlocking, "freq": rec._runPhaseFrequencyMS,
            "mpt": rec._runPhaseMaxProcessingTimeMS, "alias": rec._aliasName, "single": rec._isSingleCycleRunPhase,
            "dfreq": rec._XTaskCfgBase__isDefaultRunFreq, "frozen": rec._isFrozen, "main": rec._isMainTask}


NEW = {"valid": True, "sync": False, "priv": False, "run": True, "setup": False, "teardown": False, "xq": False,
       "bxq": False, "freq": 100, "mpt": 50, "alias": None, "single": False, "dfreq": True, "frozen": False,
       "main": False}
CLEARED = {"valid": False, "sync": False, "priv": False, "run": False, "setup": False, "teardown": False,
           "xq": False, "bxq": False, "freq": -1, "mpt": None, "alias": None, "single": False, "dfreq": False,
           "frozen": False, "main": False}


def test_a_new_record_and_its_flags():
    rec = Record()
    assert state(rec) == NEW and rec._isInternalQueueEnabled is False
    assert mask(rec) == 18 and type(mask(rec)) is F and mask(rec) == F.bfDFreq | F.bfRunPhase
    assert [(n, m.value) for n, m in F.__members__.items()] == [
        ("bfNone", 0), ("bfFrozen", 1), ("bfDFreq", 2), ("bfMainXT", 4), ("bfSyncTask", 8), ("bfRunPhase", 16),
        ("bfIntqueue", 32), ("bfExtQueue", 64), ("bfSetupPhase", 128), ("bfPrivileged", 256),
        ("bfTeardownPhase", 512), ("bfBlockingExtQueue", 1024)]
    assert F.__qualname__ == "_XTaskCfgBase._ETaskPrfFlag" and F.bfBlockingExtQueue.compactName == "BlockingExtQueue"
    assert (Record._GetDefaultRunPhaseFreqMS(), Record._GetDefaultRunPhaseMaxProcTimeMS()) == (100, 50)
    assert (Record._XTaskCfgBase__DEFAULT_CYCLIC_RPTS_MS, Record._XTaskCfgBase__DEFAULT_CYCLIC_MPTS_MS) == (100, 50)
    with pytest.raises(AttributeError):
        rec.anything = 1


@pytest.mark.parametrize("op,flag,expected", [
    (F.AddTaskPrfFlag, F.bfRunPhase, 18), (F.AddTaskPrfFlag, F.bfFrozen, 19),
    (F.RemoveTaskPrfFlag, F.bfFrozen, 18), (F.RemoveTaskPrfFlag, F.bfDFreq, 16),
    (F.IsTaskPrfFlagSet, F.bfDFreq, True), (F.IsTaskPrfFlagSet, F.bfFrozen, False),
])
def test_the_flag_operations(op, flag, expected):
    m = F.bfDFreq | F.bfRunPhase
    assert op(m, flag) == expected and m == 18
    assert type(op(m, flag)) is (bool if op is F.IsTaskPrfFlagSet else F)


def test_a_cleaned_up_record_answers_neutral_values_for_good(reports):
    rec = made(isSetupPhaseEnabled=True)
    rec._Freeze()
    rec._CleanUp()
    rec._CleanUp()
    assert state(rec) == CLEARED and mask(rec) is None and rec._XTaskCfgBase__isInvalid
    for name, value in [("isPrivilegedTask", True), ("runPhaseFrequencyMS", 200), ("aliasName", "x")]:
        setattr(rec, "_" + name, value)
    rec._SetMainXTask(True)
    assert state(rec) == CLEARED and rec._CheckFreezeState() is False and errors(reports) == []


# Settings assigned in order, the settings that result, and the user errors reported.
SETTINGS = [
    # task kind
    ([("isPrivilegedTask", 1)], {"priv": True}, []),
    ([("isPrivilegedTask", "yes"), ("isPrivilegedTask", "")], {"priv": False}, []),
    ([("isPrivilegedTask", 1), ("isPrivilegedTask", None)], {"priv": False}, []),
    ([("isSyncTask", True)], {"sync": True, "freq": 0, "single": True, "dfreq": False}, []),
    ([("runPhaseFrequencyMS", 250), ("isSyncTask", True)], {"sync": True, "freq": 250}, []),
    ([("isSyncTask", True), ("isSyncTask", False)], {"sync": False, "freq": 0, "dfreq": False}, []),
    ([("isExternalQueueBlocking", True), ("isSyncTask", True)], CLEARED, ["UE_00179"]),
    ([("isExternalQueueEnabled", True), ("isSyncTask", True)], {"sync": True, "xq": True}, []),
    ([("isExternalQueueBlocking", True), ("isSyncTask", False)], {"sync": False, "bxq": True}, []),
    ([("aliasName", "Worker_1")], {"alias": "Worker_1"}, []),
    ([("aliasName", "Wörker")], {"alias": "Wörker"}, []),
    # phases and queues
    ([("isExternalQueueBlocking", True)], {"xq": True, "bxq": True, "run": False, "freq": 100, "dfreq": True}, []),
    ([("isSyncTask", True), ("isSyncTask", False), ("isExternalQueueBlocking", True)],
     {"bxq": True, "freq": 100, "dfreq": False}, []),
    ([("runPhaseFrequencyMS", 250), ("isExternalQueueBlocking", True)], {"bxq": True, "freq": 250}, []),
    ([("isSyncTask", True), ("isExternalQueueBlocking", True)], CLEARED, ["UE_00179"]),
    ([("isExternalQueueBlocking", True), ("isExternalQueueEnabled", False)],
     {"xq": False, "bxq": False, "run": True, "freq": 100}, []),
    ([("isRunPhaseEnabled", False), ("isExternalQueueEnabled", True), ("isExternalQueueEnabled", False)],
     {"xq": False, "run": False}, []),
    ([("isRunPhaseEnabled", False), ("isExternalQueueBlocking", False)], {"xq": False, "bxq": False, "run": True}, []),
    ([("isExternalQueueBlocking", True), ("isExternalQueueBlocking", True)], {"xq": True, "bxq": True, "run": False}, []),
    ([("isExternalQueueBlocking", True), ("isRunPhaseEnabled", True)], {"bxq": True, "run": True}, []),
    ([("isSetupPhaseEnabled", 1), ("isTeardownPhaseEnabled", [1]), ("isRunPhaseEnabled", 0)],
     {"setup": True, "teardown": True, "run": False}, []),
    # run-phase timing
    ([("runPhaseFrequencyMS", 0.25), ("runPhaseMaxProcessingTimeMS", 1.5)], {"freq": 250, "mpt": 1500}, []),
    ([("runPhaseFrequencyMS", 0.0009)], {"freq": 0, "single": True}, []),
    ([("runPhaseFrequencyMS", -0.0009)], {"freq": 0}, []),
    ([("runPhaseFrequencyMS", 100)], {"freq": 100, "dfreq": False}, []),
    ([("runPhaseFrequencyMS", 100), ("isSyncTask", True)], {"freq": 100, "sync": True}, []),
    ([("isExternalQueueBlocking", True), ("runPhaseFrequencyMS", 0)], {"freq": 100, "dfreq": True}, []),
    ([("runPhaseFrequencyMS", 100), ("runPhaseMaxProcessingTimeMS", 500)], {"freq": 100, "mpt": 500}, []),
    ([("runPhaseFrequencyMS", True)], {"freq": 1}, []),
]


@pytest.mark.parametrize("steps,expected,codes", SETTINGS, ids=[" ".join(f"{n}={v!r}" for n, v in s[0])
                                                                 for s in SETTINGS])
def test_the_setters_apply_their_rules(reports, steps, expected, codes):
    rec = Record()
    for name, value in steps:
        setattr(rec, "_" + name, value)
    got = state(rec)
    assert {k: got[k] for k in expected} == expected
    assert [c for c, _ in errors(reports)] == codes
    if codes == ["UE_00179"]:
        assert errors(reports)[0][1] == SYNC_BLOCKING_TEXT


@pytest.mark.parametrize("name,value,code,key,arg", [
    ("aliasName", "", "UE_00267", K.eLogMsg_XTaskCfgBase_TID_013, ""),
    ("aliasName", "a b", "UE_00267", K.eLogMsg_XTaskCfgBase_TID_013, "a b"),
    ("aliasName", "a\tb", "UE_00267", K.eLogMsg_XTaskCfgBase_TID_013, "a\tb"),
    ("aliasName", "a\nb", "UE_00267", K.eLogMsg_XTaskCfgBase_TID_013, "a\nb"),
    ("aliasName", None, "UE_00267", K.eLogMsg_XTaskCfgBase_TID_013, "None"),
    ("aliasName", 42, "UE_00267", K.eLogMsg_XTaskCfgBase_TID_013, "42"),
    ("runPhaseFrequencyMS", -0.5, "UE_00182", K.eLogMsg_XTaskCfgBase_TID_007, "-500"),
    ("runPhaseFrequencyMS", -1, "UE_00182", K.eLogMsg_XTaskCfgBase_TID_007, "-1"),
    ("runPhaseFrequencyMS", "100", "UE_00181", K.eLogMsg_XTaskCfgBase_TID_006, "str"),
    ("runPhaseMaxProcessingTimeMS", 0, "UE_00184", K.eLogMsg_XTaskCfgBase_TID_005, "0"),
    ("runPhaseMaxProcessingTimeMS", 0.0009, "UE_00184", K.eLogMsg_XTaskCfgBase_TID_005, "0"),
    ("runPhaseMaxProcessingTimeMS", None, "UE_00183", K.eLogMsg_XTaskCfgBase_TID_004, "NoneType"),
])
def test_a_refused_value_is_reported_and_clears_the_record_for_good(reports, name, value, code, key, arg):
    rec = Record()
    setattr(rec, "_" + name, value)
    assert errors(reports) == [(code, text(key, arg))]
    assert state(rec) == CLEARED
    rec._runPhaseFrequencyMS = 200
    rec._isPrivilegedTask = True
    assert state(rec) == CLEARED and len(errors(reports)) == 1


def test_an_alias_of_a_string_subclass_is_stored_as_plain_text():
    class Name(str):
        pass

    rec = made(aliasName=Name("job7"))
    assert rec._aliasName == "job7" and type(rec._aliasName) is str


@pytest.mark.parametrize("value,error", [(math.nan, ValueError), (math.inf, OverflowError), (-math.inf, OverflowError)])
@pytest.mark.parametrize("name", ["runPhaseFrequencyMS", "runPhaseMaxProcessingTimeMS"])
def test_a_time_that_is_not_finite_raises_and_changes_nothing(reports, name, value, error):
    rec = made(runPhaseFrequencyMS=250)
    with pytest.raises(error):
        setattr(rec, "_" + name, value)
    assert state(rec) == {**NEW, "freq": 250, "dfreq": False} and errors(reports) == []


@pytest.mark.parametrize("name,value", [
    ("isPrivilegedTask", True), ("isSyncTask", True), ("aliasName", "x"), ("aliasName", "a b"),
    ("isRunPhaseEnabled", False), ("isSetupPhaseEnabled", True), ("isTeardownPhaseEnabled", True),
    ("isExternalQueueEnabled", True), ("isExternalQueueBlocking", True), ("runPhaseFrequencyMS", 5),
    ("runPhaseFrequencyMS", "100"), ("runPhaseMaxProcessingTimeMS", math.nan),
])
def test_a_frozen_record_refuses_every_change_and_stays_valid(reports, name, value):
    rec = made(runPhaseFrequencyMS=300)
    rec._Freeze()
    before = state(rec)
    setattr(rec, "_" + name, value)
    assert errors(reports) == [("UE_00185", FROZEN_TEXT)]
    assert state(rec) == before and before["valid"] and before["frozen"]


def test_the_freeze_state_check_and_the_main_task_mark(reports):
    rec = Record()
    assert rec._CheckFreezeState() is True
    rec._SetMainXTask(True)
    assert rec._isMainTask and mask(rec) & F.bfMainXT
    rec._SetMainXTask(False)
    assert not rec._isMainTask and mask(rec) == 18
    rec._Freeze()
    assert [rec._CheckFreezeState(), rec._CheckFreezeState()] == [False, False]
    rec._SetMainXTask(True)
    assert not rec._isMainTask and [c for c, _ in errors(reports)] == ["UE_00185"] * 3


def test_with_messaging_off_each_queue_change_clears_its_record_and_it_is_reported_once(reports, messaging_off):
    recs = [Record() for _ in range(3)]
    recs[0]._isExternalQueueEnabled = False
    recs[1]._isExternalQueueBlocking = True
    recs[2]._isExternalQueueEnabled = True
    assert [r._isValid for r in recs] == [False] * 3
    assert [c for c, _ in errors(reports)] == ["UE_00241"]
    other = made(isSetupPhaseEnabled=True, runPhaseFrequencyMS=10)
    assert other._isValid and other._isSetupPhaseEnabled
