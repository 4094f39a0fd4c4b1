"""Stand-in of the option reader the start options are parsed with (outside the runtime).

A thin layer over the host's ``argparse``: a failure never ends the process or raises
out of the reader; it is recorded (``isErrorFree``, ``errorMessage``) until
``ClearError()``. An option's destination is derived from its option string as
``argparse`` does it ("--fw-log-level" -> ``fw_log_level``).

The host's parser (with the modules it loads) costs a start more than the rest of the
start options: the reader keeps plain definitions (a long option that stores a value,
with or without choices, or a switch) as they come and makes the parser only once
something needs it (option strings to parse, a definition of another kind); the usage
text and the parse of no option strings of plain definitions come out as the host's
parser gives them.
"""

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


class _ParsedNamespace:
    """The parse result: one attribute per option (compares and shows itself as the host's
    namespace does)."""

    def __init__(self, **kwargs):
        for name in kwargs:
            setattr(self, name, kwargs[name])

    def __eq__(self, other):
        host = sys.modules.get("argparse")
        if not isinstance(other, _ParsedNamespace) and not (host and isinstance(other, host.Namespace)):
            return NotImplemented
        return vars(self) == vars(other)

    __hash__ = None

    def __contains__(self, key):
        return key in self.__dict__

    def __repr__(self):
        args, star = [], {}
        for name, value in self.__dict__.items():
            if name.isidentifier():
                args.append("%s=%r" % (name, value))
            else:
                star[name] = value
        if star:
            args.append("**%r" % (star,))
        return "%s(%s)" % (type(self).__name__, ", ".join(args))


class _ReaderError(Exception):
    """Carries a failure out of the host's parser into the reader."""


_HostParserClass = None


def _MakeHostParser(progName, argumentDefault, bAddHelp):
    global _HostParserClass
    if _HostParserClass is None:
        import argparse

        class _HostFormatter(argparse.HelpFormatter):
            # The host's formatter asks the width through a module whose import (with the
            # compression modules it loads) would cost a start more than the reader itself.
            def __init__(self, prog, indent_increment=2, max_help_position=24, width=None):
                if width is None:
                    width = _TerminalColumns() - 2
                super().__init__(prog, indent_increment, max_help_position, width)

        class _HostParser(argparse.ArgumentParser):
            def __init__(self, **kwargs):
                super().__init__(formatter_class=_HostFormatter, **kwargs)

            def error(self, message):
                raise _ReaderError(message)

            def exit(self, status=0, message=None):
                raise _ReaderError(message or "exit requested ({})".format(status))

        _HostParserClass = _HostParser
    return _HostParserClass(prog=progName, argument_default=argumentDefault, add_help=bAddHelp, allow_abbrev=False,
                            exit_on_error=False)


_PLAIN_ACTIONS = {"store": None, "store_true": False, "store_false": True}
_NAME_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")
# Texts the host's usage clean-up or its wrapping would read as structure.
_CHOICE_STOP = frozenset(" \t\n\r\f\v[]()|{},")


def _PlainDefinition(name, kwargs):
    """(destination, action, default, metavar) of a definition the host's parser takes as
    it stands and shows as one usage part; none for any other."""
    if not set(kwargs) <= {"action", "default", "help", "choices"}:
        return None
    action = kwargs.get("action", "store")
    if not isinstance(action, str) or action not in _PLAIN_ACTIONS:
        return None
    if len(name) < 3 or name[1] != "-" or name[2] in "-_" or not set(name[2:]) <= _NAME_CHARS:
        return None
    helpText = kwargs.get("help")
    if helpText is not None and not isinstance(helpText, str):
        return None
    dest = name[2:].replace("-", "_")
    default = kwargs["default"] if "default" in kwargs else _PLAIN_ACTIONS[action]
    if action != "store":
        return None if "choices" in kwargs else (dest, action, default, None)
    choices = kwargs.get("choices")
    if choices is None:
        return dest, action, default, dest.upper()
    if type(choices) is not list or not choices:
        return None
    if any(type(c) is not str or not c or not _CHOICE_STOP.isdisjoint(c) for c in choices):
        return None
    return dest, action, default, "{" + ",".join(choices) + "}"


