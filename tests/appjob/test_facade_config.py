"""The task configuration facade: a new one's answers, the setters' truth values, the
default times, the two factories (a refused setting leaves the rest unreported) and a copy
of a frozen configuration."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
from _rfwg.gatejobs import _XTaskConfig

NEW = dict(isValid=True, isFrozen=False, isMainTask=False, isPrivilegedTask=False, isSyncTask=False,
           aliasName=None, isRunPhaseEnabled=True, isSetupPhaseEnabled=False, isTeardownPhaseEnabled=False,
           isInternalQueueEnabled=False, isExternalQueueEnabled=False, isExternalQueueBlocking=False,
           isCyclicRunPhase=True, isSingleCycleRunPhase=False, runPhaseFrequencyMS=100,
           runPhaseMaxProcessingTimeMS=50)
BAD_ALIAS = "bad alias!"
SYNC, ASYNC = _XTaskConfig._CreateSyncTaskProfile, _XTaskConfig._CreateAsyncTaskProfile


def codes(reports):
    return [c for c in reports.codes() if c]


def test_a_new_configuration_wraps_one_of_its_own():
    cfg = _XTaskConfig()
    assert {k: getattr(cfg, k) for k in NEW} == NEW
    impl = cfg._XTaskConfig__impl
    assert isinstance(impl, _JobSettingsCore) and impl is not _XTaskConfig()._XTaskConfig__impl
    assert str(cfg) == str(impl) and not hasattr(cfg, "__dict__")
    assert _XTaskConfig.GetDefaultRunPhaseFrequencyMS() == 100
    assert _XTaskConfig.GetDefaultRunPhaseMaxProcessingTimeMS() == 50
    with pytest.raises(AttributeError):
        cfg.isValid = False
    with pytest.raises(TypeError):
        _XTaskConfig(1)


@pytest.mark.parametrize("name", ["isPrivilegedTask", "isSyncTask", "isSetupPhaseEnabled", "isTeardownPhaseEnabled"])
def test_switches_take_the_truth_value(name):
    cfg = _XTaskConfig()
    setattr(cfg, name, "x")
    assert getattr(cfg, name) is True
    setattr(cfg, name, 0)
    assert getattr(cfg, name) is False


@pytest.mark.parametrize("factory, kwargs, expected, reported", [
    (SYNC, {}, dict(isSyncTask=True, runPhaseFrequencyMS=0, isSingleCycleRunPhase=True, aliasName=None,
                    isPrivilegedTask=False), []),
    (SYNC, dict(runFreqMS_=200), dict(isSyncTask=True, runPhaseFrequencyMS=200), []),
    (SYNC, dict(runFreqMS_=None), None, ["UE_00181"]),
    (ASYNC, {}, dict(isSyncTask=False, runPhaseFrequencyMS=100), []),
    (ASYNC, dict(runFreqMS_=0), dict(isSyncTask=False, isSingleCycleRunPhase=True), []),
    (ASYNC, dict(runFreqMS_=0.5), dict(runPhaseFrequencyMS=500), []),
    (SYNC, dict(runFreqMS_=-1), None, ["UE_00182"]),
    (ASYNC, dict(runFreqMS_=-1), None, ["UE_00182"]),
    (SYNC, dict(alias_=BAD_ALIAS), None, ["UE_00267"]),
    (ASYNC, dict(alias_="Worker_1"), dict(aliasName="Worker_1"), []),
    (SYNC, dict(bPrivileged_=1), dict(isPrivilegedTask=True), []),
    (ASYNC, dict(bPrivileged_=None), None, []),
    (SYNC, dict(alias_=BAD_ALIAS, runFreqMS_=-1), None, ["UE_00182"]),  # the period is set first
    (ASYNC, dict(alias_=BAD_ALIAS, runFreqMS_=-1), None, ["UE_00267"]),  # the alias is set first
])
def test_factories(reports, factory, kwargs, expected, reported):
    cfg = factory(**kwargs)
    if expected is None:
        assert cfg is None
    else:
        assert type(cfg) is _XTaskConfig and cfg.isValid
        assert {k: getattr(cfg, k) for k in expected} == expected
    assert codes(reports) == reported


def test_a_copy_of_a_frozen_configuration_freezes_it(reports):
    frozen = _JobSettingsCore()
    frozen.aliasName = "Frozen"
    frozen._Freeze()
    cfg = _XTaskConfig()
    assert cfg._AssignProfile("no configuration") is None and cfg.aliasName is None
    assert cfg._AssignProfile(frozen) and cfg.isFrozen and cfg.aliasName == "Frozen"
    assert cfg.CloneProfile()._isFrozen  # a state record, as the wrapped configuration gives it
    reports.clear()
    cfg.aliasName = "Other"
    assert codes(reports) == ["UE_00185"] and cfg.aliasName == "Frozen"
