"""Subsystem configurations: the base that binds a subsystem id to the start-up settings,
the configuration-entity ids, the log header formats, the logging and IPC configurations
and the supervisor configuration that builds, owns and hands them out."""

import pytest

from cfgtools import EC, K, L, PASS, text, valid_policy
from _raz.fwssys.fwcore.config import corewardsettings as cw
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings
from _raz.fwssys.fwcore.logging.journalterms import _ELogLevel as LL
from _raz.fwssys.fwcore.types.sharedkinds import _ESubSysID as S, _FwIntEnum

OWN = 2024  # the pass of the configurations' owner
HF = cw._LogHeaderFormat
SUP = cw._SSConfigSupervisor
SWITCHES = ["isUniqueIDEnabled", "isTimestampEnabled", "isTaskNameEnabled", "isTaskIDEnabled", "isFuncNameEnabled",
            "isFileNameEnabled", "isLineNoEnabled", "isCallstackEnabled", "isRaisedByInfoEnabled",
            "isExecUnitNumEnabled", "isErrorImpactEnabled", "isTaskExecutionPhaseEnabled"]
IPC_FIXED = ["isLockKitGuardEnabled", "lcMonCyclicRunPauseTimespanMS", "vitalSentryRunCycleLoopTimespanMS",
             "coreGateLinkOnDisconnectTimespanMS"]


def settings(options=()):
    policy = valid_policy()
    return policy, _CoreBootSettings(PASS, policy, L(PASS, policy, list(options)))


def on(fmt):
    """The switches of a header format that are on."""
    return {s for s in SWITCHES if getattr(fmt, s)}


class Flaky:
    """A start-up policy that is valid for the first `n` questions only."""

    def __init__(self, n):
        self.n = n
        self._isReleaseModeEnabled = True

    @property
    def isValid(self):
        self.n -= 1
        return self.n >= 0


class Untouchable:
    @property
    def _isValid(self):
        raise AssertionError("asked")


@pytest.fixture(autouse=True)
def no_published_supervisor():
    yield
    published = SUP._SSConfigSupervisor__sgltn
    if published is not None:
        published.CleanUpByOwnerRequest(published._myPPass)


class TestBase:
    def test_valid(self, reports):
        policy, cfg = settings()
        base = cw._FwSSysConfigBase(OWN, S.eLogging, policy, cfg)
        assert (base.isValid, base.subsystemID, base.coreBootRule, base.coreBootSettings) == (True, S.eLogging,
                                                                                             policy, cfg)
        assert base._ToString() == text(K.eMisc_Shared_FmtStr_006).format("_FwSSysConfigBase")
        assert reports.all() == []
        base.CleanUpByOwnerRequest(OWN)
        assert (base.isValid, base.subsystemID, base.coreBootRule, base.coreBootSettings) == (False, None, None,
                                                                                             None)
        assert base._ToString() is None

    @pytest.mark.parametrize("case", ["plain-int-id", "ended-policy", "no-policy", "invalid-settings",
                                      "pass-no-int"])
    def test_refused_arguments(self, reports, case):
        policy, cfg = settings()
        args = dict(ppass_=OWN, eSSysID_=S.eLogging, suPolicy_=policy, startupCfg_=cfg)
        if case == "plain-int-id":
            args["eSSysID_"] = 101
        elif case == "ended-policy":
            policy.CleanUpByOwnerRequest(PASS)
            args["startupCfg_"] = Untouchable()  # not asked once the policy failed
        elif case == "no-policy":
            args["suPolicy_"] = None
        elif case == "invalid-settings":
            cfg.CleanUpByOwnerRequest(PASS)
        else:
            args["ppass_"] = "owner"
        reports.clear()
        base = cw._FwSSysConfigBase(**args)
        assert not base.isValid and base.subsystemID is None and base._ToString() is None
        assert reports.codes()[-1] == EC.VFE_00056.name

    @pytest.mark.parametrize("enum_, first, names", [
        (cw._SSConfigLogging._ELoggingConfigEntityID, 200,
         ["eLogConfig__CI", "eQyrFault__ReleaseModeStatus", "eJournalItemHighlighting__Set",
          "eFwJournalItemHeaderFormat__Set", "eUserJournalItemHeaderFormat__Set", "eJournalFace__CleanUp",
          "eVLoggingImpl__CleanUp", "eLogUniqueID__Reset", "eLogConfig__Setup"]),
        (cw._SSConfigIPC._EIpcConfigEntityID, 100,
         ["eAbsFwService__CleanFwsTable", "eMessageClusterMap__CleanMap", "eAbsFwService__DefineFwsTable",
          "eLockKitGuard__Singleton", "eTaskID__Defines", "eExecutionProfile__LcMonitorRunCycle",
          "eAutoEnclosedThreadsBag", "eStartupThread__Singleton", "eTaskManager__Singleton", "eXTaskConn__PRFC",
          "eXProcConn__PMI", "eFwApi__ConnAccessLock", "eFwApiImplShare__AccessLock",
          "eLcFailure__LcResultSilentMode"]),
    ], ids=["logging", "ipc"])
    def test_entity_ids(self, enum_, first, names):
        assert issubclass(enum_, _FwIntEnum)
        assert [(m.name, m.value) for m in enum_] == [(n, first + i) for i, n in enumerate(names)]
        assert enum_(first + 5) is enum_[names[5]]