def _Usage(prog, parts):
    """The host's usage text of options only (each a part of one option), as its parser's
    usage stripped."""
    prefix = "usage: "
    usage = " ".join([s for s in [prog, " ".join(parts)] if s])
    width = _TerminalColumns() - 2
    if len(prefix) + len(usage) > width:

        def lines_of(items, indent, first=None):
            lines, line = [], []
            line_len = len(first) - 1 if first is not None else len(indent) - 1
            for part in items:
                if line_len + 1 + len(part) > width and line:
                    lines.append(indent + " ".join(line))
                    line = []
                    line_len = len(indent) - 1
                line.append(part)
                line_len += len(part) + 1
            if line:
                lines.append(indent + " ".join(line))
            if first is not None:
                lines[0] = lines[0][len(indent):]
            return lines

        if len(prefix) + len(prog) <= 0.75 * width:
            indent = " " * (len(prefix) + len(prog) + 1)
            lines = lines_of([prog] + parts, indent, prefix) if parts else [prog]
        else:
            indent = " " * len(prefix)
            lines = [prog] + lines_of(parts, indent)
        usage = "\n".join(lines)
    return (prefix + usage).strip()


class _CoreOptionReader:
    __slots__ = ("__p", "__e", "__prog", "__ad", "__h", "__defs", "__plain")

    def __init__(self, progName, argumentDefault_=None, bAddHelp_=False, bExitOnError_=False):
        # bExitOnError_ is accepted for the interface's sake; the reader never exits.
        self.__p = None
        self.__e = None
        self.__prog = None
        self.__defs = []  # (name, keywords) in order, while there is no parser
        self.__plain = []  # their (destination, action, default, metavar)
        if not isinstance(progName, str) or not progName.strip():
            self.__e = "invalid program name: {!r}".format(progName)
            return
        self.__prog, self.__ad, self.__h = progName, argumentDefault_, bool(bAddHelp_)
        if argumentDefault_ is not None or self.__h or "\n" in progName:
            self.__Build()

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
        if self.__prog is None:
            return None
        if not isinstance(name, str) or not name.startswith("-"):
            self.__Record("invalid option string: {!r}".format(name))
            return None
        if self.__p is None:
            plain = _PlainDefinition(name, kwargs)
            if plain is not None and all(p[0] != plain[0] for p in self.__plain):
                self.__defs.append((name, kwargs))
                self.__plain.append(plain)
                return None
            if not self.__Build():
                return None
        try:
            return self.__p.add_argument(name, **kwargs)
        except Exception as xcp:  # noqa: BLE001 - recorded, not raised
            self.__Record("option {}: {}".format(name, xcp))
            return None

    def GetUsage(self):
        if self.__prog is None:
            return None
        if self.__p is None:
            parts = []
            for (name, _), (_, action, _, metavar) in zip(self.__defs, self.__plain):
                parts.append("[{}]".format(name if metavar is None else name + " " + metavar))
            return _Usage(self.__prog, parts)
        return self.__p.format_usage().strip()

    def Parse(self, args_):
        """The parse result of the option strings, or none with the error recorded."""
        if self.__prog is None:
            return None
        args = list(args_)
        if self.__p is None and not args:
            res = _ParsedNamespace()
            for dest, _, default, _ in self.__plain:
                setattr(res, dest, default)
            return res
        if self.__p is None and not self.__Build():
            return None
        try:
            res, rest = self.__p.parse_known_args(args, namespace=_ParsedNamespace())
        except (_ReaderError, sys.modules["argparse"].ArgumentError) as xcp:
            self.__Record(str(xcp))
            return None
        if rest:
            self.__Record("unrecognized arguments: {}".format(" ".join(rest)))
            return None
        return res

    def __Build(self):
        """Makes the host's parser with the definitions kept so far; false when it refused."""
        try:
            p = _MakeHostParser(self.__prog, self.__ad, self.__h)
        except Exception as xcp:  # noqa: BLE001 - recorded, not raised
            self.__Record(str(xcp))
            self.__prog = None
            return False
        for name, kwargs in self.__defs:
            p.add_argument(name, **kwargs)  # plain definitions: the host takes them all
        self.__p, self.__defs, self.__plain = p, [], []
        return True

    def __Record(self, msg_):
        # The first error stays until it is cleared.
        if self.__e is None:
            self.__e = msg_
