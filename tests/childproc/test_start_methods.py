"""The start-method utilities behind the API gate's eight start-method requests: before
the framework is available, while it is, and with the multiprocessing subsystem off."""

import multiprocessing

import pytest

from childkit import K, raw, text
from _raz.fwssys.fwmp.api.forktoolscore import _ForkToolsCore as T
from _raz.fwssys.fwmp.api.spawnmoderule import _EProcessStartMethodID as R, _SpawnModeRule
from qyrbelrte.api import EProcessStartMethodID as P

UNAVAILABLE = text(K.eLogMsg_ForkToolsCore_TID_002)


def logged(reports, func):
    return [(code, msg) for src, fn, code, msg in reports.all() if fn == func]


def test_before_start_up_only_the_default_and_the_mapping_answer(reports):
    assert T._MPGetSystemDefaultStartMethodID() is P.Fork  # Linux, 3.11
    assert T._MPMapStartMethodToID("fork") is P.Fork
    assert logged(reports, "_LogWarning") == []
    answers = [T._MPIsCurrentStartMethod(P.Fork), T._MPIsValidStartMethodName("fork"),
               T._MPGetDefinedStartMethdsNameList(), T._MPGetCurrentStartMethodID(),
               T._MPGetCurrentStartMethodName(), T._MPCurrentStartMethodAsString()]
    assert answers == [False, False, None, None, None, None]
    assert logged(reports, "_LogWarning") == [(0, UNAVAILABLE)] * 6


@pytest.mark.usefixtures("fw_running")
class TestRunning:
    def test_exactly_one_method_is_current(self, reports):
        current = [m for m in (P.Spawn, P.Fork, P.ForkServer) if T._MPIsCurrentStartMethod(m)]
        assert current == [T._MPGetCurrentStartMethodID()] and T._MPIsCurrentStartMethod(P.SystemDefault) is False
        assert T._MPGetCurrentStartMethodName() == R(current[0]).compactName != "systemdefault"
        assert reports.all() == []

    @pytest.mark.parametrize("arg", [R.eFork, int(P.Fork), None], ids=repr)
    def test_anything_but_a_public_id_is_a_user_error(self, reports, arg):
        assert T._MPIsCurrentStartMethod(arg) is False
        assert logged(reports, "_LogErrorEC") == [("UE_00118", text(K.eLogMsg_ForkToolsCore_TID_001,
                                                                     type(arg).__name__, "EProcessStartMethodID"))]

    @pytest.mark.parametrize("name, valid", [("fork", True), ("Fork", False), (" fork", False),
                                             ("systemdefault", False), ("", False), (None, False)], ids=repr)
    def test_valid_names(self, reports, name, valid):
        assert T._MPIsValidStartMethodName(name) is valid
        assert reports.all() == []

    def test_defined_names_are_a_new_list_each_time(self):
        first = T._MPGetDefinedStartMethdsNameList()
        assert first == multiprocessing.get_all_start_methods()
        first.clear()
        assert T._MPGetDefinedStartMethdsNameList() == multiprocessing.get_all_start_methods()

    @pytest.mark.parametrize("name, answer, warned", [
        (None, P.SystemDefault, False), ("systemdefault", P.SystemDefault, False), (" spawn ", P.Spawn, False),
        ("Spawn", None, True), ("", None, False), (3, None, False),
    ], ids=repr)
    def test_mapping(self, reports, name, answer, warned):
        assert T._MPMapStartMethodToID(name) is answer
        assert len(logged(reports, "_LogWarning")) == warned

    def test_policy_text_and_arguments(self):
        policy = T._MPCurrentStartMethodAsString()
        assert policy == _SpawnModeRule._ToString() and policy.startswith(raw(K.eLogMsg_SpawnModeRule_TID_007).split("{")[0])
        with pytest.raises(TypeError):
            T._MPGetCurrentStartMethodID(1)
        assert T._ForkToolsCore__IsFWAvailable() is True


@pytest.mark.usefixtures("fw_running", "mp_off")
def test_with_multiprocessing_off_every_request_answers_neutrally_after_one_warning(reports):
    answers = [T._MPIsCurrentStartMethod(P.Fork), T._MPGetSystemDefaultStartMethodID(),
               T._MPIsValidStartMethodName("fork"), T._MPGetDefinedStartMethdsNameList(),
               T._MPGetCurrentStartMethodID(), T._MPGetCurrentStartMethodName(), T._MPMapStartMethodToID("fork"),
               T._MPCurrentStartMethodAsString()]
    assert answers == [False, None, False, None, None, None, None, None]
    assert [code for code, _ in logged(reports, "_XLogErrorEC")] == ["UE_00240"]
    assert logged(reports, "_LogWarning") == []


# utility -> (policy member it reaches, a replacement's answer, what the utility answers then)
REPLACED = {
    "_MPCurrentStartMethodAsString": ("_ToString", "replaced", "replaced"),
    "_MPGetDefinedStartMethdsNameList": ("_GetDefinedStartMethdsNameList", ["spawn"], ["spawn"]),
    "_MPGetCurrentStartMethodID": ("_GetCurrentStartMethodID", R.eSpawn, P.Spawn),
    "_MPGetSystemDefaultStartMethodID": ("_GetSystemDefaultStartMethodID", R.eSpawn, P.Spawn),
}


@pytest.mark.usefixtures("fw_running")
@pytest.mark.parametrize("utility", REPLACED)
def test_a_policy_member_replaced_on_its_class_is_what_the_utilities_reach(monkeypatch, utility):
    member, answer, expected = REPLACED[utility]
    monkeypatch.setattr(_SpawnModeRule, member, staticmethod(lambda *a, **k: answer))
    assert getattr(T, utility)() == expected


@pytest.mark.usefixtures("fw_running")
def test_a_replaced_policy_member_gets_the_utilitys_arguments(monkeypatch):
    asked = []
    monkeypatch.setattr(_SpawnModeRule, "_IsCurrentStartMethod", staticmethod(lambda smID_: asked.append(smID_) or True))
    monkeypatch.setattr(_SpawnModeRule, "_MapStartMethodToID", staticmethod(lambda n: asked.append(n) or R.eSpawn))
    assert T._MPIsCurrentStartMethod(P.ForkServer) is True and T._MPMapStartMethodToID("any") is P.Spawn
    assert asked == [R.eForkServer, "any"]
