"""The runtime configuration view: a live view of the policy singleton."""

import pytest

import qyrbelrte  # noqa: F401
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd
from _rfwa.coreenvsetup import _CoreEnvSetup
from _rfwg.gatesettings import _RteConfig
from qyrbelrte.api import ERtePolicyID as P
from qyrbelrte.api import IRteConfig

SWITCHES = ("isAutoStopEnabled", "isForcedAutoStopEnabled", "isTerminalModeEnabled", "isSubSystemMessagingDisabled",
            "isSubSystemMultiProcessingDisabled", "isExceptionTrackingOfChildProcessesDisabled",
            "isLogRDConsoleSinkDisabled", "isLogRDFileSinkEnabled", "isLogRDTcpSinkEnabled")


@pytest.fixture
def fresh_policy():
    def reset():
        _CoreEnvSetup._GetInstance().CleanUp()
        _CoreCommons._DepInjection(_EDepInjCmd.eDeInject)
    reset()
    yield
    reset()


def answers(v):
    return (v.isValid,) + tuple(getattr(v, s) for s in SWITCHES)


def test_defaults_and_a_live_view(fresh_policy):
    v = _RteConfig()
    assert isinstance(v, IRteConfig) and answers(v) == (True, True) + (False,) * 8
    assert not _CoreEnvSetup._GetInstance()._isFrozen
    _CoreEnvSetup._ConfigureRtePolicy([P.eEnableTerminalMode, P.eDisableSubSystemMultiProcessing])
    assert (v.isTerminalModeEnabled, v.isSubSystemMultiProcessingDisabled, v.isValid) == (True, True, True)
    assert str(v) == str(_CoreEnvSetup._GetInstance()) != ""
    with pytest.raises(AttributeError):
        v.extra = 1


def test_a_refused_configuration_and_a_cleaned_up_policy(fresh_policy):
    v = _RteConfig()
    _CoreEnvSetup._ConfigureRtePolicy("not a policy")
    assert not v.isValid and not _RteConfig().isValid
    _CoreEnvSetup._GetInstance().CleanUp()
    assert answers(v) == (False,) * 10 and str(v) == ""


# the policy's query replaced on its class, the view's property that reads it, its answer as
# built and once replaced
@pytest.mark.parametrize("member,view,built,replaced", [
    ("_isValid", "isValid", True, "replaced"),
    ("_isAutoStopEnabled", "isAutoStopEnabled", True, False),
    ("_isLogRDTcpSinkEnabled", "isLogRDTcpSinkEnabled", False, True),
])
def test_a_policy_query_replaced_in_python_is_what_the_view_answers(fresh_policy, monkeypatch, member, view, built,
                                                                     replaced):
    v = _RteConfig()
    assert getattr(v, view) is built
    monkeypatch.setattr(_CoreEnvSetup, member, property(lambda s: replaced))
    assert getattr(v, view) is replaced and getattr(_RteConfig(), view) is replaced


def test_the_policy_text_replaced_in_python_is_what_the_view_shows(fresh_policy, monkeypatch):
    v = _RteConfig()
    built = str(v)
    assert built == str(_CoreEnvSetup._GetInstance()) != ""
    monkeypatch.setattr(_CoreEnvSetup, "__str__", lambda s: "replaced")
    assert str(v) == "replaced"
