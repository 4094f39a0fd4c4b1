"""Helpers of the API gate tests: recording doubles for the gate's class references, request
records and the gate's report texts."""

from types import SimpleNamespace

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _rfwg import gatecore as gc
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault

KEY = gc._EApiRequestKey

REFERENCES = ["_CXMessage", "_CXTaskError", "_CXTskXcp", "_CPTException", "_CPTWrappedException", "_CXPayload",
              "_CXTaskConfig", "_CRteConfig", "_CCoreEnvSetup", "_CCoreGateRoot", "_CCoreGateLinkAP",
              "_CLetterPostCore", "_CRCTAgent", "_CRCMTAgent", "_CXProcessAgent", "_CForkToolsCore",
              "_Mjournalface", "_Mjournalfaceroot"]

# The main keys in the order in which the gate compares them.
MAIN_CHAIN = ["eStartQyrFW", "eStopQyrFW", "eJoinQyrFW", "eJoinTasks", "eJoinProcesses", "eTerminateProcesses",
              "eIsCurTaskErrorFree", "eIsCurTaskFatalErrorFree", "eGetCurTaskError", "eClearCurTaskError",
              "eSetCurTaskError", "eSetCurTaskErrorEC", "eSetCurTaskFatalError", "eSetCurTaskFatalErrorEC",
              "eIsFwAvailable", "eIsLcFailureFree", "eIsTaskRunning", "eIsFTPythonVersion", "eGetLcFailure",
              "eGetQyrbelFeVersion", "eGetQyrbelRteVersion", "eGetPythonVersion", "eGetPlatform",
              "eGetAvailableCpuCoresCount", "eLogTrace", "eLogDebug", "eLogInfo", "eLogWarning", "eLogError",
              "eLogErrorEC", "eLogFatal", "eLogFatalEC", "eJournalFault", "eJournalFaultEC", "eRtePolicyGetConfig",
              "eRtePolicyConfigure", "eIsCurrentStartMethod", "eGetSystemDefaultStartMethodID",
              "eIsValidStartMethodName", "eGetDefinedStartMethdsNameList", "eGetCurrentStartMethodID",
              "eGetCurrentStartMethodName", "eMapStartMethodToID", "eCurrentProcessStartMethodAsString",
              "eGetCTask", "eCreateRCTA", "eCreatePA"]
FAST_CHAIN = ["eCreatePayload", "eSendMessage", "eBroadcastMessage", "eGetDefaultRunPhaseFrequencyMS",
              "eGetDefaultRunPhaseMaxProcessingTimeMS"]

