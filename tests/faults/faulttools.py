"""Helpers of the exception tree's and the log exceptions' tests."""

import qyrbelrte  # noqa: F401  (installs the short import roots)
from threadkit import Worker
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwerrh import qyrfault as qf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwssys.fwerrh.logs import faultjournal as fj
from _raz.fwssys.fwerrh.logs import journalfault as jf
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey as W

K = qf._EQyrXcpType
LT = jt._ELogType


def text(key, *args):
    """The text of a text identifier, filled as the runtime fills it."""
    return _CoreWordingVault.GetText(key).format(*args)


def misuse_codes(reports):
    """The codes of the misuse reports received so far."""
    return [r[2] for r in reports.all() if r[1] == "_LogBadUseEC"]


def on_thread(fn):
    """Runs fn on another thread and answers (result, exception)."""
    w = Worker(fn)
    w.thread.join(30)
    assert not w.alive
    return w.result, w.error


def fatal_entry(logType=LT.FTL, **kw):
    return fj._FatalLog(logType, **kw)
