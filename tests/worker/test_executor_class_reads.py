"""The executor's answer check reads the front end's command class from its module at each
answer: a class put there in place of the front end's own is the one asked, and the front
end's own again once it is put back."""

import importlib

import pytest
from workerkit import ST, App, Proxy, xtask

from _raz.fwssys.fwcore.ipc.tsk.jobkit import _EUTaskApiFuncTag as Tag

pytestmark = pytest.mark.timeout(60)


def _answer_reports(reports, answer):
    thrd, _ = xtask(App(run=(answer,)))
    thrd._PcSetVitalBroker(Proxy())
    thrd._CheckSetJobCondition(ST.eRunning)
    reports.clear()
    try:
        thrd._CoreWorker__xtors._GetApiExecutor(Tag.eXFTRunXTask)._Execute(ST.eProcessingAborted)
    except Exception:
        pass
    finally:
        thrd.CleanUp()
    return "UE_00258" in [r[2] for r in reports.all() if r[1] == "_LogErrorEC"]


# The class put on the module (none: the front end's own), the answer, whether the answer
# is refused as of a wrong type.
CASES = [
    (None, "go", True),
    (None, 2, True),
    (str, "go", False),
    (str, 2, True),
    (int, 2, False),
]


@pytest.mark.parametrize("installed, answer, refused", CASES, ids=repr)
def test_the_answer_is_checked_against_the_class_the_module_holds(reports, monkeypatch, installed, answer, refused):
    api = importlib.import_module("qyrbelrte.api")
    assert _answer_reports(reports, "go")  # a first check before the module changes
    if installed is not None:
        monkeypatch.setattr(api, "EExecutionCmdID", installed)
    assert _answer_reports(reports, answer) is refused
    monkeypatch.undo()
    assert _answer_reports(reports, answer)
