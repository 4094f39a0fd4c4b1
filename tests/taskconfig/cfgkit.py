"""Helpers of the task configuration tests: the record and facade classes, the flags, and
the reports the configuration made (user errors and warnings of the logging interface)."""

import qyrbelrte  # noqa: F401
from _raz.fwssys.fwmt.api.jobsettingscore import _JobSettingsCore, _XTaskCfgBase
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault
from wording import text  # noqa: F401  (the area's tests import it from here)

F = _XTaskCfgBase._ETaskPrfFlag
Record = _XTaskCfgBase
Facade = _JobSettingsCore


def errors(reports):
    """(code name, message) of each user error reported, in order."""
    return [(code, msg) for src, fn, code, msg in reports.all() if (src, fn) == ("journalface", "_XLogErrorEC")]


def warnings(reports):
    return [msg for src, fn, _, msg in reports.all() if (src, fn) == ("journalface", "_XLogWarning")]


def mask(rec):
    return rec._XTaskCfgBase__bm


def made(**settings):
    """A record with the settings assigned in the order given."""
    rec = Record()
    for name, value in settings.items():
        setattr(rec, "_" + name, value)
    return rec


FROZEN_TEXT = text(K.eLogMsg_XTaskCfgBase_TID_009)
SYNC_BLOCKING_TEXT = text(K.eLogMsg_XTaskCfgBase_TID_012)
