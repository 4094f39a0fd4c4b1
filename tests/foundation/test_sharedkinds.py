"""Common kinds and constants: enum roots, commands, subsystem ids, constants, limits,
version record and system information."""

import collections
import enum
import sys

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.types import sharedkinds as sk
from _raz.fwssys.fwcore.types.sharedkinds import (_CommonDefines, _EDepInjCmd, _EExecutionCmdID,
                                                  _EPPVersion, _ERtePolicyBase, _ESubSysID, _FwEnum,
                                                  _FwIntEnum, _FwIntFlag, _FwVersion, _Limits,
                                                  _SystemInfo)
from qyrbelrte.api import EExecutionCmdID

SHAREDKINDS_NAMES = ["_FwEnum", "_FwIntEnum", "_FwIntFlag", "_ERtePolicyBase", "override",
                     "_EExecutionCmdID", "_EDepInjCmd", "_ESubSysID", "_CommonDefines", "_Limits",
                     "_EPPVersion", "_FwVersion", "_SystemInfo", "_PyIsGilEnabled", "_PyCpuCount"]


@pytest.mark.parametrize("name", SHAREDKINDS_NAMES)
def test_names_importable(name):
    assert getattr(sk, name) is not None


# ---- roots -----------------------------------------------------------------------------

def test_roots_are_member_less_enum_classes():
    assert issubclass(_FwEnum, enum.Enum) and not issubclass(_FwEnum, int)
    assert issubclass(_FwIntEnum, enum.IntEnum)
    assert issubclass(_FwIntFlag, enum.IntFlag)
    assert issubclass(_ERtePolicyBase, _FwIntFlag)
    for root in (_FwEnum, _FwIntEnum, _FwIntFlag, _ERtePolicyBase):
        assert len(root.__members__) == 0
    assert _FwEnum.GetEnumsNum() == 0 and _FwIntEnum.GetEnumsNum() == 0
    assert _EDepInjCmd.GetEnumsNum() == 0         # the root's table, also through a subclass
    assert not hasattr(_FwIntFlag, "GetEnumsNum")


def _Flag(value):
    ns = type(_FwIntFlag).__prepare__("F", (_FwIntFlag,))
    ns["eBit0"] = 1
    cls = type(_FwIntFlag)("F", (_FwIntFlag,), ns)
    return cls(value)


@pytest.mark.parametrize("value, left, right", [
    (0, -1, -1), (1, 0, 0), (10, 3, 1), (2 ** 31, 31, 31), (2 ** 63 + 4, 63, 2), (0b1011000, 6, 3)])
def test_bit_positions_zero_based(value, left, right):
    f = _Flag(value)
    assert (f.leftMostBitPosition, f.rightMostBitPosition) == (left, right)
    assert _FwIntFlag._FwIntFlag__GetBitPosition(value, True) == right


@pytest.mark.parametrize("member, compact", [
    (_EDepInjCmd.eDontCare, "DontCare"), (_EDepInjCmd.eDeInject, "DeInject"),
    (_ESubSysID.eSupervisor, "Supervisor"), (_ESubSysID.eMP, "MP"),
    (_EExecutionCmdID.eAbortOrFailed, "AbortOrFailed"), (_EExecutionCmdID.eCancelOrNOK, "CancelOrNOK"),
    (_EExecutionCmdID.eStopOrNOK, "StopOrNOK"), (_EExecutionCmdID.eContinueOrOK, "ContinueOrOK")])
def test_compact_name(member, compact):
    assert member.compactName == compact


def test_override_marker_forwards_and_binds():
    calls = []

    class C:
        @sk.override
        def Start(self, a, b=0):
            calls.append((self, a, b))
            return a + b

        @sk.override
        def _CleanUp(self):
            raise KeyError("passes through")

    c = C()
    assert c.Start(1, b=2) == 3 and calls == [(c, 1, 2)]
    assert C.Start.__name__ == "FwDecoFunc" and C._CleanUp.__name__ == "_FwDecoFunc"
    with pytest.raises(KeyError):
        c._CleanUp()
    assert sk.override(lambda *a, **k: (a, k))(1, x=2) == ((1,), {"x": 2})


def _outcome(call):
    try:
        return ("answered", call())
    except Exception as e:  # noqa: BLE001 - the comparison is the point
        return ("raised", type(e), str(e))


