"""The lifecycle result banner: once per process unless forced, silent for a failure-free
run in silent mode, green or red, the state text as detail lines."""

import pytest

from runkit import EC, F, K, R, Pane, pair, run_fresh, text
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as DI

LONG, SHORT = "-" * 80, "-" * 5
SUCCESS, FAILED = text(K.eMisc_LcResultSuccess), text(K.eMisc_LcResultFailed)


def banner(word, detail=""):
    return text(K.eLogMsg_LcFailure_TID_017, LONG, text(K.eLogMsg_LcFailure_TID_016, word) + detail, SHORT, LONG)


def GREEN(detail=""):
    return ("P", banner(SUCCESS, detail), "GREEN", "LR_FREE")


def RED(detail=""):
    return ("P", banner(FAILED, detail), "RED", "LR_FTL")


def printed():
    return F._LcFailure__bLcResultPrinted


def test_once_unless_forced(fresh, front):
    F._PrintLcResult()
    F._PrintLcResult()
    assert front.take() == [GREEN()] and printed()
    F._PrintLcResult(bForcePrint_=True)
    assert front.take() == [GREEN()]


@pytest.mark.parametrize("failed", [False, True])
def test_silent_mode_silences_only_a_failure_free_run(fresh, front, failed):
    F._DepInjection(DI.eInject, True)
    if failed:
        F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "m")
    F._PrintLcResult()
    if failed:
        assert front.take() == [RED("\n----- \t" + F.AsStr())] and printed()
        return
    assert front.take() == [] and not printed()
    F._PrintLcResult(True)
    assert front.take() == [GREEN()] and printed()


def test_state_text_lines_become_detail_lines(fresh, front):
    F._SetCurrentVitality("line A\nline B\nline C", None)
    F._PrintLcResult()
    assert front.take() == [GREEN("\n----- \tline A\n----- line B\n----- line C")]


def test_set_up_failure_without_state_text(hist, front):
    F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "first\nsecond")
    F._PrintLcResult()
    rec = F.AsStr()
    assert "\n" in rec and front.take() == [RED("\n----- \t" + rec)]


def test_run_time_failure_shows_the_state_text(hist, front):
    F._SetCurrentVitality("state", Pane(), 1)
    F._PrintLcResult()
    assert front.take() == [RED("\n----- \tstate")]


def test_record_without_failure_in_the_history(hist, front):
    F(1)  # a record the history knows nothing of
    F._PrintLcResult()
    assert front.take() == pair("VFE_00976", K.eLogMsg_LcFailure_TID_015, False, True) + [RED("\n----- \t")]


def test_failure_in_the_history_without_a_record(hist, front):
    hist._AddExecutionState(R.eLcRuntimeFailure)
    F._PrintLcResult()
    assert front.take() == pair("VFE_00976", K.eLogMsg_LcFailure_TID_015, True, False) + [RED()]


def test_banner_reaches_the_print_path(fresh):
    was = pjf._SetLineTap(True)
    pjf._TakeLineTap()
    try:
        F._PrintLcResult(True)
        lines = pjf._TakeLineTap()
    finally:
        pjf._SetLineTap(was)
    assert lines == [(banner(SUCCESS), int(pjf._EColorCode.GREEN), int(pjf._ELRType.LR_FREE))]


@pytest.mark.timeout(120, method="thread")
def test_failed_run_without_text_database():
    out = run_fresh("""
        from runkit import EC, F, Pane, install_history, reset
        from _raz.fwssys.fwcore.logging import plainjournalface as pjf
        from _raz.fwtdb.corewordingvault import _CoreWordingVault as V
        puts = []
        pjf._PutLR = lambda lrec_, *, color_, logType_: puts.append([lrec_, color_.name, logType_.name])
        install_history()
        F.CheckSetLcSetupFailure(EC.FE_LCSF_001, "set-up")
        V._DestroyDB()
        F._PrintLcResult()
        setup = [puts[:], F.AsStr(), F._LcFailure__bLcResultPrinted]
        puts.clear()
        reset()
        install_history()
        F._SetCurrentVitality("state", Pane(), 1)
        F._PrintLcResult()
        print(json.dumps([setup, [puts, F._LcFailure__bLcResultPrinted]]))
    """)
    (puts, rec, done), runtime = out
    assert puts == [[rec, "RED", "LR_FTL"]] and rec and done
    assert runtime == [[], True]
