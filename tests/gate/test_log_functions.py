"""The application's log and current-task error functions: the exact call of the full logging
interface (error code first, the application's marks), the host's type errors before anything
is forwarded, and the answers of the queries."""

from types import SimpleNamespace

import pytest

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwmt.api import journalfaceroot as jr

M, C, X = "the message", 20042, ValueError("cause")
ECSM, AC = {"bECSM_": True}, {"bAC_": True}


class Face:
    """The logging interface: records each call, answers `answers[name]` (none by default)."""

    def __init__(self):
        self.calls, self.answers = [], {}

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return self.answers.get(name, "an answer that is dropped")
        return call


@pytest.fixture
def face(monkeypatch):
    f = Face()
    monkeypatch.setattr(jr, "journalface", f)
    return f


@pytest.mark.parametrize("func, args, kwargs, call", [
    ("_XLogTrace", (M,), {}, ("_XLogTrace", (M,), {})),
    ("_XLogDebug", (), {"msg_": M}, ("_XLogDebug", (M,), {})),
    ("_XLogInfo", (M,), {}, ("_XLogInfo", (M,), AC)),
    ("_XLogWarning", (M,), {}, ("_XLogWarning", (M,), AC)),
    ("_XLogError", (M,), {}, ("_XLogErrorEC", (None, M), ECSM)),
    ("_XLogErrorEC", (M,), {}, ("_XLogErrorEC", (None, M), ECSM)),
    ("_XLogErrorEC", (M,), {"errCode_": C}, ("_XLogErrorEC", (C, M), ECSM)),
    ("_XLogErrorEC", (), {"errCode_": C, "msg_": M}, ("_XLogErrorEC", (C, M), ECSM)),
    ("_XLogFatal", (M,), {}, ("_XLogFatalEC", (None, M), ECSM)),
    ("_XLogFatalEC", (M, C), {}, ("_XLogFatalEC", (C, M), ECSM)),
    ("_XJournalFault", (M, X), {}, ("_XLogSysExceptionEC", (None, M, X), ECSM)),
    ("_XJournalFaultEC", (M, X, C), {}, ("_XLogSysExceptionEC", (C, M, X), ECSM)),
    ("_XSetError", (M,), {}, ("_SetXErrorEC", (None, M), {})),
    ("_XSetErrorEC", (M, C), {}, ("_SetXErrorEC", (C, M), {})),
    ("_XSetFatalError", (M,), {}, ("_SetXFatalErrorEC", (None, M), {})),
    ("_XSetFatalErrorEC", (), {"msg_": M, "errCode_": C}, ("_SetXFatalErrorEC", (C, M), {})),
], ids=lambda v: v if isinstance(v, str) else None)
def test_each_function_makes_one_exact_call_and_answers_none(face, func, args, kwargs, call):
    assert getattr(jr, func)(*args, **kwargs) is None
    assert face.calls == [call]


@pytest.mark.parametrize("func, args, kwargs", [
    ("_XJournalFaultEC", (M, X), {}), ("_XSetErrorEC", (M,), {}), ("_XSetFatalErrorEC", (M,), {}),
    ("_XLogTrace", (M, 1), {}), ("_XLogInfo", (), {"message": M}), ("_XLogErrorEC", (M,), {"msg_": M}),
    ("_XIsErrorFree", (1,), {}), ("_XLogWarning", (), {}),
])
def test_a_wrong_call_is_a_type_error_and_forwards_nothing(face, func, args, kwargs):
    with pytest.raises(TypeError):
        getattr(jr, func)(*args, **kwargs)
    assert face.calls == []


@pytest.mark.parametrize("current, free, fatal_free", [
    (None, True, True),
    (SimpleNamespace(isFatalError=False), False, True),
    (SimpleNamespace(isFatalError=True), False, False),
    (SimpleNamespace(isFatalError=0), False, True),
])
def test_the_queries_follow_the_current_error(face, current, free, fatal_free):
    face.answers["_GetCurrentXTaskError"] = current
    assert (jr._XIsErrorFree(), jr._XIsFatalErrorFree(), jr._XGetCurrentError()) == (free, fatal_free, current)
    assert [name for name, *_ in face.calls] == ["_GetCurrentXTaskError"] * 3


@pytest.mark.parametrize("answer", [False, None, True, "any"])
def test_clear_answers_the_interface_s_answer(face, answer):
    face.answers["_ClearCurrentXTaskError"] = answer
    assert jr._XClearCurrentError() is answer


def test_what_the_interface_raises_passes(face):
    face.answers["_GetCurrentXTaskError"] = SimpleNamespace()  # no isFatalError
    with pytest.raises(AttributeError):
        jr._XIsFatalErrorFree()


LOG_KEYS = ["_XLogTrace", "_XLogDebug", "_XLogInfo", "_XLogWarning"]


@pytest.mark.parametrize("func", LOG_KEYS)
@pytest.mark.parametrize("where", ["gate's reference", "the function", "the full interface's function"])
def test_a_log_request_through_the_gate_reaches_a_replaced_function(monkeypatch, func, where):
    """The gate and the log functions go to C++ only past their own functions: a function
    replaced in either module, or a reference replaced in the gate, is called."""
    from _rfwg import gatecore as gc
    from _raz.fwssys.fwcore.logging import journalface as jf
    calls = []

    def record(*args, **kwargs):
        calls.append((args, kwargs))
        return "dropped"
    if where == "gate's reference":
        monkeypatch.setitem(vars(gc), "_Mjournalfaceroot", SimpleNamespace(**{func: record}))
    elif where == "the function":
        monkeypatch.setattr(jr, func, record)
    else:
        monkeypatch.setattr(jf, func, record)
    key = gc._EApiRequestKey["eLog" + func[len("_XLog"):]]
    answer = None if where == "the full interface's function" else "dropped"  # the gate answers its target's
    for args, kwargs in [((M,), {}), ((), {"msg_": M}), ([M], {})]:
        assert gc._HMAIF(SimpleNamespace(_hpK=key, _hpA=args, _hpA2=kwargs, _hpA3=None)) == answer
    forwarded = AC if func in ("_XLogInfo", "_XLogWarning") else {}
    if where == "the full interface's function":
        assert calls == [((M,), forwarded)] * 3
    else:
        assert calls == [((M,), {}), ((), {"msg_": M}), ((M,), {})]
