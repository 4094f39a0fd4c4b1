"""The class-wide task state of `jobkit` put back as a fresh runtime has it."""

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
