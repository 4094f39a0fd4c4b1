"""Stand-in of the option reader the start options are parsed with (outside the runtime).

A thin layer over the host's ``argparse``: a failure never ends the process or raises
out of the reader; it is recorded (``isErrorFree``, ``errorMessage``) until
``ClearError()``. An option's destination is derived from its option string as
``argparse`` does it ("--fw-log-level" -> ``fw_log_level``).
"""

import argparse
import os
import sys


def _TerminalColumns():
    """The terminal's width as the host's formatter asks it (the COLUMNS variable, else the
    standard output's terminal, else 80 columns)."""
    try:
        columns = int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns or 80
        except (AttributeError, ValueError, OSError):
            columns = 80
    return columns


class _HostFormatter(argparse.HelpFormatter):
    # The host's formatter asks the width through a module whose import (with the
    # compression modules it loads) would cost a start more than the reader itself.
    def __init__(self, prog, indent_increment=2, max_help_position=24, width=None):
        if width is None:
            width = _TerminalColumns() - 2
        super().__init__(prog, indent_increment, max_help_position, width)


class _ParsedNamespace(argparse.Namespace):
    """The parse result: one attribute per option."""


class _ReaderError(Exception):
    """Carries a failure out of the host's parser into the reader."""


class _HostParser(argparse.ArgumentParser):
    def error(self, message):
        raise _ReaderError(message)

    def exit(self, status=0, message=None):
        raise _ReaderError(message or "exit requested ({})".format(status))


class _CoreOptionReader:
    __slots__ = ("__p", "__e")

    def __init__(self, progName, argumentDefault_=None, bAddHelp_=False, bExitOnError_=False):
        # bExitOnError_ is accepted for the interface's sake; the reader never exits.
        self.__p = None
        self.__e = None
        if not isinstance(progName, str) or not progName.strip():
            self.__e = "invalid program name: {!r}".format(progName)
            return
        try:
            self.__p = _HostParser(prog=progName, argument_default=argumentDefault_, add_help=bool(bAddHelp_),
                                   allow_abbrev=False, exit_on_error=False, formatter_class=_HostFormatter)
        except Exception as xcp:  # noqa: BLE001 - recorded, not raised
            self.__e = str(xcp)

    @property
    def isErrorFree(self):
        return self.__e is None

    @property
    def errorMessage(self):
        return self.__e

    def ClearError(self):
        self.__e = None

    def AddArgument(self, name, **kwargs):
        """Adds one option; a refused definition is recorded as the reader's error."""
        if self.__p is None:
            return None
        if not isinstance(name, str) or not name.startswith("-"):
            self.__Record("invalid option string: {!r}".format(name))
            return None
        try:
            return self.__p.add_argument(name, **kwargs)
        except Exception as xcp:  # noqa: BLE001 - recorded, not raised
            self.__Record("option {}: {}".format(name, xcp))
            return None

    def GetUsage(self):
        if self.__p is None:
            return None
        return self.__p.format_usage().strip()

    def Parse(self, args_):
        """The parse result of the option strings, or none with the error recorded."""
        if self.__p is None:
            return None
        try:
            res, rest = self.__p.parse_known_args(list(args_), namespace=_ParsedNamespace())
        except (_ReaderError, argparse.ArgumentError) as xcp:
            self.__Record(str(xcp))
            return None
        if rest:
            self.__Record("unrecognized arguments: {}".format(" ".join(rest)))
            return None
        return res

    def __Record(self, msg_):
        # The first error stays until it is cleared.
        if self.__e is None:
            self.__e = msg_
