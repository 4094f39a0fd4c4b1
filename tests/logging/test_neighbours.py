"""What the plain logging front relies on of its neighbours (their least forms here)."""

import copy
import pickle

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwerrh import qyrfault as qf

LT = jt._ELogType


def test_every_group_is_a_framework_member_with_an_api_mirror():
    for m in LT.__members__.values():
        g = jt._LogUtil.GetLogTypeGroup(m)
        assert g._absValue == g.value and not g.isFwApiLogType
        if m.isFwApiLogType:
            assert LT(-g.value).name == "X" + g.name


@pytest.mark.parametrize("api, group", [
    (LT.XTRC, LT.TRC), (LT.XDBG, LT.DBG), (LT.XINF, LT.INF), (LT.XWNG, LT.WNG),
    (LT.XERR, LT.ERR), (LT.XERR_NSY, LT.ERR), (LT.XFTL, LT.FTL), (LT.XFTL_SOX, LT.FTL),
])
def test_an_api_type_has_the_group_of_the_type_it_mirrors(api, group):
    assert jt._LogUtil.GetLogTypeGroup(api) is group
    assert (api.isError, api.isFatal, api.isWarning) == (group.isError, group.isFatal, group.isWarning)


@pytest.mark.parametrize("lt, level, group", [
    (LT.WNG_URGENT, jt._ELogLevel.eWarning, LT.WNG),
    (LT.XERR_NSY, jt._ELogLevel.eError, LT.ERR),
    (LT.XFTL_SOX, jt._ELogLevel.eFatal, LT.FTL),
    (LT.INF, jt._ELogLevel.eWarning, None),
    (LT.FTL_SOX, jt._ELogLevel.eFatal, LT.FTL),
])
def test_enabled_groups(lt, level, group):
    assert jt._LogUtil.GetEnabledLogTypeGroup(lt, level) is group


def test_error_code_classes():
    E = jt._LogErrorCode
    assert E._IsAnonymousErrorCode(-1) and not E._IsAnonymousErrorCode(None)
    assert E._IsInvalidErrorCode(0) and E._IsInvalidErrorCode("x") and E._IsInvalidErrorCode(True)
    assert E._IsValidApiErrorCode(3) and not E._IsValidApiErrorCode(-6474)
    assert E._IsValidFwErrorCode(-6474) and not E._IsValidFwErrorCode(-5)


@pytest.mark.parametrize("xcp, kind", [
    (PermissionError(), qf._EQyrXcpType.eBaseExceptionPermissionError),
    (BrokenPipeError(), qf._EQyrXcpType.eBaseExceptionOSError),
    (UnboundLocalError(), qf._EQyrXcpType.eBaseExceptionNameError),
    (KeyboardInterrupt(), qf._EQyrXcpType.eBaseExceptionKeyboardInterrupt),
    (ValueError("v"), qf._EQyrXcpType.eBaseException),
])
def test_wrapped_host_exception(xcp, kind):
    w = qf._QyrBaseException(xcp, tb_="tb", taskID_=4)
    assert isinstance(w, qf._QyrXcpRootBase) and w.xcpType is kind and w._enclosedXcp is xcp
    assert w.dtaskUID == 4 and w.traceback == "tb" and isinstance(w.uniqueID, int)
    assert w.message == (str(xcp) or "-") and w.isQyrBaseXcp
    c = w.Clone()
    assert c is not w and c.uniqueID == w.uniqueID
    w.CleanUp()
    assert w.uniqueID is None and w.xcpType is None


def test_misuse_raises_system_exit_only_outside_release_mode():
    assert qf._QyrBaseException("no exception").uniqueID is None
    qf._QyrFault._DepInjection(None, False)
    try:
        with pytest.raises(SystemExit):
            qf._QyrBaseException("no exception")
        with pytest.raises(SystemExit):
            qf._QyrFault(12)
    finally:
        qf._QyrFault._DepInjection(None, True)


@pytest.mark.parametrize("dup", [copy.copy, copy.deepcopy, lambda x: pickle.loads(pickle.dumps(x))])
def test_exceptions_copy_and_pickle_outside_release_mode(dup):
    # A copy is rebuilt from the state, never by running the checks of the constructor again.
    qf._QyrFault._DepInjection(None, False)
    try:
        for x in (qf._QyrFault(qf._EQyrXcpType.eDieException, "m"),
                  qf._QyrBaseException(ValueError("v"), tb_="tb", taskID_=3)):
            c = dup(x)
            assert type(c) is type(x) and c is not x
            assert (c.xcpType, c.message, c.uniqueID, c.dtaskUID, str(c)) == \
                (x.xcpType, x.message, x.uniqueID, x.dtaskUID, str(x))
    finally:
        qf._QyrFault._DepInjection(None, True)


def test_compact_names():
    K = qf._EQyrXcpType
    assert [K.eVSystemExitException.compactName, K.eBaseException.compactName,
            K.eBaseExceptionAssertionErrorr.compactName, K.eBaseExceptionVSystemExit.compactName] == \
        ["VSystemExitException", "BaseException", "AssertionErrorr", "VSystemExit"]


def test_run_state_stopped_query():
    rs = _HCLZ()
    rs._HMLZBC(bCsdsStopped_=True)
    assert not rs._HMLZAJ()  # a shutdown that never ran does not stop
    rs._HMLZBC(bCsdsEnabled_=True)
    rs._HMLZBC(bCsdsStopped_=True)
    assert rs._HMLZAJ() and rs._HMLZAG() and not rs._HMLZBB() and rs._HMLZAA()
