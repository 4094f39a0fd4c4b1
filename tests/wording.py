"""The runtime's texts as tests compare them."""

import re

from _raz.fwtdb.corewordingkey import _ECoreWordingKey
from _raz.fwtdb.corewordingvault import _CoreWordingVault


def text(key, *args):
    """The text of a text identifier (a member or its name), filled with `args` when there
    are any, as the runtime fills it."""
    raw = _CoreWordingVault.GetText(getattr(_ECoreWordingKey, key) if isinstance(key, str) else key)
    return raw.format(*args) if args else raw


_WAIT_NOTE = re.compile(r" (?:has waited|gave up after) \d+\.\d s ")


def wait_note(func, msg):
    """A long wait's own information line ("A join has waited 5.0 s for ..."): written once a
    join has waited a few seconds, so whether it comes depends on the machine's load."""
    return func == "_LogInfo" and bool(_WAIT_NOTE.search(msg))
