"""Callables of every kind, as the tests of the callable wrapper and the signature
checks specify them, and small helpers for their reports."""

from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey


def Func(a, b=2):
    return ("Func", a, b)


Lambda = lambda *a, **k: ("Lambda", a, k)  # noqa: E731


Number = 5  # an attribute of this module that is no callable


class Sample:
    attr = 5
    Inner = int

    def __init__(self, tag="s"):
        self.tag = tag

    def Method(self, x):
        return ("Method", self.tag, x)

    @staticmethod
    def Static(x):
        return ("Static", x)

    @classmethod
    def ClsMethod(cls, x):
        return ("ClsMethod", cls.__name__, x)

    def __call__(self, *a, **k):
        return ("call", self.tag, a, k)


class SubSample(Sample):
    pass


class Plain:
    """Instances cannot be called."""


class SameTag:
    """Instances compare equal by their tag and are not hashable."""

    def __init__(self, tag):
        self.tag = tag

    def __eq__(self, other):
        return isinstance(other, SameTag) and other.tag == self.tag

    __hash__ = None

    def Method(self):
        return self.tag


def text(key, *args):
    """The text of a text identifier, filled with `args`."""
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)


def fatal_codes(reports):
    """The codes of the fatal reports of the reduced logging interface, in order."""
    return [r[2] for r in reports.all() if r[0] == "twinjournalface" and r[1] == "_LogOEC(fatal)"]


def warnings(reports):
    return [r[3] for r in reports.all() if r[0] == "twinjournalface" and r[1] == "_LogWarning"]
