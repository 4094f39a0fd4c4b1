"""Helpers shared by the tests of the argument and type checks."""

from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey


def text(key, *args):
    """The message a check builds from the text of `key`."""
    return _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key)).format(*args)
