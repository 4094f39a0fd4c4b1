"""Helpers of the plain logging front's tests.

The `vlog` fixture (conftest.py) gives a fresh vanilla logging state with every level
enabled, release mode and system-exit mode off, and a tap on the lines put to the
redirection agent; the shared logging settings are restored afterwards.
"""

import re
from enum import IntEnum

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging import plainjournalface as pjf

TS = r"\d\d:\d\d:\d\d\.\d{3}"


class DepInj(IntEnum):
    """The deputy commands as the logging deputy hands them over."""

    eDontCare = 0
    eInject = 1
    eReInject = 2
    eDeInject = 3
    eFinalize = 4

    @property
    def isInject(self):
        return self is DepInj.eInject


class VLog:
    """Access to the state under test and to the lines it put."""

    def __init__(self):
        self.pjf = pjf
        self.jt = jt
        self.LT = jt._ELogType
        self.LL = jt._ELogLevel
        self.C = pjf._EColorCode

    def configure(self, **kw):
        jt._LogConfig(**kw)

    def lines(self):
        """(text, colour, record type) of every line put since the last call."""
        return [(t, self.C(c), rt) for t, c, rt in pjf._TakeLineTap()]

    def texts(self):
        return [t for t, _, _ in self.lines()]

    def state(self):
        return pjf._VLoggingImpl._GetInstance()

    @staticmethod
    def match(pattern, text):
        """Full match of a line against a pattern in which {TS} stands for the time stamp."""
        return re.fullmatch(pattern.replace("{TS}", TS), text) is not None


