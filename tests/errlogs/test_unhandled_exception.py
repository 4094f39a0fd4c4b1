"""An exception that escaped a task's code, reported through the logging interface
(`_LogUnhandledQyrBaseXcpEC`): the log manager makes it the calling task's fatal error, which
carries the exception (its class, text and traceback down to the raising frame); without a
log manager the plain logging front prints it with the same."""

import traceback

import pytest

from errlogtools import EC, LT, qf
from hubworld import Context, make_world  # noqa: F401  (fixture)
from _raz.fwssys.fwcore.logging import journalface
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.logging.basejournalhub import _AbsJournalHub

pytestmark = pytest.mark.timeout(60)
SHOWN = ("RuntimeError", "oops in run", "in app_code")


def escaped():
    def app_code():
        raise RuntimeError("oops in run")
    try:
        app_code()
    except RuntimeError as x:
        return x


def as_given(wrapped):
    """The runtime's wrapper of the exception (as a callback's executor hands it), or the
    host's exception itself (as a join hands the one it caught)."""
    x = escaped()
    return qf._QyrBaseException(x, tb_="".join(traceback.format_exception(x))) if wrapped else x


@pytest.mark.parametrize("wrapped", [True, False], ids=["wrapped", "host"])
def test_it_is_the_calling_task_fatal_error_with_the_exception(make_world, wrapped):
    w = make_world(context=Context())
    before = w.counts(LT.FTL)[0]
    assert journalface._LogUnhandledQyrBaseXcpEC(EC.FE_00018, as_given(wrapped)) is None
    [entry] = [e for info in w.proxy.context.infos for e in info.curTaskInfo.taskError.told]
    assert entry.isFatalError and entry.errorCode == EC.FE_00018.toSInt
    assert all(s in str(entry) for s in SHOWN) and "Raised by:" in str(entry)
    assert w.counts(LT.FTL)[0] == before + 1
    assert not w.proxy.failures  # the task aborts; its failure reaches the lifecycle through it


def test_from_an_enclosed_thread_it_is_printed_and_fails_the_lifecycle(make_world):
    w = make_world(context=Context(auto=True))
    journalface._LogUnhandledQyrBaseXcpEC(EC.FE_00020, as_given(True))
    printed = "\n".join(t for t, _ in w.printed.take())
    assert all(s in printed for s in SHOWN) and str(EC.FE_00020.toSInt) in printed
    assert w.proxy.failures


@pytest.mark.parametrize("wrapped", [True, False], ids=["wrapped", "host"])
def test_without_a_log_manager_the_plain_front_prints_it(wrapped):
    assert _AbsJournalHub.GetInstance() is None
    pjf._SetLineTap(True)
    pjf._TakeLineTap()
    try:
        journalface._LogUnhandledQyrBaseXcpEC(EC.FE_00020, as_given(wrapped))
        lines = [t for t, *_ in pjf._TakeLineTap()]
    finally:
        pjf._SetLineTap(False)
    assert any(all(s in line for s in SHOWN) for line in lines), lines