# (bFW_, bRelMode_) -> switches on by default
DEFAULTS = {
    (True, False): set(SWITCHES) - {"isTaskIDEnabled"},
    (False, False): {"isUniqueIDEnabled", "isTimestampEnabled", "isTaskNameEnabled", "isCallstackEnabled",
                     "isRaisedByInfoEnabled"},
    (True, True): {"isTimestampEnabled", "isTaskNameEnabled", "isCallstackEnabled", "isRaisedByInfoEnabled"},
    (False, True): {"isTimestampEnabled", "isTaskNameEnabled", "isCallstackEnabled", "isRaisedByInfoEnabled"},
}


class TestLogHeaderFormat:
    @pytest.mark.parametrize("fw_rel", DEFAULTS, ids=["fw-dev", "user-dev", "fw-rel", "user-rel"])
    def test_defaults(self, fw_rel):
        fmt = HF.CreateLogHeaderFormat(OWN, *fw_rel)
        assert on(fmt) == DEFAULTS[fw_rel]
        assert all(type(getattr(fmt, s)) is bool for s in SWITCHES)
        assert fmt._isValid and fmt._ToString() == ""

    @pytest.mark.parametrize("update, changed", [
        ({}, {}),
        (dict(callstack_=False), dict(isCallstackEnabled=False, isRaisedByInfoEnabled=False)),
        (dict(callstack_=False, rbyinfo_=True), dict(isCallstackEnabled=False)),
        (dict(rbyinfo_=False), dict(isRaisedByInfoEnabled=False)),
        (dict(taskID_=True, timestamp_=False, uniqueID_=None), dict(isTaskIDEnabled=True, isTimestampEnabled=False)),
        (dict(xrn_=False, errImp_=False, xphaseID_=False, fileName_=False, lineNo_=False, funcName_=False,
              taskName_=False),
         dict(isExecUnitNumEnabled=False, isErrorImpactEnabled=False, isTaskExecutionPhaseEnabled=False,
              isFileNameEnabled=False, isLineNoEnabled=False, isFuncNameEnabled=False, isTaskNameEnabled=False)),
    ], ids=repr)
    def test_update(self, update, changed):
        fmt = HF.CreateLogHeaderFormat(OWN, True, False)
        before = {s: getattr(fmt, s) for s in SWITCHES}
        fmt._Update(**update)
        assert {s: getattr(fmt, s) for s in SWITCHES} == dict(before, **changed)

    def test_update_takes_keywords_only(self):
        with pytest.raises(TypeError):
            HF.CreateLogHeaderFormat(OWN, True, False)._Update(True)

    def test_owner_clean_up(self):
        fmt = HF(ppass_=OWN, bFW_=True, bRelMode_=False)
        fmt.CleanUpByOwnerRequest(OWN + 1)
        assert fmt._isValid
        fmt.CleanUpByOwnerRequest(OWN)
        assert not fmt._isValid and fmt._ToString() is None
        assert {s: getattr(fmt, s) for s in SWITCHES} == dict.fromkeys(SWITCHES)

    def test_format_without_an_owner_pass_is_not_made(self, reports):
        assert HF.CreateLogHeaderFormat("owner", True, False) is None
        assert reports.codes() == [EC.VFE_00486.name]


