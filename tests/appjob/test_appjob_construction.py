"""The user task's construction: its refusals in their order, the booking and naming of the
configuration, the mirror and connection it makes, and the one main task of the process."""

import pytest

from appjobkit import OwnRun, agent, config, extension, text
from standins import noting
from threadkit import Worker

from _raz.fwssys.assys import corecommons
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwmt.api.appjobenvoy import _AppJobEnvoy
from _raz.fwssys.fwmt.jobsettingsaddon import _JobSettingsAddon
from _raz.fwssys.fwmt.ruzar.appjob import _AppJob
from _raz.fwssys.fwmt.ruzar.appjoblink import _AppJobLink
from _raz.fwssys.fwmt.ruzar.appjobterms import _RUzarMirror
from qyrbelrte.api import CompoundTUID

pytestmark = pytest.mark.timeout(60)


class RunState:
    """A run-state record whose stop test answers `answers` in turn (the last one after)."""

    def __init__(self, *answers):
        self.answers = list(answers)

    def _HMLZAC(self):
        return self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]


@pytest.fixture
def run_state():
    saved = corecommons._HMDivCF()
    yield lambda rs: _CoreCommons._HMDivCG(rs)
    _CoreCommons._HMDivCG(saved)


def stopping_record():
    rs = _HCLZ()
    rs._HMLZBC(bFwssmEnabled_=True)
    return rs


def made(cfg, inst=None):
    return _AppJob(agent(inst if inst is not None else OwnRun(), cfg), cfg)


@pytest.mark.parametrize("case, codes", [
    ("no agent", ["VFE_00970"]),
    ("framework stopping", []),
    ("lifecycle failed", ["UE_00163"]),
    ("stop began meanwhile", ["UE_00164"]),
    ("no configuration", ["UE_00165"]),
])
def test_refusals_leave_an_invalid_task_and_book_no_id(connector, reports, run_state, case, codes):
    cfg = config()
    uta = agent(OwnRun(), cfg)
    if case == "no agent":
        uta = object()
    elif case == "framework stopping":
        run_state(stopping_record())
    elif case == "lifecycle failed":
        connector.errorFree = False
    elif case == "stop began meanwhile":
        run_state(RunState(False, True))
    elif case == "no configuration":
        cfg = None
    t = _AppJob(uta, cfg)
    assert reports.codes() == codes
    assert not t._isAttachedToFW and t._AppJob__isInvalid and t._AppJob__xf is None
    if case == "no configuration":
        assert reports.all()[0][3] == text("eLogMsg_AppJob_TID_003", "NoneType")
    fresh = extension()
    fresh._BookTaskID()
    assert fresh._bookedTaskIndex == 1  # nothing was booked


def test_an_extension_that_cannot_be_made_is_refused(connector, reports):
    from standins import FakeConfig
    t = made(FakeConfig(isValid=True))
    assert not t._isAttachedToFW and reports.codes()[-1] == "UE_00166"


def test_a_complete_construction(connector, reports):
    cfg = config(aliasName="Worker_")
    inst = OwnRun()
    t = made(cfg, inst)
    assert reports.codes() == []
    assert t._isAttachedToFW and t._AppJob__isValid and t._AppJob__xf is inst
    m = t._AppJob__utm
    conn = t._AppJob__utConn
    assert isinstance(m, _RUzarMirror) and isinstance(conn, _AppJobLink) and m.mrUTConn is conn
    assert m.mrRUzarProfile is cfg and isinstance(conn._taskConfig, _JobSettingsAddon) and conn._taskConfig.isFrozen
    assert t._taskCompUID == CompoundTUID(501001, 1) and t._taskAliasName == "Worker_1"
    assert cfg.aliasName == "Worker_1"  # the application's configuration took the settings over
    assert t._taskUID is None and t._taskName == "Worker_1"  # no driving task yet


@pytest.mark.parametrize("given, answers, expected", [
    (dict(), {}, "eMisc_TNPrefix_XTask"),
    (dict(isExternalQueueEnabled=True), {}, "eMisc_TNPrefix_CXTask"),
    (dict(), {"isRcTask": True}, "eMisc_TNPrefix_RCTask"),
    (dict(isExternalQueueEnabled=True), {"isRcTask": True}, "eMisc_TNPrefix_CRCTask"),
    (dict(), {"_bookedTaskIndex": 7}, "eMisc_TNPrefix_XTask"),
    (dict(aliasName="Worker_"), {}, "Worker_"),
    (dict(aliasName="Worker"), {}, None),
])
def test_naming(connector, reports, given, answers, expected):
    class App(OwnRun):
        def ProcessExternalMessage(self, xmsg_):
            return True

    index = str(answers.get("_bookedTaskIndex", 1))
    cfg = config(**given)
    if answers:
        answers = dict(answers, aliasName=None, isExternalQueueEnabled=given.get("isExternalQueueEnabled", False))
        cfg = extension(cfg, **answers)
    t = made(cfg, App())
    assert t._isAttachedToFW, reports.all()
    if expected is None:
        assert t._taskAliasName == "Worker"
    else:
        prefix = expected if expected.endswith("_") else text(expected)
        assert t._taskAliasName == prefix + index


def test_a_facade_configuration_takes_the_generated_name_over(connector):
    cfg = config()
    first = made(cfg)
    name = text("eMisc_TNPrefix_XTask") + "1"
    assert (first._taskAliasName, cfg.aliasName) == (name, name)
    second = made(cfg)  # the same configuration again: the next id, the name it holds now
    assert second._taskAliasName == name and second._taskCompUID == (501002, 2)