class _OwnCall(sk._FwDecoFunc):
    def __call__(self, *a, **k):
        return ("own", a, k)


@pytest.mark.parametrize("make", [
    lambda: sk.override(lambda *a, **k: (a, k)),
    lambda: sk._FwDecoFunc.__new__(sk._FwDecoFunc),
    lambda: type("Sub", (sk._FwDecoFunc,), {}).__new__(type("Sub", (sk._FwDecoFunc,), {})),
    lambda: _OwnCall.__new__(_OwnCall),
])
@pytest.mark.parametrize("args,kwargs", [((), {}), ((1, 2), {"x": 3})])
def test_a_marker_called_answers_as_its_class_call(make, args, kwargs):
    marker = make()
    called = _outcome(lambda: marker(*args, **kwargs))
    assert called == _outcome(lambda: type(marker).__call__(marker, *args, **kwargs))
    assert called[0] == "answered" or called[1] is TypeError


# ---- execution and dependency-injection commands ------------------------------------------------

def test_execution_command_members_and_predicates():
    x = _EExecutionCmdID
    assert issubclass(x, enum.IntEnum) and not issubclass(x, _FwIntEnum)
    assert [(m.name, int(m)) for m in x] == [("eAbortOrFailed", -1), ("eCancelOrNOK", 0),
                                             ("eStopOrNOK", 1), ("eContinueOrOK", 2)]
    table = {  # member: isContinue, isStop, isCancel, isAbort, isOK, isNOK
        x.eAbortOrFailed: (False, False, False, True, False, False),
        x.eCancelOrNOK: (False, False, True, False, False, True),
        x.eStopOrNOK: (False, True, False, False, False, True),
        x.eContinueOrOK: (True, False, False, False, True, False),
    }
    for m, preds in table.items():
        assert (m.isContinue, m.isStop, m.isCancel, m.isAbort, m.isOK, m.isNOK) == preds
    assert (x.Continue(), x.Stop(), x.Cancel(), x.Abort(), x.OK(), x.NOK()) == (
        x.eContinueOrOK, x.eStopOrNOK, x.eCancelOrNOK, x.eAbortOrFailed, x.eContinueOrOK, x.eStopOrNOK)
    assert x.OK() is x.eContinueOrOK


class _Other(enum.IntEnum):
    eFive = 5
    eMinusTwo = -2
    eZero = 0


class _SomeFlag(enum.IntFlag):
    ebfTwo = 2


class _PlainEnum(enum.Enum):
    eTwo = 2


X = _EExecutionCmdID


@pytest.mark.parametrize("value, expected", [
    (EExecutionCmdID.CONTINUE, X.eContinueOrOK),
    (EExecutionCmdID.STOP, X.eStopOrNOK),
    (EExecutionCmdID.CANCEL, X.eCancelOrNOK),
    (EExecutionCmdID.ABORT, X.eAbortOrFailed),
    (_Other.eFive, X.eAbortOrFailed),
    (_Other.eMinusTwo, X.eAbortOrFailed),
    (_Other.eZero, X.eCancelOrNOK),
    (_EDepInjCmd.eInject, X.eStopOrNOK),
    (X.eCancelOrNOK, X.eCancelOrNOK),
    (2, X.eAbortOrFailed),
    (True, X.eContinueOrOK),
    (False, X.eStopOrNOK),
    (None, X.eAbortOrFailed),
    ("eContinueOrOK", X.eAbortOrFailed),
    (_SomeFlag.ebfTwo, X.eAbortOrFailed),
    (_PlainEnum.eTwo, X.eAbortOrFailed),
    (2.0, X.eAbortOrFailed),
])
def test_convert_from(value, expected):
    assert X.ConvertFrom(value) is expected


class _TLB:
    def __init__(self, ending):
        self._isEndingCease = ending


class _Inst:
    def __init__(self, invalid=False, cease=False, tlb=None, running=False, aborting=False,
                 failed=False, canceling=False):
        self._isInvalid, self._isInLcCeaseMode, self._lcCeaseTLB = invalid, cease, tlb
        self.isRunning, self.isAborting, self.isFailed, self.isCanceling = running, aborting, failed, canceling