class TestLoggingAndIpc:
    @pytest.mark.parametrize("options, ts, cs", [
        ([], True, True),
        (["--disable-log-callstack"], True, False),
        (["--disable-log-timestamp"], False, True),
    ], ids=repr)
    def test_logging_configuration(self, options, ts, cs):
        policy, cfg = settings(options)
        lg = cw._SSConfigLogging(OWN, policy, cfg)
        assert lg.isValid and lg.subsystemID is S.eLogging
        assert lg._ToString() == text(K.eMisc_Shared_FmtStr_006).format("_SSConfigLogging")
        assert (lg.isQyrFaultReleaseModeEnabled, lg.isLogHighlightingEnabled, lg.fwLogLevel, lg.userLogLevel) == \
            (True, True, LL.eError, LL.eInfo)
        # Release mode, framework and user format, time stamps and call stacks from the options.
        base = DEFAULTS[(True, True)] - {"isTimestampEnabled", "isCallstackEnabled", "isRaisedByInfoEnabled"}
        expected = base | {s for s, v in [("isTimestampEnabled", ts), ("isCallstackEnabled", cs),
                                          ("isRaisedByInfoEnabled", cs)] if v}
        assert on(lg.fwLogHeaderFormat) == on(lg.userLogHeaderFormat) == expected
        assert lg.fwLogHeaderFormat is lg.fwLogHeaderFormat and lg.fwLogHeaderFormat is not lg.userLogHeaderFormat

    def test_logging_reads_through_the_start_up_settings(self):
        policy, cfg = settings(["--fw-log-level", "warning"])
        lg = cw._SSConfigLogging(OWN, policy, cfg)
        ipc = cw._SSConfigIPC(OWN, policy, cfg)
        assert (lg.fwLogLevel, ipc.isSilentFwLogLevel) == (LL.eWarning, False)
        policy.CleanUpByOwnerRequest(PASS)  # the settings now answer as invalid
        assert (lg.isQyrFaultReleaseModeEnabled, lg.fwLogLevel, ipc.isSilentFwLogLevel) == (False, LL.eWarning,
                                                                                             False)
        cfg.CleanUpByOwnerRequest(PASS)
        assert (lg.fwLogLevel, lg.userLogLevel, lg.isLogHighlightingEnabled) == (None, None, False)

    def test_logging_clean_up_ends_its_formats(self):
        lg = cw._SSConfigLogging(OWN, *settings())
        fw, user = lg.fwLogHeaderFormat, lg.userLogHeaderFormat
        assert fw._myPPass == user._myPPass == OWN
        lg.CleanUpByOwnerRequest(OWN)
        assert not (lg.isValid or fw._isValid or user._isValid)
        assert (lg.fwLogHeaderFormat, lg.userLogHeaderFormat, lg.fwLogLevel, lg._ToString()) == (None,) * 4

    def test_ipc_configuration(self):
        ipc = cw._SSConfigIPC(OWN, *settings())
        assert ipc.isValid and ipc.subsystemID is S.eIPC and ipc._ToString() == ""
        assert [getattr(ipc, f) for f in IPC_FIXED] == [True, 50, 20, 100]
        assert ipc.isSilentFwLogLevel is True
        ipc.CleanUpByOwnerRequest(OWN)
        assert [getattr(ipc, f) for f in IPC_FIXED] == [None] * 4 and ipc._ToString() is None

    @pytest.mark.parametrize("cls", [cw._SSConfigLogging, cw._SSConfigIPC], ids=lambda c: c.__name__)
    def test_refused_settings(self, reports, cls):
        policy, cfg = settings()
        cfg.CleanUpByOwnerRequest(PASS)
        reports.clear()
        c = cls(OWN, policy, cfg)
        assert not c.isValid and c._ToString() is None
        assert reports.codes() == [EC.VFE_00056.name]
        if cls is cw._SSConfigIPC:
            assert [getattr(c, f) for f in IPC_FIXED] == [None] * 4
        else:
            assert (c.fwLogHeaderFormat, c.userLogHeaderFormat, c.fwLogLevel) == (None, None, None)