R, J = "_CCoreGateRoot", "_Mjournalfaceroot"
F, M, T = "_CForkToolsCore", "_CLetterPostCore", "_CXTaskConfig"
# key -> (reference, operation or None for the reference itself); the plain targets, called
# with the request's arguments as they are.
PLAIN = {
    "eStartQyrFW": (R, "FwApiStartQyrFW"), "eStopQyrFW": (R, "FwApiStopQyrFW"), "eJoinQyrFW": (R, "FwApiJoinQyrFW"),
    "eTerminateProcesses": (R, "FwApiTerminateProcesses"), "eIsFwAvailable": (R, "FwApiIsFwAvailable"),
    "eIsLcFailureFree": (R, "FwApiIsLcErrorFree"), "eGetLcFailure": (R, "FwApiGetLcFailure"),
    "eIsTaskRunning": (R, "FwApiIsXTaskRunning"), "eIsFTPythonVersion": (R, "FwApiIsFTPythonVersion"),
    "eGetQyrbelFeVersion": (R, "FwApiGetQyrbelFeVer"), "eGetQyrbelRteVersion": (R, "FwApiGetQyrbelRteVer"),
    "eGetPythonVersion": (R, "FwApiGetPythonVer"), "eGetPlatform": (R, "FwApiGetPlatform"),
    "eGetAvailableCpuCoresCount": (R, "FwApiAvailableCpuCoresCount"),
    "eIsCurTaskErrorFree": (J, "_XIsErrorFree"), "eIsCurTaskFatalErrorFree": (J, "_XIsFatalErrorFree"),
    "eGetCurTaskError": (J, "_XGetCurrentError"), "eClearCurTaskError": (J, "_XClearCurrentError"),
    "eSetCurTaskError": (J, "_XSetError"), "eSetCurTaskErrorEC": (J, "_XSetErrorEC"),
    "eSetCurTaskFatalError": (J, "_XSetFatalError"), "eSetCurTaskFatalErrorEC": (J, "_XSetFatalErrorEC"),
    "eLogTrace": (J, "_XLogTrace"), "eLogDebug": (J, "_XLogDebug"), "eLogInfo": (J, "_XLogInfo"),
    "eLogWarning": (J, "_XLogWarning"), "eLogError": (J, "_XLogError"), "eLogErrorEC": (J, "_XLogErrorEC"),
    "eLogFatal": (J, "_XLogFatal"), "eLogFatalEC": (J, "_XLogFatalEC"), "eJournalFault": (J, "_XJournalFault"),
    "eJournalFaultEC": (J, "_XJournalFaultEC"),
    "eIsCurrentStartMethod": (F, "_MPIsCurrentStartMethod"),
    "eGetSystemDefaultStartMethodID": (F, "_MPGetSystemDefaultStartMethodID"),
    "eIsValidStartMethodName": (F, "_MPIsValidStartMethodName"),
    "eGetDefinedStartMethdsNameList": (F, "_MPGetDefinedStartMethdsNameList"),
    "eGetCurrentStartMethodID": (F, "_MPGetCurrentStartMethodID"),
    "eGetCurrentStartMethodName": (F, "_MPGetCurrentStartMethodName"),
    "eMapStartMethodToID": (F, "_MPMapStartMethodToID"),
    "eCurrentProcessStartMethodAsString": (F, "_MPCurrentStartMethodAsString"),
    "eSendMessage": (M, "_SendXMsg"), "eBroadcastMessage": (M, "_BroadcastXMsg"),
    "eGetDefaultRunPhaseFrequencyMS": (T, "GetDefaultRunPhaseFrequencyMS"),
    "eGetDefaultRunPhaseMaxProcessingTimeMS": (T, "GetDefaultRunPhaseMaxProcessingTimeMS"),
    "eCreatePA": ("_CXProcessAgent", None),
}


def request(key, args=(), kwargs=None, out=None, **extra):
    """A request record as the front end builds it (any object with the four attributes)."""
    return SimpleNamespace(_hpK=KEY[key] if isinstance(key, str) else key, _hpA=args,
                           _hpA2={} if kwargs is None else kwargs, _hpA3=out, **extra)


def failure_text(xcp_type, key, xcp):
    return _CoreWordingVault.GetText(K.eLogMsg_ApiSigDecl_TID_005).format(xcp_type.__name__, key, xcp)


class Calls:
    """What the doubles were asked, in order: (reference, operation or None, args, kwargs)."""

    def __init__(self):
        self.log = []


class Double:
    """A class reference: calling it or any of its operations records the call and answers
    `answers[(reference, operation)]` (default: a fresh marker object), or raises it when it
    is an exception."""

    def __init__(self, name, calls, answers):
        self._name, self._calls, self._answers = name, calls, answers

    def _answer(self, op, args, kwargs):
        self._calls.log.append((self._name, op, args, kwargs))
        answer = self._answers.get((self._name, op), Marker(self._name, op))
        if isinstance(answer, BaseException):
            raise answer
        return answer(*args, **kwargs) if callable(answer) and not isinstance(answer, Marker) else answer

    def __call__(self, *args, **kwargs):
        return self._answer(None, args, kwargs)

    def __getattr__(self, op):
        if op.startswith("__"):
            raise AttributeError(op)
        return lambda *args, **kwargs: self._answer(op, args, kwargs)


class Marker:
    """A distinct answer of a double, valid as a payload."""

    isValidPayload = True

    def __init__(self, ref, op):
        self.made_by = (ref, op)

    def __repr__(self):
        return f"<answer of {self.made_by}>"
