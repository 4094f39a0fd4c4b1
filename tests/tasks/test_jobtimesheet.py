"""The task timing card: construction, revision, class-wide pause, clone, start arguments."""

import pytest

from standins import FakeConfig
from _raz.fwssys.fwcore.base.gracespan import _Timeout
from _raz.fwssys.fwcore.ipc.tsk.jobtimesheet import _JobTimeSheet as Card
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as Cmd


@pytest.fixture(autouse=True)
def no_pause():
    """Every test starts and ends without the class-wide monitor pause."""
    Card._DepInjection(Cmd.eDeInject)
    yield
    Card._DepInjection(Cmd.eDeInject)


def _Inject(ms):
    assert Card._DepInjection(Cmd.eInject, ms) is True


class _Ms(int):
    """An int that is not a plain one."""


def TaskConfig(period=100, maxProc=50):
    return FakeConfig(runPhaseFrequencyMS=period, runPhaseMaxProcessingTimeMS=maxProc)


def _Fields(card):
    return (card.isValid, card.runPhaseFreqMS, card.runPhaseMaxProcTimeMS, card.cyclicCeaseTimespanMS)


# ---- construction ---------------------------------------------------------------------------

CONSTRUCTION = [
    # keyword arguments, (valid, period, max processing time, cease), codes reported
    ({}, (True, 200, 200, 20), []),
    ({"runPhaseFreqMS_": 20, "cceaseFreqMS_": 20}, (True, 20, 20, 20), []),
    ({"runPhaseFreqMS_": 50, "runPhaseMPTMS_": 50, "cceaseFreqMS_": 20}, (True, 50, 50, 20), []),
    ({"runPhaseFreqMS_": 0}, (True, 0, 0, 20), []),
    ({"runPhaseFreqMS_": 0.5, "cceaseFreqMS_": 0.02}, (True, 500, 500, 20), []),
    ({"runPhaseFreqMS_": _Timeout.CreateTimeoutMS(75)}, (True, 75, 75, 20), []),
    ({"xtPrfExt_": TaskConfig()}, (True, 100, 50, 20), []),
    ({"xtPrfExt_": TaskConfig(), "runPhaseFreqMS_": 30}, (True, 30, 50, 20), []),
    ({"cloneBy_": 5, "runPhaseFreqMS_": 40}, (True, 40, 40, 20), ["VFE_00187"]),
    ({"bLcMonitor_": True}, (False, None, None, None), ["VFE_00189"]),
    ({"bStrictTiming_": 1}, (False, None, None, None), ["VFE_00190"]),
    ({"bFRPermission_": "yes"}, (False, None, None, None), ["VFE_00190"]),
    ({"runPhaseFreqMS_": "100"}, (False, None, None, None), ["VFE_00191"]),
    ({"runPhaseMPTMS_": [5]}, (False, None, None, None), ["VFE_00191"]),
    ({"runPhaseFreqMS_": -1}, (False, None, None, None), ["UE_00031", "VFE_00192"]),
    ({"runPhaseMPTMS_": 0}, (False, 200, None, None), ["VFE_00193"]),
    ({"xtPrfExt_": TaskConfig(maxProc="50")}, (False, 100, None, None), ["UE_00030", "VFE_00193"]),
    ({"cceaseFreqMS_": 0}, (False, 200, 200, None), ["VFE_00194"]),
    # plain ints are converted without a time-out: what is no plain int, or is beyond the
    # longest wait, still gets the time-out's answer and reports
    ({"runPhaseFreqMS_": True}, (False, None, None, None), ["UE_00030", "VFE_00192"]),
    ({"runPhaseFreqMS_": _Ms(40), "runPhaseMPTMS_": _Ms(0)}, (False, 40, None, None), ["VFE_00193"]),
    ({"runPhaseFreqMS_": _Ms(40)}, (True, 40, 40, 20), []),
    ({"runPhaseFreqMS_": 10**13}, (False, None, None, None), ["FE_00113", "VFE_00192"]),
    ({"runPhaseFreqMS_": 2**70}, (False, None, None, None), ["FE_00113", "VFE_00192"]),
    ({"runPhaseFreqMS_": 9223372036000}, (True, 9223372036000, 9223372036000, 20), []),
]


@pytest.mark.parametrize("kw,fields,codes", CONSTRUCTION, ids=[str(sorted(k)) + str(i) for i, (k, _, _) in
                                                                   enumerate(CONSTRUCTION)])
def test_construction(reports, kw, fields, codes):
    card = Card(**kw)
    assert _Fields(card) == fields
    assert reports.codes() == codes
    if card.isValid:
        assert card.uniqueName == "_JobTimeSheet" and card._JobTimeSheet__bR is True
    elif codes[-1] in ("VFE_00192", "VFE_00193", "VFE_00194"):
        assert card.uniqueName == "_JobTimeSheet"  # the name is set before the spans