@pytest.mark.parametrize("inst, expected", [
    (None, X.eAbortOrFailed),
    (_Inst(invalid=True, running=True), X.eAbortOrFailed),
    (_Inst(cease=True, running=True, tlb=_TLB(False)), X.eStopOrNOK),
    (_Inst(cease=True, running=True, tlb=_TLB(True)), X.eAbortOrFailed),
    (_Inst(cease=True), X.eStopOrNOK),
    (_Inst(running=True, failed=True), X.eContinueOrOK),
    (_Inst(failed=True, canceling=True), X.eAbortOrFailed),
    (_Inst(aborting=True), X.eAbortOrFailed),
    (_Inst(canceling=True), X.eCancelOrNOK),
    (_Inst(), X.eStopOrNOK),
])
def test_map_exec_state(inst, expected):
    assert X.MapExecState2ExecCmdID(inst) is expected


def test_map_exec_state_reads_queries_in_order_and_passes_failures():
    class Raising:
        _isInvalid = _isInLcCeaseMode = False

        def __init__(self, running):
            self.isRunning = running

        @property
        def isAborting(self):
            raise RuntimeError("query failed")

    with pytest.raises(RuntimeError):
        X.MapExecState2ExecCmdID(Raising(False))
    assert X.MapExecState2ExecCmdID(Raising(True)) is X.eContinueOrOK  # never read


def test_dep_inj_commands():
    d = _EDepInjCmd
    assert issubclass(d, _FwIntEnum)
    assert [(m.name, int(m)) for m in d] == [("eDontCare", 0), ("eInject", 1), ("eReInject", 2),
                                             ("eDeInject", 3), ("eFinalize", 4)]
    assert isinstance(d.eInject, int)
    for m in d:
        preds = (m.isInject, m.isReInject, m.isDeInject, m.isFinalize)
        assert preds == tuple(m.name == n for n in ("eInject", "eReInject", "eDeInject", "eFinalize"))


# ---- subsystem ids -------------------------------------------------------------------------

def test_subsystem_ids():
    s = _ESubSysID
    assert issubclass(s, _FwIntEnum)
    assert [(m.name, int(m)) for m in s] == [("eCore", 100), ("eLogging", 101), ("eIPC", 102),
                                             ("eSupervisor", 103), ("eErrH", 200), ("eTmr", 300),
                                             ("eMsg", 400), ("eMP", 500)]
    tl = {s.eCore, s.eErrH, s.eTmr, s.eMsg, s.eMP}
    public = {s.eTmr, s.eMsg, s.eMP}
    core = {s.eLogging, s.eIPC, s.eSupervisor}
    for m in s:
        assert m._isTLSubsystem == (m in tl)
        assert m._isPublicSubsystem == (m in public)
        assert m._isCoreMember == (m in core)
        assert m._isTLSubsystem != m._isCoreMember
        own = {"_isSupervisor": s.eSupervisor, "_isIPC": s.eIPC, "_isLogging": s.eLogging,
               "_isTmr": s.eTmr, "_isMsg": s.eMsg, "_isMP": s.eMP}
        for prop, owner in own.items():
            assert getattr(m, prop) == (m is owner)
    assert s._GetCoreMembersCount() == 3
    assert s.eMsg == 400 and s(102) is s.eIPC


def test_unique_enumerations_refuse_duplicates():
    for cls in (_EExecutionCmdID, _EDepInjCmd, _ESubSysID, _EPPVersion):
        assert len(cls.__members__) == len({m.value for m in cls})


# ---- constants and limits ------------------------------------------------------------------------

