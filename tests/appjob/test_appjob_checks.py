"""The user task's checks of the application's callbacks, alias name and run-phase limits
against its configuration, each seen through a construction: what it reports and whether the
task is made."""

import pytest

from appjobkit import OwnAll, OwnRun, _XTask, agent, config, extension, text

from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore, _XTaskCfgBase
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.ruzar.appjob import _AppJob

pytestmark = pytest.mark.timeout(60)

C = "_AppJob"


class NoCallbacks:
    """Neither an own nor a default callback."""


class RunOnly:
    def RunXTask(self):
        return False


class OwnMessages(OwnRun):
    def ProcessExternalMessage(self, xmsg_):
        return True

    def ProcessInternalMessage(self, xmsg_):
        return True


class DefaultsOnly(_XTask):
    pass


class OwnSetUp(OwnRun):
    def SetUpXTask(self):
        return True


class _XMainTask:
    """The second class whose methods are default callbacks."""

    def RunXTask(self):
        return False


FLAGS = ("isInternalQueueEnabled", "isExternalQueueEnabled", "isExternalQueueBlocking", "isRunPhaseEnabled",
         "isSetupPhaseEnabled", "isTeardownPhaseEnabled")


def construct(app, **flags):
    """A construction whose configuration answers `flags` (the others false, run phase on)."""
    answers = dict.fromkeys(FLAGS, False)
    answers["isRunPhaseEnabled"] = True
    answers.update(flags)
    cfg = extension(config(), **answers)
    return _AppJob(agent(app(), cfg), cfg)


def journal(reports):
    """(function, code or none) of each report of the logging interface."""
    return [(f, c if f.endswith("EC") else None) for s, f, c, _ in reports.all() if s == "journalface"]


DEBUG, WARN = ("_XLogDebug", None), ("_XLogWarning", None)


def err(code):
    return ("_XLogErrorEC", code)


@pytest.mark.parametrize("app, flags, reported, attached", [
    # set-up, tear-down, internal queue: required when enabled, noted when own but off
    (OwnRun, dict(isSetupPhaseEnabled=True), [], True),
    (OwnAll, dict(), [DEBUG, DEBUG, DEBUG], True),  # own message, set-up and tear-down not used
    (RunOnly, dict(isSetupPhaseEnabled=True), [err("UE_00174")], False),
    (RunOnly, dict(isTeardownPhaseEnabled=True), [err("UE_00175")], False),
    (RunOnly, dict(isInternalQueueEnabled=True), [err("UE_00170")], False),
    # external queue
    (OwnMessages, dict(), [DEBUG, DEBUG], True),  # own internal and external message callbacks
    (OwnMessages, dict(isExternalQueueBlocking=True), [DEBUG, DEBUG, err("UE_00171")], False),
    (OwnRun, dict(isExternalQueueEnabled=True), [], True),  # the default message callback
    (RunOnly, dict(isExternalQueueEnabled=True), [err("UE_00172")], False),
    # run phase
    (DefaultsOnly, dict(), [err("UE_00173")], False),
    (NoCallbacks, dict(isExternalQueueEnabled=True), [err("UE_00172")], False),
    (DefaultsOnly, dict(isExternalQueueEnabled=True), [err("UE_00173")], False),  # not blocking: as none
    (OwnRun, dict(isExternalQueueEnabled=True, isExternalQueueBlocking=True, isRunPhaseEnabled=False), [WARN], True),
    (DefaultsOnly, dict(isExternalQueueEnabled=True, isExternalQueueBlocking=True), [("_XLogFatalEC", "FE_00922")],
     False),
    (OwnRun, dict(isRunPhaseEnabled=False), [("_XLogFatalEC", "FE_00922")], False),
])
def test_callback_checks(connector, reports, app, flags, reported, attached):
    t = construct(app, **flags)
    assert journal(reports) == reported
    assert t._isAttachedToFW is attached


@pytest.mark.parametrize("flags, app, tid, method", [
    (dict(isSetupPhaseEnabled=True), RunOnly, "eLogMsg_AppJob_TID_011", "SetUpXTask"),
    (dict(), OwnSetUp, "eLogMsg_AppJob_TID_016", "SetUpXTask"),
    (dict(), OwnAll, "eLogMsg_AppJob_TID_012", "ProcessExternalMessage"),
    (dict(), OwnMessages, "eLogMsg_AppJob_TID_010", "ProcessInternalMessage"),
    (dict(isExternalQueueEnabled=True, isExternalQueueBlocking=True, isRunPhaseEnabled=False), OwnRun,
     "eLogMsg_AppJob_TID_022", "RunXTask"),
    (dict(isRunPhaseEnabled=False), OwnRun, "eLogMsg_AppJob_TID_015", "RunXTask"),
])
def test_the_first_message_names_the_class_and_the_method(connector, reports, flags, app, tid, method):
    construct(app, **flags)
    assert reports.all()[0][3] == text(tid, C, method)


def test_a_refused_check_ends_the_checks_and_the_next_task_books_the_next_id(connector, reports):
    construct(RunOnly, isSetupPhaseEnabled=True, isTeardownPhaseEnabled=True)
    assert reports.codes() == ["UE_00174"]  # the tear-down check did not run
    assert construct(OwnRun)._taskCompUID == (501002, 2)


