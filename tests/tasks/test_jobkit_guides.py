"""The callback guides of application tasks and runnables, on stand-in objects."""

import enum

import pytest

from qyrbelrte.api import EExecutionCmdID
from standins import FakeAgent, FakeConn
from _raz.fwssys.fwcore.ipc.tsk.jobkit import (_ARblApiGuide, _ERblApiFuncTag, _EUTaskApiFuncTag,
                                               _RUzarApiGuide, _StartupThread)
from _raz.fwssys.fwcore.types.sharedkinds import _EExecutionCmdID
from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsSlotsObject
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as W
from _raz.fwtdb.corewordingvault import _CoreWordingVault

X = _EUTaskApiFuncTag
T = _ERblApiFuncTag
C = _EExecutionCmdID
CODES = "plainjournalface"


def _Text(key):
    return _CoreWordingVault.GetText(key)


def _Block(excluded, hexval, names):
    label = _Text(W.eMisc_Shared_ApiGuide_ExcludedApiMask if excluded else W.eMisc_Shared_ApiGuide_ApiMask)
    head = _Text(W.eMisc_Shared_FmtStr_005).format(label, hexval)
    return head + "".join("\n\t" + n for n in names)


def _Form(cls, hexval, names, excl=None):
    text = _Text(W.eMisc_Shared_FmtStr_004).format(cls, _Text(W.eMisc_Shared_ApiGuide_ApiMask),
                                                   _Block(False, hexval, names))
    if excl is not None:
        text += _Text(W.eMisc_Shared_NewlineTab) + _Block(True, *excl)
    return text


# ---- application-task guide -------------------------------------------------------------


def _Run(self):
    return True


def _Task(**callbacks):
    return type("Task", (), callbacks)()


class _FwThread:
    def __init__(self, inst=None, conn=None):
        self._utConn = conn if conn is not None else FakeConn(_utAgent=FakeAgent(_xtInst=inst))


def _Own(task, **values):
    """The task with values of its own (in its dictionary) under the callbacks' names."""
    for name, value in values.items():
        setattr(task, name, value)
    return task


FULL = dict(RunXTask=_Run, SetUpXTask=_Run, TearDownXTask=_Run)


@pytest.mark.parametrize("thread, excl, mask, codes", [
    (lambda: _FwThread(_Task(**FULL)), None, 7, []),
    (lambda: _FwThread(_Task(**FULL)), X.eNone, 7, []),
    (lambda: _FwThread(_Task(**FULL)), X.eXFTSetUpXTask, 5, []),
    (lambda: _FwThread(_Task(**FULL)), X.eXFTSetUpXTask | X.eXFTTearDownXTask, 1, []),
    (lambda: _FwThread(_Task(**FULL)), X.eXFTRunXTask, None, ["VFE_00249"]),
    (lambda: _FwThread(_Task(**FULL)), 2, None, ["VFE_00247"]),
    (lambda: None, None, None, ["VFE_00245"]),
    (lambda: _FwThread(_Task(RunXTask=_Run, TearDownXTask=_Run, SetUpXTask=None)), None, 5, []),
    (lambda: _FwThread(_Task(SetUpXTask=_Run, TearDownXTask=_Run)), None, None, ["VFE_00249"]),
    (lambda: _FwThread(_Task(RunXTask=None)), None, None, ["VFE_00249"]),
    # the instance's own value before the class's function, a callback answered by a property
    (lambda: _FwThread(_Own(_Task(**FULL), RunXTask=lambda: True, SetUpXTask=None)), None, 5, []),
    (lambda: _FwThread(_Task(RunXTask=property(lambda s: _Run.__get__(s)))), None, 1, []),
    # a thread without connection, an agent missing, an agent without task object
    (lambda: type("T", (), {"_utConn": None})(), None, None, ["VFE_00249"]),
    (lambda: _FwThread(conn=FakeConn()), None, None, ["VFE_00249"]),
    (lambda: object(), None, None, ["VFE_00249"]),
    (lambda: _FwThread(None), None, None, ["VFE_00249"]),
    (lambda: _FwThread(conn=type("C", (), {})()), None, None, ["VFE_00249"]),
])
def test_task_guide_discovery(reports, thread, excl, mask, codes):
    thrd = thread()
    g = _RUzarApiGuide(thrd, excl)
    assert reports.codes(CODES) == codes
    assert isinstance(g, _AbsSlotsObject)
    if mask is None:
        assert [g.apiMask, g.exclApiMask, g._coreWorker, g._xcmdReturn, g.runXTask, g.setUpXTask,
                g.tearDownXTask] == [None] * 7
        assert (g.isProvidingSetUpXTask, g.isProvidingTearDownXTask, g._IsProvidingApiFunction(X.eXFTRunXTask)) == \
            (False, False, False)
        assert g._ToString() is None and g.ToString() == "" and str(g) == ""
        return
    assert g.apiMask == mask and type(g.apiMask) is X
    assert g.exclApiMask is excl and g._coreWorker is thrd and g._xcmdReturn is None
    inst = thrd._utConn._utAgent._xtInst
    for prop, tag, name in [("runXTask", X.eXFTRunXTask, "RunXTask"), ("setUpXTask", X.eXFTSetUpXTask, "SetUpXTask"),
                            ("tearDownXTask", X.eXFTTearDownXTask, "TearDownXTask")]:
        provided = bool(mask & tag)
        assert (getattr(g, prop) == getattr(inst, name)) if provided else getattr(g, prop) is None
        assert g._IsProvidingApiFunction(tag) is provided
    assert g.isProvidingSetUpXTask is bool(mask & 2) and g.isProvidingTearDownXTask is bool(mask & 4)
    g.CleanUp()
    assert g.apiMask is None and g.runXTask is None and g._IsProvidingApiFunction(X.eXFTRunXTask) is False