def test_defaults_of_a_card_without_arguments():
    card = Card(uniqueName_="")
    assert card.uniqueName == "_JobTimeSheet" and not card._JobTimeSheet__bS
    assert card.isLcFailureReportPermissionEnabled is True
    assert card.args == () and card.kwargs == {}
    assert Card(uniqueName_="worker", bStrictTiming_=True, bFRPermission_=False)._JobTimeSheet__bS is True


def test_monitor_mode_takes_the_injected_pause_whatever_the_task_configuration():
    _Inject(50)
    card = Card(bLcMonitor_=True, xtPrfExt_=TaskConfig(300, 70))
    assert _Fields(card) == (True, 50, 20, 20) and card._JobTimeSheet__bR is False
    assert card._revisedPerLcMonCycleTotalProcTimespanMS == 95


def test_a_valid_clone_source_wins_and_an_invalid_one_is_passed_over(reports):
    src = Card(uniqueName_="src", runPhaseFreqMS_=20, runPhaseMPTMS_=10, cceaseFreqMS_=5, bFRPermission_=False)
    src._SetStartArgs(1, a=2)
    copy = Card(cloneBy_=src, runPhaseFreqMS_=999, uniqueName_="other")
    assert _Fields(copy) == (True, 20, 10, 5) and copy.uniqueName == "src"
    assert copy.isLcFailureReportPermissionEnabled is False and copy.args == (1,) and copy.kwargs == {"a": 2}
    dead = Card()
    dead.CleanUp()
    passed_over = Card(cloneBy_=dead, runPhaseFreqMS_=30)
    assert _Fields(passed_over) == (True, 30, 30, 20) and passed_over.uniqueName == "_JobTimeSheet"
    assert Card(cloneBy_=dead, uniqueName_="mine").uniqueName == "mine"
    assert reports.codes() == ["VFE_00188", "VFE_00188"]


# ---- deviation and revision -----------------------------------------------------------------


@pytest.mark.parametrize("span,deviated", [(0, 0), (-3, 0), (1, 6), (30, 35), (49, 54), (50, 55), (55, 60),
                                           (200, 220), (1000, 1100), (10**18, 11 * 10**17)])
def test_deviation(span, deviated):
    assert Card._JobTimeSheet__GetDeviatedTimespan(span) == deviated


@pytest.mark.parametrize("period,maxProc,rmp2,total", [
    (200, 200, 220, 420),
    (50, 20, 45, 95),      # two cycles fit into the pause of 50
    (50, 10, 55, 105),
    (50, 50, 55, 105),
    (100, 50, 55, 155),
    (20, 20, 45, 65),
    (40, 40, 45, 85),
    (50, 52, 0, 50),       # longer than the pause, but by 5 ms or less: nothing fits
    (50, 55, 0, 50),
    (50, 56, 61, 111),
    (0, None, 0, 0),       # a single cycle without budget is exempt
])
def test_revision_with_the_default_pause(period, maxProc, rmp2, total):
    card = Card(runPhaseFreqMS_=period, runPhaseMPTMS_=maxProc)
    assert card._JobTimeSheet__rmp2 == rmp2
    assert card._revisedPerLcMonCycleTotalProcTimespanMS == total


# ---- the class-wide pause -------------------------------------------------------------------


def test_injection_answers():
    pause = Card._GetLcMonitorCyclicRunPauseTimespanMS
    assert pause() is None and Card._JobTimeSheet__GetLcMonCyclicRunPauseTimespanMS() == 50
    assert Card._DepInjection(Cmd.eInject, 50) is True and pause() == 50
    # A second injection of any kind clears it.
    assert Card._DepInjection(Cmd.eReInject, 70) is False and pause() is None
    assert Card._DepInjection(Cmd.eInject, 60) is True and pause() == 60
    assert Card._DepInjection(Cmd.eDeInject) is True and pause() is None
    assert Card._DepInjection(Cmd.eDeInject) is True and pause() is None
    for bad in (0, -5, None, True, 2.5, "50"):
        assert Card._DepInjection(Cmd.eInject, bad) is False and pause() is None
    assert Card._ClsDepInjection(Cmd.eFinalize, 20) is True and pause() == 20


def test_a_card_built_before_the_injection_is_revised_once():
    card = Card(runPhaseFreqMS_=50, runPhaseMPTMS_=20)
    assert (card._JobTimeSheet__rmp2, card._JobTimeSheet__bR) == (45, True)
    card._UpdateUniqueName("early")
    early = card._Clone()
    assert card._JobTimeSheet__bR is True and early._JobTimeSheet__bR is True
    _Inject(100)
    card._UpdateUniqueName("renamed")
    assert (card._JobTimeSheet__rmp2, card._JobTimeSheet__bR) == (110, False)
    assert card._revisedPerLcMonCycleTotalProcTimespanMS == 160 and card.uniqueName == "renamed"
    # The clone made before the injection is revised when it is cloned itself.
    assert early._Clone()._JobTimeSheet__rmp2 == 110 and early._JobTimeSheet__bR is False


