"""Callables of the shapes the callback sets check, and helpers for their reports."""

from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsSlotsObject
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
from qyrbelrte.api import IPhasedXFrame, IPhasedXFrameRef
from wording import text  # noqa: F401  (the area's tests import it from here)


def param(n):
    """The name of the n-th callback argument (1 run ... 5 internal message, 6 instance)."""
    return text(f"eLogMsg_XRCTAgent_CB_PARAM_NAME_00{n}")


def set_refusals(reports):
    """(code, text) of each report of the callback sets' user errors, in order."""
    return [(r[2], r[3]) for r in reports.all() if r[0] == "journalface" and r[1] == "_XLogErrorEC"]


def fatal_codes(reports):
    """The codes of the plain logging front's fatal reports, in order."""
    return [r[2] for r in reports.all() if r[0] == "plainjournalface" and r[1] == "_LogOEC(fatal)"]


def missing_cleanups():
    """How many runtime objects were destroyed without their clean-up so far."""
    return _AbsSlotsObject._TotalNumMissingManagedCleanup()


def none_(): return "none_"
def one(a): return ("one", a)
def two(a, b): return ("two", a, b)
def three(a, b, c): return ("three", a, b, c)
def one_def(a=1): return ("one_def", a)
def one_two_def(a, b=2): return ("one_two_def", a, b)
def varpos(*a): return ("varpos", a)
def varkw(**k): return ("varkw", k)
def run(*a, **k): return ("run", a, k)
def setup(*a, **k): return ("setup", a, k)
def teardown(): return "teardown"
def ext(msg): return ("ext", msg)
def intm(msg): return ("int", msg)


class Handler:
    def OnMsg(self, msg):
        return ("OnMsg", msg)


class CallMe:
    """Instances are callables of their own."""

    def __call__(self, *a, **k):
        return ("CallMe", a, k)


class Phased(IPhasedXFrame, IPhasedXFrameRef):
    """A phased instance that supplies only its run phase."""

    def RunXTask(self, *args_, **kwargs_):
        return ("RunXTask", args_, kwargs_)


class PhasedAll(IPhasedXFrame):
    def SetUpXTask(self): return "SetUpXTask"
    def RunXTask(self): return "RunXTask"
    def TearDownXTask(self): return "TearDownXTask"
    def ProcessExternalMessage(self, xmsg_): return ("ext", xmsg_)
    def ProcessInternalMessage(self, xmsg_): return ("int", xmsg_)


class NoPhases:
    """Supplies none of the five phase methods."""


class Raising:
    def __init__(self):
        raise ValueError("no instance today")
