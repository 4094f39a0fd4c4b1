"""The API request dispatcher: each key reaches its one target with the request's arguments,
the fast and the main chain, the sorting of what a target raises, the out-list of the join
requests, the payload check and the fresh policy view."""

import pytest

import gatekit as gk
from gatekit import KEY, request
from qyrbelrte.api import ITaskException

HMAIF = gk.gc._HMAIF
ARGS, KWARGS = (1, "two"), {"k_": 3}


def reported(reports):
    return [(code, msg) for src, fn, code, msg in reports.all() if fn == "_LogErrorEC"]


def test_the_key_enumeration():
    assert len(KEY) == 52 and [k.name for k in KEY if k._hpP] == gk.FAST_CHAIN
    assert sorted(k.name for k in KEY if not k._hpP) == sorted(gk.MAIN_CHAIN)
    assert all(k._hpKN == k.name for k in KEY)
    # The tables below reach every key.
    others = {"eJoinTasks", "eJoinProcesses", "eGetCTask", "eRtePolicyGetConfig", "eRtePolicyConfigure",
              "eCreateRCTA", "eCreatePayload"}
    assert set(gk.PLAIN) | others == {k.name for k in KEY} and not set(gk.PLAIN) & others


@pytest.mark.parametrize("key", sorted(gk.PLAIN), ids=str)
def test_each_key_calls_its_one_target_with_the_arguments_as_given(doubles, reports, key):
    ref, op = gk.PLAIN[key]
    answer = object()
    doubles.answers[(ref, op)] = answer
    assert HMAIF(request(key, list(ARGS), dict(KWARGS))) is answer
    assert doubles.log == [(ref, op, ARGS, KWARGS)]
    assert reported(reports) == []


@pytest.mark.parametrize("key, calls", [
    ("eGetCTask", [("_CCoreGateLinkAP", "_APGetCurRcTask", (), {})]),
    ("eRtePolicyGetConfig", [("_CRteConfig", None, (), {})]),
    ("eRtePolicyConfigure", [("_CCoreEnvSetup", "_ConfigureRtePolicy", ARGS, KWARGS), ("_CRteConfig", None, (), {})]),
])
def test_targets_without_arguments_ignore_the_request_s(doubles, key, calls):
    view = object()
    doubles.answers[("_CRteConfig", None)] = view
    answer = HMAIF(request(key, ARGS, KWARGS))
    assert doubles.log == calls
    assert key == "eGetCTask" or answer is view


def test_configure_answers_a_fresh_view_whatever_the_policy_answers(doubles):
    doubles.answers[("_CCoreEnvSetup", "_ConfigureRtePolicy")] = False
    first, second = (HMAIF(request("eRtePolicyConfigure", (7,))) for _ in range(2))
    assert first is not second and all(isinstance(v, gk.Marker) for v in (first, second))
    doubles.log.clear()
    doubles.answers[("_CCoreEnvSetup", "_ConfigureRtePolicy")] = TypeError("missing fwrtePolicy_")
    assert HMAIF(request("eRtePolicyConfigure", ())) is None  # refused by the target: no view made
    assert [ref for ref, *_ in doubles.log] == ["_CCoreEnvSetup"]


@pytest.mark.parametrize("selector, cls", [(True, "_CRCMTAgent"), (1, "_CRCMTAgent"), (0, "_CRCTAgent"),
                                           (False, "_CRCTAgent"), (None, "_CRCTAgent"), ("", "_CRCTAgent")])
def test_the_agent_class_follows_the_selector_and_gets_the_positional_arguments_only(doubles, selector, cls):
    agent = HMAIF(request("eCreateRCTA", [selector, "task"], {"cbRun_": print}))
    assert doubles.log == [(cls, None, (selector, "task"), {})] and agent.made_by == (cls, None)


class FirstIsMain(tuple):
    """A tuple whose own indexing answers the main agent's selector for the first item."""

    def __getitem__(self, i):
        return True if i == 0 else tuple.__getitem__(self, i)


@pytest.mark.parametrize("args, cls, passed", [
    ((0, "task"), "_CRCTAgent", (0, "task")),
    ([1, "task"], "_CRCMTAgent", (1, "task")),
    (FirstIsMain((0, "task")), "_CRCMTAgent", (0, "task")),  # its own indexing picks the class
])
def test_the_selector_is_read_as_the_arguments_index_it(doubles, args, cls, passed):
    HMAIF(request("eCreateRCTA", args))
    assert doubles.log == [(cls, None, passed, {})]


@pytest.mark.parametrize("args, text", [((), "tuple index out of range"), ([], "list index out of range")])
def test_a_creation_without_a_selector_is_reported(doubles, reports, args, text):
    assert HMAIF(request("eCreateRCTA", args)) is None
    assert reported(reports) == [("UE_00273", gk.failure_text(IndexError, "eCreateRCTA", text))]
    assert doubles.log == []


def test_a_fast_path_key_is_compared_with_the_fast_keys_only(doubles):
    class Key:
        """A key that records what it is compared with."""

        def __init__(self, equal_to, fast):
            self.equal_to, self._hpP, self._hpKN, self.seen = equal_to, fast, "probe", []

        def __eq__(self, other):
            self.seen.append(other)
            return other is self.equal_to

    send = Key(KEY.eSendMessage, True)
    HMAIF(request(send))
    assert send.seen == [KEY.eCreatePayload, KEY.eSendMessage] and doubles.log[0][:2] == ("_CLetterPostCore", "_SendXMsg")
    # A key marked for the other chain meets every member of it, in order, and none equals.
    wrong = Key(KEY.eSendMessage, False)
    assert HMAIF(request(wrong)) is None
    assert wrong.seen == [KEY[n] for n in gk.MAIN_CHAIN] and len(doubles.log) == 1