def test_an_extension_that_carries_a_mirror_is_adopted(connector):
    ext = extension(config(aliasName="Rc_"))
    m = _RUzarMirror("rc-agent", ext, "Rc_")
    ext._ruzarMirror = m
    t = made(ext)
    assert t._AppJob__utm is m and m.mrAliasName == "Rc_1" and m.mrUTAgent is not None
    assert ext.aliasName == "Rc_1"


def test_a_carried_mirror_whose_class_overrides_its_members_is_asked(connector):
    # The runtime's own mirror is asked in C++; a subclass's members are called.
    calls = []
    names = ("mrAliasName", "_mrTaskCompUID", "mrRUzarProfile", "_MrUpdateConn")
    Mirror = noting(_RUzarMirror, calls, *names)
    # The properties the construction writes note their writes too.
    for name in ("mrAliasName", "_mrTaskCompUID"):
        own = _RUzarMirror.__dict__[name]
        setattr(Mirror, name, property(Mirror.__dict__[name].fget,
                                       lambda s, v, n=name, own=own: (calls.append(n), own.fset(s, v))[1]))
    ext = extension(config(aliasName="Rc_"))
    m = Mirror("rc-agent", ext, "Rc_")
    ext._ruzarMirror = m
    t = made(ext)
    assert t._AppJob__utm is m and m.mrAliasName == "Rc_1" and m.mrUTAgent is not None
    assert set(names) <= set(calls)


@pytest.mark.parametrize("cls", [_JobSettingsAddon, _RUzarMirror, _AppJobLink])
def test_parts_with_a_replaced_constructor_are_made_by_it(connector, monkeypatch, cls):
    # The extension, mirror and connection of the runtime's own classes are built in C++; a
    # constructor replaced on the class is what makes them then.
    made_ = []
    init = cls.__init__

    def noted(self, *a, **k):
        made_.append(type(self))
        init(self, *a, **k)

    monkeypatch.setattr(cls, "__init__", noted)
    t = made(config())
    assert t._isAttachedToFW and made_ == [cls]


@pytest.mark.parametrize("connected", [True, False])
def test_a_connection_state_replaced_on_its_class_decides_the_construction(connector, monkeypatch, connected):
    # The connection's state is read in C++ only while its class keeps it.
    seen = []
    monkeypatch.setattr(_AppJobLink, "_isUTConnected", property(lambda c: (seen.append(c), connected)[1]))
    t = made(config())
    assert seen and t._isAttachedToFW is connected


@pytest.mark.parametrize("override", [False, True], ids=["envoy's own getter", "overridden"])
def test_the_task_object_is_read_from_the_agent_as_its_class_answers(connector, override):
    # The envoy's own `_xtInst` is read from its slot in C++; a subclass's override is asked.
    inst, other = OwnRun(), OwnRun()
    cls = type("Envoy", (_AppJobEnvoy,), {"_xtInst": property(lambda s: other)}) if override else _AppJobEnvoy
    t = cls(inst, config())._xUnit
    assert t is not None and t._AppJob__xf is (other if override else inst)


def test_a_booking_replaced_in_python_is_called(connector, reports):
    booked = []

    class Booking(_JobSettingsAddon):
        def _BookTaskID(self):
            booked.append(self)
            super()._BookTaskID()

    ext = Booking(xtCfg_=config())
    t = made(ext)
    assert t._isAttachedToFW and booked == [ext] and ext._bookedTaskIndex is not None


def main_config():
    return _JobSettingsAddon(xtCfg_=config(), bMainXT_=True)


class MainApp(OwnRun):
    isAttachedToFW = True


def test_one_main_task_for_the_life_of_the_process(connector, reports):
    inst = MainApp()
    first = made(main_config(), inst)
    assert first._isAttachedToFW and _AppJob._AppJob__sgltnID == id(inst)
    assert _CoreCommons._CoreCommons__theMXT is inst
    second = made(main_config(), MainApp())
    assert not second._isAttachedToFW and reports.codes() == ["UE_00167"]
    first._DetachFromFW()
    assert _CoreCommons._CoreCommons__theMXT is None
    reports.clear()
    assert not made(main_config(), MainApp())._isAttachedToFW and reports.codes() == ["UE_00167"]


def test_a_main_task_whose_connection_failed_leaves_no_mark(connector, reports):
    bad = extension(config(), runPhaseFrequencyMS="x", isMainTask=True)  # no timing card from it
    refused = made(bad)
    assert not refused._isAttachedToFW and reports.codes()[-1] == "FE_00921"
    assert reports.all()[-1][3] == text("eLogMsg_AppJob_TID_002", "_AppJob")
    assert _AppJob._AppJob__sgltnID is None
    assert made(main_config(), MainApp())._isAttachedToFW


def test_a_refused_check_after_the_main_task_rule_frees_the_mark(connector, reports):
    refused = made(main_config(), object())  # no run callback: refused after the rule
    assert not refused._isAttachedToFW and reports.codes() == ["UE_00173"]
    assert made(main_config(), MainApp())._isAttachedToFW


def test_two_main_tasks_built_at_once_one_passes(connector, reports):
    import threading
    barrier = threading.Barrier(2, timeout=10)

    def build():
        cfg = main_config()
        barrier.wait()
        return made(cfg, MainApp())._isAttachedToFW

    workers = [Worker(build) for _ in range(2)]
    assert sorted(w.join() for w in workers) == [False, True]
    assert reports.codes() == ["UE_00167"]