def test_task_guide_texts():
    g = _RUzarApiGuide(_FwThread(_Task(RunXTask=_Run, TearDownXTask=_Run)), None)
    compact = _Form("_RUzarApiGuide", "0x5", ["RunXTask", "TearDownXTask"])
    assert compact.count("\n") == 3 and not compact.endswith("\n")
    assert g._ToString() == g._ToString(False) == g.ToString() == str(g) == compact

    g = _RUzarApiGuide(_FwThread(_Task(**FULL)), X.eNone)
    assert g._ToString(bCompact_=False) == g.ToString(False) == \
        _Form("_RUzarApiGuide", "0x7", ["RunXTask", "SetUpXTask", "TearDownXTask"], excl=("0x0", []))
    g = _RUzarApiGuide(_FwThread(_Task(**FULL)), X.eXFTSetUpXTask)
    assert g._ToString(False) == \
        _Form("_RUzarApiGuide", "0x5", ["RunXTask", "TearDownXTask"], excl=("0x2", ["SetUpXTask"]))
    assert g._ToString() == _Form("_RUzarApiGuide", "0x5", ["RunXTask", "TearDownXTask"])


def test_task_guide_setters_and_look_up_failures(reports):
    g = _RUzarApiGuide(_FwThread(_Task(RunXTask=_Run)), None)
    g.setUpXTask = 42
    assert g.setUpXTask == 42 and g.isProvidingSetUpXTask is False and g.apiMask == 1

    class Broken:
        @property
        def RunXTask(self):
            raise KeyError("broken")

    with pytest.raises(KeyError):
        _RUzarApiGuide(_FwThread(Broken()), None)


class _OtherCmd(enum.IntEnum):
    eTwo = 2
    eFive = 5


class _Bits(enum.IntFlag):
    eTwo = 2


@pytest.mark.parametrize("cls", [_RUzarApiGuide, _ARblApiGuide])
@pytest.mark.parametrize("given, convert, stored", [
    (True, True, C.eContinueOrOK),
    (False, True, C.eStopOrNOK),
    (2, True, C.eAbortOrFailed),
    (None, True, C.eAbortOrFailed),
    ("2", True, C.eAbortOrFailed),
    (C.eCancelOrNOK, True, C.eCancelOrNOK),
    (EExecutionCmdID.CONTINUE, True, C.eContinueOrOK),
    (_OtherCmd.eTwo, True, C.eContinueOrOK),
    (_OtherCmd.eFive, True, C.eAbortOrFailed),
    (_Bits.eTwo, True, C.eAbortOrFailed),
    (None, False, None),
    (2, 0, 2),
])
def test_returned_exec_cmd(cls, given, convert, stored):
    g = (_RUzarApiGuide(_FwThread(_Task(RunXTask=_Run)), None) if cls is _RUzarApiGuide
         else _ARblApiGuide(object(), None))
    got = g._SetGetReturnedExecCmd(given, bApplyConvertBefore_=convert)
    assert got is stored
    assert g._xcmdReturn is got
    g.CleanUp()
    assert g._xcmdReturn is None
    # a cleaned-up guide stores all the same
    assert g._SetGetReturnedExecCmd(xcmd_=given, bApplyConvertBefore_=convert) is stored
    assert g._xcmdReturn is stored


# ---- runnable guide ----------------------------------------------------------------------

NAMES = ["_RunExecutable", "_SetUpExecutable", "_TearDownExecutable", "_ProcessInternalMsg", "_ProcessExternalMsg",
         "_ProcessInternalQueue", "_ProcessExternalQueue", "_OnTimeoutExpired", "_OnRunProgressNotification",
         "_PrepareCeasing", "_RunCeaseIteration", "_ProcFwcErrorHandlerCallback"]
