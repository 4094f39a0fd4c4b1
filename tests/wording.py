"""The runtime's texts as tests compare them."""

from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault


def text(key, *args):
    """The text of a text identifier (a member or its name), filled with `args` when there
    are any, as the runtime fills it."""
    raw = _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key) if isinstance(key, str) else key)
    return raw.format(*args) if args else raw
