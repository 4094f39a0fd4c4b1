"""The configuration extension: its defaults, construction from another configuration (and
the reports of a refused one), the main-task mark and the callback-defined task, the copy of
an extension, id booking, the clone, the text form, and the mirror it carries."""

import gc
import weakref

import pytest

from ruzarkit import Addon, Mirror, addon, invalid_config, text, user_errors
from standins import FakeConfig

from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore

XF = Addon._ETaskPrfExtFlag
FROZEN = ("UE_00185", text("eLogMsg_XTaskCfgBase_TID_009"))


def extension(cfg):
    """The extension's own fields."""
    return (cfg.isRcTask, cfg._rcTaskInst, cfg._ruzarMirror, cfg._bookedTaskID, cfg._bookedTaskIndex)


def test_defaults(reports):
    cfg = Addon()
    assert cfg.isValid and not cfg.isMainTask and not cfg.isFrozen
    assert (cfg.isRunPhaseEnabled, cfg.runPhaseFrequencyMS, cfg.runPhaseMaxProcessingTimeMS) == (True, 100, 50)
    assert extension(cfg) == (False, None, None, None, None)
    assert cfg._JobSettingsAddon__xbm is XF.bfNone
    assert reports.all() == []


def test_a_main_callback_defined_task():
    inst = object()
    cfg = Addon(bMainXT_=True, rctInst_=inst)
    assert cfg.isValid and cfg.isMainTask and cfg.isRcTask and cfg._rcTaskInst is inst
    assert cfg._JobSettingsAddon__xbm == XF.bfRcTask


def test_the_extension_flags():
    assert [(n, f.value) for n, f in XF.__members__.items()] == [("bfNone", 0), ("bfRcTask", 1), ("bfUnitTest", 2)]
    assert (XF.bfNone.compactName, XF.bfRcTask.compactName, XF.bfUnitTest.compactName) == ("None", "RcTask",
                                                                                           "UnitTest")
    both = XF.AddTaskPrfFlag(XF.bfNone, XF.bfRcTask | XF.bfUnitTest)
    assert XF.IsTaskPrfFlagSet(both, XF.bfUnitTest) and XF.RemoveTaskPrfFlag(both, XF.bfUnitTest) == XF.bfRcTask


class OddPeriod(Addon):
    """An extension whose period reads as a text: its copy is refused."""

    runPhaseFrequencyMS = property(lambda self: "soon")


@pytest.mark.parametrize("given, code, key", [
    (lambda: 42, "UE_00186", "eLogMsg_JobSettingsAddon_TID_001"),
    (lambda: invalid_config(), "UE_00186", "eLogMsg_JobSettingsAddon_TID_001"),
    (lambda: FakeConfig(isValid=True, runPhaseFrequencyMS="soon"), "UE_00187", "eLogMsg_JobSettingsAddon_TID_002"),
    (lambda: OddPeriod(), "UE_00235", "eLogMsg_JobSettingsAddon_TID_002"),
], ids=["an integer", "an invalid configuration", "a configuration whose copy is refused",
        "an extension whose copy is refused"])
def test_a_refused_configuration_leaves_the_extension_invalid(reports, given, code, key):
    src = given()
    reports.clear()
    cfg = Addon(src, bMainXT_=True, rctInst_=object())
    assert (code, text(key, type(src).__name__)) == user_errors(reports)[-1]
    assert not cfg.isValid and not cfg.isMainTask
    assert extension(cfg) == (False, None, None, None, None) and cfg._JobSettingsAddon__xbm is None


def callback_defined(inst, **settings):
    cfg = Addon(rctInst_=inst)
    for name, value in settings.items():
        setattr(cfg, name, value)
    return cfg