PROVISIONS = {
    "_isProvidingRunExecutable": ("runExecutable", T.eRFTRunExecutable),
    "_isProvidingSetUpRunnable": ("setUpRunnable", T.eRFTSetUpExecutable),
    "_isProvidingTearDownRunnable": ("tearDownRunnable", T.eRFTTearDownExecutable),
    "_isProvidingOnTimeoutExpired": ("onTimeoutExpired", T.eRFTOnTimeoutExpired),
    "_isProvidingProcessExternalMsg": ("procExternalMsg", T.eRFTProcessExternalMsg),
    "_isProvidingProcessInternalMsg": ("procInternalMsg", T.eRFTProcessInternalMsg),
    "_isProvidingProcessExternalQueue": ("procExternalQueue", T.eRFTProcessExternalQueue),
    "_isProvidingProcessInternalQueue": ("procInternalQueue", T.eRFTProcessInternalQueue),
    "_isProvidingOnRunProgressNotification": ("onRunProgressNotification", T.eRFTOnRunProgressNotification),
    "_isProvidingRunCeaseIteration": ("runCeaseIteration", T.eRFTRunCeaseIteration),
    "_isProvidingPrepareCeasing": ("prepareCeasing", T.eRFTPrepareCeasing),
    "_isProvidingProcFwcErrorHandlerCallback": ("procFwcErrorHandlerCallback", T.eRFTProcFwcErrorHandlerCallback),
}


def _Runnable(names, base=object, **values):
    ns = {n: (lambda self, *a: True) for n in names}
    ns.update(values)
    return type("Rbl", (base,), ns)()


@pytest.mark.parametrize("rbl, excl, mask", [
    (lambda: _Runnable([]), None, 0),
    (lambda: _Runnable(NAMES), None, 0xFFF),
    (lambda: _Runnable(NAMES), T.eRFTProcessExternalMsg | T.eRFTProcessInternalMsg, 0xFE7),
    (lambda: _Runnable(NAMES[:2]), T.eNone, 0x3),
    (lambda: _Runnable(["_ProcFwcErrorHandlerCallback"]), None, 0x800),
    (lambda: _Runnable([], _RunExecutable=None), None, 0),
    (lambda: _Runnable([], _RunExecutable=7), None, 1),            # not callable: provided all the same
    (lambda: _Runnable(["_ProcessExternalMsg"]), T.eRFTProcessExternalMsg, 0),
    (lambda: _Runnable(NAMES[:1], base=type("B", (), {"_SetUpExecutable": lambda self: 0})), None, 3),
    (lambda: _Runnable(NAMES[:1]), T(1 << 20), 1),                  # bits of no tag exclude nothing
])
def test_runnable_guide_discovery(reports, rbl, excl, mask):
    r = rbl()
    g = _ARblApiGuide(r, excl)
    assert reports.all() == []
    assert g.apiMask == mask and type(g.apiMask) is T and g.exclApiMask is excl and g._runnable is r
    for query, (prop, tag) in PROVISIONS.items():
        provided = bool(mask & tag)
        assert getattr(g, query) is provided, query
        assert g._IsProvidingApiFunction(tag) is provided
        field = getattr(g, prop)
        assert (field == getattr(r, tag.functionName)) if provided else field is None, prop
    assert g.getRunLoopCycleTimeout is None and g.procFwcTENotification is None


@pytest.mark.parametrize("excl", [16, _EUTaskApiFuncTag.eXFTRunXTask, "x"])
def test_runnable_guide_refuses_a_foreign_exclusion_mask(reports, excl):
    g = _ARblApiGuide(_Runnable(NAMES), excl)
    assert reports.codes(CODES) == ["VFE_00148"]
    assert g.apiMask is None and g.exclApiMask is None and g._runnable is None
    assert not any(getattr(g, q) for q in PROVISIONS)
    assert all(getattr(g, p) is None for p, _ in PROVISIONS.values())
    reports.clear()
    assert g._IsProvidingApiFunction(T.eRFTRunExecutable) is False and reports.all() == []
    assert g._ToString() is None and g.ToString() == ""


def test_runnable_guide_queries(reports):
    g = _ARblApiGuide(_Runnable(NAMES[:1]), None)
    assert g._IsProvidingApiFunction(T.eRFTRunExecutable | T.eRFTSetUpExecutable) is True
    assert g._IsProvidingApiFunction(apiFTag_=T.eNone) is False
    assert reports.all() == []
    assert g._IsProvidingApiFunction(1) is False
    assert reports.codes("twinjournalface") == ["FE_00424"]
    # setting a callback field changes no provision
    g.setUpRunnable = g.runExecutable
    g.getRunLoopCycleTimeout = len
    assert g._isProvidingSetUpRunnable is False and g.apiMask == 1 and g.getRunLoopCycleTimeout is len
    g.runExecutable = None
    assert g._isProvidingRunExecutable is True and g.runExecutable is None
    g.CleanUp()
    assert not any(getattr(g, q) for q in PROVISIONS) and g._runnable is None
    assert all(getattr(g, p) is None for p, _ in PROVISIONS.values())
    assert g.getRunLoopCycleTimeout is None and g.apiMask is None and g.exclApiMask is None


