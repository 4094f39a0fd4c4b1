"""The message package. It hands out the message definitions of `letterterms` and the
abstract message and header interfaces of `coreletterface` by name; each is imported at
its first use, so importing one module of the package imports no other."""

import importlib

_EXPORTS = {
    **dict.fromkeys(("_EMessageType", "_EMessageChannel", "_EMessageCluster", "_EMessageLabel", "_EMessagePeer",
                     "_SubsysMsgUtil", "_MessageCluster"), "letterterms"),
    **dict.fromkeys(("_ICoreLetter", "_ICoreLetterHeader"), "coreletterface"),
}

__all__ = list(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f"{__name__}.{module}"), name)


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
