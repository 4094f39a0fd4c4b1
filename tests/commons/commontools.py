"""Helpers of the shared subsystem state tests (module `corecommons`)."""

import qyrbelrte  # noqa: F401  (installs the short import roots)
from qyrbelrte.api import ERtePolicyID as P
from _raz.fwssys.assys import corecommons as cc
from _raz.fwssys.fwcore.logging import plainjournalface as pjf
from _raz.fwssys.fwcore.types.sharedkinds import _EDepInjCmd as D, _ESubSysID as S
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault
from _rfwa import coreenvsetup as ces

CES = ces._CoreEnvSetup
CC = cc._CoreCommons
SSC = cc._SSC
F = SSC._ESSCF


def text(key):
    return _CoreWordingVault.GetText(key)


def warned():
    """The subsystem values warned about so far (none before the first warning)."""
    return CC._CoreCommons__lstWng


def warnings_logged(reports):
    """(code name, message) of each disabled-subsystem warning logged so far."""
    return [(code, msg) for src, fn, code, msg in reports.all() if (src, fn) == ("journalface", "_XLogErrorEC")]


class Attachable:
    """A stand-in of the main task's XTask facade: answers `isAttachedToFW`, optionally by
    calling a hook while the shared state holds its lock."""

    def __init__(self, attached=True, hook=None):
        self.attached = attached
        self.hook = hook
        self.asked = 0

    @property
    def isAttachedToFW(self):
        self.asked += 1
        if self.hook is not None:
            self.hook()
        return self.attached
