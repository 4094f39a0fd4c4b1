# The API gate: the one entry of a front end into the runtime (help(gatecore) tells more).
from enum import IntEnum
from typing import Any, Iterable, Protocol

from qyrbelrte.api import IMessage as IMessage
from qyrbelrte.api import IPTException as IPTException
from qyrbelrte.api import IPTWrappedException as IPTWrappedException
from qyrbelrte.api import ITaskError as ITaskError
from qyrbelrte.api import ITaskException as ITaskException
from qyrbelrte.api import IXPayload as IXPayload

__all__ = ("_ApiRequest", "_EApiRequestKey", "_HMAIF", "_HMCM", "_HMCTE", "_HMCTX", "_HMCPTX", "_HMCP")

# Defined by other modules of the runtime and handed on here.
_EFwErrorCode: Any
_ECoreWordingKey: Any
_CoreWordingVault: Any

class _EApiRequestKey(IntEnum):
    eStartQyrFW = 1
    eStopQyrFW = 2
    eJoinQyrFW = 3
    eJoinTasks = 4
    eJoinProcesses = 5
    eTerminateProcesses = 6
    eIsFwAvailable = 7
    eIsLcFailureFree = 8
    eGetLcFailure = 9
    eIsTaskRunning = 10
    eGetCTask = 11
    eIsFTPythonVersion = 12
    eGetQyrbelFeVersion = 13
    eGetQyrbelRteVersion = 14
    eGetPythonVersion = 15
    eGetPlatform = 16
    eGetAvailableCpuCoresCount = 17
    eIsCurTaskErrorFree = 18
    eIsCurTaskFatalErrorFree = 19
    eGetCurTaskError = 20
    eClearCurTaskError = 21
    eSetCurTaskError = 22
    eSetCurTaskErrorEC = 23
    eSetCurTaskFatalError = 24
    eSetCurTaskFatalErrorEC = 25
    eLogTrace = 26
    eLogDebug = 27
    eLogInfo = 28
    eLogWarning = 29
    eLogError = 30
    eLogErrorEC = 31
    eLogFatal = 32
    eLogFatalEC = 33
    eJournalFault = 34
    eJournalFaultEC = 35
    eRtePolicyGetConfig = 36
    eRtePolicyConfigure = 37
    eIsCurrentStartMethod = 38
    eGetSystemDefaultStartMethodID = 39
    eIsValidStartMethodName = 40
    eGetDefinedStartMethdsNameList = 41
    eGetCurrentStartMethodID = 42
    eGetCurrentStartMethodName = 43
    eMapStartMethodToID = 44
    eCurrentProcessStartMethodAsString = 45
    eCreatePayload = 46
    eSendMessage = 47
    eBroadcastMessage = 48
    eGetDefaultRunPhaseFrequencyMS = 49
    eGetDefaultRunPhaseMaxProcessingTimeMS = 50
    eCreateRCTA = 51
    eCreatePA = 52
    @property
    def _hpP(self) -> bool: ...
    @property
    def _hpKN(self) -> str: ...

class _ApiRequest:
    _hpK: _EApiRequestKey
    _hpA: Iterable[Any]
    _hpA2: dict[str, Any]
    _hpA3: list[Any] | None
    def __init__(self, key_: _EApiRequestKey, args_: Iterable[Any] = (), kwargs_: dict[str, Any] | None = None,
                 outList_: list[Any] | None = None) -> None: ...

class _Request(Protocol):
    """Any object with the four attributes of a request record serves as one."""

    _hpK: Any
    _hpA: Any
    _hpA2: Any
    _hpA3: Any

class _GateTargetMissing:
    def __init__(self, what_: str) -> None: ...
    def __call__(self, *args: Any, **kwargs: Any) -> Any: ...
    def __getattr__(self, name_: str) -> Any: ...

def _HMAIF(apir_: _Request) -> Any: ...
def _HMCM(msg_: Any) -> IMessage: ...
def _HMCTE(terr_: Any) -> ITaskError: ...
def _HMCTX(txcp_: Any) -> ITaskException: ...
def _HMCPTX(xcp_: Any) -> IPTException: ...
def _HMCP(cont_: dict[str, Any] | None = None, bSkipSerDes_: bool = False) -> IXPayload: ...

# The class references of the front end's facades (_CXMessage, _CXPayload, ...).
def __getattr__(name_: str) -> Any: ...