# Each private field with the property that reads it; the guide's own code names the fields.
TASK_GUIDE_FIELDS = {"m": "apiMask", "ht": "_coreWorker", "xcr": "_xcmdReturn", "xm": "exclApiMask",
                     "phxr": "runXTask", "phxs": "setUpXTask", "phxt": "tearDownXTask"}
RUNNABLE_GUIDE_FIELDS = {
    "r": "_runnable", "m": "apiMask", "xm": "exclApiMask", "xcr": "_xcmdReturn", "gt": "getRunLoopCycleTimeout",
    "cp": "prepareCeasing", "cri": "runCeaseIteration", "nt": "onTimeoutExpired", "nrp": "onRunProgressNotification",
    "ncte": "procFwcTENotification", "nccb": "procFwcErrorHandlerCallback", "phxr": "runExecutable",
    "phxs": "setUpRunnable", "phxt": "tearDownRunnable", "phxxm": "procExternalMsg", "phxim": "procInternalMsg",
    "phxxq": "procExternalQueue", "phxiq": "procInternalQueue"}


@pytest.mark.parametrize("make, fields", [
    (lambda: _RUzarApiGuide(_FwThread(_Task(**FULL)), X.eNone), TASK_GUIDE_FIELDS),
    (lambda: _ARblApiGuide(_Runnable(NAMES), T.eNone), RUNNABLE_GUIDE_FIELDS),
], ids=["task", "runnable"])
def test_private_fields_as_the_class_names_them(make, fields):
    g = make()
    g._SetGetReturnedExecCmd(True)
    prefix = "_" + type(g).__name__.lstrip("_") + "__"
    for field, prop in fields.items():
        assert getattr(g, prefix + field) is getattr(g, prop), field
    assert getattr(g, prefix + "m") is not None and getattr(g, prefix + "xcr") is C.eContinueOrOK
    g.CleanUp()
    assert all(getattr(g, prefix + f) is None for f in fields)


def test_runnable_guide_texts():
    g = _ARblApiGuide(_Runnable(NAMES[:2]), T.eRFTProcessExternalMsg)
    compact = _Form("_ARblApiGuide", "0x3", ["_RunExecutable", "_SetUpExecutable"])
    assert g._ToString() == g.ToString() == str(g) == compact
    assert g._ToString(False) == g.ToString(False) == compact + _Text(W.eMisc_Shared_NewlineTab) + \
        _Block(True, "0x10", ["_ProcessExternalMsg"])
    g = _ARblApiGuide(_Runnable(["_ProcFwcErrorHandlerCallback"]), None)
    assert g._ToString(False) == g._ToString() == _Form("_ARblApiGuide", "0x800", ["_ProcFwcErrorHandlerCallback"])
    g = _ARblApiGuide(_Runnable([]), T.eNone)
    assert g._ToString() == _Form("_ARblApiGuide", "0x0", [])
    assert g._ToString(bCompact_=False) == _Form("_ARblApiGuide", "0x0", [], excl=("0x0", []))
    g = _ARblApiGuide(_Runnable(NAMES), None)
    assert g._ToString().count("\n\t_") == 12 and g._ToString().index("_RunExecutable") < \
        g._ToString().index("_ProcFwcErrorHandlerCallback")


def test_runnable_guide_look_up_failure_leaves_the_constructor():
    class Broken:
        @property
        def _SetUpExecutable(self):
            raise RuntimeError("broken")

    with pytest.raises(RuntimeError, match="broken"):
        _ARblApiGuide(Broken(), None)


def test_guide_construction_needs_both_arguments():
    with pytest.raises(TypeError):
        _ARblApiGuide(object())
    with pytest.raises(TypeError):
        _RUzarApiGuide(None)
    assert isinstance(_ARblApiGuide(rbl_=object(), rblXM_=None), _AbsSlotsObject)


@pytest.mark.parametrize("cls, use", [
    (_RUzarApiGuide, lambda o: o.apiMask),
    (_RUzarApiGuide, lambda o: o._ToString(False)),
    (_ARblApiGuide, lambda o: o._isProvidingRunExecutable),
    (_ARblApiGuide, lambda o: o.runExecutable),
    (_StartupThread, lambda o: o.hostThreadUID),
    (_StartupThread, lambda o: o.CleanUp()),
])
def test_half_made_objects_are_refused(cls, use):
    with pytest.raises(TypeError, match="not initialised"):
        use(cls.__new__(cls))