def test_an_injected_pause_of_fifty_keeps_the_values():
    card = Card(runPhaseFreqMS_=50, runPhaseMPTMS_=20)
    _Inject(50)
    card._UpdateUniqueName(42)  # not a name, but the pending check runs
    assert (card._JobTimeSheet__rmp2, card._JobTimeSheet__bR, card.uniqueName) == (45, False, "_JobTimeSheet")
    assert Card(runPhaseFreqMS_=50, runPhaseMPTMS_=20)._JobTimeSheet__bR is False


# ---- setters, start arguments, clone, clean-up ----------------------------------------------


def test_setters(reports):
    card = Card()
    card.runPhaseMaxProcTimeMS = 100
    assert card.runPhaseMaxProcTimeMS == 100 and card._revisedPerLcMonCycleTotalProcTimespanMS == 420
    card.runPhaseFreqMS = 300
    assert card._revisedPerLcMonCycleTotalProcTimespanMS == 520
    card.cyclicCeaseTimespanMS = 0
    card.runPhaseFreqMS = 1.5
    assert (card.cyclicCeaseTimespanMS, card.runPhaseFreqMS) == (0, 1500)
    card.runPhaseFreqMS = -1
    assert card.runPhaseFreqMS == 1500 and reports.codes() == ["UE_00031"]
    card.isLcFailureReportPermissionEnabled = 0
    assert card.isLcFailureReportPermissionEnabled is True
    card.isLcFailureReportPermissionEnabled = False
    assert card.isLcFailureReportPermissionEnabled is False
    card.CleanUp()
    card.runPhaseFreqMS = 10
    card.isLcFailureReportPermissionEnabled = True
    assert _Fields(card) == (False, None, None, None) and card.isLcFailureReportPermissionEnabled is None


def test_start_arguments_are_stored_as_given_and_keywords_copied():
    card = Card()
    kw = {"a": 3}
    card._SetStartArgs(1, 2, **kw)
    kw["b"] = 4
    assert card.args == (1, 2) and card.kwargs == {"a": 3}
    card.kwargs["c"] = 5
    assert card.kwargs == {"a": 3, "c": 5}
    card.CleanUp()
    assert card.kwargs == {} and card.args == ()


def test_private_fields_as_the_class_names_them():
    card = Card(uniqueName_="w", runPhaseFreqMS_=30, runPhaseMPTMS_=20, cceaseFreqMS_=10, bFRPermission_=False)

    def Fields():
        return tuple(getattr(card, "_JobTimeSheet__" + f) for f in ("un", "rf", "mp", "cf", "bP"))
    assert Fields() == ("w", 30, 20, 10, False)
    # The start arguments are stored by their first read.
    assert card._JobTimeSheet__a is None and card._JobTimeSheet__k is None
    assert card.args == () and card.kwargs == {}
    assert card._JobTimeSheet__a == () and card._JobTimeSheet__k is card.kwargs
    card.CleanUp()
    assert Fields() == (None,) * 5 and card._JobTimeSheet__a is None and card._JobTimeSheet__k is None


def test_a_clone_shares_the_keyword_map_of_its_source():
    src = Card(uniqueName_="src")
    src._SetStartArgs(x=1)
    clone = src._Clone(bPrint_=True)
    src.kwargs["y"] = 2
    assert clone.kwargs == {"x": 1, "y": 2} and clone.kwargs is src.kwargs
    assert clone.uniqueName == "src" and clone._JobTimeSheet__bR is True
    src.CleanUp()
    assert src._Clone() is None and clone.isValid


def test_text_form_is_empty():
    card = Card(uniqueName_="x")
    assert card._ToString() == "" and str(card) == ""
    card.CleanUp()
    assert card._ToString() == "" and card._revisedPerLcMonCycleTotalProcTimespanMS is None


# ---- the runtime's own task configuration -------------------------------------------------

def _Overriding():
    from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore

    class Overriding(_JobSettingsCore):
        asked = 0

        @property
        def runPhaseFrequencyMS(self):
            type(self).asked += 1
            return 60

    return Overriding


def _Plain():
    from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore
    return _JobSettingsCore


@pytest.mark.parametrize("cls, want, asked", [
    (_Plain, (True, 40, 30, 20), None),
    (_Overriding, (True, 60, 30, 20), 1),  # the subclass's property is called
])
def test_the_runtime_configuration_gives_the_run_phase_times(cls, want, asked):
    cfg = cls()()
    if asked is None:
        cfg.runPhaseFrequencyMS = 40
    cfg.runPhaseMaxProcessingTimeMS = 30
    assert _Fields(Card(xtPrfExt_=cfg)) == want
    if asked is not None:
        assert type(cfg).asked == asked