def test_common_defines_values():
    c = _CommonDefines
    expected = {
        "_CHAR_SIGN_LF": "\n", "_CHAR_SIGN_CR": "\r", "_CHAR_SIGN_BAR": "|", "_CHAR_SIGN_DOT": ".",
        "_CHAR_SIGN_TAB": "\t", "_CHAR_SIGN_DASH": "-", "_CHAR_SIGN_HASH": "#", "_CHAR_SIGN_COLON": ":",
        "_CHAR_SIGN_COMMA": ",", "_CHAR_SIGN_SLASH": "/", "_CHAR_SIGN_SPACE": " ", "_CHAR_SIGN_ESCAP": "\\",
        "_CHAR_SIGN_UNDERSCORE": "_", "_CHAR_SIGN_APOSTROPHE": "'", "_CHAR_SIGN_LEFT_BRACE": "{",
        "_CHAR_SIGN_RIGHT_BRACE": "}", "_CHAR_SIGN_LESS_THAN": "<", "_CHAR_SIGN_LARGER_THAN": ">",
        "_CHAR_SIGN_LEFT_PARANTHESIS": "(", "_CHAR_SIGN_RIGHT_PARANTHESIS": ")",
        "_CHAR_SIGN_LEFT_SQUARED_BRACKET": "[", "_CHAR_SIGN_RIGHT_SQUARED_BRACKET": "]",
        "_CHAR_SIGN_FILE_MODE_READ": "r", "_CHAR_SIGN_FILE_MODE_WRITE": "w",
        "_CHAR_SIGN_FILE_MODE_APPEND": "a", "_CHAR_SIGN_FILE_MODE_BINARY": "b",
        "_STR_NONE": "None", "_STR_EMPTY": "", "_STR_TIME_UNIT_MS": "ms", "_STR_ENCODING_UTF8": "utf-8",
        "_DASH_LINE_LONG": "-" * 80, "_DASH_LINE_SHORT": "-" * 5,
    }
    for name, value in expected.items():
        assert getattr(c, name) == value, name
    with pytest.raises(TypeError):
        _CommonDefines()


@pytest.mark.parametrize("text, plain, oneway", [
    ("true", True, True), ("false", False, False), ("True", None, False), ("FALSE", None, False),
    (" true", None, False), ("false ", None, False), ("1", None, False), ("", None, False),
    (True, None, False), (None, None, False), (0, None, False)])
def test_str_to_bool(text, plain, oneway):
    assert _CommonDefines._StrToBool(text) is plain
    assert _CommonDefines._StrToBool(text, bOneWayMatch_=True) is oneway
    assert _CommonDefines._StrToBool(text, 1) is oneway   # the switch is taken by its truth


def test_limits_and_protocol_versions():
    assert _Limits.MAX_INT == sys.maxsize == 2 ** 63 - 1
    assert _Limits.MIN_INT == -_Limits.MAX_INT - 1
    assert [m.value for m in _EPPVersion] == list(range(6))
    assert _EPPVersion.eVersion5 != 5 and _EPPVersion(5) is _EPPVersion.eVersion5
    assert not hasattr(_EPPVersion.eVersion5, "compactName")
    with pytest.raises(ValueError):
        _EPPVersion(6)


# ---- version record --------------------------------------------------------------------------

@pytest.fixture
def fe_version_reset():
    yield
    # The front end's record cannot be cleared; leave a known one behind.
    _FwVersion._SetFeVersionRawInfo((9, 9, 9))


def test_runtime_version_texts():
    v = _FwVersion
    assert v._GetRteVersionInfo() == "v1.0"
    assert v._GetRteVersionInfo(bShort_=True) == "v1.0"
    assert v._GetRteVersionInfo(bSkipPrefix_=True) == "1.0"
    assert v._GetRteVersionRawInfo() == (1, 0, 0)
    assert v._FwVersion__VER_RAW_INFO_RTE == (1, 0, None)


@pytest.mark.parametrize("raw, short, full, bare", [
    ((2, 3, 1), "v2.3", "v2.3.1", "2.3.1"),
    ((2, 3, 0), "v2.3", "v2.3", "2.3"),
    ((2, 3), "v2.3", "v2.3", "2.3"),
    ((2, 3, 1, "rc", 4), "v2.3", "v2.3.1", "2.3.1"),     # stage and sequence are dropped
])
def test_front_end_version_record(fe_version_reset, raw, short, full, bare):
    _FwVersion._SetFeVersionRawInfo(raw)
    assert _FwVersion._GetFeVersionInfo(bShort_=True) == short
    assert _FwVersion._GetFeVersionInfo() == full
    assert _FwVersion._GetFeVersionInfo(bSkipPrefix_=True) == bare


def test_version_text_of_any_record():
    g = _FwVersion._GetVersionInfo
    assert g((1, 2, 3, "b", 2)) == "v1.2.3b2"
    assert g((1, 2, 3, "b", 2), bShort_=True) == "v1.2b2"
    assert g((1, 2, None, None, 7), bSkipPrefix_=True) == "1.27"
    assert g(None, True, True) == "-"
    assert g((1, 2), bShort_=True) == "v1.2"
    with pytest.raises(IndexError):
        g((1, 2))
    with pytest.raises(TypeError):
        _FwVersion._SetFeVersionRawInfo(5)