class TestSupervisor:
    def test_published_configuration(self, reports):
        sup = SUP(OWN, *settings())
        assert sup.isValid and sup.numSubsystems == 2 and sup.subsystemID is S.eSupervisor
        assert sup._ToString() == str(sup) == "_SSConfigSupervisor:  #SSConfig=2"
        assert SUP._SSConfigSupervisor__sgltn is sup
        lg, ipc = sup.subsystemConfigLogging, sup.subsystemConfigIPC
        assert type(lg) is cw._SSConfigLogging and type(ipc) is cw._SSConfigIPC
        assert list(sup._SSConfigSupervisor__ac.items()) == [(101, lg), (102, ipc)]
        assert lg._myPPass == ipc._myPPass == OWN
        assert sup.subsystemConfigSupervisor is sup
        assert ipc.vitalSentryRunCycleLoopTimespanMS == 20
        assert reports.all() == []

    @pytest.mark.parametrize("sid, answer", [
        (S.eCore, None), (S.eLogging, "logging"), (S.eIPC, "ipc"), (S.eSupervisor, "sup"),
        (S.eErrH, None), (S.eTmr, None), (S.eMsg, None), (S.eMP, None),
    ], ids=repr)
    def test_lookup(self, reports, sid, answer):
        sup = SUP(OWN, *settings())
        known = dict(logging=sup.subsystemConfigLogging, ipc=sup.subsystemConfigIPC, sup=sup)
        assert sup.GetSubSystemConfig(sid) is known.get(answer)
        assert reports.all() == []

    def test_lookup_of_what_is_no_subsystem_id(self, reports):
        sup = SUP(OWN, *settings())
        assert sup.GetSubSystemConfig(101) is None and sup.GetSubSystemConfig(eSSysID_="eLogging") is None
        assert reports.codes() == [EC.VFE_00936.name] * 2

    def test_second_configuration_is_refused(self, reports):
        first = SUP(OWN, *settings())
        second = SUP(OWN + 1, *settings())
        assert (second.isValid, second.numSubsystems, second.subsystemID, second._ToString()) == (False, 0, None,
                                                                                                 None)
        assert second.GetSubSystemConfig(S.eLogging) is None
        assert reports.codes() == [EC.VFE_00934.name]
        second.CleanUpByOwnerRequest(OWN + 1)
        assert SUP._SSConfigSupervisor__sgltn is first and first.subsystemConfigLogging.isValid

    def test_clean_up_frees_the_slot(self):
        sup = SUP(OWN, *settings())
        lg, ipc = sup.subsystemConfigLogging, sup.subsystemConfigIPC
        sup.CleanUpByOwnerRequest(OWN + 1)
        assert sup.isValid
        sup.CleanUpByOwnerRequest(OWN)
        assert not (sup.isValid or lg.isValid or ipc.isValid)
        assert (sup.numSubsystems, sup.subsystemConfigLogging, SUP._SSConfigSupervisor__sgltn) == (0, None, None)
        assert sup._SSConfigSupervisor__ac is None
        again = SUP(OWN, *settings())
        assert again.isValid and SUP._SSConfigSupervisor__sgltn is again

    @pytest.mark.parametrize("valid_answers", [1, 2], ids=["logging-fails", "ipc-fails"])
    def test_failed_subsystem_configuration_ends_the_supervisor(self, reports, valid_answers):
        _, cfg = settings()
        reports.clear()
        sup = SUP(OWN, Flaky(valid_answers), cfg)
        assert (sup.isValid, sup.numSubsystems, SUP._SSConfigSupervisor__sgltn) == (False, 0, None)
        assert reports.codes() == [EC.VFE_00056.name, EC.VFE_00935.name]
        assert SUP(OWN, *settings()).isValid  # the slot was left free


@pytest.mark.parametrize("cls, sid", [(cw._FwSSysConfigBase, (S.eLogging,)), (cw._SSConfigLogging, ()),
                                      (cw._SSConfigIPC, ())], ids=lambda v: getattr(v, "__name__", ""))
class TestPythonSubclass:
    """A Python subclass's own hooks are the ones the configuration runs."""

    @staticmethod
    def subclass(cls):
        class Probe(cls):
            def __init__(self, *args):
                self.hooked = []
                super().__init__(*args)

            def _CleanUpByOwnerRequest(self):
                self.hooked.append(self.isValid)
                super()._CleanUpByOwnerRequest()
        return Probe

    def test_refused_arguments_run_its_clean_up_hook(self, reports, cls, sid):
        policy, cfg = settings()
        cfg.CleanUpByOwnerRequest(PASS)
        reports.clear()
        c = self.subclass(cls)(OWN, *sid, policy, cfg)
        assert c.hooked == [False] and not c.isValid
        assert reports.codes() == [EC.VFE_00056.name]

    def test_owner_clean_up_and_text_form(self, cls, sid):
        c = self.subclass(cls)(OWN, *sid, *settings())
        expected = "" if cls is cw._SSConfigIPC else text(K.eMisc_Shared_FmtStr_006).format("Probe")
        assert c.isValid and str(c) == c._ToString() == expected
        c.CleanUpByOwnerRequest(OWN)
        assert c.hooked == [True] and not c.isValid and c._ToString() is None
