"""The badge's kind and rights predicates, answered from the values read at construction."""

import pytest

import qyrbelrte  # noqa: F401

from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag, _ETaskType

T, R = _ETaskType, _ETaskRightFlag
KINDS = ["isCCoreWorker", "isCoreWorker", "isCoreJob", "isCoreHead", "isXTaskThread", "isMainXTaskThread",
         "isXTaskTask"]
RIGHTS = ["hasForeignErrorListnerTaskRight", "hasDieXcpTargetTaskRight", "hasErrorObserverTaskRight",
          "hasDieExceptionDelegateTargetTaskRight"]


@pytest.mark.parametrize("kind", list(T))
@pytest.mark.parametrize("rights", [R.eNone, R.eDieXcpTarget, R.eErrorObserver, R.eDieXcpDelegateTarget,
                                    R.eErrorObserver | R.eDieXcpTarget | R.eAppJob])
def test_the_predicates_agree_with_the_members_own(kind, rights):
    badge = _JobEmblem(taskName_="t", taskID_=5, taskType_=kind, trMask_=rights)
    for name in KINDS:
        assert getattr(badge, name) is bool(getattr(kind, name)), name
    for name in RIGHTS:
        assert getattr(badge, name) is bool(getattr(rights, name)), name
    assert badge.isDrivingXTask is (bool(kind.isXTaskThread) or bool(kind.isXTaskTask))
    # A copy keeps them; the clean-up ends them.
    copy = badge._Clone()
    assert [getattr(copy, n) for n in KINDS + RIGHTS] == [getattr(badge, n) for n in KINDS + RIGHTS]
    badge.CleanUp()
    assert not any(getattr(badge, n) for n in KINDS + RIGHTS + ["isDrivingXTask"])
    assert copy.isCoreWorker is bool(kind.isCoreWorker)


class Kind:
    """A kind that is no member of the runtime's enumeration: asked by attribute."""

    def __init__(self, answers):
        self.asked = []
        self.answers = answers

    def __getattr__(self, name):
        if name.startswith("is") or name.startswith("has"):
            self.asked.append(name)
            return self.answers.get(name, False)
        raise AttributeError(name)


@pytest.mark.parametrize("field,name", [("taskType_", n) for n in KINDS] + [("trMask_", n) for n in RIGHTS])
def test_a_value_of_another_class_is_asked_each_time(field, name):
    value = Kind({name: True})
    badge = _JobEmblem(taskName_="t", taskID_=5, **{field: value})
    assert getattr(badge, name) is True and getattr(badge, name) is True
    assert value.asked == [name, name]
    value.answers[name] = False
    assert getattr(badge, name) is False
    badge.CleanUp()
    assert getattr(badge, name) is False and len(value.asked) == 3


def test_no_kind_and_no_rights_answer_false():
    badge = _JobEmblem(taskName_="t", taskID_=5)
    assert not any(getattr(badge, n) for n in KINDS + RIGHTS + ["isDrivingXTask"])