class _NoTruth:
    """A switch whose truth value cannot be taken."""

    def __bool__(self):
        raise ValueError("no truth value")


@pytest.mark.parametrize("call", [
    lambda b: _CommonDefines._StrToBool("true", bOneWayMatch_=b),
    lambda b: _FwVersion._GetRteVersionInfo(bShort_=b),
    lambda b: _FwVersion._GetFeVersionInfo(bSkipPrefix_=b),
    lambda b: _FwVersion._GetVersionInfo((1, 2, 3), bShort_=b),
    lambda b: _SystemInfo._IsPythonVersionCompatible(3, 11, bExactMatch_=b),
])
def test_switch_without_truth_value_passes_its_error(call):
    # Switches are taken by their truth value: what taking it raises reaches the caller.
    with pytest.raises(ValueError, match="no truth value"):
        call(_NoTruth())


# ---- system information -----------------------------------------------------------------------

_VI = collections.namedtuple("_VI", "major minor micro releaselevel serial")


@pytest.fixture
def fake_version(monkeypatch):
    def Set(major, minor, micro=0, level="final"):
        monkeypatch.setattr(sys, "version_info", _VI(major, minor, micro, level, 0))
    return Set


def test_system_info_on_this_host():
    s = _SystemInfo
    assert s._IsPyVersionSupported() and not s._IsPyVersionSupportedFTPython()
    assert not s._IsPyVersionSupportedOfficialFTPython()
    assert s._IsLittleEndian() != s._IsBigEndian()
    assert s._IsLittleEndian() == (sys.byteorder == "little")
    assert sk._PyIsGilEnabled() is True and s._IsGilDisabled() is False
    ver = "{}.{}.{}".format(*sys.version_info[:3])
    assert s._GetPythonVer() == ver
    assert s._GetPythonVerInfo() == (ver, sys.version_info.major, sys.version_info.minor)
    assert s._GetPlatform() == "Linux" and s._IsPlatformLinux()
    assert not s._IsPlatformWindows() and not s._IsPlatformMacOS()
    assert s._SystemInfo__IsPlatform("linux") and s._SystemInfo__IsPlatform("LINUX")
    assert not s._SystemInfo__IsPlatform("Lin")
    assert s._GetCpuCoresCount() == sk._PyCpuCount() >= 1
    assert isinstance(_SystemInfo(), _SystemInfo)


@pytest.mark.parametrize("ver, args, expected", [
    ((4, 0), (3, 11), True),              # major and minor as a pair: 4.0 is newer than 3.11
    ((4, 0), (4,), True),
    ((3, 10), (3, 11), False),
    ((3, 11), (3, 11), True),
    ((3, 12), (3, 11), True),
    ((3, 11), (3,), True),
    ((2, 99), (3,), False),
    ((3, 11), (3, 11, True), True),
    ((3, 12), (3, 11, True), False),
    ((4, 11), (3, 11, True), False),
    ((3, 11), ("3", 11), False),
    ((3, 11), (3, "11"), False),
    ((3, 11), (3.0,), False),
])
def test_python_version_compatible(fake_version, ver, args, expected):
    fake_version(*ver)
    assert _SystemInfo._IsPythonVersionCompatible(*args) is expected


@pytest.mark.parametrize("ver, supported, ft, official", [
    ((3, 10, 4), False, False, False),
    ((3, 11, 2), True, False, False),
    ((3, 14, 0, "final"), True, True, True),
    ((3, 14, 0, "candidate"), True, True, False),
    ((3, 14, 1, "alpha"), True, True, True),
    ((4, 0, 0, "final"), True, True, True),
])
def test_version_support_queries(fake_version, ver, supported, ft, official):
    fake_version(*ver)
    s = _SystemInfo
    assert (s._IsPyVersionSupported(), s._IsPyVersionSupportedFTPython(),
            s._IsPyVersionSupportedOfficialFTPython()) == (supported, ft, official)


def test_cpu_count_unknown_gives_zero(monkeypatch):
    import os
    monkeypatch.setattr(os, "cpu_count", lambda: None)
    with pytest.raises(NotImplementedError):
        sk._PyCpuCount()
    assert _SystemInfo._GetCpuCoresCount() == 0