def test_an_unknown_key_answers_none_silently(doubles, reports):
    stranger = type("Stranger", (), {"_hpP": False, "_hpKN": "stranger"})()
    out = ["old"]
    assert HMAIF(request(stranger, ARGS, KWARGS, out=out)) is None
    assert doubles.log == [] and reports.all() == [] and out == ["old"]


@pytest.mark.parametrize("mutate, xcp_type, text", [
    (dict(_hpA2=None), TypeError, "'NoneType' object is not iterable"),
    (dict(_hpA=5), TypeError, "'int' object is not iterable"),
])
def test_a_malformed_request_is_reported_and_answers_none(doubles, reports, mutate, xcp_type, text):
    req = request("eGetPlatform")
    vars(req).update(mutate)
    assert HMAIF(req) is None
    assert doubles.log == []
    assert reported(reports) == [("UE_00273", gk.failure_text(xcp_type, "eGetPlatform", text))]


@pytest.mark.parametrize("key, args, xcp, text", [
    ("eGetPlatform", (), ValueError("bad value"), "bad value"),
    ("eCreateRCTA", (), None, "tuple index out of range"),
])
def test_an_ordinary_failure_is_one_report_and_no_answer(doubles, reports, key, args, xcp, text):
    if xcp is not None:
        doubles.answers[gk.PLAIN[key]] = xcp
    assert HMAIF(request(key, args)) is None
    xcp_type = type(xcp) if xcp is not None else IndexError
    assert reported(reports) == [("UE_00273", gk.failure_text(xcp_type, key, text))]
    assert key != "eCreateRCTA" or doubles.log == []


@pytest.mark.parametrize("xcp", [ITaskException("task"), KeyboardInterrupt(), SystemExit(3)], ids=repr)
def test_task_exceptions_and_non_errors_pass_unchanged(doubles, reports, xcp):
    doubles.answers[("_CCoreGateRoot", "FwApiJoinQyrFW")] = xcp
    with pytest.raises(BaseException) as caught:
        HMAIF(request("eJoinQyrFW"))
    assert caught.value is xcp and reports.all() == []


def test_a_record_without_a_key_fails_in_the_report_too(doubles):
    with pytest.raises(AttributeError):
        HMAIF(object())


@pytest.mark.parametrize("result, out, answer, after, failed", [
    ((2, ["t1", "t2"]), ["old"], 2, ["t1", "t2"], None),
    ((0, None), ["old"], 0, [], None),
    ((0, []), ["old"], 0, [], None),
    ((0, ("t1",)), ["old"], 0, [], None),          # not a list: nothing appended
    ((1, ["t1"]), None, 1, None, None),            # no out-list
    ((1, ["t1"]), ("old",), 1, ("old",), None),    # a tuple is no out-list
    ([3, ["t3"]], ["old"], 3, ["t3"], None),       # any pair
    (5, ["old"], None, ["old"], TypeError),
    ((1,), ["old"], None, ["old"], ValueError),
    ((1, [], 2), ["old"], None, ["old"], ValueError),
], ids=repr)
@pytest.mark.parametrize("key", ["eJoinTasks", "eJoinProcesses"])
def test_join_requests_fill_the_out_list(doubles, reports, key, result, out, answer, after, failed):
    doubles.answers[("_CCoreGateRoot", "FwApi" + key[1:])] = result
    assert HMAIF(request(key, (["t1"], 1.0), out=out)) == answer
    assert out == after and doubles.log[0][2:] == ((["t1"], 1.0), {})
    assert [code for code, _ in reported(reports)] == ([] if failed is None else ["UE_00273"])


def test_a_failing_out_list_keeps_the_stored_answer(doubles, reports):
    class Stubborn(list):
        def clear(self):
            raise RuntimeError("no")

    doubles.answers[("_CCoreGateRoot", "FwApiJoinTasks")] = (4, ["t"])
    assert HMAIF(request("eJoinTasks", out=Stubborn(["old"]))) == 4
    assert [code for code, _ in reported(reports)] == ["UE_00273"]


@pytest.mark.parametrize("valid, answered", [(True, True), (False, False), (0, False)])
def test_a_payload_is_answered_only_when_valid(doubles, valid, answered):
    payload = type("Payload", (), {"isValidPayload": valid})()
    doubles.answers[("_CXPayload", None)] = payload
    assert HMAIF(request("eCreatePayload", ({"a": 1},), {"bSkipSerDes_": True})) is (payload if answered else None)
    assert doubles.log == [("_CXPayload", None, ({"a": 1},), {"bSkipSerDes_": True})]


def test_a_failing_validity_query_keeps_the_payload(doubles, reports):
    class Broken:
        @property
        def isValidPayload(self):
            raise RuntimeError("unknown")

    payload = Broken()
    doubles.answers[("_CXPayload", None)] = payload
    assert HMAIF(request("eCreatePayload")) is payload
    assert [code for code, _ in reported(reports)] == ["UE_00273"]


def test_a_missing_target_is_refused_like_a_failed_call(reports, monkeypatch):
    monkeypatch.setitem(vars(gk.gc), "_CXProcessAgent", gk.gc._GateTargetMissing("somewhere._Nothing"))
    assert HMAIF(request("eCreatePA", (print,))) is None
    assert reported(reports) == [("UE_00273", gk.failure_text(ImportError, "eCreatePA", "somewhere._Nothing is not available"))]