def test_a_copy_of_a_booked_extension(reports):
    inst = object()
    src = callback_defined(inst, isSyncTask=True, aliasName="copied")
    src._BookTaskID()
    src._ruzarMirror = Mirror(None, src, "copied")
    cfg = Addon(src, rctInst_="replaced by the copy's")
    assert cfg.isValid and (cfg.isSyncTask, cfg.aliasName, cfg.runPhaseFrequencyMS) == (True, "copied", 0)
    assert extension(cfg) == (True, inst, None, src._bookedTaskID, src._bookedTaskIndex)
    cfg._BookTaskID()
    assert (cfg._bookedTaskID, cfg._bookedTaskIndex) == (src._bookedTaskID, src._bookedTaskIndex)
    assert reports.all() == []


def test_a_task_id_is_booked_once():
    cfg = Addon()
    cfg._BookTaskID()
    booked = (cfg._bookedTaskID, cfg._bookedTaskIndex)
    cfg._BookTaskID()
    assert (cfg._bookedTaskID, cfg._bookedTaskIndex) == booked
    assert booked[0] > booked[1] >= 1
    other = Addon()
    other._BookTaskID()
    assert other._bookedTaskID == booked[0] + 1 and other._bookedTaskIndex == booked[1] + 1


@pytest.mark.parametrize("frozen", [False, True])
def test_the_main_task_mark_of_a_copied_extension(reports, frozen):
    src = Addon(bMainXT_=True)
    if frozen:
        src._Freeze()
    # Copied onto one that is not the main task's: a frozen copy refuses the mark it would
    # take over.
    target = Addon()
    assert target._AssignProfile(src) is target
    assert target.isValid and target.isFrozen == frozen and target.isMainTask == (not frozen)
    assert user_errors(reports) == ([FROZEN] if frozen else [])
    # Built from it, the mark is the one asked for, unless the copy is frozen.
    for asked in (False, True):
        built = Addon(src, bMainXT_=asked)
        assert built.isValid and built.isFrozen == frozen and built.isMainTask == (asked and not frozen)


def test_assign_takes_only_an_extension():
    target = addon(aliasName="mine")
    src = _JobSettingsCore()
    src.aliasName = "theirs"
    assert target._AssignProfile(src) is None and target.aliasName == "mine"
    target._CleanUp()
    assert target._AssignProfile(Addon()) is None


def test_clone():
    src = callback_defined("inst", isPrivilegedTask=True)
    src._BookTaskID()
    src._ruzarMirror = Mirror(None, src, "m")
    clone = src.CloneProfile()
    assert type(clone) is Addon and clone is not src
    assert clone.isPrivilegedTask and extension(clone) == (True, "inst", None, src._bookedTaskID,
                                                           src._bookedTaskIndex)
    src._Freeze()
    assert src.CloneProfile().isFrozen
    src._CleanUp()
    assert src.CloneProfile() is None


def test_the_mirror_is_stored_as_given():
    cfg, m = Addon(), Mirror(None, None, "m")
    cfg._ruzarMirror = m
    assert cfg._ruzarMirror is m and cfg._JobSettingsAddon__utm is m
    cfg._ruzarMirror = None
    assert cfg._ruzarMirror is None


def test_an_extension_and_the_mirror_it_carries_are_freed():
    # A callback-defined task's mirror holds the extension that carries it.
    cfg = Addon(rctInst_=object())
    m = Mirror(cfg, cfg, "rc", bRcTM_=True)
    cfg._ruzarMirror = m
    refs = [weakref.ref(cfg), weakref.ref(m)]
    del cfg, m
    gc.collect()
    assert [r() for r in refs] == [None, None]


def row(value):
    return text("eXTaskCfgBase_ToString_15", text("eJobSettingsAddon_ToString_02"), value)


def test_the_text_form_has_one_more_row():
    rc = Addon(rctInst_=object())
    assert rc.ToString() == _JobSettingsCore.ToString(rc) + row("True") == str(rc)
    plain = Addon()
    assert plain.ToString().endswith(row("False"))
    rc._CleanUp()
    assert not rc.isValid and not rc.isRcTask
    assert rc.ToString() == _JobSettingsCore.ToString(rc) + row("False")
    assert text("eXTaskCfgBase_ToString_15", text("eXTaskCfgBase_ToString_12"), "-1") in rc.ToString()