@pytest.mark.parametrize("callback, default", [
    (None, False),
    (OwnAll().RunXTask, False),
    (OwnRun().SetUpXTask, True),
    (_XMainTask().RunXTask, True),
    (lambda: None, False),
    (print, False),
], ids=["none", "own", "inherited default", "second default class", "function", "builtin"])
def test_default_callback(callback, default):
    assert _AppJob._AppJob__IsDefaultCallback(callback) is default


class NegativeInt(int):
    """An integer whose own comparison calls it below any bound."""

    def __lt__(self, other):
        return True

    __le__ = __lt__


@pytest.mark.parametrize("answers, reported, attached, alias", [
    (dict(aliasName=5), [err("UE_00168")], False, None),
    (dict(aliasName="two words"), [err("UE_00268")], False, None),
    (dict(aliasName=" tab\x01 "), [err("UE_00268")], False, None),
    (dict(aliasName="   "), [WARN], True, "_AppJob"),
    (dict(aliasName=" spaced "), [], True, " spaced "),  # stripped for the test only
    (dict(runPhaseFrequencyMS=-1), [err("UE_00176")], False, None),
    (dict(runPhaseFrequencyMS=0), [], True, None),
    (dict(runPhaseFrequencyMS=-(2 ** 70)), [err("UE_00176")], False, None),
    (dict(runPhaseFrequencyMS=NegativeInt(3)), [err("UE_00176")], False, None),
    (dict(runPhaseMaxProcessingTimeMS=0), [err("UE_00177")], False, None),
    (dict(runPhaseMaxProcessingTimeMS=-3), [err("UE_00177")], False, None),
    (dict(runPhaseMaxProcessingTimeMS=1, runPhaseFrequencyMS=500), [], True, None),
])
def test_alias_and_run_phase_limits(connector, reports, answers, reported, attached, alias):
    cfg = extension(config(), **answers)
    t = _AppJob(agent(OwnRun(), cfg), cfg)
    assert journal(reports) == reported and t._isAttachedToFW is attached
    if alias is not None:
        assert t._taskAliasName == alias


@pytest.mark.parametrize("answers, tid, args", [
    (dict(aliasName=5), "eLogMsg_AppJob_TID_007", ("int",)),
    (dict(aliasName=" two words "), "eLogMsg_AppJob_TID_029", ("two words",)),
    (dict(aliasName="  "), "eLogMsg_AppJob_TID_008", ("",)),
    (dict(runPhaseFrequencyMS=-1), "eLogMsg_AppJob_TID_018", (-1, C)),
    (dict(runPhaseMaxProcessingTimeMS=0), "eLogMsg_AppJob_TID_021", (0, C)),
])
def test_alias_and_limit_messages(connector, reports, answers, tid, args):
    cfg = extension(config(), **answers)
    _AppJob(agent(OwnRun(), cfg), cfg)
    assert reports.all()[0][3] == text(tid, *args)


@pytest.mark.parametrize("owner, name, answer, code", [
    ("facade", "isSetupPhaseEnabled", True, "UE_00174"),
    ("record", "_isSetupPhaseEnabled", True, "UE_00174"),
    ("facade", "aliasName", 5, "UE_00168"),
    ("record", "_aliasName", 5, "UE_00168"),
    # The run-phase limits on the extension's class only: its copy of the given
    # configuration refuses them.
    ("extension", "runPhaseFrequencyMS", -1, "UE_00176"),
    ("extension", "runPhaseMaxProcessingTimeMS", 0, "UE_00177"),
])
def test_a_setting_replaced_on_the_configuration_classes_is_read(connector, reports, monkeypatch, owner, name,
                                                                 answer, code):
    # A plain configuration's switches and settings are read in C++; a query replaced on the
    # facade's or the record's class is what the checks read instead.
    cfg = config()
    assert _AppJob(agent(RunOnly(), cfg), cfg)._isAttachedToFW
    owners = {"facade": _JobSettingsCore, "record": _XTaskCfgBase, "extension": _JobSettingsAddon}
    monkeypatch.setattr(owners[owner], name, property(lambda self: answer))
    cfg = config()
    t = _AppJob(agent(RunOnly(), cfg), cfg)
    assert reports.codes()[-1] == code and not t._isAttachedToFW


@pytest.mark.parametrize("owner, name", [("facade", "isSetupPhaseEnabled"), ("record", "_isSetupPhaseEnabled")])
def test_a_setting_replaced_during_the_checks_is_read_from_then_on(connector, reports, monkeypatch, owner, name):
    # The checks read the configuration in C++ from one look-up; a query replaced on a class
    # while they run (here by the task object's look-up of a missing callback) is read by
    # the later checks.
    owners = {"facade": _JobSettingsCore, "record": _XTaskCfgBase}

    class Patching(RunOnly):
        def __getattr__(self, attr):
            monkeypatch.setattr(owners[owner], name, property(lambda s: True))
            raise AttributeError(attr)

    cfg = config()
    t = _AppJob(agent(Patching(), cfg), cfg)
    assert reports.codes()[-1] == "UE_00174" and not t._isAttachedToFW
