"""The class-wide task state of `jobkit`, and the runnables' dispatcher references, put back
as a fresh runtime has them."""

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwcore.ipc.tsk import jobkit
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd


def reset_task_ids(bag=False):
    """Counters removed, start-up record unfrozen and dropped; with `bag`, the bag of
    auto-enclosed threads switched off too."""
    jobkit._JobKit._DepInjection(_EDepInjCmd.eDeInject)
    jobkit._StartupThread._DepInjection(_EDepInjCmd.eDeInject)
    jobkit._StartupThread._GetInstance().CleanUp()
    if bag:
        jobkit._AutoEnclosedThreadsBag._DepInjection(_EDepInjCmd.eDeInject)


def fresh_task_ids():
    """Task ids counted from their start, the start-up record made for the calling thread."""
    reset_task_ids()
    jobkit._StartupThread._GetInstance()


def kept_dispatch_refs():
    """The runnables' class-level dispatcher references as they stand; calling the answer
    puts them back. A dispatcher stand-in names itself there on its construction, and only
    the runtime's own dispatcher takes its name back when cleaned up: left named, a cleaned-up
    stand-in would refuse the start of every later queue task of the process."""
    from _raz.fwssys.fwcore.ipc.fws.basestepper import _AbsRunnable
    item = _AbsRunnable._ARBackJournalItem
    kept = (_AbsRunnable.__dict__.get("_AbsRunnable__FwDispRbl"), item.__dict__.get("_FwDispInst"))

    def restore():
        _AbsRunnable._AbsRunnable__FwDispRbl, item._FwDispInst = kept
    return restore
