"""The gate's facade factories: one new facade per call over the argument as given, the
child-process exception's facade chosen by its reason, the payload factory's keywords."""

from types import SimpleNamespace

import pytest

import gatekit as gk

gc = gk.gc


class Text(str):
    pass


@pytest.mark.parametrize("reason, facade", [
    ("it failed", "_CPTWrappedException"), ("", "_CPTWrappedException"), (Text("sub"), "_CPTWrappedException"),
    (None, "_CPTException"), (ValueError("x"), "_CPTException"), (b"bytes", "_CPTException"), (7, "_CPTException"),
])
def test_the_child_process_facade_follows_the_reason(doubles, reason, facade):
    xcp = SimpleNamespace(reason=reason)
    made = gc._HMCPTX(xcp)
    assert made.made_by == (facade, None) and doubles.log == [(facade, None, (xcp,), {})]


@pytest.mark.parametrize("factory, ref", [(gc._HMCM, "_CXMessage"), (gc._HMCTE, "_CXTaskError"),
                                          (gc._HMCTX, "_CXTskXcp")])
def test_each_call_makes_a_new_facade_over_the_argument_as_given(doubles, factory, ref):
    arg = object()
    first, second = factory(arg), factory(arg)
    assert first is not second and doubles.log == [(ref, None, (arg,), {})] * 2


@pytest.mark.parametrize("args, kwargs, passed", [
    ((), {}, {"cont_": None, "bSkipSerDes_": False}),
    (({"a": 1},), {}, {"cont_": {"a": 1}, "bSkipSerDes_": False}),
    ((), {"bSkipSerDes_": True}, {"cont_": None, "bSkipSerDes_": True}),
])
def test_the_payload_factory_passes_both_values_by_name(doubles, args, kwargs, passed):
    gc._HMCP(*args, **kwargs)
    assert doubles.log == [("_CXPayload", None, (), passed)]


def test_what_the_facade_raises_reaches_the_caller(doubles):
    doubles.answers[("_CXTskXcp", None)] = RuntimeError("refused")
    with pytest.raises(RuntimeError, match="refused"):
        gc._HMCTX(object())
    with pytest.raises(AttributeError):
        gc._HMCPTX(object())  # no reason to read


@pytest.mark.usefixtures("messaging_off")
def test_the_real_payload_is_made_empty_while_messaging_is_off():
    payload = gc._HMCP({"a": 1})
    assert isinstance(payload, gc.IXPayload) and payload.isValidPayload is False


def test_references_read_their_class_at_each_use_and_a_missing_target_refuses_each_use(monkeypatch):
    from _raz.fwssys.fwmp.api import forktoolscore
    assert gc._CForkToolsCore is forktoolscore._ForkToolsCore
    monkeypatch.setattr(forktoolscore, "_ForkToolsCore", int)
    assert gc._CForkToolsCore is int and "_CForkToolsCore" not in vars(gc)
    missing = gc._GateTargetMissing("a.b._C")
    with pytest.raises(ImportError, match="a.b._C is not available"):
        missing()
    with pytest.raises(ImportError):
        missing.anything
    with pytest.raises(AttributeError):
        gc._NoSuchReference
